/*
 * Builds the starting state; a visible setting rests on the peek surface.
 */
#include "orvane/core/state.hpp"

namespace orvane::core {

CoreState initial_state(const Settings& settings) {
  CoreState state;
  state.settings = settings;
  state.resting_peek = !settings.invisible;
  return state;
}

}  // namespace orvane::core

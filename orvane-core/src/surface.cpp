#include "rules.hpp"

namespace orvane::core::rules {

Surface resting_surface(const CoreState& state) {
  if (state.resting_peek) return surface::Peek{};
  return surface::Hidden{};
}

void reveal(CoreState& state) {
  if (!state.fullscreen) state.surface = surface::Peek{};
}

void reveal_press(CoreState& state) {
  state.surface = surface::Hidden{};
}

void open_glorn(CoreState& state, Step& step) {
  state.surface = surface::Expanded{state.last_tool};
  step.cue(Cue::open);
}

void to_resting(CoreState& state, Step& step) {
  const bool was_expanded = is_expanded(state.surface);
  state.surface = resting_surface(state);
  if (was_expanded) step.cue(Cue::close);
}

void select_tool(CoreState& state, Tool tool, Step& step) {
  if (expanded_tool(state.surface) == tool) return;
  state.surface = surface::Expanded{tool};
  state.last_tool = tool;
  step.cue(Cue::tap);
}

void greeting(CoreState& state, bool first_today, Step& step) {
  if (first_today) {
    state.surface = surface::Peek{};
    state.greeting = true;
    state.greeting_unpainted = true;
    step.cue(Cue::drop);
    step.send_later(msg::HelloDone{}, kHelloMs + kPaintGraceMs);
  } else if (state.resting_peek) {
    state.surface = surface::Peek{};
  } else {
    // No transition happens, yet the freshly loaded web view must learn its memory level. A
    // restored running timer or a moment already showing keeps it active, so say what is true.
    step.effects.push_back(effect::Active{is_active(state)});
  }
}

void hello_done(CoreState& state) {
  state.greeting = false;
  state.greeting_unpainted = false;
  state.surface = resting_surface(state);
}

// The time counts from what the user can see: a first frame that comes late (a busy machine, a
// page doing its first work) no longer eats into the greeting or the moment.
void shown(CoreState& state, msg::Painted what, Step& step) {
  if (what == msg::Painted::peek) {
    if (!state.greeting || !state.greeting_unpainted) return;
    state.greeting_unpainted = false;
    step.send_later(msg::HelloDone{}, kHelloMs);
  } else if (state.moment && state.moment_unpainted) {
    state.moment_unpainted = false;
    ++state.moment_seq;
    step.send_later(msg::MomentDue{state.moment_seq}, display_ms(*state.moment));
  }
}

void fullscreen(CoreState& state, bool on) {
  state.fullscreen = on;
  if (on) {
    state.surface = surface::Hidden{};
    fullscreen_purge(state);
  }
}

void set_invisible(CoreState& state, bool on) {
  const Surface old_resting = resting_surface(state);
  state.settings.invisible = on;
  state.resting_peek = !on;
  if (!is_expanded(state.surface) && state.surface == old_resting) {
    state.surface = resting_surface(state);
  }
}

}  // namespace orvane::core::rules

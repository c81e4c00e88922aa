#pragma once

// Drives the pure step function with a virtual clock. Scheduled messages (SendLater) wait in a
// list and are delivered by advance() in the order they fall due, as the core's scheduling thread
// would deliver them, with no threads and no sleeping.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvane/core/msg.hpp"
#include "orvane/core/snapshot.hpp"
#include "orvane/core/state.hpp"
#include "orvane/core/step.hpp"

namespace orvane::core::testing {

using Effects = std::vector<CoreEffect>;

struct Harness {
 public:
  static constexpr std::uint64_t kStart = 1'750'000'000'000;  // a Unix time in 2025

  struct Pending {
    std::uint64_t due;
    std::uint64_t order;
    CoreMsg msg;
  };

  CoreState state;
  std::uint64_t now = kStart;
  std::vector<Pending> pending;
  Effects log;  // every effect since the last clear_log()
  // Answers a SampleStats effect with a StatsSample sent at once, as the real effect does.
  std::function<std::optional<StatsCounters>()> sampler;
  // The view puts every published peek and moment on screen at once and says so, as a page
  // with nothing else to do would; false: a view that never says so.
  bool view_paints = true;

  explicit Harness(Settings settings = {}) : state(initial_state(settings)) {}

 private:
  std::uint64_t next_order_ = 0;

 public:
  Effects send(const CoreMsg& msg) {
    Effects effects = step(state, msg, now);
    std::vector<msg::Painted> painted;
    for (const auto& e : effects) {
      if (const auto* s = std::get_if<effect::Snapshot>(&e); s && view_paints) {
        if (s->snapshot.moment) painted.push_back(msg::Painted::moment);
        if (std::holds_alternative<surface::Peek>(s->snapshot.surface))
          painted.push_back(msg::Painted::peek);
      }
      if (const auto* later = std::get_if<effect::SendLater>(&e)) {
        const std::uint64_t due =
            later->delay_ms > ~now ? ~std::uint64_t{0} : now + later->delay_ms;
        pending.push_back({due, next_order_++, later->msg});
      } else if (std::holds_alternative<effect::SampleStats>(e) && sampler) {
        if (auto counters = sampler()) {
          pending.push_back({now, next_order_++, msg::StatsSample{*counters}});
        }
      }
      log.push_back(e);
    }
    for (auto what : painted) send(msg::Shown{what});
    return effects;
  }
  Effects send(const Intent& intent) { return send(msg::Intent{intent}); }
  Effects send(const TimerCommand& command) { return send(intent::Timer{command}); }
  Effects send(const SettingChange& change) { return send(intent::Change{change}); }

  // Moves the clock on by `ms`, delivering every scheduled message that falls due meanwhile at
  // its own time; messages scheduled on the way are delivered too when they fall due in time.
  void advance(std::uint64_t ms) {
    const std::uint64_t until = now + ms;
    for (;;) {
      auto next =
          std::min_element(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
          });
      if (next == pending.end() || next->due > until) break;
      Pending p = std::move(*next);
      pending.erase(next);
      now = std::max(now, p.due);
      send(p.msg);
    }
    now = until;
  }

  // Delivers nothing, only moves the clock (a PC asleep: the scheduling threads did not run).
  void sleep(std::uint64_t ms) { now += ms; }

  void clear_log() { log.clear(); }
  Snapshot snapshot() const { return core_snapshot(state); }
  const Moment& moment() const { return state.moment.value(); }
  std::string moment_text() const { return state.moment ? state.moment->text : "(none)"; }
};

template <typename T>
std::vector<T> all_of(const Effects& effects) {
  std::vector<T> out;
  for (const auto& e : effects) {
    if (const auto* v = std::get_if<T>(&e)) out.push_back(*v);
  }
  return out;
}

template <typename T>
bool has(const Effects& effects) {
  return !all_of<T>(effects).empty();
}

inline std::vector<Cue> cues_of(const Effects& effects) {
  std::vector<Cue> out;
  for (const auto& c : all_of<effect::Cue>(effects)) out.push_back(c.cue);
  return out;
}

// The kinds of the effects in order, by variant index, to check the fixed order.
inline std::vector<std::size_t> kinds_of(const Effects& effects) {
  std::vector<std::size_t> out;
  for (const auto& e : effects) out.push_back(e.index());
  return out;
}

template <typename T, typename V>
struct IndexIn;
template <typename T, typename... Ts>
struct IndexIn<T, std::variant<Ts...>> {
  static constexpr std::size_t value = [] {
    std::size_t i = 0;
    bool found = false;
    ((found = found || std::is_same_v<T, Ts>, i += found ? 0 : 1), ...);
    return i;
  }();
};
template <typename T>
constexpr std::size_t kind = IndexIn<T, CoreEffect>::value;

}  // namespace orvane::core::testing

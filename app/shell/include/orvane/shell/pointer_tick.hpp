#pragma once

// The pointer watcher's decisions as a pure function of what one tick sees. The thread around it
// (pointer_watch.cpp) only samples the pointer and the shared state, applies the output and sleeps,
// so every rule here is tested with scripted traces and a virtual clock.

#include <cstdint>
#include <optional>
#include <vector>

namespace orvane::app {

enum class PointerSignal { reveal, reveal_press, hover_open, pointer_left };

// Logical size of the drawn glorn as the view last reported it.
struct GlornSize {
  double w = 0;
  double h = 0;
  bool operator==(const GlornSize&) const = default;
};

struct PointerState {
  bool last_mode = false;  // true = hover mode
  std::uint32_t tick = 0;
  bool click_through = true;  // the window is created click-through
  bool dwell_on = false;
  std::uint64_t dwell_start = 0;
  bool hover_sent = false;
  bool leave_on = false;
  std::uint64_t leave_start = 0;
  bool rest_on = false;
  std::uint64_t rest_start = 0;
  double rest_x = 0;
  double rest_y = 0;
  bool revealed = false;
  bool latched = false;
  bool guard_on = false;
  std::uint64_t guard_until = 0;
};

// What the thread read for the rest of a tick, after the optional monitor re-check.
struct PointerSample {
  // The glorn's monitor: physical pixels and scale (from Shared.monitor_rect).
  double left = 0;
  double top = 0;
  double right = 0;
  double scale = 1;
  // Physical position of the pointer; none when it could not be read.
  std::optional<double> x;
  std::optional<double> y;
  bool pressed = false;
  std::uint64_t now = 0;  // monotonic milliseconds
  std::optional<GlornSize> size;
};

struct PointerStep {
  std::vector<PointerSignal> signals;     // in sending order, at most two
  std::optional<bool> set_click_through;  // the new ignore-cursor-events state, when it changes
  std::uint32_t sleep_ms = 50;
};

inline constexpr double strip_half_width = 120;
inline constexpr double strip_height = 10;
inline constexpr double rest_tolerance = 3;
inline constexpr std::uint64_t rest_ms = 150;
inline constexpr std::uint64_t press_guard_ms = 200;
inline constexpr std::uint64_t dwell_ms = 400;
inline constexpr std::uint64_t leave_ms = 300;
inline constexpr std::uint32_t monitor_check_ticks = 60;

PointerState pointer_start(bool hover_mode);

// The first part of a tick: follows a change of the open mode and counts the tick. True when
// this tick must re-resolve the glorn's monitor before sampling.
bool pointer_begin_tick(PointerState& state, bool hover_mode);

// The rest of the tick.
PointerStep pointer_finish_tick(PointerState& state, const PointerSample& sample);

}  // namespace orvane::app

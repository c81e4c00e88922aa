#include "orvane/shell/pointer_tick.hpp"

#include <cmath>

namespace orvane::app {

PointerState pointer_start(bool hover_mode) {
  PointerState state;
  state.last_mode = hover_mode;
  return state;
}

bool pointer_begin_tick(PointerState& s, bool hover_mode) {
  if (hover_mode != s.last_mode) {
    // A new open mode starts every gesture afresh; click-through and the clock carry on.
    s.latched = s.hover_sent = s.revealed = false;
    s.dwell_on = s.leave_on = s.guard_on = s.rest_on = false;
    s.last_mode = hover_mode;
  }
  ++s.tick;
  return s.tick % monitor_check_ticks == 0;
}

PointerStep pointer_finish_tick(PointerState& s, const PointerSample& in) {
  PointerStep out;
  if (!in.x || !in.y) {
    out.sleep_ms = 50;
    return out;
  }
  const double dx = (*in.x - in.left) / in.scale;
  const double dy = (*in.y - in.top) / in.scale;
  const double width = (in.right - in.left) / in.scale;
  const double c = std::fabs(dx - width / 2);
  const std::uint64_t now = in.now;
  const bool known = in.size.has_value();

  // Every comparison is false for NaN, so a broken geometry hits nothing.
  const bool strip = dy >= 0 && dy <= strip_height && c <= strip_half_width;
  const bool inside = known && dy >= 0 && dy <= in.size->h && c <= in.size->w / 2;

  if (known) {
    if (strip || inside) {
      if (!s.dwell_on) s.dwell_start = now;
      s.dwell_on = true;
      if (now - s.dwell_start >= dwell_ms && s.last_mode && !s.hover_sent) {
        out.signals.push_back(PointerSignal::hover_open);
        s.hover_sent = true;
      }
      s.leave_on = false;
    } else {
      s.dwell_on = false;
      s.hover_sent = false;
      if (!s.leave_on) s.leave_start = now;
      s.leave_on = true;
      if (now - s.leave_start >= leave_ms) {
        // Restart the period so the message repeats while the pointer stays away.
        out.signals.push_back(PointerSignal::pointer_left);
        s.leave_on = false;
      }
    }
  } else {
    s.dwell_on = s.hover_sent = s.leave_on = false;
  }

  const bool guard_on = s.guard_on;
  const std::uint64_t guard_until = s.guard_until;
  const bool guard_active = guard_on && now < guard_until;
  bool next_guard = guard_on;
  std::uint64_t next_guard_until = guard_until;

  if (!strip) {
    s.latched = s.revealed = s.rest_on = false;
  } else if (guard_active && in.pressed) {
    out.signals.push_back(PointerSignal::reveal_press);
    s.latched = true;
    next_guard = false;
  } else if (!guard_active && in.pressed && !known) {
    // A press before any reveal (say, dragging to the top edge) blocks reveals on this stay.
    s.latched = true;
    next_guard = false;
    s.rest_on = false;
  } else {
    next_guard = guard_active;
    if (s.latched) {
      s.rest_on = false;
    } else {
      const bool still = s.rest_on && std::fabs(dx - s.rest_x) <= rest_tolerance &&
                         std::fabs(dy - s.rest_y) <= rest_tolerance;
      if (!still) {
        s.rest_start = now;
        s.rest_x = dx;
        s.rest_y = dy;
      }
      s.rest_on = true;
      s.latched = false;
      if (!known && !s.revealed && now - s.rest_start >= rest_ms) {
        out.signals.push_back(PointerSignal::reveal);
        s.revealed = true;
        next_guard_until = now + press_guard_ms;
        next_guard = true;
      }
    }
  }

  // Right after a reveal the window stays click-through, so the click meant for the window
  // below goes through and becomes a RevealPress instead.
  const bool guard_over = !guard_on || now >= guard_until;
  const bool interactive = inside && guard_over;
  if (s.click_through == interactive) {
    s.click_through = !interactive;
    out.set_click_through = s.click_through;
  }

  out.sleep_ms = dy < 200 ? 16 : 50;
  s.guard_on = next_guard;
  s.guard_until = next_guard_until;
  return out;
}

}  // namespace orvane::app

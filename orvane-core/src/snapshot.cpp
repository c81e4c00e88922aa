/*
 * Derives the view's snapshot from core state. live_state decides whether a hidden surface with no
 * moment still has something running worth reporting. is_active folds that into whether the core
 * counts as active. core_snapshot copies the visible parts of each sub-state into the snapshot
 * types.
 */
#include <algorithm>

#include "rules.hpp"

namespace orvane::core {

std::optional<Live> live_state(const CoreState& state) {
  // A visible surface or a showing moment is never live; live describes only the hidden,
  // idle-looking state.
  if (!is_hidden(state.surface) || state.moment) return std::nullopt;
  const bool privacy = state.privacy.has_value();
  // Under fullscreen only privacy counts: a running timer or stopwatch gives no live state, and
  // active privacy shows as Live{false, true}.
  if (state.fullscreen) {
    if (privacy) return Live{false, true};
    return std::nullopt;
  }
  // A timer counts only while it runs toward a deadline; a paused one does not.
  if (state.timer && std::holds_alternative<Until>(state.timer->run)) return Live{true, privacy};
  const bool stopwatch_runs = state.stopwatch && state.stopwatch->started_at_ms;
  if (stopwatch_runs || privacy) return Live{stopwatch_runs, privacy};
  return std::nullopt;
}

bool is_active(const CoreState& state) {
  return !is_hidden(state.surface) || state.moment || live_state(state);
}

Snapshot core_snapshot(const CoreState& state) {
  Snapshot s;
  s.surface = state.surface;
  if (const auto& m = state.moment) {
    s.moment = SnapshotMoment{m->kind, m->priority, m->text, m->detail, m->hook};
  }
  s.media = state.media;
  if (const auto& t = state.timer) {
    SnapshotTimer st;
    if (const auto* until = std::get_if<Until>(&t->run)) {
      st.ends_at_ms = until->ends_at_ms;
    } else {
      st.left_ms = std::get<Paused>(t->run).left_ms;
    }
    st.total_ms = t->total_ms;
    if (t->pomodoro) {
      st.phase = t->pomodoro->phase;
      st.focus_done = t->pomodoro->focus_done;
    }
    s.timer = st;
  }
  if (const auto& sw = state.stopwatch) {
    s.stopwatch = SnapshotStopwatch{sw->started_at_ms, sw->elapsed_ms, sw->laps};
  }
  if (const auto& st = state.stats) {
    const StatsCounters& c = st->last;
    // Network scale has a floor of 1048576, so the reported scale is never below that even before
    // any large rate is seen.
    s.stats = SnapshotStats{st->cpu_pct,  rules::sat_sub(c.total_phys, c.avail_phys),
                            c.total_phys, st->net_down,
                            st->net_up,   std::max<std::uint64_t>(st->net_scale, 1048576)};
  }
  if (const auto& p = state.privacy) {
    // The apps list is the mic apps followed by the camera apps, so an app using both appears
    // twice.
    SnapshotPrivacy sp{!p->mic.empty(), !p->camera.empty(), p->mic};
    sp.apps.insert(sp.apps.end(), p->camera.begin(), p->camera.end());
    s.privacy = std::move(sp);
  }
  s.live = live_state(state);
  // With sounds off, the snapshot reports volume 0 whatever the stored volume is.
  s.volume = state.settings.sounds ? state.settings.volume : 0;
  return s;
}

}  // namespace orvane::core

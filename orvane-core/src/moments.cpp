/*
 * Turns events such as power changes, finished downloads, hooks, usage reports and ready updates
 * into moments, and decides which one is on screen. At most one moment sits in state.moment. The
 * others wait in state.queue, ordered from highest to lowest priority and kept to five entries.
 * Every scheduled expiry carries the value of state.moment_seq at the time it was sent. Bumping
 * moment_seq therefore makes any MomentDue sent earlier a no-op in moment_due. push_moment is the
 * single entry point that applies fullscreen, muting, merging and preemption.
 */
#include <algorithm>
#include <string>

#include "rules.hpp"

namespace orvane::core {

std::optional<MomentGroup> group_of(MomentKind kind) {
  switch (kind) {
    case MomentKind::charging:
    case MomentKind::on_battery:
      return MomentGroup::charging;
    case MomentKind::battery_low:
      return MomentGroup::battery;
    case MomentKind::download:
      return MomentGroup::downloads;
    case MomentKind::timer_done:
      return MomentGroup::timers;
    case MomentKind::hook:
      return MomentGroup::hooks;
    case MomentKind::claude:
      return MomentGroup::claude;
    // An update moment belongs to no group, so muted never silences it.
    case MomentKind::update:
      break;
  }
  return std::nullopt;
}

bool is_power_moment(MomentKind kind) {
  return kind == MomentKind::charging || kind == MomentKind::on_battery;
}

namespace {

// bytes / unit to one decimal, nearest tenth with an exact tie going to the even digit. Integer
// arithmetic keeps the tie exact and the result the same on every C runtime's printf.
std::string tenths_text(std::uint64_t bytes, std::uint64_t unit) {
  // The 128-bit product keeps bytes * 10 from overflowing. For example, 1310720 bytes in MiB gives
  // q 12 and a remainder of exactly half a unit. Because 12 is even, q stays 12 and the text is
  // "1.2".
  __extension__ using u128 = unsigned __int128;
  const u128 num = static_cast<u128>(bytes) * 10;
  u128 q = num / unit;
  const u128 r = num % unit;
  if (r * 2 > unit || (r * 2 == unit && q % 2 == 1)) ++q;
  const auto whole = static_cast<std::uint64_t>(q / 10);
  const auto tenth = static_cast<unsigned>(q % 10);
  return std::to_string(whole) + "." + std::to_string(tenth);
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1048576;
  constexpr std::uint64_t kGiB = 1073741824;
  // Under 1 MiB, sizes round up to whole KB: 0 gives "0 KB", 1 gives "1 KB" and 1025 gives "2 KB".
  if (bytes < kMiB) return std::to_string((bytes + 1023) / 1024) + " KB";
  if (bytes < kGiB) return tenths_text(bytes, kMiB) + " MB";
  return tenths_text(bytes, kGiB) + " GB";
}

std::string file_name_of(std::string_view path) {
  // Both slash kinds count as separators. A path ending in a separator gives an empty name.
  const auto cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) return std::string(path);
  return std::string(path.substr(cut + 1));
}

std::string time_left_text(std::uint64_t now_ms, std::uint64_t until_ms) {
  const std::uint64_t left = until_ms > now_ms ? until_ms - now_ms : 0;
  // Whole minutes round up and there is always at least one. A time 90 minutes and 1 second away
  // gives "1h 31m left", and a time already past gives "1m left".
  const std::uint64_t minutes = std::max<std::uint64_t>(1, left / 60000 + (left % 60000 != 0));
  if (minutes < 60) return std::to_string(minutes) + "m left";
  const std::uint64_t h = minutes / 60;
  const std::uint64_t r = minutes % 60;
  if (r == 0) return std::to_string(h) + "h left";
  return std::to_string(h) + "h " + std::to_string(r) + "m left";
}

namespace rules {

namespace {

bool muted(const CoreState& state, MomentKind kind) {
  const auto group = group_of(kind);
  if (!group) return false;
  const auto& off = state.settings.moments_off;
  return std::find(off.begin(), off.end(), *group) != off.end();
}

void schedule_expiry(CoreState& state, std::uint64_t delay_ms, Step& step) {
  // The new sequence number makes every expiry already sent stale, so only this one can clear the
  // moment.
  ++state.moment_seq;
  step.send_later(msg::MomentDue{state.moment_seq}, delay_ms);
}

Moment new_moment(MomentKind kind, Priority priority, std::string text, std::string detail) {
  Moment m;
  m.kind = kind;
  m.priority = priority;
  m.text = std::move(text);
  m.detail = std::move(detail);
  return m;
}

}  // namespace

void merge_downloads_moment(Moment& moment, std::uint32_t n) {
  // The merged moment no longer stands for one file. Its size detail and open path are dropped, so
  // clicking it opens nothing.
  moment.count += n;
  moment.text = std::to_string(moment.count) + " downloads finished";
  moment.detail.clear();
  moment.open_path.reset();
}

void cap_moment_queue(CoreState& state) {
  auto& q = state.queue;
  while (q.size() > 5) {
    const auto lowest = std::min_element(q.begin(), q.end(), [](const Moment& a, const Moment& b) {
      return a.priority < b.priority;
    });
    q.erase(lowest);  // min_element yields the first of the lowest priority
  }
}

std::uint64_t display_ms(const Moment& moment) {
  // An explicit duration wins even when it is zero. Without one, a finished timer shows for 30 s
  // and everything else for 3 s.
  return moment.duration_ms                      ? *moment.duration_ms
         : moment.kind == MomentKind::timer_done ? 30000
                                                 : 3000;
}

// Its display time starts once the view says it is on screen (shown); this expiry stands in
// for a view that never does.
void show_moment(CoreState& state, Moment moment, Step& step) {
  if (!moment.silent) step.cue(moment.kind == MomentKind::timer_done ? Cue::done : Cue::moment);
  // With the default 3 s display time, the expiry fires after 6000 ms if the view never reports
  // the moment as on screen.
  const std::uint64_t delay = sat_add(display_ms(moment), kPaintGraceMs);
  state.moment = std::move(moment);
  state.moment_unpainted = true;
  step.showed_moment = true;
  schedule_expiry(state, delay, step);
}

void show_next_moment(CoreState& state, Step& step) {
  if (state.queue.empty()) return;
  // The front of the queue is the highest-priority moment, because push_moment inserts in priority
  // order.
  Moment next = std::move(state.queue.front());
  state.queue.erase(state.queue.begin());
  show_moment(state, std::move(next), step);
}

void push_moment(CoreState& state, Moment moment, Step& step) {
  // Outside critical priority, a moment arriving in fullscreen or in a muted group is dropped, not
  // queued.
  if (state.fullscreen && moment.priority != Priority::critical) return;
  if (muted(state, moment.kind)) return;
  auto& q = state.queue;
  if (is_power_moment(moment.kind)) {
    // Only the latest power state should wait in the queue, so any queued charging or on-battery
    // moment is removed first.
    std::erase_if(q, [](const Moment& m) { return is_power_moment(m.kind); });
  }
  if (moment.kind == MomentKind::download) {
    const auto waiting = std::find_if(
        q.begin(), q.end(), [](const Moment& m) { return m.kind == MomentKind::download; });
    if (waiting != q.end()) {
      merge_downloads_moment(*waiting, moment.count);
      return;
    }
    // Merging into the download on screen restarts its expiry with a plain 3 s and no paint grace.
    if (state.moment && state.moment->kind == MomentKind::download) {
      merge_downloads_moment(*state.moment, moment.count);
      schedule_expiry(state, 3000, step);
      return;
    }
  }
  if (!state.moment) {
    show_moment(state, std::move(moment), step);
    return;
  }
  // A new power moment replaces a power moment on screen directly, without queueing it.
  if (is_power_moment(moment.kind) && is_power_moment(state.moment->kind)) {
    show_moment(state, std::move(moment), step);
    return;
  }
  if (moment.priority > state.moment->priority) {
    // The preempted moment goes back to the queue front. When shown again it gets a full new
    // display time.
    q.insert(q.begin(), std::move(*state.moment));
    state.moment.reset();
    cap_moment_queue(state);
    show_moment(state, std::move(moment), step);
    return;
  }
  // The new moment is inserted before the first strictly lower priority, so moments of equal
  // priority keep their arrival order.
  const auto lower = std::find_if(q.begin(), q.end(),
                                  [&](const Moment& m) { return m.priority < moment.priority; });
  q.insert(lower, std::move(moment));
  cap_moment_queue(state);
}

void moment_due(CoreState& state, std::uint32_t seq, Step& step) {
  // An expiry whose number is out of date belongs to a moment that was hovered, clicked, purged or
  // replaced, so it is ignored.
  if (seq != state.moment_seq) return;
  state.moment.reset();
  show_next_moment(state, step);
}

void hover_moment(CoreState& state, bool over, Step& step) {
  if (!state.moment) return;
  // The pointer is on it, so it is on screen; the hover's times rule from here.
  state.moment_unpainted = false;
  // The bump cancels the pending expiry, so the moment stays while the pointer is over it and goes
  // 1.5 s after the pointer leaves.
  ++state.moment_seq;
  if (!over) step.send_later(msg::MomentDue{state.moment_seq}, 1500);
}

void click_moment(CoreState& state, Step& step) {
  if (!state.moment) return;
  Moment clicked = std::move(*state.moment);
  state.moment.reset();
  step.cue(Cue::tap);
  if (clicked.open_path) step.effects.push_back(effect::Open{*clicked.open_path});
  if (clicked.kind == MomentKind::timer_done) start_paused_timer(state, step);
  // The bump cancels the clicked moment's expiry, so it cannot clear the next one.
  ++state.moment_seq;
  show_next_moment(state, step);
}

void fullscreen_purge(CoreState& state) {
  std::erase_if(state.queue, [](const Moment& m) { return m.priority != Priority::critical; });
  if (state.moment && state.moment->priority != Priority::critical) {
    state.moment.reset();
    // The bump stops the removed moment's pending expiry from acting later.
    ++state.moment_seq;
  }
}

void power(CoreState& state, const PowerStatus& p, Step& step) {
  if (p.on_ac) {
    // Going on AC re-arms both battery thresholds.
    state.battery_announced.reset();
  } else if (p.has_battery && p.percent <= 20) {
    const std::uint8_t level = p.percent <= 10 ? 10 : 20;
    // Each threshold is announced once per discharge. For example, 19% announces 20, 15% announces
    // nothing, and 9% announces 10 as critical.
    if (!state.battery_announced || *state.battery_announced > level) {
      state.battery_announced = level;
      // The level is recorded even when the previous report was missing or on AC, but a moment is
      // pushed only after an on-battery report.
      if (state.last_power && !state.last_power->on_ac) {
        push_moment(state,
                    new_moment(MomentKind::battery_low,
                               p.percent <= 10 ? Priority::critical : Priority::high,
                               "Battery at " + std::to_string(p.percent) + "%", ""),
                    step);
      }
    }
  }
  // The first report only sets last_power, so no charging or on-battery moment appears at start.
  if (state.last_power && state.last_power->on_ac != p.on_ac) {
    push_moment(state,
                new_moment(p.on_ac ? MomentKind::charging : MomentKind::on_battery,
                           Priority::normal, p.on_ac ? "Charging" : "On battery",
                           p.has_battery ? std::to_string(p.percent) + "%" : ""),
                step);
  }
  state.last_power = p;
}

void download(CoreState& state, const DownloadDone& d, Step& step) {
  Moment m = new_moment(MomentKind::download, Priority::normal,
                        "Downloaded. " + file_name_of(d.path), size_text(d.size));
  m.open_path = d.path;
  push_moment(state, std::move(m), step);
}

void hook(CoreState& state, const msg::Hook& h, Step& step) {
  // When the hooks setting is off, hook messages produce nothing.
  if (!state.settings.hooks) return;
  Moment m = new_moment(MomentKind::hook, Priority::high, h.text, "");
  m.hook = HookStyle{h.icon, h.color};
  m.duration_ms = h.duration_ms;
  m.silent = !h.sound;
  push_moment(state, std::move(m), step);
}

void claude_usage(CoreState& state, const msg::ClaudeUsage& u, Step& step) {
  // A report whose reset time has already passed is ignored. A new reset time starts a fresh
  // window with nothing announced.
  if (u.resets_at_ms <= step.now) return;
  if (!state.claude_window || state.claude_window->resets_at_ms != u.resets_at_ms) {
    state.claude_window = ClaudeWindow{u.resets_at_ms, 0};
  }
  // Each of 80 and 90 is announced at most once per window: 85 announces 80, a later 92 announces
  // 90, and 95 adds nothing.
  const std::uint8_t level = u.used >= 90 ? 90 : u.used >= 80 ? 80 : 0;
  if (level == 0 || level <= state.claude_window->announced) return;
  state.claude_window->announced = level;
  push_moment(state,
              new_moment(MomentKind::claude, Priority::high,
                         "Claude at " + std::to_string(level) + "% of your limit",
                         time_left_text(step.now, u.resets_at_ms)),
              step);
}

void update_ready(CoreState& state, const std::string& version, Step& step) {
  // The same version is announced only once.
  if (state.update_version == version) return;
  state.update_version = version;
  push_moment(state,
              new_moment(MomentKind::update, Priority::normal, "Update ready",
                         "Applies when you restart Orvane"),
              step);
}

}  // namespace rules
}  // namespace orvane::core

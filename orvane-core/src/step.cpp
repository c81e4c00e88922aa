/*
 * Runs one message through the core as a state transition. step copies the state and lets apply
 * dispatch the message by type to rules. The rules change the copy and record cues, delayed
 * messages and effects in a Step context. step then compares the old and new state to emit
 * snapshot, active, stored-timer and stored-settings effects ahead of the rules' own effects.
 * Guards read the surface as it was before the message, passed in as old_surface.
 */
#include "orvane/core/step.hpp"

#include <algorithm>
#include <type_traits>

#include "rules.hpp"

namespace orvane::core {

namespace {

// Lets std::visit take a set of lambdas as one overloaded callable.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

void media_control(CoreState& state, MediaControl command, rules::Step& step) {
  if (!state.media) return;
  // Each command is checked against its own capability; a command the player cannot do, or any
  // command with no media present, is dropped without an effect.
  const bool can = command == MediaControl::toggle ? state.media->can_toggle
                   : command == MediaControl::next ? state.media->can_next
                                                   : state.media->can_prev;
  if (can) step.effects.push_back(effect::MediaCommand{command});
}

void privacy(CoreState& state, const PrivacyApps& apps, rules::Step& step) {
  // Any app on mic or camera replaces the stored list at once, and bumping privacy_seq also voids
  // any clear already queued.
  if (!apps.mic.empty() || !apps.camera.empty()) {
    state.privacy = apps;
    ++state.privacy_seq;
  } else if (state.privacy) {
    // The apps linger a moment after they stop, so a quick off-on does not blink the dot.
    ++state.privacy_seq;
    step.send_later(msg::PrivacyClear{state.privacy_seq}, 3000);
  }
}

void apply_change(CoreState& state, const SettingChange& change) {
  Settings& s = state.settings;
  std::visit(Overload{
                 [&](const change::Invisible& c) { rules::set_invisible(state, c.on); },
                 [&](const change::Moment& c) {
                   // Removing first and re-adding only when turned off keeps each group in the
                   // list at most once; for example, turning one off twice still lists it once.
                   std::erase(s.moments_off, c.moment);
                   if (!c.on) s.moments_off.push_back(c.moment);
                 },
                 [&](const change::Pomodoro& c) {
                   // Lengths from a change are clamped the same way as lengths loaded from the
                   // file.
                   s.pomodoro = clamp_lengths(
                       PomodoroLengths{c.focus_min, c.short_break_min, c.long_break_min});
                 },
                 [&](const change::Sounds& c) { s.sounds = c.on; },
                 [&](const change::Volume& c) { s.volume = clamp_volume(c.percent); },
                 [&](const change::Hooks& c) { s.hooks = c.on; },
                 [&](const change::OpenMode& c) { s.open_mode = c.mode; },
                 [&](const change::StartWithWindows& c) { s.start_with_windows = c.on; },
                 [&](const change::AutoUpdate& c) { s.auto_update = c.on; },
                 [&](const change::Monitor& c) { s.monitor = c.name; },
             },
             change);
}

void apply_intent(const Surface& old_surface, CoreState& state, const Intent& intent,
                  rules::Step& step) {
  // Each intent checks the surface it applies to: expand only from peek, collapse from any visible
  // surface, and tool selection only when expanded.
  const bool hidden = is_hidden(old_surface);
  const bool peek = is_peek(old_surface);
  const bool expanded = is_expanded(old_surface);
  std::visit(Overload{
                 [&](const intent::Expand&) {
                   if (peek) rules::open_glorn(state, step);
                 },
                 [&](const intent::Collapse&) {
                   if (!hidden) rules::to_resting(state, step);
                 },
                 [&](const intent::SelectTool& i) {
                   if (expanded) rules::select_tool(state, i.tool, step);
                 },
                 [&](const intent::HoverMoment& i) { rules::hover_moment(state, i.over, step); },
                 [&](const intent::ClickMoment&) { rules::click_moment(state, step); },
                 [&](const intent::Media& i) { media_control(state, i.command, step); },
                 [&](const intent::Timer& i) { rules::timer_command(state, i.command, step); },
                 [&](const intent::Change& i) { apply_change(state, i.change); },
             },
             intent);
}

void apply(const Surface& old_surface, CoreState& state, const CoreMsg& message,
           rules::Step& step) {
  const bool hidden = is_hidden(old_surface);
  const bool peek = is_peek(old_surface);
  std::visit(
      Overload{
          [&](const msg::Reveal&) {
            if (hidden) rules::reveal(state);
          },
          [&](const msg::RevealPress&) {
            if (peek) rules::reveal_press(state);
          },
          [&](const msg::HoverOpen&) {
            if (peek) rules::open_glorn(state, step);
          },
          [&](const msg::PointerLeft&) {
            // Pointer leave collapses any visible surface except the greeting's own peek, which
            // ends through HelloDone instead.
            if (!hidden && !(peek && state.greeting)) rules::to_resting(state, step);
          },
          [&](const msg::Fullscreen& m) { rules::fullscreen(state, m.on); },
          [&](const msg::ViewReady& m) {
            if (hidden) rules::greeting(state, m.first_today, step);
          },
          [&](const msg::HelloDone&) {
            // Only the greeting's own peek: a peek revealed after it ended is the user's.
            if (peek && state.greeting) rules::hello_done(state);
          },
          [&](const msg::Intent& m) { apply_intent(old_surface, state, m.intent, step); },
          [&](const msg::Power& m) { rules::power(state, m.status, step); },
          [&](const msg::Download& m) { rules::download(state, m.done, step); },
          [&](const msg::Media& m) { state.media = m.now_playing; },
          [&](const msg::Hook& m) { rules::hook(state, m, step); },
          [&](const msg::ClaudeUsage& m) { rules::claude_usage(state, m, step); },
          [&](const msg::UpdateReady& m) { rules::update_ready(state, m.version, step); },
          [&](const msg::Privacy& m) { privacy(state, m.apps, step); },
          [&](const msg::PrivacyClear& m) {
            // Only the clear matching the latest privacy_seq takes effect; any report in between
            // makes this one stale.
            if (m.seq == state.privacy_seq) state.privacy.reset();
          },
          [&](const msg::Resumed&) { rules::resumed(state, step); },
          [&](const msg::RestoreTimer& m) { rules::restore_timer(state, m.timer, step); },
          [&](const msg::StatsSample& m) {
            rules::stats_sample(old_surface, state, m.counters, step);
          },
          [&](const msg::StatsTick& m) { rules::stats_tick(old_surface, state, m.gen, step); },
          [&](const msg::TimerDue& m) { rules::timer_due(state, m.gen, step); },
          [&](const msg::MomentDue& m) { rules::moment_due(state, m.seq, step); },
          [&](const msg::Shown& m) { rules::shown(state, m.what, step); },
      },
      message);
}

}  // namespace

std::vector<CoreEffect> step(CoreState& state, const CoreMsg& message, std::uint64_t now_ms) {
  // Rules change a copy so that the old state stays available for the comparisons below; state is
  // replaced only at the end.
  CoreState next = state;
  rules::Step ctx;
  ctx.now = now_ms;

  apply(state.surface, next, message, ctx);
  // A surface other than peek ends the greeting, and a gone moment has nothing left to paint, so
  // these flags cannot outlive what they describe.
  if (!is_peek(next.surface)) next.greeting = next.greeting_unpainted = false;
  if (!next.moment) next.moment_unpainted = false;
  // Runs after apply so it sees the final surface when starting or stopping stats sampling.
  rules::stats_follow_up(state.surface, next, ctx);

  std::vector<CoreEffect> effects;
  Snapshot next_snapshot = core_snapshot(next);
  // The snapshot effect is sent only when what the view would see has changed.
  if (core_snapshot(state) != next_snapshot) {
    effects.push_back(effect::Snapshot{std::move(next_snapshot)});
  } else if (ctx.showed_moment && next.moment_unpainted) {
    // A moment that looks like the one before it: the view draws nothing new and will not say
    // so, and what it shows already is this moment.
    rules::shown(next, msg::Painted::moment, ctx);
  }
  const bool was_active = is_active(state);
  const bool now_active = is_active(next);
  if (was_active != now_active) effects.push_back(effect::Active{now_active});
  // The timer is stored on any change, or when a rule asks for it even though nothing changed.
  if (state.timer != next.timer || ctx.store_timer)
    effects.push_back(effect::StoreTimer{next.timer});
  if (state.settings != next.settings) effects.push_back(effect::StoreSettings{next.settings});
  // Cues are dropped entirely while sounds are off; rule effects are kept and always come last.
  if (next.settings.sounds) {
    for (Cue c : ctx.cues) effects.push_back(effect::Cue{c});
  }
  for (auto& e : ctx.effects) effects.push_back(std::move(e));

  state = std::move(next);
  return effects;
}

}  // namespace orvane::core

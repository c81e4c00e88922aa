#pragma once

// The snapshot: the whole state that the glorn view draws, a pure function of CoreState. Every
// record below lists its fields in the order of its JSON keys; the writer follows that order.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/core/intent.hpp"
#include "orvane/core/moment.hpp"
#include "orvane/core/names.hpp"
#include "orvane/core/records.hpp"
#include "orvane/core/timer.hpp"

namespace orvane::core {

namespace surface {
struct Hidden {
  bool operator==(const Hidden&) const = default;
};
struct Peek {
  bool operator==(const Peek&) const = default;
};
struct Expanded {
  Tool tool = Tool::now_playing;
  bool operator==(const Expanded&) const = default;
};
}  // namespace surface

// The glorn's surface; index() indexes kSurfaceKinds.
using Surface = std::variant<surface::Hidden, surface::Peek, surface::Expanded>;
inline constexpr std::array<std::string_view, 3> kSurfaceKinds = {"hidden", "peek", "expanded"};
inline std::string_view surface_kind(const Surface& s) {
  return kSurfaceKinds[s.index()];
}
inline bool is_hidden(const Surface& s) {
  return std::holds_alternative<surface::Hidden>(s);
}
inline bool is_peek(const Surface& s) {
  return std::holds_alternative<surface::Peek>(s);
}
inline bool is_expanded(const Surface& s) {
  return std::holds_alternative<surface::Expanded>(s);
}
// The tool shown, or none when not expanded.
inline std::optional<Tool> expanded_tool(const Surface& s) {
  if (const auto* e = std::get_if<surface::Expanded>(&s)) return e->tool;
  return std::nullopt;
}

struct SnapshotMoment {
  MomentKind kind = MomentKind::hook;
  Priority priority = Priority::normal;
  std::string text;
  std::string detail;
  std::optional<HookStyle> hook;  // {icon, color}
  bool operator==(const SnapshotMoment&) const = default;
};

// Exactly one of ends_at_ms (running) and left_ms (paused) is set.
struct SnapshotTimer {
  std::optional<std::uint64_t> ends_at_ms;
  std::optional<std::uint64_t> left_ms;
  std::uint64_t total_ms = 0;
  std::optional<PomodoroPhase> phase;  // none: a plain countdown
  std::uint32_t focus_done = 0;
  bool operator==(const SnapshotTimer&) const = default;
};

struct SnapshotStopwatch {
  std::optional<std::uint64_t> started_at_ms;
  std::uint64_t elapsed_ms = 0;
  std::vector<std::uint64_t> laps;
  bool operator==(const SnapshotStopwatch&) const = default;
};

struct SnapshotStats {
  std::optional<std::uint8_t> cpu_pct;
  std::uint64_t mem_used = 0;
  std::uint64_t mem_total = 0;
  std::optional<std::uint64_t> net_down;
  std::optional<std::uint64_t> net_up;
  std::uint64_t net_scale = 0;  // at least 1048576
  bool operator==(const SnapshotStats&) const = default;
};

struct SnapshotPrivacy {
  bool mic = false;
  bool camera = false;
  std::vector<std::string> apps;  // microphone names, then camera names
  bool operator==(const SnapshotPrivacy&) const = default;
};

// What the hidden glorn keeps showing: the live pill.
struct Live {
  bool timer = false;
  bool privacy = false;
  bool operator==(const Live&) const = default;
};

inline constexpr std::uint32_t kSnapshotVersion = 11;

struct Snapshot {
  std::uint32_t v = kSnapshotVersion;
  Surface surface;
  std::optional<SnapshotMoment> moment;
  std::optional<NowPlaying> media;  // title, artist, playing, art, can_*, timeline
  std::optional<SnapshotTimer> timer;
  std::optional<SnapshotStopwatch> stopwatch;
  std::optional<SnapshotStats> stats;
  std::optional<SnapshotPrivacy> privacy;
  std::optional<Live> live;
  std::uint8_t volume = 0;  // the setting when sounds are on, else 0
  bool operator==(const Snapshot&) const = default;
};

struct CoreState;

// Builds the snapshot of a state; reads the state only. Snapshots are plain values: copying
// one is a deep copy.
Snapshot core_snapshot(const CoreState& state);

// The live pill of a hidden glorn with no moment, or none.
std::optional<Live> live_state(const CoreState& state);

// A state is active (the glorn web view at its normal memory level) unless it is hidden, has no
// current moment and no live pill.
bool is_active(const CoreState& state);

}  // namespace orvane::core

#pragma once

// The decisions of the Windows sources, apart from the system calls that feed them, so that
// both builds test them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/records.hpp"
#include "orvane/win/channel.hpp"
#include "orvane/win/media.hpp"
#include "orvane/win/monitors.hpp"

namespace orvane::win {

// --- monitors ---

// Stable: the primary monitor moves to the front, the others keep their order.
void sort_primary_first(std::vector<MonitorInfo>& monitors);

// The first monitor named exactly `name`, or null.
const MonitorInfo* find_monitor_named(const std::vector<MonitorInfo>& monitors,
                                      std::string_view name);

// The named monitor, else the primary one, else none.
std::optional<MonitorRect> choose_monitor(const std::vector<MonitorInfo>& monitors,
                                          const std::optional<std::string>& name);

MonitorRect rect_of(const MonitorInfo& monitor);

// --- full screen ---

struct Box {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// What the test learned about the foreground window; a field that could not be read is none.
struct ForegroundFacts {
  bool has_window = false;
  // The window's monitor: its device name, whether it is the primary one, its rectangle.
  std::optional<std::string> monitor_name;
  bool monitor_primary = false;
  Box monitor;
  std::optional<Box> window;
  bool zoomed = false;
  std::string class_name;
  // The desktop window or the shell's window: it fills the screen but is no application.
  bool desktop = false;
};

// Whether the window's monitor is the glorn's: the monitor named `glorn_name` when one of the
// connected monitors bears that name, else the primary monitor.
bool is_glorn_monitor(std::string_view monitor_name, bool monitor_primary,
                      const std::optional<std::string>& glorn_name,
                      const std::vector<std::string>& connected_names);

// The whole test: true when the foreground window covers the glorn's monitor.
bool covers_glorn_monitor(const ForegroundFacts& facts,
                          const std::optional<std::string>& glorn_name,
                          const std::vector<std::string>& connected_names);

// --- power ---

core::PowerStatus power_reading(std::uint8_t ac_line_status, std::uint8_t battery_flag,
                                std::uint8_t battery_life_percent);

// --- downloads ---

inline constexpr std::uint32_t change_added = 1;
inline constexpr std::uint32_t change_renamed_new_name = 5;

struct DirChange {
  std::uint32_t action = 0;
  std::string name;  // UTF-8, U+FFFD for unpaired units
  bool operator==(const DirChange&) const = default;
};

// The FILE_NOTIFY_INFORMATION records of a change buffer, in order. A record that would reach
// past the buffer ends the walk.
std::vector<DirChange> walk_change_records(const unsigned char* data, std::size_t size);

// Whether a new name in the Downloads folder is worth reporting: not a partial download, an
// Office lock file or the folder's desktop.ini.
bool download_name_counts(std::string_view name);

// --- microphone and camera ---

// Whether a pass of the microphone and camera watcher rescans: the first value asks for it,
// or a later waiting value does. "States changed" values are taken without waiting until a
// rescan request (which ends the run; what follows it waits for the next passes) or none is
// left.
bool privacy_pass_rescans(bool first, Receiver<bool>& wake);

// --- date and token ---

// YYYY-MM-DD, zero-padded.
std::string date_text(int year, int month, int day);

// Each byte as two lower-case hexadecimal digits, in order.
std::string hex_text(const unsigned char* bytes, std::size_t size);

// --- media ---

// Any 64-bit hash that spreads well (FNV-1a).
std::uint64_t art_hash(const std::vector<std::uint8_t>& bytes);

// The timeline from the platform's values in 100-ns units. `now_unix_ms` is consulted only
// when `last_updated` is not after the Unix epoch; its none gives no timeline.
std::optional<core::Timeline> timeline_from(std::int64_t end_time, std::int64_t position,
                                            std::int64_t last_updated,
                                            std::optional<std::uint64_t> (*now_unix_ms)());

// Keeps the picture in the slot with the remembered hash and the last generation.
class ArtworkKeeper {
 public:
  // Stores the picture unless its bytes hash like the one in the slot.
  void offer(ArtworkSlot& slot, std::string content_type, std::vector<std::uint8_t> bytes);
  // Empties the slot and forgets the hash.
  void forget(ArtworkSlot& slot);

 private:
  std::optional<std::uint64_t> hash_;  // none while the slot is empty
  std::uint32_t generation_ = 0;
};

// What one pass of the media watcher does after draining its signals.
enum class MediaStep { session_change, no_session, refresh_and_read, read };

struct MediaPassNotes {
  bool session_changed = false;
  bool properties_changed = false;
};

// Notes a signal; gives the command to carry out at once, if the signal is one.
std::optional<MediaSignal> note_media_signal(MediaPassNotes& notes, MediaSignal signal);

MediaStep plan_media_pass(const MediaPassNotes& notes, bool has_session);

}  // namespace orvane::win

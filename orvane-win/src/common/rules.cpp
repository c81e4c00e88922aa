/*
 * Pure decisions behind the Windows sources: choosing monitors, judging whether the foreground
 * window fills the glorn's monitor, reading power values, and walking directory change buffers.
 * Others filter download names, drain privacy wake-ups, format text, hash and time media, and plan
 * media passes. ArtworkKeeper pairs a hash with ArtworkSlot so an unchanged picture is not stored
 * twice.
 */
#include "common/rules.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "orvane/win/text.hpp"

namespace orvane::win {

void sort_primary_first(std::vector<MonitorInfo>& monitors) {
  // stable_partition keeps the relative order within both groups: [B, P, C] with P primary becomes
  // [P, B, C].
  std::stable_partition(monitors.begin(), monitors.end(),
                        [](const MonitorInfo& m) { return m.primary; });
}

const MonitorInfo* find_monitor_named(const std::vector<MonitorInfo>& monitors,
                                      std::string_view name) {
  for (const MonitorInfo& m : monitors) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

MonitorRect rect_of(const MonitorInfo& m) {
  return {m.left, m.top, m.right, m.bottom, m.scale};
}

std::optional<MonitorRect> choose_monitor(const std::vector<MonitorInfo>& monitors,
                                          const std::optional<std::string>& name) {
  // A configured name that matches no monitor falls back to the primary; no primary, or an empty
  // list, gives none.
  if (name) {
    if (const MonitorInfo* m = find_monitor_named(monitors, *name)) return rect_of(*m);
  }
  for (const MonitorInfo& m : monitors) {
    if (m.primary) return rect_of(m);
  }
  return std::nullopt;
}

bool is_glorn_monitor(std::string_view monitor_name, bool monitor_primary,
                      const std::optional<std::string>& glorn_name,
                      const std::vector<std::string>& connected_names) {
  if (glorn_name && std::find(connected_names.begin(), connected_names.end(), *glorn_name) !=
                        connected_names.end()) {
    return monitor_name == *glorn_name;
  }
  return monitor_primary;
}

bool covers_glorn_monitor(const ForegroundFacts& f, const std::optional<std::string>& glorn_name,
                          const std::vector<std::string>& connected_names) {
  if (!f.has_window || !f.monitor_name) return false;
  if (!is_glorn_monitor(*f.monitor_name, f.monitor_primary, glorn_name, connected_names)) {
    return false;
  }
  // A zoomed window, or one whose rectangle could not be read, never counts as full screen.
  if (!f.window || f.zoomed) return false;
  // The desktop itself is a window that covers every monitor. With no shell of its own in
  // front (Wine's desktop, for one), the system's desktop window takes the foreground.
  if (f.desktop || f.class_name == "Progman" || f.class_name == "WorkerW" ||
      f.class_name == "#32769") {
    return false;
  }
  const Box& w = *f.window;
  const Box& m = f.monitor;
  // Inclusive cover: a window at 0,0,1920,1080 on a monitor at 0,0,1920,1080 counts, as does a
  // larger one; a window one pixel short on any edge does not.
  return w.left <= m.left && w.top <= m.top && w.right >= m.right && w.bottom >= m.bottom;
}

core::PowerStatus power_reading(std::uint8_t ac_line_status, std::uint8_t battery_flag,
                                std::uint8_t battery_life_percent) {
  core::PowerStatus s;
  // Only status value 1 means on AC. has_battery rejects two flag values and any percent above
  // 100, while percent is copied through unchanged.
  s.on_ac = ac_line_status == 1;
  s.has_battery = battery_flag != 128 && battery_flag != 255 && battery_life_percent <= 100;
  s.percent = battery_life_percent;
  return s;
}

std::vector<DirChange> walk_change_records(const unsigned char* data, std::size_t size) {
  // FILE_NOTIFY_INFORMATION: NextEntryOffset, Action, FileNameLength (bytes), then the name.
  constexpr std::size_t header = 12;
  std::vector<DirChange> out;
  std::size_t at = 0;
  while (at + header <= size) {
    std::uint32_t fields[3];
    std::memcpy(fields, data + at, sizeof fields);
    std::uint32_t next = fields[0];
    std::uint32_t name_bytes = fields[2];
    // Compared against what is left after the header, so a name reaching past the buffer ends the
    // walk before any copy.
    if (name_bytes > size - at - header) break;
    std::u16string units(name_bytes / 2, u'\0');
    std::memcpy(units.data(), data + at + header, units.size() * 2);
    out.push_back({fields[1], utf16_to_utf8(units)});
    if (next == 0) break;
    at += next;
  }
  return out;
}

bool download_name_counts(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Only the text after the last dot is compared, after ASCII lower-casing: "Setup.EXE.PART" is
  // skipped, and a name without a dot skips this check.
  if (auto dot = lower.rfind('.'); dot != std::string::npos) {
    std::string_view ending = std::string_view(lower).substr(dot + 1);
    for (std::string_view skipped :
         {"crdownload", "part", "partial", "opdownload", "download", "tmp"}) {
      if (ending == skipped) return false;
    }
  }
  if (lower.starts_with("~$")) return false;
  return lower != "desktop.ini";
}

bool privacy_pass_rescans(bool first, Receiver<bool>& wake) {
  bool rescan = first;
  while (!rescan) {
    std::optional<bool> next = wake.try_recv();
    if (!next) break;
    rescan = *next;
  }
  return rescan;
}

std::string date_text(int year, int month, int day) {
  char text[16];
  // The modulos keep each field within its padded width, so the text fits the 16-byte buffer: year
  // 12345 prints as 2345.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year % 10000, month % 100, day % 100);
  return text;
}

std::string hex_text(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0xF]);
  }
  return out;
}

std::uint64_t art_hash(const std::vector<std::uint8_t>& bytes) {
  // Each byte is mixed in by XOR then multiply, so byte order matters; an empty vector returns the
  // starting value.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::optional<core::Timeline> timeline_from(std::int64_t end_time, std::int64_t position,
                                            std::int64_t last_updated,
                                            std::optional<std::uint64_t> (*now_unix_ms)()) {
  constexpr std::int64_t unix_epoch = 116444736000000000;  // 1970-01-01 in 100 ns since 1601
  // Each value is divided by 10000 to turn 100-ns units into milliseconds: an end_time of
  // 2,000,000,000 gives 200,000 ms. A non-positive end gives no timeline, and a negative position
  // becomes 0.
  if (end_time <= 0) return std::nullopt;
  core::Timeline t;
  t.position_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(position, 0) / 10000);
  t.duration_ms = static_cast<std::uint64_t>(end_time / 10000);
  if (last_updated > unix_epoch) {
    t.measured_at_ms = static_cast<std::uint64_t>((last_updated - unix_epoch) / 10000);
  } else {
    std::optional<std::uint64_t> now = now_unix_ms();
    if (!now) return std::nullopt;
    t.measured_at_ms = *now;
  }
  return t;
}

void ArtworkKeeper::offer(ArtworkSlot& slot, std::string content_type,
                          std::vector<std::uint8_t> bytes) {
  std::uint64_t hash = art_hash(bytes);
  // The same bytes again change nothing, not even the generation. After forget the hash is none,
  // so the same picture is stored again.
  if (hash_ == hash) return;
  // The generation is bumped before storing, so each stored picture carries a number the previous
  // one did not.
  ++generation_;
  slot.store(Artwork{std::move(content_type), std::move(bytes), generation_});
  hash_ = hash;
}

void ArtworkKeeper::forget(ArtworkSlot& slot) {
  slot.clear();
  hash_.reset();
}

std::optional<MediaSignal> note_media_signal(MediaPassNotes& notes, MediaSignal signal) {
  switch (signal) {
    case MediaSignal::session_changed:
      notes.session_changed = true;
      return std::nullopt;
    case MediaSignal::properties_changed:
      notes.properties_changed = true;
      return std::nullopt;
    case MediaSignal::playback_changed:
      // Playback changes note nothing, yet still cause a pass, which plans a plain read while a
      // session exists.
      return std::nullopt;
    case MediaSignal::toggle:
    case MediaSignal::next:
    case MediaSignal::prev:
      return signal;
  }
  return std::nullopt;
}

MediaStep plan_media_pass(const MediaPassNotes& notes, bool has_session) {
  // Precedence: a session change wins even with no session, then no session, then a picture
  // refresh.
  if (notes.session_changed) return MediaStep::session_change;
  if (!has_session) return MediaStep::no_session;
  if (notes.properties_changed) return MediaStep::refresh_and_read;
  return MediaStep::read;
}

}  // namespace orvane::win

#pragma once

// The records that the Windows sources hand to the core. They are plain values: the
// watchers build them, the forwarders wrap them into CoreMsg, the core keeps copies.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::core {

// One power reading. `percent` is 255 when the system does not know the charge.
struct PowerStatus {
  bool on_ac = false;
  bool has_battery = false;
  std::uint8_t percent = 255;
  bool operator==(const PowerStatus&) const = default;
};

// A file that finished arriving in the Downloads folder.
struct DownloadDone {
  std::string path;
  std::uint64_t size = 0;
  bool operator==(const DownloadDone&) const = default;
};

// The applications using the microphone and the camera, as unique labels.
struct PrivacyApps {
  std::vector<std::string> mic;
  std::vector<std::string> camera;
  bool operator==(const PrivacyApps&) const = default;
};

struct Timeline {
  std::uint64_t position_ms = 0;
  std::uint64_t duration_ms = 0;
  std::uint64_t measured_at_ms = 0;
  bool operator==(const Timeline&) const = default;
};

// The current media session.
struct NowPlaying {
  std::string title;
  std::string artist;
  bool playing = false;
  std::optional<std::uint32_t> art;  // generation of the picture in ArtworkSlot
  bool can_toggle = false;
  bool can_next = false;
  bool can_prev = false;
  std::optional<Timeline> timeline;
  bool operator==(const NowPlaying&) const = default;
};

}  // namespace orvane::core

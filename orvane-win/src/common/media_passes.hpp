#pragma once

// The media watcher's passes, apart from the platform: what each signal does, when the
// picture is read, what is sent. The Windows source drives them over the system's media
// sessions; tests drive them over a scripted platform.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/rules.hpp"
#include "orvane/win/channel.hpp"
#include "orvane/win/media.hpp"

namespace orvane::win {

struct Picture {
  std::string content_type;  // as the platform tells it; may be empty
  std::vector<std::uint8_t> bytes;
};

class MediaPlatform {
 public:
  virtual ~MediaPlatform() = default;
  virtual bool has_session() const = 0;
  // Play/pause, next or previous on the current session, waited for; failures are ignored.
  virtual void command(MediaSignal command) = 0;
  // Fetches the current session (a failure counts as none) and watches it. None on success;
  // the error text when its change handlers cannot be registered.
  virtual std::optional<std::string> change_session() = 0;
  // The current session's picture, or none on any failure or when it has none.
  virtual std::optional<Picture> read_picture() = 0;
  // The current session's record (without `art`), or none when it cannot be read.
  virtual std::optional<NowPlaying> read_record() = 0;
};

inline constexpr std::size_t max_art_bytes = 4u << 20;  // 4 MiB

// The watcher's state between passes: the remembered picture hash and generation.
class MediaPasses {
 public:
  MediaPasses(MediaPlatform& platform, const Sender<MediaRecord>& records, ArtworkSlot& slot)
      : platform_(platform), records_(records), slot_(slot) {}

  // One pass: `first`, then every signal waiting in `inbound`. None, or the error text when
  // the watcher must end.
  std::optional<std::string> pass(MediaSignal first, Receiver<MediaSignal>& inbound);

 private:
  void no_session();
  void refresh_picture();
  void send_record();

  MediaPlatform& platform_;
  const Sender<MediaRecord>& records_;
  ArtworkSlot& slot_;
  ArtworkKeeper keeper_;
};

// Runs passes until every sender of `inbound` is gone (none) or a new session cannot be
// watched (its error text). Before giving up on a session it empties the slot and sends
// "no session", so no stale track with dead buttons stays on screen.
std::optional<std::string> run_media_passes(MediaPlatform& platform, Receiver<MediaSignal>& inbound,
                                            const Sender<MediaRecord>& records, ArtworkSlot& slot);

}  // namespace orvane::win

#pragma once

// The media sessions watcher: follows the system's current media session, reports it as
// `NowPlaying`, keeps its picture in `ArtworkSlot` and carries out the media buttons.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/records.hpp"
#include "orvane/win/channel.hpp"

namespace orvane::win {

using core::NowPlaying;
using core::Timeline;

// The current picture. `generation` is 1 for the first picture stored after start and
// grows by one for each new picture (wrapping).
struct Artwork {
  std::string content_type;
  std::vector<std::uint8_t> bytes;
  std::uint32_t generation = 0;
  bool operator==(const Artwork&) const = default;
};

// At most one picture behind a lock: the watcher stores or clears it, the `artwork` scheme
// takes copies.
class ArtworkSlot {
 public:
  void store(Artwork artwork);
  void clear();
  std::optional<Artwork> get() const;
  std::optional<std::uint32_t> generation() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Artwork> artwork_;
};

// One byte on the watcher's inbound channel.
enum class MediaSignal : std::uint8_t {
  toggle = 0,
  next = 1,
  prev = 2,
  session_changed = 3,
  properties_changed = 4,
  playback_changed = 5,
};

// None on the record channel: there is no current media session.
using MediaRecord = std::optional<NowPlaying>;

// The picture's type when the stream tells none.
std::string default_art_type();

// The content type offered by another application, accepted only as a plain `type/subtype`
// of token characters (it ends up in a response header); anything else gives "image/png".
std::string art_content_type(std::string_view offered);

// The thread body. `wake` is a sender of `inbound`'s channel, cloned into every change
// handler. Writes "orvane: media sessions unavailable: <error>" and returns when the session
// manager cannot be reached or a new session cannot be watched (Linux: returns at once,
// having reported nothing).
void media_watch(Sender<MediaRecord> records, Sender<MediaSignal> wake,
                 Receiver<MediaSignal> inbound, std::shared_ptr<ArtworkSlot> slot);

}  // namespace orvane::win

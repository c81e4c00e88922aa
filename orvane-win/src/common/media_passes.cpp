/*
 * Runs the media watcher's loop. Each pass drains the waiting signals and carries out commands at
 * once. It then takes one planned step: refresh the picture, send a record, or report no session.
 * One MediaPasses lives for the whole run, so the keeper's hash and generation persist between
 * passes.
 */
#include "common/media_passes.hpp"

namespace orvane::win {

void MediaPasses::no_session() {
  keeper_.forget(slot_);
  records_.send(std::nullopt);
}

void MediaPasses::refresh_picture() {
  std::optional<Picture> picture = platform_.read_picture();
  // A missing, empty or oversized picture empties the slot, so the next record carries no art.
  if (!picture || picture->bytes.empty() || picture->bytes.size() > max_art_bytes) {
    keeper_.forget(slot_);
    return;
  }
  std::string type =
      picture->content_type.empty() ? default_art_type() : art_content_type(picture->content_type);
  keeper_.offer(slot_, std::move(type), std::move(picture->bytes));
}

void MediaPasses::send_record() {
  // The art generation is whatever the preceding refresh left in the slot; an unreadable record
  // sends nothing.
  std::optional<std::uint32_t> art = slot_.generation();
  std::optional<NowPlaying> record = platform_.read_record();
  if (!record) return;
  record->art = art;
  records_.send(std::move(*record));
}

std::optional<std::string> MediaPasses::pass(MediaSignal first, Receiver<MediaSignal>& inbound) {
  MediaPassNotes notes;
  // Drains without waiting: `first`, then whatever try_recv still finds.
  for (std::optional<MediaSignal> signal = first; signal; signal = inbound.try_recv()) {
    // A command goes to the session that was current when the pass began.
    if (auto command = note_media_signal(notes, *signal)) {
      if (platform_.has_session()) platform_.command(*command);
    }
  }
  switch (plan_media_pass(notes, platform_.has_session())) {
    case MediaStep::session_change:
      if (std::optional<std::string> failure = platform_.change_session()) {
        // Leave nothing on screen that the ended watcher could no longer update or control.
        no_session();
        return failure;
      }
      if (!platform_.has_session()) {
        no_session();
      } else {
        refresh_picture();
        send_record();
      }
      break;
    case MediaStep::no_session:
      no_session();
      break;
    case MediaStep::refresh_and_read:
      refresh_picture();
      send_record();
      break;
    case MediaStep::read:
      send_record();
      break;
  }
  return std::nullopt;
}

std::optional<std::string> run_media_passes(MediaPlatform& platform, Receiver<MediaSignal>& inbound,
                                            const Sender<MediaRecord>& records, ArtworkSlot& slot) {
  MediaPasses passes(platform, records, slot);
  // recv waits; none means every sender is gone, and the loop ends without an error.
  while (std::optional<MediaSignal> first = inbound.recv()) {
    if (auto failure = passes.pass(*first, inbound)) return failure;
  }
  return std::nullopt;
}

}  // namespace orvane::win

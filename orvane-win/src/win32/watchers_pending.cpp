/*
 * media_watch takes its channels and artwork slot and returns at once.
 */
#include "orvane/win/media.hpp"
#include "orvane/win/privacy.hpp"

namespace orvane::win {
void media_watch(Sender<MediaRecord>, Sender<MediaSignal>, Receiver<MediaSignal>,
                 std::shared_ptr<ArtworkSlot>) {}
}  // namespace orvane::win

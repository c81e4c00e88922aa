// The watchers that have no small Linux counterpart: they start, report nothing and end, so
// their forwarders end too and the rest of the program runs as on a PC without them.

#include "orvane/win/foreground.hpp"
#include "orvane/win/media.hpp"
#include "orvane/win/power.hpp"
#include "orvane/win/privacy.hpp"

namespace orvane::win {

void fullscreen_on_glorn_monitor() {}

void foreground_watch() {}

void read_power_status() {}

void power_watch() {}

void privacy_watch(Sender<PrivacyApps>) {}

void media_watch(Sender<MediaRecord>, Sender<MediaSignal>, Receiver<MediaSignal>,
                 std::shared_ptr<ArtworkSlot>) {}

}  // namespace orvane::win

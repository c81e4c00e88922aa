/*
 * Runs the updater's check, download and install in a timed loop, together with the bucket,
 * version test and wait that loop uses. Each cycle builds a new updater carrying the current
 * bucket, checks, and downloads. Only on the first cycle may it install and stop; otherwise it
 * reports the version and hands the package to `keep`.
 */
#include "orvane/app/updates.hpp"

namespace orvane::app {

std::string update_bucket(const std::optional<std::string>& install_id) {
  if (!install_id || install_id->empty()) return "37";
  std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a 64 offset basis
  // Iterating as unsigned char keeps bytes above 0x7F from sign-extending before the XOR.
  for (unsigned char byte : *install_id) {
    hash ^= byte;
    hash *= 0x100000001b3ull;  // FNV-1a 64 prime
  }
  return std::to_string(hash % 100);
}

bool version_differs(const fw::SemVer& running, const fw::SemVer& offered) {
  return running.major != offered.major || running.minor != offered.minor ||
         running.patch != offered.patch || running.pre_release != offered.pre_release ||
         running.build != offered.build;
}

std::chrono::milliseconds update_wait(bool soon, std::uint64_t now_ms) {
  if (soon) return std::chrono::seconds(60);
  // For example, now_ms 7'201'500 waits 6 h plus 1.5 s, since only the position within the hour
  // counts.
  return std::chrono::hours(6) + std::chrono::milliseconds(now_ms % 3'600'000);
}

void update_loop(const UpdateLoopHost& host) {
  bool first = true;
  for (;;) {
    std::string bucket = update_bucket(host.install_id());
    // Every failure of a cycle is dropped; the next cycle tries again.
    if (auto updater = host.build_updater(bucket)) {
      auto found = updater->check();
      // A failed check and a check that found nothing both skip to the sleep.
      if (found && found->has_value()) {
        const fw::updater::Update& update = **found;
        if (auto package = updater->download(update)) {
          if (first && host.auto_update_allowed()) {
            // Either way this process looks no further.
            if (updater->install(update, *package) && host.end_for_installer)
              host.end_for_installer();
            return;
          }
          host.send_update_ready(update.version);
          host.keep(WaitingUpdate{update, std::move(*package)});
        }
      }
    }
    // Cleared whatever the first cycle did, so a failed first download means no later cycle ever
    // installs.
    first = false;
    if (!host.sleep(update_wait(host.update_soon(), host.now_ms()))) return;
  }
}

}  // namespace orvane::app

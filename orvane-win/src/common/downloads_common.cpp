#include <chrono>
#include <memory>
#include <thread>

#include "common/downloads_common.hpp"
#include "orvane/win/downloads.hpp"
#include "orvane/win/paths.hpp"
#include "orvane/win/thread.hpp"

namespace orvane::win {

namespace {

constexpr auto settle_time = std::chrono::milliseconds(700);

struct Pending {
  std::filesystem::path path;
  std::chrono::steady_clock::time_point due;
};

// One settle thread per watcher, fed in arrival order: every file still gets its own 700 ms,
// and a burst of new names costs queue entries rather than threads, so it can never fail to
// start a worker.
void settle_loop(Receiver<Pending> pending, Sender<DownloadDone> sender) {
  while (std::optional<Pending> next = pending.recv()) {
    std::this_thread::sleep_until(next->due);
    if (std::optional<std::uint64_t> size = settled_size(next->path)) {
      sender.send(DownloadDone{path_to_utf8(next->path), *size});
    }
  }
}

}  // namespace

void downloads_watch(Sender<DownloadDone> sender, std::filesystem::path folder) {
  auto settle = make_channel<Pending>();
  bool started = false;
  watch_folder(folder, [&](const std::vector<DirChange>& changes) {
    for (const DirChange& change : changes) {
      if (change.action != change_added && change.action != change_renamed_new_name) continue;
      if (!download_name_counts(change.name)) continue;
      if (!started) {
        auto receiver = std::make_shared<Receiver<Pending>>(std::move(settle.receiver));
        spawn_detached([receiver, sender] { settle_loop(std::move(*receiver), sender); });
        started = true;
      }
      settle.sender.send(Pending{folder / path_from_utf8(change.name),
                                 std::chrono::steady_clock::now() + settle_time});
    }
  });
}

}  // namespace orvane::win

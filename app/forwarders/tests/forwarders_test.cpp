#include "orvane/app/forwarders.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
namespace msg = core::msg;

// Runs a forwarder on its own thread and gives back the thread, the source's sender and
// the core's receiver.
template <typename T>
struct Rig {
  Sender<T> source;
  Receiver<CoreMsg> core;
  std::thread thread;
};

template <typename T>
Rig<T> start(void (*body)(Receiver<T>, Sender<CoreMsg>)) {
  auto source = make_channel<T>();
  auto core = make_channel<CoreMsg>();
  std::thread thread(body, std::move(source.receiver), std::move(core.sender));
  return {std::move(source.sender), std::move(core.receiver), std::move(thread)};
}

TEST(Forwarders, EachRecordBecomesItsMessageInOrder) {
  auto fullscreen = start(forward_fullscreen);
  auto power = start(forward_power);
  auto resume = start(forward_resume);
  auto downloads = start(forward_downloads);
  auto privacy = start(forward_privacy);
  auto media = start(forward_media);

  fullscreen.source.send(true);
  fullscreen.source.send(false);
  power.source.send(core::PowerStatus{true, true, 80});
  resume.source.send(win::ResumeSignal{});
  downloads.source.send(core::DownloadDone{"C:\\Users\\a\\Downloads\\r.pdf", 10});
  downloads.source.send(core::DownloadDone{"C:\\Users\\a\\Downloads\\s.pdf", 20});
  privacy.source.send(core::PrivacyApps{{"Zoom"}, {}});
  core::NowPlaying track;
  track.title = "Song";
  media.source.send(track);
  media.source.send(std::nullopt);

  auto next = [](Receiver<CoreMsg>& r) { return r.recv_for(2s).value_or(msg::HelloDone{}); };
  EXPECT_EQ(next(fullscreen.core), CoreMsg(msg::Fullscreen{true}));
  EXPECT_EQ(next(fullscreen.core), CoreMsg(msg::Fullscreen{false}));
  EXPECT_EQ(next(power.core), CoreMsg(msg::Power{{true, true, 80}}));
  EXPECT_EQ(next(resume.core), CoreMsg(msg::Resumed{}));
  EXPECT_EQ(next(downloads.core), CoreMsg(msg::Download{{"C:\\Users\\a\\Downloads\\r.pdf", 10}}));
  EXPECT_EQ(next(downloads.core), CoreMsg(msg::Download{{"C:\\Users\\a\\Downloads\\s.pdf", 20}}));
  EXPECT_EQ(next(privacy.core), CoreMsg(msg::Privacy{{{"Zoom"}, {}}}));
  EXPECT_EQ(next(media.core), CoreMsg(msg::Media{track}));
  EXPECT_EQ(next(media.core), CoreMsg(msg::Media{std::nullopt}));

  // Dropping one source's last sender ends that forwarder only.
  media.source = Sender<win::MediaRecord>();
  media.thread.join();
  RecvStatus status = RecvStatus::value;
  media.core.recv_for(2s, &status);
  EXPECT_EQ(status, RecvStatus::disconnected);  // it let go of its core sender
  fullscreen.source.send(true);
  EXPECT_EQ(next(fullscreen.core), CoreMsg(msg::Fullscreen{true}));

  for (auto* t :
       {&fullscreen.thread, &power.thread, &resume.thread, &downloads.thread, &privacy.thread}) {
    t->detach();
  }
}

TEST(Forwarders, KeepDrainingTheSourceWhenTheCoreIsGone) {
  // The watcher behind a source must never see its sends refused or pile up because the core
  // went first: every record is still taken, and the forwarder ends only with its source.
  auto source = make_channel<int>();
  auto core = make_channel<CoreMsg>();
  std::atomic<int> taken{0};
  std::thread thread(
      [&](Receiver<int> from, Sender<CoreMsg> to) {
        forward(std::move(from), std::move(to), [&](int) {
          ++taken;
          return CoreMsg(msg::Resumed{});
        });
      },
      std::move(source.receiver), std::move(core.sender));
  core.receiver = Receiver<CoreMsg>();  // the core's receiving end is gone
  auto wait_taken = [&](int n) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (taken < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    return taken.load();
  };
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(source.sender.send(i)) << "round " << round;
    EXPECT_EQ(wait_taken(3 * round), 3 * round);
    EXPECT_TRUE(source.sender.connected()) << "the forwarder let go of its source";
  }
  source.sender = Sender<int>();
  thread.join();  // ends only because its source closed
}

}  // namespace
}  // namespace orvane::app

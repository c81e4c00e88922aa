#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "orvane/win/media.hpp"
#include "orvane/win/privacy.hpp"

namespace orvane::win {
namespace {

using namespace std::chrono_literals;

// Runs a watcher body on its own thread and gives what it wrote to standard error once its
// record channel closed (it ended), or none when it is still running after a few seconds.
template <typename Record, typename Body>
std::optional<std::string> stderr_of_ended_watcher(Body body) {
  auto records = make_channel<Record>();
  testing::internal::CaptureStderr();
  std::thread(body, std::move(records.sender)).detach();
  RecvStatus status = RecvStatus::value;
  while (status == RecvStatus::value) records.receiver.recv_for(5s, &status);
  std::string written = testing::internal::GetCapturedStderr();
  if (status != RecvStatus::disconnected) return std::nullopt;
  return written;
}

TEST(Watchers, StartFailureLinesWhereWineLacksTheServices) {
  auto privacy = stderr_of_ended_watcher<PrivacyApps>(privacy_watch);
  ASSERT_TRUE(privacy) << "the microphone and camera watcher started";
  EXPECT_TRUE(privacy->starts_with("orvane: mic/camera watch unavailable: ")) << *privacy;
  EXPECT_TRUE(privacy->ends_with("\n"));
  EXPECT_EQ(std::count(privacy->begin(), privacy->end(), '\n'), 1);

  auto slot = std::make_shared<ArtworkSlot>();
  auto media = stderr_of_ended_watcher<MediaRecord>([slot](Sender<MediaRecord> records) {
    auto inbound = make_channel<MediaSignal>();
    media_watch(std::move(records), inbound.sender, std::move(inbound.receiver), slot);
  });
  ASSERT_TRUE(media) << "the media watcher started";
  EXPECT_TRUE(media->starts_with("orvane: media sessions unavailable: ")) << *media;
  EXPECT_EQ(std::count(media->begin(), media->end(), '\n'), 1);
}

}  // namespace
}  // namespace orvane::win

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "orvane/win/media.hpp"
#include "orvane/win/privacy.hpp"
#include "orvane/win/system_library.hpp"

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
  // The test programs' folder holds a planted mfsensorgroup.dll that answers 0xCAFE0001.
  EXPECT_EQ(privacy->find("CAFE0001"), std::string::npos) << "the planted library was loaded";
  if (!load_system_library(L"mfplat.dll")) {
    // Run where Media Foundation is missing: the program started, and says what is missing.
    EXPECT_TRUE(privacy->starts_with("orvane: mic/camera watch unavailable: MFStartup: "))
        << *privacy;
  }

  auto slot = std::make_shared<ArtworkSlot>();
  auto media = stderr_of_ended_watcher<MediaRecord>([slot](Sender<MediaRecord> records) {
    auto inbound = make_channel<MediaSignal>();
    media_watch(std::move(records), inbound.sender, std::move(inbound.receiver), slot);
  });
  ASSERT_TRUE(media) << "the media watcher started";
  EXPECT_TRUE(media->starts_with("orvane: media sessions unavailable: ")) << *media;
  EXPECT_EQ(std::count(media->begin(), media->end(), '\n'), 1);
}

TEST(SystemLibrary, OnlySystem32NeverTheProgramFolder) {
  EXPECT_NE(load_system_library(L"kernel32.dll"), nullptr);
  EXPECT_NE(system_function<void*>(L"kernel32.dll", "GetTickCount64"), nullptr);
  EXPECT_EQ(system_function<void*>(L"kernel32.dll", "NoSuchEntryPoint"), nullptr);

  HMODULE loaded = load_system_library(L"mfsensorgroup.dll");
  EXPECT_TRUE(!loaded || !GetProcAddress(loaded, "orvane_planted")) << "took the planted file";
  if (!loaded) {
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    // The plant is where the default search would find it.
    HMODULE planted = LoadLibraryW(L"mfsensorgroup.dll");
    ASSERT_NE(planted, nullptr);
    EXPECT_NE(GetProcAddress(planted, "orvane_planted"), nullptr);
    FreeLibrary(planted);
  }
}

}  // namespace
}  // namespace orvane::win

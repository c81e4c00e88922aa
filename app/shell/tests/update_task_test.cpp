#include <gtest/gtest.h>

#include "orvane/shell/update_task.hpp"

namespace orvane::app {
namespace {

WaitingUpdate waiting(const std::string& version) {
  WaitingUpdate w;
  w.update.version = version;
  w.package = {1, 2, 3};
  return w;
}

// What the exit and the settings window's button do with a waiting update: the installer that
// the shell runs is whatever take_pending_update hands out.
TEST(InstallPendingUpdate, TakesTheWaitingUpdateOnlyWhenItIsToBeInstalled) {
  struct Case {
    const char* name;
    bool on_exit;
    bool auto_update;
    bool something_waits;
    bool installed;
  } cases[] = {
      {"exit, automatic updates on", true, true, true, true},
      {"exit, automatic updates off", true, false, true, false},
      {"exit, nothing waiting", true, true, false, false},
      {"button, automatic updates off", false, false, true, true},
      {"button, nothing waiting", false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ready ready;
    if (c.something_waits) ready.pending.set(waiting("0.4.0"));
    auto taken = take_pending_update(&ready, c.on_exit, [&] { return c.auto_update; });
    EXPECT_EQ(taken.has_value(), c.installed);
    if (taken) {
      EXPECT_EQ(taken->update.version, "0.4.0");
      EXPECT_EQ(taken->package, (std::vector<std::uint8_t>{1, 2, 3}));
    }
    // Taken means gone; refused means it still waits for the button.
    EXPECT_EQ(ready.pending.get().has_value(), c.something_waits && !c.installed);
  }
}

TEST(InstallPendingUpdate, TheButtonNeverAsksTheSettingAndAMissingReadyIsNothing) {
  bool asked = false;
  Ready ready;
  ready.pending.set(waiting("0.2.9"));
  EXPECT_TRUE(take_pending_update(&ready, false, [&] { return asked = true, false; }));
  EXPECT_FALSE(asked);
  EXPECT_FALSE(take_pending_update(nullptr, false, [] { return true; }));
  EXPECT_FALSE(take_pending_update(nullptr, true, [] { return true; }));
}

TEST(AutoUpdateAllowed, NoSettingsYetCountsAsOn) {
  EXPECT_TRUE(auto_update_allowed(nullptr));
  Shared shared;
  EXPECT_TRUE(auto_update_allowed(&shared));
  shared.settings = core::Settings{};
  shared.settings->auto_update = false;
  EXPECT_FALSE(auto_update_allowed(&shared));
}

}  // namespace
}  // namespace orvane::app

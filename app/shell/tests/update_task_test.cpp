/*
 * Tests install_pending and auto_update_allowed. A table of cases shows that the exit path
 * installs a waiting update only when the setting callback allows it, while the button path
 * installs it regardless. An install takes the update out of Ready.pending, and a refusal leaves
 * it there. A second test shows that the button path never calls the setting callback and that a
 * null Ready installs nothing. A third shows that missing settings count as allowed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "orvane/shell/update_task.hpp"

namespace orvane::app {
namespace {

// Builds a waiting update with the given version and a fixed three-byte package, so the installed
// copy can be compared field by field.
WaitingUpdate waiting(const std::string& version) {
  WaitingUpdate w;
  w.update.version = version;
  w.package = {1, 2, 3};
  return w;
}

// What the exit (on_exit) and the settings window's button do with a waiting update.
TEST(InstallPending, InstallsAtExitOnlyWhenAllowedAndOnTheButtonAlways) {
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
    // Ready.pending starts empty unless the case seeds it, which covers the "nothing waiting"
    // rows.
    if (c.something_waits) ready.pending.set(waiting("0.4.0"));
    std::vector<WaitingUpdate> installed;
    install_pending(
        &ready, c.on_exit, [&] { return c.auto_update; },
        [&](const WaitingUpdate& w) { installed.push_back(w); });
    // ASSERT rather than EXPECT, so a size mismatch stops the case before installed[0] is read.
    ASSERT_EQ(installed.size(), c.installed ? 1u : 0u);
    if (c.installed) {
      EXPECT_EQ(installed[0].update.version, "0.4.0");
      EXPECT_EQ(installed[0].package, (std::vector<std::uint8_t>{1, 2, 3}));
    }
    // Installed means taken; refused at exit means it still waits for the button.
    EXPECT_EQ(ready.pending.get().has_value(), c.something_waits && !c.installed);
  }
}

TEST(InstallPending, TheButtonNeverAsksTheSettingAndAMissingReadyInstallsNothing) {
  bool asked = false;
  int installs = 0;
  auto install = [&](const WaitingUpdate&) { ++installs; };
  Ready ready;
  ready.pending.set(waiting("0.2.9"));
  install_pending(
      &ready, false, [&] { return asked = true, false; }, install);
  EXPECT_FALSE(asked);
  EXPECT_EQ(installs, 1);
  // With a null Ready neither the button path nor the exit path reaches the install callback, so
  // the count stays at the 1 from above.
  install_pending(
      nullptr, false, [] { return true; }, install);
  install_pending(
      nullptr, true, [] { return true; }, install);
  EXPECT_EQ(installs, 1);
}

TEST(AutoUpdateAllowed, NoSettingsYetCountsAsOn) {
  EXPECT_TRUE(auto_update_allowed(nullptr));
  Shared shared;
  EXPECT_TRUE(auto_update_allowed(&shared));
  // Once settings exist their auto_update field decides; before that the answer is true.
  shared.settings = core::Settings{};
  shared.settings->auto_update = false;
  EXPECT_FALSE(auto_update_allowed(&shared));
}

}  // namespace
}  // namespace orvane::app

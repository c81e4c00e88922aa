/*
 * Tests the shell's builders for window and tray options and its apply_settings. The option tests
 * pin the settings window's URL fragment and sizes, the glorn window's flags and browser
 * arguments, and the four-item tray menu. The apply_settings test drives a RecordingPlatform whose
 * SettingsPlatform callbacks log each call as a string and resolve monitor names against a fixed
 * two-monitor map. Each case applies a sequence of settings changes to one Shared and checks the
 * logged calls and Shared's fields after every step: the first call applies everything, and later
 * calls touch the platform only for what changed.
 */
#include "orvane/shell/windows.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "orvane/shell/state.hpp"

namespace orvane::app {
namespace {

TEST(WindowOptions, SettingsWindowOpensOnTheAskedTab) {
  auto hooks = settings_window_options(std::string("hooks"));
  EXPECT_EQ(hooks.label, "settings");
  EXPECT_EQ(hooks.url, "settings.html#hooks");
  EXPECT_EQ(hooks.title, "Orvane Settings");
  EXPECT_EQ(hooks.inner_size.width, 760);
  EXPECT_EQ(hooks.inner_size.height, 540);
  ASSERT_TRUE(hooks.min_inner_size);
  EXPECT_EQ(hooks.min_inner_size->width, 640);
  EXPECT_EQ(hooks.min_inner_size->height, 460);
  EXPECT_TRUE(hooks.centered);
  // Without a tab the URL still ends in "#", with an empty fragment.
  EXPECT_EQ(settings_window_options(std::nullopt).url, "settings.html#");
}

TEST(WindowOptions, GlornNeverTakesFocusOrATaskbarButton) {
  auto o = glorn_window_options();
  EXPECT_EQ(o.label, "glorn");
  EXPECT_EQ(o.url, "glorn.html");
  EXPECT_EQ(o.title, "Orvane");
  EXPECT_TRUE(o.required);
  EXPECT_EQ(o.inner_size.width, 480);
  EXPECT_EQ(o.inner_size.height, 240);
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(o.decorations);
  EXPECT_TRUE(o.transparent);
  EXPECT_TRUE(o.always_on_top);
  EXPECT_FALSE(o.focused);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_FALSE(o.shadow);
  EXPECT_EQ(o.additional_browser_args,
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--autoplay-policy=no-user-gesture-required");
}

// A platform that records every call, with two monitors (or none that can be read).
struct RecordingPlatform {
  std::vector<std::string> calls;
  // Read by monitor_by_name on every call, so a test can flip it between steps without rebuilding
  // the platform.
  bool monitors_readable = true;
  const std::map<std::string, win::MonitorRect> monitors = {
      {"\\\\.\\DISPLAY1", {0, 0, 1920, 1080, 1.0}},
      {"\\\\.\\DISPLAY2", {-2560, 0, 0, 1440, 1.25}},
  };

  static std::string text(const std::optional<std::string>& name) { return name ? *name : "none"; }
  SettingsPlatform platform() {
    SettingsPlatform p;
    p.set_start_with_windows = [this](bool on) { calls.push_back(on ? "run on" : "run off"); };
    p.set_glorn_monitor_name = [this](const std::optional<std::string>& name) {
      calls.push_back("glorn monitor " + text(name));
    };
    p.retest_fullscreen = [this] { calls.push_back("retest"); };
    p.monitor_by_name =
        [this](const std::optional<std::string>& name) -> std::optional<win::MonitorRect> {
      calls.push_back("resolve " + text(name));
      if (!monitors_readable) return std::nullopt;
      auto it = name ? monitors.find(*name) : monitors.end();
      // std::map lookup is exact and case-sensitive; an absent or unknown name falls back to
      // DISPLAY1, e.g. "\\.\DISPLAY9" resolves to the 0..1920 rectangle.
      return it != monitors.end() ? it->second : monitors.at("\\\\.\\DISPLAY1");
    };
    p.place_glorn = [this](const win::MonitorRect& r) {
      // Logs only the left and right edges, e.g. "place -2560 0" for the second monitor.
      calls.push_back("place " + std::to_string(r.left) + " " + std::to_string(r.right));
    };
    return p;
  }
};

// One apply after another on the same Shared: what each touches outside Shared, and what
// Shared holds afterwards.
TEST(ApplySettings, FirstCallAppliesEverythingLaterOnesOnlyWhatChanged) {
  using Change = std::function<void(core::Settings&)>;
  struct Step {
    Change change;  // applied to the settings of the step before
    bool monitors_readable;
    std::vector<std::string> calls;
    std::optional<std::string> monitor_name;  // Shared's afterwards
    win::MonitorRect rect;                    // Shared's afterwards
  };
  // none_yet is the value-initialized rectangle that Shared holds while no monitor has been
  // resolved.
  const win::MonitorRect none_yet{}, primary{0, 0, 1920, 1080, 1.0},
      second{-2560, 0, 0, 1440, 1.25};
  using Calls = std::vector<std::string>;
  // The expected order when the glorn monitor changes: store the name, retest fullscreen, resolve
  // the monitor, place the window.
  const Calls to_primary = {"glorn monitor none", "retest", "resolve none", "place 0 1920"};
  auto keep = [](core::Settings&) {};
  // Concatenates by value; the comma operator returns the extended copy.
  auto plus = [](Calls a, const Calls& b) { return a.insert(a.end(), b.begin(), b.end()), a; };
  // The first call with the default settings.
  const Step start = {keep, true, plus({"run on"}, to_primary), std::nullopt, primary};
  const std::string two = "\\\\.\\DISPLAY2";
  // A step whose monitors are unreadable stops after "resolve" and never places, leaving Shared's
  // rectangle at its previous value.
  const Calls to_two = {"glorn monitor " + two, "retest", "resolve " + two, "place -2560 0"};
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"first start with the defaults, then a volume change",
       {start, {[](core::Settings& s) { s.volume = 20; }, true, {}, std::nullopt, primary}}},
      {"the first call writes the Run value even when it is off",
       {{[](core::Settings& s) { s.start_with_windows = false; }, true,
         plus({"run off"}, to_primary), std::nullopt, primary}}},
      {"start with Windows switched off, kept off, then on: one delete, one write",
       {start,
        {[](core::Settings& s) { s.start_with_windows = false; },
         true,
         {"run off"},
         std::nullopt,
         primary},
        {[](core::Settings& s) { s.sounds = false; }, true, {}, std::nullopt, primary},
        {[](core::Settings& s) { s.start_with_windows = true; },
         true,
         {"run on"},
         std::nullopt,
         primary}}},
      {"a monitor chosen, chosen again, then back to the primary",
       {start,
        {[&](core::Settings& s) { s.monitor = two; }, true, to_two, two, second},
        {[&](core::Settings& s) { s.monitor = two; }, true, {}, two, second},
        {[](core::Settings& s) { s.monitor.reset(); }, true, to_primary, std::nullopt, primary}}},
      {"a name no monitor bears: kept as the name, the glorn on the primary",
       {{[](core::Settings& s) { s.monitor = "\\\\.\\DISPLAY9"; },
         true,
         {"run on", "glorn monitor \\\\.\\DISPLAY9", "retest", "resolve \\\\.\\DISPLAY9",
          "place 0 1920"},
         "\\\\.\\DISPLAY9",
         primary}}},
      {"a name differing only in case is another monitor",
       {{[&](core::Settings& s) { s.monitor = two; }, true, plus({"run on"}, to_two), two, second},
        {[](core::Settings& s) { s.monitor = "\\\\.\\display2"; },
         true,
         {"glorn monitor \\\\.\\display2", "retest", "resolve \\\\.\\display2", "place 0 1920"},
         "\\\\.\\display2",
         primary}}},
      {"no monitor readable: the name changes, the rectangle and the window stay",
       {start,
        {[&](core::Settings& s) { s.monitor = two; },
         false,
         {"glorn monitor " + two, "retest", "resolve " + two},
         two,
         primary}}},
      {"no monitor readable at the first call: nothing placed",
       {{keep,
         false,
         {"run on", "glorn monitor none", "retest", "resolve none"},
         std::nullopt,
         none_yet}}},
      {"open mode and hooks change Shared only",
       {start,
        {[](core::Settings& s) {
           // Neither field reaches the platform: the step expects no calls, and only hover_mode
           // and hooks_enabled in Shared follow them.
           s.open_mode = core::OpenMode::hover;
           s.hooks = false;
         },
         true,
         {},
         std::nullopt,
         primary}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shared shared;
    // A fresh atomic set to false, so the check on hooks_enabled reflects only what apply_settings
    // stored.
    shared.hooks_enabled = std::make_shared<std::atomic<bool>>(false);
    RecordingPlatform recorder;
    // Built once per case; its callbacks reach the recorder through this, so clearing calls and
    // setting monitors_readable below take effect.
    const SettingsPlatform platform = recorder.platform();
    core::Settings settings;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const Step& step = c.steps[i];
      // Changes accumulate: each step edits the settings left by the step before, so "kept off"
      // steps inherit earlier changes.
      step.change(settings);
      // Cleared before each apply, so a step's expected list covers only that call.
      recorder.calls.clear();
      recorder.monitors_readable = step.monitors_readable;
      apply_settings(shared, settings, platform);
      EXPECT_EQ(recorder.calls, step.calls);
      EXPECT_EQ(shared.monitor_name.get(), step.monitor_name);
      EXPECT_EQ(shared.monitor_rect.get(), step.rect);
      EXPECT_EQ(shared.hover_mode.get(), settings.open_mode == core::OpenMode::hover);
      EXPECT_EQ(shared.hooks_enabled->load(), settings.hooks);
      // After every step Shared holds a copy equal to the settings just applied.
      EXPECT_EQ(shared.settings_copy(), settings);
    }
  }
}

// Without an icon the tray has a disabled heading, a separator, then the settings and quit items,
// plus a menu handler.
TEST(TrayOptions, MenuFromTheModel) {
  auto o = tray_options(std::nullopt);
  EXPECT_EQ(o.id, "orvane");
  EXPECT_EQ(o.tooltip, "Orvane");
  EXPECT_FALSE(o.icon);
  ASSERT_EQ(o.menu.size(), 4u);
  EXPECT_FALSE(o.menu[0].enabled);
  EXPECT_TRUE(o.menu[1].separator);
  EXPECT_EQ(o.menu[2].id, "settings");
  EXPECT_EQ(o.menu[3].id, "quit");
  EXPECT_TRUE(o.on_menu);
}

}  // namespace
}  // namespace orvane::app

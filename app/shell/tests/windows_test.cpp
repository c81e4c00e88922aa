#include "orvane/shell/windows.hpp"

#include <gtest/gtest.h>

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

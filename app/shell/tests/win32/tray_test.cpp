// The program's tray under Wine, on the real Win32 backend: the menu it builds from the shell's
// tray options, read back in this process (under Wine another process cannot read a menu), and
// "Quit" chosen by keys as a user would, which ends the loop with status 0.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fw/fw.hpp"
#include "orvane/shell/windows.hpp"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;

// The backend's tray owner class and callback message, as the shell's clicks reach them.
constexpr wchar_t kTrayOwnerClass[] = L"orvane.fw.tray";
constexpr UINT kTrayCallbackMessage = WM_APP + 1;

class NoAssets final : public fw::Assets {
 public:
  std::optional<fw::Bytes> get(std::string_view) const override { return std::nullopt; }
  std::vector<std::string> script_hashes(std::string_view) const override { return {}; }
};

struct Item {
  std::wstring text;
  UINT state;
};

template <class F>
auto wait_for(F find, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto v = find();
    if (v || std::chrono::steady_clock::now() >= deadline) return v;
    std::this_thread::sleep_for(10ms);
  }
}

void press(HWND menu, WPARAM key) {
  PostMessageW(menu, WM_KEYDOWN, key, 0);
  PostMessageW(menu, WM_KEYUP, key, 0xC0000000);
}

TEST(Tray, TheProgramsMenuAsShownAndQuitEndsTheLoop) {
  fw::Context context;
  context.identity = {"Orvane tray test", "0.3.0",
                      "test.orvane.tray." + std::to_string(GetCurrentProcessId())};
  context.assets = std::make_shared<NoAssets>();
  auto app = fw::Builder().build(std::move(context));
  ASSERT_TRUE(app) << app.error();
  ASSERT_TRUE(app->add_tray(tray_options(std::nullopt)));

  std::vector<Item> items;
  std::string trouble;
  std::thread user([&] {
    HWND owner = FindWindowW(kTrayOwnerClass, nullptr);
    HWND menu = nullptr;
    if (owner && PostMessageW(owner, kTrayCallbackMessage, MAKEWPARAM(1800, 1060),
                              MAKELPARAM(WM_CONTEXTMENU, 1)))
      menu = wait_for([] { return FindWindowW(L"#32768", nullptr); });
    auto hmenu = menu ? wait_for([&] {
      return reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
    })
                      : nullptr;
    if (!hmenu) {
      trouble = "no tray menu opened";
      app->exit(99);
      return;
    }
    for (int i = 0; i < GetMenuItemCount(hmenu); ++i) {
      wchar_t text[64] = {};
      GetMenuStringW(hmenu, UINT(i), text, 64, MF_BYPOSITION);
      items.push_back({text, GetMenuState(hmenu, UINT(i), MF_BYPOSITION)});
    }
    // Onto the heading, over the separator onto "Settings…", onto "Quit", and choose it.
    for (WPARAM key : {VK_DOWN, VK_DOWN, VK_DOWN}) press(menu, key);
    press(menu, VK_RETURN);
  });
  int code = app->run();
  user.join();
  ASSERT_EQ(trouble, "");
  EXPECT_EQ(code, 0) << "Quit did not end the loop with 0";

  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].text, L"Orvane");
  EXPECT_TRUE(items[0].state & MF_GRAYED) << "the heading can be chosen";
  EXPECT_TRUE(items[1].state & MF_SEPARATOR);
  EXPECT_EQ(items[2].text, L"Settings\u2026");
  EXPECT_EQ(items[3].text, L"Quit");
  for (std::size_t i : {2u, 3u}) EXPECT_FALSE(items[i].state & (MF_GRAYED | MF_DISABLED)) << i;
}

}  // namespace
}  // namespace orvane::app

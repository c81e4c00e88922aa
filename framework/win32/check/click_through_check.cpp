// A manual check for real Windows 10/11 with the WebView2 runtime installed (nothing here can
// be seen under Wine): a glorn-style window (transparent, on top, never activated) over a
// window of one known colour, with click-through switched on and off every 2 s. Each round
// prints three measurements:
//   pixels  - a screen pixel outside the page's box equals the window below; one inside is the
//             box's colour;
//   click   - a click outside the box reaches the window below while click-through is on; a
//             click on the box reaches the page while it is off;
//   focus   - the foreground window never changes.
// Usage: fw_click_through_check.exe [--rounds N] [--alpha]
//   --alpha also calls SetLayeredWindowAttributes(255, LWA_ALPHA) after switching on, the
//   second form worth comparing. Exit status 0 when every round matched.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "fw/fw.hpp"

namespace fw = orvane::fw;
using namespace std::chrono_literals;

namespace {

constexpr COLORREF kBelow = RGB(255, 0, 255);
constexpr COLORREF kBox = RGB(32, 192, 64);
// The page's box, in logical pixels of the 480 x 240 window.
constexpr int kBoxX = 190, kBoxY = 100, kBoxW = 100, kBoxH = 40;

class CheckAssets final : public fw::Assets {
 public:
  CheckAssets() {
    files_["/check.html"] =
        "<!doctype html><html><head><meta charset=\"utf-8\">"
        "<link rel=\"stylesheet\" href=\"/check.css\"><script src=\"/check.js\"></script>"
        "</head><body><div id=\"box\"></div></body></html>";
    files_["/check.css"] =
        "html,body{margin:0;background:transparent;overflow:hidden}"
        "#box{position:absolute;left:190px;top:100px;width:100px;height:40px;"
        "background:rgb(32,192,64)}";
    files_["/check.js"] =
        "document.addEventListener('mousedown', function (e) {"
        "  window.__host.call('clicked', { box: e.target.id === 'box' });"
        "});";
  }
  std::optional<fw::Bytes> get(std::string_view path) const override {
    auto it = files_.find(std::string(path));
    if (it == files_.end()) return std::nullopt;
    return fw::Bytes(it->second.begin(), it->second.end());
  }
  std::vector<std::string> script_hashes(std::string_view) const override { return {}; }

 private:
  std::map<std::string, std::string> files_;
};

std::atomic<int> below_clicks{0};
std::atomic<int> page_clicks{0};

LRESULT CALLBACK below_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_LBUTTONDOWN) ++below_clicks;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND make_below_window(RECT area) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = below_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = CreateSolidBrush(kBelow);
  wc.lpszClassName = L"fw.check.below";
  RegisterClassW(&wc);
  HWND h = CreateWindowExW(0, wc.lpszClassName, L"Below", WS_POPUP | WS_VISIBLE, area.left,
                           area.top, area.right - area.left, area.bottom - area.top, nullptr,
                           nullptr, wc.hInstance, nullptr);
  SetForegroundWindow(h);
  return h;
}

COLORREF screen_pixel(POINT p) {
  HDC dc = GetDC(nullptr);
  COLORREF c = GetPixel(dc, p.x, p.y);
  ReleaseDC(nullptr, dc);
  return c;
}

void click_at(POINT p) {
  SetCursorPos(p.x, p.y);
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, in, sizeof(INPUT));
}

// Waits up to a second for one of the counters to move; answers which one did.
const char* where_click_went(int below_before, int page_before) {
  auto deadline = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (below_clicks != below_before) return "below";
    if (page_clicks != page_before) return "page";
    std::this_thread::sleep_for(10ms);
  }
  return "nothing";
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  bool alpha = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--alpha") == 0) alpha = true;
  }

  fw::Context context;
  context.identity = {"Click-through check", "1.0.0", "test.fw.click-through-check"};
  context.security_policy = "default-src 'self'";
  context.assets = std::make_shared<CheckAssets>();

  std::atomic<HWND> glorn{nullptr}, below{nullptr};
  std::atomic<bool> ready{false}, ended{false};
  auto built =
      fw::Builder()
          .on_command([&](const fw::Invocation& call, fw::Reply reply) {
            if (call.command != "clicked") return false;
            auto box = call.args.find("box");
            if (box != call.args.end() && *box == true) ++page_clicks;
            reply.ok(nullptr);
            return true;
          })
          .setup([&](fw::App& app) -> fw::Status {
            MONITORINFO mi{};
            mi.cbSize = sizeof mi;
            GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi);
            RECT m = mi.rcMonitor;
            below = make_below_window({m.left + (m.right - m.left) / 4, m.top,
                                       m.right - (m.right - m.left) / 4,
                                       m.top + (m.bottom - m.top) / 2});
            fw::WindowOptions o;
            o.label = "glorn";
            o.url = "check.html";
            o.title = "Click-through check";
            o.inner_size = {480, 240};
            o.resizable = false;
            o.decorations = false;
            o.transparent = true;
            o.always_on_top = true;
            o.focused = false;
            o.skip_taskbar = true;
            o.shadow = false;
            o.required = true;
            auto w = app.create_window(o);
            if (!w) return fw::Status::failure(w.error());
            auto handle = w->native_handle();
            if (!handle) return fw::Status::failure("the window has no handle");
            HWND h = reinterpret_cast<HWND>(*handle);
            // As the application does for its glorn: a window that is never activated.
            SetWindowLongPtrW(h, GWL_EXSTYLE, GetWindowLongPtrW(h, GWL_EXSTYLE) | WS_EX_NOACTIVATE);
            (void)w->set_size({480, 240});
            auto mon = w->current_monitor();
            int width = int(480 * w->scale_factor().value_or(1.0) + 0.5);
            if (mon) (void)w->set_position({mon->x + (mon->width - width) / 2, mon->y});
            glorn = h;
            ready = true;
            return fw::Status::success();
          })
          .build(std::move(context));
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  fw::App app = std::move(built).value();

  std::atomic<int> failures{0};
  std::thread rounds_thread([&] {
    while (!ready && !ended) std::this_thread::sleep_for(50ms);
    if (!ready) return;
    // The page needs a moment to load before its first paint can be measured.
    std::this_thread::sleep_for(3s);
    HWND foreground = GetForegroundWindow();
    HWND h = glorn;
    for (int round = 0; round < rounds; ++round) {
      bool on = round % 2 == 0;
      auto window = app.window("glorn");
      if (!window) break;
      (void)window->set_ignore_cursor_events(on);
      if (on && alpha) {
        app.dispatch([h] { SetLayeredWindowAttributes(h, 0, 255, LWA_ALPHA); });
      }
      std::this_thread::sleep_for(2s);

      RECT r{};
      GetWindowRect(h, &r);
      double scale = window->scale_factor().value_or(1.0);
      POINT outside{r.left + int(20 * scale), r.top + int(20 * scale)};
      POINT inside{r.left + int((kBoxX + kBoxW / 2) * scale),
                   r.top + int((kBoxY + kBoxH / 2) * scale)};
      COLORREF out_px = screen_pixel(outside), in_px = screen_pixel(inside);
      bool pixels_ok = out_px == kBelow && in_px == kBox;

      int b = below_clicks, p = page_clicks;
      click_at(on ? outside : inside);
      const char* went = where_click_went(b, p);
      bool click_ok = std::strcmp(went, on ? "below" : "page") == 0;
      bool focus_ok = GetForegroundWindow() == foreground;

      std::printf(
          "round %d click-through %-3s | pixels outside #%06lx (want #%06lx) inside #%06lx "
          "(want #%06lx): %s | click %s reached %s: %s | foreground %s\n",
          round + 1, on ? "on" : "off", static_cast<unsigned long>(out_px),
          static_cast<unsigned long>(kBelow), static_cast<unsigned long>(in_px),
          static_cast<unsigned long>(kBox), pixels_ok ? "ok" : "WRONG",
          on ? "outside the box" : "on the box", went, click_ok ? "ok" : "WRONG",
          focus_ok ? "unchanged: ok" : "CHANGED: WRONG");
      std::fflush(stdout);
      if (!pixels_ok || !click_ok || !focus_ok) ++failures;
    }
    app.exit(failures == 0 ? 0 : 1);
  });
  int code = app.run();
  ended = true;
  rounds_thread.join();
  if (HWND b = below) DestroyWindow(b);
  std::printf("%s\n", code == 0 ? "all rounds matched" : "some rounds did not match");
  return code;
}

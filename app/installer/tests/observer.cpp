// The black-box test's eyes inside the Wine session: a separate program that looks at Orvane's
// windows and processes from the outside, as a user's tools would, and answers in JSON.
//
//   observer hold SECONDS        a visible window of its own, made foreground; prints its handle
//   observer desktop-front       the desktop window made foreground, as when nothing else is open
//   observer windows TITLE       every top-level window with that exact title
//   observer running NAME        how many processes run the executable NAME
//   observer tray-choose DOWNS   opens the tray menu and chooses the item DOWNS key presses down
//   observer fake PIPE JSON      one request to the fake web-view runtime's control pipe
//   observer resources EXE       the icon and version resources of a program file
//   observer dialog TITLE        waits for a message box with that title, reads it, presses OK
//   observer class NAME          every top-level window of that class, hidden ones too, with
//                                the texts of its buttons
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::uint64_t handle_value(HWND h) {
  return reinterpret_cast<std::uintptr_t>(h);
}

void print(const Json& j) {
  std::string text = j.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string window_text(HWND h) {
  wchar_t buffer[512];
  // Not GetWindowTextW: it sends WM_GETTEXT, which waits on a busy window's thread.
  int n = InternalGetWindowText(h, buffer, 512);
  return narrow(std::wstring(buffer, static_cast<std::size_t>(n > 0 ? n : 0)));
}

std::string class_name(HWND h) {
  wchar_t buffer[256];
  int n = GetClassNameW(h, buffer, 256);
  return narrow(std::wstring(buffer, static_cast<std::size_t>(n > 0 ? n : 0)));
}

Json describe(HWND h) {
  RECT r{}, c{};
  GetWindowRect(h, &r);
  GetClientRect(h, &c);
  return Json{{"hwnd", handle_value(h)},
              {"class", class_name(h)},
              {"title", window_text(h)},
              {"style", static_cast<std::uint32_t>(GetWindowLongPtrW(h, GWL_STYLE))},
              {"ex_style", static_cast<std::uint32_t>(GetWindowLongPtrW(h, GWL_EXSTYLE))},
              {"rect", {r.left, r.top, r.right - r.left, r.bottom - r.top}},
              {"client", {c.right - c.left, c.bottom - c.top}},
              {"owner", handle_value(GetWindow(h, GW_OWNER))},
              {"visible", IsWindowVisible(h) != FALSE}};
}

int windows(const std::string& title) {
  struct Search {
    std::string title;
    Json found = Json::array();
  } search{title};
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        if (window_text(h) == s->title) s->found.push_back(describe(h));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  print(Json{{"windows", search.found},
             {"foreground", handle_value(GetForegroundWindow())},
             {"dpi", dpi},
             {"screen", {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}}});
  return 0;
}

Json button_texts(HWND window) {
  Json buttons = Json::array();
  EnumChildWindows(
      window,
      [](HWND child, LPARAM p) -> BOOL {
        if (class_name(child) == "Button")
          reinterpret_cast<Json*>(p)->push_back(window_text(child));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&buttons));
  return buttons;
}

// A message box as a user sees it: its text (the static control 0xFFFF) and its buttons; then the
// default button is pressed, as Enter would.
int dialog(const std::string& title, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::wstring wanted = widen(title);
  HWND box = nullptr;
  while (!(box = FindWindowW(L"#32770", wanted.c_str()))) {
    if (std::chrono::steady_clock::now() >= end) {
      print(Json{{"error", "no message box titled " + title}});
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string text = window_text(GetDlgItem(box, 0xFFFF));
  Json out{{"title", window_text(box)},
           {"text", text},
           {"buttons", button_texts(box)},
           {"owner", handle_value(GetWindow(box, GW_OWNER))}};
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  print(out);
  return 0;
}

int windows_of_class(const std::string& name) {
  struct Search {
    std::string name;
    Json found = Json::array();
  } search{name};
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        if (class_name(h) != s->name) return TRUE;
        Json w = describe(h);
        w["buttons"] = button_texts(h);
        s->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  print(Json{{"windows", search.found}});
  return 0;
}

int running(const std::string& name) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 2;
  int count = 0;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  std::wstring wanted = widen(name);
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
    if (lstrcmpiW(e.szExeFile, wanted.c_str()) == 0) ++count;
  CloseHandle(snap);
  print(Json{{"running", count}});
  return 0;
}

int hold(int seconds) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"OrvaneObserver";
  RegisterClassW(&wc);
  HWND h = CreateWindowExW(0, wc.lpszClassName, L"Orvane observer", WS_OVERLAPPEDWINDOW, 100, 600,
                           400, 200, nullptr, nullptr, wc.hInstance, nullptr);
  if (!h) return 2;
  ShowWindow(h, SW_SHOW);
  SetForegroundWindow(h);
  print(Json{{"hwnd", handle_value(h)}, {"foreground", handle_value(GetForegroundWindow())}});
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  return 0;
}

// Wine leaves the foreground empty when the last window closes, where Windows hands it to the
// desktop; this puts it where Windows would.
int desktop_front() {
  HWND desktop = GetDesktopWindow();
  SetForegroundWindow(desktop);
  for (int i = 0; i < 250 && GetForegroundWindow() != desktop; ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(20);
  }
  print(Json{{"desktop", handle_value(desktop)},
             {"foreground", handle_value(GetForegroundWindow())}});
  return 0;
}

// Opens the tray icon's menu the way the shell does for a right click on the icon (the
// backend's tray owner class and callback message), then moves down `downs` items with the keys
// a user would press (Win32 menus step over separators, not over grayed items) and chooses.
int tray_choose(int downs, int timeout_ms) {
  constexpr UINT kTrayCallbackMessage = WM_APP + 1;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  HWND owner = FindWindowW(L"orvane.fw.tray", nullptr);
  if (!owner || !PostMessageW(owner, kTrayCallbackMessage, MAKEWPARAM(1800, 1060),
                              MAKELPARAM(WM_CONTEXTMENU, 1))) {
    print(Json{{"error", "no tray icon owner"}});
    return 1;
  }
  HWND menu_window = nullptr;
  while (!(menu_window = FindWindowW(L"#32768", nullptr)) || !IsWindowVisible(menu_window)) {
    if (std::chrono::steady_clock::now() >= end) {
      print(Json{{"error", "no popup menu opened"}});
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The items, where the menu can be read from another process.
  Json items = Json::array();
  auto menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
  for (int i = 0, n = menu ? GetMenuItemCount(menu) : 0; i < n; ++i) {
    wchar_t buffer[256];
    int len = GetMenuStringW(menu, static_cast<UINT>(i), buffer, 256, MF_BYPOSITION);
    UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    items.push_back(Json{{"text", narrow(std::wstring(buffer, len > 0 ? std::size_t(len) : 0))},
                         {"grayed", (state & (MF_GRAYED | MF_DISABLED)) != 0},
                         {"separator", (state & MF_SEPARATOR) != 0}});
  }
  for (int i = 0; i <= downs; ++i) {
    WPARAM k = i < downs ? VK_DOWN : VK_RETURN;
    PostMessageW(menu_window, WM_KEYDOWN, k, 0);
    PostMessageW(menu_window, WM_KEYUP, k, 0xC0000000);
  }
  // Chosen once the menu has closed.
  while (FindWindowW(L"#32768", nullptr) && IsWindowVisible(FindWindowW(L"#32768", nullptr))) {
    if (std::chrono::steady_clock::now() >= end) {
      print(Json{{"error", "the menu stayed open"}, {"items", items}});
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  print(Json{{"items", items}});
  return 0;
}

int fake(const std::string& pipe, const std::string& request, int timeout_ms) {
  std::wstring name = widen(pipe);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  HANDLE h;
  while ((h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr)) == INVALID_HANDLE_VALUE) {
    if (std::chrono::steady_clock::now() >= end) {
      print(Json{{"error", "the fake's pipe does not answer"}});
      return 1;
    }
    WaitNamedPipeW(name.c_str(), 100);
  }
  std::string line = request + "\n";
  DWORD n = 0;
  WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
  std::string answer;
  char buffer[65536];
  while (answer.find('\n') == std::string::npos &&
         ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0)
    answer.append(buffer, n);
  CloseHandle(h);
  if (auto at = answer.find('\n'); at != std::string::npos) answer.resize(at);
  std::fwrite(answer.data(), 1, answer.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return answer.empty() ? 1 : 0;
}

std::string version_string(const std::vector<char>& info, const wchar_t* name) {
  std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  wchar_t* value = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &len) || !value)
    return {};
  return narrow(std::wstring(value, len > 0 ? len - 1 : 0));
}

int resources(const std::string& path) {
  std::wstring file = widen(path);
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) {
    print(Json{{"error", "cannot load the program file"}});
    return 1;
  }
  Json icon = Json::array();
  for (int size : {16, 24, 32, 48, 64, 256}) {
    auto h =
        static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(32512), IMAGE_ICON, size, size, 0));
    ICONINFO ii{};
    BITMAP bm{};
    if (h && GetIconInfo(h, &ii)) {
      GetObjectW(ii.hbmColor, sizeof bm, &bm);
      icon.push_back({size, bm.bmWidth, bm.bmBitsPixel});
      DeleteObject(ii.hbmColor);
      DeleteObject(ii.hbmMask);
    }
    if (h) DestroyIcon(h);
  }
  FreeLibrary(module);
  Json out{{"icon", icon}};
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  std::vector<char> info(size);
  if (size && GetFileVersionInfoW(file.c_str(), 0, size, info.data())) {
    out["product_name"] = version_string(info, L"ProductName");
    out["product_version"] = version_string(info, L"ProductVersion");
  }
  print(out);
  return 0;
}

}  // namespace

int main() {
  // The narrow argv is in the ANSI code page; menu texts such as "Settings…" need the wide one.
  std::vector<std::string> args;
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) args.push_back(narrow(wide[i]));
    LocalFree(wide);
  }
  if (args.size() == 2 && args[0] == "hold") return hold(std::stoi(args[1]));
  if (args.size() == 1 && args[0] == "desktop-front") return desktop_front();
  if (args.size() == 2 && args[0] == "windows") return windows(args[1]);
  if (args.size() == 2 && args[0] == "running") return running(args[1]);
  if (args.size() == 2 && args[0] == "tray-choose") return tray_choose(std::stoi(args[1]), 10000);
  if (args.size() == 2 && args[0] == "resources") return resources(args[1]);
  if (args.size() == 3 && args[0] == "fake") return fake(args[1], args[2], 5000);
  if (args.size() == 2 && args[0] == "dialog") return dialog(args[1], 20000);
  if (args.size() == 2 && args[0] == "class") return windows_of_class(args[1]);
  std::fputs(
      "usage: observer hold|desktop-front|windows|running|tray-choose|fake|resources|dialog|class"
      " ...\n",
      stderr);
  return 2;
}

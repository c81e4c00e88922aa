// The black-box test's eyes inside the Wine session: a separate program that looks at Orvane's
// windows and processes from the outside, as a user's tools would, and answers in JSON.
//
//   observer hold SECONDS        a visible window of its own, made foreground; prints its handle
//   observer desktop-front       the desktop window made foreground, as when nothing else is open
//   observer windows TITLE       every top-level window with that exact title
//   observer running NAME        how many processes run the executable NAME
//   observer tray-choose DOWNS   opens the tray menu and chooses the item DOWNS key presses down
//   observer fake PIPE JSON      one request to the fake web-view runtime's control pipe
//   observer page-call PIPE LABEL JSON  a call of the page in web view LABEL, and its reply
//   observer resources EXE       the icon and version resources of a program file
//   observer cursor X Y          moves the pointer to (X, Y) on the screen
//   observer button down|up      the left mouse button pressed or released where the pointer is,
//                                through the system's input queue as a mouse sends it
//   observer press-at-peek PIPE LABEL X Y S  moves the pointer to (X, Y); once a snapshot whose
//                                surface is the peek is next posted to the web view LABEL (within
//                                S seconds), a click of the left button
//   observer trust-root DER      adds a certificate to the machine's trusted roots
//   observer watch-start NAME S  waits up to S seconds for a process running NAME; its command line
//   observer dialog TITLE        waits for a message box with that title, reads it, presses OK
//   observer class NAME          every top-level window of that class, hidden ones too, with
//                                the texts of its buttons
//   observer front TITLE         the visible window with that exact title made foreground
//   observer minimize HWND       minimises that window, as its title bar's button does
//   observer monitors            the connected monitors as the program lists them, seen as
//                                the program sees them (aware of each monitor's DPI)
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <tlhelp32.h>
#include <wincrypt.h>
#include <winternl.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "orvane/win/monitors.hpp"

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
              {"visible", IsWindowVisible(h) != FALSE},
              {"iconic", IsIconic(h) != FALSE}};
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
  if (snap == INVALID_HANDLE_VALUE) {
    print(Json{{"error", "no process snapshot"}, {"last_error", GetLastError()}});
    return 2;
  }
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

// Waits (up to five seconds) for `done`, pumping this thread's messages meanwhile.
template <class F>
bool settle(F done) {
  for (int i = 0; i < 250 && !done(); ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(20);
  }
  return done();
}

int front(const std::string& title) {
  std::wstring wanted = widen(title);
  HWND h = FindWindowW(nullptr, wanted.c_str());
  if (!h || !IsWindowVisible(h)) {
    print(Json{{"error", "no visible window titled " + title}});
    return 1;
  }
  SetForegroundWindow(h);
  if (!settle([h] { return GetForegroundWindow() == h; })) {
    print(Json{{"error", "the window did not come to the front"}});
    return 1;
  }
  print(Json{{"foreground", handle_value(h)}});
  return 0;
}

int minimize(std::uint64_t value) {
  HWND h = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
  if (!IsWindow(h) || !PostMessageW(h, WM_SYSCOMMAND, SC_MINIMIZE, 0)) {
    print(Json{{"error", "no such window"}});
    return 1;
  }
  if (!settle([h] { return IsIconic(h) != FALSE; })) {
    print(Json{{"error", "the window was not minimised"}});
    return 1;
  }
  print(Json{{"minimized", value}, {"foreground", handle_value(GetForegroundWindow())}});
  return 0;
}

int monitors() {
  // Unaware of DPI, a program is told 96 whatever the monitor has.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  Json list = Json::array();
  for (const auto& m : orvane::win::list_monitors()) {
    list.push_back(Json{{"name", m.name},
                        {"rect", {m.left, m.top, m.right, m.bottom}},
                        {"scale", m.scale},
                        {"primary", m.primary}});
  }
  print(Json{{"monitors", list}});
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
  for (int i = 0; i <= downs; ++i) {
    WPARAM k = i < downs ? VK_DOWN : VK_RETURN;
    PostMessageW(menu_window, WM_KEYDOWN, k, 0);
    PostMessageW(menu_window, WM_KEYUP, k, 0xC0000000);
  }
  // Chosen once the menu has closed.
  while (FindWindowW(L"#32768", nullptr) && IsWindowVisible(FindWindowW(L"#32768", nullptr))) {
    if (std::chrono::steady_clock::now() >= end) {
      print(Json{{"error", "the menu stayed open"}});
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  print(Json{{"chosen", downs}});
  return 0;
}

// One request line to the fake's control pipe, one answer line back; empty when it did not answer.
std::string fake_request(const std::string& pipe, const std::string& request, int timeout_ms) {
  std::wstring name = widen(pipe);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  HANDLE h;
  while ((h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr)) == INVALID_HANDLE_VALUE) {
    if (std::chrono::steady_clock::now() >= end) return {};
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
  return answer;
}

int fake(const std::string& pipe, const std::string& request, int timeout_ms) {
  std::string answer = fake_request(pipe, request, timeout_ms);
  if (answer.empty()) {
    print(Json{{"error", "the fake's pipe does not answer"}});
    return 1;
  }
  std::fwrite(answer.data(), 1, answer.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}

// A call of the page in the web view `label`, sent the way its facilities script sends one (with
// the window's token, from the page's address), and the program's reply to it once posted. One
// process for the whole exchange: each start of a Wine process costs the run a second.
int page_call(const std::string& pipe, const std::string& label, const std::string& call_text,
              int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto window = [&] {
    return Json::parse(fake_request(pipe, Json{{"op", "window"}, {"label", label}}.dump(), 5000),
                       nullptr, false);
  };
  Json view = window();
  if (!view.is_object() || view.contains("error")) {
    print(Json{{"error", "no web view labelled " + label}});
    return 1;
  }
  std::string token;
  for (const auto& script : view.value("scripts", Json::array())) {
    std::string text = script.get<std::string>();
    static const std::string kMark = "var token = \"";
    if (auto at = text.find(kMark); at != std::string::npos) {
      auto from = at + kMark.size();
      token = text.substr(from, text.find('"', from) - from);
    }
  }
  Json call = Json::parse(call_text, nullptr, false);
  if (token.empty() || !call.is_object()) {
    print(Json{{"error", token.empty() ? "no page token" : "the call is not a JSON object"}});
    return 1;
  }
  call["t"] = "call";
  call["token"] = token;
  Json message{{"op", "web_message"},
               {"label", label},
               {"source", view.value("source", "")},
               {"message", call.dump()}};
  if (fake_request(pipe, message.dump(), 5000).empty()) {
    print(Json{{"error", "the fake's pipe does not answer"}});
    return 1;
  }
  while (std::chrono::steady_clock::now() < end) {
    Json now = window();
    for (const auto& posted : now.value("posted_json", Json::array())) {
      Json m = posted.is_string() ? Json::parse(posted.get<std::string>(), nullptr, false) : posted;
      if (m.is_object() && m.value("t", "") == "reply" && m.contains("id") &&
          m["id"] == call["id"]) {
        print(m);
        return 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  print(Json{{"error", "no reply to the call"}});
  return 1;
}

int cursor(int x, int y) {
  if (!SetCursorPos(x, y)) {
    print(Json{{"error", "SetCursorPos failed"}});
    return 1;
  }
  POINT p{};
  GetCursorPos(&p);
  print(Json{{"cursor", {p.x, p.y}}});
  return 0;
}

bool send_button(bool down) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
  return SendInput(1, &input, sizeof input) == 1;
}

int button(const std::string& how) {
  if (how != "down" && how != "up") {
    print(Json{{"error", "button down|up"}});
    return 2;
  }
  if (!send_button(how == "down")) {
    print(Json{{"error", "SendInput failed"}});
    return 1;
  }
  print(Json{{"button", how}, {"async_state", (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0}});
  return 0;
}

// What was posted to the web view `label` from index `from` on; not an object when the fake
// does not answer.
Json posted_from(const std::string& pipe, const std::string& label, std::size_t from) {
  return Json::parse(
      fake_request(pipe, Json{{"op", "posted"}, {"label", label}, {"from", from}}.dump(), 5000),
      nullptr, false);
}

// The surface of a posted message when it is a snapshot, else empty.
std::string snapshot_surface(const Json& item) {
  Json m = item.is_string() ? Json::parse(item.get<std::string>(), nullptr, false) : item;
  if (!m.is_object() || m.value("t", "") != "event" || m.value("event", "") != "snapshot")
    return {};
  return m["payload"]["surface"].value("kind", "");
}

// Waits until the newest snapshot posted after index `seen` shows `surface`, for at most
// `limit`; the tick count of its post, or 0. `seen` moves on past what was read.
ULONGLONG snapshot_posted(const std::string& pipe, const std::string& label, std::size_t& seen,
                          const std::string& surface, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  ULONGLONG at = 0;
  while (!at && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Json news = posted_from(pipe, label, seen);
    if (!news.is_object() || !news.contains("messages")) continue;
    const Json& messages = news["messages"];
    for (std::size_t i = 0; i < messages.size(); ++i) {
      std::string kind = snapshot_surface(messages[i]);
      if (!kind.empty()) at = kind == surface ? news["at"][i].get<ULONGLONG>() : 0;
    }
    seen += messages.size();
  }
  return at;
}

// A press meant for the window below the glorn, right as the peek appears. The watcher takes a
// press as one at the peek only within 200 ms of revealing it; from outside the Wine session
// that moment cannot be met, so the watching and the click are one process, and it asks the
// fake for nothing but what is new, at a short interval.
int press_at_peek(const std::string& pipe, const std::string& label, int x, int y, int seconds) {
  Json first = posted_from(pipe, label, 0);
  if (!first.is_object() || !first.contains("count")) {
    print(Json{{"error", "no web view labelled " + label}});
    return 1;
  }
  std::size_t seen = first["count"].get<std::size_t>();
  const ULONGLONG moved_at = GetTickCount64();
  if (!SetCursorPos(x, y)) {
    print(Json{{"error", "SetCursorPos failed"}});
    return 1;
  }
  const ULONGLONG posted_at =
      snapshot_posted(pipe, label, seen, "peek", std::chrono::seconds(seconds));
  if (!posted_at) {
    print(Json{{"error", "no peek was posted"}});
    return 1;
  }
  const ULONGLONG pressed_at = GetTickCount64();
  if (!send_button(true)) {
    print(Json{{"error", "SendInput failed"}});
    return 1;
  }
  // Held until the glorn is hidden (or for 2 s): on a busy machine the watcher may not poll
  // within a short click, and a press it sees late is one on the strip, never one at the peek.
  const ULONGLONG hidden_at =
      snapshot_posted(pipe, label, seen, "hidden", std::chrono::milliseconds(2000));
  send_button(false);
  // The times from the peek's snapshot: with a failure, they tell whether the press could have
  // come within the watcher's 200 ms.
  Json answer{{"pressed", true},
              {"posted_after_move_ms", posted_at - moved_at},
              {"ms_after_post", pressed_at - posted_at}};
  answer["hidden_after_ms"] = hidden_at ? Json(hidden_at - posted_at) : Json();
  print(answer);
  return 0;
}

// Into the machine's "Root" store, which is the prefix's registry under Wine: the host's own
// certificates are not touched.
int trust_root(const std::string& path) {
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    print(Json{{"error", "cannot read the certificate"}});
    return 1;
  }
  std::vector<BYTE> der(1 << 16);
  DWORD n = 0;
  BOOL read = ReadFile(file, der.data(), static_cast<DWORD>(der.size()), &n, nullptr);
  CloseHandle(file);
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  BOOL added = read && store &&
               CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), n,
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  DWORD error = added ? 0 : GetLastError();
  if (store) CertCloseStore(store, 0);
  if (!added) {
    print(Json{{"error", "the certificate was not added (" + std::to_string(error) + ")"}});
    return 1;
  }
  print(Json{{"trusted", path}});
  return 0;
}

// The command line of another process, read from its process parameters. Empty while the new
// process has not set them up yet.
std::wstring command_line_of(HANDLE process) {
  using Query = NTSTATUS(WINAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  static auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION basic{};
  if (!query || query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0 ||
      !basic.PebBaseAddress)
    return {};
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS params{};
  if (!ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
      !peb.ProcessParameters ||
      !ReadProcessMemory(process, peb.ProcessParameters, &params, sizeof params, nullptr) ||
      !params.CommandLine.Buffer || params.CommandLine.Length == 0)
    return {};
  std::wstring text(params.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (!ReadProcessMemory(process, params.CommandLine.Buffer, text.data(), params.CommandLine.Length,
                         nullptr))
    return {};
  return text;
}

// Polls the process list (a started installer lives for seconds, the polls are milliseconds
// apart) until a process running `name` shows with its command line.
int watch_start(const std::string& name, int seconds) {
  std::wstring wanted = widen(name);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = snap != INVALID_HANDLE_VALUE && Process32FirstW(snap, &e); ok;
         ok = Process32NextW(snap, &e)) {
      if (lstrcmpiW(e.szExeFile, wanted.c_str()) != 0) continue;
      HANDLE process =
          OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, e.th32ProcessID);
      if (!process) continue;
      std::wstring line = command_line_of(process);
      CloseHandle(process);
      if (line.empty()) continue;
      CloseHandle(snap);
      print(Json{{"seen", true}, {"command_line", narrow(line)}});
      return 0;
    }
    if (snap != INVALID_HANDLE_VALUE) CloseHandle(snap);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  print(Json{{"seen", false}});
  return 0;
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
  if (args.size() == 4 && args[0] == "page-call")
    return page_call(args[1], args[2], args[3], 20000);
  if (args.size() == 3 && args[0] == "cursor")
    return cursor(std::stoi(args[1]), std::stoi(args[2]));
  if (args.size() == 2 && args[0] == "button") return button(args[1]);
  if (args.size() == 6 && args[0] == "press-at-peek")
    return press_at_peek(args[1], args[2], std::stoi(args[3]), std::stoi(args[4]),
                         std::stoi(args[5]));
  if (args.size() == 2 && args[0] == "trust-root") return trust_root(args[1]);
  if (args.size() == 3 && args[0] == "watch-start") return watch_start(args[1], std::stoi(args[2]));
  if (args.size() == 2 && args[0] == "dialog") return dialog(args[1], 50000);
  if (args.size() == 2 && args[0] == "class") return windows_of_class(args[1]);
  if (args.size() == 2 && args[0] == "front") return front(args[1]);
  if (args.size() == 2 && args[0] == "minimize") return minimize(std::stoull(args[1]));
  if (args.size() == 1 && args[0] == "monitors") return monitors();
  std::fputs(
      "usage: observer hold|desktop-front|windows|running|tray-choose|fake|page-call|"
      "resources|cursor|button|press-at-peek|trust-root|watch-start|dialog|class|front|minimize|"
      "monitors ...\n",
      stderr);
  return 2;
}

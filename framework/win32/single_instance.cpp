// One instance per user session: a named mutex in the session's namespace says who runs, and
// a message-only window of the running instance takes a later launch's arguments by
// WM_COPYDATA.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core.hpp"
#include "orvane/json/text.hpp"
#include "util.hpp"

namespace orvane::fw::detail {

struct InstanceGuard {
  std::mutex mutex;  // release may come from any thread
  HANDLE handle = nullptr;
  HWND window = nullptr;
  DWORD ui_thread = 0;
  std::wstring class_name;
  std::function<void(SecondInstance)> on_second;

  ~InstanceGuard() {
    if (handle) CloseHandle(handle);
    if (window) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      if (GetCurrentThreadId() == ui_thread) DestroyWindow(window);
    }
  }
};

namespace {

using win32::last_error_text;
using win32::narrow;
using win32::widen;

// Marks our hand-over among WM_COPYDATA messages that something else might send.
constexpr ULONG_PTR kHandOverTag = 0x4F52564E;  // "ORVN"
constexpr std::size_t kMaxHandOver = 1u << 20;
constexpr UINT kDestroyMessage = WM_APP + 2;
constexpr UINT kSecondMessage = WM_APP + 3;

struct Pending {
  SecondInstance second;
};

// The user's SID as text: it keeps another user's RunAs process in the same session apart.
std::wstring user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"unknown";
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size ? size : 1);
  std::wstring out = L"unknown";
  if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
      out = text;
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return out;
}

LRESULT CALLBACK hand_over_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* guard = reinterpret_cast<InstanceGuard*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == kDestroyMessage) {
    DestroyWindow(hwnd);
    return 0;
  }
  if (msg != WM_COPYDATA || !guard) return DefWindowProcW(hwnd, msg, wp, lp);
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
  if (!data || data->dwData != kHandOverTag || data->cbData > kMaxHandOver || !data->lpData)
    return FALSE;
  std::string text(static_cast<const char*>(data->lpData), data->cbData);
  Json m = json::parse(text);
  if (!m.is_object()) return FALSE;
  SecondInstance second;
  if (auto a = m.find("argv"); a != m.end() && a->is_array()) {
    for (const auto& s : *a) {
      if (s.is_string()) second.argv.push_back(s.get<std::string>());
    }
  }
  if (auto c = m.find("cwd"); c != m.end() && c->is_string()) second.cwd = c->get<std::string>();
  // The sender waits while WM_COPYDATA runs: answer now, and hand the launch on afterwards.
  auto* pending = new Pending{std::move(second)};
  if (!PostMessageW(hwnd, kSecondMessage, 0, reinterpret_cast<LPARAM>(pending))) delete pending;
  return TRUE;
}

LRESULT CALLBACK hand_over_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kSecondMessage) {
    std::unique_ptr<Pending> pending(reinterpret_cast<Pending*>(lp));
    auto* guard = reinterpret_cast<InstanceGuard*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (guard && guard->on_second) guard->on_second(std::move(pending->second));
    return 0;
  }
  return hand_over_proc(hwnd, msg, wp, lp);
}

}  // namespace

Result<std::shared_ptr<InstanceGuard>> acquire_instance(const std::string& identifier,
                                                        const std::filesystem::path&,
                                                        const SecondInstance& self,
                                                        bool* is_first) {
  auto sid = user_sid();
  auto guard = std::make_shared<InstanceGuard>();
  guard->class_name = widen(identifier) + L"-instance-" + sid;
  std::wstring name = L"Local\\" + widen(identifier) + L"-" + sid;
  // Not owned: when the running instance dies, the system closes its handle and the name
  // goes away with it.
  guard->handle = CreateMutexW(nullptr, FALSE, name.c_str());
  DWORD error = GetLastError();
  if (!guard->handle) {
    if (error == ERROR_ACCESS_DENIED)
      return failure("the single-instance name is held by another user: " + narrow(name));
    return failure(last_error_text("cannot make the single-instance mutex"));
  }
  if (error != ERROR_ALREADY_EXISTS) {
    *is_first = true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = hand_over_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = guard->class_name.c_str();
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return failure(last_error_text("cannot register the single-instance window class"));
    guard->window = CreateWindowExW(0, guard->class_name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!guard->window) return failure(last_error_text("cannot make the single-instance window"));
    guard->ui_thread = GetCurrentThreadId();
    return guard;
  }

  *is_first = false;
  CloseHandle(guard->handle);
  guard->handle = nullptr;
  Json message = Json::object();
  message["argv"] = self.argv;
  message["cwd"] = self.cwd;
  std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The running instance may hold the mutex a moment before its window exists.
  for (int attempt = 0; attempt < 40; ++attempt) {
    HWND target = FindWindowExW(HWND_MESSAGE, nullptr, guard->class_name.c_str(), nullptr);
    if (target) {
      COPYDATASTRUCT data{};
      data.dwData = kHandOverTag;
      data.cbData = DWORD(text.size());
      data.lpData = text.data();
      DWORD_PTR answer = 0;
      SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                          2000, &answer);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return guard;
}

void watch_instance(const std::shared_ptr<InstanceGuard>& guard,
                    std::function<void(SecondInstance)> on_second) {
  if (!guard) return;
  std::lock_guard lock(guard->mutex);
  if (!guard->window) return;
  guard->on_second = std::move(on_second);
  SetWindowLongPtrW(guard->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(guard.get()));
}

void release_instance(const std::shared_ptr<InstanceGuard>& guard) {
  if (!guard) return;
  std::lock_guard lock(guard->mutex);
  // The name goes first, so that a program started right after us becomes the running
  // instance; the window belongs to the UI thread and is destroyed there.
  if (guard->handle) {
    CloseHandle(guard->handle);
    guard->handle = nullptr;
  }
  if (guard->window) {
    HWND w = guard->window;
    guard->window = nullptr;
    SetWindowLongPtrW(w, GWLP_USERDATA, 0);
    if (GetCurrentThreadId() == guard->ui_thread) {
      DestroyWindow(w);
    } else {
      PostMessageW(w, kDestroyMessage, 0, 0);
    }
  }
}

}  // namespace orvane::fw::detail

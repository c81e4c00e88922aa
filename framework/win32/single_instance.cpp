// One instance per user session: a named mutex in the session's namespace says who runs, and
// a message-only window of the running instance takes a later launch's arguments by
// WM_COPYDATA, and an installer's request to quit.
#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "backend_common.hpp"
#include "core.hpp"
#include "fw/instance_quit.hpp"
#include "instance_protocol.hpp"
#include "orvane/json/text.hpp"
#include "util.hpp"

namespace orvane::fw::detail {

struct InstanceGuard {
  std::mutex mutex;  // release may come from any thread
  HANDLE handle = nullptr;
  HANDLE quit_key_section = nullptr;
  std::string quit_key;  // empty: no request to quit is ever taken
  HWND window = nullptr;
  DWORD ui_thread = 0;
  std::wstring class_name;
  std::function<void(SecondInstance)> on_second;
  std::function<void()> on_quit;

  ~InstanceGuard() {
    if (handle) CloseHandle(handle);
    if (quit_key_section) CloseHandle(quit_key_section);
    if (window) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      if (GetCurrentThreadId() == ui_thread) DestroyWindow(window);
    }
  }
};

namespace win32 {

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

}  // namespace win32

namespace {

using namespace win32;

constexpr std::size_t kMaxHandOver = 1u << 20;
constexpr UINT kDestroyMessage = WM_APP + 2;
constexpr UINT kSecondMessage = WM_APP + 3;
constexpr UINT kQuitMessage = WM_APP + 4;

struct Pending {
  SecondInstance second;
};

// Any program on this desktop can send this window a message, another user's RunAs program in
// the same session too, and a message says nothing reliable about its sender. So a request to
// quit must carry the running instance's quit key: random, kept in a section whose only access
// rule is this user's SID. A program can present it only when it runs as this user (an
// administrator could take the section, but could end the process anyway). A launch's
// arguments need no such proof: they are ignored.
std::string make_quit_key(const std::wstring& name, const std::wstring& sid, HANDLE* section) {
  if (sid == L"unknown") return {};
  std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return {};
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE s = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                DWORD(kQuitKeySize), name.c_str());
  DWORD error = GetLastError();
  LocalFree(descriptor);
  if (!s) return {};
  // Made by someone else before we held the mutex: its content and its rules are not ours.
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(s);
    return {};
  }
  std::string key = random_token();
  void* view = MapViewOfFile(s, FILE_MAP_WRITE, 0, 0, kQuitKeySize);
  if (!view || key.size() != kQuitKeySize) {
    if (view) UnmapViewOfFile(view);
    CloseHandle(s);
    return {};
  }
  std::memcpy(view, key.data(), kQuitKeySize);
  UnmapViewOfFile(view);
  *section = s;
  return key;
}

bool same_key(const std::string& key, const void* data, std::size_t size) {
  if (key.empty() || size != key.size()) return false;
  const auto* given = static_cast<const unsigned char*>(data);
  unsigned char diff = 0;
  for (std::size_t i = 0; i < size; ++i) diff |= static_cast<unsigned char>(key[i]) ^ given[i];
  return diff == 0;
}

LRESULT CALLBACK hand_over_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* guard = reinterpret_cast<InstanceGuard*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == kDestroyMessage) {
    DestroyWindow(hwnd);
    return 0;
  }
  if (msg != WM_COPYDATA || !guard) return DefWindowProcW(hwnd, msg, wp, lp);
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
  if (!data || !data->lpData) return FALSE;
  if (data->dwData == kQuitTag) {
    if (!same_key(guard->quit_key, data->lpData, data->cbData)) return FALSE;
    // Answered now (the sender waits), acted on from the loop.
    return PostMessageW(hwnd, kQuitMessage, 0, 0) ? TRUE : FALSE;
  }
  if (data->dwData != kHandOverTag || data->cbData > kMaxHandOver) return FALSE;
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
  if (msg == kQuitMessage) {
    auto* guard = reinterpret_cast<InstanceGuard*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (guard && guard->on_quit) guard->on_quit();
    return 0;
  }
  return hand_over_proc(hwnd, msg, wp, lp);
}

// The program file a process runs, as the system names it; empty when it cannot be asked.
std::wstring process_image(HANDLE process) {
  std::wstring path(32768, L'\0');
  DWORD size = DWORD(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
  path.resize(size);
  return path;
}

// Two names of one file, whatever their spelling (case, short names, "..").
bool same_file(const std::wstring& a, const std::wstring& b) {
  auto identity = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, info) != FALSE;
    CloseHandle(h);
    return ok;
  };
  if (a.empty() || b.empty()) return false;
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  if (!identity(a, &x) || !identity(b, &y)) return false;
  return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

Result<std::shared_ptr<InstanceGuard>> acquire_instance(const std::string& identifier,
                                                        const std::filesystem::path&,
                                                        const SecondInstance& self,
                                                        bool* is_first) {
  auto sid = user_sid();
  auto id = widen(identifier);
  auto guard = std::make_shared<InstanceGuard>();
  guard->class_name = instance_class(id, sid);
  std::wstring name = instance_mutex(id, sid);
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
    guard->quit_key = make_quit_key(quit_key_name(id, sid), sid, &guard->quit_key_section);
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
                    std::function<void(SecondInstance)> on_second, std::function<void()> on_quit) {
  if (!guard) return;
  std::lock_guard lock(guard->mutex);
  if (!guard->window) return;
  guard->on_second = std::move(on_second);
  guard->on_quit = std::move(on_quit);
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
  if (guard->quit_key_section) {
    CloseHandle(guard->quit_key_section);
    guard->quit_key_section = nullptr;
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

namespace orvane::fw {

using namespace detail::win32;

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  return detail::same_file(a.wstring(), b.wstring());
}

std::optional<std::uint32_t> ask_instance_to_quit(const std::string& identifier,
                                                  const std::filesystem::path& program) {
  const auto sid = user_sid();
  const auto id = widen(identifier);
  HWND target = FindWindowExW(HWND_MESSAGE, nullptr, instance_class(id, sid).c_str(), nullptr);
  if (!target) return std::nullopt;
  DWORD pid = 0;
  GetWindowThreadProcessId(target, &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return std::nullopt;
  std::wstring image = detail::process_image(process);
  CloseHandle(process);
  // Another copy of the program, in a folder this installer does not replace, runs on.
  if (!detail::same_file(image, program.wstring())) return std::nullopt;

  HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, quit_key_name(id, sid).c_str());
  if (!section) return std::nullopt;
  std::string key(kQuitKeySize, '\0');
  const void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, kQuitKeySize);
  if (view) {
    std::memcpy(key.data(), view, kQuitKeySize);
    UnmapViewOfFile(view);
  }
  CloseHandle(section);
  if (!view) return std::nullopt;
  COPYDATASTRUCT data{};
  data.dwData = kQuitTag;
  data.cbData = DWORD(key.size());
  data.lpData = key.data();
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                           SMTO_ABORTIFHUNG, 5000, &answer) ||
      answer != TRUE)
    return std::nullopt;
  return std::uint32_t(pid);
}

ProgramEnded end_program(const std::string& identifier, const std::filesystem::path& program,
                         std::chrono::milliseconds wait) {
  ProgramEnded out;
  out.asked = ask_instance_to_quit(identifier, program).has_value();

  // Every process of that program file: by its name first, then by the file it runs.
  std::vector<HANDLE> running;
  const std::wstring name = program.filename().wstring();
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
      if (e.th32ProcessID == GetCurrentProcessId() ||
          CompareStringOrdinal(e.szExeFile, -1, name.c_str(), -1, TRUE) != CSTR_EQUAL)
        continue;
      HANDLE p = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                             FALSE, e.th32ProcessID);
      if (!p) continue;
      if (detail::same_file(detail::process_image(p), program.wstring())) {
        running.push_back(p);
      } else {
        CloseHandle(p);
      }
    }
    CloseHandle(snap);
  }

  auto deadline = std::chrono::steady_clock::now() + wait;
  for (HANDLE p : running) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    DWORD ms = left.count() > 0 ? DWORD(left.count()) : 0;
    if (WaitForSingleObject(p, ms) == WAIT_OBJECT_0) continue;
    // The handle was opened for this very process, whose program file was checked: a process
    // id used again by another program meanwhile cannot be hit.
    if (TerminateProcess(p, 1)) ++out.forced;
    if (WaitForSingleObject(p, 5000) != WAIT_OBJECT_0) ++out.left;
  }
  for (HANDLE p : running) CloseHandle(p);
  return out;
}

}  // namespace orvane::fw

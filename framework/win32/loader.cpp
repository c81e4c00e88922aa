#include "loader.hpp"

#include <windows.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cwctype>
#include <map>
#include <mutex>

#include "fw/runtime.hpp"
#include "util.hpp"

namespace orvane::fw::detail::win32 {
namespace {

using namespace wv2;

constexpr wchar_t kClientDll[] = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// Release channels in the order the SDK's loader prefers them: stable, beta, dev, canary.
constexpr std::array<const wchar_t*, 4> kChannels = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
};

// Only a drive-rooted folder counts: a relative value would resolve against whatever the
// current folder is, and load a DLL from there.
bool absolute_local_path(const std::wstring& p) {
  return p.size() >= 3 && std::iswalpha(p[0]) && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/');
}

bool file_exists(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The registered folder ends in the runtime's version; runtimes older than the first stable
// release of the interfaces we use are not taken. The text comes from the registry, where
// anything may stand: a part that is not 1 to 9 digits makes the registration unusable, never
// an exception.
bool version_supported(std::wstring folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  auto slash = folder.find_last_of(L"\\/");
  std::wstring last = slash == std::wstring::npos ? folder : folder.substr(slash + 1);
  constexpr std::size_t kMaxDigits = 9;  // every such part fits in 32 bits
  std::string ascii;
  for (wchar_t c : last) {
    if (c > 0x7f) return false;
    ascii += char(c);
  }
  std::array<std::uint32_t, 4> v{};
  const char* at = ascii.data();
  const char* end = ascii.data() + ascii.size();
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char* digits = at;
    while (at != end && *at >= '0' && *at <= '9') ++at;
    if (at == digits || std::size_t(at - digits) > kMaxDigits) return false;
    if (std::from_chars(digits, at, v[i]).ec != std::errc()) return false;
    if (i + 1 < v.size()) {
      if (at == end || *at != '.') return false;
      ++at;
    }
  }
  if (at != end) return false;
  const std::array<std::uint32_t, 4> floor{86, 0, 616, 0};
  return v >= floor;
}

std::wstring registered_folder(HKEY root, const wchar_t* channel) {
  std::wstring name = std::wstring(L"Software\\Microsoft\\EdgeUpdate\\ClientState\\") + channel;
  HKEY key = nullptr;
  // The registration lives in the 32-bit view (WOW6432Node on 64-bit Windows).
  if (RegOpenKeyExW(root, name.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
    return {};
  wchar_t buffer[MAX_PATH * 2] = {};
  DWORD size = sizeof buffer - sizeof(wchar_t);
  DWORD type = 0;
  LSTATUS s =
      RegQueryValueExW(key, L"EBWebView", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (s != ERROR_SUCCESS || type != REG_SZ) return {};
  return std::wstring(buffer, size / sizeof(wchar_t)).c_str();
}

// The options object we hand the runtime: only the browser arguments differ from the
// defaults. Its strings go out CoTaskMemAlloc'd, as the caller frees them.
class Options final : public ICoreWebView2EnvironmentOptions {
 public:
  explicit Options(std::wstring args) : args_(std::move(args)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, __uuidof(IUnknown)) ||
        IsEqualIID(riid, ICoreWebView2EnvironmentOptions::iid)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return ULONG(left);
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return give(args_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    args_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give(target_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = sso_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    sso_ = allow;
    return S_OK;
  }

 private:
  ~Options() = default;
  static HRESULT give(const std::wstring& s, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = co_task_copy(s);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  LONG refs_ = 1;
  std::wstring args_;
  std::wstring language_;  // empty: the system's language
  std::wstring target_ = kTargetCompatibleBrowserVersion;
  BOOL sso_ = FALSE;
};

// The client DLL stays loaded for the life of the process: the runtime's objects live in it.
Result<CreateEnvironmentExport> load_export(const std::wstring& dll) {
  static std::mutex mu;
  static std::map<std::wstring, CreateEnvironmentExport> loaded;
  std::lock_guard lock(mu);
  if (auto it = loaded.find(dll); it != loaded.end()) return it->second;
  // Altered search path: the DLL's own neighbours resolve from its folder.
  HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module)
    return failure(last_error_text("cannot load the WebView2 runtime (" + narrow(dll) + ")"));
  auto fn = reinterpret_cast<CreateEnvironmentExport>(
      reinterpret_cast<void*>(GetProcAddress(module, kCreateEnvironmentExport)));
  if (!fn) {
    FreeLibrary(module);
    return failure("the WebView2 runtime (" + narrow(dll) +
                   ") has no environment entry point; it may be too old or damaged");
  }
  loaded.emplace(dll, fn);
  return fn;
}

}  // namespace

Result<RuntimeLocation> find_runtime() {
  wchar_t fixed[MAX_PATH * 2] = {};
  DWORD n = GetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", fixed, MAX_PATH * 2);
  if (n > 0 && n < MAX_PATH * 2) {
    std::wstring folder = fixed;
    std::wstring dll = folder + kClientDll;
    if (!absolute_local_path(folder) || !file_exists(dll))
      return failure(
          "no WebView2 runtime in the folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER (" +
          narrow(folder) + ")");
    return RuntimeLocation{dll, 1};
  }
  for (const wchar_t* channel : kChannels) {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      std::wstring folder = registered_folder(root, channel);
      if (folder.empty() || !absolute_local_path(folder) || !version_supported(folder)) continue;
      std::wstring dll = folder + kClientDll;
      if (file_exists(dll)) return RuntimeLocation{dll, 0};
    }
  }
  return failure(
      "the Microsoft Edge WebView2 Runtime is not installed (no usable registration found); "
      "install it from https://developer.microsoft.com/microsoft-edge/webview2/ and start "
      "again");
}

Status create_environment(const RuntimeLocation& where, const std::wstring& user_data_folder,
                          const std::wstring& browser_args,
                          std::function<void(HRESULT, ComPtr<ICoreWebView2Environment>)> done) {
  auto fn = load_export(where.client_dll);
  if (!fn) return Status::failure(fn.error());
  auto options = ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new Options(browser_args));
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [done = std::move(done)](HRESULT hr, ICoreWebView2Environment* env) -> HRESULT {
        // Ask again for the interface, as what the runtime hands over may be a later version.
        ComPtr<ICoreWebView2Environment> held;
        if (SUCCEEDED(hr) && env)
          held = ComPtr<ICoreWebView2Environment>::retain(env).as<ICoreWebView2Environment>();
        if (SUCCEEDED(hr) && !held) hr = E_NOINTERFACE;
        done(hr, std::move(held));
        return S_OK;
      });
  HRESULT hr =
      (*fn)(TRUE, where.runtime_type, user_data_folder.c_str(), options.get(), handler.get());
  if (FAILED(hr)) return Status::failure(error_text("cannot start the WebView2 runtime", hr));
  return Status::success();
}

}  // namespace orvane::fw::detail::win32

namespace orvane::fw {

Result<std::filesystem::path> find_webview_runtime() {
  auto found = detail::win32::find_runtime();
  if (!found) return failure(found.error());
  return std::filesystem::path(found->client_dll);
}

}  // namespace orvane::fw

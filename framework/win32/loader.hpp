// Finding the WebView2 runtime and creating its environment, without the SDK's loader DLL.
#pragma once

#include <functional>
#include <string>

#include "fw/result.hpp"
#include "wv2.hpp"

namespace orvane::fw::detail::win32 {

struct RuntimeLocation {
  std::wstring client_dll;  // ...\EBWebView\x64\EmbeddedBrowserWebView.dll
  int runtime_type = 0;     // 0 installed (Evergreen), 1 a fixed-version folder
};

// Where the runtime is, as the SDK's loader finds it: the folder named by
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER when that is set, else the EdgeUpdate registration of each
// channel (stable first), machine-wide before per user. Fails with a text that names the
// missing runtime.
Result<RuntimeLocation> find_runtime();

// Starts creating an environment with the runtime at `where`; `done` runs on the calling (UI)
// thread, possibly before this returns. A failure to start is returned, and `done` is then
// never called.
Status create_environment(
    const RuntimeLocation& where, const std::wstring& user_data_folder,
    const std::wstring& browser_args,
    std::function<void(HRESULT, wv2::ComPtr<wv2::ICoreWebView2Environment>)> done);

}  // namespace orvane::fw::detail::win32

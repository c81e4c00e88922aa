// The test side of the fake WebView2 runtime: its control export, reached in the process that
// loaded it (the backend loads it through the normal discovery; the test only looks it up).
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>
#include <string>

namespace fake_wv2 {

using Json = nlohmann::ordered_json;

// One request to the fake ({"op": ...}); {"error": ...} when it is not loaded or refuses.
inline Json control(const Json& request) {
  using Control = const char* (*)(const char*);
  HMODULE module = GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
  auto fn = module ? reinterpret_cast<Control>(
                         reinterpret_cast<void*>(GetProcAddress(module, "fake_wv2_control")))
                   : nullptr;
  if (!fn) return Json{{"error", "the fake WebView2 runtime is not loaded"}};
  return Json::parse(fn(request.dump().c_str()), nullptr, false);
}

inline Json op(const std::string& name, Json args = Json::object()) {
  args["op"] = name;
  return control(args);
}

// The latest web view whose parent window has this title (the tests title windows by label).
inline Json window(const std::string& label) {
  return op("window", {{"label", label}});
}

}  // namespace fake_wv2

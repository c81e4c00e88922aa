// Prints the page facilities script as a backend injects it, for the tests that run it in a
// real browser: `fw_page_script webview2|webkit TOKEN`.

#include <cstdio>
#include <string>

#include "bridge.hpp"

int main(int argc, char** argv) {
  using orvane::fw::detail::PageTransport;
  const std::string transport = argc == 3 ? argv[1] : "";
  if (transport != "webview2" && transport != "webkit") {
    std::fputs("usage: fw_page_script webview2|webkit TOKEN\n", stderr);
    return 2;
  }
  const std::string script = orvane::fw::detail::page_facilities_script(
      argv[2], transport == "webkit" ? PageTransport::webkit : PageTransport::webview2);
  std::fwrite(script.data(), 1, script.size(), stdout);
  return 0;
}

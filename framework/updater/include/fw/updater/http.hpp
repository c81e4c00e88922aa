#pragma once

// One small HTTPS client interface for the updater: libcurl on Linux, WinHTTP on Windows.
// Requests are bounded in every way that matters to a background task: connecting, a stalled
// transfer, and the size of the answer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fw/result.hpp"

namespace orvane::fw::updater {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpLimits {
  std::chrono::milliseconds connect_timeout{15000};
  // A transfer slower than `low_speed_bytes` per second for `low_speed_time` is given up.
  std::uint32_t low_speed_bytes = 64;
  std::chrono::seconds low_speed_time{30};
  std::size_t max_body_bytes = 1 << 20;
};

struct HttpClientOptions {
  // Trust these certificates instead of the system's store (tests with a CA of their own). The
  // libcurl client only: the WinHTTP one refuses every request while it is set.
  std::filesystem::path ca_file;
  // Plain http as well as https. Only the Windows client's loopback test sets it.
  bool allow_plain_http = false;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // GET, following redirects only to https addresses (unless plain http is allowed).
  virtual Result<HttpResponse> get(const std::string& url, const Headers& headers,
                                   const HttpLimits& limits) = 0;
};

std::unique_ptr<HttpClient> make_http_client(HttpClientOptions options = {});

}  // namespace orvane::fw::updater

#pragma once

// The glorn tool's side of the hooks endpoint: where it is (hooks.json) and one POST to it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/core/result.hpp"

namespace orvane::cli {

struct HooksAddress {
  std::uint16_t port = 0;
  std::string token;
};

// "port" and "token" of hooks.json; a failure says why there is none to use.
Result<HooksAddress> read_hooks_address(const std::filesystem::path& hooks_file);

struct HooksReply {
  int status = 0;
  std::string body;
};

// POSTs a JSON body to 127.0.0.1 with the bearer token; the whole exchange must finish within
// `limit`. A failure is the connection's error text.
Result<HooksReply> post_to_hooks(const HooksAddress& address, std::string_view target,
                                 std::string body, std::chrono::milliseconds limit);

}  // namespace orvane::cli

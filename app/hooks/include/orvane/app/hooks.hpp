#pragma once

// The local HTTP endpoint for scripts: POST /notify and POST /usage/claude on 127.0.0.1 with a
// bearer token from hooks.json. Connections read their requests side by side; the one hooks
// thread handles each complete request in the order they arrived whole; each accepted request
// becomes one CoreMsg.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/core/msg.hpp"
#include "orvane/core/result.hpp"
#include "orvane/win/channel.hpp"

namespace orvane::app {

inline constexpr std::uint16_t kHooksPort = 51723;
inline constexpr std::size_t kHooksMaxBody = 16384;
inline constexpr std::size_t kHooksRateCount = 10;
inline constexpr std::uint64_t kHooksRateWindowMs = 10000;
// Connections held at once (reading their request or writing its reply), at most: enough that
// the time limits, not the arrival of others, end a stalled connection. Fewer where the process
// may open fewer descriptors. Past it, room is made by closing the connection that made the
// least progress, never a young one while an older stalled one is held.
inline constexpr std::size_t kHooksMaxConnections = 1024;
// How long a new connection is spared while an older stalled one can make room.
inline constexpr std::chrono::milliseconds kHooksConnectionGrace{1000};

// One reply of the endpoint; `msg` is what goes to the core before the reply is written.
struct HooksResponse {
  std::uint16_t status = 202;
  std::string body;
  std::optional<core::CoreMsg> msg;
};

HooksResponse hooks_response(std::uint16_t status, std::string_view text);

// The display text of a hook message: tidied, and cut to 119 characters plus "…" when it is
// longer than 120 characters.
std::string notify_text(std::string_view text);

// The accepted-message log. Times come from a monotonic clock, so a wall clock that steps
// back cannot lock scripts out (nor one that jumps ahead let a burst through).
class RateLimiter {
 public:
  // Records `now_ms` and answers true when fewer than 10 messages were accepted in the
  // 10,000 ms before it; answers false and records nothing otherwise.
  bool admit(std::uint64_t now_ms);

 private:
  std::deque<std::uint64_t> accepted_;
};

// A request as the checks see it, once its size has passed and its body has been read.
struct HooksRequest {
  std::string method;
  std::string target;
  std::optional<std::string> authorization;  // the first "Authorization" header, trimmed
  std::string body;                          // valid UTF-8, else empty
};

// The checks of the reply table from the token on, in their order.
HooksResponse handle_hooks_request(const HooksRequest& request, std::string_view token,
                                   bool hooks_enabled, RateLimiter& limiter,
                                   std::uint64_t monotonic_ms);

// True when `header` equals "Bearer " + token; the time taken depends on the lengths only.
bool token_matches(std::string_view header, std::string_view token);

struct HooksServerOptions {
  // The request head must arrive within this time of the connection, and the body within this
  // time of the head; a client that stalls gets what arrived answered (or, without a head,
  // its connection closed), so no local process can hold the endpoint.
  std::chrono::milliseconds read_limit{3000};
  std::chrono::milliseconds write_limit{3000};
  // Monotonic milliseconds for the rate limit.
  std::function<std::uint64_t()> clock;
  // Connections held at once; 0: as many as the descriptor budget allows, up to
  // kHooksMaxConnections.
  std::size_t max_connections = 0;
};

// How many connections the endpoint may hold in this process: kHooksMaxConnections, or fewer
// when the descriptor limit leaves less room beside the rest of the program.
std::size_t hooks_connection_budget();

// A listening socket on the loopback address and the loop that serves it.
class HooksServer {
 public:
  // Binds exclusively: no other program may share the port.
  static Result<std::unique_ptr<HooksServer>> bind(std::string_view host, std::uint16_t port);
  ~HooksServer();
  HooksServer(const HooksServer&) = delete;
  HooksServer& operator=(const HooksServer&) = delete;

  std::uint16_t port() const;

  // Serves requests, each handled when it is complete, until the listening socket fails or
  // stop() is called.
  void serve(const Sender<core::CoreMsg>& core, const std::string& token,
             const std::shared_ptr<std::atomic<bool>>& hooks_enabled,
             HooksServerOptions options = {});

  // Ends serve() from any thread.
  void stop();

 private:
  struct Impl;
  explicit HooksServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The hooks thread's body: serves until the server gives no more requests.
void hooks_server(Sender<core::CoreMsg> core, std::string token,
                  std::shared_ptr<HooksServer> server,
                  std::shared_ptr<std::atomic<bool>> hooks_enabled);

// hooks.json: the token it holds (none when the file is missing, unreadable, not a JSON
// object or has no string "token"), and the rewrite with "port" and "token", readable by the
// user alone.
std::optional<std::string> read_hooks_token(const std::filesystem::path& hooks_file);
Status write_hooks_file(const std::filesystem::path& hooks_file, std::uint16_t port,
                        std::string_view token);

struct HooksStarted {
  std::uint16_t port = 0;
  // The program lets it serve for its whole life; stop() ends the hooks thread (for tests,
  // which must not leave threads behind them at exit).
  std::shared_ptr<HooksServer> server;
};

// Start-up of the endpoint: reads or makes the token, binds 127.0.0.1 on 51723 or else any free
// port, starts the hooks thread and rewrites hooks.json in `data_dir`. None when there is no
// token to be had (nothing to report); a failure carries the second bind's error text for
// "orvane: hooks unavailable: ".
std::optional<Result<HooksStarted>> start_hooks(Sender<core::CoreMsg> core,
                                                const std::filesystem::path& data_dir,
                                                std::shared_ptr<std::atomic<bool>> hooks_enabled);

}  // namespace orvane::app

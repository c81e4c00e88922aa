// hooks.json and the start of the endpoint.

#include <nlohmann/json.hpp>
#include <system_error>

#include "orvane/app/files.hpp"
#include "orvane/app/hooks.hpp"
#include "orvane/json/text.hpp"
#include "orvane/win/system.hpp"
#include "orvane/win/thread.hpp"

namespace orvane::app {

// The token comes back only when the file reads without error, parses to a JSON object and holds a
// string "token". A missing file, bad JSON or a token of another type all give nullopt.
std::optional<std::string> read_hooks_token(const std::filesystem::path& hooks_file) {
  FileText file = read_file_text(hooks_file);
  if (file.kind != FileText::Kind::ok) return std::nullopt;
  auto value = json::parse(file.text);
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("token");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Status write_hooks_file(const std::filesystem::path& hooks_file, std::uint16_t port,
                        std::string_view token) {
  // ordered_json keeps the keys in insertion order, so the text reads port first, then token.
  nlohmann::ordered_json value;
  value["port"] = port;
  value["token"] = std::string(token);
  // An indent of -1 gives a single line. The replace handler swaps invalid UTF-8 in the token for
  // a replacement character instead of throwing.
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The token is a secret that scripts must read: the file is the user's alone, also when an
  // older file had wider rights. (On Windows the per-user data folder keeps others out.)
  return write_file_atomic(hooks_file, text, /*owner_only=*/true);
}

std::optional<Result<HooksStarted>> start_hooks(Sender<core::CoreMsg> core,
                                                const std::filesystem::path& data_dir,
                                                std::shared_ptr<std::atomic<bool>> hooks_enabled) {
  const auto hooks_file = data_dir / "hooks.json";
  // A token already in hooks.json is reused, and a new random one is made only when none can be
  // read. If that fails too, the result is an empty optional rather than a Result error.
  std::optional<std::string> token = read_hooks_token(hooks_file);
  if (!token) token = win::random_hex_token();
  if (!token) return std::nullopt;

  // The fixed port is tried first. Port 0 lets the system pick any free one, and the port actually
  // bound is read back from the server for hooks.json.
  auto bound = HooksServer::bind("127.0.0.1", kHooksPort);
  if (!bound) bound = HooksServer::bind("127.0.0.1", 0);
  if (!bound) return Result<HooksStarted>(fail(bound.error()));

  std::shared_ptr<HooksServer> server = std::move(*bound);
  const std::uint16_t port = server->port();
  // The server is shared by the detached serving thread and the returned HooksStarted, so either
  // can outlive the other.
  spawn_detached([core = std::move(core), token = *token, server,
                  hooks_enabled = std::move(hooks_enabled)]() mutable {
    hooks_server(std::move(core), std::move(token), std::move(server), std::move(hooks_enabled));
  });

  // Failures to create the folder or write the file are ignored: the endpoint is already serving
  // by now.
  std::error_code ignored;
  std::filesystem::create_directories(data_dir, ignored);
  (void)write_hooks_file(hooks_file, port, *token);
  return Result<HooksStarted>(HooksStarted{port, std::move(server)});
}

}  // namespace orvane::app

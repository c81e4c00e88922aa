// hooks.json and the start of the endpoint.

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "orvane/app/hooks.hpp"
#include "orvane/win/system.hpp"
#include "orvane/win/thread.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace orvane::app {

namespace {

std::optional<std::string> read_file_text(const std::filesystem::path& path) {
  // libstdc++ reports some read errors (a folder in the file's place) by throwing.
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> read_hooks_token(const std::filesystem::path& hooks_file) {
  std::optional<std::string> text = read_file_text(hooks_file);
  if (!text) return std::nullopt;
  auto value = nlohmann::ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("token");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Status write_hooks_file(const std::filesystem::path& hooks_file, std::uint16_t port,
                        std::string_view token) {
  nlohmann::ordered_json value;
  value["port"] = port;
  value["token"] = std::string(token);
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
#ifdef _WIN32
  // The per-user data folder already keeps other users out.
  std::ofstream out(hooks_file, std::ios::binary | std::ios::trunc);
  if (!out) return fail("can't write " + hooks_file.string());
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) return fail("can't write " + hooks_file.string());
  return ok_status();
#else
  // The token is a secret that scripts must read: the file is the user's alone, also when an
  // older file had wider rights.
  int fd = ::open(hooks_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::error_code(errno, std::system_category()).message());
  auto error = [&] {
    std::string message = std::error_code(errno, std::system_category()).message();
    ::close(fd);
    return fail(std::move(message));
  };
  if (::fchmod(fd, 0600) != 0) return error();
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error();
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(std::error_code(errno, std::system_category()).message());
  return ok_status();
#endif
}

std::optional<Result<HooksStarted>> start_hooks(Sender<core::CoreMsg> core,
                                                const std::filesystem::path& data_dir,
                                                std::shared_ptr<std::atomic<bool>> hooks_enabled) {
  const auto hooks_file = data_dir / "hooks.json";
  std::optional<std::string> token = read_hooks_token(hooks_file);
  if (!token) token = win::random_hex_token();
  if (!token) return std::nullopt;

  auto bound = HooksServer::bind("127.0.0.1", kHooksPort);
  if (!bound) bound = HooksServer::bind("127.0.0.1", 0);
  if (!bound) return Result<HooksStarted>(fail(bound.error()));

  std::shared_ptr<HooksServer> server = std::move(*bound);
  const std::uint16_t port = server->port();
  spawn_detached([core = std::move(core), token = *token, server,
                  hooks_enabled = std::move(hooks_enabled)]() mutable {
    hooks_server(std::move(core), std::move(token), std::move(server), std::move(hooks_enabled));
  });

  std::error_code ignored;
  std::filesystem::create_directories(data_dir, ignored);
  (void)write_hooks_file(hooks_file, port, *token);
  return Result<HooksStarted>(HooksStarted{port, std::move(server)});
}

}  // namespace orvane::app

/*
 * Reads the hooks endpoint's port and token from a JSON file, then sends one HTTP/1.1 POST to that
 * port on the IPv4 loopback address. read_hooks_address turns a missing, unreadable or malformed
 * file into a failure that gives the reason, and its HooksAddress feeds post_to_hooks. The POST
 * chains connect, write and read asynchronously on a private io_context and blocks until the chain
 * ends or times out.
 */
#include "hooks_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "orvane/json/text.hpp"
#include "orvane/win/files.hpp"

namespace orvane::cli {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

}  // namespace

Result<HooksAddress> read_hooks_address(const std::filesystem::path& hooks_file) {
  const win::FileText file = win::read_file_text(hooks_file);
  if (file.kind == win::FileText::Kind::missing) {
    return fail("no hooks.json in " + hooks_file.parent_path().string());
  }
  if (file.kind == win::FileText::Kind::unreadable) {
    return fail("can't read " + hooks_file.string() + ": " + file.error);
  }
  auto value = orvane::json::parse(file.text);
  if (!value.is_object()) return fail(hooks_file.string() + " isn't a JSON object");
  auto port = value.find("port");
  auto token = value.find("token");
  // The port must be an unsigned integer from 1 to 65535, so the cast to uint16_t below keeps its
  // value: 8080 passes, while 70000, 0 and -1 fail here.
  if (port == value.end() || !port->is_number_unsigned() || port->get<std::uint64_t>() == 0 ||
      port->get<std::uint64_t>() > 65535) {
    return fail(hooks_file.string() + " names no port");
  }
  if (token == value.end() || !token->is_string()) {
    return fail(hooks_file.string() + " holds no token");
  }
  return HooksAddress{static_cast<std::uint16_t>(port->get<std::uint64_t>()),
                      token->get<std::string>()};
}

Result<HooksReply> post_to_hooks(const HooksAddress& address, std::string_view target,
                                 std::string body, std::chrono::milliseconds limit) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  http::request<http::string_body> req{http::verb::post, std::string(target), 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(address.port));
  req.set(http::field::user_agent, "glorn");
  req.set(http::field::authorization, "Bearer " + address.token);
  req.set(http::field::content_type, "application/json");
  req.body() = std::move(body);
  req.prepare_payload();

  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  boost::system::error_code failure;
  // One expiry covers connect, write and read together; once it passes, the pending step fails
  // with a timeout error that lands in failure.
  stream.expires_after(limit);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), address.port);
  // Each handler stores only its own error and stops the chain on one; the last stores the read's
  // result, so failure stays clear only if all three steps succeeded.
  stream.async_connect(endpoint, [&](boost::system::error_code ec) {
    if (ec) {
      failure = ec;
      return;
    }
    http::async_write(stream, req, [&](boost::system::error_code ec, std::size_t) {
      if (ec) {
        failure = ec;
        return;
      }
      http::async_read(stream, buffer, res,
                       [&](boost::system::error_code ec, std::size_t) { failure = ec; });
    });
  });
  // Returns once no handler is pending, so the locals the handlers capture by reference outlive
  // them all.
  ioc.run();
  if (failure) return fail(failure.message());
  // Any HTTP status, 401 or 500 included, comes back as a success; the caller reads it.
  return HooksReply{static_cast<int>(res.result_int()), res.body()};
}

}  // namespace orvane::cli

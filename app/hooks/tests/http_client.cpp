#include "http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <thread>
#include <vector>

namespace orvane::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

Reply read_reply(beast::tcp_stream& stream, std::chrono::milliseconds wait) {
  Reply reply;
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  boost::system::error_code ec;
  stream.expires_after(wait);
  bool done = false;
  http::async_read(stream, buffer, res, [&](boost::system::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  auto& ioc = static_cast<asio::io_context&>(stream.get_executor().context());
  ioc.restart();
  ioc.run();
  if (!done || ec) return reply;
  reply.status = static_cast<int>(res.result_int());
  reply.content_type = std::string(res[http::field::content_type]);
  reply.body = res.body();
  return reply;
}

}  // namespace

Reply send_request(std::uint16_t port, const Request& request) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req;
  req.method_string(request.method);
  req.target(request.target);
  req.version(11);
  req.set(http::field::host, "127.0.0.1");
  for (const auto& [name, value] : request.headers) req.insert(name, value);
  req.body() = request.body;
  if (request.chunked) {
    req.chunked(true);
  } else if (!request.body.empty() || request.method == "POST") {
    req.prepare_payload();
  }
  boost::system::error_code ec;
  http::write(stream, req, ec);
  if (ec) return {};
  return read_reply(stream, std::chrono::seconds(5));
}

Reply send_raw(std::uint16_t port, const std::string& raw, std::chrono::milliseconds wait) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  boost::system::error_code ec;
  asio::write(stream.socket(), asio::buffer(raw), ec);
  if (ec) return {};
  return read_reply(stream, wait);
}

struct StalledBodies::Sockets {
  asio::io_context ioc;
  std::vector<tcp::socket> all;
};

StalledBodies::StalledBodies(std::uint16_t port, const std::string& token, std::size_t count)
    : sockets_(std::make_unique<Sockets>()) {
  const std::string head = "POST /notify HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                           "\r\nExpect: 100-continue\r\nContent-Length: 100\r\n\r\n";
  for (std::size_t i = 0; i < count; ++i) {
    auto& socket = sockets_->all.emplace_back(sockets_->ioc);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) asio::write(socket, asio::buffer(head), ec);
  }
  // The Continue is the server's word that it has the head and now waits for the body.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (auto& socket : sockets_->all) {
    socket.non_blocking(true);
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      char buffer[256];
      boost::system::error_code ec;
      const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
      if (ec == asio::error::would_block) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      if (ec) break;
      got.append(buffer, n);
    }
    if (!got.starts_with("HTTP/1.1 100 Continue\r\n\r\n")) continue;
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(std::string_view(R"({"text":)")), ec);
    if (!ec) ++in_body_;
  }
}

bool StalledBodies::all_closed(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<bool> closed(sockets_->all.size(), false);
  for (;;) {
    bool all = true;
    for (std::size_t i = 0; i < closed.size(); ++i) {
      if (closed[i]) continue;
      char buffer[256];
      boost::system::error_code ec;
      sockets_->all[i].read_some(asio::buffer(buffer), ec);
      if (ec && ec != asio::error::would_block) closed[i] = true;  // the end, or a reset
      all = all && closed[i];
    }
    if (all) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

StalledBodies::~StalledBodies() = default;

}  // namespace orvane::test

/*
 * Test-side clients for an endpoint on 127.0.0.1. send_request builds a Beast request, and
 * send_raw writes bytes exactly as given; both hand the stream to read_reply, which runs the
 * stream's own io_context until one response arrives or the wait runs out. StalledBodies opens
 * many sockets that pass the head, get a 100 Continue and then stop partway through the body;
 * all_closed polls until the server has dropped them. ReconnectingStalls keeps clients on a
 * background thread that send a head which never ends and connect again each time the server
 * closes them, counting every connection.
 */
#include "http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace orvane::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The expiry makes tcp_stream cancel the read once the wait has passed, so run always returns; a
// timeout, a read error or a malformed response all give a default-constructed Reply.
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
  // The cast holds because both callers build the stream on an io_context; restart lets run work
  // even if that context had run out of work before.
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
  // Chunked sends Transfer-Encoding, otherwise prepare_payload sets Content-Length; a bodiless
  // POST thus still sends Content-Length: 0, while a bodiless GET sends neither.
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

Reply send_raw(std::uint16_t port, const std::string& raw, std::chrono::milliseconds wait,
               std::chrono::milliseconds pause) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // The pause leaves the server holding an idle connection before any byte arrives.
  if (pause.count() > 0) std::this_thread::sleep_for(pause);
  boost::system::error_code ec;
  asio::write(stream.socket(), asio::buffer(raw), ec);
  if (ec) return {};
  return read_reply(stream, wait);
}

// The sockets are declared after ioc, so they are destroyed before the context they use.
struct StalledBodies::Sockets {
  asio::io_context ioc;
  std::vector<tcp::socket> all;
};

StalledBodies::StalledBodies(std::uint16_t port, const std::string& token, std::size_t count)
    : sockets_(std::make_unique<Sockets>()) {
  // Content-Length is 100, but only 8 body bytes are ever sent, so the server is left waiting for
  // 92 more.
  const std::string head = "POST /notify HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                           "\r\nExpect: 100-continue\r\nContent-Length: 100\r\n\r\n";
  for (std::size_t i = 0; i < count; ++i) {
    auto& socket = sockets_->all.emplace_back(sockets_->ioc);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    // A failed connect or write leaves the socket in the list; its read then fails below and it is
    // not counted.
    if (!ec) asio::write(socket, asio::buffer(head), ec);
  }
  // The Continue is the server's word that it has the head and now waits for the body.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Non-blocking reads return would_block instead of hanging; the single 10 s deadline covers all
  // sockets together.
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
    // Only an exact bare Continue counts; a refusal such as 401 skips the socket, so in_body_
    // counts only the sockets now stalled mid-body.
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
      // Any data that arrives is read and dropped; only EOF or another error marks the socket
      // closed.
      if (ec && ec != asio::error::would_block) closed[i] = true;  // the end, or a reset
      all = all && closed[i];
    }
    if (all) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

StalledBodies::~StalledBodies() = default;

// Content-Length is the body's byte count, e.g. 13 for {"text":"hi"}.
std::string notify_raw(const std::string& token, const std::string& body) {
  return "POST /notify HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// All clients share one io_context run by one thread, so their handlers never run at once.
struct ReconnectingStalls::Clients {
  explicit Clients(std::uint16_t port) : endpoint(asio::ip::make_address("127.0.0.1"), port) {}

  struct Client {
    explicit Client(asio::io_context& ioc) : socket(ioc), retry(ioc) {}
    tcp::socket socket;
    asio::steady_timer retry;
    std::array<char, 256> scratch;
    bool connected_once = false;
  };

  void connect(Client& c) {
    boost::system::error_code ignored;
    // Closing first gives each attempt a fresh socket; the error is ignored because the socket may
    // never have been opened.
    c.socket.close(ignored);
    c.socket.async_connect(endpoint, [this, &c](boost::system::error_code ec) {
      if (ec) {
        // Refused for now (a full backlog): again in a moment, not in a spin.
        c.retry.expires_after(std::chrono::milliseconds(5));
        c.retry.async_wait([this, &c](boost::system::error_code) { connect(c); });
        return;
      }
      ++made;
      if (!c.connected_once) {
        c.connected_once = true;
        ++first_connected;
      }
      // Write errors are ignored: wait then sees the broken socket and reconnects.
      asio::async_write(c.socket, asio::buffer(kStart), [this, &c](boost::system::error_code,
                                                                   std::size_t) { wait(c); });
    });
  }

  // Whatever the server sends, until it closes.
  void wait(Client& c) {
    c.socket.async_read_some(asio::buffer(c.scratch),
                             [this, &c](boost::system::error_code ec, std::size_t) {
                               if (ec) {
                                 connect(c);
                               } else {
                                 wait(c);
                               }
                             });
  }

  // The head lacks its closing blank line, so the server never receives a complete head.
  static constexpr std::string_view kStart = "POST /notify HTTP/1.1\r\nHost: x\r\n";
  asio::io_context ioc;
  tcp::endpoint endpoint;
  // Clients sit behind unique_ptr because handlers hold references to them, which must survive the
  // vector growing.
  std::vector<std::unique_ptr<Client>> all;
  // made counts every successful connect, reconnects included; first_connected counts each client
  // once. Both are atomic because the test thread reads them.
  std::atomic<std::size_t> made{0};
  std::atomic<std::size_t> first_connected{0};
  std::thread thread;
};

ReconnectingStalls::ReconnectingStalls(std::uint16_t port, std::size_t count)
    : clients_(std::make_unique<Clients>(port)) {
  for (std::size_t i = 0; i < count; ++i) {
    auto& c = *clients_->all.emplace_back(std::make_unique<Clients::Client>(clients_->ioc));
    clients_->connect(c);
  }
  // Retries and reads always leave work pending, so run only returns once stop is called.
  clients_->thread = std::thread([c = clients_.get()] { c->ioc.run(); });
}

// Stop before join, or the thread would never end; pending handlers are dropped with the context.
ReconnectingStalls::~ReconnectingStalls() {
  clients_->ioc.stop();
  clients_->thread.join();
}

bool ReconnectingStalls::all_connected(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls every 5 ms until each client has connected at least once, or gives false when the limit
  // passes.
  while (clients_->first_connected < clients_->all.size()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::size_t ReconnectingStalls::connections() const {
  return clients_->made;
}

}  // namespace orvane::test

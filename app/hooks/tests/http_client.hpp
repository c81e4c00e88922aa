#pragma once

// A small blocking HTTP/1.1 client for the tests, on Beast: whole requests, or raw bytes for the
// requests that a well-behaved client would never send.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvane::test {

struct Reply {
  int status = 0;  // 0: the connection closed without a reply
  std::string content_type;
  std::string body;
};

struct Request {
  std::string method = "POST";
  std::string target = "/notify";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;
};

Reply send_request(std::uint16_t port, const Request& request);

// Connects, waits `pause`, writes `raw` as it is, then waits up to `wait` for a reply.
Reply send_raw(std::uint16_t port, const std::string& raw,
               std::chrono::milliseconds wait = std::chrono::seconds(5),
               std::chrono::milliseconds pause = std::chrono::milliseconds(0));

// The head of a good /notify request with `body`, as a client writes it whole.
std::string notify_raw(const std::string& token, const std::string& body);

// Clients that each send the start of a head and then nothing, and connect again the moment
// their connection is closed, on a thread of their own for as long as this lives.
class ReconnectingStalls {
 public:
  ReconnectingStalls(std::uint16_t port, std::size_t count);
  ~ReconnectingStalls();
  ReconnectingStalls(const ReconnectingStalls&) = delete;
  ReconnectingStalls& operator=(const ReconnectingStalls&) = delete;
  // Until every client has connected at least once (false when `limit` passed first).
  bool all_connected(std::chrono::milliseconds limit) const;
  // Connections made so far.
  std::size_t connections() const;

 private:
  struct Clients;
  std::unique_ptr<Clients> clients_;
};

// Connections whose request stalls in its body: each sends a head that declares a body and
// asks for "100 Continue", waits until the server has read that head (and answered the
// Continue), sends the first bytes of its body and then nothing, for as long as it lives.
class StalledBodies {
 public:
  StalledBodies(std::uint16_t port, const std::string& token, std::size_t count);
  ~StalledBodies();
  StalledBodies(const StalledBodies&) = delete;
  StalledBodies& operator=(const StalledBodies&) = delete;
  // How many got as far as their body within the time allowed.
  std::size_t in_body() const { return in_body_; }
  // Whether the server's end of every connection has closed within `limit` (whatever it
  // wrote before).
  bool all_closed(std::chrono::milliseconds limit);

 private:
  struct Sockets;
  std::unique_ptr<Sockets> sockets_;
  std::size_t in_body_ = 0;
};

}  // namespace orvane::test

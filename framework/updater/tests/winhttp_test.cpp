// The WinHTTP client against a plain-http server on loopback that the test runs itself. Its https
// road, against a certificate authority trusted in the test prefix's store, is the black-box update
// run's (app/installer/tests/update_blackbox.py).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "fw/updater/http.hpp"

namespace orvane::fw::updater {
namespace {

// A one-shot HTTP server on a loopback port chosen by the system: its thread accepts one
// connection, reads up to the end of the request headers, sends the fixed reply and closes.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string reply) : reply_(std::move(reply)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 is bound, so the system picks a free port that getsockname then reads back.
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    listen(listener_, 4);
    thread_ = std::thread([this] {
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      char buffer[4096];
      std::string request;
      // Only the header block is read; a request body would be left unread.
      while (request.find("\r\n\r\n") == std::string::npos) {
        int n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, n);
      }
      request_ = request;
      send(client, reply_.data(), static_cast<int>(reply_.size()), 0);
      // Shutting down the send side before closing lets the client read the whole reply before the
      // end of the stream.
      shutdown(client, SD_SEND);
      closesocket(client);
    });
  }
  // Closing the listener makes a still-pending accept fail, so the thread returns and the join
  // cannot hang when no client connected.
  ~LoopbackServer() {
    closesocket(listener_);
    thread_.join();
    WSACleanup();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Joins to wait until the request is stored, then puts a trivial thread in place so the
  // destructor's join still has something to join.
  std::string request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  std::string reply_;
  SOCKET listener_ = INVALID_SOCKET;
  unsigned short port_ = 0;
  std::thread thread_;
  std::string request_;
};

HttpClientOptions plain_http() {
  HttpClientOptions options;
  options.allow_plain_http = true;
  return options;
}

// Content-Length matches the body exactly, and the reason phrase is an arbitrary "X".
std::string reply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

TEST(WinHttp, GetsStatusAndBodyAndSendsTheHeaders) {
  LoopbackServer server(reply(200, R"({"version":"0.4.0"})"));
  auto client = make_http_client(plain_http());
  auto response = client->get(server.url("/v1/update/windows-x86_64/0.3.0"),
                              {{"X-Orvane-Bucket", "37"}}, HttpLimits{});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"version":"0.4.0"})");
  std::string request = server.request();
  EXPECT_EQ(request.rfind("GET /v1/update/windows-x86_64/0.3.0 HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("X-Orvane-Bucket: 37\r\n"), std::string::npos) << request;
}

// A 5000-byte body against a 1000-byte cap.
TEST(WinHttp, AnswerBeyondTheCapFails) {
  LoopbackServer server(reply(200, std::string(5000, 'x')));
  auto client = make_http_client(plain_http());
  auto response = client->get(server.url("/p"), {}, HttpLimits{.max_body_bytes = 1000});
  EXPECT_FALSE(response);
}

// Both rows must fail before any connection is made, port 1 included, with these exact messages.
TEST(WinHttp, RefusesWhatItCannotDoSafely) {
  struct Row {
    HttpClientOptions options;
    std::string url, error;
  } rows[] = {
      {{}, "http://127.0.0.1:1/x", "only https addresses are allowed"},
      // Trusting the system's store would trust more than the caller asked for.
      {{.ca_file = "C:\\ca.pem"},
       "https://127.0.0.1:1/x",
       "a certificate file of its own is not supported by the Windows client"},
  };
  for (const auto& row : rows) {
    auto response = make_http_client(row.options)->get(row.url, {}, HttpLimits{});
    ASSERT_FALSE(response) << row.url;
    EXPECT_EQ(response.error(), row.error);
  }
}

}  // namespace
}  // namespace orvane::fw::updater

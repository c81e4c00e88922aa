// The endpoint over real loopback sockets.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "children.hpp"
#include "http_client.hpp"
#include "orvane/app/hooks.hpp"

namespace orvane::app {
namespace {

using test::Reply;
using test::Request;

constexpr const char* kToken = "5e1f0c0ffee";
constexpr const char* kPlain = "text/plain; charset=UTF-8";

class HooksEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bound = HooksServer::bind("127.0.0.1", 0);
    ASSERT_TRUE(bound.ok()) << bound.error();
    server = std::move(*bound);
    port = server->port();
    HooksServerOptions options;
    options.read_limit = std::chrono::milliseconds(300);
    options.clock = [this] { return clock_ms.load(); };
    thread = std::thread([this, sender = channel.sender, options] {
      server->serve(sender, kToken, enabled, options);
    });
  }
  void TearDown() override {
    server->stop();
    thread.join();
  }

  std::optional<core::CoreMsg> next_msg() {
    return channel.receiver.recv_for(std::chrono::milliseconds(200));
  }

  static Request notify(std::string body) {
    Request r;
    r.headers = {{"Authorization", std::string("Bearer ") + kToken}};
    r.body = std::move(body);
    return r;
  }

  Channel<core::CoreMsg> channel = make_channel<core::CoreMsg>();
  std::shared_ptr<std::atomic<bool>> enabled = std::make_shared<std::atomic<bool>>(true);
  std::atomic<std::uint64_t> clock_ms{0};
  std::unique_ptr<HooksServer> server;
  std::uint16_t port = 0;
  std::thread thread;
};

std::string raw_head(const std::string& head_lines) {
  return "POST /notify HTTP/1.1\r\nHost: x\r\n" + head_lines + "\r\n";
}

// An endpoint of a test's own, serving on its own thread until the end of the scope, whatever
// the test found.
struct OwnEndpoint {
  OwnEndpoint(const Sender<core::CoreMsg>& core, HooksServerOptions options = {}) {
    auto bound = HooksServer::bind("127.0.0.1", 0);
    if (!bound) throw std::runtime_error(bound.error());
    server = std::move(*bound);
    thread = std::thread([this, core, options] {
      server->serve(core, kToken, std::make_shared<std::atomic<bool>>(true), options);
    });
  }
  ~OwnEndpoint() {
    server->stop();
    thread.join();
  }
  std::uint16_t port() const { return server->port(); }
  std::unique_ptr<HooksServer> server;
  std::thread thread;
};

TEST_F(HooksEndpoint, AnswersEveryRowOfTheReplyTable) {
  const std::string auth = std::string("Authorization: Bearer ") + kToken + "\r\n";
  auto with = [](Request r, auto change) {
    change(r);
    return r;
  };
  std::string chunked_long = R"({"text":")" + std::string(20000, 'a') + R"("})";
  std::string padded = R"({"text":"full"})";
  padded.resize(kHooksMaxBody, ' ');
  struct Case {
    const char* name;
    std::variant<Request, std::string> request;  // a request, or raw bytes
    int status;
    std::string body;
    bool sends = false;
  };
  const Case cases[] = {
      // The size is checked before anything else, and the body is never waited for.
      {"oversized", raw_head("Content-Length: 16385\r\n"), 413, "message too large"},
      {"oversized unknown route", "GET /x HTTP/1.1\r\nContent-Length: 99999\r\n\r\n", 413,
       "message too large"},
      {"no token", with(notify(R"({"text":"a"})"), [](Request& r) { r.headers.clear(); }), 401,
       "missing or wrong token: see hooks.json in Orvane's data folder"},
      {"lower-case scheme",
       with(notify(R"({"text":"a"})"),
            [](Request& r) {
              r.headers = {{"Authorization", std::string("bearer ") + kToken}};
            }),
       401, "missing or wrong token: see hooks.json in Orvane's data folder"},
      {"token cut short",
       with(notify(R"({"text":"a"})"),
            [](Request& r) {
              r.headers = {{"authorization", "Bearer 5e1f0c0ffe"}};
            }),
       401, "missing or wrong token: see hooks.json in Orvane's data folder"},
      {"spaces around the header value",
       raw_head("Authorization:   Bearer " + std::string(kToken) + "  \r\nContent-Length: 12\r\n") +
           R"({"text":"a"})",
       202, "", true},
      {"unknown route", with(notify("{}"), [](Request& r) { r.target = "/Notify"; }), 404,
       "unknown route: POST /notify or /usage/claude"},
      {"trailing slash", with(notify("{}"), [](Request& r) { r.target = "/notify/"; }), 404,
       "unknown route: POST /notify or /usage/claude"},
      {"get elsewhere",
       with(notify(""),
            [](Request& r) {
              r.method = "GET";
              r.target = "/";
            }),
       404, "unknown route: POST /notify or /usage/claude"},
      {"get notify", with(notify(""), [](Request& r) { r.method = "GET"; }), 405, "use POST"},
      {"bad json", notify(R"({"text":)"), 400,
       "bad message: EOF while parsing a value at line 1 column 8"},
      {"no body at all", raw_head(auth), 400,
       "bad message: EOF while parsing a value at line 1 column 0"},
      {"not utf-8", notify("{\"text\":\"\xff\"}"), 400,
       "bad message: EOF while parsing a value at line 1 column 0"},
      {"missing field", notify("{}"), 400, "bad message: missing field `text` at line 1 column 2"},
      {"duplicate field", notify(R"({"text":"a","text":"b"})"), 400,
       "bad message: duplicate field `text` at line 1 column 18"},
      {"unknown icon", notify(R"({"text":"a","icon":"rocket"})"), 400,
       "bad message: unknown variant `rocket`, expected one of `terminal`, `check`, `alert`, "
       "`info`, `bell`, `spark` at line 1 column 27"},
      {"blank text", notify(R"({"text":"  \n "})"), 400, "text is empty"},
      {"control characters only", notify(R"({"text":"\u0007\u001b"})"), 400, "text is empty"},
      {"chunked", with(notify(R"(["built","check"])"), [](Request& r) { r.chunked = true; }), 202,
       "", true},
      {"chunked beyond the cap", with(notify(chunked_long), [](Request& r) { r.chunked = true; }),
       400, "bad message: EOF while parsing a string at line 1 column 16384"},
      {"exactly the cap", notify(padded), 202, "", true},
      {"query ignored", with(notify(R"({"text":"q"})"), [](Request& r) { r.target += "?x=1"; }),
       202, "", true},
      {"bad usage report",
       with(notify(R"({"five_hour":{"used_percentage":1}})"),
            [](Request& r) { r.target = "/usage/claude"; }),
       400, "bad usage report: missing field `resets_at` at line 1 column 34"},
      {"usage",
       with(notify(R"({"five_hour":{"used_percentage":85,"resets_at":2000000000}})"),
            [](Request& r) { r.target = "/usage/claude"; }),
       202, "", true},
  };
  for (const auto& c : cases) {
    clock_ms += 20000;  // the rate limit has its own test
    Reply reply = std::holds_alternative<Request>(c.request)
                      ? test::send_request(port, std::get<Request>(c.request))
                      : test::send_raw(port, std::get<std::string>(c.request));
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.body) << c.name;
    EXPECT_EQ(reply.content_type, kPlain) << c.name;
    auto msg = c.sends ? next_msg() : channel.receiver.try_recv();
    EXPECT_EQ(msg.has_value(), c.sends) << c.name;
  }
}

TEST_F(HooksEndpoint, HooksOffRefusesAuthorisedRequestsOnly) {
  enabled->store(false);
  Reply off = test::send_request(port, notify(R"({"text":"a"})"));
  EXPECT_EQ(off.status, 403);
  EXPECT_EQ(off.body, "hooks are off: switch them on in Orvane's Settings");
  Request wrong = notify(R"({"text":"a"})");
  wrong.headers = {{"Authorization", "Bearer nope"}};
  EXPECT_EQ(test::send_request(port, wrong).status, 401);
  enabled->store(true);
  EXPECT_EQ(test::send_request(port, notify(R"({"text":"a"})")).status, 202);
  auto msg = next_msg();
  ASSERT_TRUE(msg);
  EXPECT_EQ(std::get<core::msg::Hook>(*msg).text, "a");
}

TEST_F(HooksEndpoint, EleventhMessageWithinTenSecondsIsRefused) {
  clock_ms = 5000;
  // Refusals of other kinds never count.
  EXPECT_EQ(test::send_request(port, notify("{}")).status, 400);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(test::send_request(port, notify(R"({"text":"n"})")).status, 202) << i;
  }
  Reply eleventh = test::send_request(port, notify(R"({"text":"n"})"));
  EXPECT_EQ(eleventh.status, 429);
  EXPECT_EQ(eleventh.body, "slow down: at most 10 messages per 10 seconds");
  clock_ms = 15000;
  EXPECT_EQ(test::send_request(port, notify(R"({"text":"n"})")).status, 202);
  int received = 0;
  while (channel.receiver.try_recv()) ++received;
  EXPECT_EQ(received, 11);
}

TEST_F(HooksEndpoint, StalledClientsDoNotHoldTheEndpoint) {
  using namespace std::chrono;
  // A body that stops short: the read error keeps what arrived.
  std::string head =
      raw_head(std::string("Authorization: Bearer ") + kToken + "\r\nContent-Length: 40\r\n") +
      R"({"text":)";
  auto start = steady_clock::now();
  Reply stalled = test::send_raw(port, head);
  EXPECT_EQ(stalled.status, 400);
  EXPECT_EQ(stalled.body, "bad message: EOF while parsing a value at line 1 column 8");
  EXPECT_LT(steady_clock::now() - start, seconds(3));

  // Headers that never end get no reply; whoever comes next is served.
  std::thread stalls([&] { test::send_raw(port, "POST /notify HTTP/1.1\r\nHost: x\r\n"); });
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(test::send_request(port, notify(R"({"text":"next"})")).status, 202);
  stalls.join();
}

// Plain loopback connections that send what the test tells them to, and no more.
class Clients {
 public:
  explicit Clients(std::uint16_t port) : port_(port) {}
  boost::asio::ip::tcp::socket& open() {
    auto& socket = sockets_.emplace_back(ioc_);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    return socket;
  }
  std::deque<boost::asio::ip::tcp::socket>& all() { return sockets_; }

  // Whether the server closed `socket` within `wait` (nothing is ever sent back before that).
  static bool closed_within(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds wait) {
    socket.non_blocking(true);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      char byte;
      boost::system::error_code ec;
      socket.read_some(boost::asio::buffer(&byte, 1), ec);
      if (ec != boost::asio::error::would_block) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  std::uint16_t port_;
  boost::asio::io_context ioc_;
  std::deque<boost::asio::ip::tcp::socket> sockets_;  // what open() returned stays valid
};

TEST_F(HooksEndpoint, IdleAndSlowClientsDoNotDelayOthers) {
  using namespace std::chrono;
  // A second endpoint with the real time limit, so the held connections stay held throughout.
  auto bound = HooksServer::bind("127.0.0.1", 0);
  ASSERT_TRUE(bound.ok()) << bound.error();
  std::unique_ptr<HooksServer> patient = std::move(*bound);
  std::thread serving([&, sender = channel.sender] { patient->serve(sender, kToken, enabled); });

  Clients clients(patient->port());
  for (int i = 0; i < 10; ++i) clients.open();  // connected, never a byte
  std::vector<boost::asio::ip::tcp::socket*> slow;
  for (int i = 0; i < 50; ++i) slow.push_back(&clients.open());
  // The slow clients send a request head a byte at a time, for as long as the test lasts.
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    const std::string head = raw_head(std::string("Authorization: Bearer ") + kToken + "\r\n");
    for (std::size_t sent = 0; sent < head.size() && !done; ++sent) {
      for (auto* socket : slow) {
        boost::system::error_code ignored;
        boost::asio::write(*socket, boost::asio::buffer(&head[sent], 1), ignored);
      }
      for (int wait = 0; wait < 20 && !done; ++wait) std::this_thread::sleep_for(milliseconds(10));
    }
  });

  const auto start = steady_clock::now();
  Reply reply = test::send_request(patient->port(), notify(R"({"text":"through"})"));
  const auto took = steady_clock::now() - start;
  done = true;
  dribble.join();
  EXPECT_EQ(reply.status, 202);
  EXPECT_LT(took, seconds(1));
  auto msg = next_msg();
  ASSERT_TRUE(msg);
  EXPECT_EQ(std::get<core::msg::Hook>(*msg).text, "through");
  patient->stop();
  serving.join();
}

// Bodies are read side by side like heads: a good request behind as many stalled bodies as the
// endpoint holds is answered at once (it once waited 3 s behind each, and was closed without a
// reply behind 64).
TEST_F(HooksEndpoint, StalledBodiesDoNotDelayOthers) {
  using namespace std::chrono;
  HooksServerOptions options;  // the real time limit: the bodies stay stalled
  options.max_connections = 64;
  OwnEndpoint patient(channel.sender, options);
  test::StalledBodies stalled(patient.port(), kToken, options.max_connections);
  EXPECT_EQ(stalled.in_body(), options.max_connections);
  const auto start = steady_clock::now();
  Reply reply = test::send_request(patient.port(), notify(R"({"text":"past them"})"));
  const auto took = steady_clock::now() - start;
  EXPECT_EQ(reply.status, 202);
  EXPECT_LT(took, seconds(1));
  auto msg = next_msg();
  ASSERT_TRUE(msg);
  EXPECT_EQ(std::get<core::msg::Hook>(*msg).text, "past them");
}

// A body streamed in bursts past its limit, again and again: however a burst falls against the
// watchdog's tick, the passing of the limit ends the read and what arrived is answered. A limit
// that passed while a read's completion was already queued was once lost, and the read after
// it ran without one for as long as the client liked (about one try in fifteen here).
TEST(HooksLimits, APassedLimitAlwaysEndsTheBodyRead) {
  using namespace std::chrono;
  Channel<core::CoreMsg> channel = make_channel<core::CoreMsg>();
  HooksServerOptions options;
  options.read_limit = milliseconds(100);
  options.write_limit = milliseconds(100);
  OwnEndpoint endpoint(channel.sender, options);

  const std::string head =
      std::string("POST /notify HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ") + kToken +
      "\r\nContent-Length: 16384\r\n\r\n{\"text\":\"";
  struct Shape {
    milliseconds lead;  // from the head to the first burst
    std::size_t burst;
  };
  // Bursts larger than the reader's chunk, which leave bytes in its buffer, around the limit.
  const Shape shapes[] = {{milliseconds(98), 4500}, {milliseconds(100), 16000}};
  const std::string bytes(16000, 'a');
  boost::asio::io_context ioc;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const Shape& shape = shapes[attempt % 2];
    boost::asio::ip::tcp::socket socket(ioc);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), endpoint.port()});
    socket.set_option(boost::asio::ip::tcp::no_delay(true));
    boost::asio::write(socket, boost::asio::buffer(head));
    const auto start = steady_clock::now();
    std::this_thread::sleep_for(shape.lead);
    socket.non_blocking(true);
    // The body never completes: it stops short of its declared length.
    std::size_t left = 16384 - 9 - 20;
    std::string reply;
    while (steady_clock::now() - start < milliseconds(1500)) {
      char buffer[512];
      boost::system::error_code ec;
      const std::size_t n = socket.read_some(boost::asio::buffer(buffer), ec);
      if (!ec) reply.append(buffer, n);
      if (ec && ec != boost::asio::error::would_block) break;
      if (reply.find("\r\n\r\n") != std::string::npos) break;
      if (left > 0) {
        const std::size_t sent =
            socket.write_some(boost::asio::buffer(bytes.data(), std::min(left, shape.burst)), ec);
        left -= ec ? 0 : sent;
      }
      std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 400 "))
        << "try " << attempt << ": no reply "
        << duration_cast<milliseconds>(steady_clock::now() - start).count() << " ms after the head";
  }
}

// Clients that connect again the moment they are closed, many more than the endpoint once held
// (it closed the oldest of 64, so each connection lived some 16 ms): a good client that takes
// its time between connecting and its request, well within the limit, is answered all the same.
TEST(HooksCrowd, AGoodRequestBehindReconnectingStalledClientsIsAnswered) {
  using namespace std::chrono;
  Channel<core::CoreMsg> channel = make_channel<core::CoreMsg>();
  OwnEndpoint endpoint(channel.sender);  // the real limits
  test::ReconnectingStalls crowd(endpoint.port(), 200);
  ASSERT_TRUE(crowd.all_connected(seconds(10))) << crowd.connections() << " connections";
  for (const auto pause : {milliseconds(0), milliseconds(30), milliseconds(200), milliseconds(1000)}) {
    SCOPED_TRACE(std::to_string(pause.count()) + " ms between connecting and the request");
    const std::size_t before = crowd.connections();
    const Reply reply = test::send_raw(
        endpoint.port(), test::notify_raw(kToken, R"({"text":"through"})"), seconds(5), pause);
    EXPECT_EQ(reply.status, 202) << crowd.connections() - before
                                 << " stalled connections were made meanwhile";
    auto msg = channel.receiver.recv_for(seconds(2));
    ASSERT_TRUE(msg);
    EXPECT_EQ(std::get<core::msg::Hook>(*msg).text, "through");
  }
}

// When the endpoint is full, the connection closed is the one that made the least progress:
// those held past the grace go before young ones, and among equals idle ones before one that
// has sent part of its head, the oldest first.
TEST(HooksCrowd, RoomIsMadeFromTheLeastProgressNeverTheYoungWhileOlderOnesStall) {
  using namespace std::chrono;
  Channel<core::CoreMsg> channel = make_channel<core::CoreMsg>();
  HooksServerOptions options;
  options.read_limit = seconds(30);  // nothing ends for its time limit during the test
  options.max_connections = 8;
  OwnEndpoint endpoint(channel.sender, options);
  Clients clients(endpoint.port());
  auto& old_partial = clients.open();
  boost::asio::write(old_partial, boost::asio::buffer(std::string_view("POST /notify HTTP/1.1\r\n")));
  auto& old_idle = clients.open();
  // A sleep, not a wait for something: the two must be older than the grace.
  std::this_thread::sleep_for(kHooksConnectionGrace + milliseconds(200));

  auto& young_partial = clients.open();
  boost::asio::write(young_partial, boost::asio::buffer(std::string_view("POST /no")));
  std::vector<boost::asio::ip::tcp::socket*> young_idle;
  for (int i = 0; i < 5; ++i) young_idle.push_back(&clients.open());
  // Eight held: each newcomer from here on makes room.
  clients.open();
  EXPECT_TRUE(Clients::closed_within(old_idle, milliseconds(2000))) << "the old idle one stays";
  EXPECT_FALSE(Clients::closed_within(old_partial, milliseconds(100)))
      << "a connection with bytes went before an idle one";
  clients.open();
  EXPECT_TRUE(Clients::closed_within(old_partial, milliseconds(2000)))
      << "a young connection went while an older one stalled";
  EXPECT_FALSE(Clients::closed_within(*young_idle.front(), milliseconds(0)));
  // Only young ones are left: the oldest idle one goes, the one with bytes stays.
  EXPECT_EQ(test::send_request(endpoint.port(), [] {
              Request r;
              r.headers = {{"Authorization", std::string("Bearer ") + kToken}};
              r.body = R"({"text":"room"})";
              return r;
            }()).status,
            202);
  EXPECT_TRUE(Clients::closed_within(*young_idle.front(), milliseconds(2000)));
  EXPECT_FALSE(Clients::closed_within(young_partial, milliseconds(0)));
  EXPECT_FALSE(Clients::closed_within(clients.all().back(), milliseconds(0)));
}

TEST(HooksBind, PortIsExclusive) {
  auto first = HooksServer::bind("127.0.0.1", 0);
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = HooksServer::bind("127.0.0.1", (*first)->port());
  EXPECT_FALSE(second.ok());
  EXPECT_FALSE(HooksServer::bind("not an address", 0).ok());
}

// A process started by a careless library takes every inheritable handle along. It gets
// none of the endpoint's sockets: not the listening one (the port would outlive us), not a
// connection accepted before it started, and not one accepted after (on Windows, Asio's own
// accept makes that socket ahead, inheritable, while it waits for a client).
TEST(HooksChildren, AChildTakingEveryInheritableHandleGetsNoneOfTheSockets) {
  Channel<core::CoreMsg> channel = make_channel<core::CoreMsg>();
  HooksServerOptions options;
  options.read_limit = std::chrono::seconds(30);  // the bodies stay stalled until the end
  auto endpoint = std::make_unique<OwnEndpoint>(channel.sender, options);
  const std::uint16_t port = endpoint->port();
  test::StalledBodies before(port, kToken, 1);
  ASSERT_EQ(before.in_body(), 1u);

  const auto marker = std::filesystem::temp_directory_path() /
                      ("orvane-child-" + std::to_string(std::random_device{}()));
  test::InheritingChild child({test::child_probe_exe().string(), "hold", marker.string(), "20"});
  ASSERT_TRUE(child.started());
  auto held = test::wait_for_marker(marker, std::chrono::seconds(20));
  std::filesystem::remove(marker);
  ASSERT_TRUE(held) << "the child did not start";
  test::StalledBodies after(port, kToken, 1);
  ASSERT_EQ(after.in_body(), 1u);

  endpoint.reset();
  EXPECT_TRUE(test::refused(port)) << "the child holds the listening socket";
  EXPECT_TRUE(before.all_closed(std::chrono::seconds(3))) << "the child holds a connection";
  EXPECT_TRUE(after.all_closed(std::chrono::seconds(3)))
      << "the child holds a connection accepted after it started";
  EXPECT_TRUE(test::process_alive(held->pid))
      << "the child ended before the checks (or the endpoint's end waited for it)";
}

}  // namespace
}  // namespace orvane::app

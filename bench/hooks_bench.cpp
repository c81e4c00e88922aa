// The hooks endpoint on loopback: requests per second on its one thread for refused (401) and
// accepted (202) requests, the time from the start of a /notify request to its CoreMsg
// arriving in the core channel, how long a good request waits behind stalled bodies, and whether
// a good client that pauses before its request is answered behind clients that stall and
// reconnect the moment they are closed.

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "orvane/app/hooks.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using orvane::app::HooksServer;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// One running endpoint for the whole program; accepted messages are drained as they come
// unless a benchmark takes them itself.
struct Endpoint {
  explicit Endpoint(bool drain) {
    auto bound = HooksServer::bind("127.0.0.1", 0);
    if (!bound) std::abort();
    server = std::move(*bound);
    port = server->port();
    orvane::app::HooksServerOptions options;
    // Every request in a window of its own: the rate limit never refuses here.
    options.clock = [n = std::uint64_t{0}]() mutable { return (n++) * 10000; };
    serving = std::thread([this, sender = channel.sender, options] {
      server->serve(sender, kToken, std::make_shared<std::atomic<bool>>(true), options);
    });
    if (drain) {
      drainer = std::thread([this] {
        while (!done.load()) channel.receiver.recv_for(std::chrono::milliseconds(50));
      });
    }
  }
  // CPU time the hooks thread has used so far: its capacity, whatever else the machine runs.
  double server_cpu_seconds() {
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(serving.native_handle(), &clock) != 0) return 0;
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }

  ~Endpoint() {
    done = true;
    server->stop();
    serving.join();
    if (drainer.joinable()) drainer.join();
  }

  orvane::Channel<orvane::core::CoreMsg> channel = orvane::make_channel<orvane::core::CoreMsg>();
  std::unique_ptr<HooksServer> server;
  std::uint16_t port = 0;
  std::thread serving, drainer;
  std::atomic<bool> done{false};
};

std::string request(const std::string& token, const std::string& body) {
  return "POST /notify HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Sends one request on a new connection; returns once the reply has been read whole.
class Client {
 public:
  explicit Client(std::uint16_t port) : endpoint_(asio::ip::make_address("127.0.0.1"), port) {}

  void send(const std::string& raw) {
    socket_ = tcp::socket(ioc_);
    socket_.connect(endpoint_);
    socket_.set_option(tcp::no_delay(true));
    asio::write(socket_, asio::buffer(raw));
  }
  // The server answers with Content-Length and then waits for us to close.
  bool finish() {
    std::size_t have = 0;
    for (;;) {
      boost::system::error_code ec;
      have += socket_.read_some(asio::buffer(buffer_.data() + have, buffer_.size() - have), ec);
      if (ec) return false;
      std::string_view text(buffer_.data(), have);
      auto head_end = text.find("\r\n\r\n");
      if (head_end == std::string_view::npos) continue;
      auto cl = text.find("Content-Length: ");
      std::size_t length =
          cl == std::string_view::npos ? 0 : std::stoul(std::string(text.substr(cl + 16, 8)));
      if (have >= head_end + 4 + length) break;
    }
    socket_.close();
    return true;
  }

 private:
  asio::io_context ioc_;
  tcp::endpoint endpoint_;
  tcp::socket socket_{ioc_};
  std::array<char, 4096> buffer_{};
};

Endpoint& draining_endpoint() {
  static Endpoint endpoint(true);
  return endpoint;
}

// One iteration is a batch of requests from several client threads at once, so that the one
// hooks thread never waits for a client; items per second is the endpoint's rate.
void run_batch(benchmark::State& state, const std::string& raw) {
  Endpoint& endpoint = draining_endpoint();
  const int clients = static_cast<int>(state.range(0));
  constexpr int kPerClient = 250;
  std::atomic<int> failures{0};
  const double cpu_before = endpoint.server_cpu_seconds();
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
      threads.emplace_back([&] {
        Client client(endpoint.port);
        for (int i = 0; i < kPerClient; ++i) {
          client.send(raw);
          if (!client.finish()) ++failures;
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  if (failures) state.SkipWithError("requests without a reply");
  const double requests = static_cast<double>(state.iterations() * clients * kPerClient);
  state.SetItemsProcessed(static_cast<std::int64_t>(requests));
  const double cpu = endpoint.server_cpu_seconds() - cpu_before;
  if (cpu > 0) {
    state.counters["server_cpu_us"] = cpu * 1e6 / requests;
    state.counters["server_capacity_per_s"] = requests / cpu;
  }
}

void BM_Refused401(benchmark::State& state) {
  run_batch(state, request("wrong-token", R"({"text":"x"})"));
}
BENCHMARK(BM_Refused401)->Arg(1)->Arg(4)->Arg(8)->MinTime(1.0)->UseRealTime();

void BM_Accepted202(benchmark::State& state) {
  run_batch(state, request(kToken, R"({"text":"Build done","icon":"check","color":"ok"})"));
}
BENCHMARK(BM_Accepted202)->Arg(1)->Arg(4)->Arg(8)->MinTime(1.0)->UseRealTime();

// From the client's connect to the CoreMsg in the receiver's hands.
void BM_NotifyToChannel(benchmark::State& state) {
  static Endpoint endpoint(false);
  Client client(endpoint.port);
  const std::string raw = request(kToken, R"({"text":"Build done"})");
  std::vector<double> micros;
  micros.reserve(100000);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    client.send(raw);
    auto msg = endpoint.channel.receiver.recv_for(std::chrono::seconds(2));
    const auto arrived = std::chrono::steady_clock::now();
    if (!msg) {
      state.SkipWithError("no message");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(arrived - start).count());
    client.finish();
  }
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_NotifyToChannel)->MinTime(1.0)->UseRealTime();

// A good request behind N connections whose bodies stall (the head and the first bytes of a
// body that never comes), with the real time limits: from its connect to its reply.
void BM_BehindStalledBodies(benchmark::State& state) {
  Endpoint& endpoint = draining_endpoint();
  const auto stalled_count = static_cast<std::size_t>(state.range(0));
  const std::string stall = "POST /notify HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                            std::string(kToken) + "\r\nContent-Length: 100\r\n\r\n{\"text\":";
  const std::string good = request(kToken, R"({"text":"past them"})");
  std::vector<double> millis;
  for (auto _ : state) {
    state.PauseTiming();
    asio::io_context ioc;
    std::vector<tcp::socket> stalled;
    for (std::size_t i = 0; i < stalled_count; ++i) {
      auto& socket = stalled.emplace_back(ioc);
      socket.connect({asio::ip::make_address("127.0.0.1"), endpoint.port});
      asio::write(socket, asio::buffer(stall));
    }
    // Every stalled head has arrived and been read before the good request starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    Client client(endpoint.port);
    client.send(good);
    const bool replied = client.finish();
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    if (!replied) {
      state.SkipWithError("the good request was closed without a reply");
      break;
    }
  }
  if (millis.empty()) return;
  std::sort(millis.begin(), millis.end());
  state.counters["median_ms"] = millis[millis.size() / 2];
  state.counters["max_ms"] = millis.back();
}
BENCHMARK(BM_BehindStalledBodies)
    ->Arg(1)
    ->Arg(20)
    ->Arg(64)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A good client that connects, pauses for the argument's milliseconds and then sends its whole
// request, behind 200 clients that send the start of a head, stall, and connect again as soon
// as they are closed: the share of good requests answered, and the stalled connections made a
// second meanwhile.
void BM_BehindReconnectingStalls(benchmark::State& state) {
  Endpoint& endpoint = draining_endpoint();
  const auto pause = std::chrono::milliseconds(state.range(0));
  orvane::test::ReconnectingStalls crowd(endpoint.port, 200);
  if (!crowd.all_connected(std::chrono::seconds(10))) {
    state.SkipWithError("the stalled clients did not connect");
    return;
  }
  const std::string good = request(kToken, R"({"text":"through"})");
  int answered = 0;
  std::vector<double> millis;
  const std::size_t made_before = crowd.connections();
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto reply = orvane::test::send_raw(endpoint.port, good, std::chrono::seconds(5), pause);
    if (reply.status == 202) ++answered;
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::sort(millis.begin(), millis.end());
  state.counters["answered_share"] = double(answered) / double(state.iterations());
  state.counters["median_ms"] = millis[millis.size() / 2];
  state.counters["stalled_connections_per_s"] = double(crowd.connections() - made_before) / seconds;
}
BENCHMARK(BM_BehindReconnectingStalls)
    ->Arg(0)
    ->Arg(30)
    ->Arg(200)
    ->Arg(1000)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

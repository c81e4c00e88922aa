// POST "/notify" on the real hooks endpoint to the "snapshot" event leaving the core for the
// glorn window: the HTTP round trip, the hooks thread, the core channel, the step and the
// snapshot's JSON. Each round starts from a glorn without a moment (the previous one is
// dismissed outside the timing), so every post yields a new snapshot.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>

#include "orvane/app/core_loop.hpp"
#include "orvane/app/hooks.hpp"
#include "orvane/core/state.hpp"
#include "orvane/win/thread.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvane;

class RecordingHost : public app::CoreHost {
 public:
  void emit(std::string_view window, std::string_view event, std::string) override {
    if (window != "glorn" || event != "snapshot") return;
    std::lock_guard lock(mutex_);
    last_ = Clock::now();
    ++count_;
    changed_.notify_all();
  }
  void set_memory_target(bool) override {}
  void media_command(core::MediaControl) override {}
  std::optional<std::filesystem::path> data_dir() override { return std::nullopt; }
  void apply_settings(const core::Settings&) override {}
  void shell_open(const std::string&) override {}
  bool user_busy() override { return false; }

  std::uint64_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // The time of the snapshot that follows `seen` snapshots.
  Clock::time_point wait_past(std::uint64_t seen) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ > seen; });
    return last_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t count_ = 0;
  Clock::time_point last_;
};

void post(std::uint16_t port, const std::string& body) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  std::string request = "POST /notify HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Authorization: Bearer bench-token\r\nContent-Type: application/json\r\n"
                        "Content-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  asio::write(socket, asio::buffer(request));
  boost::system::error_code ec;
  // The endpoint serves one connection at a time: end ours so the next one is taken at once.
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  std::string reply;
  asio::read(socket, asio::dynamic_buffer(reply), ec);  // until the server closes
}

void BM_NotifyToSnapshot(benchmark::State& state) {
  auto host = std::make_shared<RecordingHost>();
  auto channel = make_channel<core::CoreMsg>();
  core::CoreState model = core::initial_state(core::Settings{});
  auto latest = std::make_shared<app::LatestSnapshot>(core::core_snapshot(model));
  auto own = channel.sender;
  auto rx = std::make_shared<Receiver<core::CoreMsg>>(std::move(channel.receiver));
  spawn_detached([model, rx, own, host, latest]() mutable {
    app::core_loop(std::move(model), std::move(*rx), std::move(own), host, latest);
  });

  auto bound = app::HooksServer::bind("127.0.0.1", 0);
  if (!bound) {
    state.SkipWithError(bound.error().c_str());
    return;
  }
  std::shared_ptr<app::HooksServer> server = std::move(bound.value());
  const std::uint16_t port = server->port();
  auto enabled = std::make_shared<std::atomic<bool>>(true);
  std::thread serving([server, tx = channel.sender, enabled] {
    app::HooksServerOptions options;
    // The endpoint's rate limit (10 in 10 s) would throttle the loop: each request looks 2 s
    // after the last.
    auto fake = std::make_shared<std::uint64_t>(0);
    options.clock = [fake] { return *fake += 2000; };
    server->serve(tx, "bench-token", enabled, options);
  });

  std::vector<double> samples;
  int round = 0;
  for (auto _ : state) {
    std::uint64_t seen = host->count();
    auto start = Clock::now();
    post(port, R"({"text":"round )" + std::to_string(++round) + R"("})");
    auto left = host->wait_past(seen);
    double seconds = std::chrono::duration<double>(left - start).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1e6);

    // Dismiss the moment so the next post shows one again.
    seen = host->count();
    channel.sender.send(core::msg::Intent{core::Intent{core::intent::ClickMoment{}}});
    host->wait_past(seen);
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) state.counters["median_us"] = samples[samples.size() / 2];
  server->stop();
  serving.join();
}
BENCHMARK(BM_NotifyToSnapshot)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

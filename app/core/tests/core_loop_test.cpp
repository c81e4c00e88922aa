#include "orvane/app/core_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/app/files.hpp"
#include "orvane/app/state_file.hpp"
#include "orvane/core/settings_json.hpp"
#include "orvane/core/snapshot_json.hpp"
#include "orvane/win/thread.hpp"

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <tlhelp32.h>
#endif

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path fresh_dir() {
  std::random_device rd;
  auto dir = fs::temp_directory_path() / ("orvane-core-loop-" + std::to_string(rd()));
  fs::remove_all(dir);
  return dir;
}

std::string file_text(const fs::path& p) {
  auto f = read_file_text(p);
  return f.kind == FileText::Kind::ok
             ? f.text
             : "<" + std::string(f.kind == FileText::Kind::missing ? "missing" : "unreadable") +
                   ">";
}

// Records what the core asks of the application, one line per call.
class Recorder : public CoreHost {
 public:
  explicit Recorder(fs::path dir) : dir_(std::move(dir)) {}

  void emit(std::string_view window, std::string_view event, std::string payload) override {
    add(std::string(window) + " " + std::string(event) + " " + payload);
  }
  void set_memory_target(bool active) override { add(active ? "memory normal" : "memory low"); }
  void media_command(core::MediaControl c) override {
    add("media " + std::string(core::to_text(c)));
  }
  std::optional<fs::path> data_dir() override { return dir_; }
  void apply_settings(const core::Settings&) override {
    // What the file holds at the moment the platform is told.
    add("apply " + file_text(dir_ / "settings.json"));
  }
  void shell_open(const std::string& path) override { add("open " + path); }
  bool user_busy() override { return busy; }
  std::optional<core::StatsCounters> read_stats() override { return stats; }

  // Waits until at least `n` lines were recorded; all lines so far.
  std::vector<std::string> wait_for(std::size_t n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return lines_.size() >= n; });
    return lines_;
  }

  // Waits until the line `line` was recorded; all lines so far.
  std::vector<std::string> wait_until(const std::string& line,
                                      std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] {
      return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    });
    return lines_;
  }

  // Waits until a line holding `part` was recorded.
  void wait_for_part(std::string_view part, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] {
      return std::any_of(lines_.begin(), lines_.end(),
                         [&](const std::string& l) { return l.find(part) != std::string::npos; });
    });
  }

  // Set before the first message; the channel orders these writes before the core's reads.
  bool busy = false;
  std::optional<core::StatsCounters> stats;

 private:
  void add(std::string line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    changed_.notify_all();
  }

  fs::path dir_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// A running core thread. It never ends (it holds its own sender), like the program's; each
// test leaves its thread blocked on an idle channel.
struct Core {
  explicit Core(core::Settings settings = {}) : Core(fresh_dir(), true, settings) {}
  // Another start of the program over the same data folder, which it leaves in place.
  explicit Core(fs::path folder) : Core(std::move(folder), false, {}) {}
  Core(fs::path folder, bool owned, core::Settings settings) : dir(std::move(folder)), owns(owned) {
    host = std::make_shared<Recorder>(dir);
    auto state = core::initial_state(settings);
    latest = std::make_shared<LatestSnapshot>(core::core_snapshot(state));
    auto channel = make_channel<core::CoreMsg>();
    sender = channel.sender;
    auto shared_receiver = std::make_shared<CoreReceiver>(std::move(channel.receiver));
    spawn_detached([state, shared_receiver, own = channel.sender, h = host, l = latest]() {
      core_loop(state, std::move(*shared_receiver), own, h, l);
    });
  }
  ~Core() {
    if (owns) fs::remove_all(dir);
  }

  void send(core::CoreMsg m) { ASSERT_TRUE(sender.send(std::move(m))); }
  void intent(const core::Intent& i) { send(core::msg::Intent{i}); }

  fs::path dir;
  bool owns;
  std::shared_ptr<Recorder> host;
  std::shared_ptr<LatestSnapshot> latest;
  CoreSender sender;
};

bool has(const std::string& line, std::string_view part) {
  return line.find(part) != std::string::npos;
}

// Threads of this process, counted by the system.
std::size_t thread_count() {
#ifdef _WIN32
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  std::size_t n = 0;
  THREADENTRY32 e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e)) {
    if (e.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  }
  CloseHandle(snap);
  return n;
#else
  const auto tasks = fs::directory_iterator("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
#endif
}

TEST(DelayedSends, SendsEachWhenDueEarliestFirstTiesInOrder) {
  auto channel = make_channel<core::CoreMsg>();
  DelayedSends later(channel.sender);
  const auto start = std::chrono::steady_clock::now();
  // Years: one wait of this length would overflow the clock and return at once.
  later.schedule(core::msg::TimerDue{1}, UINT64_MAX);
  later.schedule(core::msg::TimerDue{2}, 30'000'000'000'000ull);
  later.schedule(core::msg::TimerDue{3}, 600);
  later.schedule(core::msg::TimerDue{4}, 40);
  later.schedule(core::msg::MomentDue{5}, 40);
  later.schedule(core::msg::TimerDue{6}, 300);
  const std::vector<std::pair<core::CoreMsg, std::chrono::milliseconds>> expected = {
      {core::msg::TimerDue{4}, 40ms},
      {core::msg::MomentDue{5}, 40ms},
      {core::msg::TimerDue{6}, 300ms},
      {core::msg::TimerDue{3}, 600ms}};
  for (const auto& [msg, delay] : expected) {
    auto got = channel.receiver.recv_for(5s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, msg);
    EXPECT_GE(std::chrono::steady_clock::now() - start, delay);
  }
  EXPECT_FALSE(channel.receiver.recv_for(300ms).has_value());
  EXPECT_EQ(later.queued(), 2u);
}

TEST(DelayedSends, ADroppedSendNeverArrives) {
  auto channel = make_channel<core::CoreMsg>();
  DelayedSends later(channel.sender);
  later.schedule(core::msg::TimerDue{1}, 60);
  later.schedule(core::msg::MomentDue{1}, 80);
  later.schedule(core::msg::TimerDue{2}, 100);
  later.drop_if([](const core::CoreMsg& m) { return m == core::CoreMsg(core::msg::TimerDue{1}); });
  EXPECT_EQ(later.queued(), 2u);
  for (const core::CoreMsg& msg :
       {core::CoreMsg(core::msg::MomentDue{1}), core::CoreMsg(core::msg::TimerDue{2})}) {
    auto got = channel.receiver.recv_for(5s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, msg);
  }
  EXPECT_EQ(later.queued(), 0u);
}

// Ended with a send pending far ahead, the thread is gone with its sender: the channel learns at
// once that nobody can send any more. With the core gone first, a due send is dropped.
TEST(DelayedSends, EndingLetsGoOfTheChannel) {
  auto channel = make_channel<core::CoreMsg>();
  {
    DelayedSends later(std::move(channel.sender));
    later.schedule(core::msg::TimerDue{1}, 60'000);
  }
  RecvStatus status = RecvStatus::value;
  EXPECT_FALSE(channel.receiver.recv_for(5s, &status).has_value());
  EXPECT_EQ(status, RecvStatus::disconnected);

  auto other = make_channel<core::CoreMsg>();
  auto sender = other.sender;
  { auto gone = std::move(other.receiver); }
  DelayedSends later(sender);
  later.schedule(core::msg::StatsTick{1}, 1);
  EXPECT_FALSE(sender.connected());
}

TEST(DelayedSends, OnlyAMessageWhoseCounterStillHoldsIsDue) {
  core::CoreState state = core::initial_state({});
  state.moment_seq = 7;
  state.timer_gen = 8;
  state.stats_gen = 9;
  state.privacy_seq = 10;
  const std::vector<std::pair<core::CoreMsg, bool>> cases = {
      {core::msg::MomentDue{7}, true},     {core::msg::MomentDue{6}, false},
      {core::msg::TimerDue{8}, true},      {core::msg::TimerDue{7}, false},
      {core::msg::StatsTick{9}, true},     {core::msg::StatsTick{8}, false},
      {core::msg::PrivacyClear{10}, true}, {core::msg::PrivacyClear{9}, false},
      {core::msg::HelloDone{}, true}};
  for (const auto& [msg, due] : cases) {
    EXPECT_EQ(still_due(msg, state), due) << msg.index();
  }
}

TEST(CoreLoop, CarriesOutEffectsInOrderAndDeliversScheduledMessages) {
  Core core;
  core.send(core::msg::Hook{"Build done", 150, true, core::HookColor::ok, core::HookIcon::check});
  // Shown at once: snapshot, memory level, cue; then the display time runs out through a
  // delayed_send thread: the moment leaves and the glorn goes dormant again.
  auto lines = core.host->wait_for(5);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(has(lines[0],
                  "glorn snapshot {\"v\":11,\"surface\":{\"kind\":\"hidden\"},"
                  "\"moment\":{\"kind\":\"hook\""))
      << lines[0];
  EXPECT_EQ(lines[1], "memory normal");
  EXPECT_EQ(lines[2], "glorn cue \"moment\"");
  EXPECT_TRUE(has(lines[3],
                  "glorn snapshot {\"v\":11,\"surface\":{\"kind\":\"hidden\"},"
                  "\"moment\":null"))
      << lines[3];
  EXPECT_EQ(lines[4], "memory low");
  EXPECT_TRUE(has(core::serialize_snapshot(core.latest->load()), "\"moment\":null"));
  EXPECT_EQ(file_text(core.dir / "settings.json"), "<missing>");
}

// Every timer start, pause and resume and every hover over a moment schedules a message; the
// threads of the process stay as they were.
TEST(CoreLoop, ScheduledMessagesDoNotAddThreads) {
  Core core;
  core.intent(core::intent::Timer{core::timer_cmd::Countdown{3'600'000}});
  core.host->wait_for(1);  // the core and its scheduling thread are running
  const std::size_t before = thread_count();
  for (int i = 0; i < 30; ++i) {
    core.intent(core::intent::Timer{core::timer_cmd::Pause{}});
    core.intent(core::intent::Timer{core::timer_cmd::Resume{}});
  }
  core.send(core::msg::Hook{"hover", 60'000, true, core::HookColor::ok, core::HookIcon::check});
  for (int i = 0; i < 30; ++i) {
    core.intent(core::intent::HoverMoment{true});
    core.intent(core::intent::HoverMoment{false});
  }
  // Messages are taken in order: once this change is announced (after its file is written),
  // every one before it was carried out.
  core.intent(core::intent::Change{core::change::Volume{37}});
  core.host->wait_for_part("settings settings ");
  EXPECT_LE(thread_count(), before);
}

TEST(CoreLoop, QuietTimeSilencesAllCuesButDone) {
  Core core;
  core.host->busy = true;
  core.send(core::msg::Hook{"quiet", 50, true, core::HookColor::neutral, core::HookIcon::bell});
  // The countdown ends through its scheduled TimerDue; its moment's "done" cue plays although
  // the user is busy, while the hook's "moment" cue stayed silent.
  core.intent(core::intent::Timer{core::timer_cmd::Countdown{100}});
  auto lines = core.host->wait_until("glorn cue \"done\"");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "glorn cue \"done\""), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "glorn cue \"moment\""), 0);
  // Its end was stored: a plain countdown that ended leaves "timer": null.
  EXPECT_EQ(file_text(core.dir / "state.json"), R"({"timer":null})");
}

// Two starts over one state.json whose countdown ran out while the program was closed: the
// first shows "Time's up." and stores the end, the second has nothing to show.
TEST(CoreLoop, ASpentCountdownIsShownAtOneStartOnly) {
  const fs::path dir = fresh_dir();
  fs::create_directories(dir);
  std::ofstream(dir / "state.json")
      << R"({"last_hello":"2026-12-15","timer":{"run":{"Until":{"ends_at_ms":1000}},)"
         R"("total_ms":60000,"pomodoro":null}})";
  int shown = 0;  // starts that showed the moment
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    Core core(dir);
    core.send(core::msg::RestoreTimer{read_stored_timer(dir)});
    core.send(core::msg::Reveal{});  // behind the restore: its snapshot marks the restore done
    auto lines = start == 0 ? core.host->wait_until("glorn cue \"done\"") : core.host->wait_for(1);
    ASSERT_FALSE(lines.empty());
    shown += std::any_of(lines.begin(), lines.end(),
                         [](const std::string& line) { return has(line, "Time's up."); });
    EXPECT_EQ(file_text(dir / "state.json"), R"({"last_hello":"2026-12-15","timer":null})");
  }
  EXPECT_EQ(shown, 1);
  fs::remove_all(dir);
}

TEST(CoreLoop, StoresSettingsBeforeApplyingAndAnnouncingThem) {
  Core core;
  core.intent(core::intent::Change{core::change::Volume{250}});
  core::Settings want;
  want.volume = 100;
  auto lines = core.host->wait_for(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(has(lines[0], "glorn snapshot ")) << lines[0];
  EXPECT_TRUE(has(lines[0], "\"volume\":100}")) << lines[0];
  EXPECT_EQ(lines[1], "apply " + core::settings_pretty_json(want));
  EXPECT_EQ(lines[2], "settings settings " + core::settings_compact_json(want));
  EXPECT_FALSE(fs::exists(core.dir / "settings.json.tmp"));
}

TEST(CoreLoop, SamplesStatisticsAndPassesTheOtherEffectsOn) {
  Core core;
  core.host->stats = core::StatsCounters{10, 20, 30, 1000, 400, 5, 6};
  core.send(core::msg::Reveal{});
  core.intent(core::intent::Expand{});
  core.intent(core::intent::SelectTool{core::Tool::stats});
  bool sampled = false;
  for (int i = 0; i < 50 && !sampled; ++i) {
    auto snap = core::serialize_snapshot(core.latest->load());
    sampled = has(snap, "\"stats\":{\"cpu_pct\":null,\"mem_used\":600,\"mem_total\":1000");
    if (!sampled) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(sampled);

  core::NowPlaying np;
  np.title = "Song";
  np.can_next = true;
  core.send(core::msg::Media{np});
  core.intent(core::intent::Media{core::MediaControl::prev});  // not possible: nothing
  core.intent(core::intent::Media{core::MediaControl::next});
  core.send(core::msg::Download{{"/tmp/report.pdf", 2048}});
  core.intent(core::intent::ClickMoment{});
  auto lines = core.host->wait_until("open /tmp/report.pdf");
  const bool media = std::count(lines.begin(), lines.end(), "media next") == 1;
  const bool open = std::count(lines.begin(), lines.end(), "open /tmp/report.pdf") == 1;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "media prev"), 0);
  EXPECT_TRUE(media);
  EXPECT_TRUE(open);
}

}  // namespace
}  // namespace orvane::app

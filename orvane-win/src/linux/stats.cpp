/*
 * Reads CPU, memory and network counters from /proc and shapes them like the Windows counters. The
 * parsers take text rather than files. read_stats_counters reads the three files, hands their text
 * to the parsers, and gives nothing if any read or parse fails. CPU times are turned into 100 ns
 * units, with idle counted inside kernel time. Network bytes are summed only over interfaces that
 * have a device and whose operstate starts with "up". user_busy always returns false here.
 */
#include "orvane/win/stats.hpp"

#include <unistd.h>

#include <charconv>
#include <string>
#include <system_error>
#include <vector>

#include "linux/proc_stats.hpp"
#include "orvane/win/files.hpp"

namespace orvane::win {

namespace proc {

namespace {

// Splits on runs of spaces and tabs, so leading, trailing or repeated blanks yield no empty
// fields.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole field must be digits; "12kB" or "-1" gives nothing.
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

template <typename Fn>
void each_line(std::string_view text, Fn fn) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    // substr with npos takes the rest. A trailing newline empties the text, so no empty last line
    // is passed to `fn`.
    fn(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

std::optional<CpuTimes> parse_stat(std::string_view text, std::uint64_t ticks_per_second) {
  if (ticks_per_second == 0) return std::nullopt;
  std::optional<CpuTimes> out;
  each_line(text, [&](std::string_view line) {
    // Only the first aggregate "cpu" line counts; per-core lines such as "cpu0" do not equal
    // "cpu".
    if (out) return;
    auto f = fields(line);
    if (f.size() < 5 || f[0] != "cpu") return;
    // user nice system idle iowait irq softirq steal (guest time is already inside user)
    std::uint64_t v[8] = {};
    // At least four numbers are required. Kernels that list fewer than eight leave the later slots
    // at zero, and one non-numeric field rejects the line.
    for (std::size_t i = 0; i < 8 && i + 1 < f.size(); ++i) {
      auto n = number(f[i + 1]);
      if (!n) return;
      v[i] = *n;
    }
    // With 100 ticks per second, unit is 100000, because one 10 ms tick is 100000 units of 100 ns.
    const std::uint64_t unit = 10'000'000 / ticks_per_second;
    const std::uint64_t idle = v[3] + v[4];
    CpuTimes t;
    t.idle = idle * unit;
    t.kernel = (v[2] + v[5] + v[6] + v[7] + idle) * unit;
    t.user = (v[0] + v[1]) * unit;
    out = t;
  });
  return out;
}

std::optional<Memory> parse_meminfo(std::string_view text) {
  std::optional<std::uint64_t> total, available;
  each_line(text, [&](std::string_view line) {
    auto f = fields(line);
    if (f.size() < 2) return;
    auto kib = number(f[1]);
    if (!kib) return;
    // /proc/meminfo reports kB; for example 2048 becomes 2097152 bytes.
    if (f[0] == "MemTotal:") total = *kib * 1024;
    if (f[0] == "MemAvailable:") available = *kib * 1024;
  });
  if (!total || !available) return std::nullopt;
  return Memory{*total, *available};
}

std::optional<Octets> parse_net_dev(std::string_view text,
                                    const std::function<bool(std::string_view)>& counted) {
  Octets out;
  bool header = false;
  each_line(text, [&](std::string_view line) {
    const auto colon = line.find(':');
    // Only the header lines contain '|'. Text without them is not taken as /proc/net/dev, even
    // when it holds interface lines.
    if (line.find('|') != std::string_view::npos) {
      header = true;
      return;
    }
    if (colon == std::string_view::npos) return;
    auto name = fields(line.substr(0, colon));
    auto f = fields(line.substr(colon + 1));
    if (name.size() != 1 || f.size() < 9) return;
    if (!counted(name[0])) return;
    auto rx = number(f[0]);
    // After the colon, field 0 is bytes received and field 8 is bytes sent.
    auto tx = number(f[8]);
    if (!rx || !tx) return;
    out.rx += *rx;
    out.tx += *tx;
  });
  if (!header) return std::nullopt;
  return out;
}

}  // namespace proc

namespace {

std::optional<std::string> slurp(const char* path) {
  FileText file = read_file_text(path);
  if (file.kind != FileText::Kind::ok) return std::nullopt;
  return std::move(file.text);
}

// The counterpart of "a hardware interface that is up": it has a device behind it (so not
// loopback, bridges, veth pairs or tunnels) and reports its link as up.
bool hardware_and_up(std::string_view name) {
  const std::string base = "/sys/class/net/" + std::string(name);
  if (access((base + "/device").c_str(), F_OK) != 0) return false;
  auto state = slurp((base + "/operstate").c_str());
  return state && state->starts_with("up");
}

}  // namespace

std::optional<core::StatsCounters> read_stats_counters() {
  auto stat = slurp("/proc/stat");
  auto meminfo = slurp("/proc/meminfo");
  auto netdev = slurp("/proc/net/dev");
  if (!stat || !meminfo || !netdev) return std::nullopt;
  const long tck = sysconf(_SC_CLK_TCK);
  // An unusable sysconf answer falls back to 100 ticks per second.
  auto cpu = proc::parse_stat(*stat, tck > 0 ? static_cast<std::uint64_t>(tck) : 100);
  auto mem = proc::parse_meminfo(*meminfo);
  auto net = proc::parse_net_dev(*netdev, hardware_and_up);
  if (!cpu || !mem || !net) return std::nullopt;
  return core::StatsCounters{cpu->idle,      cpu->kernel, cpu->user, mem->total,
                             mem->available, net->rx,     net->tx};
}

bool user_busy() {
  return false;
}

}  // namespace orvane::win

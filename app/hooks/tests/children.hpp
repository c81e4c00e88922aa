#pragma once

// For the tests of what a process we start gets from us: child_probe (built beside the tests),
// started the careless way, which hands down everything that is inheritable.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

std::filesystem::path child_probe_exe();

// What a holding child_probe wrote to its marker.
struct Marker {
  long long pid = 0;
  std::filesystem::path exe;
};
std::optional<Marker> wait_for_marker(const std::filesystem::path& path,
                                      std::chrono::milliseconds limit);

bool process_alive(long long pid);
void end_process(long long pid);

// A process started with every inheritable descriptor or handle of this one.
class InheritingChild {
 public:
  explicit InheritingChild(const std::vector<std::string>& args);
  ~InheritingChild();
  InheritingChild(const InheritingChild&) = delete;
  InheritingChild& operator=(const InheritingChild&) = delete;
  bool started() const { return pid_ > 0; }
  // The exit status, or none when it still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  long long pid_ = -1;
  void* process_ = nullptr;  // Windows: its process handle
  bool reaped_ = false;
};

// Whether nothing listens on the loopback port any more (a connection is refused).
bool refused(std::uint16_t port);

}  // namespace orvane::test

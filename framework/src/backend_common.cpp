/*
 * Helpers the backends share: a random token, header text checks, a sliding-window limit on
 * reloads, and the report of a lost window.
 */
#include "backend_common.hpp"

#include <cstdio>
#include <random>

#include "core.hpp"

namespace orvane::fw::detail {

std::string random_token() {
  std::random_device rd;
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) s += kHex[rd() & 15];
  return s;
}

// A name may not be empty and may not hold spaces, control bytes, ':' or bytes of 0x80 and above.
// A value may hold any byte except DEL and control bytes other than tab.
bool header_text_ok(const std::string& s, bool name) {
  if (name && s.empty()) return false;
  for (unsigned char c : s) {
    if (c < 0x20 && c != '\t') return false;
    if (c == 0x7f) return false;
    if (name && (c <= ' ' || c == ':' || c >= 0x80)) return false;
  }
  return true;
}

// Drops reloads that are at least window old, then allows one more if fewer than reloads remain.
// With 3 and 60 s, reloads at 0, 10 and 20 s refuse one at 30 s but allow one at 61 s.
bool ReloadBudget::take(Clock::time_point now, int reloads, std::chrono::milliseconds window) {
  while (!reloads_.empty() && now - reloads_.front() >= window) reloads_.pop_front();
  if (int(reloads_.size()) >= reloads) return false;
  reloads_.push_back(now);
  return true;
}

std::string ReloadBudget::past_limit_text(std::chrono::milliseconds window) const {
  return "the web view's page process failed " + std::to_string(reloads_.size() + 1) +
         " times within " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(window).count()) + " s";
}

void report_lost_window(AppCore& core, const WindowOptions& options, const std::string& text) {
  std::string line = "window `" + options.label + "`: " + text;
  if (options.required) {
    core.stop(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace orvane::fw::detail

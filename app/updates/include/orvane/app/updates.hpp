#pragma once

// When the program looks for updates and what becomes of a downloaded one. The updater itself
// (check, download with verification, install) is the framework's; this decides the rhythm: the
// first cycle may install at once when the user allows it, every later one only reports and
// keeps the package for the exit or the settings window's button.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fw/context.hpp"
#include "fw/result.hpp"
#include "fw/updater/updater.hpp"

namespace orvane::app {

// "0" to "99" from the install-id credential (FNV-1a 64 of its UTF-8 bytes, modulo 100);
// "37" when the credential is missing or empty.
std::string update_bucket(const std::optional<std::string>& install_id);

// Any difference in major, minor, patch, pre-release or build offers the version: an older
// signed release is installable too.
bool version_differs(const fw::SemVer& running, const fw::SemVer& offered);

// 60 s when asked to hurry; otherwise six hours plus the current time's position within its
// hour, so that installs spread over a seventh hour.
std::chrono::milliseconds update_wait(bool soon, std::uint64_t now_ms);

// A downloaded package, its signature verified, waiting to be installed.
struct WaitingUpdate {
  fw::updater::Update update;
  std::vector<std::uint8_t> package;
};

// What the loop needs from the program; the shell wires it to the framework, the credential
// store, the core channel and `Ready`; tests wire it to recorders.
struct UpdateLoopHost {
  std::function<std::optional<std::string>()> install_id;
  // Builds the updater with the request header "X-Orvane-Bucket" = bucket.
  std::function<fw::Result<fw::updater::Updater>(const std::string& bucket)> build_updater;
  // Whether an update may be installed right away on the first cycle.
  std::function<bool()> auto_update_allowed;
  std::function<void(const std::string& version)> send_update_ready;
  std::function<void(WaitingUpdate)> keep;  // into Ready, replacing what waited
  std::function<std::uint64_t()> now_ms;
  std::function<bool()> update_soon;
  // Sleeps; false ends the loop (only tests end it).
  std::function<bool(std::chrono::milliseconds)> sleep;
  // The installer has started: the program ends, through its loop, so that it can be replaced.
  std::function<void()> end_for_installer;
};

// Runs cycle after cycle; returns only after an immediate installation was tried (the program then
// ends for the installer when it started) or when `sleep` says to stop.
void update_loop(const UpdateLoopHost& host);

// The header every request carries.
inline constexpr const char* bucket_header = "X-Orvane-Bucket";

}  // namespace orvane::app

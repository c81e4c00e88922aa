#pragma once

// state.json in the application data folder: "last_hello" (written by the command view_ready)
// and "timer" (written by the core), plus whatever other keys the file holds, which survive
// every rewrite in their order and with their text exactly as written (a number is not
// re-printed, an integer beyond 64 bits keeps its digits). Every read-change-write of the file
// holds the one process-wide lock, so neither writer loses the other's key.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/result.hpp"
#include "orvane/core/timer.hpp"
#include "orvane/json/text.hpp"

namespace orvane::app {

// Takes the process-wide state.json lock; a lock that cannot be taken stops the process.
std::unique_lock<std::mutex> lock_state_file();

std::filesystem::path state_path(const std::filesystem::path& data_dir);

using StateMembers = std::vector<json::RawMember>;

// The members of state.json's text as written. Text that is not UTF-8, does not parse, is
// nested too deep or holds no object: no members. A key repeated at the top level keeps its
// first place and its last value.
StateMembers state_members(std::string_view text);

// With the lock held: the members of the file; a missing or unreadable file has none.
StateMembers read_state_members(const std::filesystem::path& data_dir);

// With the lock held: writes the members as one compact object through state.json.tmp.
Status write_state_members(const std::filesystem::path& data_dir, const StateMembers& members);

// The timer that the members hold: none without a "timer" member or when it does not read.
std::optional<core::Timer> timer_in_state(const StateMembers& members);

// Sets "timer" (an existing member keeps its place, a new one goes last). False when the
// member already held that timer, compared as JSON values, so that nothing needs writing.
bool set_timer_in_state(StateMembers& members, const std::optional<core::Timer>& timer);

// Start-up read: takes the lock, reads the stored timer (none when anything is amiss) and
// never writes the file.
std::optional<core::Timer> read_stored_timer(const std::optional<std::filesystem::path>& data_dir);

// The StoreTimer effect: takes the lock, sets "timer" and rewrites the file only when its
// content changed. A file that holds no object is replaced by one holding only "timer", as an
// unreadable file is.
void store_timer(const std::optional<std::filesystem::path>& data_dir,
                 const std::optional<core::Timer>& timer);

}  // namespace orvane::app

#pragma once

// state.json in the application data folder: "last_hello" (written by the command view_ready)
// and "timer" (written by the core), plus whatever other keys the file holds, which survive
// every rewrite in their order. Every read-change-write of the file holds the one
// process-wide lock, so neither writer loses the other's key.

#include <filesystem>
#include <mutex>
#include <optional>

#include "orvane/core/json_read.hpp"
#include "orvane/core/result.hpp"
#include "orvane/core/timer.hpp"

namespace orvane::app {

// Takes the process-wide state.json lock; a lock that cannot be taken stops the process.
std::unique_lock<std::mutex> lock_state_file();

std::filesystem::path state_path(const std::filesystem::path& data_dir);

// With the lock held: the parsed document, always an object. A missing or unreadable file,
// text that is not UTF-8 or does not parse, JSON that is no object: an empty object. A key
// repeated at the top level keeps its first place and its last value. Setting a key with
// operator[] keeps an existing key's place and appends a new one.
core::json::Value read_state_document(const std::filesystem::path& data_dir);

// With the lock held: writes the compact document through state.json.tmp.
Status write_state_document(const std::filesystem::path& data_dir, const core::json::Value& doc);

// Start-up read: takes the lock, reads the stored timer (none when anything is amiss) and
// never writes the file.
std::optional<core::Timer> read_stored_timer(const std::optional<std::filesystem::path>& data_dir);

// The StoreTimer effect: takes the lock, sets "timer" and rewrites the file only when its
// content changed. A file that holds no object is replaced by one holding only "timer", as an
// unreadable file is.
void store_timer(const std::optional<std::filesystem::path>& data_dir,
                 const std::optional<core::Timer>& timer);

}  // namespace orvane::app

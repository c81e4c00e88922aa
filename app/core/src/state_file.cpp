#include "orvane/app/state_file.hpp"

#include <system_error>

#include "orvane/app/files.hpp"
#include "orvane/core/text.hpp"
#include "orvane/core/timer_json.hpp"
#include "orvane/win/thread.hpp"

namespace orvane::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTimerKey = "timer";

std::mutex& state_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::unique_lock<std::mutex> lock_state_file() {
  try {
    return std::unique_lock<std::mutex>(state_mutex());
  } catch (const std::system_error&) {
    fatal("failed to lock state.json");
  }
}

fs::path state_path(const fs::path& data_dir) {
  return data_dir / "state.json";
}

StateMembers state_members(std::string_view text) {
  if (!core::is_valid_utf8(text)) return {};
  // JSON that is no object (an array, a number, null) holds nothing of ours either.
  return json::object_members(text).value_or(StateMembers{});
}

StateMembers read_state_members(const fs::path& data_dir) {
  // Missing and unreadable alike: no members, and the next store replaces the content.
  const FileText file = read_file_text(state_path(data_dir));
  if (file.kind != FileText::Kind::ok) return {};
  return state_members(file.text);
}

Status write_state_members(const fs::path& data_dir, const StateMembers& members) {
  return write_file_atomic(state_path(data_dir), json::object_text(members));
}

std::optional<core::Timer> timer_in_state(const StateMembers& members) {
  const json::RawMember* entry = json::find_member(members, kTimerKey);
  if (!entry) return std::nullopt;
  auto value = core::json::parse_json(entry->value_text);
  if (!value) return std::nullopt;
  auto timer = core::read_timer(*value);
  if (!timer) return std::nullopt;
  return std::move(*timer);
}

bool set_timer_in_state(StateMembers& members, const std::optional<core::Timer>& timer) {
  const core::json::Value now = core::timer_to_json(timer);
  if (const json::RawMember* entry = json::find_member(members, kTimerKey)) {
    auto before = core::json::parse_json(entry->value_text);
    if (before && *before == now) return false;
  }
  // Our own records hold only numbers and fixed names: the dump cannot meet invalid UTF-8.
  json::set_member(members, kTimerKey, now.dump());
  return true;
}

std::optional<core::Timer> read_stored_timer(const std::optional<fs::path>& data_dir) {
  auto lock = lock_state_file();
  if (!data_dir) return std::nullopt;
  return timer_in_state(read_state_members(*data_dir));
}

void store_timer(const std::optional<fs::path>& data_dir, const std::optional<core::Timer>& timer) {
  auto lock = lock_state_file();
  if (!data_dir) return;
  StateMembers members = read_state_members(*data_dir);
  if (!set_timer_in_state(members, timer)) return;
  (void)write_state_members(*data_dir, members);  // a failure is dropped: the next change retries
}

}  // namespace orvane::app

#include "orvane/app/state_file.hpp"

#include <system_error>

#include "orvane/app/files.hpp"
#include "orvane/core/text.hpp"
#include "orvane/core/timer_json.hpp"
#include "orvane/win/thread.hpp"

namespace orvane::app {

namespace fs = std::filesystem;
using core::json::Value;

namespace {

std::mutex& state_mutex() {
  static std::mutex mutex;
  return mutex;
}

// A key given twice at the top level: the first place, the last value (what view_ready and the
// core then change is the one entry that is written back).
Value without_repeated_keys(Value doc) {
  if (!doc.is_object()) return doc;
  Value out = Value::object();
  auto& members = static_cast<Value::object_t::Container&>(out.get_ref<Value::object_t&>());
  for (auto& m : static_cast<Value::object_t::Container&>(doc.get_ref<Value::object_t&>())) {
    bool found = false;
    for (auto& kept : members) {
      if (kept.first == m.first) {
        kept.second = std::move(m.second);
        found = true;
        break;
      }
    }
    if (!found) members.emplace_back(m.first, std::move(m.second));
  }
  return out;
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

Value read_state_document(const fs::path& data_dir) {
  // Missing and unreadable alike: an empty object, which the next store replaces.
  const FileText file = read_file_text(state_path(data_dir));
  if (file.kind != FileText::Kind::ok || !core::is_valid_utf8(file.text)) return Value::object();
  auto doc = core::json::parse_json(file.text);
  // JSON that is no object (an array, a number, null) holds nothing of ours either.
  if (!doc || !doc->is_object()) return Value::object();
  return without_repeated_keys(std::move(*doc));
}

Status write_state_document(const fs::path& data_dir, const Value& doc) {
  // Every string in the document came through the parser or from us: valid UTF-8; the
  // replacing handler only makes the dump unable to throw.
  return write_file_atomic(state_path(data_dir),
                           doc.dump(-1, ' ', false, Value::error_handler_t::replace));
}

std::optional<core::Timer> read_stored_timer(const std::optional<fs::path>& data_dir) {
  auto lock = lock_state_file();
  if (!data_dir) return std::nullopt;
  return core::timer_from_state(read_state_document(*data_dir));
}

void store_timer(const std::optional<fs::path>& data_dir, const std::optional<core::Timer>& timer) {
  auto lock = lock_state_file();
  if (!data_dir) return;
  Value before = read_state_document(*data_dir);
  Value after = core::state_with_timer(before, timer);
  if (after == before) return;
  (void)write_state_document(*data_dir, after);  // a failure is dropped: the next change retries
}

}  // namespace orvane::app

/*
 * Reads and writes a Timer as JSON. read_timer takes either a positional array of two or three
 * values or an object with the fields run, total_ms and an optional pomodoro. Both forms pass each
 * value to read_timer_field by its index in kTimerFields, and that function dispatches to
 * read_run, read_uint or read_pomodoro. The run is a map with exactly one key, Until or Paused,
 * that holds a single number. timer_to_json writes the object form and always includes pomodoro
 * (null when absent), so its output reads back through read_timer.
 */
#include "orvane/core/timer_json.hpp"

#include <array>
#include <string_view>

namespace orvane::core {

namespace {

using json::FieldSpec;
using json::Value;

// The order here gives the index that read_timer_field switches on: 0 is run, 1 is total_ms, and
// anything higher is pomodoro.
constexpr std::array<std::string_view, 3> kTimerFields = {"run", "total_ms", "pomodoro"};
// Index 0 is Until and index 1 is Paused; read_run branches on that index.
constexpr std::array<std::string_view, 2> kRunNames = {"Until", "Paused"};
constexpr std::array<std::string_view, 1> kEndsField = {"ends_at_ms"};
constexpr std::array<std::string_view, 1> kLeftField = {"left_ms"};
constexpr std::array<std::string_view, 2> kPomodoroFields = {"phase", "focus_done"};

template <typename T>
Status assign(Result<T> r, T& out) {
  if (!r) return fail(r.error());
  out = std::move(*r);
  return ok_status();
}

Result<RunState> read_run(const Value& v) {
  if (!v.is_object()) return fail(json::invalid_type(v, "enum RunState"));
  // A variant is written as a map with exactly one key, e.g. {"Until":{"ends_at_ms":5}}; a map
  // with zero keys or two keys is rejected here.
  if (v.size() != 1) return fail(json::invalid_value("map", "map with a single key"));
  const auto member = v.items().begin();
  // The key is wrapped in a Value so that the shared name reader can match it against kRunNames,
  // which yields 0 or 1.
  auto which = json::read_name_index(Value(member.key()), kRunNames);
  if (!which) return fail(which.error());
  const Value& body = member.value();
  // Both object and sequence bodies are handed to read_fields; any other type fails with a message
  // naming the variant.
  if (!body.is_object() && !body.is_array()) {
    return fail(json::invalid_type(
        body, *which == 0 ? "struct variant RunState::Until" : "struct variant RunState::Paused"));
  }
  std::uint64_t n = 0;
  // Both variants carry one u64 field, so this single lambda fills n whichever field list is read.
  auto read_n = [&](std::size_t, const Value& f) {
    return assign(json::read_uint<std::uint64_t>(f), n);
  };
  if (*which == 0) {
    if (auto s = json::read_fields(body, FieldSpec{kEndsField, "struct variant RunState::Until"},
                                   read_n);
        !s) {
      return fail(s.error());
    }
    return RunState(Until{n});
  }
  if (auto s =
          json::read_fields(body, FieldSpec{kLeftField, "struct variant RunState::Paused"}, read_n);
      !s) {
    return fail(s.error());
  }
  return RunState(Paused{n});
}

Result<std::optional<Pomodoro>> read_pomodoro(const Value& v) {
  // Null means a plain countdown and yields an empty optional, not an error.
  if (v.is_null()) return std::optional<Pomodoro>();
  if (!v.is_object() && !v.is_array()) return fail(json::invalid_type(v, "struct Pomodoro"));
  Pomodoro p;
  auto s = json::read_fields(
      v, FieldSpec{kPomodoroFields, "struct Pomodoro"}, [&](std::size_t i, const Value& f) {
        // Index 0 is phase, read by name through kPomodoroPhaseNames; index 1 is focus_done, read
        // as a u32.
        if (i == 0) {
          return assign(json::read_named<PomodoroPhase>(f, kPomodoroPhaseNames), p.phase);
        }
        return assign(json::read_uint<std::uint32_t>(f), p.focus_done);
      });
  if (!s) return fail(s.error());
  return std::optional<Pomodoro>(p);
}

// The default branch takes index 2. The array path allows at most 3 values and kTimerFields has 3
// names, so no higher index arrives.
Status read_timer_field(std::size_t i, const Value& f, Timer& t) {
  switch (i) {
    case 0:
      return assign(read_run(f), t.run);
    case 1:
      return assign(json::read_uint<std::uint64_t>(f), t.total_ms);
    default:
      return assign(read_pomodoro(f), t.pomodoro);
  }
}

}  // namespace

Result<Timer> read_timer(const Value& v) {
  Timer t;
  if (v.is_array()) {
    // Length 2 is accepted: t.pomodoro is then never assigned. The message still names 3 elements.
    if (v.size() < 2 || v.size() > 3) {
      return fail(json::invalid_length(v.size(), "struct Timer with 3 elements"));
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto s = read_timer_field(i, v[i], t); !s) return fail(s.error());
    }
    return t;
  }
  // Any type other than array or object fails. In the FieldSpec below, the third argument has bit
  // 2 set, which is the index of pomodoro in kTimerFields.
  if (!v.is_object()) return fail(json::invalid_type(v, "struct Timer"));
  // "pomodoro" may be left out: a plain countdown.
  auto s =
      json::read_fields(v, FieldSpec{kTimerFields, "struct Timer", 1u << 2},
                        [&](std::size_t i, const Value& f) { return read_timer_field(i, f, t); });
  if (!s) return fail(s.error());
  return t;
}

// Writes the single-key run map that read_run expects. The phase is written as the text from
// to_text, which read_named reads back by name.
Value timer_to_json(const Timer& timer) {
  Value run = Value::object();
  if (const auto* until = std::get_if<Until>(&timer.run)) {
    run["Until"] = Value{{"ends_at_ms", until->ends_at_ms}};
  } else {
    // std::get throws if the run is not Paused, the only other variant read_run produces.
    run["Paused"] = Value{{"left_ms", std::get<Paused>(timer.run).left_ms}};
  }
  Value out = Value::object();
  out["run"] = std::move(run);
  out["total_ms"] = timer.total_ms;
  if (timer.pomodoro) {
    Value p = Value::object();
    p["phase"] = std::string(to_text(timer.pomodoro->phase));
    p["focus_done"] = timer.pomodoro->focus_done;
    out["pomodoro"] = std::move(p);
  } else {
    // Written as null rather than left out; read_pomodoro reads null back as an empty optional.
    out["pomodoro"] = nullptr;
  }
  return out;
}

Value timer_to_json(const std::optional<Timer>& timer) {
  // An absent timer becomes a JSON null.
  return timer ? timer_to_json(*timer) : Value(nullptr);
}

}  // namespace orvane::core

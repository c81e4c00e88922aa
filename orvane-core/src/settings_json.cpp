/*
 * Reads and writes the settings document. parse_settings checks UTF-8 and parses JSON. It accepts
 * either an object keyed by kSettingsKeys or a positional array of up to ten values in the same
 * order, routes each value through read_key by index, and then clamps the whole result. Fields
 * absent from the input keep their Settings defaults, and unknown object keys are ignored.
 * append_settings is the single writer behind the pretty, compact and appending forms, and
 * settings_to_json reparses the compact text into a json::Value.
 */
#include "orvane/core/settings_json.hpp"

#include <array>

#include "orvane/core/text.hpp"

namespace orvane::core {

namespace {

using json::Value;

// The index of each name is both its case number in read_key and its bit in the parse's seen mask,
// so this order and the switch must stay in step.
constexpr std::array<std::string_view, 10> kSettingsKeys = {
    "invisible", "moments_off", "pomodoro",           "sounds",      "volume",
    "hooks",     "open_mode",   "start_with_windows", "auto_update", "monitor"};
// The order matches read_length's slot choice: index 0 is focus, 1 is the short break and 2 is the
// long break.
constexpr std::array<std::string_view, 3> kPomodoroKeys = {"focus_min", "short_break_min",
                                                           "long_break_min"};

// Stores the value only on success; on error, out is left as it was and the error is passed back.
template <typename T>
Status assign(Result<T> r, T& out) {
  if (!r) return fail(r.error());
  out = std::move(*r);
  return ok_status();
}

// Any index past 1 picks the long break, so callers keep i below kPomodoroKeys.size().
Status read_length(std::size_t i, const Value& v, PomodoroLengths& out) {
  std::uint32_t* slot = i == 0   ? &out.focus_min
                        : i == 1 ? &out.short_break_min
                                 : &out.long_break_min;
  return assign(json::read_uint<std::uint32_t>(v), *slot);
}

Status read_pomodoro(const Value& v, PomodoroLengths& out) {
  // An array fills the lengths in key order, and a shorter array leaves the later lengths as they
  // were; for example, [25] sets only focus_min.
  if (v.is_array()) {
    if (v.size() > kPomodoroKeys.size()) {
      return fail(json::invalid_length(v.size(), "3 elements in sequence"));
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto s = read_length(i, v[i], out); !s) return s;
    }
    return ok_status();
  }
  if (!v.is_object()) return fail(json::invalid_type(v, "struct PomodoroLengths"));
  // One bit per key is set on first sight, so a second occurrence of the same key fails instead of
  // overwriting. Unknown keys match nothing and are skipped.
  unsigned seen = 0;
  for (const auto& member : v.items()) {
    for (std::size_t i = 0; i < kPomodoroKeys.size(); ++i) {
      if (member.key() != kPomodoroKeys[i]) continue;
      if (seen & (1u << i)) return fail(json::duplicate_field(member.key()));
      seen |= 1u << i;
      if (auto s = read_length(i, member.value(), out); !s) return s;
    }
  }
  return ok_status();
}

// Replaces the list instead of merging into it. Each element must be one of kMomentGroupNames, and
// the first bad one fails with out holding only the elements before it. Duplicate names are kept
// as given.
Status read_moments_off(const Value& v, std::vector<MomentGroup>& out) {
  if (!v.is_array()) return fail(json::invalid_type(v, "a sequence"));
  out.clear();
  for (const auto& item : v) {
    auto group = json::read_named<MomentGroup>(item, kMomentGroupNames);
    if (!group) return fail(group.error());
    out.push_back(*group);
  }
  return ok_status();
}

// Index 9, and anything beyond it, falls to the default case and reads monitor as an optional
// string.
Status read_key(std::size_t i, const Value& v, Settings& s) {
  switch (i) {
    case 0:
      return assign(json::read_bool(v), s.invisible);
    case 1:
      return read_moments_off(v, s.moments_off);
    case 2:
      return read_pomodoro(v, s.pomodoro);
    case 3:
      return assign(json::read_bool(v), s.sounds);
    case 4:
      return assign(json::read_uint<std::uint8_t>(v), s.volume);
    case 5:
      return assign(json::read_bool(v), s.hooks);
    case 6:
      return assign(json::read_named<OpenMode>(v, kOpenModeNames), s.open_mode);
    case 7:
      return assign(json::read_bool(v), s.start_with_windows);
    case 8:
      return assign(json::read_bool(v), s.auto_update);
    default:
      return assign(json::read_optional_string(v), s.monitor);
  }
}

void append_bool(std::string& out, bool b) {
  out += b ? "true" : "false";
}

// The pretty form adds a space after the colon, giving "invisible": true where the compact form
// gives "invisible":true.
void append_key(std::string& out, std::string_view key, std::string_view indent, bool pretty) {
  out += indent;
  out.push_back('"');
  out += key;  // our own keys: plain ASCII
  out += pretty ? "\": " : "\":";
}

// One writer for both forms; `pretty` adds the line breaks and the two-space indent.
void append_settings(std::string& out, const Settings& s, bool pretty) {
  const std::string_view nl = pretty ? "\n" : "";
  const std::string_view in1 = pretty ? "  " : "";
  const std::string_view in2 = pretty ? "    " : "";
  // Every field but the last is followed by sep, so no closing bracket or brace is preceded by a
  // comma.
  auto sep = [&] {
    out.push_back(',');
    out += nl;
  };
  out.push_back('{');
  out += nl;
  append_key(out, "invisible", in1, pretty);
  append_bool(out, s.invisible);
  sep();
  append_key(out, "moments_off", in1, pretty);
  // An empty list prints [] on one line even in the pretty form, instead of a bracket pair split
  // across lines.
  if (s.moments_off.empty()) {
    out += "[]";
  } else {
    out.push_back('[');
    out += nl;
    for (std::size_t i = 0; i < s.moments_off.size(); ++i) {
      if (i) sep();
      out += in2;
      out.push_back('"');
      // Group names go between quotes without escaping.
      out += to_text(s.moments_off[i]);
      out.push_back('"');
    }
    out += nl;
    out += in1;
    out.push_back(']');
  }
  sep();
  append_key(out, "pomodoro", in1, pretty);
  out.push_back('{');
  out += nl;
  append_key(out, "focus_min", in2, pretty);
  append_uint(out, s.pomodoro.focus_min);
  sep();
  append_key(out, "short_break_min", in2, pretty);
  append_uint(out, s.pomodoro.short_break_min);
  sep();
  append_key(out, "long_break_min", in2, pretty);
  append_uint(out, s.pomodoro.long_break_min);
  out += nl;
  out += in1;
  out.push_back('}');
  sep();
  append_key(out, "sounds", in1, pretty);
  append_bool(out, s.sounds);
  sep();
  append_key(out, "volume", in1, pretty);
  append_uint(out, s.volume);
  sep();
  append_key(out, "hooks", in1, pretty);
  append_bool(out, s.hooks);
  sep();
  append_key(out, "open_mode", in1, pretty);
  out.push_back('"');
  out += to_text(s.open_mode);
  out.push_back('"');
  sep();
  append_key(out, "start_with_windows", in1, pretty);
  append_bool(out, s.start_with_windows);
  sep();
  append_key(out, "auto_update", in1, pretty);
  append_bool(out, s.auto_update);
  sep();
  append_key(out, "monitor", in1, pretty);
  // An unset monitor is written as JSON null; a set one is escaped like any other free text.
  if (s.monitor) {
    append_json_string(out, *s.monitor);
  } else {
    out += "null";
  }
  out += nl;
  out.push_back('}');
}

}  // namespace

Result<Settings> parse_settings(std::string_view text) {
  // Rejects the whole text before parsing, so invalid bytes never reach the JSON parser.
  if (!is_valid_utf8(text)) return fail("settings.json is not UTF-8");
  auto parsed = json::parse_json(text);
  if (!parsed) return fail(parsed.error());
  const Value& v = *parsed;
  Settings s;
  if (v.is_array()) {
    // Fewer than ten elements is allowed, and the trailing fields keep their defaults.
    if (v.size() > kSettingsKeys.size()) {
      return fail(json::invalid_length(v.size(), "10 elements in sequence"));
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto r = read_key(i, v[i], s); !r) return fail(r.error());
    }
  } else if (v.is_object()) {
    unsigned seen = 0;
    for (const auto& member : v.items()) {
      for (std::size_t i = 0; i < kSettingsKeys.size(); ++i) {
        if (member.key() != kSettingsKeys[i]) continue;
        if (seen & (1u << i)) return fail(json::duplicate_field(member.key()));
        seen |= 1u << i;
        if (auto r = read_key(i, member.value(), s); !r) return fail(r.error());
      }
    }
  } else {
    return fail(json::invalid_type(v, "struct Settings"));
  }
  // Clamping after reading means an out-of-range value loads clamped instead of failing; for
  // example, a volume of 150 becomes 100.
  return clamp_settings(std::move(s));
}

// Any parse failure yields default settings, discarding both the error and any fields that did
// read.
Settings read_settings_text(std::string_view text) {
  auto s = parse_settings(text);
  return s ? std::move(*s) : Settings{};
}

std::string settings_pretty_json(const Settings& settings) {
  std::string out;
  // The reserve is only a size hint; longer output still grows the string.
  out.reserve(320);
  append_settings(out, settings, true);
  return out;
}

std::string settings_compact_json(const Settings& settings) {
  std::string out;
  out.reserve(256);
  append_settings(out, settings, false);
  return out;
}

// Appends the compact form to existing text instead of building a new string.
void append_settings_json(std::string& out, const Settings& settings) {
  append_settings(out, settings, false);
}

json::Value settings_to_json(const Settings& settings) {
  // Our own writer's output always parses; going through it keeps one definition of the form.
  auto v = json::parse_json(settings_compact_json(settings));
  // Falls back to an empty object if the reparse ever fails.
  return v ? std::move(*v) : json::Value::object();
}

}  // namespace orvane::core

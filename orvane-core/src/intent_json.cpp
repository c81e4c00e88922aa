/*
 * Turns parsed JSON requests into Intent, TimerCommand and SettingChange values. Each request is a
 * tagged record: its "kind" is either an object member or the first element of an array. read_tag
 * turns that tag into a position in the kind list. read_body then hands the remaining fields to
 * json::read_fields, along with a FieldSpec naming them in order and a callback that gets each
 * field's position. Intent bodies nest a TimerCommand or a SettingChange, and these are read by
 * the same two steps.
 */
#include "orvane/core/intent_json.hpp"

#include <array>
#include <optional>
#include <string>

namespace orvane::core {

namespace {

using json::FieldSpec;
using json::Value;

// The tag's member name in the object form; an empty array form reports this same name as missing.
constexpr std::string_view kKindKey = "kind";
// A request arrives as a parsed value, where {"stats":{}} names the unit as well as null does.
constexpr json::UnitForm kRequestUnit = json::UnitForm::null_or_empty_object;

// The tag of a tagged request. An Intent's kind must be a name; the nested commands and
// changes also take the kind's position number.
Result<std::size_t> read_kind_value(const Value& v, std::span<const std::string_view> kinds,
                                    bool numbered) {
  // A name must equal one of `kinds` exactly, case included; its position is the result.
  if (v.is_string()) {
    const auto& given = v.get_ref<const Value::string_t&>();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      if (kinds[i] == given) return i;
    }
    // The failure lists the accepted names.
    return fail(json::unknown_variant(given, kinds));
  }
  // A value built in code rather than parsed may hold a non-negative number as signed.
  if (numbered &&
      (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0))) {
    // Only reached for non-negative integers. With four kinds, 3 reads as index 3 and 4 fails with
    // the allowed range.
    const auto n = v.get<std::uint64_t>();
    if (n < kinds.size()) return static_cast<std::size_t>(n);
    return fail(json::invalid_value(json::describe(v),
                                    "variant index 0 <= i < " + std::to_string(kinds.size())));
  }
  // Booleans, fractions, negative numbers, and any number when `numbered` is false all end up
  // here.
  return fail(json::invalid_type(v, "variant identifier"));
}

Result<std::size_t> read_tag(const Value& v, std::string_view type_name,
                             std::span<const std::string_view> kinds, bool numbered) {
  // In the array form the tag is element 0, and the fields follow from position 1.
  if (v.is_array()) {
    if (v.empty()) return fail(json::missing_field(kKindKey));
    return read_kind_value(v[0], kinds, numbered);
  }
  // Strings, numbers, booleans and null are rejected, naming the type expected.
  if (!v.is_object()) {
    return fail(json::invalid_type(v, "internally tagged enum " + std::string(type_name)));
  }
  std::optional<std::size_t> kind;
  // Walks every member rather than stopping at the first "kind", so a second tag is caught. Other
  // keys are left for read_body.
  for (const auto& member : v.items()) {
    if (member.key() != kKindKey) continue;
    if (kind) return fail(json::duplicate_field(kKindKey));
    auto k = read_kind_value(member.value(), kinds, numbered);
    if (!k) return k;
    kind = *k;
  }
  if (!kind) return fail(json::missing_field(kKindKey));
  return *kind;
}

// Reads the fields of the tagged record `v` after its tag.
Status read_body(const Value& v, const FieldSpec& layout, const json::FieldReader& read) {
  // Passes the tag's name and 1, the position after the tag in the array form, so read_fields can
  // step over the tag.
  return json::read_fields(v, layout, read, kKindKey, 1);
}

// Copies the failure text out, or moves the value into `out` only on success, so a failed field
// leaves `out` untouched.
template <typename T>
Status assign(Result<T> r, T& out) {
  if (!r) return fail(r.error());
  out = std::move(*r);
  return ok_status();
}

// The layout of a fieldless kind: no names and an empty description.
constexpr std::array<std::string_view, 0> kNoFields{};
constexpr FieldSpec kUnit{kNoFields, ""};

constexpr std::array<std::string_view, 1> kToolField{"tool"};
constexpr std::array<std::string_view, 1> kOverField{"over"};
constexpr std::array<std::string_view, 1> kCommandField{"command"};
constexpr std::array<std::string_view, 1> kChangeField{"change"};
constexpr std::array<std::string_view, 1> kMsField{"ms"};
constexpr std::array<std::string_view, 1> kOnField{"on"};
constexpr std::array<std::string_view, 2> kMomentFields{"moment", "on"};
// The callback's index follows this order: 0 is focus_min, 1 short_break_min, 2 long_break_min.
constexpr std::array<std::string_view, 3> kPomodoroFields{"focus_min", "short_break_min",
                                                          "long_break_min"};
constexpr std::array<std::string_view, 1> kPercentField{"percent"};
constexpr std::array<std::string_view, 1> kModeField{"mode"};
constexpr std::array<std::string_view, 1> kNameField{"name"};

// A variant alternative with one boolean field `on`.
template <typename T>
Result<SettingChange> read_on(const Value& v, std::string_view text) {
  // Reads the single boolean into `on` of the alternative T; any failure text from read_fields is
  // passed up as it is.
  T out;
  auto s = read_body(v, FieldSpec{kOnField, text}, [&](std::size_t, const Value& f) {
    return assign(json::read_bool(f), out.on);
  });
  if (!s) return fail(s.error());
  return SettingChange(out);
}

}  // namespace

Result<TimerCommand> read_timer_command(const Value& v) {
  // Timer commands accept a tag given by name or by position.
  auto kind = read_tag(v, "TimerCommand", kTimerCommandKinds, true);
  if (!kind) return fail(kind.error());
  // Countdown is the only command with a field: `ms`, an unsigned 64-bit count.
  if (*kind == 0) {
    timer_cmd::Countdown out;
    auto s = read_body(v, FieldSpec{kMsField, "struct variant TimerCommand::Countdown"},
                       [&](std::size_t, const Value& f) {
                         return assign(json::read_uint<std::uint64_t>(f), out.ms);
                       });
    if (!s) return fail(s.error());
    return TimerCommand(out);
  }
  // Every other command is checked against the empty layout before it is built, so whatever
  // read_fields rejects in a fieldless body fails the command.
  if (auto s = read_body(v, kUnit, {}); !s) return fail(s.error());
  switch (*kind) {
    case 1:
      return TimerCommand(timer_cmd::Pomodoro{});
    case 2:
      return TimerCommand(timer_cmd::Pause{});
    case 3:
      return TimerCommand(timer_cmd::Resume{});
    case 4:
      return TimerCommand(timer_cmd::Cancel{});
    case 5:
      return TimerCommand(timer_cmd::Skip{});
    case 6:
      return TimerCommand(timer_cmd::StopwatchStart{});
    case 7:
      return TimerCommand(timer_cmd::StopwatchPause{});
    case 8:
      return TimerCommand(timer_cmd::StopwatchReset{});
    // Takes every index past 8; read_kind_value never returns one at or above the kind list's
    // size.
    default:
      return TimerCommand(timer_cmd::Lap{});
  }
}

Result<SettingChange> read_setting_change(const Value& v) {
  // Setting changes also accept a tag given by name or by position.
  auto kind = read_tag(v, "SettingChange", kSettingChangeKinds, true);
  if (!kind) return fail(kind.error());
  switch (*kind) {
    case 0:
      return read_on<change::Invisible>(v, "struct variant SettingChange::Invisible");
    case 1: {
      change::Moment out;
      auto s = read_body(v, FieldSpec{kMomentFields, "struct variant SettingChange::Moment"},
                         [&](std::size_t i, const Value& f) {
                           if (i == 0) {
                             return assign(
                                 json::read_named<MomentGroup>(f, kMomentGroupNames, kRequestUnit),
                                 out.moment);
                           }
                           return assign(json::read_bool(f), out.on);
                         });
      if (!s) return fail(s.error());
      return SettingChange(out);
    }
    case 2: {
      change::Pomodoro out;
      auto s = read_body(v, FieldSpec{kPomodoroFields, "struct variant SettingChange::Pomodoro"},
                         [&](std::size_t i, const Value& f) {
                           // Picks the field by position; for example, i == 1 writes
                           // short_break_min.
                           std::uint32_t* slot = i == 0   ? &out.focus_min
                                                 : i == 1 ? &out.short_break_min
                                                          : &out.long_break_min;
                           // The minutes are stored as read; nothing here clamps them.
                           return assign(json::read_uint<std::uint32_t>(f), *slot);
                         });
      if (!s) return fail(s.error());
      return SettingChange(out);
    }
    case 3:
      return read_on<change::Sounds>(v, "struct variant SettingChange::Sounds");
    case 4: {
      change::Volume out;
      auto s = read_body(v, FieldSpec{kPercentField, "struct variant SettingChange::Volume"},
                         [&](std::size_t, const Value& f) {
                           // The percent must fit in a uint8_t and is not clamped here.
                           return assign(json::read_uint<std::uint8_t>(f), out.percent);
                         });
      if (!s) return fail(s.error());
      return SettingChange(out);
    }
    case 5:
      return read_on<change::Hooks>(v, "struct variant SettingChange::Hooks");
    case 6: {
      change::OpenMode out;
      auto s = read_body(
          v, FieldSpec{kModeField, "struct variant SettingChange::OpenMode"},
          [&](std::size_t, const Value& f) {
            return assign(json::read_named<OpenMode>(f, kOpenModeNames, kRequestUnit), out.mode);
          });
      if (!s) return fail(s.error());
      return SettingChange(out);
    }
    case 7:
      return read_on<change::StartWithWindows>(v, "struct variant SettingChange::StartWithWindows");
    case 8:
      return read_on<change::AutoUpdate>(v, "struct variant SettingChange::AutoUpdate");
    default: {
      change::Monitor out;
      // `name` alone may be left out of the object form: the primary monitor.
      auto s = read_body(v, FieldSpec{kNameField, "struct variant SettingChange::Monitor", 1u},
                         [&](std::size_t, const Value& f) {
                           // Reads `name` as an optional string, which fills out.name.
                           return assign(json::read_optional_string(f), out.name);
                         });
      if (!s) return fail(s.error());
      return SettingChange(out);
    }
  }
}

Result<Intent> read_intent(const Value& v) {
  // An Intent's tag must be a name; numbers fail as the wrong type.
  auto kind = read_tag(v, "Intent", kIntentKinds, false);
  if (!kind) return fail(kind.error());
  switch (*kind) {
    // Kinds with a body are read here. All the others break out to the unit check below.
    case 2: {
      intent::SelectTool out;
      auto s =
          read_body(v, FieldSpec{kToolField, "struct variant Intent::SelectTool"},
                    [&](std::size_t, const Value& f) {
                      return assign(json::read_named<Tool>(f, kToolNames, kRequestUnit), out.tool);
                    });
      if (!s) return fail(s.error());
      return Intent(out);
    }
    case 3: {
      intent::HoverMoment out;
      auto s = read_body(
          v, FieldSpec{kOverField, "struct variant Intent::HoverMoment"},
          [&](std::size_t, const Value& f) { return assign(json::read_bool(f), out.over); });
      if (!s) return fail(s.error());
      return Intent(out);
    }
    case 5: {
      intent::Media out;
      auto s = read_body(v, FieldSpec{kCommandField, "struct variant Intent::Media"},
                         [&](std::size_t, const Value& f) {
                           return assign(
                               json::read_named<MediaControl>(f, kMediaControlNames, kRequestUnit),
                               out.command);
                         });
      if (!s) return fail(s.error());
      return Intent(out);
    }
    case 6: {
      intent::Timer out;
      auto s = read_body(
          v, FieldSpec{kCommandField, "struct variant Intent::Timer"},
          [&](std::size_t, const Value& f) { return assign(read_timer_command(f), out.command); });
      if (!s) return fail(s.error());
      return Intent(out);
    }
    case 7: {
      intent::Change out;
      auto s = read_body(
          v, FieldSpec{kChangeField, "struct variant Intent::Change"},
          [&](std::size_t, const Value& f) { return assign(read_setting_change(f), out.change); });
      if (!s) return fail(s.error());
      return Intent(out);
    }
    default:
      break;
  }
  // Expand, Collapse and ClickMoment must have bodies that pass the empty layout.
  if (auto s = read_body(v, kUnit, {}); !s) return fail(s.error());
  switch (*kind) {
    case 0:
      return Intent(intent::Expand{});
    case 1:
      return Intent(intent::Collapse{});
    default:
      // Index 4, and any index past 7, becomes ClickMoment.
      return Intent(intent::ClickMoment{});
  }
}

Result<Intent> read_intent_text(std::string_view text) {
  auto value = json::parse_json(text);
  // A parse failure is returned with its own text, before any tag is looked at.
  if (!value) return fail(value.error());
  return read_intent(*value);
}

}  // namespace orvane::core

#pragma once

// The small typed reader that the JSON readers of the core share. It reads from an already
// parsed nlohmann::ordered_json value and words every failure the way the views and the
// stored files have always been told ("missing field `ms`", "invalid type: floating point
// `1.5`, expected u64", ...): the first problem in document order wins.
//
// A duplicate key can only be seen while parsing text: nlohmann's own parser keeps the last
// duplicate silently. `parse_json` therefore keeps every member, duplicates included, in
// document order, so that a reader walking the members reports "duplicate field `x`" exactly
// where it occurs. Such a value is meant for the readers only; nlohmann's lookups (find,
// operator[]) see the first of the duplicates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orvane/core/result.hpp"

namespace orvane::core::json {

using Value = nlohmann::ordered_json;

// Parses one JSON value surrounded by nothing but JSON whitespace (space, tab, LF, CR).
// Fails on a byte-order mark, comments, trailing text, ill-formed UTF-8 and nesting deeper than
// orvane::json::kMaxDepth (checked before anything is built).
Result<Value> parse_json(std::string_view text);

// What came, as the failure texts name it: `string "pause"`, "integer `-1000`",
// "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe(const Value& value);

// The failure templates.
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_variant(std::string_view given, std::span<const std::string_view> names);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string invalid_type(const Value& value, std::string_view expected);
std::string invalid_value(std::string_view what, std::string_view expected);

// "`a` or `b`" for two names, else "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

Result<bool> read_bool(const Value& value);
Result<std::string> read_string(const Value& value);
Result<std::optional<std::string>> read_optional_string(const Value& value);  // null: none

// A whole, non-negative number that fits T; `type_name` is "u8", "u32" or "u64".
Result<std::uint64_t> read_uint_max(const Value& value, std::uint64_t max,
                                    std::string_view type_name);

template <typename T>
Result<T> read_uint(const Value& value);

template <>
inline Result<std::uint8_t> read_uint<std::uint8_t>(const Value& value) {
  auto r = read_uint_max(value, 0xFF, "u8");
  if (!r) return fail(r.error());
  return static_cast<std::uint8_t>(*r);
}
template <>
inline Result<std::uint32_t> read_uint<std::uint32_t>(const Value& value) {
  auto r = read_uint_max(value, 0xFFFFFFFFu, "u32");
  if (!r) return fail(r.error());
  return static_cast<std::uint32_t>(*r);
}
template <>
inline Result<std::uint64_t> read_uint<std::uint64_t>(const Value& value) {
  return read_uint_max(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

// What the one-key object form of a named value may hold as its member's value. The stored
// files allow only null there; the views' requests also an empty object.
enum class UnitForm { null_only, null_or_empty_object };

// A named value: a string holding one of `names`, or an object whose only member is the name
// with the unit of `unit` as its value. Yields the name's position.
Result<std::size_t> read_name_index(const Value& value, std::span<const std::string_view> names,
                                    UnitForm unit = UnitForm::null_only);

template <typename E, std::size_t N>
Result<E> read_named(const Value& value, const std::array<std::string_view, N>& names,
                     UnitForm unit = UnitForm::null_only) {
  auto r = read_name_index(value, names, unit);
  if (!r) return fail(r.error());
  return static_cast<E>(*r);
}

// The fields of one record, read from an object (members in any order, unknown members
// ignored, a known member twice fails, missing members fail unless optional) or from an array
// (the fields in order; too few or too many elements fail).
struct FieldSpec {
  std::span<const std::string_view> names;
  // How the array form's length failures name the record, e.g. "struct variant Intent::Timer".
  std::string_view record_text;
  // Bit i set: field i reads as null when the object form leaves it out.
  std::uint32_t optional_mask = 0;
};

// Called once per field present (or optional and missing, then with null), in document order.
using FieldReader = std::function<Status(std::size_t field, const Value& value)>;

// `object_skip`: a member name the object form passes over (the tag of a tagged record).
// `array_from`: the first array element that holds a field (1 when element 0 is the tag).
Status read_fields(const Value& record, const FieldSpec& layout, const FieldReader& read,
                   std::string_view object_skip = {}, std::size_t array_from = 0);

}  // namespace orvane::core::json

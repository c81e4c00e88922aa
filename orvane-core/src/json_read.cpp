/*
 * Parses JSON text into a Value and builds the failure texts used when a Value does not match an
 * expected shape. parse_json first rejects a leading byte-order mark, NUL bytes and deep nesting.
 * It then runs nlohmann's SAX parser with KeepDuplicates, so repeated object keys survive as
 * separate members. The read_* helpers and read_fields check one value or record against its
 * expected type or field layout. On a mismatch they return fail() with a message built from
 * describe and the invalid_* helpers, for example "invalid type: integer `3`, expected a string".
 */
#include "orvane/core/json_read.hpp"

#include <charconv>
#include <system_error>
#include <utility>
#include <vector>

#include "orvane/core/text.hpp"
#include "orvane/json/text.hpp"

namespace orvane::core::json {

namespace {

// Builds the value like nlohmann's own DOM parser, except that an object member whose key
// came before is appended as a further member instead of overwriting the first.
class KeepDuplicates final : public nlohmann::json_sax<Value> {
 public:
  // Each scalar callback places its value into the innermost open array or object, or makes it the
  // root when nothing is open. Returning true lets the parse go on.
  bool null() override { return add(Value(nullptr)); }
  bool boolean(bool v) override { return add(Value(v)); }
  bool number_integer(number_integer_t v) override { return add(Value(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add(Value(v)); }
  bool number_float(number_float_t v, const string_t&) override { return add(Value(v)); }
  bool string(string_t& v) override { return add(Value(std::move(v))); }
  // Returning false stops the parse with no error text, so parse_json reports "invalid JSON".
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Value::object()); }
  // The key is held until the member's value arrives; place then moves it into the new member.
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    // The closed container is already stored in its parent, so only its pointer on the stack is
    // dropped.
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  // Keeps the library's message so that parse_json can return it; returning false ends the parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  Value take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // Appends v to the innermost open container and returns its new address. Only the top container
  // ever grows, and each parent stays unchanged while a child is open, so the pointers lower in
  // stack_ stay valid.
  Value* place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& top = *stack_.back();
    if (top.is_array()) {
      top.get_ref<Value::array_t&>().push_back(std::move(v));
      return &top.get_ref<Value::array_t&>().back();
    }
    // Works on the object's underlying container, so emplace_back appends the member without the
    // key lookup that would merge it into an earlier member with the same key.
    auto& members = static_cast<Value::object_t::Container&>(top.get_ref<Value::object_t&>());
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }
  bool add(Value v) {
    place(std::move(v));
    return true;
  }
  bool open(Value v) {
    // The pointer to the container just stored becomes the new top, and later values go into it
    // until the matching end callback.
    stack_.push_back(place(std::move(v)));
    return true;
  }

  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
  std::string error_;
};

// Rust-like debug form of a string inside a failure text.
void append_debug_string(std::string& out, std::string_view s) {
  out.push_back('"');
  // Each byte goes through repair_utf8 first. Bytes of 0x80 and above then pass through unchanged
  // in the default branch.
  for (char ch : repair_utf8(s)) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out.push_back('}');
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// The shortest form that reads back as the same double, never with an exponent, and with a
// decimal point always ("40.0", "1.5", "0.0001").
std::string float_text(double v) {
  char buf[400];
  // Fixed format with no precision gives the shortest digits that read back as v. A double near
  // its largest value needs about 309 integer digits, which fits in buf.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string text = r.ec == std::errc{} ? std::string(buf, r.ptr) : std::string("NaN");
  // Only whole numbers lack a point ("40" becomes "40.0"). Texts containing n or N, such as "nan",
  // "inf" or the fallback "NaN", are left as they are.
  if (text.find('.') == std::string::npos && text.find_first_of("nN") == std::string::npos) {
    text += ".0";
  }
  return text;
}

}  // namespace

Result<Value> parse_json(std::string_view text) {
  // These checks run before parsing, in this order, so each case gets its own message rather than
  // the parser's.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the value");
  if (orvane::json::holds_nul(text)) return fail("NUL byte in the text");
  if (!orvane::json::nesting_within(text)) return fail("recursion limit exceeded");
  KeepDuplicates sax;
  const bool ok =
      Value::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                       /*strict=*/true, /*ignore_comments=*/false);
  // The error is empty when parsing stopped without parse_error, for example from binary.
  if (!ok) return fail(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  return sax.take();
}

std::string describe(const Value& value) {
  std::string out;
  switch (value.type()) {
    case Value::value_t::string:
      out = "string ";
      append_debug_string(out, value.get_ref<const Value::string_t&>());
      return out;
    case Value::value_t::number_unsigned:
      // Values parsed from text are unsigned when they are non-negative, so describing 5 gives
      // "integer `5`".
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Value::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Value::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Value::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    case Value::value_t::binary:
      return "byte array";
    case Value::value_t::null:
    // Null and discarded values both fall through to "null".
    case Value::value_t::discarded:
      break;
  }
  return "null";
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

std::string expected_names(std::span<const std::string_view> names) {
  std::string out;
  // Exactly two names read as "`a` or `b`". Any other count uses a list, so one name gives "one of
  // `a`" and none gives "one of ".
  if (names.size() == 2) {
    return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  }
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

std::string unknown_variant(std::string_view given, std::span<const std::string_view> names) {
  return "unknown variant `" + std::string(given) + "`, expected " + expected_names(names);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string invalid_type(const Value& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view what, std::string_view expected) {
  return "invalid value: " + std::string(what) + ", expected " + std::string(expected);
}

Result<bool> read_bool(const Value& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::string> read_string(const Value& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<std::optional<std::string>> read_optional_string(const Value& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto s = read_string(value);
  if (!s) return fail(s.error());
  return std::optional<std::string>(std::move(*s));
}

Result<std::uint64_t> read_uint_max(const Value& value, std::uint64_t max,
                                    std::string_view type_name) {
  // A value above max fails as an invalid value rather than an invalid type. For example, with max
  // 255, the value 300 gives "invalid value: integer `300`, expected " followed by type_name.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > max) return fail(invalid_value(describe(value), type_name));
    return n;
  }
  if (value.is_number_integer()) {  // nlohmann keeps only negative numbers as signed
    const auto n = value.get<std::int64_t>();
    if (n < 0) return fail(invalid_value(describe(value), type_name));
    // Signed values that are not negative can only come from a Value built in code, so they are
    // range-checked the same way as unsigned ones.
    if (static_cast<std::uint64_t>(n) > max) return fail(invalid_value(describe(value), type_name));
    return static_cast<std::uint64_t>(n);
  }
  return fail(invalid_type(value, type_name));
}

Result<std::size_t> read_name_index(const Value& value, std::span<const std::string_view> names,
                                    UnitForm unit_form) {
  // Returns the position of given in names, so the result is an index into names.
  auto find = [&](const std::string& given) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == given) return i;
    }
    return fail(unknown_variant(given, names));
  };
  if (value.is_string()) return find(value.get_ref<const Value::string_t&>());
  // A map form such as {"name": null} names the entry by its only key. Its value must be null, or
  // also {} when unit_form is null_or_empty_object.
  if (value.is_object()) {
    if (value.size() != 1) return fail(invalid_value("map", "map with a single key"));
    const auto member = value.items().begin();
    auto index = find(member.key());
    if (!index) return index;
    const Value& unit = member.value();
    const bool empty_object_allowed = unit_form == UnitForm::null_or_empty_object;
    if (!unit.is_null() && !(empty_object_allowed && unit.is_object() && unit.empty())) {
      return fail(invalid_type(unit, "unit"));
    }
    return index;
  }
  return fail(invalid_type(value, "string or map"));
}

Status read_fields(const Value& record, const FieldSpec& layout, const FieldReader& read,
                   std::string_view object_skip, std::size_t array_from) {
  const std::size_t n = layout.names.size();
  if (record.is_array()) {
    // In array form, elements before array_from are not fields. For example, with [tag, a, b],
    // array_from 1 and two names, given is 2, and a and b are read as fields 0 and 1.
    const std::size_t given = record.size() > array_from ? record.size() - array_from : 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Fields before the shortfall have already been read. So with one element for two names,
      // field 0 is read and then "invalid length 1" is returned.
      if (i >= given) {
        return fail(invalid_length(given, std::string(layout.record_text) + " with " +
                                              std::to_string(n) +
                                              (n == 1 ? " element" : " elements")));
      }
      if (auto s = read(i, record[array_from + i]); !s) return s;
    }
    // Extra elements fail only after every field has been read, with "invalid length 3, expected 2
    // elements in sequence" for three elements and two names.
    if (given > n) {
      return fail(invalid_length(
          given, std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence")));
    }
    return ok_status();
  }
  std::uint32_t seen = 0;
  // Members are read in document order. Keys that match no name are ignored, and so is object_skip
  // when it is non-empty.
  for (const auto& member : record.items()) {
    const auto& key = member.key();
    if (!object_skip.empty() && key == object_skip) continue;
    for (std::size_t i = 0; i < n; ++i) {
      if (layout.names[i] != key) continue;
      // A repeated key can arrive here because KeepDuplicates keeps both members. The mask has one
      // bit per field index, and the second sighting fails.
      if (seen & (1u << i)) return fail(duplicate_field(key));
      seen |= 1u << i;
      if (auto s = read(i, member.value()); !s) return s;
      break;
    }
  }
  // Fields that are still unseen are checked in index order. A field whose bit is set in
  // optional_mask is read with null, so the reader can supply its default. Any other unseen field
  // fails as missing.
  for (std::size_t i = 0; i < n; ++i) {
    if (seen & (1u << i)) continue;
    if (!(layout.optional_mask & (1u << i))) return fail(missing_field(layout.names[i]));
    if (auto s = read(i, Value(nullptr)); !s) return s;
  }
  return ok_status();
}

}  // namespace orvane::core::json

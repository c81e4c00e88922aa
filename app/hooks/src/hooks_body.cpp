/*
 * Reads the two JSON bodies of the hooks endpoint into Notify and RateLimits with a recursive
 * reader that stops at the first problem by throwing ReadFailure, which read_notify and
 * read_rate_limits catch and turn into a failed Result. A Cursor walks the text and tracks the
 * line and character column used in every message. parse_string, parse_number and parse_ident read
 * scalars, skip_value passes over unknown keys within the depth limit, and invalid_type names a
 * value of the wrong kind. read_struct drives each record from a table of Field entries whose
 * lambdas write into the result being built, and it takes either an object keyed by name or an
 * array in field order.
 */
#include "orvane/app/hooks_body.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <functional>
#include <span>
#include <system_error>

#include "orvane/json/text.hpp"

namespace orvane::app {
namespace {

// Thrown inside this file only and caught by the two public readers: the reader is recursive,
// and unwinding is the plainest way to stop at the first problem.
struct ReadFailure {
  // Already ends with " at line L column C", ready to be returned as the failure text.
  std::string description;
};

// Containers nested deeper than this are refused as "recursion limit exceeded" while unknown
// values are skipped.
constexpr std::size_t kMaxDepth = orvane::json::kMaxDepth;

// A number as parse_number read it: `kind` says which of u, i or f holds the value, and `text`
// views the body, so it lives only as long as the body does.
struct Number {
  enum class Kind { unsigned_int, negative_int, floating } kind = Kind::unsigned_int;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string_view text;
};

// A position in the JSON text. The column counts the characters (not bytes) read on the
// current line; the body has been checked to be UTF-8 before it gets here.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Skips JSON whitespace; the next byte, or none at the end of the text.
  std::optional<char> peek() {
    // Skipping eats the whitespace, so line and column move past newlines even when the caller
    // only looks.
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
      eat();
    }
    return std::nullopt;
  }
  // Unlike peek, whitespace comes back as it is; strings, numbers and identifiers use this because
  // whitespace there is content or ends the token.
  std::optional<char> peek_raw() const {
    if (pos_ == text_.size()) return std::nullopt;
    return text_[pos_];
  }
  // The caller must have seen a byte with peek or peek_raw first, because pos_ is not checked
  // here. A newline starts the next line at column 0, and bytes of the form 10xxxxxx continue a
  // UTF-8 character and leave the column alone, so the two bytes of "é" count as one column.
  void eat() {
    unsigned char c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '\n') {
      ++line_;
      column_ = 0;
    } else if ((c & 0xC0) != 0x80) {
      ++column_;
    }
  }
  std::size_t pos() const { return pos_; }
  // The text from `from` up to the cursor, as a view into the body.
  std::string_view slice(std::size_t from) const { return text_.substr(from, pos_ - from); }

  // A problem found after what has been read.
  [[noreturn]] void fail_here(std::string_view message) const { fail_at(message, column_); }
  // A problem with the next character itself, which counts as read.
  [[noreturn]] void fail_peek(std::string_view message) const { fail_at(message, column_ + 1); }

 private:
  [[noreturn]] void fail_at(std::string_view message, std::size_t column) const {
    std::string text(message);
    text += " at line ";
    text += std::to_string(line_);
    text += " column ";
    text += std::to_string(column);
    throw ReadFailure{std::move(text)};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
};

// Encodes one code point as one to four UTF-8 bytes. parse_string pairs or refuses surrogates
// first, so callers pass at most 0x10FFFF and never a surrogate. For example, 0xE9 falls in the
// two-byte range and becomes 0xC3 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t read_hex4(Cursor& c) {
  char32_t value = 0;
  for (int k = 0; k < 4; ++k) {
    auto ch = c.peek_raw();
    if (!ch) c.fail_here("EOF while parsing a string");
    int digit;
    if (*ch >= '0' && *ch <= '9') {
      digit = *ch - '0';
    } else if (*ch >= 'a' && *ch <= 'f') {
      digit = *ch - 'a' + 10;
    } else if (*ch >= 'A' && *ch <= 'F') {
      digit = *ch - 'A' + 10;
    } else {
      c.fail_peek("invalid escape");
    }
    c.eat();
    value = value * 16 + static_cast<char32_t>(digit);
  }
  return value;
}

// The opening quote has been eaten.
std::string parse_string(Cursor& c) {
  std::string out;
  for (;;) {
    auto ch = c.peek_raw();
    if (!ch) c.fail_here("EOF while parsing a string");
    // Bytes of 0x80 and up pass through untouched: the body is already UTF-8, so only quotes,
    // backslashes and control bytes need attention.
    unsigned char b = static_cast<unsigned char>(*ch);
    if (b == '"') {
      c.eat();
      return out;
    }
    // Raw bytes below 0x20, tab and newline included, are refused because they must be escaped.
    if (b < 0x20) c.fail_peek("control character (\\u0000-\\u001F) found while parsing a string");
    if (b != '\\') {
      out += *ch;
      c.eat();
      continue;
    }
    // Eats the backslash; the escape letter is checked at its own position, so a bad one is
    // reported at that letter.
    c.eat();
    auto esc = c.peek_raw();
    if (!esc) c.fail_here("EOF while parsing a string");
    switch (*esc) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
        break;
      default:
        c.fail_peek("invalid escape");
    }
    c.eat();
    if (*esc != 'u') continue;
    char32_t cp = read_hex4(c);
    // A trailing surrogate may only appear as the second half of a pair.
    if (cp >= 0xDC00 && cp <= 0xDFFF) c.fail_here("lone trailing surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (c.peek_raw() != '\\') c.fail_here("lone leading surrogate in hex escape");
      c.eat();
      if (c.peek_raw() != 'u') c.fail_here("lone leading surrogate in hex escape");
      c.eat();
      char32_t low = read_hex4(c);
      if (low < 0xDC00 || low > 0xDFFF) c.fail_here("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
  }
}

bool is_digit(std::optional<char> ch) {
  return ch && *ch >= '0' && *ch <= '9';
}

// A well-formed number that from_chars found out of range: true when its magnitude is below
// one, so that it underflowed. The typed reader reads such a number as zero and refuses only
// one too large.
bool underflows(std::string_view t) {
  // Worked through: "1e-400" has magnitude 1 and exponent -400, which sums to -399, so it
  // underflows and reads as 0. "1e400" sums to 401 and is refused. "0.001e-400" gets magnitude -2
  // from its two leading fractional zeros.
  std::size_t i = t.starts_with('-') ? 1 : 0;
  const std::size_t int_start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  const std::string_view int_part = t.substr(int_start, i - int_start);
  const std::size_t first = int_part.find_first_not_of('0');
  // The decimal exponent of the first significant digit, plus one.
  long long magnitude =
      first == std::string_view::npos ? 0 : static_cast<long long>(int_part.size() - first);
  if (i < t.size() && t[i] == '.') {
    const std::size_t frac_start = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (first == std::string_view::npos) {
      const std::size_t zeros = t.substr(frac_start, i - frac_start).find_first_not_of('0');
      magnitude = -static_cast<long long>(zeros == std::string_view::npos ? 0 : zeros);
    }
  }
  long long exponent = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    // The cap at 1e9 keeps a long exponent from overflowing; only the sign of the sum matters.
    // parse_number has already made sure only digits follow.
    for (; i < t.size(); ++i) exponent = std::min(exponent * 10 + (t[i] - '0'), 1000000000LL);
  }
  return magnitude + (negative ? -exponent : exponent) <= 0;
}

// At a '-' or a digit.
Number parse_number(Cursor& c) {
  // The grammar is checked by hand first, so from_chars only ever sees a well-formed JSON number.
  // That means no leading '+', no leading zeros, and at least one digit after '.' and after the
  // exponent mark.
  std::size_t start = c.pos();
  bool negative = false;
  if (c.peek_raw() == '-') {
    negative = true;
    c.eat();
  }
  if (!c.peek_raw()) c.fail_here("EOF while parsing a value");
  if (!is_digit(c.peek_raw())) c.fail_peek("invalid number");
  // A leading zero must stand alone: "01" fails at the 1.
  if (c.peek_raw() == '0') {
    c.eat();
    if (is_digit(c.peek_raw())) c.fail_peek("invalid number");
  } else {
    while (is_digit(c.peek_raw())) c.eat();
  }
  bool integral = true;
  if (c.peek_raw() == '.') {
    integral = false;
    c.eat();
    if (!is_digit(c.peek_raw())) {
      if (!c.peek_raw()) c.fail_here("EOF while parsing a value");
      c.fail_peek("invalid number");
    }
    while (is_digit(c.peek_raw())) c.eat();
  }
  if (c.peek_raw() == 'e' || c.peek_raw() == 'E') {
    integral = false;
    c.eat();
    if (c.peek_raw() == '+' || c.peek_raw() == '-') c.eat();
    if (!is_digit(c.peek_raw())) {
      if (!c.peek_raw()) c.fail_here("EOF while parsing a value");
      c.fail_peek("invalid number");
    }
    while (is_digit(c.peek_raw())) c.eat();
  }
  Number n;
  n.text = c.slice(start);
  const char* first = n.text.data();
  const char* last = first + n.text.size();
  // Integers try the exact 64-bit types first. from_chars reports out of range for
  // 18446744073709551616, for example, which then falls through to double.
  if (integral) {
    if (!negative) {
      auto [end, ec] = std::from_chars(first, last, n.u);
      if (ec == std::errc() && end == last) return n;
    } else {
      // "-0" is no integer to the typed reader but the floating point -0.
      auto [end, ec] = std::from_chars(first, last, n.i);
      if (ec == std::errc() && end == last && n.i != 0) {
        n.kind = Number::Kind::negative_int;
        return n;
      }
    }
  }
  // Fractions, exponents, "-0" and integers beyond 64 bits.
  n.kind = Number::Kind::floating;
  auto [end, ec] = std::from_chars(first, last, n.f);
  // Overflow is refused and underflow becomes a signed zero; a value within range is kept as
  // from_chars rounded it.
  if (ec == std::errc::result_out_of_range) {
    if (!underflows(n.text)) c.fail_here("number out of range");
    n.f = negative ? -0.0 : 0.0;
  }
  return n;
}

// Checks the rest of a literal whose first letter the caller has eaten: "nul" ends in an EOF
// failure, and "nulL" in "expected ident" at the L.
void parse_ident(Cursor& c, std::string_view rest) {
  for (char want : rest) {
    auto ch = c.peek_raw();
    if (!ch) c.fail_here("EOF while parsing a value");
    if (*ch != want) c.fail_peek("expected ident");
    c.eat();
  }
}

// Renders a string value for an error message. Quotes and backslashes are escaped, a newline
// becomes \n and other control bytes become spaces, so the description holds no raw control byte.
std::string quoted_text(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      out += ' ';
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// The shortest decimal that reads back as the same double, never with an exponent and without
// a decimal point when it is whole: 1e3 is "1000", -0 is "-0", 2^64 is "18446744073709552000"
// (the shortest digits, then zeros; to_chars' fixed form would print all 20 exact digits).
std::string float_text(double v) {
  // Trace: -1250 prints as "-1.25e+03", which gives digits "125", exponent 3 and point 4, so one
  // padding zero makes "1250". 0.0125 prints as "1.25e-02", which gives point -1 and so "0.0125".
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (r.ec != std::errc()) return "0";
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));  // "-1.25e+03"
  std::string out;
  if (s.starts_with('-')) {
    out = "-";
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  std::string digits(1, s[0]);
  if (e > 1) digits += s.substr(2, e - 2);
  std::string_view exponent_text = s.substr(e + 1);
  const bool negative = exponent_text.starts_with('-');
  exponent_text.remove_prefix(1);  // the sign is always there
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  // Digits before the decimal point.
  const long point = (negative ? -exponent : exponent) + 1L;
  const long count = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= count) {
    out += digits + std::string(static_cast<std::size_t>(point - count), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// Names a number in "invalid type" and "invalid value" messages: integers by their exact value,
// others through float_text, e.g. "floating point `2.5`".
std::string number_unexpected(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::negative_int:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::floating:
      break;
  }
  return "floating point `" + float_text(n.f) + "`";
}

// The value at the cursor is of the wrong kind for `expected`: scalars are read so that the
// position points past them, containers are left where they start.
[[noreturn]] void invalid_type(Cursor& c, std::string_view expected) {
  auto ch = c.peek();
  if (!ch) c.fail_here("EOF while parsing a value");
  std::string unexpected;
  switch (*ch) {
    case 'n':
      c.eat();
      parse_ident(c, "ull");
      unexpected = "null";
      break;
    case 't':
      c.eat();
      parse_ident(c, "rue");
      unexpected = "boolean `true`";
      break;
    case 'f':
      c.eat();
      parse_ident(c, "alse");
      unexpected = "boolean `false`";
      break;
    case '"':
      c.eat();
      unexpected = "string " + quoted_text(parse_string(c));
      break;
    case '[':
      unexpected = "sequence";
      break;
    case '{':
      unexpected = "map";
      break;
    default:
      // A number is parsed in full so that the position lands past it, with the same range rules
      // as anywhere else.
      if (*ch == '-' || is_digit(ch)) {
        unexpected = number_unexpected(parse_number(c));
        break;
      }
      // Any other character, such as a stray '}' or a letter, is no value at all.
      c.fail_peek("expected value");
  }
  c.fail_here("invalid type: " + unexpected + ", expected " + std::string(expected));
}

// Reads a value only to pass over it, still checking its syntax fully. `depth` counts the
// containers already open around it. The limit is checked before a '[' or '{' is eaten, so the
// message points at that bracket.
void skip_value(Cursor& c, std::size_t depth) {
  auto ch = c.peek();
  if (!ch) c.fail_here("EOF while parsing a value");
  switch (*ch) {
    case 'n':
      c.eat();
      parse_ident(c, "ull");
      return;
    case 't':
      c.eat();
      parse_ident(c, "rue");
      return;
    case 'f':
      c.eat();
      parse_ident(c, "alse");
      return;
    case '"':
      c.eat();
      parse_string(c);
      return;
    case '[':
    case '{': {
      if (depth >= kMaxDepth) c.fail_peek("recursion limit exceeded");
      const bool object = *ch == '{';
      const char close = object ? '}' : ']';
      const char* eof = object ? "EOF while parsing an object" : "EOF while parsing a list";
      c.eat();
      if (c.peek() == close) {
        c.eat();
        return;
      }
      for (;;) {
        if (object) {
          auto key = c.peek();
          if (!key) c.fail_here(eof);
          if (*key != '"') c.fail_peek("key must be a string");
          c.eat();
          parse_string(c);
          auto colon = c.peek();
          if (!colon) c.fail_here(eof);
          if (*colon != ':') c.fail_peek("expected `:`");
          c.eat();
        }
        skip_value(c, depth + 1);
        auto next = c.peek();
        if (!next) c.fail_here(eof);
        if (*next == close) {
          c.eat();
          return;
        }
        if (*next != ',') c.fail_peek(object ? "expected `,` or `}`" : "expected `,` or `]`");
        c.eat();
        // A comma must be followed by another element, so ",]" or ",}" fails at the closing
        // bracket.
        if (c.peek() == close) c.fail_peek("trailing comma");
      }
    }
    default:
      if (*ch == '-' || is_digit(ch)) {
        parse_number(c);
        return;
      }
      c.fail_peek("expected value");
  }
}

// Any non-string value becomes an "invalid type" failure that names what was found.
std::string read_string_value(Cursor& c) {
  if (c.peek() != '"') invalid_type(c, "a string");
  c.eat();
  return parse_string(c);
}

bool read_bool_value(Cursor& c) {
  auto ch = c.peek();
  if (ch == 't') {
    c.eat();
    parse_ident(c, "rue");
    return true;
  }
  if (ch == 'f') {
    c.eat();
    parse_ident(c, "alse");
    return false;
  }
  invalid_type(c, "a boolean");
}

std::uint64_t read_u64_value(Cursor& c) {
  auto ch = c.peek();
  // Anything that does not start like a number is reported as the wrong kind.
  if (ch != '-' && !is_digit(ch)) invalid_type(c, "u64");
  Number n = parse_number(c);
  // A negative integer is the right kind but the wrong value; fractions, exponents and "-0" are
  // the wrong kind. So "-3" gives "invalid value: integer `-3`, expected u64", and "1e2" gives
  // "invalid type: floating point `100`, expected u64".
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      return n.u;
    case Number::Kind::negative_int:
      c.fail_here("invalid value: " + number_unexpected(n) + ", expected u64");
    case Number::Kind::floating:
      break;
  }
  c.fail_here("invalid type: " + number_unexpected(n) + ", expected u64");
}

// Accepts all three kinds; a large unsigned integer is rounded to the nearest double.
double read_f64_value(Cursor& c) {
  auto ch = c.peek();
  if (ch != '-' && !is_digit(ch)) invalid_type(c, "f64");
  Number n = parse_number(c);
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      return static_cast<double>(n.u);
    case Number::Kind::negative_int:
      return static_cast<double>(n.i);
    case Number::Kind::floating:
      break;
  }
  return n.f;
}

// Returns the position in `names` of the exact name. Otherwise the failure lists every name in
// order, e.g. "unknown variant `x`, expected one of `a`, `b`".
std::size_t variant_index(Cursor& c, std::span<const std::string_view> names,
                          const std::string& name) {
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k] == name) return k;
  }
  std::string message = "unknown variant `" + name + "`, expected one of ";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k) message += ", ";
    message += "`";
    message += names[k];
    message += "`";
  }
  c.fail_here(message);
}

// A unit variant by name: the plain string, or the one-key object {"name": null}. The typed
// reader looks at nothing else: any other value is "expected value" at its first character,
// and inside the object form the name must be a string and its value null.
std::size_t read_variant(Cursor& c, std::span<const std::string_view> names) {
  // Its callers cast the index straight to the enum, so the order of a names table has to follow
  // the enumerators' values.
  auto ch = c.peek();
  if (!ch) c.fail_here("EOF while parsing a value");
  if (*ch == '"') {
    c.eat();
    return variant_index(c, names, parse_string(c));
  }
  if (*ch != '{') c.fail_peek("expected value");
  c.eat();
  if (c.peek() != '"') invalid_type(c, "variant identifier");  // "}" too: "expected value"
  c.eat();
  std::size_t index = variant_index(c, names, parse_string(c));
  auto colon = c.peek();
  if (!colon) c.fail_here("EOF while parsing an object");
  if (*colon != ':') c.fail_peek("expected `:`");
  c.eat();
  // In the object form the value must be the null literal; anything else fails as "invalid type:
  // …, expected unit".
  if (c.peek() != 'n') invalid_type(c, "unit");
  c.eat();
  parse_ident(c, "ull");
  auto close = c.peek();
  if (!close) c.fail_here("EOF while parsing an object");
  if (*close != '}') c.fail_here("expected value");
  c.eat();
  return index;
}

// One entry per record field. `read` parses the value in place into the caller's result, and
// `seen` records that the field was given. The two required flags can differ: the one field of
// RateLimits may be left out of an object but not out of an array.
struct Field {
  std::string_view name;
  bool required_in_map;
  bool required_in_seq;
  std::function<void(Cursor&)> read;
  bool seen = false;
};

// A record as an object whose keys are read by name (unknown keys skipped, repeats refused)
// or as an array of its fields in order.
void read_struct(Cursor& c, std::string_view struct_name, std::span<Field> fields) {
  auto ch = c.peek();
  if (!ch) c.fail_here("EOF while parsing a value");
  if (*ch == '{') {
    c.eat();
    auto next = c.peek();
    // Picks the EOF message: before any key the object is unfinished, while after a comma a value
    // is still owed.
    bool after_comma = false;
    if (next != '}') {
      for (;;) {
        if (!next)
          c.fail_here(after_comma ? "EOF while parsing a value" : "EOF while parsing an object");
        if (*next != '"') c.fail_peek("key must be a string");
        c.eat();
        std::string key = parse_string(c);
        Field* field = nullptr;
        for (Field& f : fields) {
          // An unknown key leaves `field` null.
          if (f.name == key) field = &f;
        }
        // Only known fields are checked for repeats, so a repeated unknown key is skipped each
        // time. The check comes before the colon, so the position is just past the key.
        if (field && field->seen) c.fail_here("duplicate field `" + key + "`");
        auto colon = c.peek();
        if (!colon) c.fail_here("EOF while parsing an object");
        if (*colon != ':') c.fail_peek("expected `:`");
        c.eat();
        if (field) {
          field->read(c);
          field->seen = true;
        } else {
          // Unknown values are checked and skipped with the record counted as the first level of
          // depth.
          skip_value(c, 1);
        }
        next = c.peek();
        if (next == '}') break;
        if (!next) c.fail_here("EOF while parsing an object");
        if (*next != ',') c.fail_peek("expected `,` or `}`");
        c.eat();
        next = c.peek();
        if (next == '}') c.fail_peek("trailing comma");
        after_comma = true;
      }
    }
    c.eat();
    // Missing fields are reported after the closing brace, so the column points past the whole
    // object.
    for (const Field& f : fields) {
      if (f.required_in_map && !f.seen) c.fail_here("missing field `" + std::string(f.name) + "`");
    }
    return;
  }
  if (*ch != '[') invalid_type(c, "struct " + std::string(struct_name));
  c.eat();
  std::size_t count = 0;
  // The array form reads at most one element per field, in table order. A shorter array is
  // accepted as long as every field required in this form was reached.
  while (count < fields.size()) {
    auto next = c.peek();
    if (next == ']') break;
    if (!next) c.fail_here("EOF while parsing a list");
    if (count > 0) {
      if (*next != ',') c.fail_peek("expected `,` or `]`");
      c.eat();
      if (c.peek() == ']') c.fail_peek("trailing comma");
    }
    fields[count].read(c);
    fields[count].seen = true;
    ++count;
  }
  auto end = c.peek();
  if (!end) c.fail_here("EOF while parsing a list");
  // An element beyond the last field is refused.
  if (*end == ',') {
    c.eat();
    if (c.peek() == ']') c.fail_peek("trailing comma");
    c.fail_peek("trailing characters");
  }
  if (*end != ']') c.fail_peek("trailing characters");  // every field is read by now
  c.eat();
  for (const Field& f : fields) {
    // Example: Notify given as [] fails with "invalid length 0, expected struct Notify with 5
    // elements", while ["hi"] passes with every other field at its default.
    if (f.required_in_seq && !f.seen) {
      c.fail_here("invalid length " + std::to_string(count) + ", expected struct " +
                  std::string(struct_name) + " with " + std::to_string(fields.size()) +
                  (fields.size() == 1 ? " element" : " elements"));
    }
  }
}

// After the record only whitespace may remain.
void expect_end(Cursor& c) {
  if (c.peek()) c.fail_peek("trailing characters");
}

// Both fields are required in either form: {"used_percentage": 42} fails as "missing field
// `resets_at`". used_percentage takes any number, and resets_at only a non-negative integer.
UsageWindow read_window(Cursor& c) {
  UsageWindow w;
  std::array<Field, 2> fields{{
      {"used_percentage", true, true, [&](Cursor& k) { w.used_percentage = read_f64_value(k); }},
      {"resets_at", true, true, [&](Cursor& k) { w.resets_at = read_u64_value(k); }},
  }};
  read_struct(c, "Window", fields);
  return w;
}

}  // namespace

Result<Notify> read_notify(std::string_view body) {
  try {
    Cursor c(body);
    // Fields start at Notify's defaults, and only those given are overwritten through the lambdas,
    // which capture n by reference.
    Notify n;
    std::array<Field, 5> fields{{
        {"text", true, true, [&](Cursor& k) { n.text = read_string_value(k); }},
        {"icon", false, false,
         [&](Cursor& k) {
           n.icon = static_cast<core::HookIcon>(read_variant(k, core::kHookIconNames));
         }},
        {"color", false, false,
         [&](Cursor& k) {
           n.color = static_cast<core::HookColor>(read_variant(k, core::kHookColorNames));
         }},
        {"duration", false, false, [&](Cursor& k) { n.duration = read_u64_value(k); }},
        {"sound", false, false, [&](Cursor& k) { n.sound = read_bool_value(k); }},
    }};
    read_struct(c, "Notify", fields);
    expect_end(c);
    return n;
  } catch (ReadFailure& failure) {
    // Every failure thrown while reading arrives here and becomes the Result's error text.
    return fail(std::move(failure.description));
  }
}

Result<RateLimits> read_rate_limits(std::string_view body) {
  try {
    Cursor c(body);
    RateLimits limits;
    std::array<Field, 1> fields{{
        {"five_hour", false, true,
         [&](Cursor& k) {
           // null leaves five_hour empty, as does an object without the key. An array must still
           // hold one element, either null or a window.
           if (k.peek() == 'n') {
             k.eat();
             parse_ident(k, "ull");
             limits.five_hour.reset();
           } else {
             limits.five_hour = read_window(k);
           }
         }},
    }};
    read_struct(c, "RateLimits", fields);
    expect_end(c);
    return limits;
  } catch (ReadFailure& failure) {
    return fail(std::move(failure.description));
  }
}

}  // namespace orvane::app

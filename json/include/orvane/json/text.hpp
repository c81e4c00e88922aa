#pragma once

// JSON text from outside the program (its files, the pages' messages, request bodies, Claude
// Code's settings, the update manifest) goes through here before a value is built from it.
//
// nlohmann's parser is iterative, but copying, comparing and printing a value recurse once per
// level: a file of 60,000 nested arrays parses fine and then overflows the stack at the first
// copy. So a text nested deeper than `kMaxDepth` is refused before anything is built, and every
// value made from outside text stays shallow enough for every operation on it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::json {

// Arrays and objects inside each other, counting the outermost one as the first level.
inline constexpr std::size_t kMaxDepth = 128;

// True when no array or object in `text` opens at a level beyond `limit`. Brackets inside
// strings (escaped quotes included) do not count. For text that is no JSON the answer holds
// for the part a parser reads before it fails, which is all a parser can build.
inline bool nesting_within(std::string_view text, std::size_t limit = kMaxDepth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote included
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

// A NUL byte is no JSON, anywhere in a text; yet nlohmann's lexer takes one for the end of its
// input, so `{"volume":5}`, a NUL and anything at all would read as that object. Every reader
// of outside text refuses such a text first.
inline bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// nlohmann's strict parse of outside text: a discarded value when the text is no JSON, has
// anything but whitespace around the value, holds a NUL byte or is nested deeper than
// `kMaxDepth`.
inline nlohmann::ordered_json parse(std::string_view text) {
  if (holds_nul(text) || !nesting_within(text))
    return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
  return nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr,
                                       /*allow_exceptions=*/false);
}

// One member of an object as the text writes it: the key's text (quotes and escapes as
// written), the key it names, and the exact text of its value.
struct RawMember {
  std::string key;
  std::string key_text;
  std::string value_text;
};

namespace detail {

inline std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
    ++i;
  }
  return i;
}

// From an opening quote to just past its closing quote.
inline std::size_t string_end(std::string_view text, std::size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// From the first character of a value to just past it; the text is known to be valid JSON.
inline std::size_t value_end(std::string_view text, std::size_t i) {
  if (i >= text.size()) return i;
  if (text[i] == '"') return string_end(text, i);
  if (text[i] == '[' || text[i] == '{') {
    std::size_t depth = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '"') {
        i = string_end(text, i);
        continue;
      }
      ++i;
      if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && --depth == 0) {
        return i;
      }
    }
    return i;
  }
  while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && text[i] != ' ' &&
         text[i] != '\t' && text[i] != '\n' && text[i] != '\r') {
    ++i;
  }
  return i;
}

}  // namespace detail

// The members of the object that `text` holds, in their order and with their texts untouched,
// so that a rewrite can change one key and leave every other byte of its neighbours as it was.
// A key written twice keeps its first place and takes its last value (as nlohmann's own parse
// does). None when the text is not one JSON object that `parse` accepts, or starts with a
// byte-order mark.
inline std::optional<std::vector<RawMember>> object_members(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  const auto checked = parse(text);
  if (!checked.is_object()) return std::nullopt;
  std::vector<RawMember> members;
  std::size_t i = detail::skip_space(text, 0) + 1;  // past the opening brace
  for (;;) {
    i = detail::skip_space(text, i);
    if (i >= text.size() || text[i] == '}') break;
    if (text[i] == ',') i = detail::skip_space(text, i + 1);
    const std::size_t key_end = detail::string_end(text, i);
    RawMember member;
    member.key_text = std::string(text.substr(i, key_end - i));
    member.key = nlohmann::ordered_json::parse(member.key_text).get<std::string>();
    i = detail::skip_space(text, key_end) + 1;  // past the colon
    i = detail::skip_space(text, i);
    const std::size_t end = detail::value_end(text, i);
    member.value_text = std::string(text.substr(i, end - i));
    i = end;
    bool repeated = false;
    for (auto& kept : members) {
      if (kept.key == member.key) {
        kept.value_text = std::move(member.value_text);
        repeated = true;
        break;
      }
    }
    if (!repeated) members.push_back(std::move(member));
  }
  return members;
}

// The compact object of `members`: no space between them, each key and value as its text.
inline std::string object_text(const std::vector<RawMember>& members) {
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) out += ',';
    out += members[i].key_text;
    out += ':';
    out += members[i].value_text;
  }
  out += '}';
  return out;
}

// Sets `key` to the value text: an existing member keeps its place, a new one goes last.
inline void set_member(std::vector<RawMember>& members, std::string_view key,
                       std::string value_text) {
  for (auto& m : members) {
    if (m.key == key) {
      m.value_text = std::move(value_text);
      return;
    }
  }
  members.push_back(
      {std::string(key), nlohmann::ordered_json(std::string(key)).dump(), std::move(value_text)});
}

// The member named `key`, if any.
inline const RawMember* find_member(const std::vector<RawMember>& members, std::string_view key) {
  for (const auto& m : members) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

}  // namespace orvane::json

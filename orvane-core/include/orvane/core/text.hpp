#pragma once

// Text that comes from outside (hook messages, media titles, file and process names, OS
// strings) passes through these helpers before it reaches the model, so that everything the
// model holds is valid UTF-8 and the JSON writers never meet a byte they cannot write.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view text);

// A copy of `text` in which every ill-formed sequence is replaced by U+FFFD, one replacement
// per maximal ill-formed subpart (the substitution that browsers and most decoders make).
std::string repair_utf8(std::string_view text);

// Drops control characters that are not whitespace, collapses every run of Unicode
// whitespace to one space, trims, and keeps at most 200 characters. Ill-formed input is
// repaired first.
std::string tidy_text(std::string_view text);

// Short, unique application names for process image paths: the last path part without
// ".exe" / ".EXE", in order of first appearance, leaving out the program's own process.
std::vector<std::string> app_labels(const std::vector<std::string>& paths);

// Appends `text` to `out` as a JSON string literal (quotes included). Ill-formed UTF-8 is
// written as U+FFFD; control characters are escaped. Never throws but for allocation.
void append_json_string(std::string& out, std::string_view text);

// Appends the decimal digits of `value`.
void append_uint(std::string& out, std::uint64_t value);

}  // namespace orvane::core

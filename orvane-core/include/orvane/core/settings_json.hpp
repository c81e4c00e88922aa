#pragma once

// settings.json and the compact form of the settings that the views receive.

#include <string>
#include <string_view>

#include "orvane/core/json_read.hpp"
#include "orvane/core/result.hpp"
#include "orvane/core/settings.hpp"

namespace orvane::core {

// Reads the text of settings.json. A key left out takes its default; the values are clamped.
// Fails on anything else: not UTF-8, a byte-order mark, not an object or array, text after
// the value, a known key twice, a value of the wrong type (the failure names the first one).
Result<Settings> parse_settings(std::string_view text);

// What start-up uses: the parsed settings, or all defaults when the text does not read.
// One bad value thus resets every key; the file is left as it is until the next change.
Settings read_settings_text(std::string_view text);

// The file's form: two-space indent, one member per line, no line break at the end.
std::string settings_pretty_json(const Settings& settings);

// The form of the "settings" event and of every answer that carries the settings.
std::string settings_compact_json(const Settings& settings);
void append_settings_json(std::string& out, const Settings& settings);

// The same object as a JSON value, for answers that embed it.
json::Value settings_to_json(const Settings& settings);

}  // namespace orvane::core

#pragma once

// Per-user values: the search path under HKCU\Environment and the start-with-Windows Run
// value. On Linux both live in the application data folder's small value store.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::win {

// The per-user `Path`, unexpanded. The empty text when the value (or its key) does not
// exist; none for any other failure (wrong value type, access denied, a failed read), so
// callers never replace or blank a path they could not read.
std::optional<std::string> read_user_path();

// Writes `Path` as REG_EXPAND_SZ and announces the change to the running programs. Gives
// no sign of failure.
void write_user_path(std::string_view path);

// Sets (on) or deletes (off) the Run value "Orvane" holding the quoted program path.
void set_start_with_windows(bool on);

// The Run value's text for a program path: the path in double quotes.
std::string run_value_text(std::string_view program_path);

}  // namespace orvane::win

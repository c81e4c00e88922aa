#pragma once

#include <string_view>

namespace orvane::win {

// Opens a file (or anything the desktop shell opens) the way a double click would; the
// shell's own checks apply. Reports nothing: a target that cannot be opened shows whatever
// the shell shows.
void shell_open(std::string_view target);

}  // namespace orvane::win

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::win {

// The target name of the program's generic credentials: "Orvane/" + name.
std::string credential_target(std::string_view name);

// The credential's blob as text; none when it is missing, unreadable, or not valid UTF-8.
std::optional<std::string> credential_read(std::string_view name);

}  // namespace orvane::win

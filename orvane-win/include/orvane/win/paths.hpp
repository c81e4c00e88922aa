#pragma once

// Where the program keeps its files and where the user's folders are. None of these
// functions creates a folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::win {

// The folder name of the program's data, inside roaming AppData (Windows) or
// $XDG_CONFIG_HOME (Linux, default ~/.config).
inline constexpr const char* app_data_folder_name = "app.orvane";

// The application data folder; none when its parent folder cannot be found.
std::optional<std::filesystem::path> app_data_dir();

// The user's profile folder from USERPROFILE (an empty value counts as unset; Linux falls
// back to HOME).
std::optional<std::filesystem::path> user_profile_dir();

// The user's Downloads folder; none when it is unknown or (Windows) its path is not valid
// UTF-16, in which case there is no Downloads watcher.
std::optional<std::filesystem::path> downloads_dir();

// Paths as UTF-8 text and back, never through the ANSI code page. On Windows an unpaired
// UTF-16 unit becomes U+FFFD; on Linux a name that is not UTF-8 is repaired likewise.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace orvane::win

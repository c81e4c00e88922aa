#pragma once

// Where the program keeps its files and where the user's folders are. None of these
// functions creates a folder.

#include <filesystem>
#include <optional>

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

}  // namespace orvane::win

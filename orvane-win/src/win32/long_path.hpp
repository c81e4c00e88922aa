#pragma once

#include <string>

namespace orvane::win {

// The full path in the form that file calls take at any length: \\?\C:\folder\file or
// \\?\UNC\server\share\file. A path already in that form is kept as it is, and one that cannot
// be made full is handed back unchanged.
std::wstring long_path_form(const std::wstring& path);

}  // namespace orvane::win

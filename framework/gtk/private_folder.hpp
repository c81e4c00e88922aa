#pragma once

// Folders of this user's alone in the runtime folder, for what the backend keeps there: the
// instance lock and socket, and the tray icon's file. The runtime folder may be shared (a 1777
// folder, or none set at all): then everything goes into a folder of our own inside it.

#include <filesystem>
#include <string>

#include "fw/result.hpp"

namespace orvane::fw::detail {

// An open, checked folder: every name inside it is taken through `fd`, so a folder swapped in
// under the same path afterwards is never used. The owner closes `fd`.
struct PrivateFolder {
  int fd = -1;
  std::filesystem::path path;
};

// XDG_RUNTIME_DIR (else `fallback`, else a folder in the temporary folder named after the
// identifier and the user id), when it is this user's alone; otherwise a folder of our own
// inside it, which is refused when even that one is not.
Result<PrivateFolder> private_runtime_folder(const std::string& identifier,
                                             const std::filesystem::path& fallback);

// The folder `name` inside `parent`, made (0700) when missing and refused unless it is this
// user's alone.
Result<PrivateFolder> private_subfolder(const PrivateFolder& parent, const std::string& name);

// Replaces the file `name` inside the folder with `bytes`, through a temporary file created
// exclusively and never through a link.
Status write_private_file(const PrivateFolder& folder, const std::string& name,
                          const std::string& bytes);

}  // namespace orvane::fw::detail

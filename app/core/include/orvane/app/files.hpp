#pragma once

// Whole-file reads and atomic whole-file writes for the program's JSON files.

#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/core/result.hpp"

namespace orvane::app {

struct FileText {
  enum class Kind { ok, missing, unreadable };
  Kind kind = Kind::missing;
  std::string text;  // the bytes read, when ok
};

// Tells a file that is not there from one that is there but cannot be read (a folder, FIFO,
// socket or device in its place, no access, an I/O error). A link to a regular file is read.
// Never blocks on what stands in the file's place.
FileText read_file_text(const std::filesystem::path& path);

// "<name>.json.tmp" beside the target: its extension replaced by "json.tmp".
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Creates the target's folder (a failure is ignored), writes `text` to a temporary file made
// anew (a stale one, or a link in its place, is removed first; links are never followed),
// flushes it to the disk and renames it over the target, so that a crash leaves either the old
// or the new content, never an empty file. A target that is a symbolic link stays one: the file
// it names is replaced, through a temporary file beside that file. `owner_only` makes the file
// readable by its owner alone (a secret). A failed write removes its temporary file.
Status write_file_atomic(const std::filesystem::path& target, std::string_view text,
                         bool owner_only = false);

}  // namespace orvane::app

#pragma once

// Whole-file reads and atomic whole-file writes for every file the program and the glorn tool
// read or write: their own JSON files, Claude Code's settings and the host's value store.
// Whatever stands in a file's place (a FIFO, a device, a socket, a folder, a link to one of
// those) is refused: never opened for writing, never renamed over, never read without end.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/core/result.hpp"

namespace orvane::win {

// Our files are a few KiB; a larger one is damaged or planted, and reading it whole would cost
// seconds and as much memory.
inline constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

struct FileText {
  enum class Kind { ok, missing, unreadable };
  Kind kind = Kind::missing;
  std::string text;   // the bytes read, when ok
  std::string error;  // why, when unreadable ("not a regular file", "larger than 1 MiB", ...)
};

// Tells a file that is not there (a dangling link included) from one that is there but cannot
// be read (a folder, FIFO, socket or device in its place, a link loop, no access, an I/O
// error, more than `max_bytes`). A link to a regular file is read. Never opens anything but a
// regular file, and never blocks on what stands in the file's place.
FileText read_file_text(const std::filesystem::path& path, std::size_t max_bytes = kMaxFileBytes);

// What a write does with a target that is a symbolic link.
enum class LinkRule {
  // The link stays and the regular file it names is replaced (settings.json linked into the
  // user's dotfiles). A link to anything else, to nothing, or a chain of more than a few
  // links fails the write.
  follow_to_file,
  // The link itself is replaced by the new file: for files nobody has a reason to link
  // (a backup, the bridge's own record), so that a planted link is never written through.
  replace,
};

struct WriteOptions {
  // Readable by its owner alone (a secret), whatever the umask says. Otherwise a replaced file
  // keeps its permission bits, so that a file the user made private stays private.
  bool owner_only = false;
  LinkRule links = LinkRule::follow_to_file;
  // The temporary file is the target's name with its extension replaced by this one.
  std::string temp_extension = "json.tmp";
};

// The temporary file beside `target`: its extension replaced by `extension`.
std::filesystem::path temp_path_for(const std::filesystem::path& target,
                                    std::string_view extension = "json.tmp");

// Creates the target's folder (a failure is ignored), writes `text` to a temporary file made
// anew beside the file to replace (exclusively, never through a link), flushes it to the disk
// and renames it over that file, so that a crash leaves either the old or the new content,
// never an empty file. Only a regular file, or no file at all, is ever replaced, and only by
// the file the write made: on Windows the file is renamed through its handle; elsewhere it is
// made inside a folder of ours alone that stands at the temporary name while the write runs.
// A temporary file left in the way is removed only when it is one we could have left (a
// regular file of ours, a link, or that folder holding nothing but such a file); anything else
// fails the write. A failed write removes its temporary file.
Status write_file_atomic(const std::filesystem::path& target, std::string_view text,
                         const WriteOptions& options);
inline Status write_file_atomic(const std::filesystem::path& target, std::string_view text,
                                bool owner_only = false) {
  WriteOptions options;
  options.owner_only = owner_only;
  return write_file_atomic(target, text, options);
}

}  // namespace orvane::win

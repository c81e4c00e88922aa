#include "orvane/win/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>
#else
#include <dirent.h>
#include <stdio.h>  // renameat2
#include <unistd.h>
#endif

namespace orvane::win {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

std::string size_text(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

FileText unreadable(std::string why) {
  return {FileText::Kind::unreadable, {}, std::move(why)};
}

#ifdef _WIN32
// _O_NOINHERIT: a process started while the file is open never gets a handle to it.
int open_for_read(const fs::path& p) {
  return _wopen(p.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
bool is_regular(int fd, long long* size) {
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
  *size = st.st_size;
  return true;
}
long read_some(int fd, char* data, std::size_t n) {
  return _read(fd, data, static_cast<unsigned>(n));
}
int close_file(int fd) {
  return _close(fd);
}
#else
// Links are followed here, one by one, rather than by open(): a chain ending in a FIFO or a
// device is then refused without ever being opened (opening some devices does something).
constexpr int kMaxLinkHops = 8;

struct Node {
  fs::path path;  // the name the links end at
  struct stat st {};
  bool exists = false;
  bool linked = false;  // reached through at least one link
};

Result<Node> follow_links(const fs::path& name) {
  Node node{name};
  for (int hops = 0;; ++hops) {
    if (::lstat(node.path.c_str(), &node.st) != 0) {
      const int error = errno;
      if (error == ENOENT || error == ENOTDIR) return node;
      return fail(errno_text(error));
    }
    if (!S_ISLNK(node.st.st_mode)) {
      node.exists = true;
      return node;
    }
    if (hops == kMaxLinkHops) return fail("too many links");
    std::error_code ec;
    const fs::path next = fs::read_symlink(node.path, ec);
    if (ec) return fail(ec.message());
    node.path = next.is_absolute() ? next : node.path.parent_path() / next;
    node.linked = true;
  }
}

int open_for_read(const fs::path& p) {
  // O_NOFOLLOW: the links were followed above, and one swapped in since is not. Without
  // O_NONBLOCK, a FIFO swapped in would wait for a writer forever.
  return ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
}
bool is_regular(int fd, long long* size) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = st.st_size;
  return true;
}
long read_some(int fd, char* data, std::size_t n) {
  return ::read(fd, data, n);
}
int close_file(int fd) {
  return ::close(fd);
}
#endif

// The file a write replaces, and the permission bits the new file takes (-1: the default).
struct Destination {
  fs::path path;
  int mode = -1;
};

Result<Destination> write_destination(const fs::path& target, LinkRule links) {
  const std::string name = target.filename().string();
#ifdef _WIN32
  (void)links;
  std::error_code ec;
  const auto type = fs::symlink_status(target, ec).type();
  if (!ec && type != fs::file_type::not_found && type != fs::file_type::regular &&
      type != fs::file_type::symlink) {
    return fail("cannot replace " + name + ": not a regular file");
  }
  return Destination{target};
#else
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Destination{target};
    return fail("cannot replace " + name + ": " + errno_text(errno));
  }
  if (S_ISLNK(st.st_mode) && links == LinkRule::replace) return Destination{target};
  auto node = follow_links(target);
  if (!node) return fail("cannot follow " + name + ": " + node.error());
  if (!node->exists) return fail("cannot follow " + name + ": it links to nothing");
  if (!S_ISREG(node->st.st_mode)) {
    return fail("cannot replace " + name + ": not a regular file");
  }
  return Destination{node->path, static_cast<int>(node->st.st_mode & 0777)};
#endif
}

#ifdef _WIN32
// Clears the temporary name for our exclusive creation. A regular file is one an interrupted
// write left, and a link removed is the link alone; whatever else stands there is not ours.
Status clear_temporary(const fs::path& tmp) {
  const std::string in_the_way = tmp.filename().string() + " is in the way";
  std::error_code ec;
  const auto type = fs::symlink_status(tmp, ec).type();
  if (type == fs::file_type::not_found) return ok_status();
  if (type != fs::file_type::regular && type != fs::file_type::symlink) return fail(in_the_way);
  fs::remove(tmp, ec);
  if (ec) return fail(in_the_way);
  return ok_status();
}

// The temporary file is renamed through the handle it was written with, never by its name: a
// name swapped for a link (or anything else) in the meantime is not what gets moved. The
// rename moves a link at the destination itself, never what it names.
Status write_and_rename(const fs::path& tmp, const fs::path& destination, const std::string& name,
                        std::string_view text) {
  HANDLE file = ::CreateFileW(tmp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return fail("cannot write " + name + ": " + std::system_category().message(
                                                     static_cast<int>(::GetLastError())));
  }
  auto give_up = [&](const std::string& why) {
    // Deleted through the same handle: whatever took the name meanwhile stays.
    FILE_DISPOSITION_INFO gone{TRUE};
    ::SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
    ::CloseHandle(file);
    return fail(why);
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 0x40000000));
    DWORD wrote = 0;
    if (!::WriteFile(file, text.data() + done, want, &wrote, nullptr) || wrote == 0)
      return give_up("cannot write " + name + ": the disk did not take it");
    done += wrote;
  }
  // Without this a crash right after the rename can leave the new name on an empty file.
  if (!::FlushFileBuffers(file)) return give_up("cannot write " + name + ": the disk did not take it");
  const std::wstring to = fs::absolute(destination).wstring();
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, to.c_str(), to.size() * sizeof(wchar_t));
  if (!::SetFileInformationByHandle(file, FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size()))) {
    return give_up("cannot replace " + name + ": " + std::system_category().message(
                                                         static_cast<int>(::GetLastError())));
  }
  ::CloseHandle(file);
  return ok_status();
}
#else
// The folder of the file being replaced, opened once: every later step names its files
// relative to it, so a link swapped in for the folder or its parents changes nothing.
struct Folder {
  explicit Folder(const fs::path& dir)
      : fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~Folder() {
    if (fd >= 0) ::close(fd);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int fd;
};

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in the folder open at `dir` is the file we hold open.
bool holds(int dir, const char* name, const struct stat& ours) {
  struct stat st;
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         same_file(st, ours);
}

// Whether what stands at `name` may be replaced: it may have changed since it was looked at,
// and a rename replaces whatever it finds.
bool replaceable(int dir, const char* name, LinkRule links, bool missing_ok) {
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return missing_ok && errno == ENOENT;
  return S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && links == LinkRule::replace);
}

// The temporary file is made in a folder of our own standing at the temporary name, which
// nobody else may write to. Names in the target's folder can be changed by anyone who may write
// to it, between any check and any rename, so a file renamed from there by name may be whatever
// was put under that name last; what is renamed out of our own folder, reached through its
// descriptor wherever it has been moved, is the file we wrote.
struct Staging {
  int fd = -1;
  struct stat st {};
  ~Staging() {
    if (fd >= 0) ::close(fd);
  }
};

// Whether the folder open at `fd` holds nothing but what an interrupted write of ours leaves
// there (its new file, or the one it had just replaced); that is removed.
bool clear_leftovers(int fd, const std::string& file) {
  const int listing = ::dup(fd);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) ::close(listing);
    return false;
  }
  bool ours = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    ours = name == file && ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    if (!ours) break;
  }
  ::closedir(dir);
  return ours && (::unlinkat(fd, file.c_str(), 0) == 0 || errno == ENOENT);
}

// Makes (or takes back from an interrupted write) the folder at the temporary name. A link or
// a regular file of ours there is removed, as an earlier writer left such files; whatever else
// stands there (a FIFO, another user's file, a folder of someone else's or with other content)
// is not ours to remove.
Status open_staging(const Folder& folder, const std::string& tmp, const std::string& file,
                    Staging& staging) {
  const std::string in_the_way = tmp + " is in the way";
  struct stat st;
  if (::fstatat(folder.fd, tmp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    const bool removable = S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_uid == ::geteuid());
    if (!removable && !S_ISDIR(st.st_mode)) return fail(in_the_way);
    if (removable && ::unlinkat(folder.fd, tmp.c_str(), 0) != 0 && errno != ENOENT)
      return fail(in_the_way + ": " + errno_text(errno));
  } else if (errno != ENOENT) {
    return fail(in_the_way + ": " + errno_text(errno));
  }
  if (::mkdirat(folder.fd, tmp.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(in_the_way + ": " + errno_text(errno));
  // Opened without following a link, and checked through the descriptor: whatever was put
  // under the name since it was made is what gets checked.
  staging.fd = ::openat(folder.fd, tmp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (staging.fd < 0) return fail(in_the_way);
  if (::fstat(staging.fd, &staging.st) != 0 || !S_ISDIR(staging.st.st_mode) ||
      staging.st.st_uid != ::geteuid() || (staging.st.st_mode & 022) != 0 ||
      !clear_leftovers(staging.fd, file)) {
    return fail(in_the_way);
  }
  return ok_status();
}

// Removes the emptied folder, where it still stands at the temporary name. Should someone swap
// a folder of their own in between the check and the removal, only an empty one is removed.
void close_staging(const Folder& folder, const std::string& tmp, const Staging& staging) {
  struct stat st;
  if (::fstatat(folder.fd, tmp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
      same_file(st, staging.st)) {
    ::unlinkat(folder.fd, tmp.c_str(), AT_REMOVEDIR);
  }
}

// The new file, made anew in our folder (exclusively and without following a link), written
// whole and flushed. Its descriptor stays open: it tells our file from anything else.
Result<int> write_new(const Staging& staging, const std::string& file, const std::string& name,
                      std::string_view text, bool set_mode, int mode) {
  const int fd =
      ::openat(staging.fd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               static_cast<mode_t>(mode));
  if (fd < 0) return fail("cannot write " + name + ": " + errno_text(errno));
  struct stat ours;
  const bool made = ::fstat(fd, &ours) == 0;
  auto give_up = [&](const std::string& why) {
    ::close(fd);
    if (made && holds(staging.fd, file.c_str(), ours)) ::unlinkat(staging.fd, file.c_str(), 0);
    return fail("cannot write " + name + ": " + why);
  };
  // The umask may only narrow the rights; a secret is the owner's alone, and a replaced file
  // keeps its own, whatever it says.
  if (!made || (set_mode && ::fchmod(fd, static_cast<mode_t>(mode)) != 0))
    return give_up(errno_text(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const long n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return give_up(errno_text(n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
  // Without this a crash right after the rename can leave the new name on an empty file.
  if (::fsync(fd) != 0) return give_up("the disk did not take it");
  return fd;
}

// Puts our file in the destination's place. Where the file system can, the two are exchanged,
// which destroys nothing: what was replaced then stands in our folder, where nobody else can
// change it, and unless it is a file we may replace it goes back exactly as it came.
// Elsewhere the destination's check runs just before a plain rename.
// In our folder the file bears the name of the one it replaces.
Status put_in_place(const Folder& folder, const Staging& staging, const std::string& file,
                    LinkRule links, const std::string& name) {
  const std::string not_regular = "cannot replace " + name + ": not a regular file";
  const char* ours = file.c_str();
  const std::string& target = file;
  if (!replaceable(folder.fd, target.c_str(), links, true)) return fail(not_regular);
  if (::renameat2(staging.fd, ours, folder.fd, target.c_str(), RENAME_EXCHANGE) == 0) {
    if (replaceable(staging.fd, ours, links, false)) {
      ::unlinkat(staging.fd, ours, 0);
      return ok_status();
    }
    // Swapped in after the check. Should the destination have been emptied meanwhile, it goes
    // back where nothing stands; what comes back to our folder is ours or is left there.
    if (::renameat2(staging.fd, ours, folder.fd, target.c_str(), RENAME_EXCHANGE) != 0)
      ::renameat2(staging.fd, ours, folder.fd, target.c_str(), RENAME_NOREPLACE);
    return fail(not_regular);
  }
  if (errno == ENOENT) {
    // Nothing at the destination: a rename that replaces nothing, should something appear.
    if (::renameat2(staging.fd, ours, folder.fd, target.c_str(), RENAME_NOREPLACE) != 0)
      return fail("cannot replace " + name + ": " + errno_text(errno));
    return ok_status();
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return fail("cannot replace " + name + ": " + errno_text(errno));
  if (::renameat(staging.fd, ours, folder.fd, target.c_str()) != 0)
    return fail("cannot replace " + name + ": " + errno_text(errno));
  return ok_status();
}
#endif

}  // namespace

FileText read_file_text(const fs::path& path, std::size_t max_bytes) {
  fs::path name = path;
#ifndef _WIN32
  auto node = follow_links(path);
  if (!node) return unreadable(node.error());
  if (!node->exists) return {};
  // A folder, FIFO, socket or device in the file's place is not a file we can read whole.
  if (!S_ISREG(node->st.st_mode)) return unreadable("not a regular file");
  name = node->path;
#else
  std::error_code ec;
  const auto type = fs::status(path, ec).type();
  if (type == fs::file_type::not_found) return {};
  if (!ec && type != fs::file_type::regular) return unreadable("not a regular file");
#endif
  const int fd = open_for_read(name);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return {};
    return unreadable(errno_text(error));
  }
  long long size = 0;
  if (!is_regular(fd, &size)) {
    close_file(fd);
    return unreadable("not a regular file");
  }
  const std::string too_large = "larger than " + size_text(max_bytes);
  if (size > 0 && static_cast<unsigned long long>(size) > max_bytes) {
    close_file(fd);
    return unreadable(too_large);
  }
  std::string text;
  char buf[16384];
  for (;;) {
    const long n = read_some(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close_file(fd);
      return unreadable(errno_text(error));
    }
    if (n == 0) break;
    // A file that grows while it is read (or reports no size, as /proc does) is held to the
    // same cap.
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) {
      close_file(fd);
      return unreadable(too_large);
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  close_file(fd);
  return {FileText::Kind::ok, std::move(text), {}};
}

fs::path temp_path_for(const fs::path& target, std::string_view extension) {
  fs::path tmp = target;
  tmp.replace_extension(fs::path(std::string(extension)));
  return tmp;
}

Status write_file_atomic(const fs::path& target, std::string_view text,
                         const WriteOptions& options) {
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  auto destination = write_destination(target, options.links);
  if (!destination) return fail(destination.error());
  const std::string name = target.filename().string();
  const fs::path tmp = temp_path_for(destination->path, options.temp_extension);
#ifdef _WIN32
  if (auto cleared = clear_temporary(tmp); !cleared) {
    return fail("cannot write " + name + ": " + cleared.error());
  }
  return write_and_rename(tmp, destination->path, name, text);
#else
  Folder folder(destination->path.parent_path());
  if (folder.fd < 0) return fail("cannot write " + name + ": " + errno_text(errno));
  const std::string tmp_name = tmp.filename().string();
  const std::string target_name = destination->path.filename().string();
  Staging staging;
  if (auto opened = open_staging(folder, tmp_name, target_name, staging); !opened) {
    return fail("cannot write " + name + ": " + opened.error());
  }
  const bool set_mode = options.owner_only || destination->mode >= 0;
  const int mode = options.owner_only ? 0600 : destination->mode >= 0 ? destination->mode : 0644;
  auto fd = write_new(staging, target_name, name, text, set_mode, mode);
  if (!fd) {
    close_staging(folder, tmp_name, staging);
    return fail(fd.error());
  }
  struct stat ours;
  ::fstat(*fd, &ours);
  Status placed = put_in_place(folder, staging, target_name, options.links, name);
  if (!placed && holds(staging.fd, target_name.c_str(), ours))
    ::unlinkat(staging.fd, target_name.c_str(), 0);
  ::close(*fd);
  close_staging(folder, tmp_name, staging);
  return placed;
#endif
}

}  // namespace orvane::win

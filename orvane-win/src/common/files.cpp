#include "orvane/win/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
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
// Exclusive creation: a file that appeared under the temporary name since it was removed is
// never written through.
int create_new(const fs::path& p, bool, int) {
  return _wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}
long write_some(int fd, const char* data, std::size_t n) {
  return _write(fd, data, static_cast<unsigned>(n > 0x40000000 ? 0x40000000 : n));
}
int flush_to_disk(int fd) {
  return _commit(fd);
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
// Exclusive and without following links: a link planted under the temporary name would
// otherwise send our text into whatever file it names.
int create_new(const fs::path& p, bool set_mode, int mode) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  // The umask may only narrow the rights; a secret is the owner's alone, and a replaced file
  // keeps its own, whatever it says.
  if (fd >= 0 && set_mode && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    ::close(fd);
    ::unlink(p.c_str());
    return -1;
  }
  return fd;
}
long write_some(int fd, const char* data, std::size_t n) {
  return ::write(fd, data, n);
}
int flush_to_disk(int fd) {
  return ::fsync(fd);
}
int close_file(int fd) {
  return ::close(fd);
}
#endif

// A file that cannot be written whole is removed again; what stood in the way of its creation
// is not ours and stays. Failures name the file being written (`name`), not the temporary one.
Status write_new(const fs::path& path, const std::string& name, std::string_view text,
                 bool set_mode, int mode) {
  const int fd = create_new(path, set_mode, mode);
  if (fd < 0) return fail("cannot write " + name + ": " + errno_text(errno));
  std::error_code ec;
  std::size_t done = 0;
  while (done < text.size()) {
    const long n = write_some(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      close_file(fd);
      fs::remove(path, ec);
      return fail("cannot write " + name + ": " + errno_text(error));
    }
    done += static_cast<std::size_t>(n);
  }
  // Without this a crash right after the rename can leave the new name on an empty file.
  const bool flushed = flush_to_disk(fd) == 0;
  const bool closed = close_file(fd) == 0;
  if (!flushed || !closed) {
    fs::remove(path, ec);
    return fail("cannot write " + name + ": the disk did not take it");
  }
  return ok_status();
}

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

// Clears the temporary name for our exclusive creation. A regular file of ours is one an
// interrupted write left, and a link removed is the link alone; whatever else stands there
// (a folder, a FIFO, another user's file) is not ours to remove.
Status clear_temporary(const fs::path& tmp) {
  const std::string in_the_way = tmp.filename().string() + " is in the way";
#ifdef _WIN32
  std::error_code ec;
  const auto type = fs::symlink_status(tmp, ec).type();
  if (type == fs::file_type::not_found) return ok_status();
  if (type != fs::file_type::regular && type != fs::file_type::symlink) return fail(in_the_way);
  fs::remove(tmp, ec);
  if (ec) return fail(in_the_way);
  return ok_status();
#else
  struct stat st;
  if (::lstat(tmp.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return ok_status();
    return fail(in_the_way + ": " + errno_text(errno));
  }
  const bool ours = S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_uid == ::geteuid());
  if (!ours) return fail(in_the_way);
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    return fail(in_the_way + ": " + errno_text(errno));
  }
  return ok_status();
#endif
}

// Whether what now stands at the destination may still be replaced: it may have changed since
// it was looked at, and a rename replaces whatever it finds.
bool still_replaceable(const fs::path& destination, LinkRule links) {
#ifdef _WIN32
  (void)destination;
  (void)links;
  return true;
#else
  struct stat st;
  if (::lstat(destination.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && links == LinkRule::replace);
#endif
}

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
  const fs::path tmp = temp_path_for(destination->path, options.temp_extension);
  if (auto cleared = clear_temporary(tmp); !cleared) {
    return fail("cannot write " + target.filename().string() + ": " + cleared.error());
  }
  const bool set_mode = options.owner_only || destination->mode >= 0;
  const int mode = options.owner_only ? 0600 : destination->mode >= 0 ? destination->mode : 0644;
  if (auto s = write_new(tmp, target.filename().string(), text, set_mode, mode); !s) return s;
  if (!still_replaceable(destination->path, options.links)) {
    fs::remove(tmp, ec);
    return fail("cannot replace " + target.filename().string() + ": not a regular file");
  }
  fs::rename(tmp, destination->path, ec);
  if (ec) {
    const std::string why = ec.message();
    fs::remove(tmp, ec);
    return fail("cannot replace " + target.filename().string() + ": " + why);
  }
  return ok_status();
}

}  // namespace orvane::win

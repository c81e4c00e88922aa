#include "orvane/app/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace orvane::app {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
int open_for_read(const fs::path& p) {
  return _wopen(p.c_str(), _O_RDONLY | _O_BINARY);
}
bool is_regular(int fd) {
  struct _stat64 st;
  return _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}
long read_some(int fd, char* data, std::size_t n) {
  return _read(fd, data, static_cast<unsigned>(n));
}
// Exclusive creation: a file that appeared under the temporary name since it was removed is
// never written through.
int create_new(const fs::path& p, bool) {
  return _wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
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
int open_for_read(const fs::path& p) {
  // Without O_NONBLOCK, opening a FIFO put in the file's place waits for a writer forever.
  return ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}
bool is_regular(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}
long read_some(int fd, char* data, std::size_t n) {
  return ::read(fd, data, n);
}
// Exclusive and without following links: a link planted under the temporary name would
// otherwise send our text into whatever file it names.
int create_new(const fs::path& p, bool owner_only) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        owner_only ? 0600 : 0644);
  // The umask may only narrow the rights; a secret is the owner's alone whatever it says.
  if (fd >= 0 && owner_only && ::fchmod(fd, 0600) != 0) {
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

Status write_new(const fs::path& path, std::string_view text, bool owner_only) {
  const int fd = create_new(path, owner_only);
  if (fd < 0) return fail("cannot create " + path.filename().string());
  std::size_t done = 0;
  while (done < text.size()) {
    const long n = write_some(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close_file(fd);
      return fail("cannot write " + path.filename().string());
    }
    done += static_cast<std::size_t>(n);
  }
  // Without this a crash right after the rename can leave the new name on an empty file.
  const bool flushed = flush_to_disk(fd) == 0;
  const bool closed = close_file(fd) == 0;
  if (!flushed || !closed) return fail("cannot flush " + path.filename().string());
  return ok_status();
}

// The file a write must replace: a target that is a symbolic link (settings.json linked to
// the user's dotfiles) stays a link, and the file it names gets the new content.
Result<fs::path> write_destination(const fs::path& target) {
#ifdef _WIN32
  return target;
#else
  fs::path p = target;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (fs::symlink_status(p, ec).type() != fs::file_type::symlink) return p;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) return fail("cannot follow " + target.filename().string() + ": " + ec.message());
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return fail("cannot follow " + target.filename().string() + ": too many links");
#endif
}

}  // namespace

FileText read_file_text(const fs::path& path) {
  const int fd = open_for_read(path);
  if (fd < 0) {
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    return {missing ? FileText::Kind::missing : FileText::Kind::unreadable, {}};
  }
  // A folder, FIFO, socket or device in the file's place is not a file we can read whole.
  if (!is_regular(fd)) {
    close_file(fd);
    return {FileText::Kind::unreadable, {}};
  }
  std::string text;
  char buf[16384];
  for (;;) {
    const long n = read_some(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close_file(fd);
      return {FileText::Kind::unreadable, {}};
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close_file(fd);
  return {FileText::Kind::ok, std::move(text)};
}

fs::path temp_path_for(const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension("json.tmp");
  return tmp;
}

Status write_file_atomic(const fs::path& target, std::string_view text, bool owner_only) {
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  auto destination = write_destination(target);
  if (!destination) return fail(destination.error());
  const fs::path tmp = temp_path_for(*destination);
  // Left by an interrupted write, or planted: removing a link removes the link alone.
  fs::remove(tmp, ec);
  if (auto s = write_new(tmp, text, owner_only); !s) {
    fs::remove(tmp, ec);
    return s;
  }
  fs::rename(tmp, *destination, ec);
  if (ec) {
    const std::string why = ec.message();
    fs::remove(tmp, ec);
    return fail("cannot replace " + target.filename().string() + ": " + why);
  }
  return ok_status();
}

}  // namespace orvane::app

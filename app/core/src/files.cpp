#include "orvane/app/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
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
int open_for_write(const fs::path& p) {
  return _wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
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
int open_for_write(const fs::path& p) {
  return ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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

Status write_whole(const fs::path& path, std::string_view text) {
  const int fd = open_for_write(path);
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

}  // namespace

FileText read_file_text(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) return {FileText::Kind::missing, {}};
  if (ec || st.type() == fs::file_type::directory) return {FileText::Kind::unreadable, {}};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {FileText::Kind::unreadable, {}};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {FileText::Kind::unreadable, {}};
  return {FileText::Kind::ok, std::move(text)};
}

fs::path temp_path_for(const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension("json.tmp");
  return tmp;
}

Status write_file_atomic(const fs::path& target, std::string_view text) {
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  const fs::path tmp = temp_path_for(target);
  if (auto s = write_whole(tmp, text); !s) return s;
  fs::rename(tmp, target, ec);
  if (ec) return fail("cannot replace " + target.filename().string() + ": " + ec.message());
  return ok_status();
}

}  // namespace orvane::app

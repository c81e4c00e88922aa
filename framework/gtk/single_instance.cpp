// One instance per user session: a lock file says who runs, a Unix socket beside it carries a
// later launch's arguments to it.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core.hpp"
#include "orvane/json/text.hpp"
#include "private_folder.hpp"

namespace orvane::fw::detail {

struct InstanceGuard {
  std::mutex mutex;  // release may come from any thread
  int dir_fd = -1;   // the verified private folder; every name below is taken inside it
  int lock_fd = -1;
  int listen_fd = -1;
  guint watch_source = 0;
  std::string socket_name;
  std::function<void(SecondInstance)> on_second;

  // A guard given up half-way (a failed start) leaves no descriptor behind.
  ~InstanceGuard() {
    for (int fd : {listen_fd, lock_fd, dir_fd}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

namespace {

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool is_private(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

}  // namespace

// The folder of the lock, the socket and the tray icon, opened once and checked through its
// descriptor, so a folder swapped in under the same name afterwards is never used. A folder
// that another user made or may write to could hand our launches to a stranger's socket, or
// our icon to a stranger's link: then a folder of our own inside it is used instead, and
// refused when even that one is not private.
Result<PrivateFolder> private_runtime_folder(const std::string& identifier,
                                             const std::filesystem::path& fallback) {
  std::filesystem::path dir;
  std::error_code ec;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR");
      run && *run && std::filesystem::is_directory(run, ec)) {
    dir = run;
  } else if (!fallback.empty()) {
    dir = fallback;
  } else {
    auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    dir = tmp / (identifier + "-" + std::to_string(::getuid()));
  }
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::string why = errno_text("the single-instance folder cannot be opened: " + dir.string());
    if (fd >= 0) ::close(fd);
    return failure(why);
  }
  if (is_private(st)) return PrivateFolder{fd, dir};

  const std::string own_name = identifier + "-" + std::to_string(::getuid());
  const auto own = dir / own_name;
  if (::mkdirat(fd, own_name.c_str(), 0700) != 0 && errno != EEXIST) {
    std::string why =
        errno_text("the single-instance folder " + dir.string() +
                   " is not private to this user and " + own_name + " cannot be made in it");
    ::close(fd);
    return failure(why);
  }
  const int own_fd =
      ::openat(fd, own_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(fd);
  if (own_fd < 0 || ::fstat(own_fd, &st) != 0) {
    std::string why = errno_text("the single-instance folder cannot be opened: " + own.string());
    if (own_fd >= 0) ::close(own_fd);
    return failure(why);
  }
  if (!is_private(st)) {
    ::close(own_fd);
    return failure("the single-instance folder is not private to this user: " + own.string());
  }
  return PrivateFolder{own_fd, own};
}

namespace {

// A socket's path must fit sun_path (108 bytes), which a deep runtime folder does not. The
// folder's descriptor names it in a few bytes, and through it the socket lands in the very
// folder that was checked.
bool make_address(const PrivateFolder& folder, const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::string path = "/proc/self/fd/" + std::to_string(folder.fd) + "/" + name;
  if (::access("/proc/self/fd", X_OK) != 0) path = (folder.path / name).string();
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The socket's name in the folder: the identifier, or a digest of a very long one.
std::string socket_name(const std::string& identifier) {
  if (identifier.size() <= 64) return identifier + ".sock";
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : identifier) h = (h ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::string(hex) + ".sock";
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

}  // namespace

Result<PrivateFolder> private_subfolder(const PrivateFolder& parent, const std::string& name) {
  const auto path = parent.path / name;
  if (::mkdirat(parent.fd, name.c_str(), 0700) != 0 && errno != EEXIST)
    return failure(errno_text("cannot make " + path.string()));
  const int fd = ::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::string why = errno_text("cannot open " + path.string());
    if (fd >= 0) ::close(fd);
    return failure(why);
  }
  if (!is_private(st)) {
    ::close(fd);
    return failure("not private to this user: " + path.string());
  }
  return PrivateFolder{fd, path};
}

Status write_private_file(const PrivateFolder& folder, const std::string& name,
                          const std::string& bytes) {
  const std::string tmp = name + ".tmp";
  ::unlinkat(folder.fd, tmp.c_str(), 0);  // left by a write that was cut short
  const int fd =
      ::openat(folder.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Status::failure(errno_text("cannot write " + name));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += std::size_t(n);
  }
  const bool closed = ::close(fd) == 0;
  if (done != bytes.size() || !closed ||
      ::renameat(folder.fd, tmp.c_str(), folder.fd, name.c_str()) != 0) {
    std::string why = errno_text("cannot write " + name);
    ::unlinkat(folder.fd, tmp.c_str(), 0);
    return Status::failure(why);
  }
  return Status::success();
}

Result<std::shared_ptr<InstanceGuard>> acquire_instance(const std::string& identifier,
                                                        const std::filesystem::path& fallback,
                                                        const SecondInstance& self,
                                                        bool* is_first) {
  auto folder = private_runtime_folder(identifier, fallback);
  if (!folder) return failure(folder.error());
  auto guard = std::make_shared<InstanceGuard>();
  guard->dir_fd = folder->fd;
  guard->socket_name = socket_name(identifier);
  sockaddr_un addr;
  if (!make_address(*folder, guard->socket_name, addr))
    return failure("the single-instance socket path is too long: " +
                   (folder->path / guard->socket_name).string());

  const std::string lock_name = identifier + ".lock";
  guard->lock_fd =
      ::openat(guard->dir_fd, lock_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (guard->lock_fd < 0) return failure(errno_text("cannot open the instance lock"));
  if (::flock(guard->lock_fd, LOCK_EX | LOCK_NB) == 0) {
    *is_first = true;
    ::unlinkat(guard->dir_fd, guard->socket_name.c_str(), 0);  // left by an instance that crashed
    guard->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (guard->listen_fd < 0) return failure(errno_text("cannot make the instance socket"));
    if (::bind(guard->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(guard->listen_fd, 8) != 0)
      return failure(errno_text("cannot listen on the instance socket"));
    ::fchmodat(guard->dir_fd, guard->socket_name.c_str(), 0600, 0);
    return guard;
  }
  if (errno != EWOULDBLOCK) return failure(errno_text("cannot take the instance lock"));

  *is_first = false;
  ::close(guard->lock_fd);
  guard->lock_fd = -1;
  Json message = Json::object();
  message["argv"] = self.argv;
  message["cwd"] = self.cwd;
  std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  // The running instance may hold the lock a moment before its socket listens.
  for (int attempt = 0; attempt < 40; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      write_all(fd, text);
      ::close(fd);
      break;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return guard;
}

// Nothing here asks the running instance to quit: `on_quit` is never called.
void watch_instance(const std::shared_ptr<InstanceGuard>& guard,
                    std::function<void(SecondInstance)> on_second, std::function<void()>) {
  if (!guard || guard->listen_fd < 0) return;
  guard->on_second = std::move(on_second);
  std::lock_guard lock(guard->mutex);
  guard->watch_source = g_unix_fd_add(
      guard->listen_fd, G_IO_IN,
      [](int fd, GIOCondition, gpointer p) -> gboolean {
        auto* g = static_cast<InstanceGuard*>(p);
        int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return G_SOURCE_CONTINUE;
        // Only launches by the same user are heard.
        ucred peer{};
        socklen_t len = sizeof peer;
        if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 ||
            peer.uid != ::getuid()) {
          ::close(client);
          return G_SOURCE_CONTINUE;
        }
        // A launch writes one short line and closes; never let a stuck peer hold the UI.
        timeval tv{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string data;
        char buf[4096];
        while (data.size() < (1u << 20)) {
          ssize_t n = ::recv(client, buf, sizeof buf, 0);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          data.append(buf, std::size_t(n));
        }
        ::close(client);
        Json m = json::parse(data);
        if (!m.is_object()) return G_SOURCE_CONTINUE;
        SecondInstance second;
        if (auto a = m.find("argv"); a != m.end() && a->is_array()) {
          for (const auto& s : *a) {
            if (s.is_string()) second.argv.push_back(s.get<std::string>());
          }
        }
        if (auto c = m.find("cwd"); c != m.end() && c->is_string())
          second.cwd = c->get<std::string>();
        if (g->on_second) g->on_second(std::move(second));
        return G_SOURCE_CONTINUE;
      },
      guard.get());
}

void release_instance(const std::shared_ptr<InstanceGuard>& guard) {
  if (!guard) return;
  std::lock_guard lock(guard->mutex);
  // Stop listening first (the main context is thread-safe), then give up the socket and the
  // lock, so that a program started right after us becomes the running instance.
  if (guard->watch_source != 0) g_source_remove(guard->watch_source);
  guard->watch_source = 0;
  if (guard->listen_fd >= 0) {
    ::close(guard->listen_fd);
    guard->listen_fd = -1;
    ::unlinkat(guard->dir_fd, guard->socket_name.c_str(), 0);
  }
  if (guard->lock_fd >= 0) {
    ::close(guard->lock_fd);
    guard->lock_fd = -1;
  }
  if (guard->dir_fd >= 0) {
    ::close(guard->dir_fd);
    guard->dir_fd = -1;
  }
}

}  // namespace orvane::fw::detail

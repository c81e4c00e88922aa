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
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core.hpp"
#include "orvane/json/text.hpp"

namespace orvane::fw::detail {

struct InstanceGuard {
  std::mutex mutex;  // release may come from any thread
  int lock_fd = -1;
  int listen_fd = -1;
  guint watch_source = 0;
  std::string socket_path;
  std::function<void(SecondInstance)> on_second;
};

namespace {

std::filesystem::path instance_dir(const std::string& identifier,
                                   const std::filesystem::path& fallback) {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    std::error_code ec;
    if (std::filesystem::is_directory(run, ec)) return run;
  }
  if (!fallback.empty()) return fallback;
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / (identifier + "-" + std::to_string(getuid()));
}

bool make_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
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

Result<std::shared_ptr<InstanceGuard>> acquire_instance(const std::string& identifier,
                                                        const std::filesystem::path& fallback,
                                                        const SecondInstance& self,
                                                        bool* is_first) {
  auto dir = instance_dir(identifier, fallback);
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
  }
  // The fallback may lie in a shared folder: a folder that another user made, or may write
  // to, could hand our launches to a stranger's socket.
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return failure("the single-instance folder cannot be made: " + dir.string());
  if (st.st_uid != ::getuid() || (st.st_mode & 022) != 0)
    return failure("the single-instance folder is not private to this user: " + dir.string());
  auto lock_path = dir / (identifier + ".lock");
  auto guard = std::make_shared<InstanceGuard>();
  guard->socket_path = (dir / (identifier + ".sock")).string();
  sockaddr_un addr;
  if (!make_address(guard->socket_path, addr))
    return failure("the single-instance socket path is too long");

  guard->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (guard->lock_fd < 0) return failure(errno_text("cannot open the instance lock"));
  if (::flock(guard->lock_fd, LOCK_EX | LOCK_NB) == 0) {
    *is_first = true;
    ::unlink(guard->socket_path.c_str());  // left by an instance that crashed
    guard->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (guard->listen_fd < 0) return failure(errno_text("cannot make the instance socket"));
    if (::bind(guard->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(guard->listen_fd, 8) != 0)
      return failure(errno_text("cannot listen on the instance socket"));
    ::chmod(guard->socket_path.c_str(), 0600);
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

void watch_instance(const std::shared_ptr<InstanceGuard>& guard,
                    std::function<void(SecondInstance)> on_second) {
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

std::optional<std::filesystem::path> user_data_dir(const std::string& identifier) {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
    return std::filesystem::path(config) / identifier;
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".config" / identifier;
  return std::nullopt;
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
    ::unlink(guard->socket_path.c_str());
  }
  if (guard->lock_fd >= 0) {
    ::close(guard->lock_fd);
    guard->lock_fd = -1;
  }
}

}  // namespace orvane::fw::detail

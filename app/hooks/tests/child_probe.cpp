// A child process for the tests of what a process we start gets from us.
//   child_probe hold MARKER SECONDS    writes its process id and its own path to MARKER, then
//                                      lives for SECONDS
//   child_probe holds HANDLE PATH      prints "held" when HANDLE (a descriptor on Linux) is open
//                                      on the file PATH, "free" otherwise
//   child_probe update PORTS GO        binds an endpoint, and a listening socket made to be
//                                      inherited; writes both ports to PORTS; once the file GO
//                                      exists, runs itself as the installer through the
//                                      updater's platform step, and ends
// Run as that installer (with the installer's own arguments), it holds as "hold" does, with
// the marker named by ORVANE_PROBE_MARKER.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fw/updater/updater.hpp"
#include "orvane/app/hooks.hpp"

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

fs::path own_path() {
#ifdef _WIN32
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, n));
#else
  return fs::read_symlink("/proc/self/exe");
#endif
}

long long own_pid() {
#ifdef _WIN32
  return static_cast<long long>(GetCurrentProcessId());
#else
  return static_cast<long long>(::getpid());
#endif
}

// Written whole under another name first: a reader never sees half of it.
void write_whole(const fs::path& path, const std::string& text) {
  const fs::path tmp = path.string() + ".part";
  std::ofstream(tmp, std::ios::binary) << text;
  std::error_code ec;
  fs::rename(tmp, path, ec);
}

int hold(const fs::path& marker, int seconds) {
  write_whole(marker, std::to_string(own_pid()) + "\n" + own_path().string() + "\n");
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}

int holds(const std::string& handle, const fs::path& path) {
  bool held = false;
#ifdef _WIN32
  const auto h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(handle)));
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  held = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &a) &&
         GetFileInformationByHandle(file, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
#else
  struct stat a {
  }, b{};
  held = ::fstat(std::stoi(handle), &a) == 0 && ::stat(path.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
#endif
  std::puts(held ? "held" : "free");
  return 0;
}

// A listening socket on a port of its own, left inheritable as a careless library would.
int inheritable_listener() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#ifdef _WIN32
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return 0;
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  int size = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(s, 4) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return 0;
#else
  socklen_t length = sizeof address;
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(s, 4) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 0;
#endif
  return ntohs(address.sin_port);
}

int update(const fs::path& ports, const fs::path& go) {
  using namespace orvane;
  auto bound = app::HooksServer::bind("127.0.0.1", 0);
  if (!bound) return 2;
  std::shared_ptr<app::HooksServer> server = std::move(*bound);
  auto channel = make_channel<core::CoreMsg>();
  std::thread([server, sender = channel.sender] {
    server->serve(sender, "feedface00112233", std::make_shared<std::atomic<bool>>(true));
  }).detach();
  const int plain = inheritable_listener();
  if (plain == 0) return 2;
  write_whole(ports, std::to_string(server->port()) + " " + std::to_string(plain) + "\n");
  while (!fs::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  std::ifstream in(own_path(), std::ios::binary);
  std::vector<std::uint8_t> package((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
  fw::updater::Update next;
  next.version = "0.3.0";
  auto status = fw::updater::run_platform_installer(next, package, "passive", nullptr);
  if (status) return 0;  // the installer runs on its own, and this process ends for it
  std::fprintf(stderr, "child_probe: %s\n", status.error().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "hold") return hold(args[1], std::stoi(args[2]));
  if (args.size() == 3 && args[0] == "holds") return holds(args[1], args[2]);
  if (args.size() == 3 && args[0] == "update") return update(args[1], args[2]);
  if (const char* marker = std::getenv("ORVANE_PROBE_MARKER")) return hold(marker, 60);
  std::fputs("usage: child_probe hold MARKER SECONDS | holds HANDLE PATH | update PORTS GO\n",
             stderr);
  return 2;
}

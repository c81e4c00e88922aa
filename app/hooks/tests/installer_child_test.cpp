// The installer that the updater starts outlives us: it must hold nothing of ours. A probe
// process plays the program (its endpoint with a connection held, and a listening socket made
// inheritable, as a careless library would leave one), then starts itself as the installer
// through the updater's platform step and ends.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "children.hpp"
#include "http_client.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

TEST(InstallerChild, TheInstallerHoldsNoSocketOfTheProgram) {
  const fs::path dir =
      fs::temp_directory_path() / ("orvane-installer-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const fs::path marker = dir / "installer", ports_file = dir / "ports", go = dir / "go";
#ifdef _WIN32
  _putenv_s("ORVANE_PROBE_MARKER", marker.string().c_str());
#else
  ::setenv("ORVANE_PROBE_MARKER", marker.c_str(), 1);
#endif
  InheritingChild program({child_probe_exe().string(), "update", ports_file.string(), go.string()});
  ASSERT_TRUE(program.started());
  std::uint16_t hooks_port = 0, plain_port = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (hooks_port == 0 && std::chrono::steady_clock::now() < until) {
    std::ifstream(ports_file) >> hooks_port >> plain_port;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(hooks_port, 0) << "the program did not start";
  StalledBodies connection(hooks_port, "feedface00112233", 1);
  ASSERT_EQ(connection.in_body(), 1u);

  std::ofstream(go) << "go";
  EXPECT_EQ(program.wait(std::chrono::seconds(30)), 0) << "the program did not end for the install";
  auto installer = wait_for_marker(marker, std::chrono::seconds(30));
  ASSERT_TRUE(installer) << "the installer did not start";
  EXPECT_TRUE(refused(hooks_port)) << "the installer holds the endpoint's port";
  EXPECT_TRUE(connection.all_closed(std::chrono::seconds(3)))
      << "the installer holds a connection of the endpoint";
  EXPECT_TRUE(refused(plain_port)) << "the installer holds an inheritable socket of the program";
  EXPECT_TRUE(process_alive(installer->pid)) << "the installer ended before the checks";

  // Name by name, not remove_all: MinGW's never returns when a file it listed goes before it
  // removes it, as the installer's may once its process is gone.
  end_process(installer->pid);
  std::error_code ignored;
  for (int i = 0; i < 50 && fs::exists(installer->exe, ignored); ++i) {
    fs::remove(installer->exe, ignored);  // on Windows, once the process is gone
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  fs::remove(installer->exe.parent_path(), ignored);
  for (const fs::path& p : {marker, ports_file, go}) fs::remove(p, ignored);
  fs::remove(dir, ignored);
}

}  // namespace
}  // namespace orvane::test

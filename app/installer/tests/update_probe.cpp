// Runs an installer the way the program's update task does once a download is verified: through
// the framework's updater built from the shipping configuration (its install mode included).
//   update_probe INSTALLER.exe
// It does not return when the installer starts; "before" on standard output marks the clean-up
// hook that runs just before.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "fw/updater/updater.hpp"
#include "orvane/app/config.hpp"

int main(int argc, char** argv) {
  using namespace orvane;
  if (argc != 2) {
    std::fputs("usage: update_probe INSTALLER.exe\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<std::uint8_t> package((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
  if (package.empty()) {
    std::fputs("update_probe: cannot read the installer\n", stderr);
    return 2;
  }
  fw::updater::UpdaterOptions options;
  options.target = "windows";
  options.arch = "x86_64";
  options.before_install = [] {
    std::puts("before");
    std::fflush(stdout);
  };
  auto updater = fw::updater::Updater::build(app::updater_config(), std::move(options));
  if (!updater) {
    std::fprintf(stderr, "update_probe: %s\n", updater.error().c_str());
    return 1;
  }
  fw::updater::Update update;
  update.version = "0.3.0";
  auto status = updater->install(update, package);
  std::fprintf(stderr, "update_probe: %s\n", status ? "returned" : status.error().c_str());
  return 1;
}

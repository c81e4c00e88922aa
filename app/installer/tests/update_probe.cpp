// Runs an installer the way the program's update task does once a download is verified: the
// framework updater's platform step, in the install mode of the shipping configuration.
//   update_probe INSTALLER.exe
// It ends with status 0 once the installer has started; "before" on standard output marks the
// clean-up hook that runs just before.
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
  // The signature check is the updater's own (its tests sign with a throw-away key); this is the
  // step after it, in the install mode of the shipping configuration.
  const std::string mode = app::updater_config()["windows"]["installMode"].get<std::string>();
  fw::updater::Update update;
  update.version = "0.3.0";
  auto status = fw::updater::run_platform_installer(update, package, mode, [] {
    std::puts("before");
    std::fflush(stdout);
  });
  if (status) return 0;  // the installer runs on its own, and this process ends for it
  std::fprintf(stderr, "update_probe: %s\n", status.error().c_str());
  return 1;
}

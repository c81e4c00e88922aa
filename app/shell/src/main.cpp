#include "orvane/shell/app.hpp"
#include "orvane/shell/installer.hpp"

int main(int argc, char** argv) {
  using namespace orvane::app;
  // The installer's flags never reach the one-instance guard: they work while Orvane runs.
  if (InstallerFlag flag = installer_flag(argc, argv); flag != InstallerFlag::none) {
    run_installer_flag(flag, system_installer_platform());
    return 0;
  }
  run_app(argc, argv);
}

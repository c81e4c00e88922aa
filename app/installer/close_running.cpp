// Ends the Orvane an installer is about to replace, and no other: the running instance of this
// user is asked to quit when it runs that program file, then whatever still runs that very file
// is ended by its process id. Processes of the same name from other folders run on.
//   close-running PROGRAM.exe
// Exit status 0 when nothing runs that file any more, 1 when something could not be ended.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "fw/instance_quit.hpp"
#include "orvane/app/config.hpp"

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args || count != 2) {
    std::fputs("usage: close-running PROGRAM.exe\n", stderr);
    return 2;
  }
  const std::filesystem::path program = args[1];
  LocalFree(args);
  // Orvane writes every change as it happens: a few seconds are ample for it to wind down.
  auto ended = orvane::fw::end_program(std::string(orvane::app::identifier), program,
                                       std::chrono::seconds(10));
  std::printf("asked %d, forced %d, left %d\n", ended.asked ? 1 : 0, ended.forced, ended.left);
  return ended.left == 0 ? 0 : 1;
}

// Windows: how a program that must replace an application's files (its installer) ends the
// application first, politely where it can. Only the one-instance guard's window of this user
// takes the request (SingleInstanceOptions::on_quit_request).
#pragma once

#ifdef _WIN32

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvane::fw {

// Asks the running instance of `identifier` of this user to quit, when the program file it
// runs is `program`; answers its process id once it took the request. None when no instance
// runs, when it runs another program file (another copy elsewhere), or when it refused.
std::optional<std::uint32_t> ask_instance_to_quit(const std::string& identifier,
                                                  const std::filesystem::path& program);

struct ProgramEnded {
  bool asked = false;  // the running instance took the request to quit
  int forced = 0;      // processes of `program` ended by their process id after the wait
  int left = 0;        // processes of `program` that still run
};

// Ends what runs `program` before its files are replaced: the running instance is asked to quit,
// every process of this user whose program file is `program` gets up to `wait` to end, and
// what still runs then is ended by its process id. A process that runs a program file of the
// same name from any other folder is never touched.
ProgramEnded end_program(const std::string& identifier, const std::filesystem::path& program,
                         std::chrono::milliseconds wait);

// Whether two paths name one file or folder, whatever their spelling: compared by the volume's
// serial number and the file's index on it, so that letter case, short names, "..", symbolic
// links, junctions and subst drives all come out the same. False when either cannot be opened.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace orvane::fw

#endif

// What updates of earlier runs leave in the temporary folder, and what of it goes at start.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "fw/updater/updater.hpp"

namespace {

namespace fs = std::filesystem;

// Creates the parent folders, then writes two bytes; for "update-12-39" the row's own path becomes
// a plain file.
void file(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << "MZ";
}

TEST(EarlierInstallers, OnlyOurFoldersHoldingOnlyOurInstallerGo) {
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  // The root carries this process's id and is emptied first, so leftovers from an earlier run
  // cannot change the count.
  const fs::path root =
      fs::path(temp) / ("installers-test-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(root);
  fs::create_directories(root);
  // Named with this process's id, so remove_earlier_installers skips it as its own.
  const std::string own = "update-" + std::to_string(GetCurrentProcessId()) + "-7";
  struct Row {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool removed;
  };
  // Only "update-12-34" (just setup.exe) and "update-12-35" (empty) qualify for removal. The
  // others have an extra file, a setup.exe folder, a name with one number, a letter or three
  // numbers, a file instead of a folder, or this process's id.
  const std::vector<Row> rows = {
      {"update-12-34", [](const fs::path& d) { file(d / "setup.exe"); }, true},
      {"update-12-35", [](const fs::path& d) { fs::create_directories(d); }, true},
      {"update-12-36",
       [](const fs::path& d) {
         file(d / "setup.exe");
         file(d / "notes.txt");
       },
       false},
      {"update-12-37", [](const fs::path& d) { fs::create_directories(d / "setup.exe"); }, false},
      {"update-12", [](const fs::path& d) { file(d / "setup.exe"); }, false},
      {"update-1a-2", [](const fs::path& d) { file(d / "setup.exe"); }, false},
      {"update-12-38-9", [](const fs::path& d) { file(d / "setup.exe"); }, false},
      {"update-12-39", [](const fs::path& d) { file(d); }, false},     // a file, not a folder
      {own, [](const fs::path& d) { file(d / "setup.exe"); }, false},  // this process's own
  };
  for (const auto& row : rows) row.make(root / row.name);

  // An installer that still runs cannot go yet: it is counted, and tried again later.
  file(root / "update-12-40" / "setup.exe");
  // Held open without FILE_SHARE_DELETE, the file makes DeleteFileW fail with a sharing error
  // rather than ERROR_FILE_NOT_FOUND, which counts as busy, hence 1.
  HANDLE running = CreateFileW((root / "update-12-40" / "setup.exe").c_str(), GENERIC_READ,
                               FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(running, INVALID_HANDLE_VALUE);
  EXPECT_EQ(orvane::fw::updater::remove_earlier_installers(root), 1);
  for (const auto& row : rows) {
    EXPECT_EQ(!fs::exists(root / row.name), row.removed) << row.name;
  }
  // What stays is left exactly as it was.
  for (const char* kept :
       {"update-12-36/setup.exe", "update-12-36/notes.txt", "update-12/setup.exe",
        "update-1a-2/setup.exe", "update-12-38-9/setup.exe"})
    EXPECT_TRUE(fs::exists(root / kept)) << kept;
  EXPECT_TRUE(fs::exists(root / own / "setup.exe"));
  CloseHandle(running);
  // Once the handle is closed, the second pass deletes the installer and its folder, and nothing
  // is busy.
  EXPECT_EQ(orvane::fw::updater::remove_earlier_installers(root), 0);
  EXPECT_FALSE(fs::exists(root / "update-12-40"));
  fs::remove_all(root);
}

}  // namespace

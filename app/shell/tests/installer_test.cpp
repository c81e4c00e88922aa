/*
 * Tests the installer's decision functions and the sequence that applies them. installer_flag
 * reads the flag from the first argument alone; install_path_value and uninstall_path_value turn
 * the stored user PATH into the value to write back. run_installer_flag applies those values
 * through an InstallerPlatform whose callbacks a Recorder replaces. An unreadable PATH or an
 * unknown program folder leads to no PATH write, yet an uninstall still turns start-with-Windows
 * off.
 */
#include "orvane/shell/installer.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

const std::string folder = "C:\\Apps\\Orvane";

TEST(InstallerFlag, OnlyAnExactFirstArgumentIsAFlag) {
  // The match is exact: case, trailing space and longer words all fail, and the flag counts only
  // as argv[1], whatever follows it.
  struct Case {
    std::vector<const char*> argv;
    InstallerFlag flag;
  } cases[] = {
      {{"orvane"}, InstallerFlag::none},
      {{"orvane", "--install-hook"}, InstallerFlag::install},
      {{"orvane", "--uninstall-hook", "extra"}, InstallerFlag::uninstall},
      {{"orvane", "--Install-Hook"}, InstallerFlag::none},
      {{"orvane", "--install-hook "}, InstallerFlag::none},
      {{"orvane", "--install-hooks"}, InstallerFlag::none},
      {{"orvane", "x", "--install-hook"}, InstallerFlag::none},
  };
  for (auto& c : cases) {
    // The streamed argv[1] identifies a failing row; a lone program name prints as empty.
    EXPECT_EQ(installer_flag(static_cast<int>(c.argv.size()), c.argv.data()), c.flag)
        << (c.argv.size() > 1 ? c.argv[1] : "");
  }
}

// An entry naming the folder in another case, with extra backslashes or surrounding spaces, counts
// as present and leaves the value as stored. Trailing separators collapse to the one put before
// the folder.
TEST(InstallPathValue, AddsTheFolderOnce) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> written;
  } cases[] = {
      {"C:\\Tools;", "C:\\Tools;C:\\Apps\\Orvane"},
      {"C:\\Tools;;;", "C:\\Tools;C:\\Apps\\Orvane"},
      {"C:\\Tools", "C:\\Tools;C:\\Apps\\Orvane"},
      {"C:\\Tools; c:\\apps\\orvane\\\\ ;C:\\B", "C:\\Tools; c:\\apps\\orvane\\\\ ;C:\\B"},
      {"C:\\Apps\\Orvane2", "C:\\Apps\\Orvane2;C:\\Apps\\Orvane"},
      {"", folder},
      {"   ", folder},
      {";;", ";C:\\Apps\\Orvane"},   // not blank: the separators go, one is put back
      {std::nullopt, std::nullopt},  // unreadable: nothing is written
  };
  for (auto& c : cases) {
    EXPECT_EQ(install_path_value(folder, c.stored), c.written) << c.stored.value_or("<none>");
  }
  // Without a known program folder there is nothing to add, so nothing is written.
  EXPECT_EQ(install_path_value(std::nullopt, "C:\\Tools"), std::nullopt);
}

// Matching here ignores case and a trailing backslash. Empty entries are dropped, but a
// whitespace-only entry survives.
TEST(UninstallPathValue, DropsEveryEntryNamingTheFolder) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> written;
  } cases[] = {
      {"C:\\A;;C:\\Apps\\Orvane\\;C:\\B;c:\\APPS\\orvane", "C:\\A;C:\\B"},
      {"C:\\Apps\\Orvane", ""},
      {"C:\\A;   ;C:\\Apps\\Orvane2", "C:\\A;   ;C:\\Apps\\Orvane2"},
      {";C:\\A;;", "C:\\A"},
      {"", ""},
      {std::nullopt, std::nullopt},
  };
  for (auto& c : cases) {
    EXPECT_EQ(uninstall_path_value(folder, c.stored), c.written) << c.stored.value_or("<none>");
  }
}

// The callbacks capture this, so a Recorder must outlive every use of the platform it builds.
struct Recorder {
  std::optional<std::string> stored;
  std::vector<std::string> writes;
  std::vector<bool> run_values;
  int claude_restores = 0;

  // Passing std::nullopt stands for a program folder that could not be found.
  InstallerPlatform platform(std::optional<std::string> program = folder) {
    InstallerPlatform p;
    p.program_folder = std::move(program);
    p.read_user_path = [this] { return stored; };
    p.write_user_path = [this](std::string_view v) { writes.emplace_back(v); };
    p.set_start_with_windows = [this](bool on) { run_values.push_back(on); };
    p.restore_claude_status_line = [this] { ++claude_restores; };
    return p;
  }
};

TEST(RunInstallerFlag, WritesWhatTheFlagDecides) {
  Recorder r;
  r.stored = "C:\\Apps\\Orvane";
  run_installer_flag(InstallerFlag::install, r.platform());
  // An install writes the PATH even when it already holds the folder, and never touches the Run
  // value.
  EXPECT_EQ(r.writes, (std::vector<std::string>{"C:\\Apps\\Orvane"}));  // rewritten unchanged
  EXPECT_TRUE(r.run_values.empty());

  Recorder u;
  u.stored = "C:\\A;C:\\Apps\\Orvane";
  run_installer_flag(InstallerFlag::uninstall, u.platform());
  EXPECT_EQ(u.writes, (std::vector<std::string>{"C:\\A"}));
  EXPECT_EQ(u.run_values, (std::vector<bool>{false}));
  EXPECT_EQ(u.claude_restores, 1) << "Claude Code's status line left naming a removed tool";
  EXPECT_EQ(r.claude_restores, 0);
}

TEST(RunInstallerFlag, UnreadablePathOrUnknownFolderWritesNoPath) {
  for (auto flag : {InstallerFlag::install, InstallerFlag::uninstall}) {
    Recorder unreadable;  // stored stays none
    run_installer_flag(flag, unreadable.platform());
    EXPECT_TRUE(unreadable.writes.empty());

    Recorder no_folder;
    no_folder.stored = "C:\\A";
    run_installer_flag(flag, no_folder.platform(std::nullopt));
    EXPECT_TRUE(no_folder.writes.empty());

    // The Run value goes in every case of an uninstall.
    auto deletes =
        flag == InstallerFlag::uninstall ? std::vector<bool>{false} : std::vector<bool>{};
    EXPECT_EQ(unreadable.run_values, deletes);
    EXPECT_EQ(no_folder.run_values, deletes);
  }
}

}  // namespace
}  // namespace orvane::app

/*
 * Runs tables of cases through the PATH helpers: same_path_entry's comparison of two entries, the
 * entries that uninstall keeps and the string it writes back, and the single append that install
 * makes. A failing row prints its inputs so that it can be told apart from the others.
 */
#include "orvane/cli/path_entries.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::cli {
namespace {

// The rows pin the rule down. ASCII case folds, but `Ä` against `ä` does not. Blanks around an
// entry and any run of trailing backslashes are ignored, but a trailing forward slash is not. An
// empty entry therefore matches a lone pair of backslashes.
TEST(SamePathEntry, IgnoresCaseBlanksAndTrailingBackslashes) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {R"(C:\Apps\Orvane)", R"(C:\Apps\Orvane)", true},
      {R"(  c:\apps\ORVANE\\ )", R"(C:\Apps\Orvane)", true},
      {"\u00a0C:\\Apps\\Orvane\u3000", R"(C:\Apps\Orvane)", true},
      {R"(C:\Apps\Orvane2)", R"(C:\Apps\Orvane)", false},
      {R"(C:\Apps\Orvane/)", R"(C:\Apps\Orvane)", false},
      {"C:\\\u00c4pps", "C:\\\u00e4pps", false},  // only ASCII letters fold
      {"", "\\\\", true},
  };
  // The message names both sides, since one loop runs every row.
  for (const auto& c : cases) EXPECT_EQ(same_path_entry(c.a, c.b), c.same) << c.a << " | " << c.b;
}

TEST(PathEntries, UninstallDropsEveryEntryNamingTheFolderAndEmptyOnes) {
  const std::string folder = R"(C:\Apps\Orvane)";
  struct Case {
    std::string path;
    std::vector<std::string> kept;
    std::string written;
  };
  // In the first row, the empty entry between `;;`, the copy with a trailing backslash and the
  // copy in other case all go. The third row keeps a blank-only entry but drops the empty one
  // after the last `;`.
  const Case cases[] = {
      {R"(C:\A;;C:\Apps\Orvane\;C:\B;c:\APPS\orvane)", {R"(C:\A)", R"(C:\B)"}, R"(C:\A;C:\B)"},
      {R"(C:\Apps\Orvane)", {}, ""},
      {R"(  ;C:\Apps\Orvane2;)", {"  ", R"(C:\Apps\Orvane2)"}, R"(  ;C:\Apps\Orvane2)"},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> kept;
    // Each view points into `c.path`, so it is copied into a string before the vector outlives the
    // loop step.
    for (std::string_view entry : path_entries_except(c.path, folder)) kept.emplace_back(entry);
    EXPECT_EQ(kept, c.kept) << c.path;
    EXPECT_EQ(path_without_entry(c.path, folder), c.written) << c.path;
  }
}

TEST(PathEntries, InstallAppendsTheFolderOnce) {
  const std::string folder = R"(C:\Apps\Orvane)";
  struct Case {
    std::string path, written;
  };
  // Empty entries at the end collapse before the folder is appended, so `C:\Tools;;;` gains one
  // separator. A path that already names the folder, even with other case, blanks or backslashes,
  // comes back byte for byte. A path that is empty or only whitespace becomes the folder alone.
  const Case cases[] = {
      {R"(C:\Tools;)", R"(C:\Tools;C:\Apps\Orvane)"},
      {R"(C:\Tools;;;)", R"(C:\Tools;C:\Apps\Orvane)"},
      {R"(C:\Tools)", R"(C:\Tools;C:\Apps\Orvane)"},
      {R"(C:\Tools; c:\apps\orvane\\ ;D:\)", R"(C:\Tools; c:\apps\orvane\\ ;D:\)"},
      {"", folder},
      {"  \t", folder},
  };
  for (const auto& c : cases) EXPECT_EQ(path_with_entry(c.path, folder), c.written) << c.path;
}

}  // namespace
}  // namespace orvane::cli

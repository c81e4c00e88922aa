// The installer flags against the real per-user registry (a throw-away Wine prefix in tests).

#include <windows.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "orvane/shell/installer.hpp"

namespace orvane::app {
namespace {

// The registry type and text of the user's Path value, with any trailing NUL characters stripped.
struct RawValue {
  DWORD type = 0;
  std::wstring text;
};

// Opens HKCU\Environment with full access, creating it if absent; return codes go unchecked and
// each caller closes the key.
HKEY environment() {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  return key;
}

// Reads Path in two queries, the first for its byte size and the second for the data, and returns
// nullopt when the value is absent.
std::optional<RawValue> read_raw() {
  HKEY key = environment();
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, L"Path", nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    RegCloseKey(key);
    return std::nullopt;
  }
  // One extra wchar_t beyond size/2, so the buffer has room even for data stored without a
  // terminator.
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  RegQueryValueExW(key, L"Path", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  RegCloseKey(key);
  // Size is in bytes, e.g. "C:\Tools" plus NUL is 18 bytes, or 9 wchar_t; the NUL is then popped,
  // leaving 8.
  data.resize(size / sizeof(wchar_t));
  while (!data.empty() && data.back() == L'\0') data.pop_back();
  return RawValue{type, data};
}

void seed_text(const std::wstring& text) {
  HKEY key = environment();
  // Always stored as REG_EXPAND_SZ, with the size counting the terminator: (text.size() + 1) * 2
  // bytes.
  RegSetValueExW(key, L"Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

void seed_dword() {
  HKEY key = environment();
  // A non-string Path value of type REG_DWORD, for the wrong-type test.
  DWORD v = 7;
  RegSetValueExW(key, L"Path", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegCloseKey(key);
}

void remove_value() {
  HKEY key = environment();
  RegDeleteValueW(key, L"Path");
  RegCloseKey(key);
}

std::wstring wide(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

class InstallerRegistry : public ::testing::Test {
 protected:
  // Each test saves the user's Path before running, so the real value survives the test's writes.
  void SetUp() override {
    saved_ = read_raw();
    auto f = program_folder();
    ASSERT_TRUE(f);
    // The program folder is converted to UTF-16 so it compares directly with the registry text.
    folder_ = wide(*f);
  }
  // A saved string is written back as REG_EXPAND_SZ; a missing value, or the DWORD a test leaves
  // behind, ends as no value at all.
  void TearDown() override {
    if (saved_ && saved_->type != REG_DWORD) {
      seed_text(saved_->text);
    } else {
      remove_value();
    }
  }
  void run(InstallerFlag flag) { run_installer_flag(flag, system_installer_platform()); }

  std::optional<RawValue> saved_;
  std::wstring folder_;
};

TEST_F(InstallerRegistry, InstallAppendsAndUninstallRemovesTheFolder) {
  // The trailing empty entries are expected to vanish, so install yields "C:\Tools;" followed by
  // the folder and not ";;folder".
  seed_text(L"C:\\Tools;;");
  run(InstallerFlag::install);
  auto after = read_raw();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(after->text, L"C:\\Tools;" + folder_);

  run(InstallerFlag::install);  // already there: the same text again
  EXPECT_EQ(read_raw()->text, L"C:\\Tools;" + folder_);

  run(InstallerFlag::uninstall);
  EXPECT_EQ(read_raw()->text, L"C:\\Tools");
}

TEST_F(InstallerRegistry, MissingValueGetsTheFolderAlone) {
  remove_value();
  run(InstallerFlag::install);
  auto after = read_raw();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->text, folder_);

  run(InstallerFlag::uninstall);  // the only entry: empty text, not a missing value
  after = read_raw();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->text, L"");
}

TEST_F(InstallerRegistry, ValueOfTheWrongTypeIsNeverReplaced) {
  // Each flag starts from a fresh DWORD seed, and the value must still be REG_DWORD afterwards.
  for (auto flag : {InstallerFlag::install, InstallerFlag::uninstall}) {
    seed_dword();
    run(flag);
    auto after = read_raw();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->type, static_cast<DWORD>(REG_DWORD));
  }
}

}  // namespace
}  // namespace orvane::app

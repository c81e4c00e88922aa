/*
 * Tests the Win32-backed helpers against the real system: the registry, Credential Manager, known
 * folders, the shell-open thread and a watched downloads folder. Tests that change per-user state
 * put it back themselves. UserPath saves HKCU\Environment\Path in SetUp and restores or deletes it
 * in TearDown, and the credential test deletes its own entry. Folder tests work in a temp folder
 * named with the process id and run downloads_watch on a detached thread, reading what it reports
 * through a channel.
 */
#include <windows.h>
// after windows.h
#include <objbase.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "orvane/win/credential.hpp"
#include "orvane/win/downloads.hpp"
#include "orvane/win/paths.hpp"
#include "orvane/win/registry.hpp"
#include "orvane/win/shell.hpp"
#include "orvane/win/system.hpp"
#include "orvane/win/text.hpp"
#include "win32/long_path.hpp"
#include "win32/shell_thread.hpp"

namespace orvane::win {
namespace {

using namespace std::chrono_literals;

// Puts HKCU\Environment\Path back as it was after each case.
class UserPath : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    saved_.resize(4096);
    // size goes in as the buffer's capacity and comes back as the number of bytes stored.
    DWORD size = static_cast<DWORD>(saved_.size());
    had_ = RegQueryValueExW(key_, L"Path", nullptr, &saved_type_, saved_.data(), &size) ==
           ERROR_SUCCESS;
    // saved_ then holds exactly the stored bytes, which TearDown writes back unchanged.
    saved_.resize(size);
  }
  void TearDown() override {
    if (had_) {
      RegSetValueExW(key_, L"Path", 0, saved_type_, saved_.data(),
                     static_cast<DWORD>(saved_.size()));
    } else {
      // With no value there before the test, anything the test wrote is removed.
      RegDeleteValueW(key_, L"Path");
    }
    RegCloseKey(key_);
  }
  void put(DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExW(key_, L"Path", 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }
  void put_text(DWORD type, const std::wstring& text) {
    // The size is in bytes and includes the terminating null.
    put(type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }

  HKEY key_ = nullptr;
  bool had_ = false;
  DWORD saved_type_ = 0;
  std::vector<BYTE> saved_;
};

TEST_F(UserPath, MissingEmptyTextOtherFailuresNone) {
  RegDeleteValueW(key_, L"Path");
  // A missing value reads as an empty path.
  EXPECT_EQ(read_user_path(), "");

  DWORD number = 42;
  put(REG_DWORD, &number, sizeof number);
  EXPECT_EQ(read_user_path(), std::nullopt);  // never mistaken for an empty path

  put_text(REG_SZ, L"C:\\bin;C:\\tools");
  EXPECT_EQ(read_user_path(), "C:\\bin;C:\\tools");

  put_text(REG_EXPAND_SZ, std::wstring(L"a") + wchar_t(0xD800) + L";b");
  // The unpaired unit comes back as U+FFFD. REG_EXPAND_SZ is read as text just as REG_SZ is.
  EXPECT_EQ(read_user_path(), "a\xef\xbf\xbd;b");
}

TEST_F(UserPath, WriteKeepsVariablesUnexpanded) {
  write_user_path("%LOCALAPPDATA%\\Tools;C:\\caf\xc3\xa9");
  EXPECT_EQ(read_user_path(), "%LOCALAPPDATA%\\Tools;C:\\caf\xc3\xa9");
  DWORD type = 0;
  wchar_t data[256] = {};
  DWORD size = sizeof data;
  ASSERT_EQ(RegQueryValueExW(key_, L"Path", nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
            ERROR_SUCCESS);
  // Stored as REG_EXPAND_SZ, so %LOCALAPPDATA% is kept for the system to expand when the path is
  // used.
  EXPECT_EQ(type, DWORD(REG_EXPAND_SZ));
  EXPECT_EQ(std::wstring(data), L"%LOCALAPPDATA%\\Tools;C:\\caf\u00e9");
  EXPECT_EQ(size, (std::wstring(data).size() + 1) * sizeof(wchar_t));  // terminator counted
}

TEST(StartWithWindows, QuotedProgramPathSetAndDeleted) {
  constexpr const wchar_t* run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, run, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  set_start_with_windows(true);
  // Setting the entry twice must leave one entry, not fail.
  set_start_with_windows(true);
  wchar_t program[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  wchar_t data[1024] = {};
  DWORD size = sizeof data;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"Orvane", nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_SZ));
  // The quotes keep a program path that contains spaces as one command.
  EXPECT_EQ(std::wstring(data), L"\"" + std::wstring(program) + L"\"");
  set_start_with_windows(false);
  EXPECT_EQ(RegQueryValueExW(key, L"Orvane", nullptr, nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
  set_start_with_windows(false);  // nothing there: nothing happens
  RegCloseKey(key);
}

void write_credential(const std::wstring& target, const std::string& blob) {
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = const_cast<wchar_t*>(target.c_str());
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()));
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  // Writing the entry directly tests credential_read against a value that it did not write itself.
  ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
}

TEST(Credential, MissingValidAndNotUtf8) {
  EXPECT_EQ(credential_target("install-id"), "Orvane/install-id");
  // Deleting first makes the missing case hold whatever an earlier run left behind.
  CredDeleteW(L"Orvane/test-id", CRED_TYPE_GENERIC, 0);
  EXPECT_EQ(credential_read("test-id"), std::nullopt);
  write_credential(L"Orvane/test-id", "bucket-\xc3\xa9");
  EXPECT_EQ(credential_read("test-id"), "bucket-\xc3\xa9");
  write_credential(L"Orvane/test-id", "");
  // An empty blob reads as an empty string, not as nullopt.
  EXPECT_EQ(credential_read("test-id"), "");
  write_credential(L"Orvane/test-id", std::string("\xff\xfe"
                                                  "b\0\xd8",
                                                  5));  // UTF-16 bytes
  // Bytes that are not valid UTF-8 give nullopt.
  EXPECT_EQ(credential_read("test-id"), std::nullopt);
  CredDeleteW(L"Orvane/test-id", CRED_TYPE_GENERIC, 0);
}

TEST(System, TokenAndDateFormats) {
  auto a = random_hex_token();
  auto b = random_hex_token();
  ASSERT_TRUE(a && b);
  // 64 lowercase hex digits, and two calls must differ.
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{64}"))) << *a;
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(std::regex_match(local_date_text(), std::regex(R"(\d{4}-\d{2}-\d{2})")));
}

TEST(Folders, KnownFoldersAndProfile) {
  auto data = app_data_dir();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->filename(), "app.orvane");
  EXPECT_TRUE(downloads_dir().has_value());
  SetEnvironmentVariableW(L"USERPROFILE", L"");
  // An empty USERPROFILE counts as no profile, and a non-ASCII one comes back as UTF-8.
  EXPECT_EQ(user_profile_dir(), std::nullopt);
  SetEnvironmentVariableW(L"USERPROFILE", L"C:\\users\\caf\u00e9");
  EXPECT_EQ(path_to_utf8(*user_profile_dir()), "C:\\users\\caf\xc3\xa9");
}

std::filesystem::path fresh_temp_folder(const std::wstring& name) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::filesystem::path folder =
      std::filesystem::path(temp) / (name + L"-" + std::to_wstring(GetCurrentProcessId()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// Removes a folder of files that another process may still be closing, trying again until it is
// gone or the time is up. Not std::filesystem::remove_all: MinGW's never returns when an entry it
// has listed is gone before it removes it, as a file left pending deletion by an earlier try
// goes once that process ends.
void remove_while_closing(const std::filesystem::path& folder,
                          std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    std::error_code error;
    std::vector<std::filesystem::path> entries;
    // The error_code overloads end the loop on failure instead of throwing. Entries are listed
    // first and removed afterwards, so removal never runs during iteration.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      entries.push_back(it->path());
    }
    for (const auto& entry : entries) std::filesystem::remove(entry, error);
    std::filesystem::remove(folder, error);
    // An exists call that fails sets error, so the loop tries again.
    if (!std::filesystem::exists(folder, error) && !error) return;
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(50ms);
  }
}

TEST(ShellOpen, OwnThreadInASingleThreadedApartmentAndTheCallerGoesOn) {
  struct Seen {
    DWORD thread;
    APTTYPE apartment;
  };
  auto seen = make_channel<Seen>();
  // Manual-reset and initially unset, so the task blocks until SetEvent.
  HANDLE answer = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // the user's, to a prompt
  run_on_shell_thread([tx = seen.sender, answer] {
    WaitForSingleObject(answer, INFINITE);
    APTTYPE type = APTTYPE_MTA;
    APTTYPEQUALIFIER qualifier{};
    if (FAILED(CoGetApartmentType(&type, &qualifier))) type = APTTYPE_CURRENT;
    tx.send(Seen{GetCurrentThreadId(), type});
  });
  // Dropping the test's sender leaves the task's copy as the only one.
  seen.sender = Sender<Seen>();
  // Back here while the open still waits for its answer.
  EXPECT_EQ(seen.receiver.recv_for(100ms), std::nullopt);
  // An empty 100 ms wait before this shows that run_on_shell_thread returned while the task was
  // still blocked.
  SetEvent(answer);
  auto got = seen.receiver.recv_for(10s);
  ASSERT_TRUE(got);
  EXPECT_NE(got->thread, GetCurrentThreadId());
  // The first single-threaded apartment of a process is its main one.
  EXPECT_TRUE(got->apartment == APTTYPE_STA || got->apartment == APTTYPE_MAINSTA) << got->apartment;
  CloseHandle(answer);
}

TEST(ShellOpen, OpensWhatTheShellOpens) {
  std::filesystem::path folder = fresh_temp_folder(L"orvane-open");
  std::filesystem::path marker = folder / "opened.txt";
  std::ofstream(folder / L"caf\u00e9 script.cmd")
      << "@echo opened> \"" << path_to_utf8(marker) << "\"\r\n";
  // The space and the non-ASCII name check that the UTF-8 path reaches the shell intact.
  shell_open(path_to_utf8(folder / L"caf\u00e9 script.cmd"));
  auto deadline = std::chrono::steady_clock::now() + 30s;
  // The script writes the marker when it runs, polled here for up to 30 seconds.
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
  // The command window may still hold files, so removal keeps retrying up to 10 seconds past the
  // deadline.
  remove_while_closing(folder, deadline + 10s);
}

TEST(Downloads, RenamedPartialGivesOneRecordAndEmptyFilesNone) {
  std::filesystem::path folder = fresh_temp_folder(L"orvane-dl");
  auto channel = make_channel<DownloadDone>();
  // The watcher gets its own sender, and the test drops its copy.
  std::thread(downloads_watch, channel.sender, folder).detach();
  channel.sender = Sender<DownloadDone>();
  std::this_thread::sleep_for(200ms);  // the watch is in place

  std::ofstream(folder / "report.pdf.crdownload", std::ios::binary) << "0123456789";
  std::ofstream(folder / "empty.txt");
  std::ofstream(folder / "~$Report.docx") << "lock";
  // Only the rename to a counted name is reported, with the 10 bytes written. The empty file and
  // the "~$" file give nothing.
  std::filesystem::rename(folder / "report.pdf.crdownload", folder / "report.pdf");

  auto first = channel.receiver.recv_for(3s);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (DownloadDone{path_to_utf8(folder / "report.pdf"), 10}));
  // No second record arrives within a second.
  EXPECT_EQ(channel.receiver.recv_for(1s), std::nullopt);
}

TEST(Downloads, LongPathForm) {
  struct Case {
    std::wstring path;
    std::wstring form;
  };
  for (const Case& c : std::vector<Case>{
           {L"C:\\users\\me\\Downloads\\a.zip", L"\\\\?\\C:\\users\\me\\Downloads\\a.zip"},
           {L"C:/users/me/../you/b.zip", L"\\\\?\\C:\\users\\you\\b.zip"},
           {L"\\\\server\\share\\c.zip", L"\\\\?\\UNC\\server\\share\\c.zip"},
           {L"\\\\?\\C:\\kept\\..\\as is", L"\\\\?\\C:\\kept\\..\\as is"},
           {L"C:\\" + std::wstring(300, L'x'), L"\\\\?\\C:\\" + std::wstring(300, L'x')},
       }) {
    EXPECT_EQ(long_path_form(c.path), c.form) << path_to_utf8(c.path);
  }
}

// Wine takes long paths without the prefix; Windows does not (unless the system and the
// program both opt in), and there this is the case that went unreported.
TEST(Downloads, PathsPastMaxPathAreReported) {
  std::filesystem::path folder = fresh_temp_folder(L"orvane-dl-long");
  // One long name: the folder stays short enough to open, the file's full path does not.
  std::wstring name = std::wstring(250 - folder.native().size() % 10, L'd') + L".zip";
  std::filesystem::path file = folder / name;
  // Stops here if the full path is not past MAX_PATH.
  ASSERT_GT(file.native().size(), std::size_t(MAX_PATH));
  auto channel = make_channel<DownloadDone>();
  std::thread(downloads_watch, channel.sender, folder).detach();
  channel.sender = Sender<DownloadDone>();
  // The watch is in place once one of the probes written meanwhile is reported.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // Writes a new probe file on each empty 100 ms wait until any report arrives, and fails after 20
  // seconds.
  for (int n = 0; !channel.receiver.recv_for(100ms); ++n) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the watch never started";
    std::ofstream(folder / ("probe-" + std::to_string(n) + ".txt")) << "probe";
  }

  std::wstring wide_long = L"\\\\?\\" + file.native();
  HANDLE handle = CreateFileW(wide_long.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  WriteFile(handle, "zip!", 4, &written, nullptr);
  CloseHandle(handle);

  auto done = channel.receiver.recv_for(3s);
  // Skips probe reports still queued, until the long file's report or a 3-second silence.
  while (done && done->path.find("probe-") != std::string::npos)
    done = channel.receiver.recv_for(3s);
  ASSERT_TRUE(done) << "a finished download past MAX_PATH was not reported";
  // The report carries the path without the prefix and the 4 bytes written.
  EXPECT_EQ(*done, (DownloadDone{path_to_utf8(file), 4}));
  DeleteFileW(wide_long.c_str());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orvane::win

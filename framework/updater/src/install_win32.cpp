#include <windows.h>

#include "fw/updater/updater.hpp"

namespace orvane::fw::updater {

namespace {

constexpr wchar_t kInstallerFile[] = L"setup.exe";

// "update-<digits>-<digits>", as run_platform_installer names its folders.
bool installer_folder_name(const std::wstring& name) {
  const std::wstring prefix = L"update-";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  int dashes = 0;
  bool digit_before = false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] == L'-') {
      if (!digit_before || ++dashes > 1) return false;
      digit_before = false;
    } else if (name[i] >= L'0' && name[i] <= L'9') {
      digit_before = true;
    } else {
      return false;
    }
  }
  return dashes == 1 && digit_before;
}

// The installer's switches for each mode: passive shows progress and needs no answer.
const wchar_t* switches_for(const std::string& mode) {
  if (mode == "quiet") return L" /S /R";
  if (mode == "basicUi") return L" /R";
  return L" /P /R";
}

}  // namespace

Status run_platform_installer(const Update&, const std::vector<std::uint8_t>& package,
                              const std::string& install_mode,
                              const std::function<void()>& before) {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return Status::failure("no temporary folder");
  // remove_earlier_installers knows this name and nothing else.
  std::wstring folder = std::wstring(temp) + L"update-" + std::to_wstring(GetCurrentProcessId()) +
                        L"-" + std::to_wstring(GetTickCount64());
  if (!CreateDirectoryW(folder.c_str(), nullptr))
    return Status::failure("cannot make a folder for the installer");
  // A fixed name: the version text comes from the unsigned manifest and must not shape a path.
  std::wstring path = folder + L"\\" + kInstallerFile;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    RemoveDirectoryW(folder.c_str());
    return Status::failure("cannot write the installer");
  }
  DWORD written = 0;
  bool ok =
      WriteFile(file, package.data(), static_cast<DWORD>(package.size()), &written, nullptr) &&
      written == package.size() && FlushFileBuffers(file);
  CloseHandle(file);
  if (!ok) {
    DeleteFileW(path.c_str());
    RemoveDirectoryW(folder.c_str());
    return Status::failure("cannot write the installer");
  }

  // Started suspended, before the program lets go of what makes it the one instance: an
  // installer that cannot start (security software refusing a fresh download, a file that is
  // no program) leaves the program running as it was, guard and all, and takes its folder.
  std::wstring command = L"\"" + path + L"\"" + switches_for(install_mode);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                      nullptr, nullptr, &startup, &process)) {
    const DWORD error = GetLastError();
    DeleteFileW(path.c_str());
    RemoveDirectoryW(folder.c_str());
    return Status::failure("cannot start the installer (error " + std::to_string(error) + ")");
  }
  // The installer may start the new version at once: it must not find our guard.
  if (before) before();
  const bool resumed = ResumeThread(process.hThread) != static_cast<DWORD>(-1);
  if (!resumed) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (!resumed) return Status::failure("cannot start the installer");
  return Status::success();
}

int remove_earlier_installers(const std::optional<std::filesystem::path>& temp) {
  std::wstring base;
  if (temp) {
    base = temp->wstring();
  } else {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) return 0;
    base = buffer;
  }
  if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base += L'\\';
  int busy = 0;
  const std::wstring own = L"update-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  WIN32_FIND_DATAW entry{};
  HANDLE found = FindFirstFileW((base + L"update-*").c_str(), &entry);
  if (found == INVALID_HANDLE_VALUE) return 0;
  do {
    // A link is never ours to empty, whatever it points to.
    const DWORD a = entry.dwFileAttributes;
    if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !installer_folder_name(entry.cFileName))
      continue;
    // This process's own folders (named after its id) belong to an update it may be starting.
    if (std::wstring(entry.cFileName).rfind(own, 0) == 0) continue;
    const std::wstring folder = base + entry.cFileName;
    bool installer = false, other = false;
    WIN32_FIND_DATAW inside{};
    HANDLE files = FindFirstFileW((folder + L"\\*").c_str(), &inside);
    if (files == INVALID_HANDLE_VALUE) continue;
    do {
      const std::wstring name = inside.cFileName;
      if (name == L"." || name == L"..") continue;
      const DWORD fa = inside.dwFileAttributes;
      if (name == kInstallerFile && !(fa & FILE_ATTRIBUTE_DIRECTORY) &&
          !(fa & FILE_ATTRIBUTE_REPARSE_POINT)) {
        installer = true;
      } else {
        other = true;
      }
    } while (FindNextFileW(files, &inside));
    FindClose(files);
    if (other) continue;
    if (installer && !DeleteFileW((folder + L"\\" + kInstallerFile).c_str())) {
      // Still running: the installer of the update that started this program, most likely.
      if (GetLastError() != ERROR_FILE_NOT_FOUND) ++busy;
      continue;
    }
    RemoveDirectoryW(folder.c_str());
  } while (FindNextFileW(found, &entry));
  FindClose(found);
  return busy;
}

}  // namespace orvane::fw::updater

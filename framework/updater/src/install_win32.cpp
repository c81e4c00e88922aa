#include <windows.h>

#include <cstdlib>

#include "fw/updater/updater.hpp"

namespace orvane::fw::updater {

namespace {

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
  std::wstring folder = std::wstring(temp) + L"update-" + std::to_wstring(GetCurrentProcessId()) +
                        L"-" + std::to_wstring(GetTickCount64());
  if (!CreateDirectoryW(folder.c_str(), nullptr))
    return Status::failure("cannot make a folder for the installer");
  // A fixed name: the version text comes from the unsigned manifest and must not shape a path.
  std::wstring path = folder + L"\\setup.exe";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Status::failure("cannot write the installer");
  DWORD written = 0;
  bool ok =
      WriteFile(file, package.data(), static_cast<DWORD>(package.size()), &written, nullptr) &&
      written == package.size() && FlushFileBuffers(file);
  CloseHandle(file);
  if (!ok) return Status::failure("cannot write the installer");

  if (before) before();
  std::wstring command = L"\"" + path + L"\"" + switches_for(install_mode);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return Status::failure("cannot start the installer");
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::exit(0);
}

}  // namespace orvane::fw::updater

// What the installer asks before it acts, answered by the program's own code so that the two
// cannot disagree:
//   setup-check runtime              0: the WebView2 runtime Orvane's windows need is there;
//                                    1: it is not (none registered, or only one too old)
//   setup-check other-folder A B     0: A is another folder than B; 1: A is B, under another
//                                    name; 2: that cannot be told
// The installer removes a copy it finds in another folder only on 0: a copy it cannot tell
// apart from the one it has just written stays.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fw/instance_quit.hpp"
#include "fw/runtime.hpp"

namespace {

namespace fs = std::filesystem;

bool opens(const fs::path& folder) {
  HANDLE h = CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// A name given twice sees the same files: a file made in `written` and seen through `other`
// settles it where a volume reports no usable file index (some network shares do).
bool sees_what_was_written(const fs::path& other, const fs::path& written, bool* told) {
  const std::wstring name = L".setup-check-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount64());
  HANDLE mark = CreateFileW(
      (written / name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
      CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
      nullptr);
  *told = mark != INVALID_HANDLE_VALUE;
  if (!*told) return false;
  const bool seen = GetFileAttributesW((other / name).c_str()) != INVALID_FILE_ATTRIBUTES;
  CloseHandle(mark);
  return seen;
}

int other_folder(const fs::path& other, const fs::path& written) {
  if (!opens(other) || !opens(written)) return 2;
  if (orvane::fw::same_file(other, written)) return 1;
  bool told = false;
  if (sees_what_was_written(other, written, &told)) return 1;
  return told ? 0 : 2;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> args;
  for (int i = 1; argv && i < count; ++i) args.emplace_back(argv[i]);
  if (argv) LocalFree(argv);
  if (args.size() == 1 && args[0] == L"runtime") {
    auto found = orvane::fw::find_webview_runtime();
    if (!found) {
      std::printf("%s\n", found.error().c_str());
      return 1;
    }
    std::printf("found\n");
    return 0;
  }
  if (args.size() == 3 && args[0] == L"other-folder") return other_folder(args[1], args[2]);
  std::fputs("usage: setup-check runtime | other-folder FOLDER WRITTEN\n", stderr);
  return 3;
}

// The black-box run drives the fake WebView2 runtime from another process: this unit, linked
// into a second build of the fake, serves the fake's control function on a named pipe (the
// name in FAKE_WV2_PIPE). One connection carries one JSON request line and gets one answer line.
// Requests run on the fake's UI thread, through its own task window, because the ones that raise
// events must reach the program where the real runtime would raise them.
#include <windows.h>

#include <functional>
#include <string>

extern "C" const char* fake_wv2_control(const char* request);

namespace {

// The fake's task window and message (fake_runtime.cpp): the LPARAM is a heap-allocated
// std::function that the window procedure runs and deletes.
constexpr UINT kRunTask = WM_APP + 0x2f;

std::string run_on_ui_thread(const std::string& request) {
  std::string answer;
  HWND poster = FindWindowExW(HWND_MESSAGE, nullptr, L"fake.webview2.poster", nullptr);
  if (!poster) return fake_wv2_control(request.c_str());  // no web view yet: nothing to raise
  auto* task = new std::function<void()>([&] { answer = fake_wv2_control(request.c_str()); });
  if (!SendMessageTimeoutW(poster, kRunTask, 0, reinterpret_cast<LPARAM>(task), SMTO_NORMAL, 10000,
                           nullptr))
    return R"({"error":"the fake's UI thread does not answer"})";
  return answer;
}

DWORD WINAPI serve(void* name) {
  const auto* pipe_name = static_cast<const std::wstring*>(name);
  for (;;) {
    HANDLE pipe = CreateNamedPipeW(pipe_name->c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 1 << 16,
                                   1 << 16, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 1;
    if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      std::string request;
      char buffer[4096];
      DWORD n = 0;
      while (request.find('\n') == std::string::npos &&
             ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
        request.append(buffer, n);
      if (auto at = request.find('\n'); at != std::string::npos) {
        request.resize(at);
        std::string answer = run_on_ui_thread(request) + "\n";
        WriteFile(pipe, answer.data(), static_cast<DWORD>(answer.size()), &n, nullptr);
        FlushFileBuffers(pipe);
      }
      DisconnectNamedPipe(pipe);
    }
    CloseHandle(pipe);
  }
}

struct PipeServer {
  PipeServer() {
    wchar_t name[256];
    DWORD n = GetEnvironmentVariableW(L"FAKE_WV2_PIPE", name, 256);
    if (n == 0 || n >= 256) return;
    // The thread starts once the loader lets go; the name lives as long as the process.
    if (HANDLE t = CreateThread(nullptr, 0, serve, new std::wstring(name, n), 0, nullptr))
      CloseHandle(t);
  }
} server;

}  // namespace

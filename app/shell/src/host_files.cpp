#include "orvane/shell/host_files.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "orvane/cli/claude_settings.hpp"

namespace orvane::app {

std::optional<std::string> read_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::unique_lock<std::mutex> lock_state_file() {
  static std::mutex state_file_mutex;
  return std::unique_lock<std::mutex>(state_file_mutex);
}

bool replace_file(const std::filesystem::path& target, const std::string& content) {
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  auto temp = target;
  temp.replace_extension(".json.tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) return false;
  }
  std::filesystem::rename(temp, target, ec);
  return !ec;
}

void write_state_file(const std::filesystem::path& dir, const std::string& compact_json) {
  (void)replace_file(dir / "state.json", compact_json);
}

std::optional<std::filesystem::path> claude_settings_file() {
  return cli::claude_settings_path();
}

Status connect_claude(fw::App&) {
  return cli::claude_connect();
}
Status disconnect_claude(fw::App&) {
  return cli::claude_disconnect();
}

}  // namespace orvane::app

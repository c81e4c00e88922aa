/*
 * Thin wrappers that give the shell plain names for the file reader and the cli helpers. file_text
 * turns any read result other than ok into nullopt.
 */
#include "orvane/shell/host_files.hpp"

#include "orvane/app/files.hpp"
#include "orvane/cli/claude_settings.hpp"

namespace orvane::app {

std::optional<std::string> file_text(const std::filesystem::path& path) {
  FileText read = read_file_text(path);
  if (read.kind != FileText::Kind::ok) return std::nullopt;
  return std::move(read.text);
}

std::optional<std::filesystem::path> claude_settings_file() {
  return cli::claude_settings_path();
}

Status connect_claude() {
  return cli::claude_connect();
}
Status disconnect_claude() {
  return cli::claude_disconnect();
}

}  // namespace orvane::app

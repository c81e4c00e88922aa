/*
 * Finds the Linux host's per-user folders from environment variables and XDG conventions, and
 * converts paths to and from UTF-8. Empty variables count as unset, and XDG values are used only
 * when they are absolute. downloads_dir tries XDG_DOWNLOAD_DIR, then user-dirs.dirs under the
 * config home, then $HOME/Downloads. Paths are native byte strings: toward UTF-8 they pass through
 * repair_utf8, and from UTF-8 they are taken byte for byte.
 */
#include "orvane/win/paths.hpp"

#include <cstdlib>
#include <sstream>
#include <string>

#include "orvane/core/text.hpp"
#include "orvane/win/files.hpp"

namespace orvane::win {

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> config_home() {
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && xdg->front() == '/') return *xdg;
  if (auto home = env("HOME")) return std::filesystem::path(*home) / ".config";
  return std::nullopt;
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" in user-dirs.dirs, as xdg-user-dirs writes it.
std::optional<std::filesystem::path> user_dirs_download(const std::filesystem::path& file,
                                                        const std::string& home) {
  const FileText read = read_file_text(file);
  std::istringstream in(read.text);
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOWNLOAD_DIR=\"";
    // The line must end in a closing quote; with HOME=/home/u, XDG_DOWNLOAD_DIR="$HOME/Downloads"
    // gives /home/u/Downloads.
    if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // substr(5) drops exactly the five characters of "$HOME".
    if (value.starts_with("$HOME")) value = home + value.substr(5);
    // A relative or empty value is passed over, and a later line may still match.
    if (!value.empty() && value.front() == '/') return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> app_data_dir() {
  auto base = config_home();
  if (!base) return std::nullopt;
  return *base / app_data_folder_name;
}

std::optional<std::filesystem::path> user_profile_dir() {
  // USERPROFILE wins over HOME when both are set.
  if (auto profile = env("USERPROFILE")) return *profile;
  if (auto home = env("HOME")) return *home;
  return std::nullopt;
}

std::optional<std::filesystem::path> downloads_dir() {
  if (auto dir = env("XDG_DOWNLOAD_DIR"); dir && dir->front() == '/') return *dir;
  auto home = env("HOME");
  if (!home) return std::nullopt;
  if (auto base = config_home()) {
    if (auto dir = user_dirs_download(*base / "user-dirs.dirs", *home)) return dir;
  }
  return std::filesystem::path(*home) / "Downloads";
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return core::repair_utf8(path.native());
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::string(text);
}

}  // namespace orvane::win

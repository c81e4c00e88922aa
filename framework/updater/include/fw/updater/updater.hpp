#pragma once

// The framework's updater: asks the configured endpoint whether another version is offered,
// downloads it, verifies its minisign signature against the configured public key, and runs
// the installer. It decides nothing about when: that is the application's business.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw/context.hpp"
#include "fw/json.hpp"
#include "fw/result.hpp"
#include "fw/updater/http.hpp"
#include "fw/updater/minisign.hpp"

namespace orvane::fw::updater {

// "1.2.3", "1.2.3-beta.1", "1.2.3+b1", with an optional leading "v".
Result<SemVer> parse_semver(std::string_view text);
std::string to_string(const SemVer& version);

// The "updater" entry of the application's plugin configuration.
struct UpdaterConfig {
  std::vector<std::string> endpoints;  // with {{target}}, {{arch}} and {{current_version}}
  PublicKey pubkey;
  std::string install_mode = "passive";
};
Result<UpdaterConfig> parse_updater_config(const Json& entry);

// What the endpoint offers for this target.
struct Update {
  std::string version;
  std::string current_version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
  std::string target;  // "<target>-<arch>"
};

// Runs a verified package; on success the installer has started, and the program must end (through
// its loop, so that it leaves nothing behind) for the installer to replace it.
using Installer = std::function<Status(const Update&, const std::vector<std::uint8_t>& package,
                                       const std::string& install_mode)>;

struct UpdaterOptions {
  std::string target;  // "linux", "windows"
  std::string arch;    // "x86_64"
  SemVer current_version;
  // True when `offered` should be offered while `current` runs.
  std::function<bool(const SemVer& current, const SemVer& offered)> version_comparator;
  Headers headers;  // extra request headers
  // Runs just before the installer takes over.
  std::function<void()> before_install;
  HttpLimits check_limits{};
  HttpLimits download_limits{.max_body_bytes = 256u << 20};
  std::shared_ptr<HttpClient> client;  // default: make_http_client()
  Installer installer;                 // default: the platform's installer
};

class Updater {
 public:
  static Result<Updater> build(const Json& config_entry, UpdaterOptions options);

  // None when the endpoint offers nothing (204) or only a version the comparator refuses.
  Result<std::optional<Update>> check() const;
  // The package's bytes, only once its signature verified.
  Result<std::vector<std::uint8_t>> download(const Update& update) const;
  // Runs the installer in the configured mode; on success the program must end for it.
  Status install(const Update& update, const std::vector<std::uint8_t>& package) const;

  const UpdaterConfig& config() const { return config_; }

 private:
  Updater(UpdaterConfig config, UpdaterOptions options);
  UpdaterConfig config_;
  UpdaterOptions options_;
};

// The endpoint with its placeholders filled.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

// The platform's installer: the verified package is written to a private temporary file and
// started in the configured mode. The process goes on; its caller ends it.
Status run_platform_installer(const Update& update, const std::vector<std::uint8_t>& package,
                              const std::string& install_mode, const std::function<void()>& before);

// What run_platform_installer left behind in earlier runs (Windows; nothing elsewhere): in the
// temporary folder (`temp`, or this user's), each folder of its naming that holds nothing but
// its installer file, or nothing at all, goes. Anything else there stays, and so does a link.
// Answers how many such folders are still there because their installer is in use.
int remove_earlier_installers(const std::optional<std::filesystem::path>& temp = std::nullopt);

}  // namespace orvane::fw::updater

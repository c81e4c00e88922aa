#pragma once

// The application's embedded configuration: who it is, the policy of its pages, its updater's
// settings and its package information. Everything here is fixed when the program is built.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::app {

inline constexpr std::string_view product_name = "Orvane";
inline constexpr std::string_view product_version = "0.3.0";
inline constexpr std::string_view identifier = "app.orvane";

// The content security policy of both pages (the framework adds the script hashes to script-src).
std::string_view security_policy();

// The "updater" entry of the plugin configuration: "endpoints", "pubkey", "windows".
nlohmann::ordered_json updater_config();

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;
  bool operator==(const SemVer&) const = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

PackageInfo package_info();

}  // namespace orvane::app

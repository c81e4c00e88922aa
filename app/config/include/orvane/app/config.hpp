#pragma once

// The application's embedded configuration: who it is, the policy of its pages, its updater's
// settings and its package information. Everything here is fixed when the program is built.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fw/context.hpp"

namespace orvane::app {

inline constexpr std::string_view product_name = "Orvane";
inline constexpr std::string_view product_version = "0.3.0";
inline constexpr std::string_view identifier = "app.orvane";

// The content security policy of both pages (the framework adds the script hashes to script-src).
std::string_view security_policy();

// The "updater" entry of the plugin configuration: "endpoints", "pubkey", "windows".
nlohmann::ordered_json updater_config();

fw::PackageInfo package_info();

}  // namespace orvane::app

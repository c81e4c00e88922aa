// What the application tells the framework about itself before it is built.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fw/json.hpp"

namespace orvane::fw {

using Bytes = std::vector<std::uint8_t>;

struct Identity {
  std::string product_name;
  std::string version;
  // Reverse-domain identifier; names the data folder and the single-instance key.
  std::string identifier;
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the leading '-'
  std::string build;        // without the leading '+'
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Straight (not premultiplied) RGBA, rows top-down, width * height * 4 bytes.
struct Icon {
  Bytes rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The pages' files. The framework never reads a page from disk: every request of the
// application's own scheme is answered from here (404 when get() has nothing).
// Implementations must be callable from any thread.
class Assets {
 public:
  virtual ~Assets() = default;
  // Plain (decoded) bytes of the file at `path` ("/glorn.html"), compared byte for byte.
  virtual std::optional<Bytes> get(std::string_view path) const = 0;
  // Script-src sources ("'sha256-...'") to add to the policy when serving `page_path`.
  virtual std::vector<std::string> script_hashes(std::string_view page_path) const = 0;
};

// Which built-in framework commands ("host|subscribe", "host|unsubscribe") the page of a
// window may call, by window label. A label that is not in the table may call none.
struct PermissionTable {
  std::map<std::string, std::set<std::string>> commands_by_label;

  bool allows(std::string_view label, std::string_view command) const {
    auto it = commands_by_label.find(std::string(label));
    return it != commands_by_label.end() && it->second.count(std::string(command)) != 0;
  }
};

inline constexpr std::string_view kSubscribeCommand = "host|subscribe";
inline constexpr std::string_view kUnsubscribeCommand = "host|unsubscribe";

struct Context {
  Identity identity;
  // Content security policy sent with every page served from the assets; the page's script
  // hashes are added to its script-src directive.
  std::string security_policy;
  // Plugin name -> configuration (the updater reads "updater"). Opaque to the framework core.
  Json plugins = Json::object();
  std::optional<Icon> default_window_icon;
  PackageInfo package;
  std::shared_ptr<const Assets> assets;
  PermissionTable permissions;
  // Scheme of the application's own pages: "<scheme>://localhost/<path>".
  std::string app_scheme = "orvane";
};

}  // namespace orvane::fw

/*
 * Turns the updater configuration into an Updater that finds, fetches and installs a signed newer
 * version. build fills in a default comparator, HTTP client and installer. check() asks the
 * endpoints for a manifest and returns an Update, or nothing when there is none. download()
 * fetches update.url and returns the bytes only once verify_signature accepts them with the
 * configured key. install() checks the signature again before calling the installer with the
 * configured mode.
 */
#include "fw/updater/updater.hpp"

#include <cctype>
#include <charconv>
#include <tuple>

#include "orvane/json/text.hpp"

namespace orvane::fw::updater {

namespace {

// Takes dot-separated identifiers, each non-empty and made of letters, digits or '-': "rc.1" and
// "x-y" pass, while "rc..1", ".rc" and "rc." fail.
bool is_identifier_text(std::string_view s) {
  if (s.empty()) return false;
  for (std::string_view part = s;;) {
    auto dot = part.find('.');
    std::string_view id = part.substr(0, dot);
    if (id.empty()) return false;
    for (char c : id)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    part.remove_prefix(dot + 1);
  }
}

bool parse_number(std::string_view s, std::uint64_t& out) {
  // A leading zero is refused unless the part is "0" itself, so "01" fails; from_chars accepts no
  // sign and reports overflow past 2^64-1, and any trailing characters fail the end check.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

Result<std::string> string_member(const Json& object, const char* key, bool required) {
  auto it = object.find(key);
  // Missing and null are treated alike: an error when the member is required, an empty string
  // otherwise. A present value of any type other than string is an error even when the member is
  // optional.
  if (it == object.end() || it->is_null()) {
    if (required) return failure(std::string("the update manifest has no \"") + key + "\"");
    return std::string();
  }
  if (!it->is_string()) return failure(std::string("\"") + key + "\" is not a string");
  return it->get<std::string>();
}

}  // namespace

// One leading 'v' is dropped. Build metadata after '+' is cut off first, then the pre-release
// after the first '-'. So "v1.2.3-rc.1+b-7" gives build "b-7", pre-release "rc.1", then 1, 2 and
// 3.
Result<SemVer> parse_semver(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
  SemVer v;
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    v.build = std::string(s.substr(plus + 1));
    if (!is_identifier_text(v.build)) return failure("invalid version: " + std::string(text));
    s = s.substr(0, plus);
  }
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(s.substr(dash + 1));
    if (!is_identifier_text(v.pre_release)) return failure("invalid version: " + std::string(text));
    s = s.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = s.find('.');
    if ((i < 2) == (dot == std::string_view::npos) || !parse_number(s.substr(0, dot), *parts[i]))
      return failure("invalid version: " + std::string(text));
    if (dot != std::string_view::npos) s.remove_prefix(dot + 1);
  }
  return v;
}

std::string to_string(const SemVer& v) {
  std::string out =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty()) out += "-" + v.pre_release;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

Result<UpdaterConfig> parse_updater_config(const Json& entry) {
  if (!entry.is_object()) return failure("the updater configuration is not an object");
  UpdaterConfig config;
  auto endpoints = entry.find("endpoints");
  // Every entry must be a string; a single bad entry fails the whole configuration.
  if (endpoints == entry.end() || !endpoints->is_array() || endpoints->empty())
    return failure("the updater configuration names no endpoint");
  for (const auto& e : *endpoints) {
    if (!e.is_string()) return failure("an updater endpoint is not a string");
    config.endpoints.push_back(e.get<std::string>());
  }
  auto pubkey = entry.find("pubkey");
  if (pubkey == entry.end() || !pubkey->is_string())
    return failure("the updater configuration has no public key");
  // "pubkey" is the Base64 of the full minisign .pub text, comment line included.
  auto key = parse_public_key_base64(pubkey->get<std::string>());
  if (!key) return failure(key.error());
  config.pubkey = *key;
  // "windows.installMode" is optional; a missing "windows" object or a non-string mode leaves
  // config.install_mode as UpdaterConfig sets it.
  if (auto windows = entry.find("windows"); windows != entry.end() && windows->is_object()) {
    if (auto mode = windows->find("installMode"); mode != windows->end() && mode->is_string())
      config.install_mode = mode->get<std::string>();
  }
  return config;
}

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
  std::string out(endpoint);
  // The search resumes past the inserted text, so a value that itself contains a placeholder is
  // not expanded again and the loop ends. Example: "/{{target}}/{{arch}}" with "linux" and
  // "x86_64" gives "/linux/x86_64".
  auto replace_all = [&](std::string_view from, std::string_view to) {
    for (std::size_t at = out.find(from); at != std::string::npos;
         at = out.find(from, at + to.size()))
      out.replace(at, from.size(), to);
  };
  replace_all("{{target}}", target);
  replace_all("{{arch}}", arch);
  replace_all("{{current_version}}", current_version);
  return out;
}

Updater::Updater(UpdaterConfig config, UpdaterOptions options)
    : config_(std::move(config)), options_(std::move(options)) {}

Result<Updater> Updater::build(const Json& config_entry, UpdaterOptions options) {
  auto config = parse_updater_config(config_entry);
  if (!config) return failure(config.error());
  // The default comparator looks only at major, minor and patch, so an offered 1.2.3 against a
  // current 1.2.3-rc.1 ties and is not taken as newer.
  if (!options.version_comparator)
    options.version_comparator = [](const SemVer& current, const SemVer& offered) {
      return std::tie(offered.major, offered.minor, offered.patch) >
             std::tie(current.major, current.minor, current.patch);
    };
  if (!options.client) options.client = make_http_client();
  if (!options.client) return failure("no HTTPS client on this system");
  if (!options.installer) {
    // before_install is copied into the lambda because options is moved into the Updater just
    // below; run_platform_installer calls it after starting the installer suspended and before
    // letting it run.
    auto before = options.before_install;
    options.installer = [before](const Update& update, const std::vector<std::uint8_t>& package,
                                 const std::string& mode) {
      return run_platform_installer(update, package, mode, before);
    };
  }
  return Updater(std::move(*config), std::move(options));
}

Result<std::optional<Update>> Updater::check() const {
  std::string current = to_string(options_.current_version);
  std::string target = options_.target + "-" + options_.arch;
  Headers headers = options_.headers;
  headers.emplace_back("Accept", "application/json");
  std::string last_error = "no endpoint answered";
  // Endpoints are tried in order, and only a transport error or a non-2xx status moves on to the
  // next one, with the reason kept in last_error. Once an endpoint answers 2xx, its answer
  // decides: 204 means no update, and a broken manifest fails without trying the rest.
  for (const auto& endpoint : config_.endpoints) {
    std::string url = fill_endpoint(endpoint, options_.target, options_.arch, current);
    auto response = options_.client->get(url, headers, options_.check_limits);
    if (!response) {
      last_error = response.error();
      continue;
    }
    if (response->status == 204) return std::optional<Update>();
    if (response->status < 200 || response->status > 299) {
      last_error = "the update endpoint answered " + std::to_string(response->status);
      continue;
    }
    Json manifest = json::parse(response->body);
    if (manifest.is_discarded() || !manifest.is_object())
      return failure("the update manifest is not a JSON object");

    auto version_text = string_member(manifest, "version", true);
    if (!version_text) return failure(version_text.error());
    auto offered = parse_semver(*version_text);
    if (!offered) return failure(offered.error());
    // false from the comparator ends the check with no update, not with an error.
    if (!options_.version_comparator(options_.current_version, *offered))
      return std::optional<Update>();

    Update update;
    // Shown to the user as the release names it ("v0.4.0" stays so); only the comparison
    // reads the parsed form.
    update.version = *version_text;
    update.current_version = current;
    update.target = target;
    auto notes = string_member(manifest, "notes", false);
    auto pub_date = string_member(manifest, "pub_date", false);
    if (!notes) return failure(notes.error());
    if (!pub_date) return failure(pub_date.error());
    update.notes = *notes;
    update.pub_date = *pub_date;

    // Without "platforms", url and signature sit at the manifest's top level; with it, only the
    // entry named by target (for example "linux-x86_64") is read.
    const Json* package = &manifest;
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
      if (!platforms->is_object()) return failure("\"platforms\" is not an object");
      auto mine = platforms->find(target);
      if (mine == platforms->end() || !mine->is_object())
        return failure("the update offers no package for " + target);
      package = &*mine;
    }
    auto url_text = string_member(*package, "url", true);
    auto signature = string_member(*package, "signature", true);
    if (!url_text) return failure(url_text.error());
    if (!signature) return failure(signature.error());
    update.url = *url_text;
    update.signature = *signature;
    return std::optional<Update>(std::move(update));
  }
  return failure(last_error);
}

Result<std::vector<std::uint8_t>> Updater::download(const Update& update) const {
  Headers headers = options_.headers;
  headers.emplace_back("Accept", "application/octet-stream");
  auto response = options_.client->get(update.url, headers, options_.download_limits);
  if (!response) return failure(response.error());
  if (response->status < 200 || response->status > 299)
    return failure("the package download answered " + std::to_string(response->status));
  // The body is copied and then emptied, and the copy is verified before it is returned, so a
  // signature failure yields an error and no bytes.
  std::vector<std::uint8_t> bytes(response->body.begin(), response->body.end());
  response->body.clear();
  auto verified = verify_signature(config_.pubkey, update.signature, bytes);
  if (!verified) return failure(verified.error());
  return bytes;
}

Status Updater::install(const Update& update, const std::vector<std::uint8_t>& package) const {
  // The package is verified again right here: install must never run bytes that did not come
  // out of download().
  auto verified = verify_signature(config_.pubkey, update.signature, package);
  // A failed verification is returned as it is, and the installer is not called.
  if (!verified) return verified;
  return options_.installer(update, package, config_.install_mode);
}

}  // namespace orvane::fw::updater

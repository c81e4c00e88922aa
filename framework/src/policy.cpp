/*
 * Adds script hashes to a content security policy, and picks a MIME type from a file path.
 * compose_policy splits the policy on semicolons, drops empty directives and rejoins the rest with
 * "; ". Hashes are appended to the first script-src. When there is no script-src and hashes are
 * given, one is added that copies the first default-src's sources, or 'self'. mime_type_for looks
 * up the lowercased extension in a fixed table.
 */
#include "fw/policy.hpp"

#include <cctype>
#include <utility>

namespace orvane::fw {
namespace {

// Characters are cast to unsigned char before isspace, so bytes above 127 are handled without
// undefined behaviour.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Compares with tolower byte by byte; strings of different length never match.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// A directive's name ends at the first whitespace; directive names are case-insensitive.
std::pair<std::string_view, std::string_view> split_directive(std::string_view d) {
  std::size_t i = 0;
  while (i < d.size() && !std::isspace(static_cast<unsigned char>(d[i]))) ++i;
  return {d.substr(0, i), trim(d.substr(i))};
}

std::string with_hashes(std::string_view name, std::string_view sources,
                        const std::vector<std::string>& hashes) {
  std::string out(name);
  // 'none' admits nothing and may not be combined with other sources.
  if (!sources.empty() && !(iequals(sources, "'none'") && !hashes.empty())) {
    out += ' ';
    out += sources;
  }
  for (const auto& h : hashes) {
    out += ' ';
    out += h;
  }
  return out;
}

}  // namespace

std::string compose_policy(std::string_view policy, const std::vector<std::string>& hashes) {
  std::vector<std::string_view> directives;
  std::size_t start = 0;
  // The <= lets the piece after the last ';' be read too: "a;b" gives "a" and "b", while ";;"
  // gives nothing.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    auto d = trim(policy.substr(start, end - start));
    if (!d.empty()) directives.push_back(d);
    start = end + 1;
  }

  std::string out;
  bool script_src_seen = false;
  std::string_view default_sources;
  bool default_seen = false;
  for (auto d : directives) {
    auto [name, sources] = split_directive(d);
    // Only the first default-src is kept, matching the first-wins rule for script-src.
    if (iequals(name, "default-src") && !default_seen) {
      default_seen = true;
      default_sources = sources;
    }
    if (!out.empty()) out += "; ";
    // Only the first script-src counts; browsers ignore repeated directives.
    if (iequals(name, "script-src") && !script_src_seen) {
      script_src_seen = true;
      out += with_hashes(name, sources, hashes);
    } else {
      out += d;
    }
  }
  if (!script_src_seen && !hashes.empty()) {
    // A new script-src replaces default-src for scripts, so it must keep what default-src
    // allowed or the page's own module scripts would stop loading.
    if (!out.empty()) out += "; ";
    // For example, "default-src 'self' data:" with hash H becomes "default-src 'self' data:;
    // script-src 'self' data: H", and an empty policy becomes "script-src 'self' H".
    out += with_hashes("script-src", default_seen ? default_sources : "'self'", hashes);
  }
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory name, so "a.d/file" has no extension and
  // gets application/octet-stream.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext;
  // The extension is lowercased, so "INDEX.HTML" maps to text/html; unlisted extensions fall
  // through to application/octet-stream.
  for (char c : path.substr(dot + 1))
    ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},      {"htm", "text/html"},  {"js", "text/javascript"},
      {"mjs", "text/javascript"}, {"css", "text/css"},   {"json", "application/json"},
      {"svg", "image/svg+xml"},   {"png", "image/png"},  {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},     {"gif", "image/gif"},  {"webp", "image/webp"},
      {"ico", "image/x-icon"},    {"woff", "font/woff"}, {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},        {"otf", "font/otf"},   {"wasm", "application/wasm"},
      {"txt", "text/plain"},      {"mp3", "audio/mpeg"}, {"wav", "audio/wav"},
  };
  for (auto [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace orvane::fw

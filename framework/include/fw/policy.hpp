// Serving pages: the security policy with the page's script hashes, and content types.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::fw {

// Adds `hashes` to the script-src directive of `policy`, in order. Without a script-src
// directive one is made from default-src's sources (which script-src would otherwise
// inherit), or from 'self' alone.
std::string compose_policy(std::string_view policy, const std::vector<std::string>& hashes);

// Content type by the path's extension; "application/octet-stream" for anything unknown.
std::string_view mime_type_for(std::string_view path);

}  // namespace orvane::fw

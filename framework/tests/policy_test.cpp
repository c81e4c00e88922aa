#include "fw/policy.hpp"

#include <gtest/gtest.h>

namespace orvane::fw {
namespace {

const std::vector<std::string> kHashes = {"'sha256-AAA='", "'sha256-BBB='"};

TEST(ComposePolicy, AddsHashesToScriptSrcOnly) {
  struct Case {
    const char* policy;
    std::vector<std::string> hashes;
    const char* expected;
  };
  const Case cases[] = {
      // The application's own policy: hashes land in script-src, everything else as it was.
      {"default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
       "img-src 'self' data: artwork: http://artwork.localhost; connect-src ipc: "
       "http://ipc.localhost",
       kHashes,
       "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' "
       "'unsafe-inline'; font-src 'self'; img-src 'self' data: artwork: http://artwork.localhost; "
       "connect-src ipc: http://ipc.localhost"},
      // script-src last, odd spacing, a trailing semicolon and upper-case directive names.
      {"img-src 'self' ;  SCRIPT-SRC   'self'  ;", kHashes,
       "img-src 'self'; SCRIPT-SRC 'self' 'sha256-AAA=' 'sha256-BBB='"},
      // Without script-src, scripts follow default-src; the new directive must keep its sources.
      {"default-src 'self' data:; img-src *", kHashes,
       "default-src 'self' data:; img-src *; script-src 'self' data: 'sha256-AAA=' 'sha256-BBB='"},
      {"img-src *", kHashes, "img-src *; script-src 'self' 'sha256-AAA=' 'sha256-BBB='"},
      // 'none' with a hash would be an invalid source list.
      {"script-src 'none'", kHashes, "script-src 'sha256-AAA=' 'sha256-BBB='"},
      // Only the first script-src counts for browsers, so only it gets the hashes.
      {"script-src 'self'; script-src https:",
       {"'sha256-AAA='"},
       "script-src 'self' 'sha256-AAA='; script-src https:"},
      // Nothing to add: the policy stays as written (normalised separators).
      {"default-src 'self'; script-src 'self'", {}, "default-src 'self'; script-src 'self'"},
      {"", {"'sha256-AAA='"}, "script-src 'self' 'sha256-AAA='"},
      // A directive whose name merely starts like script-src is another directive.
      {"script-src-elem 'self'",
       {"'sha256-AAA='"},
       "script-src-elem 'self'; script-src 'self' 'sha256-AAA='"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compose_policy(c.policy, c.hashes), c.expected) << c.policy;
  }
}

TEST(MimeTypeFor, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/glorn.html", "text/html"},
      {"/assets/glorn-BsD-lqZT.js", "text/javascript"},
      {"/assets/event-DUPibNva.css", "text/css"},
      {"/assets/x-400-normal-gapTbOY8.woff2", "font/woff2"},
      {"/assets/x-400-normal-BOaIZNA2.woff", "font/woff"},
      {"/A.PNG", "image/png"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/noext", "application/octet-stream"},
      {"/file.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace orvane::fw

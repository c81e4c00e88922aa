#include "backend_common.hpp"

#include <random>

namespace orvane::fw::detail {

std::string random_token() {
  std::random_device rd;
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) s += kHex[rd() & 15];
  return s;
}

bool header_text_ok(const std::string& s, bool name) {
  if (name && s.empty()) return false;
  for (unsigned char c : s) {
    if (c < 0x20 && c != '\t') return false;
    if (c == 0x7f) return false;
    if (name && (c <= ' ' || c == ':' || c >= 0x80)) return false;
  }
  return true;
}

}  // namespace orvane::fw::detail

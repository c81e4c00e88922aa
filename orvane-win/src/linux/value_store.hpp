#pragma once

// The Linux stand-in for per-user registry values and credentials (see values.cpp).

#include <optional>
#include <string>
#include <string_view>

namespace orvane::win {

inline constexpr const char* value_store_file = "host-values.txt";
inline constexpr const char* user_path_key = "Environment\\Path";
inline constexpr const char* run_value_key = "Run\\Orvane";
inline const std::string credential_key_prefix = "Credential\\";

struct StoredValue {
  enum State { missing, present, unreadable } state = missing;
  std::string bytes;
};

StoredValue value_store_get(std::string_view key);
// None deletes the value.
void value_store_put(std::string_view key, std::optional<std::string_view> value);
// Stores the value's text as is (tests use it to store a damaged value).
void value_store_put_raw(std::string_view key, std::string_view stored_text);

}  // namespace orvane::win

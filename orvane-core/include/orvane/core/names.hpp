#pragma once

// Enumerations that travel as snake_case strings keep their names in one array each, indexed
// by the enumerator's value, so that the writers and the readers cannot drift apart.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace orvane::core {

// The enumerator whose name is exactly `text` (case included), or none.
template <typename E, std::size_t N>
constexpr std::optional<E> enum_from_text(const std::array<std::string_view, N>& names,
                                          std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <typename E, std::size_t N>
constexpr std::string_view enum_text(const std::array<std::string_view, N>& names, E value) {
  return names[static_cast<std::size_t>(value)];
}

}  // namespace orvane::core

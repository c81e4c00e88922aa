#pragma once

// Pixel steps of reading an icon, kept apart from the GDI calls so that they are plain functions.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "orvane/win/icon.hpp"

namespace orvane::win {

inline bool all_alpha_zero(const std::vector<std::uint8_t>& bgra) {
  for (std::size_t i = 3; i < bgra.size(); i += 4)
    if (bgra[i] != 0) return false;
  return true;
}

// Opaque where the mask's pixel is black (0), transparent where it is set.
inline void apply_mask_alpha(std::vector<std::uint8_t>& bgra,
                             const std::vector<std::uint8_t>& mask) {
  std::size_t pixels = std::min(bgra.size(), mask.size()) / 4;
  for (std::size_t n = 0; n < pixels; ++n) bgra[n * 4 + 3] = mask[n * 4] == 0 ? 255 : 0;
}

inline void bgra_to_rgba(std::vector<std::uint8_t>& pixels) {
  for (std::size_t i = 0; i + 2 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
}

// The algorithm against any module's icon resource 32512; default_window_icon uses the program's.
std::optional<RgbaImage> icon_from_module(HMODULE module);

}  // namespace orvane::win

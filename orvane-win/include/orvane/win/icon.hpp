#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace orvane::win {

// An image as rows of RGBA bytes, top row first.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4
};

// The program's default window icon: on Windows the executable's own icon resource 32512 at the
// system's icon size; none when it is missing or cannot be read (the reason is not kept: the
// program simply runs without an icon). The Linux host draws the same black pill the program's
// icon shows.
std::optional<RgbaImage> default_window_icon();

}  // namespace orvane::win

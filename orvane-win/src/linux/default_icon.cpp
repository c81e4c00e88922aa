#include <algorithm>
#include <cmath>

#include "orvane/win/icon.hpp"

namespace orvane::win {

// The Linux host has no icon resources; it draws the program's mark (a black pill with a light
// rim on a transparent square) so that the tray has something to show.
std::optional<RgbaImage> default_window_icon() {
  constexpr std::uint32_t size = 32;
  RgbaImage image{size, size, std::vector<std::uint8_t>(size * size * 4, 0)};
  const double cx = 15.5, cy = 15.5, half_w = 13.0, half_h = 6.5;
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      // Signed distance to a horizontal capsule.
      double dx = std::max(std::abs(x - cx) - (half_w - half_h), 0.0);
      double dy = y - cy;
      double d = std::sqrt(dx * dx + dy * dy) - half_h;
      double coverage = std::clamp(0.5 - d, 0.0, 1.0);
      if (coverage <= 0) continue;
      std::uint8_t shade = d > -1.5 ? 90 : 0;  // rim
      std::uint8_t* p = &image.rgba[(y * size + x) * 4];
      p[0] = p[1] = p[2] = shade;
      p[3] = static_cast<std::uint8_t>(std::lround(coverage * 255));
    }
  }
  return image;
}

}  // namespace orvane::win

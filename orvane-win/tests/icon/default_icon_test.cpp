/*
 * Checks icon decoding: the default window icon comes out as 32x32 RGBA with its own alpha kept,
 * an icon without alpha takes its transparency from the mask, a module without the icon gives
 * none, and the pixel steps run from BGRA to RGBA.
 */
#include <gtest/gtest.h>

#include "orvane/win/icon.hpp"
#include "win32/icon_pixels.hpp"

namespace orvane::win {
namespace {

// The same formulas as make_icons.py, in RGBA.
std::array<std::uint8_t, 4> expected(int x, int y, std::uint8_t alpha) {
  // For example, expected(5, 0, 5) is {200, 0, 40, 5}.
  return {200, static_cast<std::uint8_t>(y * 8 % 256), static_cast<std::uint8_t>(x * 8 % 256),
          alpha};
}

std::array<std::uint8_t, 4> pixel(const RgbaImage& image, int x, int y) {
  // Rows are packed with four bytes per pixel, so at width 32 the pixel (31, 7) starts at (7 * 32
  // + 31) * 4 = 1020.
  const std::uint8_t* p = &image.rgba[(y * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(DefaultIcon, IconWithAlphaKeepsItAndComesOutAsRgba) {
  auto icon = default_window_icon();
  ASSERT_TRUE(icon);
  ASSERT_EQ(icon->width, 32u);
  ASSERT_EQ(icon->height, 32u);
  for (auto [x, y] : {std::pair{0, 0}, {5, 0}, {31, 7}, {10, 31}})
    EXPECT_EQ(pixel(*icon, x, y), expected(x, y, (x + y) % 256)) << x << "," << y;
}

TEST(DefaultIcon, IconWithoutAlphaTakesItsTransparencyFromTheMask) {
  HMODULE module = LoadLibraryW(L"icon_mask.dll");
  ASSERT_NE(module, nullptr);
  auto icon = icon_from_module(module);
  ASSERT_TRUE(icon);
  // The mask is set (transparent) on the left half.
  EXPECT_EQ(pixel(*icon, 3, 4), expected(3, 4, 0));
  // The right half has a clear mask, so it stays fully opaque.
  EXPECT_EQ(pixel(*icon, 20, 4), expected(20, 4, 255));
  EXPECT_EQ(pixel(*icon, 31, 31), expected(31, 31, 255));
  FreeLibrary(module);
}

TEST(DefaultIcon, ModuleWithoutTheIconGivesNone) {
  HMODULE module = LoadLibraryW(L"icon_none.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_FALSE(icon_from_module(module));
  FreeLibrary(module);
}

TEST(DefaultIcon, PixelSteps) {
  std::vector<std::uint8_t> bgra = {1, 2, 3, 0, 4, 5, 6, 0};
  EXPECT_TRUE(all_alpha_zero(bgra));
  // A zero mask gives alpha 255 and a set mask gives alpha 0; swapping bytes 0 and 2 then turns
  // {1,2,3,0} into {3,2,1,255}.
  apply_mask_alpha(bgra, {0, 0, 0, 0, 255, 255, 255, 0});
  bgra_to_rgba(bgra);
  EXPECT_EQ(bgra, (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 0}));
}

}  // namespace
}  // namespace orvane::win

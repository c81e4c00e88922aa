/*
 * Loads an icon resource at the system icon size and turns it into RGBA pixels. read_bits pulls
 * 32-bit rows out of a GDI bitmap. icon_from_module reads the colour bitmap, takes alpha from the
 * mask when the colour data has none, and then swaps blue and red. On every path it releases the
 * icon and both bitmaps.
 */
#include <windows.h>

#include <cstring>

#include "orvane/win/icon.hpp"
#include "win32/icon_pixels.hpp"

namespace orvane::win {

namespace {

bool valid(HANDLE h) {
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// Reads a bitmap's pixels as 32-bit top-down rows into a zero-filled buffer.
bool read_bits(HBITMAP bitmap, int width, int height, std::vector<std::uint8_t>& out) {
  // The buffer is zero-filled first, so rows that GetDIBits does not write stay zero; success
  // means all height rows came back.
  out.assign(static_cast<std::size_t>(width) * height * 4, 0);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // rows top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = CreateCompatibleDC(nullptr);
  int lines =
      GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out.data(), &info, DIB_RGB_COLORS);
  DeleteDC(dc);
  return lines == height;
}

}  // namespace

std::optional<RgbaImage> icon_from_module(HMODULE module) {
  int width = GetSystemMetrics(SM_CXICON);
  int height = GetSystemMetrics(SM_CYICON);
  // A metric of 0, as from a failed call, falls back to 32 pixels.
  if (width < 1) width = 32;
  if (height < 1) height = 32;
  if (!module) return std::nullopt;

  HANDLE loaded =
      LoadImageW(module, MAKEINTRESOURCEW(32512), IMAGE_ICON, width, height, LR_DEFAULTCOLOR);
  if (!valid(loaded)) return std::nullopt;
  HICON icon = static_cast<HICON>(loaded);

  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) {
    DestroyIcon(icon);
    return std::nullopt;
  }
  // GetIconInfo hands back bitmaps that the caller must delete, in addition to the icon itself.
  auto release = [&] {
    if (valid(info.hbmColor)) DeleteObject(info.hbmColor);
    if (valid(info.hbmMask)) DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  };
  // A monochrome icon has no colour bitmap; we don't draw those.
  if (!valid(info.hbmColor)) {
    release();
    return std::nullopt;
  }

  RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  if (!read_bits(info.hbmColor, width, height, image.rgba)) {
    release();
    return std::nullopt;
  }
  // The alpha and mask steps run before the channel swap. The mask is read at its first byte,
  // which is blue in BGRA order, and alpha sits at byte 3 in either order.
  if (all_alpha_zero(image.rgba)) {
    // An icon without an alpha channel carries its transparency in the mask instead.
    std::vector<std::uint8_t> mask;
    if (!valid(info.hbmMask) || !read_bits(info.hbmMask, width, height, mask)) {
      release();
      return std::nullopt;
    }
    apply_mask_alpha(image.rgba, mask);
  }
  bgra_to_rgba(image.rgba);
  release();
  return image;
}

std::optional<RgbaImage> default_window_icon() {
  return icon_from_module(GetModuleHandleW(nullptr));
}

}  // namespace orvane::win

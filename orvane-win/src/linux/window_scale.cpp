/*
 * Finds the window scale GTK uses on an X display, from GDK_SCALE or else from an integer setting
 * in the XSETTINGS manager's property. Reader walks the raw property bytes in the byte order the
 * data declares, and xsettings_int uses it to step over each setting record. gtk_window_scale
 * fetches the bytes through Xlib and falls back to 1 whenever a step yields nothing.
 */
#include "linux/window_scale.hpp"

#include <cstdlib>
#include <string>

namespace orvane::win {

namespace {

// A cursor over a buffer it does not own, so the buffer must outlive it. Each read checks the
// bytes left before moving, which keeps at_ no larger than data_.size(); a short read fails and
// leaves the position unchanged.
class Reader {
 public:
  Reader(const std::vector<unsigned char>& data, bool msb_first) : data_(data), msb_(msb_first) {}
  bool skip(std::size_t n) {
    if (data_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  std::optional<std::uint32_t> number(std::size_t width) {
    if (data_.size() - at_ < width) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      // Big-endian data is read in order and little-endian from the last byte back: bytes 01 02
      // with msb_ false give 0x0201.
      std::uint32_t byte = data_[at_ + (msb_ ? i : width - 1 - i)];
      value = (value << 8) | byte;
    }
    at_ += width;
    return value;
  }
  std::optional<std::string_view> text(std::size_t length) {
    if (data_.size() - at_ < length) return std::nullopt;
    std::string_view out(reinterpret_cast<const char*>(data_.data()) + at_, length);
    at_ += length;
    return out;
  }

 private:
  const std::vector<unsigned char>& data_;
  bool msb_;
  std::size_t at_ = 0;
};

// Rounds up to a multiple of four, as the records are padded: 5 gives 8, 8 stays 8 and 0 stays 0.
constexpr std::size_t padded(std::size_t n) {
  return (n + 3) & ~std::size_t(3);
}

}  // namespace

std::optional<std::int32_t> xsettings_int(const std::vector<unsigned char>& data,
                                          std::string_view name) {
  // The first byte names the byte order, 0 for little-endian and 1 for big-endian; any other value
  // is rejected.
  if (data.empty() || data[0] > 1) return std::nullopt;
  Reader in(data, data[0] == 1);
  if (!in.skip(4) || !in.number(4)) return std::nullopt;  // byte order, padding, serial
  std::optional<std::uint32_t> count = in.number(4);
  // A count that cannot be read ends the loop at once and yields none. Each record is a type, one
  // unused byte, the name length, the name padded to four, a serial and then the value. The first
  // record whose name matches decides the answer, and a match of a non-integer type gives none.
  for (std::uint32_t i = 0; count && i < *count; ++i) {
    std::optional<std::uint32_t> type = in.number(1);
    if (!type || !in.skip(1)) return std::nullopt;
    std::optional<std::uint32_t> name_length = in.number(2);
    if (!name_length) return std::nullopt;
    std::optional<std::string_view> setting = in.text(*name_length);
    if (!setting || !in.skip(padded(*name_length) - *name_length) || !in.number(4)) {
      return std::nullopt;
    }
    switch (*type) {
      case 0: {  // integer
        std::optional<std::uint32_t> value = in.number(4);
        if (!value) return std::nullopt;
        if (*setting == name) return static_cast<std::int32_t>(*value);
        break;
      }
      case 1: {  // string
        std::optional<std::uint32_t> length = in.number(4);
        if (!length || !in.skip(padded(*length))) return std::nullopt;
        if (*setting == name) return std::nullopt;
        break;
      }
      case 2:  // colour: four 16-bit channels
        if (!in.skip(8)) return std::nullopt;
        if (*setting == name) return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

int gtk_window_scale(Display* display) {
  // As GTK reads it: a number, where 0 or anything unreadable counts as 1.
  if (const char* fixed = std::getenv("GDK_SCALE")) {
    long scale = std::atol(fixed);
    return scale >= 1 ? int(scale) : 1;
  }
  // The manager owns one selection per screen, such as _XSETTINGS_S0 on screen 0; no owner means
  // no manager and scale 1.
  std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(display));
  Window owner = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False));
  if (owner == None) return 1;
  Atom property = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* bytes = nullptr;
  // Should the manager go away meanwhile, the error is reported to the process's X error
  // handler, which in the program is GDK's: it ignores errors of connections it did not open.
  int status = XGetWindowProperty(display, owner, property, 0, 1 << 16, False, property, &type,
                                  &format, &items, &after, &bytes);
  std::vector<unsigned char> data;
  // Only 8-bit data is kept. Anything else leaves data empty, which xsettings_int turns into none
  // and so into scale 1. The requested length is counted in 32-bit units, which allows up to 256
  // KiB.
  if (status == Success && bytes && format == 8) data.assign(bytes, bytes + items);
  if (bytes) XFree(bytes);
  std::optional<std::int32_t> scale = xsettings_int(data, "Gdk/WindowScalingFactor");
  return scale && *scale >= 1 ? int(*scale) : 1;
}

}  // namespace orvane::win

#include "orvane/win/window_style.hpp"

namespace orvane::win {

// GTK windows have no extended styles; the GTK backend keeps the glorn from taking focus.
bool add_no_activate_style(std::uintptr_t) { return false; }

}  // namespace orvane::win

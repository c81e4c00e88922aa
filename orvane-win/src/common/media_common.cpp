/*
 * Holds the current artwork behind a mutex for readers on other threads, and checks offered
 * content types. Writers replace or clear the slot; readers take a copy or only its generation
 * number.
 */
#include <string>

#include "orvane/win/media.hpp"

namespace orvane::win {

void ArtworkSlot::store(Artwork artwork) {
  std::optional<Artwork> old;
  {
    std::lock_guard lock(mutex_);
    // The previous artwork is moved into `old`, so it is destroyed at the end of the function,
    // after the lock is released.
    old.swap(artwork_);
    artwork_.emplace(std::move(artwork));
  }
}

void ArtworkSlot::clear() {
  std::optional<Artwork> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(artwork_);
  }
}

std::optional<Artwork> ArtworkSlot::get() const {
  std::lock_guard lock(mutex_);
  return artwork_;
}

std::optional<std::uint32_t> ArtworkSlot::generation() const {
  std::lock_guard lock(mutex_);
  if (!artwork_) return std::nullopt;
  return artwork_->generation;
}

std::string default_art_type() {
  return "image/png";
}

namespace {
// RFC 9110 token characters.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_token_char(c)) return false;
  }
  return true;
}
}  // namespace

// The type is kept only when it is token/token: "image/png" stays, while "image/png; q=1", "a/b/c"
// or text without a slash gets the default.
std::string art_content_type(std::string_view offered) {
  auto slash = offered.find('/');
  if (slash == std::string_view::npos || !is_token(offered.substr(0, slash)) ||
      !is_token(offered.substr(slash + 1))) {
    return default_art_type();
  }
  return std::string(offered);
}

}  // namespace orvane::win

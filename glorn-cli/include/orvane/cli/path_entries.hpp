#pragma once

// The per-user search path as a list of entries between ";" separators. Entries are only kept,
// dropped or appended, never rewritten, so every kept entry goes back byte for byte.

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace orvane::cli {

// True when the two texts name the same folder: surrounding Unicode white space and trailing
// backslashes do not count, and ASCII letters compare without regard to case.
bool same_path_entry(std::string_view a, std::string_view b);

// The entries of `path` that are not empty and do not name `folder`, in order, computed as the
// sequence is walked. An entry of blanks alone is not empty and is kept.
class PathEntriesExcept {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    iterator() = default;
    std::string_view operator*() const { return current_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      advance();
      return before;
    }
    bool operator==(const iterator& other) const {
      return done_ == other.done_ && (done_ || current_.data() == other.current_.data());
    }

   private:
    friend class PathEntriesExcept;
    iterator(std::string_view path, std::string_view folder, bool done);
    void advance();

    std::string_view rest_;
    std::string_view folder_;
    std::string_view current_;
    bool more_ = false;  // `rest_` still holds a piece (possibly empty)
    bool done_ = true;
  };

  PathEntriesExcept(std::string_view path, std::string_view folder)
      : path_(path), folder_(folder) {}
  iterator begin() const { return iterator(path_, folder_, false); }
  iterator end() const { return iterator(path_, folder_, true); }

 private:
  std::string_view path_;
  std::string_view folder_;
};

inline PathEntriesExcept path_entries_except(std::string_view path, std::string_view folder) {
  return PathEntriesExcept(path, folder);
}

// The value that "--install-hook" writes: the old text when an entry already names the folder,
// the folder alone when the old text is blank, else the old text without its trailing ";"
// characters, one ";" and the folder.
std::string path_with_entry(std::string_view path, std::string_view folder);

// The value that "--uninstall-hook" writes: the entries of path_entries_except joined by ";".
std::string path_without_entry(std::string_view path, std::string_view folder);

}  // namespace orvane::cli

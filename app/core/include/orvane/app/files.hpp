#pragma once

// The program's files are read and written through the one safe reader and writer that the
// glorn tool and the host's stand-ins share (orvane/win/files.hpp).

#include "orvane/win/files.hpp"

namespace orvane::app {

using win::FileText;
using win::LinkRule;
using win::read_file_text;
using win::temp_path_for;
using win::write_file_atomic;
using win::WriteOptions;

}  // namespace orvane::app

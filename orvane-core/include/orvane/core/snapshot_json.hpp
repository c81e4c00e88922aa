#pragma once

// The compact JSON of a snapshot, written straight to text in the fixed key order that the
// glorn view reads. Every number is whole; every absent part is written as null.

#include <string>

#include "orvane/core/snapshot.hpp"

namespace orvane::core {

std::string serialize_snapshot(const Snapshot& snapshot);

// Appends to `out` (lets a caller reuse one buffer).
void append_snapshot_json(std::string& out, const Snapshot& snapshot);

}  // namespace orvane::core

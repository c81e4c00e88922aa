/*
 * Writes a Snapshot as compact JSON by appending to a caller's string. append_snapshot_json emits
 * a fixed key order and calls one put_ helper per sub-object. put_opt turns each absent optional
 * into null, so every top-level key is always present. Free text such as moment text, media titles
 * and app names goes through append_json_string, while enumeration names are quoted raw by
 * put_name.
 */
#include "orvane/core/snapshot_json.hpp"

#include <string_view>

#include "orvane/core/text.hpp"

namespace orvane::core {

namespace {

// Appends literal JSON fragments verbatim; callers supply the punctuation and key names
// themselves.
void put(std::string& out, std::string_view raw) {
  out.append(raw);
}

void put_bool(std::string& out, bool b) {
  out.append(b ? "true" : "false");
}

// Our own enumeration names need no escaping.
void put_name(std::string& out, std::string_view name) {
  out.push_back('"');
  out.append(name);
  out.push_back('"');
}

// Absent numbers become null instead of 0, so a reader can tell a missing value from zero.
template <typename T>
void put_opt_uint(std::string& out, const std::optional<T>& n) {
  if (n) {
    append_uint(out, *n);
  } else {
    out.append("null");
  }
}

// Writes a flat array with no spaces; for example, laps {1, 20} become [1,20] and an empty list
// becomes [].
void put_uints(std::string& out, const std::vector<std::uint64_t>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    append_uint(out, list[i]);
  }
  out.push_back(']');
}

// The tool key is written only when expanded_tool yields a value, so other surfaces carry just the
// kind.
void put_surface(std::string& out, const Surface& s) {
  put(out, "{\"kind\":");
  put_name(out, surface_kind(s));
  if (const auto tool = expanded_tool(s)) {
    put(out, ",\"tool\":");
    put_name(out, to_text(*tool));
  }
  out.push_back('}');
}

void put_moment(std::string& out, const SnapshotMoment& m) {
  put(out, "{\"kind\":");
  put_name(out, to_text(m.kind));
  put(out, ",\"priority\":");
  put_name(out, to_text(m.priority));
  put(out, ",\"text\":");
  append_json_string(out, m.text);
  put(out, ",\"detail\":");
  append_json_string(out, m.detail);
  put(out, ",\"hook\":");
  // hook is an object of icon and color names when present, and null otherwise.
  if (m.hook) {
    put(out, "{\"icon\":");
    put_name(out, to_text(m.hook->icon));
    put(out, ",\"color\":");
    put_name(out, to_text(m.hook->color));
    out.push_back('}');
  } else {
    put(out, "null");
  }
  out.push_back('}');
}

void put_media(std::string& out, const NowPlaying& m) {
  put(out, "{\"title\":");
  append_json_string(out, m.title);
  put(out, ",\"artist\":");
  append_json_string(out, m.artist);
  put(out, ",\"playing\":");
  put_bool(out, m.playing);
  put(out, ",\"art\":");
  put_opt_uint(out, m.art);
  put(out, ",\"can_toggle\":");
  put_bool(out, m.can_toggle);
  put(out, ",\"can_next\":");
  put_bool(out, m.can_next);
  put(out, ",\"can_prev\":");
  put_bool(out, m.can_prev);
  put(out, ",\"timeline\":");
  // A missing timeline is null; a present one always carries all three numbers.
  if (m.timeline) {
    put(out, "{\"position_ms\":");
    append_uint(out, m.timeline->position_ms);
    put(out, ",\"duration_ms\":");
    append_uint(out, m.timeline->duration_ms);
    put(out, ",\"measured_at_ms\":");
    append_uint(out, m.timeline->measured_at_ms);
    out.push_back('}');
  } else {
    put(out, "null");
  }
  out.push_back('}');
}

// core_snapshot sets ends_at_ms for a running timer and left_ms for a paused one. Both keys are
// always written, with the unset one as null.
void put_timer(std::string& out, const SnapshotTimer& t) {
  put(out, "{\"ends_at_ms\":");
  put_opt_uint(out, t.ends_at_ms);
  put(out, ",\"left_ms\":");
  put_opt_uint(out, t.left_ms);
  put(out, ",\"total_ms\":");
  append_uint(out, t.total_ms);
  put(out, ",\"phase\":");
  if (t.phase) {
    put_name(out, to_text(*t.phase));
  } else {
    put(out, "null");
  }
  put(out, ",\"focus_done\":");
  append_uint(out, t.focus_done);
  out.push_back('}');
}

void put_stopwatch(std::string& out, const SnapshotStopwatch& s) {
  put(out, "{\"started_at_ms\":");
  put_opt_uint(out, s.started_at_ms);
  put(out, ",\"elapsed_ms\":");
  append_uint(out, s.elapsed_ms);
  put(out, ",\"laps\":");
  put_uints(out, s.laps);
  out.push_back('}');
}

void put_stats(std::string& out, const SnapshotStats& s) {
  put(out, "{\"cpu_pct\":");
  put_opt_uint(out, s.cpu_pct);
  put(out, ",\"mem_used\":");
  append_uint(out, s.mem_used);
  put(out, ",\"mem_total\":");
  append_uint(out, s.mem_total);
  put(out, ",\"net_down\":");
  put_opt_uint(out, s.net_down);
  put(out, ",\"net_up\":");
  put_opt_uint(out, s.net_up);
  put(out, ",\"net_scale\":");
  append_uint(out, s.net_scale);
  out.push_back('}');
}

// The apps array is built inline and may be empty, giving "apps":[].
void put_privacy(std::string& out, const SnapshotPrivacy& p) {
  put(out, "{\"mic\":");
  put_bool(out, p.mic);
  put(out, ",\"camera\":");
  put_bool(out, p.camera);
  put(out, ",\"apps\":[");
  for (std::size_t i = 0; i < p.apps.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, p.apps[i]);
  }
  put(out, "]}");
}

// Takes the writer as a function value, so one helper serves every optional sub-object.
template <typename T, typename Put>
void put_opt(std::string& out, const std::optional<T>& v, Put put_value) {
  if (v) {
    put_value(out, *v);
  } else {
    out.append("null");
  }
}

}  // namespace

// Top-level keys come in a fixed order starting with the version field v, and no whitespace is
// written anywhere.
void append_snapshot_json(std::string& out, const Snapshot& s) {
  put(out, "{\"v\":");
  append_uint(out, s.v);
  put(out, ",\"surface\":");
  put_surface(out, s.surface);
  put(out, ",\"moment\":");
  put_opt(out, s.moment, put_moment);
  put(out, ",\"media\":");
  put_opt(out, s.media, put_media);
  put(out, ",\"timer\":");
  put_opt(out, s.timer, put_timer);
  put(out, ",\"stopwatch\":");
  put_opt(out, s.stopwatch, put_stopwatch);
  put(out, ",\"stats\":");
  put_opt(out, s.stats, put_stats);
  put(out, ",\"privacy\":");
  put_opt(out, s.privacy, put_privacy);
  put(out, ",\"live\":");
  // live is written inline as an object of its two booleans, or as null.
  if (s.live) {
    put(out, "{\"timer\":");
    put_bool(out, s.live->timer);
    put(out, ",\"privacy\":");
    put_bool(out, s.live->privacy);
    out.push_back('}');
  } else {
    put(out, "null");
  }
  put(out, ",\"volume\":");
  append_uint(out, s.volume);
  out.push_back('}');
}

std::string serialize_snapshot(const Snapshot& snapshot) {
  std::string out;
  // A size hint only; larger snapshots just reallocate.
  out.reserve(512);
  append_snapshot_json(out, snapshot);
  return out;
}

}  // namespace orvane::core

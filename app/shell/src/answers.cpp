/*
 * Builds the shell's answers and small derived values from plain inputs: the artwork scheme's
 * response, the once-a-day greeting decision with its state-file rewrite, monitor labels, the
 * settings page's info object, update info, the glorn window's centred x position and the tray
 * menu. Nothing here reads files, monitors or the clock; callers such as command_dispatch gather
 * that text and those facts and pass them in. Two private helpers are shared: parse turns optional
 * text into optional JSON and drops what does not parse, and whole_number prints a rounded double
 * for labels.
 */
#include "orvane/shell/answers.hpp"

#include <cmath>
#include <limits>

#include "orvane/json/text.hpp"

namespace orvane::app {

namespace {

// Accepts ASCII digits, letters and the fifteen listed marks. Every other byte is rejected,
// including space, '/', ';', '=' and anything at 0x80 or above.
bool is_token_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// Absent text and text that json::parse reports as discarded both give nullopt, so callers treat a
// missing file and a broken one alike.
std::optional<Json> parse(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  Json value = json::parse(*text);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Prints the nearest integer, so 1706.67 gives "1707" and -2.5 gives "-3". Infinities, NaN and
// magnitudes of 9e18 or more print "0", which keeps the cast inside long long's range (about
// 9.22e18).
std::string whole_number(double v) {
  double r = std::round(v);  // halves away from zero
  if (!std::isfinite(r)) return "0";
  if (r >= 9.0e18 || r <= -9.0e18) return "0";
  return std::to_string(static_cast<long long>(r));
}

}  // namespace

// True only for "type/subtype" with at least one character on each side of the first slash and
// every other character a token character. A second slash fails because '/' is not a token
// character. So "image/svg+xml" passes, but "text/html; charset=utf-8", "/png" and "image/" fail.
bool is_plain_media_type(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == slash) continue;
    if (!is_token_char(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Both headers go on every answer, the 404 included; 31536000 seconds is 365 days. A stored type
// that fails is_plain_media_type is replaced by "image/png", so other characters never reach
// Content-Type.
SchemeAnswer artwork_answer(const std::string* content_type,
                            const std::vector<std::uint8_t>* bytes) {
  SchemeAnswer answer;
  answer.headers = {{"Cache-Control", "max-age=31536000"}, {"Access-Control-Allow-Origin", "*"}};
  if (!content_type || !bytes) {
    answer.status = 404;
    return answer;
  }
  answer.headers.emplace_back("Content-Type",
                              is_plain_media_type(*content_type) ? *content_type : "image/png");
  answer.body = *bytes;
  return answer;
}

HelloDecision decide_hello(const std::optional<std::string>& stored, std::string_view today) {
  // The other keys stay exactly as written: only "last_hello" is spliced in or replaced. A file
  // that holds no object (or is unreadable, or nested too deep) counts as empty.
  std::vector<json::RawMember> members;
  if (stored) members = json::object_members(*stored).value_or(std::vector<json::RawMember>{});
  // Only a JSON string equal to today counts as already greeted. The function then returns before
  // setting anything, so the caller gets a default-built HelloDecision and nothing here asks for a
  // write.
  if (const json::RawMember* last = json::find_member(members, "last_hello")) {
    const Json value = json::parse(last->value_text);
    if (value.is_string() && value.get_ref<const std::string&>() == today) return {};
  }
  // Never the same as before: the stored date was another one, or not there at all.
  json::set_member(members, "last_hello", Json(std::string(today)).dump());
  HelloDecision decision;
  decision.first_today = true;
  // An absent or unreadable file left members empty, so the rewrite then holds last_hello alone.
  decision.rewrite = json::object_text(members);
  return decision;
}

// Dividing the extent by scale gives logical pixels: right minus left of 2560 at scale 1.5 is
// 1706.67, printed as "1707". Converting to double before subtracting keeps wide int32 bounds from
// overflowing. A scale of 0 makes the sizes infinite, and they print as "0". The primary monitor
// ignores position; settings_info_json passes 1-based positions.
std::string monitor_label(std::size_t position, const MonitorFacts& m) {
  const double w = (static_cast<double>(m.right) - m.left) / m.scale;
  const double h = (static_cast<double>(m.bottom) - m.top) / m.scale;
  std::string size = "(" + whole_number(w) + " x " + whole_number(h) + ")";
  if (m.primary) return "Primary monitor " + size;
  return "Monitor " + std::to_string(position) + " " + size;
}

// Any other shape gives nullopt, just like missing text: statusLine absent or not an object, or
// command absent or not a string.
std::optional<std::string> claude_status_line(const std::optional<std::string>& claude_text) {
  auto parsed = parse(claude_text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto line = parsed->find("statusLine");
  if (line == parsed->end() || !line->is_object()) return std::nullopt;
  auto command = line->find("command");
  if (command == line->end() || !command->is_string()) return std::nullopt;
  return command->get<std::string>();
}

Json settings_info_json(Json settings, const std::vector<MonitorFacts>& monitors,
                        const std::optional<std::string>& hooks_text,
                        const std::optional<std::string>& claude_text) {
  Json entries = Json::array();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    Json entry = Json::object();
    entry["name"] = monitors[i].name;
    entry["label"] = monitor_label(i + 1, monitors[i]);
    entries.push_back(std::move(entry));
  }

  Json port = nullptr;
  Json token = nullptr;
  if (auto hooks = parse(hooks_text); hooks && hooks->is_object()) {
    if (auto p = hooks->find("port"); p != hooks->end()) {
      // Only unsigned or non-negative integer JSON is read, and it is then cut to 16 bits, so
      // 70000 becomes 4464. Floats, negative numbers and other types leave the port null.
      if (p->is_number_unsigned()) {
        port = static_cast<std::uint16_t>(p->get<std::uint64_t>());
      } else if (p->is_number_integer() && p->get<std::int64_t>() >= 0) {
        port = static_cast<std::uint16_t>(p->get<std::int64_t>());
      }
    }
    if (auto t = hooks->find("token"); t != hooks->end() && t->is_string()) token = *t;
  }

  auto line = claude_status_line(claude_text);
  Json info = Json::object();
  info["settings"] = std::move(settings);
  info["monitors"] = std::move(entries);
  info["hooks_port"] = std::move(port);
  info["hooks_token"] = std::move(token);
  // True only when the status line command matches connected_status_line exactly.
  info["claude_connected"] = line && *line == connected_status_line;
  info["claude_status_line"] = line ? Json(*line) : Json(nullptr);
  return info;
}

Json update_info_json(const std::optional<std::string>& ready_version) {
  Json info = Json::object();
  info["updates_here"] = true;
  // The version text of a downloaded update, or null when none waits.
  info["ready"] = ready_version ? Json(*ready_version) : Json(nullptr);
  return info;
}

// Centres a window of glorn_width times scale between left and right. With left 0, right 1920,
// scale 1 and a glorn_width of 400, x = round(0 + (1920 - 400) / 2) = 760. The result is clamped
// into int32.
std::int32_t glorn_x(std::int32_t left, std::int32_t right, double scale) {
  const double l = left;
  const double x = std::round(l + (static_cast<double>(right) - l - glorn_width * scale) / 2);
  // A NaN scale makes x NaN; that case is placed at 0, since the comparisons below would let it
  // reach the cast.
  if (std::isnan(x)) return 0;
  if (x <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (x >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(x);
}

std::vector<TrayEntry> tray_menu_model() {
  return {
      {"title", "Orvane", false, false},
      {"", "", true, true},
      {"settings", "Settings\u2026", true, false},
      {"quit", "Quit", true, false},
  };
}

// Any other id, including "title" and the empty id of the separator entry, does nothing.
TrayAction tray_action(std::string_view id) {
  if (id == "quit") return TrayAction::quit;
  if (id == "settings") return TrayAction::open_settings;
  return TrayAction::none;
}

}  // namespace orvane::app

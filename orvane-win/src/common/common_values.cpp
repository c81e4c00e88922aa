/*
 * Small values shared by both hosts: the quoted Run value text, the credential target name, and
 * the two process-wide power senders, each created on first call.
 */
#include <string>

#include "orvane/win/credential.hpp"
#include "orvane/win/power.hpp"
#include "orvane/win/registry.hpp"

namespace orvane::win {

std::string run_value_text(std::string_view program_path) {
  std::string text;
  // Two extra bytes for the quotes, so the three appends never reallocate.
  text.reserve(program_path.size() + 2);
  text += '"';
  text += program_path;
  text += '"';
  return text;
}

std::string credential_target(std::string_view name) {
  return "Orvane/" + std::string(name);
}

OnceCell<Sender<PowerStatus>>& power_sender() {
  // A function-local static is initialised once, thread-safely, so every caller gets the same
  // cell.
  static OnceCell<Sender<PowerStatus>> cell;
  return cell;
}

OnceCell<Sender<ResumeSignal>>& resume_sender() {
  static OnceCell<Sender<ResumeSignal>> cell;
  return cell;
}

}  // namespace orvane::win

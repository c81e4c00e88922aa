// The shared state behind Reply and SchemeResponder.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fw/command.hpp"
#include "fw/scheme.hpp"

namespace orvane::fw::detail {

class AppCore;

// Held by every copy of a Reply. Label and generation tell the bridge which window and which
// document the answer belongs to.
struct ReplyState {
  ReplyState(std::weak_ptr<AppCore> core, std::string label, std::uint64_t generation, Json id,
             std::string command);
  ~ReplyState();
  ReplyState(const ReplyState&) = delete;
  ReplyState& operator=(const ReplyState&) = delete;

  bool answer(bool ok, Json value);

  std::weak_ptr<AppCore> core;
  std::string label;
  std::uint64_t generation;
  Json id;
  std::string command;
  // Set by exchange in answer or the destructor. When several threads race to answer, only the
  // first one delivers.
  std::atomic<bool> answered{false};

 private:
  void deliver(bool ok, Json value);
};

// Follows the same once-only pattern as ReplyState, for a scheme request.
struct ResponderState {
  // `finish` completes the request on the UI thread.
  ResponderState(std::weak_ptr<AppCore> core, std::function<void(SchemeResponse)> finish);
  ~ResponderState();
  ResponderState(const ResponderState&) = delete;
  ResponderState& operator=(const ResponderState&) = delete;

  bool respond(SchemeResponse response);

  std::weak_ptr<AppCore> core;
  std::function<void(SchemeResponse)> finish;
  std::atomic<bool> answered{false};

 private:
  void deliver(SchemeResponse response);
};

}  // namespace orvane::fw::detail

/*
 * Carries one command's answer, or one scheme request's response, to the UI thread from whatever
 * thread produces it. Each state flips its atomic answered flag with exchange, so the first answer
 * wins and later ones return false. When nothing answered, the destructor supplies a fallback: a
 * dropped-reply error or status 500. Delivery holds AppCore weakly and drops the answer once the
 * core is gone; on the UI thread it runs at once, elsewhere it is posted.
 */
#include "command_state.hpp"

#include "bridge.hpp"
#include "core.hpp"

namespace orvane::fw::detail {

ReplyState::ReplyState(std::weak_ptr<AppCore> core, std::string label, std::uint64_t generation,
                       Json id, std::string command)
    : core(std::move(core)),
      label(std::move(label)),
      generation(generation),
      id(std::move(id)),
      command(std::move(command)) {}

ReplyState::~ReplyState() {
  // Dropping the last reference without an answer still answers the page, with the "ended without
  // an answer" error.
  if (!answered.exchange(true)) deliver(false, Json(dropped_reply_error(command)));
}

bool ReplyState::answer(bool ok, Json value) {
  if (answered.exchange(true)) return false;
  deliver(ok, std::move(value));
  return true;
}

void ReplyState::deliver(bool ok, Json value) {
  auto c = core.lock();
  if (!c) return;
  // The task copies label, generation and id and holds the core weakly, because it may run after
  // this state is destroyed. The window is looked up again by label when the task runs, and the
  // generation lets the bridge reject an answer for a document that is gone.
  auto send = [weak = core, label = label, generation = generation, id = id, ok,
               value = std::move(value)]() mutable {
    auto c = weak.lock();
    if (!c) return;
    if (auto* w = c->backend().find(label))
      w->bridge().answer(generation, id, ok, std::move(value));
  };
  // On the UI thread the answer goes out at once, so that it precedes any event that the
  // same handler emits afterwards.
  if (c->on_ui_thread()) {
    send();
  } else {
    c->post(std::move(send));
  }
}

ResponderState::ResponderState(std::weak_ptr<AppCore> core,
                               std::function<void(SchemeResponse)> finish)
    : core(std::move(core)), finish(std::move(finish)) {}

ResponderState::~ResponderState() {
  // A request nobody responded to completes with a default response carrying status 500.
  if (!answered.exchange(true)) {
    SchemeResponse r;
    r.status = 500;
    deliver(std::move(r));
  }
}

bool ResponderState::respond(SchemeResponse response) {
  if (answered.exchange(true)) return false;
  deliver(std::move(response));
  return true;
}

void ResponderState::deliver(SchemeResponse response) {
  auto c = core.lock();
  // Without a finish callback the response is dropped.
  if (!c || !finish) return;
  if (c->on_ui_thread()) {
    finish(std::move(response));
  } else {
    c->post([f = finish, r = std::move(response)]() mutable { f(std::move(r)); });
  }
}

}  // namespace orvane::fw::detail

namespace orvane::fw {

SchemeResponder::SchemeResponder(std::shared_ptr<detail::ResponderState> state)
    : state_(std::move(state)) {}

// A responder without state returns false.
bool SchemeResponder::respond(SchemeResponse response) const {
  return state_ && state_->respond(std::move(response));
}

}  // namespace orvane::fw

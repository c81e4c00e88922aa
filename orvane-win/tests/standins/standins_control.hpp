// The test side of the platform stand-ins (standins.cpp): their control export, reached in the
// process that loaded them from System32, where the run put them as mfsensorgroup.dll.
//
// Requests ({"op": ...}; an answer with "error" when one is refused):
//   reset                     a new, empty world (objects of the old one live on while held)
//   fail {method, hr|null, empty}
//                             the call "Object.Method" (or "Object.Method@id") fails with hr, or
//                             succeeds with no object (empty); hr null clears it. Asynchronous
//                             calls fail through their operation. See the names in standins.cpp.
//   media_session {id, title, artist, status, controls{toggle,next,prev},
//                  timeline{end,position,updated}|null, thumbnail{data,size,type}|null,
//                  vanish_on, raise[properties|playback|timeline]}
//                             makes or changes a session, then raises its events
//   media_current {id|null}
//                             names the current session and raises CurrentSessionChanged
//   audio_device {id, active, sessions[{id, pid|image, active}], raise added|removed|state}
//   audio_session {id, device, pid|image, active, raise created|state|disconnected|volume}
//   camera_report {devices[{processes[{pid|image, streaming}]}] | none}
//                             hands the report to every started monitor's callback now and
//                             answers {"answers": [its HRESULTs]}
//   settle                    waits until every event raised so far has been delivered
//   state                     settles, then {calls, commands, live, held, handlers}: calls by
//                             name; the media buttons as [session, button]; objects alive by
//                             kind; references to the world's own objects held by others; for
//                             each event source, the references to each registered handler
//                             that others than the source hold
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>
#include <string>

#include "orvane/win/system_library.hpp"

namespace standins {

using Json = nlohmann::ordered_json;

inline Json control(const Json& request) {
  using Control = const char* (*)(const char*);
  static Control fn = [] {
    HMODULE module = orvane::win::load_system_library(L"mfsensorgroup.dll");
    return module ? reinterpret_cast<Control>(
                        reinterpret_cast<void*>(GetProcAddress(module, "standins_control")))
                  : nullptr;
  }();
  if (!fn) return Json{{"error", "the platform stand-ins are not in System32"}};
  return Json::parse(fn(request.dump().c_str()), nullptr, false);
}

inline Json op(const std::string& name, Json args = Json::object()) {
  args["op"] = name;
  return control(args);
}

}  // namespace standins

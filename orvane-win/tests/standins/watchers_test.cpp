// The media and the microphone/camera watchers' Windows code (media.cpp, privacy.cpp) against
// stand-ins of the platform services (standins.cpp), which this run registered in a prefix of
// its own: what reaches the core, the picture slot and the platform, and what is let go of.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvane/win/media.hpp"
#include "orvane/win/privacy.hpp"
#include "orvane/win/text.hpp"
#include "standins_control.hpp"

namespace orvane::core {

// Lets gtest print a NowPlaying found by argument lookup, so a failed comparison shows the record
// and not raw bytes. The three button flags go out as 1/0 digits with no separators: toggle and
// prev allowed but not next prints "buttons 101".
void PrintTo(const NowPlaying& n, std::ostream* os) {
  *os << "{" << n.title << " / " << n.artist << (n.playing ? ", playing" : ", paused") << ", art "
      << (n.art ? std::to_string(*n.art) : "none") << ", buttons " << n.can_toggle << n.can_next
      << n.can_prev;
  // The timeline shows only when present, as position/duration@measured_at in milliseconds; the
  // song() record prints "timeline 42000/180000@1704067200000".
  if (n.timeline) {
    *os << ", timeline " << n.timeline->position_ms << "/" << n.timeline->duration_ms << "@"
        << n.timeline->measured_at_ms;
  }
  *os << "}";
}

// Prints both lists in the order they are held, so a failure caused by order alone can be seen in
// the message.
void PrintTo(const PrivacyApps& p, std::ostream* os) {
  *os << "{mic:";
  for (auto& m : p.mic) *os << " " << m;
  *os << "; camera:";
  for (auto& c : p.camera) *os << " " << c;
  *os << "}";
}

}  // namespace orvane::core

namespace orvane::win {
namespace {

using namespace std::chrono_literals;
using standins::Json;
using standins::op;

// Bounds every wait in these tests: each recv_for in next and until_ended, and the polling in
// eventually.
constexpr auto patience = 10s;

void must(const Json& answer) {
  // control parses without exceptions, so an answer that is not JSON arrives here as a discarded
  // value.
  ASSERT_FALSE(answer.is_discarded());
  ASSERT_FALSE(answer.contains("error")) << answer.dump();
}

// The bytes the stand-in makes of a thumbnail {data, size}.
std::vector<std::uint8_t> bytes_of(const std::string& data, std::size_t size) {
  // Repeats data over and over up to size bytes: "png-two" with size 5000 is 714 full copies plus
  // "pn". Size 0 gives an empty vector without reading data.
  std::vector<std::uint8_t> out;
  while (out.size() < size) out.push_back(std::uint8_t(data[out.size() % data.size()]));
  return out;
}

// Calls check, sleeping 10 ms between tries, until it passes (true) or patience has run out
// (false). check always runs at least once.
template <typename Check>
bool eventually(Check check) {
  // A steady clock, so changes to the wall clock neither shorten nor lengthen the wait.
  auto end = std::chrono::steady_clock::now() + patience;
  while (!check()) {
    // The deadline is checked only after a failed check, so a check that passes late still counts.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Nothing the watcher took from the platform is still held, apart from what `kept` names, and
// every handler still registered is held by its event source alone.
void expect_released(const Json& kept = Json::object()) {
  // "state" settles first, so all events raised so far have been handled before anything is
  // counted.
  Json state = op("state");
  for (auto& [kind, n] : state["live"].items()) {
    // These kinds make up the world itself and stay alive while it lasts. Any other kind still
    // alive was taken by the watcher and not let go.
    bool world_object = kind == "ManagerFactory" || kind == "ReaderFactory" || kind == "Manager" ||
                        kind == "Session" || kind == "Enumerator" || kind == "Device" ||
                        kind == "AudioManager" || kind == "AudioSession" || kind == "Monitor" ||
                        kind == "EnumeratorClass";
    EXPECT_TRUE(world_object) << n << " " << kind << " still alive";
  }
  for (auto& [name, refs] : state["held"].items()) {
    // Names missing from kept must show zero outside references.
    EXPECT_EQ(refs, kept.value(name, 0)) << "references to " << name;
  }
  for (auto& [source, others] : state["handlers"].items()) {
    // others holds one count per registered handler. Each must equal what kept allows for that
    // event source, zero when it is not named.
    for (auto& n : others) EXPECT_EQ(n, kept.value(source, 0)) << "a handler of " << source;
  }
}

// ---- media sessions

constexpr std::int64_t unix_epoch_ticks = 116444736000000000;  // 1970 in 100 ns since 1601
// Turns Unix milliseconds into 100 ns ticks since 1601 (10000 ticks per ms): 1704067200000 gives
// 116444736000000000 + 17040672000000000 = 133485408000000000.
constexpr std::int64_t ticks_of_unix_ms(std::int64_t ms) {
  // The sum stays within int64 for any time these tests use.
  return unix_epoch_ticks + ms * 10000;
}

// The session fields behind playing(title): status 4, which the tests expect as playing (5 as
// paused), all three buttons, 180 s length and 42 s position in 100 ns ticks (10^7 per second),
// and no thumbnail.
Json song(const std::string& title) {
  return Json{{"title", title},
              {"artist", "Café Ensemble"},
              {"status", 4},
              {"controls", {{"toggle", true}, {"next", true}, {"prev", true}}},
              {"timeline",
               {{"end", 180 * 10000000LL},
                {"position", 42 * 10000000LL},
                {"updated", ticks_of_unix_ms(1704067200000)}}},
              {"thumbnail", nullptr}};
}

// The record the watcher should send for song(title). art is the picture's generation, or none. 42
// s and 180 s become 42000 and 180000 ms, and the update time becomes the same Unix milliseconds.
NowPlaying playing(const std::string& title, std::optional<std::uint32_t> art) {
  NowPlaying n;
  n.title = title;
  n.artist = "Café Ensemble";
  n.playing = true;
  n.art = art;
  n.can_toggle = n.can_next = n.can_prev = true;
  n.timeline = Timeline{42000, 180000, 1704067200000};
  return n;
}

// Each test starts from a fresh world. Sessions made before start() are already there at the
// watcher's first pass; those made after arrive through events.
class MediaSessions : public testing::Test {
 protected:
  void SetUp() override { must(op("reset")); }

  // Call at most once per test. The watcher runs on a detached thread, which is why each test must
  // end it, through end_watcher or a failed start.
  void start() {
    // Dropping the watcher's sender when it ends disconnects records_. until_ended tells an ended
    // watcher from a quiet one by that.
    auto records = make_channel<MediaRecord>();
    auto inbound = make_channel<MediaSignal>();
    records_ = std::move(records.receiver);
    // The test keeps a copy of the button sender to press buttons. The watcher gets both ends of
    // that channel.
    buttons_ = inbound.sender;
    // Shared with the watcher, which stores pictures there. The tests read it to check bytes,
    // content type and generation.
    slot_ = std::make_shared<ArtworkSlot>();
    std::thread(media_watch, std::move(records.sender), inbound.sender, std::move(inbound.receiver),
                slot_)
        .detach();
  }

  // Waits up to patience for one record. On timeout or disconnect it records a failure and returns
  // a default record so the test can go on comparing.
  MediaRecord next() {
    RecvStatus status = RecvStatus::value;
    auto record = records_.recv_for(patience, &status);
    EXPECT_EQ(status, RecvStatus::value) << "no record from the media watcher";
    return record ? *record : MediaRecord{};
  }

  // The records sent until the watcher ended; `ended` false when it runs on.
  std::vector<MediaRecord> until_ended(bool* ended) {
    // Drains records until recv_for returns nothing. A watcher that is still running therefore
    // costs one full patience wait before this returns.
    std::vector<MediaRecord> sent;
    RecvStatus status = RecvStatus::value;
    while (auto record = records_.recv_for(patience, &status)) sent.push_back(*record);
    *ended = status == RecvStatus::disconnected;
    return sent;
  }

  int calls(const std::string& method) { return op("state")["calls"].value(method, 0); }

  // Creates the session or changes its given fields. A "raise" entry in fields also fires those
  // events on it.
  void session(const std::string& id, Json fields) {
    fields["id"] = id;
    must(op("media_session", fields));
  }
  // A null id means no current session.
  void current(Json id) { must(op("media_current", {{"id", id}})); }

  // Ends the watcher the one way it ends after a good start: a new session whose handlers
  // cannot be registered. Everything it took must then be given back.
  void end_watcher() {
    // 0x80004005 is E_FAIL. Only the session "end" refuses its handler, so sessions watched
    // earlier are not touched.
    must(op("fail", {{"method", "Session.add_MediaPropertiesChanged@end"}, {"hr", "0x80004005"}}));
    session("end", song("end"));
    // Capture begins before the current-session change, since the error line is written while that
    // change is handled.
    testing::internal::CaptureStderr();
    current("end");
    bool ended = false;
    // Nothing stale stays on screen: "no session" is the last record.
    EXPECT_EQ(until_ended(&ended), std::vector<MediaRecord>{std::nullopt});
    std::string said = testing::internal::GetCapturedStderr();
    // Without the disconnect the watcher still runs on this world, and the release check below
    // would be meaningless.
    ASSERT_TRUE(ended);
    EXPECT_TRUE(said.starts_with("orvane: media sessions unavailable: 0x80004005")) << said;
    expect_released();
  }

  // Has a value only after start().
  Receiver<MediaRecord> records_;
  Sender<MediaSignal> buttons_;
  std::shared_ptr<ArtworkSlot> slot_;
};

// One session's life: no session at start, the first session with its picture (generation 1), then
// property, playback and timeline changes, then no current session.
TEST_F(MediaSessions, ASessionAppearsChangesTrackAndEnds) {
  start();
  EXPECT_EQ(next(), std::nullopt) << "no session at start";

  Json first = song("Night Drive 🎧");
  first["thumbnail"] = {{"data", "jpeg-one"}, {"size", 3000}, {"type", "image/jpeg"}};
  session("A", first);
  current("A");
  EXPECT_EQ(next(), playing("Night Drive 🎧", 1));
  // The slot holds the same generation the record names, plus the stream's content type and its
  // bytes.
  EXPECT_EQ(slot_->get(), (Artwork{"image/jpeg", bytes_of("jpeg-one", 3000), 1}));

  struct Step {
    const char* what;
    Json change;
    NowPlaying expected;
  };
  // Built from the steps' changes: status 5 unsets playing, next turned off, and 615 * 10^6 ticks
  // = 61.5 s = 61500 ms as the new position.
  NowPlaying paused = playing("Second Song", 2);
  paused.playing = false;
  paused.can_next = false;
  NowPlaying later = paused;
  later.timeline->position_ms = 61500;
  const Step steps[] = {
      {"a new track with its picture",
       {{"title", "Second Song"},
        {"thumbnail", {{"data", "png-two"}, {"size", 5000}, {"type", "image/png"}}},
        {"raise", Json::array({"properties"})}},
       playing("Second Song", 2)},
      {"paused, and next no longer possible",
       {{"status", 5},
        {"controls", {{"toggle", true}, {"next", false}, {"prev", true}}},
        {"raise", Json::array({"playback"})}},
       paused},
      {"a new position",
       {{"timeline",
         {{"end", 180 * 10000000LL},
          {"position", 615 * 1000000LL},
          {"updated", ticks_of_unix_ms(1704067200000)}}},
        {"raise", Json::array({"timeline"})}},
       later},
  };
  // Each step applies its change and raises one event. The count of OpenReadAsync calls shows
  // whether the picture was fetched again.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    int pictures = calls("StreamReference.OpenReadAsync");
    session("A", step.change);
    EXPECT_EQ(next(), step.expected);
    // Only a change of the media properties reads the picture again.
    bool reads = step.change["raise"][0] == "properties";
    // reads adds 1 or 0 to the count.
    EXPECT_EQ(calls("StreamReference.OpenReadAsync"), pictures + reads);
  }
  // Playback and timeline events left the picture from the properties step alone: it is still
  // png-two at generation 2.
  EXPECT_EQ(slot_->get(), (Artwork{"image/png", bytes_of("png-two", 5000), 2}));

  current(nullptr);
  EXPECT_EQ(next(), std::nullopt) << "the session ended";
  // When there is no current session, the picture is removed from the slot as well.
  EXPECT_EQ(slot_->get(), std::nullopt);
  end_watcher();
}

// The session is current before start, so the first record comes from the watcher's first pass.
// Each row then swaps the thumbnail and raises a properties change.
TEST_F(MediaSessions, PicturesComeThroughTheDataReader) {
  session("A", song("Song"));
  current("A");
  start();
  EXPECT_EQ(next(), playing("Song", std::nullopt)) << "a session without a thumbnail";

  struct Row {
    const char* what;
    Json thumbnail;
    const char* fault;
    // Also the art the record should name.
    std::optional<std::uint32_t> generation;  // none: no picture
    const char* content_type;
    bool reads_bytes;
  };
  const Json jpeg = {{"data", "jpeg-1"}, {"size", 3000}, {"type", "image/jpeg"}};
  // Rows run in order and each depends on the one before. Identical bytes keep generation 1. A
  // generation given up with an emptied slot is not reused: the jpeg after the cleared rows is 5.
  // 4194304 bytes is the largest accepted.
  const Row rows[] = {
      {"a picture", jpeg, nullptr, 1, "image/jpeg", true},
      {"the same bytes again", jpeg, nullptr, 1, "image/jpeg", true},
      {"a stream that cannot tell its type",
       {{"data", "png-2"}, {"size", 10}, {"type", nullptr}},
       nullptr,
       2,
       "image/png",
       true},
      {"an empty content type",
       {{"data", "png-3"}, {"size", 10}, {"type", ""}},
       nullptr,
       3,
       "image/png",
       true},
      {"exactly 4 MiB", {{"data", "big"}, {"size", 4194304}}, nullptr, 4, "image/jpeg", true},
      {"one byte more than 4 MiB",
       {{"data", "big"}, {"size", 4194305}},
       nullptr,
       std::nullopt,
       nullptr,
       false},
      {"no bytes", {{"data", "x"}, {"size", 0}}, nullptr, std::nullopt, nullptr, false},
      {"the picture again after the slot was emptied", jpeg, nullptr, 5, "image/jpeg", true},
      {"a stream that cannot be opened", jpeg, "StreamReference.OpenReadAsync", std::nullopt,
       nullptr, false},
      {"bytes that cannot be loaded", jpeg, "Reader.LoadAsync", std::nullopt, nullptr, true},
      {"no thumbnail", nullptr, nullptr, std::nullopt, nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // 0x80070005 is E_ACCESSDENIED. The fault is cleared again at the end of the row, so it
    // affects only this row's pass.
    if (row.fault) must(op("fail", {{"method", row.fault}, {"hr", "0x80070005"}}));
    int readers = calls("ReaderFactory.CreateDataReader");
    session("A", {{"thumbnail", row.thumbnail}, {"raise", Json::array({"properties"})}});
    EXPECT_EQ(next(), playing("Song", row.generation));
    std::optional<Artwork> stored = slot_->get();
    if (row.generation) {
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->generation, *row.generation);
      EXPECT_EQ(stored->content_type, row.content_type);
      EXPECT_EQ(stored->bytes, bytes_of(row.thumbnail["data"].get<std::string>(),
                                        row.thumbnail["size"].get<std::size_t>()));
    } else {
      EXPECT_EQ(stored, std::nullopt);
    }
    // reads_bytes false means no data reader was even made. Oversized, empty, missing or
    // unopenable thumbnails are turned away before any bytes are read.
    EXPECT_EQ(calls("ReaderFactory.CreateDataReader"), readers + row.reads_bytes);
    if (row.fault) must(op("fail", {{"method", row.fault}, {"hr", nullptr}}));
  }
  end_watcher();
}

TEST_F(MediaSessions, ButtonsReachTheSessionCurrentThen) {
  session("A", song("A song"));
  session("B", song("B song"));
  current("A");
  start();
  EXPECT_EQ(next(), playing("A song", std::nullopt));

  NowPlaying a_paused = playing("A song", std::nullopt);
  a_paused.playing = false;
  struct Row {
    const char* what;
    // An empty string here means "no current session".
    std::optional<const char*> make_current;  // before the button
    MediaSignal button;
    Json pressed;  // [session, button], or null: nothing reached a session
    MediaRecord expected;
  };
  const Row rows[] = {
      // The record after a button is read once the player has carried it out.
      {"play/pause", {}, MediaSignal::toggle, {"A", "toggle"}, a_paused},
      {"next", {}, MediaSignal::next, {"A", "next"}, a_paused},
      {"previous", {}, MediaSignal::prev, {"A", "prev"}, a_paused},
      {"next on the session that became current",
       "B",
       MediaSignal::next,
       {"B", "next"},
       playing("B song", std::nullopt)},
      {"play/pause with no session", "", MediaSignal::toggle, nullptr, std::nullopt},
  };
  // "commands" lists every press since the reset, so the expected list grows row by row.
  Json pressed = Json::array();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.make_current) {
      std::string id = *row.make_current;
      // An empty id becomes null, which clears the current session.
      current(id.empty() ? Json() : Json(id));
      // Takes the record that the session change caused, so the next record read is the one that
      // follows the button.
      next();
    }
    buttons_.send(row.button);
    EXPECT_EQ(next(), row.expected);
    if (!row.pressed.is_null()) pressed.push_back(row.pressed);
    EXPECT_EQ(op("state")["commands"], pressed);
  }
  end_watcher();
}

// Each row makes one read fail during one pass, then checks what survived. The next properties
// pass must report in full again.
TEST_F(MediaSessions, AFailedReadLosesOnlyWhatItTouched) {
  Json picture = {{"data", "jpeg-1"}, {"size", 3000}, {"type", "image/jpeg"}};
  Json first = song("Song");
  first["thumbnail"] = picture;
  session("A", first);
  current("A");
  start();
  EXPECT_EQ(next(), playing("Song", 1));

  struct Row {
    const char* what;
    const char* fault;
    const char* event;
    // How often the pass that meets the fault calls the failing method; the wait below uses this
    // number.
    int hits;                // calls of the failing method in that pass
    bool sends_no_timeline;  // that pass sends a record without timeline, else nothing
    bool picture_kept;
  };
  const Row rows[] = {
      {"the properties cannot be read", "Session.TryGetMediaPropertiesAsync", "properties", 2,
       false, false},
      {"the title cannot be read", "Properties.Title", "playback", 1, false, true},
      {"the playback info cannot be read", "Session.GetPlaybackInfo", "playback", 1, false, true},
      {"the timeline cannot be read", "Session.GetTimelineProperties", "timeline", 1, true, true},
  };
  // Follows the picture's generation across rows. Row one drops the picture, so after its recovery
  // pass the generation is 2 for the rest of the rows.
  std::uint32_t generation = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    must(op("fail", {{"method", row.fault}, {"hr", "0x80070005"}}));
    int before = calls(row.fault);
    // Raises the event named in the row with no field changes, so only the fault changes what this
    // pass sees.
    session("A", {{"raise", Json::array({row.event})}});
    if (row.sends_no_timeline) {
      NowPlaying without_timeline = playing("Song", generation);
      without_timeline.timeline.reset();
      EXPECT_EQ(next(), without_timeline);
    }
    // The pass is over once it has met the fault as often as it would.
    ASSERT_TRUE(eventually([&] { return calls(row.fault) >= before + row.hits; }));
    EXPECT_EQ(slot_->generation(),
              row.picture_kept ? std::optional(generation) : std::optional<std::uint32_t>());
    must(op("fail", {{"method", row.fault}, {"hr", nullptr}}));
    // The next pass reports again; nothing came between.
    session("A", {{"raise", Json::array({"properties"})}});
    if (!row.picture_kept) ++generation;
    EXPECT_EQ(next(), playing("Song", generation));
  }
  end_watcher();
}

TEST_F(MediaSessions, WithoutDataReaderOnlyThePictureIsLost) {
  // 0x80040154 is REGDB_E_CLASSNOTREG: the data reader class cannot be activated for the whole
  // run.
  must(op("fail", {{"method", "Activation.DataReader"}, {"hr", "0x80040154"}}));
  Json first = song("Song");
  first["thumbnail"] = {{"data", "jpeg-1"}, {"size", 3000}};
  session("A", first);
  current("A");
  start();
  EXPECT_EQ(next(), playing("Song", std::nullopt));
  session("A", {{"title", "Another"}, {"raise", Json::array({"properties"})}});
  EXPECT_EQ(next(), playing("Another", std::nullopt));
  EXPECT_EQ(slot_->get(), std::nullopt);
  // With no reader, the watcher never opens the thumbnail stream.
  EXPECT_EQ(calls("StreamReference.OpenReadAsync"), 0);
  end_watcher();
}

TEST_F(MediaSessions, ASessionThatVanishesMidPass) {
  Json first = song("Song");
  first["thumbnail"] = {{"data", "jpeg-1"}, {"size", 3000}};
  session("A", first);
  current("A");
  start();
  EXPECT_EQ(next(), playing("Song", 1));
  // The player quits while the record is being read: the half-read record is not sent, and the
  // session change that follows clears what it showed.
  session("A", {{"vanish_on", "Session.GetPlaybackInfo"},
                {"title", "Gone"},
                {"raise", Json::array({"properties"})}});
  // The vanished session gives "no session", not a record with the new title.
  EXPECT_EQ(next(), std::nullopt);
  EXPECT_EQ(slot_->get(), std::nullopt);
  end_watcher();
}

// Each row starts a watcher in a fresh world with one fault that must end it. Some faults hit at
// start; the others hit when the current session is taken up.
TEST_F(MediaSessions, FailuresThatEndTheWatcher) {
  struct Row {
    const char* what;
    const char* fault;
    bool empty;
    const char* said;   // the error in the line
    bool with_session;  // fails on the session current at start
  };
  const Row rows[] = {
      {"no session manager class", "Activation.SessionManager", false, "0x80040154", false},
      {"the manager request fails", "ManagerFactory.RequestAsync", false, "0x80070005", false},
      {"the manager request gives nothing", "ManagerFactory.RequestAsync", true, "0x80004003",
       false},
      {"the session change handler is refused", "Manager.add_CurrentSessionChanged", false,
       "0x8000FFFF", false},
      {"a new session's playback handler is refused", "Session.add_PlaybackInfoChanged", false,
       "0x8000FFFF", true},
      {"a new session's timeline handler is refused", "Session.add_TimelinePropertiesChanged",
       false, "0x8000FFFF", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    must(op("reset"));
    Json fault = {{"method", row.fault}, {"empty", row.empty}};
    // Empty rows give no hr: the call succeeds with no object, and the watcher must then report
    // 0x80004003 (E_POINTER). Other rows inject said as the failure.
    if (!row.empty) fault["hr"] = row.said;
    must(op("fail", fault));
    if (row.with_session) {
      Json first = song("Song");
      first["thumbnail"] = {{"data", "jpeg-1"}, {"size", 3000}};
      session("A", first);
      current("A");
    }
    testing::internal::CaptureStderr();
    start();
    bool ended = false;
    std::vector<MediaRecord> sent = until_ended(&ended);
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended) << "the watcher runs on";
    // A session that cannot be watched is cleared from the screen; a failed start sends nothing.
    EXPECT_EQ(sent, row.with_session ? std::vector<MediaRecord>{std::nullopt}
                                     : std::vector<MediaRecord>{});
    // The message must be at the very start of what was written.
    EXPECT_EQ(said.find("orvane: media sessions unavailable: " + std::string(row.said)), 0u)
        << said;
    // Exactly one line reaches stderr for the failure.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(slot_->get(), std::nullopt);
    expect_released();
  }
}

// ---- microphone and camera

// Programs for the stand-ins to report, each a suspended copy of one small program under the
// name a user would see.
class Apps {
 public:
  // Copies one helper program, found next to the test executable, into a folder for this process
  // under three names, and starts each copy suspended. The processes stay alive and idle with
  // those image names, which the expected labels use without ".exe".
  Apps() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    auto program = std::filesystem::path(self).parent_path() / L"orvane_standin_app.exe";
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    folder_ =
        std::filesystem::path(temp) / (L"orvane-apps-" + std::to_wstring(GetCurrentProcessId()));
    std::filesystem::create_directories(folder_);
    for (const wchar_t* name : {L"Recorder.exe", L"Video Call.exe", L"Café.exe"}) {
      auto copy = folder_ / name;
      // overwrite_existing lets a folder left from an earlier process with the same id be reused.
      std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
      STARTUPINFOW si{};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi{};
      // The quotes matter because "Video Call.exe" has a space. CreateProcessW needs a writable
      // command line, hence line.data().
      std::wstring line = L"\"" + copy.wstring() + L"\"";
      if (CreateProcessW(copy.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                         nullptr, nullptr, &si, &pi)) {
        // Only the process handle is needed later, to end the process. A copy that fails to start
        // adds no pid, and ready() then stays false.
        CloseHandle(pi.hThread);
        processes_.push_back(pi.hProcess);
        pids_.push_back(pi.dwProcessId);
      }
    }
  }
  // Ends the copies, waits up to 5 s for each so its file is released, then removes the folder
  // while ignoring errors.
  ~Apps() {
    for (HANDLE p : processes_) {
      TerminateProcess(p, 0);
      WaitForSingleObject(p, 5000);
      CloseHandle(p);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // The three accessors index by start order and are valid only when all three started.
  bool ready() const { return pids_.size() == 3; }
  DWORD recorder() const { return pids_[0]; }
  DWORD video_call() const { return pids_[1]; }
  DWORD cafe() const { return pids_[2]; }

 private:
  std::filesystem::path folder_;
  std::vector<HANDLE> processes_;
  std::vector<DWORD> pids_;
};

// Used as a process id where the tests expect no process to be found.
constexpr DWORD no_such_process = 0xFFFFFFF0;

// The expected record, with the camera list empty unless given.
PrivacyApps apps(std::vector<std::string> mic, std::vector<std::string> camera = {}) {
  return PrivacyApps{std::move(mic), std::move(camera)};
}

class MicAndCamera : public testing::Test {
 protected:
  // Made once for the whole suite, so the processes and their ids stay the same across tests.
  static void SetUpTestSuite() { apps_ = new Apps; }
  static void TearDownTestSuite() {
    delete apps_;
    apps_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(apps_->ready()) << "the programs to report did not start";
    must(op("reset"));
  }

  // The watcher never ends after a good start; each test leaves its watcher to the world it
  // watched, which the next test's reset leaves behind.
  void start() {
    // privacy_watch gets only a record sender. There is no channel into it.
    auto records = make_channel<PrivacyApps>();
    records_ = std::move(records.receiver);
    std::thread(privacy_watch, std::move(records.sender)).detach();
  }

  PrivacyApps next() {
    RecvStatus status = RecvStatus::value;
    auto record = records_.recv_for(patience, &status);
    EXPECT_EQ(status, RecvStatus::value) << "no record from the microphone and camera watcher";
    // On a failure this placeholder, "(none)", matches no expected record, so the comparison after
    // it fails too.
    return record ? *record : PrivacyApps{{"(none)"}, {}};
  }

  // Each pass reads every watched session's state once, so this count marks how far the passes
  // have come.
  int state_reads() { return op("state")["calls"].value("AudioSession.GetState", 0); }

  // Waits until the watcher has read the states of `sessions` sessions since `reads`: the pass
  // that follows an event is then over, whatever it sent.
  void pass_over(int reads, int sessions) {
    // With reads 5 and sessions 3, this waits until the count reaches 8. With sessions 0 it passes
    // at once.
    ASSERT_TRUE(eventually([&] { return state_reads() >= reads + sessions; }))
        << "the watcher did not read the sessions' states";
  }

  // One session entry for an audio_device request.
  Json session(const std::string& id, DWORD pid, bool active) {
    return Json{{"id", id}, {"pid", pid}, {"active", active}};
  }

  static Apps* apps_;
  Receiver<PrivacyApps> records_;
};

Apps* MicAndCamera::apps_ = nullptr;

// The mic list names programs with an active capture session on any device, once each, ordered by
// device and then by session. Steps are sent only when that list, or its order, changes.
TEST_F(MicAndCamera, CaptureSessionsBecomeMicrophoneLabels) {
  must(op("audio_device",
          {{"id", "mic1"}, {"sessions", {session("s1", apps_->recorder(), false)}}}));
  start();
  EXPECT_EQ(next(), apps({})) << "the first pass always sends";

  struct Step {
    const char* what;
    const char* op;
    Json request;
    std::optional<PrivacyApps> sent;  // none: nothing is sent
    // How many sessions the pass after the step reads, which is what pass_over waits for when
    // nothing is sent.
    int sessions;                     // watched after the step
  };
  const Step steps[] = {
      {"a session starts recording",
       "audio_session",
       {{"id", "s1"}, {"active", true}, {"raise", "state"}},
       apps({"Recorder"}),
       1},
      {"another program opens a session",
       "audio_session",
       {{"id", "s2"},
        {"device", "mic1"},
        {"pid", apps_->video_call()},
        {"active", true},
        {"raise", "created"}},
       apps({"Recorder", "Video Call"}),
       2},
      {"a second device with the same program",
       "audio_device",
       {{"id", "mic2"},
        {"sessions", {session("s3", apps_->recorder(), false)}},
        {"raise", "added"}},
       std::nullopt,
       3},
      {"the same program records there too",
       "audio_session",
       {{"id", "s3"}, {"active", true}, {"raise", "state"}},
       std::nullopt,
       3},
      {"its first session stops: the same programs in another order",
       "audio_session",
       {{"id", "s1"}, {"active", false}, {"raise", "state"}},
       apps({"Video Call", "Recorder"}),
       3},
      {"a volume change", "audio_session", {{"id", "s1"}, {"raise", "volume"}}, std::nullopt, 0},
      {"a session goes away",
       "audio_session",
       {{"id", "s2"}, {"raise", "disconnected"}},
       apps({"Recorder"}),
       2},
      {"the second device is unplugged",
       "audio_device",
       {{"id", "mic2"}, {"active", false}, {"raise", "state"}},
       apps({}),
       1},
  };
  // When a step sends nothing, the wait on state reads keeps the next step from being raised
  // before this pass has ended.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    int reads = state_reads();
    must(op(step.op, step.request));
    if (step.sent) {
      EXPECT_EQ(next(), *step.sent);
    } else {
      pass_over(reads, step.sessions);
    }
  }
  // What the watcher holds now is the one device left and its session (each registered
  // once), its monitor and its endpoint client; of the unplugged device and the ended
  // session nothing is held or registered.
  Json state = op("state");
  // One registration each for the remaining device's session notification, s1's events and the
  // endpoint notification.
  EXPECT_EQ(state["handlers"]["AudioManager@mic1.Session"].size(), 1u);
  EXPECT_EQ(state["handlers"]["AudioSession@s1.Events"].size(), 1u);
  EXPECT_EQ(state["handlers"]["Enumerator.Endpoint"].size(), 1u);
  // Each held object or handler named here may have one outside reference. Anything else counts as
  // not let go.
  expect_released({{"Enumerator", 1},
                   {"AudioManager@mic1", 1},
                   {"AudioSession@s1", 1},
                   {"Monitor#0", 1},
                   {"Enumerator.Endpoint", 1},
                   {"AudioManager@mic1.Session", 1},
                   {"AudioSession@s1.Events", 1}});
}

// camera_report calls every started monitor's callback directly. The HRESULT that callback returns
// is checked, together with whether a new label set went out.
TEST_F(MicAndCamera, CameraReportsBecomeCameraLabels) {
  must(
      op("audio_device", {{"id", "mic1"}, {"sessions", {session("s1", apps_->recorder(), true)}}}));
  start();
  EXPECT_EQ(next(), apps({"Recorder"}));

  // on false reports a process that has stopped streaming. Such processes are left out of the
  // camera list.
  auto streaming = [](DWORD pid, bool on = true) { return Json{{"pid", pid}, {"streaming", on}}; };
  struct Row {
    const char* what;
    Json report;
    const char* fault;
    const char* answer;
    std::optional<PrivacyApps> sent;
  };
  // The rows depend on each other: "the same programs again" sends nothing only because the row
  // before it sent Café and Recorder.
  const Row rows[] = {
      {"a program streams from the camera",
       {{"devices", {{{"processes", {streaming(apps_->video_call())}}}}}},
       nullptr,
       "0x00000000",
       apps({"Recorder"}, {"Video Call"})},
      {"two cameras, one program each, and one that stopped",
       {{"devices",
         {{{"processes", {streaming(apps_->cafe())}}},
          {{"processes", {streaming(apps_->video_call(), false), streaming(apps_->recorder())}}}}}},
       nullptr,
       "0x00000000",
       apps({"Recorder"}, {"Café", "Recorder"})},
      {"the same programs again",
       {{"devices", {{{"processes", {streaming(apps_->cafe()), streaming(apps_->recorder())}}}}}},
       nullptr,
       "0x00000000",
       std::nullopt},
      {"a report that cannot be read",
       {{"devices", {{{"processes", {streaming(apps_->cafe())}}}}}},
       "ProcessActivity.GetStreamingState",
       "0x8000FFFF",
       std::nullopt},
      {"a program that cannot be looked at",
       {{"devices", {{{"processes", {streaming(no_such_process), streaming(apps_->cafe())}}}}}},
       nullptr,
       "0x00000000",
       apps({"Recorder"}, {"Café"})},
      {"no report at all", {{"none", true}}, nullptr, "0x00000000", std::nullopt},
      {"nothing streams any more",
       {{"devices", Json::array()}},
       nullptr,
       "0x00000000",
       apps({"Recorder"})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // 0x8000FFFF is E_UNEXPECTED. The callback must return this hr when the report cannot be read.
    if (row.fault) must(op("fail", {{"method", row.fault}, {"hr", row.answer}}));
    int reads = state_reads();
    Json answer = op("camera_report", row.report);
    must(answer);
    EXPECT_EQ(answer["answers"], Json::array({row.answer}));
    if (row.fault) must(op("fail", {{"method", row.fault}, {"hr", nullptr}}));
    if (row.sent) {
      EXPECT_EQ(next(), *row.sent);
    } else if (std::string(row.answer) == "0x00000000" && !row.report.contains("none")) {
      pass_over(reads, 1);
    }
  }
}

// Each row builds a fresh world with two devices and checks the first record. A failure drops only
// the device or session it touched. Failing to watch new sessions still leaves the listed ones
// named, and failing to list devices still sends an empty record.
TEST_F(MicAndCamera, RescanFailuresSkipOnlyWhatFailed) {
  struct Row {
    const char* what;
    const char* fault;  // null: none
    std::vector<std::string> mic;
  };
  const Row rows[] = {
      {"nothing fails", nullptr, {"Recorder", "Video Call", "Café"}},
      {"a device cannot be had", "DeviceList.Item@mic1", {"Video Call", "Café"}},
      {"a device cannot be activated", "Device.Activate@mic1", {"Video Call", "Café"}},
      {"new sessions of a device cannot be watched",
       "AudioManager.RegisterSessionNotification@mic1",
       {"Recorder", "Video Call", "Café"}},
      {"a device's sessions cannot be listed",
       "AudioManager.GetSessionEnumerator@mic2",
       {"Recorder"}},
      {"a session cannot be had", "SessionList.GetSession@s2", {"Recorder", "Café"}},
      {"a session cannot be watched",
       "AudioSession.RegisterAudioSessionNotification@s2",
       {"Recorder", "Café"}},
      {"a session's state cannot be read", "AudioSession.GetState@s3", {"Recorder", "Video Call"}},
      {"a session's process cannot be read",
       "AudioSession.GetProcessId@s1",
       {"Video Call", "Café"}},
      {"the devices cannot be listed", "Enumerator.EnumAudioEndpoints", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    must(op("reset"));
    must(op("audio_device",
            {{"id", "mic1"}, {"sessions", {session("s1", apps_->recorder(), true)}}}));
    // A session of a process that has ended is never named.
    must(op("audio_device",
            {{"id", "mic2"},
             {"sessions",
              {session("s2", apps_->video_call(), true), session("s4", no_such_process, true),
               session("s3", apps_->cafe(), true)}}}));
    // The same hr is used for every row. @id limits the fault to that device or session.
    if (row.fault) must(op("fail", {{"method", row.fault}, {"hr", "0x88890004"}}));
    start();
    // s4's process cannot be found, so with nothing failing the list is Recorder, Video Call, Café
    // in device and session order.
    EXPECT_EQ(next(), apps(row.mic));
  }
}

// Any of these failures during start must end the watcher before it sends anything. It writes one
// line and lets go of everything it took.
TEST_F(MicAndCamera, StartFailuresEndTheWatcher) {
  struct Row {
    const char* what;
    const char* fault;
    bool empty;
    const char* said;
  };
  const Row rows[] = {
      {"no sensor activity monitor", "MFCreateSensorActivityMonitor", false, "0x80070005"},
      {"an empty sensor activity monitor", "MFCreateSensorActivityMonitor", true, "0x80004003"},
      {"the monitor does not start", "Monitor.Start", false, "0x80070015"},
      {"no device enumerator", "CoCreateInstance", false, "0x80040154"},
      {"an empty device enumerator", "CoCreateInstance", true, "0x80004003"},
      {"device changes cannot be watched", "Enumerator.RegisterEndpointNotificationCallback", false,
       "0x80004005"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    must(op("reset"));
    must(op("audio_device",
            {{"id", "mic1"}, {"sessions", {session("s1", apps_->recorder(), true)}}}));
    Json fault = {{"method", row.fault}, {"empty", row.empty}};
    // As with the media watcher, an empty result must be reported as 0x80004003, and otherwise the
    // injected hr is the reported one.
    if (!row.empty) fault["hr"] = row.said;
    must(op("fail", fault));
    testing::internal::CaptureStderr();
    start();
    RecvStatus status = RecvStatus::value;
    // Reads directly instead of using next(), since here the expected outcome is a disconnect with
    // no record.
    auto sent = records_.recv_for(patience, &status);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, RecvStatus::disconnected) << "the watcher sent or runs on";
    EXPECT_EQ(said.find("orvane: mic/camera watch unavailable: " + std::string(row.said)), 0u)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    expect_released();
  }
}

}  // namespace
}  // namespace orvane::win

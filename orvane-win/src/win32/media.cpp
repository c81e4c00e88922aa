#include "orvane/win/media.hpp"

#include <windows.h>
// after windows.h
#include <roapi.h>
#include <winstring.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/rules.hpp"
#include "orvane/core/text.hpp"
#include "orvane/win/text.hpp"
#include "win32/com.hpp"
#include "win32/media_winrt.hpp"

namespace orvane::win {

namespace {

using namespace winrt;

constexpr UINT64 max_art_bytes = 4u << 20;  // 4 MiB

// An HSTRING we own.
class Text {
 public:
  Text() = default;
  explicit Text(const wchar_t* literal) {
    WindowsCreateString(literal, static_cast<UINT32>(wcslen(literal)), &value_);
  }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() { WindowsDeleteString(value_); }
  HSTRING get() const { return value_; }
  HSTRING* put() {
    WindowsDeleteString(value_);
    value_ = nullptr;
    return &value_;
  }
  std::string utf8() const {
    UINT32 length = 0;
    const wchar_t* units = WindowsGetStringRawBuffer(value_, &length);
    return wide_to_utf8({units, length});
  }

 private:
  HSTRING value_ = nullptr;
};

template <typename R>
class Completed : public ComCallback<IAsyncOperationCompletedHandler<R>> {
 public:
  explicit Completed(HANDLE done) : done_(done) {}
  HRESULT STDMETHODCALLTYPE Invoke(IAsyncOperation<R>*, AsyncStatus) override {
    SetEvent(done_);
    return S_OK;
  }

 private:
  HANDLE done_;
};

// Waits, without a time limit, for the operation and takes its result.
template <typename R>
HRESULT await(ComPtr<IAsyncOperation<R>>& operation, R* result) {
  if (!operation) return E_POINTER;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!done) return HRESULT_FROM_WIN32(GetLastError());
  HRESULT hr = S_OK;
  {
    ComPtr<Completed<R>> handler(new Completed<R>(done));
    hr = operation->put_Completed(handler.get());
  }
  if (SUCCEEDED(hr)) {
    WaitForSingleObject(done, INFINITE);
    hr = operation->GetResults(result);
  }
  CloseHandle(done);
  return hr;
}

// The change handlers: each sends its byte and reports success.
template <typename Handler, typename Sender, typename Args>
class Signal : public ComCallback<Handler> {
 public:
  Signal(orvane::Sender<MediaSignal> wake, MediaSignal signal)
      : wake_(std::move(wake)), signal_(signal) {}
  HRESULT STDMETHODCALLTYPE Invoke(Sender*, Args*) override {
    wake_.send(signal_);
    return S_OK;
  }

 private:
  orvane::Sender<MediaSignal> wake_;
  MediaSignal signal_;
};

using OnSessionChanged =
    Signal<CurrentSessionChangedHandler, IManager, ICurrentSessionChangedEventArgs>;
using OnMediaProperties =
    Signal<MediaPropertiesChangedHandler, ISession, IMediaPropertiesChangedEventArgs>;
using OnPlayback = Signal<PlaybackInfoChangedHandler, ISession, IPlaybackInfoChangedEventArgs>;
using OnTimeline =
    Signal<TimelinePropertiesChangedHandler, ISession, ITimelinePropertiesChangedEventArgs>;

void unavailable(HRESULT hr) {
  std::fprintf(stderr, "orvane: media sessions unavailable: %s\n", hresult_text(hr).c_str());
  std::fflush(stderr);
}

template <typename Factory>
HRESULT activation_factory(const wchar_t* class_name, ComPtr<Factory>& factory) {
  Text name(class_name);
  return RoGetActivationFactory(name.get(), __uuidof(Factory), factory.put_void());
}

std::optional<std::uint64_t> unix_now_ms() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  constexpr std::int64_t unix_epoch = 116444736000000000;
  if (ticks < unix_epoch) return std::nullopt;
  return static_cast<std::uint64_t>((ticks - unix_epoch) / 10000);
}

std::optional<Timeline> read_timeline(ISession* session) {
  ComPtr<ITimelineProperties> timeline;
  if (FAILED(session->GetTimelineProperties(timeline.put())) || !timeline) return std::nullopt;
  INT64 end = 0;
  if (FAILED(timeline->get_EndTime(&end)) || end <= 0) return std::nullopt;
  INT64 position = 0;
  INT64 updated = 0;
  if (FAILED(timeline->get_Position(&position))) return std::nullopt;
  if (FAILED(timeline->get_LastUpdatedTime(&updated))) return std::nullopt;
  return timeline_from(end, position, updated, unix_now_ms);
}

class Watcher {
 public:
  Watcher(Sender<MediaRecord> records, Sender<MediaSignal> wake, std::shared_ptr<ArtworkSlot> slot,
          ComPtr<IManager> manager, ComPtr<IDataReaderFactory> readers)
      : records_(std::move(records)),
        wake_(std::move(wake)),
        slot_(std::move(slot)),
        manager_(std::move(manager)),
        readers_(std::move(readers)) {}

  void command(MediaSignal signal) {
    if (!session_) return;
    ComPtr<BoolOperation> operation;
    HRESULT hr = E_FAIL;
    switch (signal) {
      case MediaSignal::toggle:
        hr = session_->TryTogglePlayPauseAsync(operation.put());
        break;
      case MediaSignal::next:
        hr = session_->TrySkipNextAsync(operation.put());
        break;
      case MediaSignal::prev:
        hr = session_->TrySkipPreviousAsync(operation.put());
        break;
      default:
        return;
    }
    boolean done = 0;
    if (SUCCEEDED(hr)) await(operation, &done);  // its answer and failures do not matter
  }

  // False when the watcher must end: a new session could not be watched.
  bool change_session() {
    ComPtr<ISession> next;
    if (FAILED(manager_->GetCurrentSession(next.put()))) next.reset();
    // The old session's handlers stay registered; their wake-ups only re-read the current
    // session.
    session_.reset();
    if (!next) {
      no_session();
      return true;
    }
    EventToken token;
    HRESULT hr = next->add_MediaPropertiesChanged(
        ComPtr<OnMediaProperties>(new OnMediaProperties(wake_, MediaSignal::properties_changed))
            .get(),
        &token);
    if (SUCCEEDED(hr)) {
      hr = next->add_PlaybackInfoChanged(
          ComPtr<OnPlayback>(new OnPlayback(wake_, MediaSignal::playback_changed)).get(), &token);
    }
    if (SUCCEEDED(hr)) {
      hr = next->add_TimelinePropertiesChanged(
          ComPtr<OnTimeline>(new OnTimeline(wake_, MediaSignal::playback_changed)).get(), &token);
    }
    if (FAILED(hr)) {
      // Leave nothing on screen that the dead watcher can no longer update or control.
      no_session();
      unavailable(hr);
      return false;
    }
    session_ = std::move(next);
    refresh_picture();
    read_record();
    return true;
  }

  bool has_session() const { return static_cast<bool>(session_); }

  void no_session() {
    keeper_.forget(*slot_);
    records_.send(std::nullopt);
  }

  void refresh_picture() {
    if (!offer_picture()) keeper_.forget(*slot_);
  }

  void read_record() {
    NowPlaying record;
    record.art = slot_->generation();
    ComPtr<PropertiesOperation> operation;
    ComPtr<IMediaProperties> properties;
    if (FAILED(session_->TryGetMediaPropertiesAsync(operation.put())) ||
        FAILED(await(operation, properties.put())) || !properties) {
      return;
    }
    ComPtr<IPlaybackInfo> playback;
    ComPtr<IPlaybackControls> controls;
    if (FAILED(session_->GetPlaybackInfo(playback.put())) || !playback ||
        FAILED(playback->get_Controls(controls.put())) || !controls) {
      return;
    }
    Text title;
    Text artist;
    if (FAILED(properties->get_Title(title.put())) ||
        FAILED(properties->get_Artist(artist.put()))) {
      return;
    }
    record.title = core::tidy_text(title.utf8());
    record.artist = core::tidy_text(artist.utf8());
    int status = 0;
    if (FAILED(playback->get_PlaybackStatus(&status))) return;
    record.playing = status == playback_status_playing;
    boolean toggle = 0;
    boolean next = 0;
    boolean prev = 0;
    if (FAILED(controls->get_IsPlayPauseToggleEnabled(&toggle)) ||
        FAILED(controls->get_IsNextEnabled(&next)) ||
        FAILED(controls->get_IsPreviousEnabled(&prev))) {
      return;
    }
    record.can_toggle = toggle != 0;
    record.can_next = next != 0;
    record.can_prev = prev != 0;
    record.timeline = read_timeline(session_.get());
    records_.send(std::move(record));
  }

 private:
  // True when the slot holds the session's picture (stored now or kept).
  bool offer_picture() {
    ComPtr<PropertiesOperation> operation;
    ComPtr<IMediaProperties> properties;
    if (FAILED(session_->TryGetMediaPropertiesAsync(operation.put())) ||
        FAILED(await(operation, properties.put())) || !properties) {
      return false;
    }
    ComPtr<IRandomAccessStreamReference> thumbnail;
    if (FAILED(properties->get_Thumbnail(thumbnail.put())) || !thumbnail) return false;
    ComPtr<StreamOperation> opening;
    ComPtr<IRandomAccessStreamWithContentType> stream;
    if (FAILED(thumbnail->OpenReadAsync(opening.put())) || FAILED(await(opening, stream.put())) ||
        !stream) {
      return false;
    }
    UINT64 size = 0;
    auto random_access = stream.as<IRandomAccessStream>();
    if (!random_access || FAILED(random_access->get_Size(&size))) return false;
    if (size < 1 || size > max_art_bytes) return false;
    auto input = stream.as<IInputStream>();
    ComPtr<IDataReader> reader;
    if (!input || FAILED(readers_->CreateDataReader(input.get(), reader.put())) || !reader) {
      return false;
    }
    ComPtr<LoadOperation> loading;
    UINT32 loaded = 0;
    if (FAILED(reader->LoadAsync(static_cast<UINT32>(size), loading.put())) ||
        FAILED(await(loading, &loaded))) {
      return false;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (FAILED(reader->ReadBytes(static_cast<UINT32>(size), bytes.data()))) return false;
    std::string type;
    if (auto provider = stream.as<IContentTypeProvider>()) {
      Text content_type;
      if (SUCCEEDED(provider->get_ContentType(content_type.put()))) type = content_type.utf8();
    }
    keeper_.offer(*slot_, type.empty() ? default_art_type() : art_content_type(type),
                  std::move(bytes));
    return true;
  }

  Sender<MediaRecord> records_;
  Sender<MediaSignal> wake_;
  std::shared_ptr<ArtworkSlot> slot_;
  ComPtr<IManager> manager_;
  ComPtr<IDataReaderFactory> readers_;
  ComPtr<ISession> session_;
  ArtworkKeeper keeper_;
};

}  // namespace

void media_watch(Sender<MediaRecord> records, Sender<MediaSignal> wake,
                 Receiver<MediaSignal> inbound, std::shared_ptr<ArtworkSlot> slot) {
  if (HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED); FAILED(hr)) {
    return unavailable(hr);
  }
  ComPtr<IManagerStatics> statics;
  if (HRESULT hr = activation_factory(
          L"Windows.Media.Control.GlobalSystemMediaTransportControlsSessionManager", statics);
      FAILED(hr)) {
    return unavailable(hr);
  }
  ComPtr<ManagerOperation> request;
  ComPtr<IManager> manager;
  if (HRESULT hr = statics->RequestAsync(request.put()); FAILED(hr)) return unavailable(hr);
  if (HRESULT hr = await(request, manager.put()); FAILED(hr)) return unavailable(hr);
  if (!manager) return unavailable(E_POINTER);
  // Needed for every picture; a system without it has no media sessions to show either.
  ComPtr<IDataReaderFactory> readers;
  if (HRESULT hr = activation_factory(L"Windows.Storage.Streams.DataReader", readers); FAILED(hr)) {
    return unavailable(hr);
  }
  EventToken token;
  if (HRESULT hr = manager->add_CurrentSessionChanged(
          ComPtr<OnSessionChanged>(new OnSessionChanged(wake, MediaSignal::session_changed)).get(),
          &token);
      FAILED(hr)) {
    return unavailable(hr);
  }
  wake.send(MediaSignal::session_changed);

  Watcher watcher(std::move(records), wake, std::move(slot), std::move(manager),
                  std::move(readers));
  while (std::optional<MediaSignal> first = inbound.recv()) {
    MediaPassNotes notes;
    for (std::optional<MediaSignal> signal = first; signal; signal = inbound.try_recv()) {
      // A command goes to the session that was current when the pass began.
      if (auto command = note_media_signal(notes, *signal)) watcher.command(*command);
    }
    switch (plan_media_pass(notes, watcher.has_session())) {
      case MediaStep::session_change:
        if (!watcher.change_session()) return;
        break;
      case MediaStep::no_session:
        watcher.no_session();
        break;
      case MediaStep::refresh_and_read:
        watcher.refresh_picture();
        watcher.read_record();
        break;
      case MediaStep::read:
        watcher.read_record();
        break;
    }
  }
}

}  // namespace orvane::win

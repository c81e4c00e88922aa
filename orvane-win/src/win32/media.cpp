/*
 * Watches the system's media sessions through the Windows Runtime media transport controls and
 * serves them to run_media_passes. media_watch enters a multithreaded apartment, gets the session
 * manager, registers a handler for session changes and sends a first session_changed wake-up.
 * SessionPlatform then answers the passes: it switches to the current session, registers change
 * handlers that each send one MediaSignal on the wake channel, reads records, timelines and
 * pictures, and forwards play commands. Every asynchronous call becomes a blocking one through
 * await, which waits on an event set by a completion handler.
 */
#include "orvane/win/media.hpp"

#include <windows.h>
// after windows.h
#include <roapi.h>
#include <winstring.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/media_passes.hpp"
#include "common/rules.hpp"
#include "orvane/core/text.hpp"
#include "orvane/win/text.hpp"
#include "win32/com.hpp"
#include "win32/media_winrt.hpp"

namespace orvane::win {

namespace {

using namespace winrt;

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
  // For out-parameters, the string held so far is deleted first, so reusing a Text does not leak.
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
  // done_ is borrowed: await owns the event and closes it only after the wait is over.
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
    // The handler starts with one reference, which this ComPtr takes. The operation keeps its own,
    // so releasing ours at the end of the block leaves the handler alive until it fires.
    ComPtr<Completed<R>> handler(new Completed<R>(done));
    hr = operation->put_Completed(handler.get());
  }
  // If registering fails, there is nothing to wait for and that failure is returned. Otherwise the
  // wait has no limit, so an operation that never completes blocks this thread.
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
  // Each handler holds its own copy of the wake sender and the one signal it sends on every event.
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

// Each setup failure is reported once on stderr, and media_watch then returns, which ends the
// watcher.
void unavailable(HRESULT hr) {
  std::fprintf(stderr, "orvane: media sessions unavailable: %s\n", hresult_text(hr).c_str());
  std::fflush(stderr);
}

template <typename Factory>
HRESULT activation_factory(const wchar_t* class_name, ComPtr<Factory>& factory) {
  Text name(class_name);
  return RoGetActivationFactory(name.get(), __uuidof(Factory), factory.put_void());
}

// Gives milliseconds since the Unix epoch from FILETIME's 100 ns ticks, or none for a time before
// 1970; it is passed to timeline_from as the clock.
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
  // An end time of zero or less means no timeline is reported.
  if (FAILED(timeline->get_EndTime(&end)) || end <= 0) return std::nullopt;
  INT64 position = 0;
  INT64 updated = 0;
  if (FAILED(timeline->get_Position(&position))) return std::nullopt;
  if (FAILED(timeline->get_LastUpdatedTime(&updated))) return std::nullopt;
  return timeline_from(end, position, updated, unix_now_ms);
}

class SessionPlatform : public MediaPlatform {
 public:
  SessionPlatform(Sender<MediaSignal> wake, ComPtr<IManager> manager,
                  ComPtr<IDataReaderFactory> readers)
      : wake_(std::move(wake)), manager_(std::move(manager)), readers_(std::move(readers)) {}

  bool has_session() const override { return static_cast<bool>(session_); }

  void command(MediaSignal signal) override {
    // Commands are dropped when there is no session, and signals other than toggle, next and prev
    // are dropped too.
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
    // Waiting for the operation means the command has finished before this call returns.
    boolean done = 0;
    if (SUCCEEDED(hr)) await(operation, &done);  // its answer and failures do not matter
  }

  std::optional<std::string> change_session() override {
    ComPtr<ISession> next;
    // A failed lookup counts as having no current session.
    if (FAILED(manager_->GetCurrentSession(next.put()))) next.reset();
    // The old session's handlers stay registered; their wake-ups only re-read the current
    // session.
    session_.reset();
    if (!next) return std::nullopt;
    // One token is reused for all three registrations and never kept, so these handlers are never
    // removed.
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
    // If any registration fails, the manager is dropped, no session is kept and the error text is
    // returned.
    if (FAILED(hr)) {
      manager_.reset();
      return hresult_text(hr);
    }
    session_ = std::move(next);
    return std::nullopt;
  }

  std::optional<Picture> read_picture() override {
    if (!readers_) return std::nullopt;  // no way to read the bytes: no picture, ever
    ComPtr<PropertiesOperation> operation;
    ComPtr<IMediaProperties> properties;
    if (FAILED(session_->TryGetMediaPropertiesAsync(operation.put())) ||
        FAILED(await(operation, properties.put())) || !properties) {
      return std::nullopt;
    }
    ComPtr<IRandomAccessStreamReference> thumbnail;
    if (FAILED(properties->get_Thumbnail(thumbnail.put())) || !thumbnail) return std::nullopt;
    ComPtr<StreamOperation> opening;
    ComPtr<IRandomAccessStreamWithContentType> stream;
    if (FAILED(thumbnail->OpenReadAsync(opening.put())) || FAILED(await(opening, stream.put())) ||
        !stream) {
      return std::nullopt;
    }
    UINT64 size = 0;
    auto random_access = stream.as<IRandomAccessStream>();
    if (!random_access || FAILED(random_access->get_Size(&size))) return std::nullopt;
    // The stream's size decides how many bytes are loaded and read: 0 and anything above
    // max_art_bytes give no picture.
    if (size < 1 || size > max_art_bytes) return std::nullopt;  // too large is never read
    auto input = stream.as<IInputStream>();
    ComPtr<IDataReader> reader;
    if (!input || FAILED(readers_->CreateDataReader(input.get(), reader.put())) || !reader) {
      return std::nullopt;
    }
    ComPtr<LoadOperation> loading;
    UINT32 loaded = 0;
    if (FAILED(reader->LoadAsync(static_cast<UINT32>(size), loading.put())) ||
        FAILED(await(loading, &loaded))) {
      return std::nullopt;
    }
    Picture picture;
    picture.bytes.resize(static_cast<std::size_t>(size));
    if (FAILED(reader->ReadBytes(static_cast<UINT32>(size), picture.bytes.data()))) {
      return std::nullopt;
    }
    // The content type is optional; without a provider, or if the call fails, it keeps its
    // default.
    if (auto provider = stream.as<IContentTypeProvider>()) {
      Text content_type;
      if (SUCCEEDED(provider->get_ContentType(content_type.put()))) {
        picture.content_type = content_type.utf8();
      }
    }
    return picture;
  }

  // Any failing getter discards the whole record; only the timeline can be missing on its own,
  // when read_timeline yields none.
  std::optional<NowPlaying> read_record() override {
    ComPtr<PropertiesOperation> operation;
    ComPtr<IMediaProperties> properties;
    if (FAILED(session_->TryGetMediaPropertiesAsync(operation.put())) ||
        FAILED(await(operation, properties.put())) || !properties) {
      return std::nullopt;
    }
    ComPtr<IPlaybackInfo> playback;
    ComPtr<IPlaybackControls> controls;
    if (FAILED(session_->GetPlaybackInfo(playback.put())) || !playback ||
        FAILED(playback->get_Controls(controls.put())) || !controls) {
      return std::nullopt;
    }
    Text title;
    Text artist;
    if (FAILED(properties->get_Title(title.put())) ||
        FAILED(properties->get_Artist(artist.put()))) {
      return std::nullopt;
    }
    NowPlaying record;
    record.title = core::tidy_text(title.utf8());
    record.artist = core::tidy_text(artist.utf8());
    int status = 0;
    if (FAILED(playback->get_PlaybackStatus(&status))) return std::nullopt;
    // Any status other than playback_status_playing counts as not playing.
    record.playing = status == playback_status_playing;
    boolean toggle = 0;
    boolean next = 0;
    boolean prev = 0;
    if (FAILED(controls->get_IsPlayPauseToggleEnabled(&toggle)) ||
        FAILED(controls->get_IsNextEnabled(&next)) ||
        FAILED(controls->get_IsPreviousEnabled(&prev))) {
      return std::nullopt;
    }
    record.can_toggle = toggle != 0;
    record.can_next = next != 0;
    record.can_prev = prev != 0;
    record.timeline = read_timeline(session_.get());
    return record;
  }

 private:
  Sender<MediaSignal> wake_;
  ComPtr<IManager> manager_;
  ComPtr<IDataReaderFactory> readers_;
  ComPtr<ISession> session_;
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
  // A manager that comes back null is reported as E_POINTER.
  if (!manager) return unavailable(E_POINTER);
  // Needed only to read pictures: without it every picture read fails (the slot stays empty),
  // and titles, artists and controls are still reported.
  ComPtr<IDataReaderFactory> readers;
  if (FAILED(activation_factory(L"Windows.Storage.Streams.DataReader", readers))) readers.reset();
  EventToken token;
  if (HRESULT hr = manager->add_CurrentSessionChanged(
          ComPtr<OnSessionChanged>(new OnSessionChanged(wake, MediaSignal::session_changed)).get(),
          &token);
      FAILED(hr)) {
    return unavailable(hr);
  }
  // The first session_changed is sent here instead of waiting for one from the system.
  wake.send(MediaSignal::session_changed);

  // The platform receives the wake sender only after the manager's handler has taken its own copy.
  SessionPlatform platform(std::move(wake), std::move(manager), std::move(readers));
  // A failure text from the passes is reported on stderr in the same way before the watcher ends.
  if (std::optional<std::string> failure = run_media_passes(platform, inbound, records, *slot)) {
    std::fprintf(stderr, "orvane: media sessions unavailable: %s\n", failure->c_str());
    std::fflush(stderr);
  }
}

}  // namespace orvane::win

/*
 * Reports which apps are using the microphone and the camera, and sends a PrivacyApps only when
 * those labels change. For the camera, the Media Foundation sensor activity monitor calls
 * ReportCallback on its own thread; the callback stores the paths of streaming processes in a
 * shared CameraPaths under its mutex. For the microphone, Watcher registers on the session manager
 * of every active capture endpoint and on each of its sessions. Every callback wakes
 * privacy_watch's loop through one bool channel: true asks for registrations to be rebuilt, false
 * only for the labels to be recomputed.
 */
#include "orvane/win/privacy.hpp"

#include <windows.h>
// after windows.h
#include <audiopolicy.h>
#include <mmdeviceapi.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/rules.hpp"
#include "orvane/core/text.hpp"
#include "orvane/win/system_library.hpp"
#include "orvane/win/text.hpp"
#include "win32/com.hpp"
#include "win32/sensor_activity.hpp"

namespace orvane::win {

namespace {

using sensor::IMFSensorActivitiesReport;
using sensor::IMFSensorActivitiesReportCallback;
using sensor::IMFSensorActivityMonitor;
using sensor::IMFSensorActivityReport;
using sensor::IMFSensorProcessActivity;

// The image paths of the processes streaming from a camera, as the last good report had them.
struct CameraPaths {
  // Guards paths, which the report callback writes on the monitor's thread and send_when_changed
  // reads on the watch thread.
  std::mutex mutex;
  std::vector<std::string> paths;
};

std::optional<std::string> process_image_path(DWORD pid) {
  // Limited query rights are all QueryFullProcessImageNameW needs; if the process is gone or
  // denied, the result is nullopt.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process || process == INVALID_HANDLE_VALUE) return std::nullopt;
  wchar_t buffer[512] = {};
  // On input, the buffer's capacity in characters; on output, the count written without the
  // terminating zero, so the view below excludes it.
  DWORD size = 512;
  BOOL ok = QueryFullProcessImageNameW(process, 0, buffer, &size);
  // Closed before ok is checked, so the handle is released on both paths.
  CloseHandle(process);
  if (!ok) return std::nullopt;
  return wide_to_utf8({buffer, size});
}

class ReportCallback : public ComCallback<IMFSensorActivitiesReportCallback> {
 public:
  ReportCallback(Sender<bool> wake, std::shared_ptr<CameraPaths> camera)
      : wake_(std::move(wake)), camera_(std::move(camera)) {}

  // Builds a fresh list on each report. A failed call returns its HRESULT, and a null device or
  // activity returns S_OK; either way the stored paths stay as before and nothing wakes the
  // watcher.
  HRESULT STDMETHODCALLTYPE OnActivitiesReport(IMFSensorActivitiesReport* report) override {
    if (!report) return S_OK;
    std::vector<std::string> paths;
    ULONG devices = 0;
    if (HRESULT hr = report->GetCount(&devices); FAILED(hr)) return hr;
    for (ULONG d = 0; d < devices; ++d) {
      ComPtr<IMFSensorActivityReport> device;
      if (HRESULT hr = report->GetActivityReport(d, device.put()); FAILED(hr)) return hr;
      if (!device) return S_OK;
      ULONG processes = 0;
      if (HRESULT hr = device->GetProcessCount(&processes); FAILED(hr)) return hr;
      for (ULONG p = 0; p < processes; ++p) {
        ComPtr<IMFSensorProcessActivity> activity;
        if (HRESULT hr = device->GetProcessActivity(p, activity.put()); FAILED(hr)) return hr;
        if (!activity) return S_OK;
        BOOL streaming = FALSE;
        if (HRESULT hr = activity->GetStreamingState(&streaming); FAILED(hr)) return hr;
        // Only streaming processes count; other entries in the report are skipped.
        if (!streaming) continue;
        ULONG pid = 0;
        if (HRESULT hr = activity->GetProcessId(&pid); FAILED(hr)) return hr;
        // A process whose path cannot be read is dropped without failing the report.
        if (auto path = process_image_path(pid)) paths.push_back(std::move(*path));
      }
    }
    {
      std::lock_guard lock(camera_->mutex);
      // Swapping keeps the lock only for the exchange; the old list is destroyed after the lock is
      // released.
      camera_->paths.swap(paths);
    }
    // false because only the camera list changed; the audio registrations stay valid.
    wake_.send(false);
    return S_OK;
  }

 private:
  Sender<bool> wake_;
  std::shared_ptr<CameraPaths> camera_;
};

class EndpointClient : public ComCallback<IMMNotificationClient> {
 public:
  explicit EndpointClient(Sender<bool> wake) : wake_(std::move(wake)) {}
  // Any arrival, removal or state change can alter the set of active capture endpoints that rescan
  // registers on.
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return rescan(); }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return rescan(); }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return rescan(); }
  // Ignored because the watcher covers every active capture endpoint, default or not.
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
    return S_OK;
  }

 private:
  HRESULT rescan() {
    wake_.send(true);
    return S_OK;
  }
  Sender<bool> wake_;
};

class SessionNotification : public ComCallback<IAudioSessionNotification> {
 public:
  explicit SessionNotification(Sender<bool> wake) : wake_(std::move(wake)) {}
  // A new session has no SessionEvents yet, so only a rescan can register on it.
  HRESULT STDMETHODCALLTYPE OnSessionCreated(IAudioSessionControl*) override {
    wake_.send(true);
    return S_OK;
  }

 private:
  Sender<bool> wake_;
};

class SessionEvents : public ComCallback<IAudioSessionEvents> {
 public:
  explicit SessionEvents(Sender<bool> wake) : wake_(std::move(wake)) {}
  HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float, BOOL, LPCGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD, float*, DWORD, LPCGUID) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }
  // Activation or deactivation changes only which sessions are active, so re-reading is enough.
  HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState) override {
    wake_.send(false);
    return S_OK;
  }
  // A disconnected session's registration is stale, so the registrations are rebuilt.
  HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason) override {
    wake_.send(true);
    return S_OK;
  }

 private:
  Sender<bool> wake_;
};

void unavailable(const std::string& why) {
  // After this the watch returns, so no PrivacyApps is ever sent; the flush makes the line appear
  // at once.
  std::fprintf(stderr, "orvane: mic/camera watch unavailable: %s\n", why.c_str());
  std::fflush(stderr);
}

class Watcher {
 public:
  Watcher(Sender<PrivacyApps> out, Sender<bool> wake, std::shared_ptr<CameraPaths> camera,
          ComPtr<IMMDeviceEnumerator> devices)
      : out_(std::move(out)),
        wake_(std::move(wake)),
        camera_(std::move(camera)),
        devices_(std::move(devices)) {}

  // Unregisters every callback before dropping the pointers that keep them alive, so no audio
  // object keeps calling into a released callback; then registers on the current endpoints and
  // sessions.
  void rescan() {
    for (auto& [manager, notification] : managers_) {
      manager->UnregisterSessionNotification(notification.get());
    }
    managers_.clear();
    for (auto& [control, events] : sessions_) {
      control->UnregisterAudioSessionNotification(events.get());
    }
    sessions_.clear();

    ComPtr<IMMDeviceCollection> collection;
    // If enumeration fails, the watcher holds no registrations until the next wake with true.
    if (FAILED(devices_->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection.put())) ||
        !collection) {
      return;
    }
    UINT count = 0;
    if (FAILED(collection->GetCount(&count))) return;
    for (UINT i = 0; i < count; ++i) {
      ComPtr<IAudioSessionManager2> manager;
      {
        ComPtr<IMMDevice> device;
        if (FAILED(collection->Item(i, device.put())) || !device) continue;
        if (FAILED(device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr,
                                    manager.put_void())) ||
            !manager) {
          continue;
        }
      }
      ComPtr<SessionNotification> notification(new SessionNotification(wake_));
      // A pair is kept only when registration succeeded, so the unregister loop touches only
      // registered callbacks; the sessions are still enumerated either way.
      if (SUCCEEDED(manager->RegisterSessionNotification(notification.get()))) {
        managers_.emplace_back(manager, notification);
      }
      ComPtr<IAudioSessionEnumerator> enumerator;
      if (FAILED(manager->GetSessionEnumerator(enumerator.put())) || !enumerator) continue;
      int sessions = 0;
      // GetCount yields an int; zero or a negative count skips the device.
      if (FAILED(enumerator->GetCount(&sessions)) || sessions <= 0) continue;
      for (int s = 0; s < sessions; ++s) {
        ComPtr<IAudioSessionControl> control;
        if (FAILED(enumerator->GetSession(s, control.put())) || !control) continue;
        ComPtr<SessionEvents> events(new SessionEvents(wake_));
        if (SUCCEEDED(control->RegisterAudioSessionNotification(events.get()))) {
          sessions_.emplace_back(control, events);
        }
      }
    }
  }

  // The image path of the next active session from `at` on, which moves past it.
  std::optional<std::string> next_active_mic_path(std::size_t& at) {
    // at advances before any check, so each session is visited once even when it is skipped.
    while (at < sessions_.size()) {
      IAudioSessionControl* control = sessions_[at++].first.get();
      AudioSessionState state = AudioSessionStateInactive;
      // Sessions whose state cannot be read, or that are not active, are passed over.
      if (FAILED(control->GetState(&state)) || state != AudioSessionStateActive) continue;
      // The process id is only on IAudioSessionControl2.
      ComPtr<IAudioSessionControl2> control2;
      if (FAILED(control->QueryInterface(__uuidof(IAudioSessionControl2), control2.put_void())) ||
          !control2) {
        continue;
      }
      DWORD pid = 0;
      if (FAILED(control2->GetProcessId(&pid))) continue;
      // A session whose path cannot be read moves on to the next one instead of ending the scan.
      if (auto path = process_image_path(pid)) return path;
    }
    return std::nullopt;
  }

  // Calls next_active_mic_path with one shared index until it gives nullopt, which means all
  // sessions have been looked at.
  void send_when_changed() {
    std::vector<std::string> mic_paths;
    std::size_t at = 0;
    while (auto path = next_active_mic_path(at)) mic_paths.push_back(std::move(*path));
    PrivacyApps apps;
    apps.mic = core::app_labels(mic_paths);
    {
      std::lock_guard lock(camera_->mutex);
      // Read under the mutex because the report callback may swap the list at any moment.
      apps.camera = core::app_labels(camera_->paths);
    }
    // The first call always sends because last_ is empty; a later wake with the same apps sends
    // nothing.
    if (last_ && *last_ == apps) return;
    out_.send(apps);
    last_ = std::move(apps);
  }

 private:
  Sender<PrivacyApps> out_;
  Sender<bool> wake_;
  std::shared_ptr<CameraPaths> camera_;
  ComPtr<IMMDeviceEnumerator> devices_;
  // Each pair keeps the callback alive and ties it to the object it is registered on, so rescan
  // can unregister it.
  std::vector<std::pair<ComPtr<IAudioSessionManager2>, ComPtr<SessionNotification>>> managers_;
  std::vector<std::pair<ComPtr<IAudioSessionControl>, ComPtr<SessionEvents>>> sessions_;
  // The apps sent last, for the comparison in send_when_changed.
  std::optional<PrivacyApps> last_;
};

}  // namespace

// Blocks the calling thread for as long as wakes arrive; any setup failure prints a reason through
// unavailable and returns.
void privacy_watch(Sender<PrivacyApps> sender) {
  auto wake = make_channel<bool>();
  auto camera = std::make_shared<CameraPaths>();
  // Multithreaded, so the Media Foundation and audio callbacks arrive on their own threads; this
  // thread blocks in recv and never pumps messages.
  if (HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED); FAILED(hr)) {
    return unavailable(hresult_text(hr));
  }
  // Both libraries are loaded at run time: a static import would keep the whole program from
  // starting on systems without them (Windows editions without the media features, or without
  // the sensor activity monitor), where only this watcher is to go without.
  auto startup = system_function<sensor::Startup>(L"mfplat.dll", "MFStartup");
  if (!startup)
    return unavailable("MFStartup: " + hresult_text(HRESULT_FROM_WIN32(GetLastError())));
  // Media Foundation is started before the sensor monitor is created.
  if (HRESULT hr = startup(sensor::mf_version, sensor::mf_startup_full); FAILED(hr)) {
    return unavailable(hresult_text(hr));
  }
  auto create = system_function<sensor::CreateSensorActivityMonitor>(
      L"mfsensorgroup.dll", "MFCreateSensorActivityMonitor");
  if (!create) {
    return unavailable("MFCreateSensorActivityMonitor: " +
                       hresult_text(HRESULT_FROM_WIN32(GetLastError())));
  }
  ComPtr<IMFSensorActivityMonitor> monitor;
  {
    // The local reference ends with this scope; under COM's rules the monitor takes its own
    // reference if it keeps the callback.
    ComPtr<ReportCallback> callback(new ReportCallback(wake.sender, camera));
    HRESULT hr = create(callback.get(), monitor.put());
    if (FAILED(hr)) return unavailable(hresult_text(hr));
    // A success that yields no monitor is reported as E_POINTER.
    if (!monitor) return unavailable(hresult_text(E_POINTER));
  }
  if (HRESULT hr = monitor->Start(); FAILED(hr)) return unavailable(hresult_text(hr));
  ComPtr<IMMDeviceEnumerator> devices;
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator), devices.put_void());
  if (FAILED(hr)) return unavailable(hresult_text(hr));
  if (!devices) return unavailable(hresult_text(E_POINTER));
  ComPtr<EndpointClient> endpoints(new EndpointClient(wake.sender));
  if (hr = devices->RegisterEndpointNotificationCallback(endpoints.get()); FAILED(hr)) {
    return unavailable(hresult_text(hr));
  }
  // The initial true makes the first pass register on the sessions and send the starting
  // PrivacyApps.
  wake.sender.send(true);

  // The watcher gets its own copy of the wake sender, so the callbacks rescan creates wake this
  // same loop.
  Watcher watcher(std::move(sender), wake.sender, camera, std::move(devices));
  while (std::optional<bool> first = wake.receiver.recv()) {
    // privacy_pass_rescans looks at the first value and the receiver to decide whether the
    // registrations are rebuilt before the labels are recomputed.
    if (privacy_pass_rescans(*first, wake.receiver)) watcher.rescan();
    watcher.send_when_changed();
  }
}

}  // namespace orvane::win

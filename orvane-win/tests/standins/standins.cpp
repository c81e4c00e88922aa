// Stand-ins for the platform services behind the media and the microphone/camera watchers, so
// that their Windows code runs under Wine, which has none of them: the media session manager
// (a Windows Runtime class) with its sessions, their pictures and DataReader; Media
// Foundation's sensor activity monitor; the Core Audio device enumerator with its capture
// devices and their audio sessions.
//
// One DLL, copied into a throw-away prefix's System32 as mfsensorgroup.dll (where the watcher
// looks for the sensor activity monitor) and registered there by regsvr32 for the other two.
// Every object is written from the declarations the watchers use (win32/media_winrt.hpp,
// win32/sensor_activity.hpp, MinGW's Core Audio headers). A test scripts the services with
// JSON requests: in the process that loaded the DLL through the export `standins_control`, from
// another process over the pipe that ORVANE_STANDINS_PIPE names. See standins_control.hpp for
// the requests.
#include <windows.h>
// after windows.h
#include <activation.h>
#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <tlhelp32.h>
#include <winstring.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "win32/com.hpp"
#include "win32/media_winrt.hpp"
#include "win32/sensor_activity.hpp"

// The stand-in stream's own interface, so that a DataReader can tell its streams from others'.
namespace standins {
struct IStandinStream : IUnknown {};
}  // namespace standins
__CRT_UUID_DECL(standins::IStandinStream, 0x5f0a3c59, 0x8a44, 0x4b55, 0xa4, 0xf4, 0x0e, 0x6f, 0x9d,
                0x1f, 0x2c, 0x11)

namespace {

using Json = nlohmann::ordered_json;
using orvane::win::ComPtr;
using standins::IStandinStream;
namespace rt = orvane::win::winrt;
namespace mf = orvane::win::sensor;

constexpr HRESULT disconnected = static_cast<HRESULT>(0x80010108);   // RPC_E_DISCONNECTED
constexpr HRESULT invalidated = static_cast<HRESULT>(0x88890004);    // AUDCLNT_E_DEVICE_INVALIDATED
constexpr HRESULT out_of_bounds = static_cast<HRESULT>(0x8000000B);  // E_BOUNDS
constexpr HRESULT illegal_call = static_cast<HRESULT>(0x8000000E);   // E_ILLEGAL_METHOD_CALL
// Returned by Operation::put_Completed when a completion handler is set a second time on the same
// operation.
constexpr HRESULT delegate_twice = static_cast<HRESULT>(0x80000018);

// AddRefs before wrapping, for a pointer the caller still holds, such as a handler or this. make()
// skips this step because a fresh object's count already starts at 1. A null pointer stays null.
template <typename T>
ComPtr<T> retain(T* p) {
  if (p) p->AddRef();
  return ComPtr<T>(p);
}

// Hands out a new reference to `p` through `out`.
template <typename I, typename T>
HRESULT give(I** out, const ComPtr<T>& p) {
  // A null p still succeeds and leaves *out null.
  if (!out) return E_POINTER;
  *out = p.get();
  if (*out) (*out)->AddRef();
  return S_OK;
}

// The same object through one of its interfaces.
template <typename I, typename T>
ComPtr<I> up(const ComPtr<T>& p) {
  return retain<I>(p.get());
}

// References to `p` held by anyone (read through AddRef and Release).
ULONG refs_of(IUnknown* p) {
  // AddRef then Release gives back the count as it stood before. For example, an object held by
  // the world and by one watcher gives 2.
  p->AddRef();
  return p->Release();
}

std::string hex(HRESULT hr) {
  // Ten characters plus the terminator fit in 16. For example, out_of_bounds prints as
  // "0x8000000B".
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// Accepts a JSON number or a hex string. std::stoul with base 16 reads "0x80010108" and "80010108"
// alike, and throws on text it cannot read; answer_text turns that throw into an error answer.
HRESULT parse_hr(const Json& v) {
  // Numbers are read as unsigned 32-bit, so a test writes failure codes in their unsigned form.
  if (v.is_number()) return static_cast<HRESULT>(v.get<std::uint32_t>());
  return static_cast<HRESULT>(std::stoul(v.get<std::string>(), nullptr, 16));
}

// Two passes of MultiByteToWideChar: the first sizes the buffer, the second fills it. An empty
// input returns early because a zero length would make the first call fail.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// The HSTRING is created with the exact length of the widened text, and ownership passes to the
// caller through out.
HRESULT give_string(const std::string& text, HSTRING* out) {
  if (!out) return E_POINTER;
  std::wstring w = widen(text);
  return WindowsCreateString(w.c_str(), UINT32(w.size()), out);
}

// ---- one thread of "the platform's choosing": completes operations and raises events

class Worker {
 public:
  // Starts the thread lazily on the first post, under the lock, so only one thread is ever
  // started. Tasks run in posting order, which is what lets the "settle" request act as a barrier.
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (!started_) {
        started_ = true;
        // Detached: the Worker is never destroyed (see worker()), so the captured this stays valid
        // for the thread's whole life.
        std::thread([this] { run(); }).detach();
      }
      tasks_.push_back(std::move(task));
    }
    // Notified after the lock is released, so the woken thread does not block on it at once.
    ready_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wakeups and against a notify that arrived before
        // the wait.
        ready_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool started_ = false;
};

// One worker serves the whole DLL and every world, so a reset does not drop tasks still queued for
// the old world's objects.
Worker& worker() {
  static Worker* w = new Worker;  // never destroyed: its thread outlives static destruction
  return *w;
}

// ---- the scripted world

class Session;
class ManagerFactory;
class ReaderFactory;
class Manager;
class Enumerator;
class Device;
class Monitor;
class AudioSession;

// One lock for everything scripted; recursive, since an object released under it may be ours.
std::recursive_mutex world_mutex;
using Lock = std::lock_guard<std::recursive_mutex>;

// A scripted outcome for one method. hr becomes the call's result; empty, together with a success
// hr, makes the method hand back no object.
struct Fault {
  HRESULT hr = S_OK;
  bool empty = false;  // succeeds, with no object where one is expected
};

// All state one test scripts. control() swaps in a fresh World on reset, and each object keeps a
// shared_ptr to the World it was made in. An old object therefore still counts calls and liveness
// against its own world.
struct World {
  std::map<std::string, Fault> faults;  // "Object.Method" or "Object.Method@id"
  // Every call() is counted here, whether or not it faults. state_of reports these counts as
  // "calls".
  std::map<std::string, int> calls;
  // Raised in Object's constructor and lowered in its destructor; state_of reports only nonzero
  // entries.
  std::map<std::string, int> live;  // objects alive, by kind
  // Media sessions.
  ComPtr<ManagerFactory> manager_factory;
  ComPtr<ReaderFactory> reader_factory;
  ComPtr<Manager> manager;
  std::vector<ComPtr<Session>> sessions;
  std::string current;  // id of the current session, empty for none
  // Each transport command a Session received, as [session id, name], in arrival order.
  Json commands = Json::array();
  // Core Audio and the sensor monitor.
  ComPtr<Enumerator> enumerator;
  std::vector<ComPtr<Device>> devices;
  std::vector<ComPtr<AudioSession>> gone;  // disconnected: no device lists them any more
  // Every monitor ever created, started or not. camera_report calls back only those whose started
  // flag is set.
  std::vector<ComPtr<Monitor>> monitors;

  // Counts the call and gives its scripted fault, if any.
  Fault call(const std::string& method, const std::string& id = {}) {
    // Locked because watcher threads, the worker and the control or pipe thread all call in
    // concurrently.
    Lock lock(world_mutex);
    ++calls[method];
    if (!id.empty()) {
      // A key with @id is checked first. With faults {"Session.GetPlaybackInfo@a": X,
      // "Session.GetPlaybackInfo": Y}, session a gets X, session b gets Y, and a call with no id
      // also gets Y.
      if (auto it = faults.find(method + "@" + id); it != faults.end()) return it->second;
    }
    if (auto it = faults.find(method); it != faults.end()) return it->second;
    return {};
  }
};

// Declared ahead because EnumeratorClass needs the current world before the world functions are
// defined.
std::shared_ptr<World> current_world();

// ---- COM objects

template <typename First, typename... Rest>
class Object : public First, public Rest... {
 public:
  // Every COM object keeps its World alive and is counted in live under kind. The count drops in
  // the destructor, so a leaked object shows as a nonzero entry.
  Object(std::shared_ptr<World> world, const char* kind) : world_(std::move(world)), kind_(kind) {
    Lock lock(world_mutex);
    ++world_->live[kind_];
  }
  virtual ~Object() {
    Lock lock(world_mutex);
    --world_->live[kind_];
  }

  // Resolves in this order: IUnknown and the IID named agile map to the First base; IInspectable
  // maps to First when First derives from it; then each listed interface; then extra(). Any hit is
  // AddRef'd once.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualGUID(iid, __uuidof(IUnknown)) || IsEqualGUID(iid, agile)) {
      *out = static_cast<First*>(this);
    } else if constexpr (std::is_base_of_v<IInspectable, First>) {
      if (IsEqualGUID(iid, __uuidof(IInspectable))) *out = static_cast<First*>(this);
    }
    // offer() is tried only when nothing matched above, and extra() only when offer() found
    // nothing either.
    if (!*out) offer<First, Rest...>(iid, out);
    if (!*out) *out = extra(iid);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // Atomic because watcher threads, the worker and the control thread all add and drop references.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    // The count starts at 1 for the creator. The final Release deletes through the virtual
    // destructor, which lowers live.
    if (left == 0) delete this;
    return left;
  }
  // Read without AddRef; state_of subtracts the world's own reference from this value.
  ULONG refs() const { return refs_; }

 protected:
  // Further interfaces a class answers beyond its bases (an interface its base derives from).
  virtual void* extra(REFIID) { return nullptr; }
  // Forwards to the World this object was created in, not the current one.
  Fault call(const std::string& method, const std::string& id = {}) {
    return world_->call(method, id);
  }

  std::shared_ptr<World> world_;

 private:
  // Walks the interface list at compile time. static_cast picks each interface's sub-object, so
  // one object yields a different address per interface.
  template <typename I, typename... Is>
  void offer(REFIID iid, void** out) {
    if (IsEqualGUID(iid, __uuidof(I))) {
      *out = static_cast<I*>(this);
      return;
    }
    if constexpr (sizeof...(Is) > 0) offer<Is...>(iid, out);
  }
  static constexpr GUID agile = {
      0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};
  const char* kind_;
  // Starts at 1: the creator's reference, which make() wraps without adding another.
  std::atomic<ULONG> refs_{1};
};

// A Windows Runtime object: the three methods of IInspectable on top.
template <typename... Interfaces>
class Inspectable : public Object<Interfaces...> {
 public:
  using Object<Interfaces...>::Object;
  // Reports no IIDs, a null class name and base trust. None of these three methods is scripted or
  // counted.
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
    if (count) *count = 0;
    if (iids) *iids = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
    if (name) *name = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
    if (level) *level = BaseTrust;
    return S_OK;
  }
};

template <typename T, typename... Args>
ComPtr<T> make(Args&&... args) {
  // Wraps the new object with its initial reference and does not AddRef again.
  return ComPtr<T>(new T(std::forward<Args>(args)...));
}

// Handlers registered on an event source, each with its token.
template <typename Handler>
class Handlers {
 public:
  // Tokens start at 1 and only grow, so a removed token is never handed out again by the same
  // list. The list holds its own reference to each handler.
  std::int64_t add(Handler* h) {
    Lock lock(world_mutex);
    list_.emplace_back(++last_, retain(h));
    return last_;
  }
  // An unknown token gives false, which the remove_ methods turn into E_INVALIDARG.
  bool remove_token(std::int64_t token) {
    Lock lock(world_mutex);
    auto it = std::find_if(list_.begin(), list_.end(), [&](auto& e) { return e.first == token; });
    if (it == list_.end()) return false;
    list_.erase(it);
    return true;
  }
  // Compares raw pointers, not COM identity, and removes only the first entry with that pointer.
  // An object registered twice needs two calls to remove.
  bool remove(IUnknown* h) {
    Lock lock(world_mutex);
    auto it = std::find_if(list_.begin(), list_.end(),
                           [&](auto& e) { return static_cast<IUnknown*>(e.second.get()) == h; });
    if (it == list_.end()) return false;
    list_.erase(it);
    return true;
  }
  // Copies under the lock so handlers can be added or removed while an event is delivered. A
  // handler removed after the snapshot still gets that one event.
  std::vector<ComPtr<Handler>> snapshot() const {
    Lock lock(world_mutex);
    std::vector<ComPtr<Handler>> out;
    for (auto& e : list_) out.push_back(e.second);
    return out;
  }
  // For each handler, the references to it that others than this list hold.
  Json others() const {
    Lock lock(world_mutex);
    Json out = Json::array();
    for (auto& e : list_) out.push_back(refs_of(e.second.get()) - 1);
    return out;
  }

 private:
  // Kept in registration order, which is also the order fire() delivers in.
  std::vector<std::pair<std::int64_t, ComPtr<Handler>>> list_;
  std::int64_t last_ = 0;
};

// Raises an event on the worker thread, one handler after another.
template <typename Handler, typename Call>
void fire(const Handlers<Handler>& handlers, Call call) {
  // Taken now, on the requesting thread, so the handlers reached are those registered when the
  // request arrived.
  auto targets = handlers.snapshot();
  // With no handlers nothing is posted, so the captured arguments are freed at once.
  if (targets.empty()) return;
  // The task keeps its own references to the handlers, so they stay alive until delivery even if
  // unregistered meanwhile.
  worker().post([targets = std::move(targets), call] {
    for (auto& h : targets) call(h.get());
  });
}

// ---- Windows.Foundation: asynchronous operations

template <typename R>
class Operation : public Inspectable<rt::IAsyncOperation<R>> {
 public:
  using Held = std::conditional_t<std::is_pointer_v<R>, ComPtr<std::remove_pointer_t<R>>, R>;
  // For pointer results, Held is a ComPtr, so the operation owns the result until GetResults hands
  // out new references to it.
  explicit Operation(std::shared_ptr<World> w)
      : Inspectable<rt::IAsyncOperation<R>>(w, "Operation") {}

  // Only one handler may ever be set, even after completion. The lock is dropped before invoking,
  // so the handler can call GetResults, which takes the same mutex.
  HRESULT STDMETHODCALLTYPE
  put_Completed(rt::IAsyncOperationCompletedHandler<R>* handler) override {
    if (!handler) return E_POINTER;
    std::unique_lock lock(mutex_);
    if (handler_set_) return delegate_twice;
    handler_set_ = true;
    if (done_) {
      // Already finished: the handler runs at once, as the runtime does.
      rt::AsyncStatus status = status_of();
      lock.unlock();
      handler->Invoke(this, status);
      return S_OK;
    }
    // Kept only until finish() moves it out, so the operation holds the handler just while it is
    // pending.
    handler_ = retain(handler);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_Completed(rt::IAsyncOperationCompletedHandler<R>** handler) override {
    if (!handler) return E_POINTER;
    std::lock_guard lock(mutex_);
    *handler = handler_.get();
    if (*handler) (*handler)->AddRef();
    return S_OK;
  }
  // Before completion this returns illegal_call, and after a failed completion it returns that
  // failure. Otherwise it gives a new reference to the result, or a copy of a plain value.
  HRESULT STDMETHODCALLTYPE GetResults(R* results) override {
    if (!results) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!done_) return illegal_call;
    if (FAILED(hr_)) return hr_;
    if constexpr (std::is_pointer_v<R>) {
      *results = result_.get();
      if (*results) (*results)->AddRef();
    } else {
      *results = result_;
    }
    return S_OK;
  }

  // Finishes later, on the worker thread, after `effect` (what the operation does).
  static HRESULT start(std::shared_ptr<World> w, HRESULT hr, Held result,
                       rt::IAsyncOperation<R>** out, std::function<void()> effect = {}) {
    // The operation is returned at once, still pending. Completion always happens later as a
    // worker task, never inside this call.
    if (!out) return E_POINTER;
    auto op = make<Operation<R>>(std::move(w));
    // The task holds op, so the operation outlives a caller that drops it before completion.
    worker().post([op, hr, result = std::move(result), effect = std::move(effect)]() mutable {
      // The effect runs only for a successful outcome and before finish(). A completion handler
      // that reads again therefore already sees the change, such as the toggled status.
      if (effect && SUCCEEDED(hr)) effect();
      op->finish(hr, std::move(result));
    });
    *out = op.get();
    // One reference for the caller, besides the one the queued task keeps.
    op->AddRef();
    return S_OK;
  }

 private:
  // Maps the stored hr to completed or error; no other status is produced here.
  rt::AsyncStatus status_of() const {
    return SUCCEEDED(hr_) ? rt::AsyncStatus::completed : rt::AsyncStatus::error;
  }
  // Stores everything under the lock, then invokes outside it. A handler set later finds done_
  // set, and put_Completed invokes it at once instead.
  void finish(HRESULT hr, Held result) {
    ComPtr<rt::IAsyncOperationCompletedHandler<R>> handler;
    rt::AsyncStatus status;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      hr_ = hr;
      result_ = std::move(result);
      status = status_of();
      // Moving the handler out drops the operation's reference to it after this one call.
      handler = std::move(handler_);
    }
    if (handler) handler->Invoke(this, status);
  }

  std::mutex mutex_;
  bool done_ = false;
  bool handler_set_ = false;
  HRESULT hr_ = S_OK;
  Held result_{};
  ComPtr<rt::IAsyncOperationCompletedHandler<R>> handler_;
};

// The arguments of every event: the watchers never look at them.
class EventArgs : public Inspectable<IInspectable> {
 public:
  // as() reinterprets the IInspectable pointer as the event's argument type without
  // QueryInterface; only IInspectable's three methods are implemented behind it.
  explicit EventArgs(std::shared_ptr<World> w) : Inspectable(std::move(w), "EventArgs") {}
  template <typename T>
  T* as() {
    return reinterpret_cast<T*>(static_cast<IInspectable*>(this));
  }
};

// ---- Windows.Storage.Streams

struct Thumbnail {
  // Shared and immutable: each Stream and Reader made from a session's picture points to the same
  // Thumbnail. A later media_session request replaces the session's pointer, never the bytes
  // themselves.
  std::string bytes;
  std::optional<std::string> content_type;  // none: the stream cannot tell it
};

// Answers five interfaces through Object's list. IStandinStream is among them so that
// CreateDataReader can recognise this class.
class Stream : public Inspectable<rt::IRandomAccessStreamWithContentType, rt::IRandomAccessStream,
                                  rt::IInputStream, rt::IContentTypeProvider, IStandinStream> {
 public:
  Stream(std::shared_ptr<World> w, std::shared_ptr<const Thumbnail> t)
      : Inspectable(std::move(w), "Stream"), thumbnail(std::move(t)) {}
  HRESULT STDMETHODCALLTYPE get_Size(UINT64* size) override {
    // The fault is checked before the size is read, so a scripted failure leaves *size untouched.
    if (HRESULT hr = call("Stream.Size").hr; FAILED(hr)) return hr;
    *size = thumbnail->bytes.size();
    return S_OK;
  }
  // Only the size and the content type are served here; reading goes through Reader instead.
  HRESULT STDMETHODCALLTYPE put_Size(UINT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReadAsync(IUnknown*, UINT32, UINT32, IUnknown**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ContentType(HSTRING* value) override {
    if (HRESULT hr = call("Stream.ContentType").hr; FAILED(hr)) return hr;
    // A thumbnail scripted with "type": null gives E_NOTIMPL here, after the fault check. This
    // lets a test exercise a stream that cannot tell its content type.
    if (!thumbnail->content_type) return E_NOTIMPL;
    return give_string(*thumbnail->content_type, value);
  }
  // Public so that ReaderFactory can reach the bytes after casting back from IStandinStream.
  std::shared_ptr<const Thumbnail> thumbnail;
};

class StreamReference : public Inspectable<rt::IRandomAccessStreamReference> {
 public:
  StreamReference(std::shared_ptr<World> w, std::shared_ptr<const Thumbnail> t)
      : Inspectable(std::move(w), "StreamReference"), thumbnail_(std::move(t)) {}
  // Each open makes a new Stream over the same thumbnail. A scripted fault fails the operation at
  // completion rather than this call, and empty completes it with a null stream.
  HRESULT STDMETHODCALLTYPE OpenReadAsync(rt::StreamOperation** out) override {
    Fault f = call("StreamReference.OpenReadAsync");
    ComPtr<rt::IRandomAccessStreamWithContentType> stream;
    if (SUCCEEDED(f.hr) && !f.empty)
      stream = up<rt::IRandomAccessStreamWithContentType>(make<Stream>(world_, thumbnail_));
    return Operation<rt::IRandomAccessStreamWithContentType*>::start(world_, f.hr, stream, out);
  }

 private:
  std::shared_ptr<const Thumbnail> thumbnail_;
};

// Keeps two offsets into the thumbnail: loaded_ is what LoadAsync has brought in, and consumed_ is
// what ReadBytes has taken. The rule consumed_ <= loaded_ <= size holds throughout.
class Reader : public Inspectable<rt::IDataReader> {
 public:
  Reader(std::shared_ptr<World> w, std::shared_ptr<const Thumbnail> t)
      : Inspectable(std::move(w), "Reader"), thumbnail_(std::move(t)) {}
  HRESULT STDMETHODCALLTYPE get_UnconsumedBufferLength(UINT32* value) override {
    *value = UINT32(loaded_ - consumed_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_UnicodeEncoding(int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_UnicodeEncoding(int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ByteOrder(int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ByteOrder(int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_InputStreamOptions(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_InputStreamOptions(UINT32) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReadByte(BYTE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReadBytes(UINT32 length, BYTE* value) override {
    // The fault is checked before the bounds, so a scripted failure wins even for a length that
    // would fit.
    if (HRESULT hr = call("Reader.ReadBytes").hr; FAILED(hr)) return hr;
    // Only what LoadAsync brought into the buffer can be read.
    if (length > loaded_ - consumed_) return out_of_bounds;
    std::memcpy(value, thumbnail_->bytes.data() + consumed_, length);
    consumed_ += length;
    return S_OK;
  }
  // Placeholder slots that keep LoadAsync at its position in the vtable the rt::IDataReader
  // declaration lays out.
  HRESULT STDMETHODCALLTYPE slot15() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE slot16() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE slot17() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE slot18() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE slot19() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE slot20() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE slot21() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE slot22() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE slot23() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE slot24() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE slot25() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE slot26() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE slot27() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE slot28() override { return E_NOTIMPL; }
  // Clamps the request to what is left. A 10-byte thumbnail loaded with 8, then 8, then 8 gives 8,
  // then 2, then 0. A failing fault leaves loaded_ unchanged, and the operation fails later with
  // that code.
  HRESULT STDMETHODCALLTYPE LoadAsync(UINT32 count, rt::LoadOperation** out) override {
    Fault f = call("Reader.LoadAsync");
    // loaded_ never exceeds the size, so this subtraction does not wrap.
    std::size_t left = thumbnail_->bytes.size() - loaded_;
    UINT32 got = UINT32(std::min<std::size_t>(count, left));
    if (SUCCEEDED(f.hr)) loaded_ += got;
    return Operation<UINT32>::start(world_, f.hr, got, out);
  }

 private:
  std::shared_ptr<const Thumbnail> thumbnail_;
  std::size_t loaded_ = 0;
  std::size_t consumed_ = 0;
};

class ReaderFactory : public Inspectable<IActivationFactory, rt::IDataReaderFactory> {
 public:
  explicit ReaderFactory(std::shared_ptr<World> w) : Inspectable(std::move(w), "ReaderFactory") {}
  // Only CreateDataReader is served by this factory.
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateDataReader(rt::IInputStream* input,
                                             rt::IDataReader** reader) override {
    if (!reader) return E_POINTER;
    *reader = nullptr;
    if (HRESULT hr = call("ReaderFactory.CreateDataReader").hr; FAILED(hr)) return hr;
    ComPtr<IStandinStream> ours;
    // A null stream, or one not made by this DLL, is refused with E_INVALIDARG, because the Reader
    // needs the Stream's thumbnail.
    if (!input || FAILED(input->QueryInterface(__uuidof(IStandinStream), ours.put_void())))
      return E_INVALIDARG;
    // The cast goes back from the IStandinStream sub-object that Stream's offer() returned, which
    // only Stream answers.
    return give(reader, make<Reader>(world_, static_cast<Stream*>(ours.get())->thumbnail));
  }
};

// ---- Windows.Media.Control

struct SessionData {
  // Copied by value into each Properties, PlaybackInfo and TimelineProperties. Those objects keep
  // the values of the moment they were made.
  std::string title, artist;
  int status = 4;  // Playing
  // The defaults enable every control. A "controls" request sets each flag it omits to false.
  bool can_toggle = true, can_next = true, can_prev = true;
  // false makes GetTimelineProperties succeed with a null object.
  bool has_timeline = true;
  INT64 end = 0, position = 0, updated = 0;
  std::shared_ptr<const Thumbnail> thumbnail;
};

class Properties : public Inspectable<rt::IMediaProperties> {
 public:
  // Fault keys carry the session id, so "Properties.Title@a" fails only session a's titles.
  Properties(std::shared_ptr<World> w, SessionData d, std::string id)
      : Inspectable(std::move(w), "Properties"), data_(std::move(d)), id_(std::move(id)) {}
  HRESULT STDMETHODCALLTYPE get_Title(HSTRING* value) override {
    if (HRESULT hr = call("Properties.Title", id_).hr; FAILED(hr)) return hr;
    return give_string(data_.title, value);
  }
  HRESULT STDMETHODCALLTYPE get_Subtitle(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AlbumArtist(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Artist(HSTRING* value) override {
    if (HRESULT hr = call("Properties.Artist", id_).hr; FAILED(hr)) return hr;
    return give_string(data_.artist, value);
  }
  HRESULT STDMETHODCALLTYPE get_AlbumTitle(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TrackNumber(INT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Genres(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AlbumTrackCount(INT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_PlaybackType(IUnknown**) override { return E_NOTIMPL; }
  // A null thumbnail gives success with a null reference. *value is cleared before the fault
  // check, so a failure also leaves it null.
  HRESULT STDMETHODCALLTYPE get_Thumbnail(rt::IRandomAccessStreamReference** value) override {
    *value = nullptr;
    if (HRESULT hr = call("Properties.Thumbnail", id_).hr; FAILED(hr)) return hr;
    if (!data_.thumbnail) return S_OK;
    return give(value, make<StreamReference>(world_, data_.thumbnail));
  }

 private:
  SessionData data_;
  std::string id_;
};

class Controls : public Inspectable<rt::IPlaybackControls> {
 public:
  // Captures the flags once; later changes to the session do not reach an existing Controls.
  Controls(std::shared_ptr<World> w, const SessionData& d)
      : Inspectable(std::move(w), "Controls"),
        toggle_(d.can_toggle),
        next_(d.can_next),
        prev_(d.can_prev) {}
  // Only next, previous and play/pause toggle are answered, matching the three commands Session
  // takes.
  HRESULT STDMETHODCALLTYPE get_IsPlayEnabled(boolean*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsPauseEnabled(boolean*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsStopEnabled(boolean*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsRecordEnabled(boolean*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsFastForwardEnabled(boolean*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsRewindEnabled(boolean*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsNextEnabled(boolean* value) override {
    *value = next_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsPreviousEnabled(boolean* value) override {
    *value = prev_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsChannelUpEnabled(boolean*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsChannelDownEnabled(boolean*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsPlayPauseToggleEnabled(boolean* value) override {
    *value = toggle_;
    return S_OK;
  }

 private:
  boolean toggle_, next_, prev_;
};

class PlaybackInfo : public Inspectable<rt::IPlaybackInfo> {
 public:
  PlaybackInfo(std::shared_ptr<World> w, SessionData d)
      : Inspectable(std::move(w), "PlaybackInfo"), data_(std::move(d)) {}
  HRESULT STDMETHODCALLTYPE get_Controls(rt::IPlaybackControls** value) override {
    // Makes a new Controls on every call, built from this PlaybackInfo's copy of the data.
    return give(value, make<Controls>(world_, data_));
  }
  HRESULT STDMETHODCALLTYPE get_PlaybackStatus(int* value) override {
    *value = data_.status;
    return S_OK;
  }

 private:
  SessionData data_;
};

class TimelineProperties : public Inspectable<rt::ITimelineProperties> {
 public:
  TimelineProperties(std::shared_ptr<World> w, SessionData d)
      : Inspectable(std::move(w), "TimelineProperties"), data_(std::move(d)) {}
  // Start and minimum seek are always 0, and the end time doubles as the maximum seek.
  HRESULT STDMETHODCALLTYPE get_StartTime(INT64* value) override {
    *value = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_EndTime(INT64* value) override {
    *value = data_.end;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_MinSeekTime(INT64* value) override {
    *value = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_MaxSeekTime(INT64* value) override {
    *value = data_.end;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Position(INT64* value) override {
    *value = data_.position;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_LastUpdatedTime(INT64* value) override {
    *value = data_.updated;
    return S_OK;
  }

 private:
  SessionData data_;
};

// Declared ahead because Session's gate calls it and it in turn needs Manager, defined later.
void vanish(const std::shared_ptr<World>& w, Session* session);

class Session : public Inspectable<rt::ISession> {
 public:
  Session(std::shared_ptr<World> w, std::string id)
      : Inspectable(std::move(w), "Session"), id(std::move(id)) {}

  HRESULT STDMETHODCALLTYPE get_SourceAppUserModelId(HSTRING*) override { return E_NOTIMPL; }
  // disconnected returns at once with no operation, like a call on a dead proxy. Any other fault
  // is carried by the operation and seen only at completion.
  HRESULT STDMETHODCALLTYPE TryGetMediaPropertiesAsync(rt::PropertiesOperation** out) override {
    Fault f = gate("Session.TryGetMediaPropertiesAsync");
    if (f.hr == disconnected) return f.hr;
    ComPtr<rt::IMediaProperties> properties;
    if (SUCCEEDED(f.hr) && !f.empty)
      properties = up<rt::IMediaProperties>(make<Properties>(world_, read(), id));
    return Operation<rt::IMediaProperties*>::start(world_, f.hr, properties, out);
  }
  HRESULT STDMETHODCALLTYPE GetTimelineProperties(rt::ITimelineProperties** value) override {
    *value = nullptr;
    Fault f = gate("Session.GetTimelineProperties");
    // Failure or empty returns the fault's hr; for empty, that is a success with a null object.
    if (FAILED(f.hr) || f.empty) return f.hr;
    SessionData d = read();
    if (!d.has_timeline) return S_OK;
    return give(value, make<TimelineProperties>(world_, d));
  }
  HRESULT STDMETHODCALLTYPE GetPlaybackInfo(rt::IPlaybackInfo** value) override {
    *value = nullptr;
    Fault f = gate("Session.GetPlaybackInfo");
    if (FAILED(f.hr) || f.empty) return f.hr;
    return give(value, make<PlaybackInfo>(world_, read()));
  }
  HRESULT STDMETHODCALLTYPE TryPlayAsync(rt::BoolOperation**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TryPauseAsync(rt::BoolOperation**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TryStopAsync(rt::BoolOperation**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TryRecordAsync(rt::BoolOperation**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TryFastForwardAsync(rt::BoolOperation**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TryRewindAsync(rt::BoolOperation**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TrySkipNextAsync(rt::BoolOperation** out) override {
    return command("next", out);
  }
  HRESULT STDMETHODCALLTYPE TrySkipPreviousAsync(rt::BoolOperation** out) override {
    return command("prev", out);
  }
  HRESULT STDMETHODCALLTYPE TryChangeChannelUpAsync(rt::BoolOperation**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TryChangeChannelDownAsync(rt::BoolOperation**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TryTogglePlayPauseAsync(rt::BoolOperation** out) override {
    return command("toggle", out);
  }
  HRESULT STDMETHODCALLTYPE TryChangeAutoRepeatModeAsync(int, rt::BoolOperation**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TryChangePlaybackRateAsync(double, rt::BoolOperation**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TryChangeShuffleActiveAsync(boolean, rt::BoolOperation**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TryChangePlaybackPositionAsync(INT64, rt::BoolOperation**) override {
    return E_NOTIMPL;
  }
  // Registration goes through gate, so a vanished session refuses new handlers with disconnected.
  // Removal is not gated, so handlers can still be taken off a vanished session.
  HRESULT STDMETHODCALLTYPE add_TimelinePropertiesChanged(rt::TimelinePropertiesChangedHandler* h,
                                                          rt::EventToken* token) override {
    return add(timeline_changed, "Session.add_TimelinePropertiesChanged", h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_TimelinePropertiesChanged(rt::EventToken token) override {
    // Removal is neither counted nor scriptable.
    return timeline_changed.remove_token(token.value) ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE add_PlaybackInfoChanged(rt::PlaybackInfoChangedHandler* h,
                                                    rt::EventToken* token) override {
    return add(playback_changed, "Session.add_PlaybackInfoChanged", h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_PlaybackInfoChanged(rt::EventToken token) override {
    return playback_changed.remove_token(token.value) ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE add_MediaPropertiesChanged(rt::MediaPropertiesChangedHandler* h,
                                                       rt::EventToken* token) override {
    return add(properties_changed, "Session.add_MediaPropertiesChanged", h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_MediaPropertiesChanged(rt::EventToken token) override {
    return properties_changed.remove_token(token.value) ? S_OK : E_INVALIDARG;
  }

  // Copied under the lock because the control thread may update data while a watcher reads.
  SessionData read() {
    Lock lock(world_mutex);
    return data;
  }

  const std::string id;
  SessionData data;  // under world_mutex
  // Set only by vanish() and never cleared.
  bool vanished = false;
  std::string vanish_on;  // the method whose call makes this session vanish
  // These three lists are raised only through media_session's "raise" list, on the worker thread.
  Handlers<rt::MediaPropertiesChangedHandler> properties_changed;
  Handlers<rt::PlaybackInfoChangedHandler> playback_changed;
  Handlers<rt::TimelinePropertiesChangedHandler> timeline_changed;

 private:
  // A vanished session fails every call, as the proxy of an ended player does.
  Fault gate(const std::string& method) {
    // The call is counted and its own fault read first. Then a vanished session, or this call
    // being the vanish_on method, overrides the result with disconnected.
    Fault f = call(method, id);
    bool now = false;
    {
      Lock lock(world_mutex);
      // The first matching call itself already fails. vanish_on stays set, but vanished now covers
      // every later call.
      if (!vanished && vanish_on == method) now = true;
      if (vanished || now) f = Fault{disconnected};
    }
    // Called after the lock is released. vanish() takes the lock again and may raise
    // CurrentSessionChanged.
    if (now) vanish(world_, this);
    return f;
  }
  // The command is recorded even when a scripted fault fails its operation, but not when the
  // session is disconnected.
  HRESULT command(const char* name, rt::BoolOperation** out) {
    Fault f = gate(std::string("Session.") + name);
    if (f.hr == disconnected) return f.hr;
    {
      Lock lock(world_mutex);
      world_->commands.push_back(Json::array({id, name}));
    }
    // Play/pause takes effect when the operation completes, as a player's does.
    std::function<void()> effect;
    if (std::string(name) == "toggle") {
      // The effect holds its own reference to the session, so it still runs if the watcher drops
      // the session first.
      effect = [self = retain(this)] {
        Lock lock(world_mutex);
        // For example, status 4 becomes 5; any other value becomes 4.
        self->data.status = self->data.status == 4 ? 5 : 4;
      };
    }
    // On success the operation's result is always 1 (true).
    return Operation<boolean>::start(world_, f.hr, 1, out, std::move(effect));
  }
  template <typename H>
  HRESULT add(Handlers<H>& list, const char* method, H* handler, rt::EventToken* token) {
    if (!handler || !token) return E_POINTER;
    if (HRESULT hr = gate(method).hr; FAILED(hr)) return hr;
    token->value = list.add(handler);
    return S_OK;
  }
};

class Manager : public Inspectable<rt::IManager> {
 public:
  explicit Manager(std::shared_ptr<World> w) : Inspectable(std::move(w), "Manager") {}
  // No current id, or an id no session matches, gives success with a null session. A vanished
  // current session is not given, since vanish() clears current.
  HRESULT STDMETHODCALLTYPE GetCurrentSession(rt::ISession** session) override {
    *session = nullptr;
    Fault f = call("Manager.GetCurrentSession");
    if (FAILED(f.hr) || f.empty) return f.hr;
    Lock lock(world_mutex);
    for (auto& s : world_->sessions) {
      // Ids are unique in sessions because media_session reuses an existing session, so at most
      // one matches.
      if (s->id == world_->current) {
        *session = s.get();
        s->AddRef();
      }
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSessions(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_CurrentSessionChanged(rt::CurrentSessionChangedHandler* handler,
                                                      rt::EventToken* token) override {
    if (!handler || !token) return E_POINTER;
    // Counted and scriptable, unlike remove_CurrentSessionChanged.
    if (HRESULT hr = call("Manager.add_CurrentSessionChanged").hr; FAILED(hr)) return hr;
    token->value = session_changed.add(handler);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_CurrentSessionChanged(rt::EventToken token) override {
    return session_changed.remove_token(token.value) ? S_OK : E_INVALIDARG;
  }

  // One EventArgs is shared by every handler of this raise, and self keeps the manager alive until
  // delivery.
  void raise_session_changed() {
    auto args = make<EventArgs>(world_);
    auto self = retain(this);
    fire(session_changed, [self, args](rt::CurrentSessionChangedHandler* h) {
      h->Invoke(self.get(), args->as<rt::ICurrentSessionChangedEventArgs>());
    });
  }

  Handlers<rt::CurrentSessionChangedHandler> session_changed;
};

class ManagerFactory : public Inspectable<IActivationFactory, rt::IManagerStatics> {
 public:
  explicit ManagerFactory(std::shared_ptr<World> w) : Inspectable(std::move(w), "ManagerFactory") {}
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override { return E_NOTIMPL; }
  // Always returns the world's single Manager, so every request gets the same object. A fault
  // fails the operation at completion instead of this call.
  HRESULT STDMETHODCALLTYPE RequestAsync(rt::ManagerOperation** out) override {
    Fault f = call("ManagerFactory.RequestAsync");
    ComPtr<rt::IManager> manager;
    if (SUCCEEDED(f.hr) && !f.empty) {
      Lock lock(world_mutex);
      manager = retain<rt::IManager>(world_->manager.get());
    }
    return Operation<rt::IManager*>::start(world_, f.hr, manager, out);
  }
};

// Marks the session vanished. Only when it was current is current cleared and
// CurrentSessionChanged raised, so a background session vanishes silently.
void vanish(const std::shared_ptr<World>& w, Session* session) {
  ComPtr<Manager> manager;
  {
    Lock lock(world_mutex);
    session->vanished = true;
    if (w->current != session->id) return;
    w->current.clear();
    manager = w->manager;
  }
  // Raised outside the lock, by the Manager of the world passed in.
  manager->raise_session_changed();
}

// ---- Media Foundation's sensor activity monitor

class ProcessActivity : public Object<mf::IMFSensorProcessActivity> {
 public:
  // pid is kept as given, so 0 is passed through unchanged; camera_report defaults streaming to
  // true.
  ProcessActivity(std::shared_ptr<World> w, DWORD pid, bool streaming)
      : Object(std::move(w), "ProcessActivity"), pid_(pid), streaming_(streaming) {}
  HRESULT STDMETHODCALLTYPE GetProcessId(ULONG* pid) override {
    if (HRESULT hr = call("ProcessActivity.GetProcessId").hr; FAILED(hr)) return hr;
    *pid = pid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamingState(BOOL* streaming) override {
    if (HRESULT hr = call("ProcessActivity.GetStreamingState").hr; FAILED(hr)) return hr;
    *streaming = streaming_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamingMode(int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetReportTime(FILETIME*) override { return E_NOTIMPL; }

 private:
  DWORD pid_;
  BOOL streaming_;
};

class DeviceReport : public Object<mf::IMFSensorActivityReport> {
 public:
  explicit DeviceReport(std::shared_ptr<World> w) : Object(std::move(w), "DeviceReport") {}
  HRESULT STDMETHODCALLTYPE GetFriendlyName(LPWSTR, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSymbolicLink(LPWSTR, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetProcessCount(ULONG* count) override {
    // Fault keys here carry no id, so one fault covers every device report.
    if (HRESULT hr = call("DeviceReport.GetProcessCount").hr; FAILED(hr)) return hr;
    *count = ULONG(processes.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetProcessActivity(ULONG index,
                                               mf::IMFSensorProcessActivity** out) override {
    *out = nullptr;
    Fault f = call("DeviceReport.GetProcessActivity");
    if (FAILED(f.hr) || f.empty) return f.hr;
    if (index >= processes.size()) return E_INVALIDARG;
    return give(out, processes[index]);
  }
  // Filled by camera_report before the report is handed out, and not changed afterwards.
  std::vector<ComPtr<ProcessActivity>> processes;
};

class ActivitiesReport : public Object<mf::IMFSensorActivitiesReport> {
 public:
  explicit ActivitiesReport(std::shared_ptr<World> w) : Object(std::move(w), "ActivitiesReport") {}
  HRESULT STDMETHODCALLTYPE GetCount(ULONG* count) override {
    if (HRESULT hr = call("ActivitiesReport.GetCount").hr; FAILED(hr)) return hr;
    *count = ULONG(devices.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetActivityReport(ULONG index,
                                              mf::IMFSensorActivityReport** out) override {
    *out = nullptr;
    Fault f = call("ActivitiesReport.GetActivityReport");
    if (FAILED(f.hr) || f.empty) return f.hr;
    if (index >= devices.size()) return E_INVALIDARG;
    return give(out, devices[index]);
  }
  HRESULT STDMETHODCALLTYPE GetActivityReportByDeviceName(LPCWSTR,
                                                          mf::IMFSensorActivityReport**) override {
    return E_NOTIMPL;
  }
  std::vector<ComPtr<DeviceReport>> devices;
};

class Monitor : public Object<mf::IMFSensorActivityMonitor> {
 public:
  // Holds the watcher's callback for its whole life; state_of reports how many references others
  // hold to it.
  Monitor(std::shared_ptr<World> w, mf::IMFSensorActivitiesReportCallback* callback)
      : Object(std::move(w), "Monitor"), callback(retain(callback)) {}
  // Only Start is scripted and counted. Stop always succeeds and just clears the flag, so a
  // stopped monitor gets no more reports.
  HRESULT STDMETHODCALLTYPE Start() override {
    if (HRESULT hr = call("Monitor.Start").hr; FAILED(hr)) return hr;
    started = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    started = false;
    return S_OK;
  }
  ComPtr<mf::IMFSensorActivitiesReportCallback> callback;
  // Atomic because camera_report reads it on the control thread while the watcher starts and stops
  // the monitor.
  std::atomic<bool> started{false};
};

// ---- Core Audio

class AudioSession : public Object<IAudioSessionControl2> {
 public:
  AudioSession(std::shared_ptr<World> w, std::string id, DWORD pid, AudioSessionState state)
      : Object(std::move(w), "AudioSession"), id(std::move(id)), pid(pid), state(state) {}
  HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* value) override {
    // Reads state under the lock, since audio_session can change it while the watcher reads.
    if (HRESULT hr = gate("AudioSession.GetState"); FAILED(hr)) return hr;
    Lock lock(world_mutex);
    *value = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterAudioSessionNotification(IAudioSessionEvents* e) override {
    if (!e) return E_POINTER;
    // A disconnected session refuses new registrations with invalidated.
    if (HRESULT hr = gate("AudioSession.RegisterAudioSessionNotification"); FAILED(hr)) return hr;
    events.add(e);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnregisterAudioSessionNotification(IAudioSessionEvents* e) override {
    // Unregistering is not gated, so a watcher can still let go of handlers on a disconnected
    // session. An unknown pointer gives E_INVALIDARG.
    if (HRESULT hr = call("AudioSession.UnregisterAudioSessionNotification", id).hr; FAILED(hr))
      return hr;
    return events.remove(e) ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE GetSessionIdentifier(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSessionInstanceIdentifier(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetProcessId(DWORD* value) override {
    if (HRESULT hr = gate("AudioSession.GetProcessId"); FAILED(hr)) return hr;
    *value = pid;
    return S_OK;
  }
  // Always S_FALSE: no scripted session is ever the system sounds session.
  HRESULT STDMETHODCALLTYPE IsSystemSoundsSession() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetDuckingPreference(WINBOOL) override { return E_NOTIMPL; }

  const std::string id;
  DWORD pid;
  AudioSessionState state;  // under world_mutex
  // Set by audio_session's "disconnected" event, at the same time the session moves to
  // World::gone.
  bool disconnected = false;
  Handlers<IAudioSessionEvents> events;

 protected:
  // IAudioSessionControl is a base of IAudioSessionControl2 rather than an entry in the Object
  // list, so it is answered here.
  void* extra(REFIID iid) override {
    return IsEqualGUID(iid, __uuidof(IAudioSessionControl))
               ? static_cast<IAudioSessionControl*>(this)
               : nullptr;
  }

 private:
  // Unlike Session's gate, the scripted hr still applies to a live session; disconnected overrides
  // it once set.
  HRESULT gate(const std::string& method) {
    HRESULT hr = call(method, id).hr;
    Lock lock(world_mutex);
    return disconnected ? invalidated : hr;
  }
};

class SessionList : public Object<IAudioSessionEnumerator> {
 public:
  // A snapshot taken by GetSessionEnumerator; sessions added or disconnected later do not change
  // it.
  SessionList(std::shared_ptr<World> w, std::vector<ComPtr<AudioSession>> sessions)
      : Object(std::move(w), "SessionList"), sessions_(std::move(sessions)) {}
  HRESULT STDMETHODCALLTYPE GetCount(int* count) override {
    if (HRESULT hr = call("SessionList.GetCount").hr; FAILED(hr)) return hr;
    *count = int(sessions_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSession(int index, IAudioSessionControl** out) override {
    *out = nullptr;
    // The bounds check comes before the call is counted, so an out-of-range index leaves calls
    // unchanged.
    if (index < 0 || std::size_t(index) >= sessions_.size()) return E_INVALIDARG;
    // Keyed by the entry's id, so "SessionList.GetSession@s1" fails only that entry.
    Fault f = call("SessionList.GetSession", sessions_[index]->id);
    if (FAILED(f.hr) || f.empty) return f.hr;
    return give(out, sessions_[index]);
  }

 private:
  std::vector<ComPtr<AudioSession>> sessions_;
};

class AudioManager : public Object<IAudioSessionManager2> {
 public:
  AudioManager(std::shared_ptr<World> w, std::string id)
      : Object(std::move(w), "AudioManager"), id_(std::move(id)) {}
  HRESULT STDMETHODCALLTYPE GetAudioSessionControl(LPCGUID, DWORD,
                                                   IAudioSessionControl**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSimpleAudioVolume(LPCGUID, DWORD, ISimpleAudioVolume**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSessionEnumerator(IAudioSessionEnumerator** out) override {
    *out = nullptr;
    Fault f = call("AudioManager.GetSessionEnumerator", id_);
    if (FAILED(f.hr) || f.empty) return f.hr;
    std::vector<ComPtr<AudioSession>> list;
    {
      Lock lock(world_mutex);
      // The vector is copied under the lock; the new SessionList and the World then share the
      // AudioSession objects.
      list = sessions;
    }
    return give(out, make<SessionList>(world_, std::move(list)));
  }
  HRESULT STDMETHODCALLTYPE RegisterSessionNotification(IAudioSessionNotification* n) override {
    if (!n) return E_POINTER;
    if (HRESULT hr = call("AudioManager.RegisterSessionNotification", id_).hr; FAILED(hr))
      return hr;
    notifications.add(n);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnregisterSessionNotification(IAudioSessionNotification* n) override {
    if (HRESULT hr = call("AudioManager.UnregisterSessionNotification", id_).hr; FAILED(hr))
      return hr;
    return notifications.remove(n) ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE RegisterDuckNotification(LPCWSTR,
                                                     IAudioVolumeDuckNotification*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnregisterDuckNotification(IAudioVolumeDuckNotification*) override {
    return E_NOTIMPL;
  }

  // Disconnected sessions are erased from this list and kept in World::gone instead.
  std::vector<ComPtr<AudioSession>> sessions;  // under world_mutex
  Handlers<IAudioSessionNotification> notifications;

 protected:
  // Answers IAudioSessionManager, the base of IAudioSessionManager2, which the Object list does
  // not name.
  void* extra(REFIID iid) override {
    return IsEqualGUID(iid, __uuidof(IAudioSessionManager))
               ? static_cast<IAudioSessionManager*>(this)
               : nullptr;
  }

 private:
  std::string id_;
};

class Device : public Object<IMMDevice> {
 public:
  // Each device owns one AudioManager for its whole life, so every Activate returns the same
  // manager.
  Device(std::shared_ptr<World> w, std::string id)
      : Object(w, "Device"), id(id), manager(make<AudioManager>(w, id)) {}
  // Checks in order: the fault, then the state. A device that is not active gives invalidated;
  // otherwise the manager answers the requested IID, or E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    Fault f = call("Device.Activate", id);
    if (FAILED(f.hr) || f.empty) return f.hr;
    {
      Lock lock(world_mutex);
      if (state != DEVICE_STATE_ACTIVE) return invalidated;
    }
    return manager->QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetState(DWORD* value) override {
    Lock lock(world_mutex);
    *value = state;
    return S_OK;
  }

  const std::string id;
  // audio_device sets only ACTIVE or NOTPRESENT here.
  DWORD state = DEVICE_STATE_ACTIVE;  // under world_mutex
  ComPtr<AudioManager> manager;
};

class DeviceList : public Object<IMMDeviceCollection> {
 public:
  DeviceList(std::shared_ptr<World> w, std::vector<ComPtr<Device>> devices)
      : Object(std::move(w), "DeviceList"), devices_(std::move(devices)) {}
  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    if (HRESULT hr = call("DeviceList.GetCount").hr; FAILED(hr)) return hr;
    *count = UINT(devices_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** out) override {
    *out = nullptr;
    // As in SessionList, an out-of-range index is refused before the call is counted.
    if (index >= devices_.size()) return E_INVALIDARG;
    Fault f = call("DeviceList.Item", devices_[index]->id);
    if (FAILED(f.hr) || f.empty) return f.hr;
    return give(out, devices_[index]);
  }

 private:
  std::vector<ComPtr<Device>> devices_;
};

class Enumerator : public Object<IMMDeviceEnumerator> {
 public:
  explicit Enumerator(std::shared_ptr<World> w) : Object(std::move(w), "Enumerator") {}
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD mask,
                                               IMMDeviceCollection** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    Fault f = call("Enumerator.EnumAudioEndpoints");
    if (FAILED(f.hr) || f.empty) return f.hr;
    // Every scripted device captures; a render flow finds none of them.
    std::vector<ComPtr<Device>> found;
    if (flow == eCapture || flow == eAll) {
      Lock lock(world_mutex);
      for (auto& d : world_->devices) {
        // For example, with mask DEVICE_STATE_ACTIVE a device scripted "active": false
        // (NOTPRESENT) is left out; a mask that includes NOTPRESENT lists it.
        if (d->state & mask) found.push_back(d);
      }
    }
    return give(out, make<DeviceList>(world_, std::move(found)));
  }
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow, ERole, IMMDevice**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE
  RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    if (!client) return E_POINTER;
    if (HRESULT hr = call("Enumerator.RegisterEndpointNotificationCallback").hr; FAILED(hr))
      return hr;
    clients.add(client);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    // Neither counted nor scriptable; an unknown client gives E_INVALIDARG.
    return clients.remove(client) ? S_OK : E_INVALIDARG;
  }

  Handlers<IMMNotificationClient> clients;
};

class EnumeratorClass : public Object<IClassFactory> {
 public:
  // Built per DllGetClassObject call. CreateInstance reads the current world again, so after a
  // reset it returns the new world's Enumerator.
  EnumeratorClass() : Object(current_world(), "EnumeratorClass") {}
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto w = current_world();
    // Counted under "CoCreateInstance" in whichever world is current at that moment.
    Fault f = w->call("CoCreateInstance");
    if (FAILED(f.hr) || f.empty) return f.hr;
    ComPtr<Enumerator> enumerator;
    {
      Lock lock(world_mutex);
      enumerator = w->enumerator;
    }
    return enumerator->QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// ---- scripting

DWORD pid_of_image(const std::string& image) {
  // Finds the first process whose executable name matches, ignoring case. It returns 0 when none
  // matches or the snapshot cannot be taken.
  std::wstring wanted = widen(image);
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  DWORD pid = 0;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  // The loop stops at the first match, so with two processes of that name the first one listed is
  // taken.
  for (BOOL ok = Process32FirstW(snap, &e); ok && !pid; ok = Process32NextW(snap, &e)) {
    if (lstrcmpiW(e.szExeFile, wanted.c_str()) == 0) pid = e.th32ProcessID;
  }
  CloseHandle(snap);
  return pid;
}

// Callers hold world_mutex. Session ids are unique, so the first match is the only one.
ComPtr<Session> find_session(World& w, const std::string& id) {
  for (auto& s : w.sessions) {
    if (s->id == id) return s;
  }
  return {};
}

ComPtr<Device> find_device(World& w, const std::string& id) {
  for (auto& d : w.devices) {
    if (d->id == id) return d;
  }
  return {};
}

// Searches only sessions still listed by a device. A disconnected session in World::gone is not
// found, so audio_session would make a new one with the same id.
std::pair<ComPtr<Device>, ComPtr<AudioSession>> find_audio_session(World& w,
                                                                   const std::string& id) {
  for (auto& d : w.devices) {
    for (auto& s : d->manager->sessions) {
      if (s->id == id) return {d, s};
    }
  }
  return {};
}

std::shared_ptr<const Thumbnail> thumbnail_from(const Json& j) {
  // A JSON null gives no thumbnail, which Properties reports as a null reference.
  if (j.is_null()) return nullptr;
  auto t = std::make_shared<Thumbnail>();
  // "data" is repeated (or cut) to "size" bytes when a size is given.
  std::string data = j.value("data", std::string("picture"));
  std::size_t size = j.value("size", data.size());
  t->bytes.reserve(size);
  // For example, data "ab" with size 5 gives "ababa", and size 0 gives no bytes. Empty data gives
  // no bytes whatever the size, and the loop's check on it is what lets the loop end.
  while (t->bytes.size() < size && !data.empty()) {
    t->bytes.append(data, 0, std::min(data.size(), size - t->bytes.size()));
  }
  // A missing "type" gives image/jpeg. "type": null leaves no content type, which makes
  // Stream.ContentType answer E_NOTIMPL.
  if (j.contains("type") && !j["type"].is_null()) t->content_type = j["type"].get<std::string>();
  if (!j.contains("type")) t->content_type = "image/jpeg";
  return t;
}

AudioSessionState audio_state(const Json& j) {
  // Inactive unless "active" is true.
  return j.value("active", false) ? AudioSessionStateActive : AudioSessionStateInactive;
}

DWORD pid_from(const Json& j) {
  // An image that matches no running process gives 0, as does a request with neither key.
  if (j.contains("image")) return pid_of_image(j["image"].get<std::string>());
  return j.value("pid", 0u);
}

// Each held count subtracts 1 for the world's own reference. For a device's manager, the
// subtracted reference is the Device's.
Json state_of(World& w) {
  Lock lock(world_mutex);
  Json live = Json::object();
  for (auto& [kind, n] : w.live) {
    if (n) live[kind] = n;
  }
  // References held by others than the world itself, and the handlers registered.
  Json held = Json::object();
  Json handlers = Json::object();
  // The three factories and the manager are always present, since fresh_world creates them.
  held["ManagerFactory"] = w.manager_factory->refs() - 1;
  held["ReaderFactory"] = w.reader_factory->refs() - 1;
  held["Manager"] = w.manager->refs() - 1;
  handlers["Manager.CurrentSessionChanged"] = w.manager->session_changed.others();
  for (auto& s : w.sessions) {
    held["Session@" + s->id] = s->refs() - 1;
    handlers["Session@" + s->id + ".MediaPropertiesChanged"] = s->properties_changed.others();
    handlers["Session@" + s->id + ".PlaybackInfoChanged"] = s->playback_changed.others();
    handlers["Session@" + s->id + ".TimelinePropertiesChanged"] = s->timeline_changed.others();
  }
  held["Enumerator"] = w.enumerator->refs() - 1;
  handlers["Enumerator.Endpoint"] = w.enumerator->clients.others();
  for (auto& d : w.devices) {
    held["Device@" + d->id] = d->refs() - 1;
    held["AudioManager@" + d->id] = d->manager->refs() - 1;
    handlers["AudioManager@" + d->id + ".Session"] = d->manager->notifications.others();
    for (auto& s : d->manager->sessions) {
      held["AudioSession@" + s->id] = s->refs() - 1;
      handlers["AudioSession@" + s->id + ".Events"] = s->events.others();
    }
  }
  for (auto& s : w.gone) {
    // Disconnected sessions are reported under the same key form as listed ones.
    held["AudioSession@" + s->id] = s->refs() - 1;
    handlers["AudioSession@" + s->id + ".Events"] = s->events.others();
  }
  for (std::size_t i = 0; i < w.monitors.size(); ++i) {
    std::string name = "Monitor#" + std::to_string(i);
    // Monitors are named by creation order. The subtracted reference for the callback is the
    // monitor's own.
    held[name] = w.monitors[i]->refs() - 1;
    // The monitor holds the watcher's callback.
    handlers[name + ".Callback"] = Json::array({refs_of(w.monitors[i]->callback.get()) - 1});
  }
  return Json{{"calls", w.calls},
              {"commands", w.commands},
              {"live", live},
              {"held", held},
              {"handlers", handlers}};
}

void raise_properties(const ComPtr<Session>& s, const std::shared_ptr<World>& w) {
  // s is copied into the task, keeping the session alive until its handlers have run.
  auto args = make<EventArgs>(w);
  fire(s->properties_changed, [s, args](rt::MediaPropertiesChangedHandler* h) {
    h->Invoke(s.get(), args->as<rt::IMediaPropertiesChangedEventArgs>());
  });
}

void raise_playback(const ComPtr<Session>& s, const std::shared_ptr<World>& w) {
  auto args = make<EventArgs>(w);
  fire(s->playback_changed, [s, args](rt::PlaybackInfoChangedHandler* h) {
    h->Invoke(s.get(), args->as<rt::IPlaybackInfoChangedEventArgs>());
  });
}

void raise_timeline(const ComPtr<Session>& s, const std::shared_ptr<World>& w) {
  auto args = make<EventArgs>(w);
  fire(s->timeline_changed, [s, args](rt::TimelinePropertiesChangedHandler* h) {
    h->Invoke(s.get(), args->as<rt::ITimelinePropertiesChangedEventArgs>());
  });
}

// Creates the session on first mention and updates only the keys present. Sessions are never
// removed from a world, only vanished.
Json media_session(const std::shared_ptr<World>& w, const Json& req) {
  std::string id = req.at("id");
  ComPtr<Session> s;
  {
    Lock lock(world_mutex);
    s = find_session(*w, id);
    if (!s) {
      s = make<Session>(w, id);
      w->sessions.push_back(s);
    }
    SessionData& d = s->data;
    if (req.contains("title")) d.title = req["title"];
    if (req.contains("artist")) d.artist = req["artist"];
    if (req.contains("status")) d.status = req["status"];
    // A partial "controls" object turns its missing flags off: {"next": true} leaves toggle and
    // previous false.
    if (req.contains("controls")) {
      const Json& c = req["controls"];
      d.can_toggle = c.value("toggle", false);
      d.can_next = c.value("next", false);
      d.can_prev = c.value("prev", false);
    }
    if (req.contains("timeline")) {
      const Json& t = req["timeline"];
      // "timeline": null drops the timeline; an object sets all three values, defaulting missing
      // ones to 0.
      d.has_timeline = !t.is_null();
      if (d.has_timeline) {
        d.end = t.value("end", INT64(0));
        d.position = t.value("position", INT64(0));
        d.updated = t.value("updated", INT64(0));
      }
    }
    // "thumbnail": null removes the picture.
    if (req.contains("thumbnail")) d.thumbnail = thumbnail_from(req["thumbnail"]);
    if (req.contains("vanish_on")) s->vanish_on = req["vanish_on"];
  }
  // Events are raised after the lock is released, in the order listed; unknown names are ignored.
  for (const auto& e : req.value("raise", Json::array())) {
    if (e == "properties") raise_properties(s, w);
    if (e == "playback") raise_playback(s, w);
    if (e == "timeline") raise_timeline(s, w);
  }
  return Json::object();
}

// An id of null clears current, and an unknown id is an error that raises nothing. Otherwise
// CurrentSessionChanged is raised even when the current session did not change.
Json media_current(const std::shared_ptr<World>& w, const Json& req) {
  ComPtr<Manager> manager;
  {
    Lock lock(world_mutex);
    const Json& id = req.at("id");
    if (id.is_null()) {
      w->current.clear();
    } else {
      if (!find_session(*w, id.get<std::string>()))
        return Json{{"error", "no session " + id.get<std::string>()}};
      w->current = id.get<std::string>();
    }
    manager = w->manager;
  }
  manager->raise_session_changed();
  return Json::object();
}

Json audio_device(const std::shared_ptr<World>& w, const Json& req) {
  std::string id = req.at("id");
  ComPtr<Device> d;
  std::string event = req.value("raise", "");
  DWORD state;
  {
    Lock lock(world_mutex);
    d = find_device(*w, id);
    if (!d) {
      d = make<Device>(w, id);
      w->devices.push_back(d);
    }
    // Any truthy "active" makes the device ACTIVE; anything else makes it NOTPRESENT.
    if (req.contains("active"))
      d->state = req["active"] ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT;
    // Each entry in "sessions" appends a new AudioSession to the device's manager on every
    // request.
    for (const auto& s : req.value("sessions", Json::array())) {
      d->manager->sessions.push_back(
          make<AudioSession>(w, s.at("id").get<std::string>(), pid_from(s), audio_state(s)));
    }
    // Read under the lock so that a "state" event reports the value set by this same request.
    state = d->state;
  }
  if (event.empty()) return Json::object();
  std::wstring wid = widen(id);
  // Only the event named in the request is sent; with an unknown name the task runs and calls
  // nothing.
  fire(w->enumerator->clients, [wid, event, state](IMMNotificationClient* c) {
    if (event == "added") c->OnDeviceAdded(wid.c_str());
    if (event == "removed") c->OnDeviceRemoved(wid.c_str());
    if (event == "state") c->OnDeviceStateChanged(wid.c_str(), state);
  });
  return Json::object();
}

// A session found on any device is updated. Otherwise one is created on the device named by
// "device", which must already exist.
Json audio_session(const std::shared_ptr<World>& w, const Json& req) {
  std::string id = req.at("id");
  std::string event = req.value("raise", "");
  ComPtr<Device> d;
  ComPtr<AudioSession> s;
  AudioSessionState state;
  {
    Lock lock(world_mutex);
    std::tie(d, s) = find_audio_session(*w, id);
    if (!s) {
      d = find_device(*w, req.value("device", ""));
      if (!d) return Json{{"error", "no device for session " + id}};
      s = make<AudioSession>(w, id, pid_from(req), audio_state(req));
      d->manager->sessions.push_back(s);
    }
    if (req.contains("active")) s->state = audio_state(req);
    state = s->state;
    // Disconnecting moves the session from its device's list to gone. New enumerators no longer
    // list it, while existing SessionLists and the watcher still hold it.
    if (event == "disconnected") {
      s->disconnected = true;
      auto& list = d->manager->sessions;
      // s is always in d's list at this point, found there or just pushed onto it.
      list.erase(std::find_if(list.begin(), list.end(),
                              [&](auto& other) { return other.get() == s.get(); }));
      w->gone.push_back(s);
    }
  }
  if (event == "created") {
    fire(d->manager->notifications,
         [s](IAudioSessionNotification* n) { n->OnSessionCreated(s.get()); });
  } else if (event == "state") {
    fire(s->events, [state](IAudioSessionEvents* e) { e->OnStateChanged(state); });
  } else if (event == "disconnected") {
    fire(s->events,
         [](IAudioSessionEvents* e) { e->OnSessionDisconnected(DisconnectReasonDeviceRemoval); });
  } else if (event == "volume") {
    // The volume event carries fixed values: level 0.5, not muted, and no event context.
    fire(s->events, [](IAudioSessionEvents* e) { e->OnSimpleVolumeChanged(0.5f, FALSE, nullptr); });
  }
  return Json::object();
}

// Hands a report to every started monitor's callback, here and now (the caller's thread is
// the platform's), and gives what each callback answered.
Json camera_report(const std::shared_ptr<World>& w, const Json& req) {
  ComPtr<ActivitiesReport> report;
  // "none": true hands the callbacks a null report.
  if (!req.value("none", false)) {
    report = make<ActivitiesReport>(w);
    for (const auto& device : req.value("devices", Json::array())) {
      auto r = make<DeviceReport>(w);
      for (const auto& p : device.value("processes", Json::array())) {
        DWORD pid = pid_from(p);
        // An image with no running process makes the whole request an error before any callback
        // runs. A pid of 0, from neither key, is kept.
        if (p.contains("image") && !pid) return Json{{"error", "no process " + p.dump()}};
        r->processes.push_back(make<ProcessActivity>(w, pid, p.value("streaming", true)));
      }
      report->devices.push_back(r);
    }
  }
  std::vector<ComPtr<Monitor>> monitors;
  {
    Lock lock(world_mutex);
    // Copied so the callbacks run without world_mutex held, and so a monitor created meanwhile is
    // not reached.
    monitors = w->monitors;
  }
  Json answers = Json::array();
  for (auto& m : monitors) {
    // Each started monitor answers in creation order, and its HRESULT is recorded as hex text.
    if (m->started) answers.push_back(hex(m->callback->OnActivitiesReport(report.get())));
  }
  return Json{{"answers", answers}};
}

std::shared_ptr<World> fresh_world() {
  // Creates the four objects every world has; sessions, devices and monitors arrive later through
  // requests and exports.
  auto w = std::make_shared<World>();
  w->manager_factory = make<ManagerFactory>(w);
  w->reader_factory = make<ReaderFactory>(w);
  w->manager = make<Manager>(w);
  w->enumerator = make<Enumerator>(w);
  return w;
}

std::shared_ptr<World>& world() {
  // Reached only under world_mutex, through current_world() or the reset in control().
  static auto* w = new std::shared_ptr<World>(fresh_world());  // never destroyed
  return *w;
}

std::shared_ptr<World> current_world() {
  // Returns a copy of the shared_ptr, so a caller keeps its world even if a reset replaces it
  // meanwhile.
  Lock lock(world_mutex);
  return world();
}

Json control(const Json& req) {
  std::string op = req.value("op", "");
  if (op == "reset") {
    // The objects of the old world live on for as long as someone holds them.
    Lock lock(world_mutex);
    world() = fresh_world();
    return Json::object();
  }
  auto w = current_world();
  // "hr": null removes the fault. A request without "hr" sets a success fault, which together with
  // "empty" makes the method give no object.
  if (op == "fail") {
    Lock lock(world_mutex);
    std::string method = req.at("method");
    if (req.contains("hr") && req["hr"].is_null()) {
      w->faults.erase(method);
    } else {
      w->faults[method] =
          Fault{req.contains("hr") ? parse_hr(req["hr"]) : S_OK, req.value("empty", false)};
    }
    return Json::object();
  }
  if (op == "settle" || op == "state") {
    // Everything raised or completed so far has been delivered (and let go of).
    auto done = std::make_shared<std::promise<void>>();
    // A marker task posted and waited for. The worker runs tasks in order, so every event and
    // completion posted before the marker has already run.
    worker().post([done] { done->set_value(); });
    // Waits on the worker, so it must not be reached from a task running on the worker thread.
    done->get_future().wait();
    if (op == "settle") return Json::object();
    return state_of(*w);
  }
  if (op == "media_session") return media_session(w, req);
  if (op == "media_current") return media_current(w, req);
  if (op == "audio_device") return audio_device(w, req);
  if (op == "audio_session") return audio_session(w, req);
  if (op == "camera_report") return camera_report(w, req);
  return Json{{"error", "unknown op `" + op + "`"}};
}

std::string answer_text(const std::string& request) {
  Json result;
  try {
    // An empty request is treated as {}, which has no op and gets the unknown-op error. A parse
    // error, a missing key from at(), or a wrong JSON type becomes an error answer.
    result = control(Json::parse(request.empty() ? "{}" : request));
  } catch (const std::exception& e) {
    result = Json{{"error", e.what()}};
  }
  // replace turns invalid UTF-8 in strings into replacement characters instead of throwing during
  // dump.
  return result.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The same requests from another process: one connection, one request line, one answer line.
void serve_pipe(std::wstring name) {
  for (;;) {
    // A new instance is created only after the previous client has been served, so clients are
    // handled one after another.
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 1 << 16, 1 << 16, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return;
    // ERROR_PIPE_CONNECTED means the client connected between creation and this call, which still
    // counts as connected.
    if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      std::string in;
      char buf[4096];
      DWORD got = 0;
      // Reads until a newline appears, 1 MiB has arrived, or the client stops sending. Only the
      // text before the first newline is taken as the request.
      while (in.find('\n') == std::string::npos && in.size() < (1u << 20) &&
             ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0)
        in.append(buf, got);
      std::string out = answer_text(in.substr(0, in.find('\n'))) + "\n";
      DWORD put = 0;
      WriteFile(pipe, out.data(), DWORD(out.size()), &put, nullptr);
      // Flushed before disconnecting, so the client has read the answer before the pipe is torn
      // down.
      FlushFileBuffers(pipe);
      DisconnectNamedPipe(pipe);
    }
    CloseHandle(pipe);
  }
}

void start_pipe_once() {
  static std::once_flag once;
  // Started by whichever export runs first. With the variable unset, or longer than 255
  // characters, no pipe is served.
  std::call_once(once, [] {
    wchar_t name[256] = {};
    DWORD n = GetEnvironmentVariableW(L"ORVANE_STANDINS_PIPE", name, 256);
    // GetEnvironmentVariableW returns the size it needs when the buffer is too small, which is at
    // least 256 here.
    if (n == 0 || n >= 256) return;
    std::thread(serve_pipe, std::wstring(name)).detach();
  });
}

HMODULE this_module() {
  HMODULE module = nullptr;
  // The address of a function in this DLL locates the DLL under whatever name it was loaded.
  // Leaving the refcount unchanged means there is nothing to free afterwards.
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&this_module), &module);
  return module;
}

LSTATUS set_value(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
  HKEY h = nullptr;
  // Creates the key under HKLM if needed. The size includes the terminating NUL, as REG_SZ data
  // requires.
  LSTATUS s = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &h, nullptr);
  if (s != ERROR_SUCCESS) return s;
  s = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     DWORD((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  return s;
}

constexpr const wchar_t* manager_class =
    L"Windows.Media.Control.GlobalSystemMediaTransportControlsSessionManager";
constexpr const wchar_t* reader_class = L"Windows.Storage.Streams.DataReader";

}  // namespace

// ---- exports

extern "C" __declspec(dllexport) HRESULT WINAPI
    DllGetActivationFactory(HSTRING class_id, IActivationFactory** factory) {
  // The lock is held from here to the return, so a reset cannot swap the world between the fault
  // check and handing out its factory.
  start_pipe_once();
  if (!factory) return E_POINTER;
  *factory = nullptr;
  UINT32 length = 0;
  const wchar_t* name = WindowsGetStringRawBuffer(class_id, &length);
  auto w = current_world();
  Lock lock(world_mutex);
  if (name && std::wstring(name, length) == manager_class) {
    // Activation faults use only hr; empty is ignored here.
    if (HRESULT hr = w->call("Activation.SessionManager").hr; FAILED(hr)) return hr;
    *factory = w->manager_factory.get();
  } else if (name && std::wstring(name, length) == reader_class) {
    if (HRESULT hr = w->call("Activation.DataReader").hr; FAILED(hr)) return hr;
    *factory = w->reader_factory.get();
  } else {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  (*factory)->AddRef();
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT WINAPI
    DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  start_pipe_once();
  if (!out) return E_POINTER;
  *out = nullptr;
  // Only the device enumerator's class is served; any other CLSID gets CLASS_E_CLASSNOTAVAILABLE.
  if (!IsEqualGUID(clsid, __uuidof(MMDeviceEnumerator))) return CLASS_E_CLASSNOTAVAILABLE;
  // A new factory per request, released here once QueryInterface has given the caller its own
  // reference.
  auto factory = make<EnumeratorClass>();
  return factory->QueryInterface(iid, out);
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() {
  // Always S_FALSE: the detached worker and pipe threads run this DLL's code, so it must stay
  // loaded.
  return S_FALSE;
}

extern "C" __declspec(dllexport) HRESULT WINAPI
    MFCreateSensorActivityMonitor(mf::IMFSensorActivitiesReportCallback* callback,
                                  mf::IMFSensorActivityMonitor** monitor) {
  start_pipe_once();
  if (!callback || !monitor) return E_POINTER;
  *monitor = nullptr;
  auto w = current_world();
  // Counted in the world current at creation; the monitor stays tied to that world.
  Fault f = w->call("MFCreateSensorActivityMonitor");
  if (FAILED(f.hr) || f.empty) return f.hr;
  auto m = make<Monitor>(w, callback);
  {
    Lock lock(world_mutex);
    // Kept in the world for reports and state, even after the watcher releases the monitor.
    w->monitors.push_back(m);
  }
  *monitor = m.get();
  m->AddRef();
  return S_OK;
}

// Registers both classes of the session manager and of DataReader, and the device enumerator,
// as served by this file (regsvr32).
extern "C" __declspec(dllexport) HRESULT WINAPI DllRegisterServer() {
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(this_module(), path, MAX_PATH);
  // Stops at the first failing write, and the result is HRESULT_FROM_WIN32 of that status, S_OK
  // when all succeed.
  if (n == 0 || n >= MAX_PATH) return HRESULT_FROM_WIN32(GetLastError());
  const std::wstring runtime = L"Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\";
  wchar_t clsid[64] = {};
  StringFromGUID2(__uuidof(MMDeviceEnumerator), clsid, 64);
  const std::wstring server =
      std::wstring(L"Software\\Classes\\CLSID\\") + clsid + L"\\InprocServer32";
  LSTATUS s = set_value(runtime + manager_class, L"DllPath", path);
  if (s == ERROR_SUCCESS) s = set_value(runtime + reader_class, L"DllPath", path);
  if (s == ERROR_SUCCESS) s = set_value(server, nullptr, path);
  // "Both" lets callers in any apartment load the enumerator in-process.
  if (s == ERROR_SUCCESS) s = set_value(server, L"ThreadingModel", L"Both");
  return HRESULT_FROM_WIN32(s);
}

// JSON request in, JSON answer out; the answer stays valid until the calling thread's next call.
extern "C" __declspec(dllexport) const char* standins_control(const char* request) {
  // One buffer per thread, so two threads calling at once do not overwrite each other's answer.
  static thread_local std::string answer;
  answer = answer_text(request ? request : "");
  return answer.c_str();
}

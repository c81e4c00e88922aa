// A stand-in for the WebView2 runtime's client DLL (EmbeddedBrowserWebView.dll), for the backend
// tests under Wine. It is found and loaded the way the real one is, exports the same
// environment-creation entry point, and implements the runtime side of every interface the
// backend calls, with the real runtime's habits that matter to a host:
//   - completion handlers and events run later, from this thread's message loop, never inline;
//   - in-parameters are borrowed (the host must AddRef what it keeps), out-strings are
//     CoTaskMemAlloc'd, handlers are queried for their own IID;
//   - a filtered request that the host leaves without a response goes to the network (here:
//     it is counted), and messages are raised for the top-level document only.
// Everything is written to a journal, and every placeholder slot, call from another thread or
// call after Close is counted, so a test can assert that none happened. Tests drive it through
// one export, fake_wv2_control (JSON in, JSON out; see fake_control.hpp).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "wv2.hpp"

namespace {

using namespace orvane::fw::wv2;
using Json = nlohmann::ordered_json;

// ---- text

std::string narrow(const wchar_t* w) {
  // Null and empty input both give an empty string without calling the converter, since a length
  // of -1 on an empty string would still report one unit for the terminator.
  if (!w || !*w) return {};
  // With a length of -1 the first call reports the size including the terminating null: L"ab"
  // gives n = 3.
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  // The string holds n - 1 characters so the terminator is not part of it. The second call's null
  // lands in the string's own terminator slot, and n of 1 or less leaves it empty.
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// The length is passed explicitly, so no terminator is counted and n is exactly the number of wide
// units. Empty input returns early because a zero length makes MultiByteToWideChar fail rather
// than report zero.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// Out-strings go to the host in task memory, as the runtime's do, and the caller frees them. A
// null slot gives E_POINTER, and a null result from co_task_copy is reported as E_OUTOFMEMORY.
HRESULT out_string(LPWSTR* out, const std::string& value) {
  if (!out) return E_POINTER;
  *out = co_task_copy(widen(value));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The filters' wildcard: '*' matches any run of characters.
bool glob_match(const std::string& pattern, const std::string& text) {
  // Greedy matching that backtracks only to the last star: star is the star's pattern index and
  // mark the last text index the star was tried against. For "a*c" against "abbc", 'a' matches,
  // the star records mark 1, and the 'c' fails on each 'b', so the star absorbs one more character
  // each time until 'c' meets the last character and both ends are reached. The match is
  // case-sensitive and has no single-character wildcard.
  size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    // A star first matches the empty run; the next text character is tried against what follows
    // it.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      // A mismatch with no earlier star cannot be rescued, so the match fails at once.
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// ---- shared state

const HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

struct Record;

// The whole process's fake state. The mutex is recursive, so code holding it can call helpers that
// lock it again. Every counter here starts at zero after "reset", and tests read them through the
// "counters" op.
struct Fake {
  // Guards every field below and every Record's fields; the Com object fields themselves are
  // touched without it, on the UI thread.
  std::recursive_mutex mu;
  Json journal = Json::array();
  // Incremented by trap, each time DllMain's hook reports a call through an unused slot.
  int traps = 0;
  // Incremented by note for a call journaled from any thread but ui_thread.
  int wrong_thread = 0;
  int after_close = 0;
  // Counts each request that ended up with no response from the host, whether or not a filter
  // caught it.
  int network = 0;
  // Counts only requests a filter caught and the host then left without a response; always at most
  // network.
  int unanswered = 0;
  // Atomic because it is changed from constructors and destructors without the mutex.
  std::atomic<long> live{0};
  // The thread that created poster; zero until then, and while zero note flags nothing.
  DWORD ui_thread = 0;
  HWND poster = nullptr;
  // One object per call of the environment-creation export, describing its arguments and handler.
  Json exports = Json::array();
  // Scripted failures and a runtime without the newest interface.
  int fail_environment = 0;
  int fail_controller = 0;
  // When set, a web view refuses queries for ICoreWebView2_19 and answers only the base interface.
  bool without_19 = false;
  std::string eval_value = "null";  // JSON text an evaluation wrapper answers with
  std::vector<std::shared_ptr<Record>> records;
  // Shared by records, navigations, requests and new windows, so an id is unique across all four
  // and the "request" op can look it up in three lists at once. Reset leaves it alone, so ids
  // never repeat within a process.
  int next_id = 1;
};

// Built on first use and leaked on purpose, so late Release calls from the host never touch a
// destroyed object.
Fake& fake() {
  static Fake* f = new Fake;  // never destroyed: objects may outlive static destruction
  return *f;
}

// Appends to the journal under the lock. Until the poster exists ui_thread is zero, so nothing is
// flagged; after that any other thread's entry is prefixed and counted.
void note(const std::string& line) {
  auto& f = fake();
  std::lock_guard lock(f.mu);
  std::string entry = line;
  if (f.ui_thread && GetCurrentThreadId() != f.ui_thread) {
    ++f.wrong_thread;
    entry = "WRONG THREAD " + entry;
  }
  f.journal.push_back(entry);
}

// The counter is raised in its own block before note so that note's line and the count cannot
// disagree about ordering; DllMain installs this function as unused_slot_hook.
void trap(const char* iface, int slot) {
  {
    std::lock_guard lock(fake().mu);
    ++fake().traps;
  }
  note(std::string("TRAP ") + iface + " slot " + std::to_string(slot));
}

// Runs `task` later on the UI thread, from its message loop, as the runtime raises everything.
constexpr UINT kRunTask = WM_APP + 0x2f;

// Takes back ownership of the function that later allocated, so it is deleted once it has run,
// even if it throws. Every other message gets default handling.
LRESULT CALLBACK poster_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunTask) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lp));
    (*task)();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The first caller's thread becomes ui_thread: a message-only window delivers its messages only to
// the thread that created it, so every task posted by later runs there.
void ensure_poster() {
  auto& f = fake();
  std::lock_guard lock(f.mu);
  // Registering and creating once is enough; later calls return here.
  if (f.poster) return;
  WNDCLASSW wc{};
  wc.lpfnWndProc = poster_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"fake.webview2.poster";
  RegisterClassW(&wc);
  f.poster = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             wc.hInstance, nullptr);
  f.ui_thread = GetCurrentThreadId();
}

// Queues the task rather than calling it, so handlers never run inside the host call that caused
// them. If posting fails the task is freed and never runs.
void later(std::function<void()> task) {
  ensure_poster();
  auto* p = new std::function<void()>(std::move(task));
  if (!PostMessageW(fake().poster, kRunTask, 0, reinterpret_cast<LPARAM>(p))) delete p;
}

// ---- the base of every object: reference counting, the live count, QueryInterface

template <class Most>
class Com : public Most {
 public:
  // Every fake object counts in live from construction to destruction, so a test can check that
  // the host released all it was given.
  Com() { ++fake().live; }
  virtual ~Com() { --fake().live; }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;

  // One pointer serves all answered interfaces because each WebView2 interface in a chain extends
  // the one before it, so the most derived vtable starts with every older one. IUnknown is always
  // answered; anything else depends on the class's answers.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, __uuidof(IUnknown)) || answers(riid)) {
      *out = static_cast<Most*>(this);
      // A successful query hands out a new reference, as COM requires.
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  // The object deletes itself when the last reference goes; the remaining count is returned for
  // callers that log it.
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  // Each class names exactly the IIDs its Most type can stand for.
  virtual bool answers(REFIID riid) = 0;

 private:
  // Starts at one: the creator's reference, which make hands to ComPtr::adopt without an extra
  // AddRef.
  LONG refs_ = 1;
};

template <class T, class... A>
ComPtr<T> make(A&&... a) {
  // The single place fake objects are created, so each starts owned by the returned pointer.
  return ComPtr<T>::adopt(new T(std::forward<A>(a)...));
}

// A handler the host gave us, queried for its own IID as the runtime may do.
template <class H>
HRESULT take_handler(H* given, ComPtr<H>* out, const std::string& what) {
  // A null handler is refused with E_POINTER. The handler is then queried for its own IID, as the
  // runtime may do, and the queried reference is what is kept; a handler that does not answer is
  // journaled and the host call fails with E_NOINTERFACE.
  if (!given) return E_POINTER;
  auto asked = ComPtr<H>::retain(given).template as<H>();
  if (!asked) {
    note(what + " handler does not answer its own IID");
    return E_NOINTERFACE;
  }
  *out = std::move(asked);
  return S_OK;
}

// ---- one web view's observable state, kept after the objects are gone

struct Record {
  // Stays zero until controller creation succeeds; a scripted failure never gets an id or a place
  // in records.
  int id = 0;
  // The parent window's title when the controller was asked for; find_record matches on it.
  std::string label;
  HWND parent = nullptr;
  bool closed = false;
  bool in_private = false;
  std::string profile;
  // Unset until the host calls put_IsVisible, so describe can report null.
  std::optional<bool> visible;
  RECT bounds{};
  std::optional<COREWEBVIEW2_COLOR> background;
  std::optional<int> memory_level;
  int focus_moves = 0;
  // Keyed by setting name without its "put_" prefix, e.g. "IsScriptEnabled": true.
  Json settings = Json::object();
  // Each entry is {"uri", "context"}, in the order added; matches_filter scans them all.
  Json filters = Json::array();
  std::vector<std::string> scripts;
  std::vector<std::string> executed;
  Json posted_json = Json::array();
  // Parallel to posted_json: entry i holds the tick count of message i.
  std::vector<ULONGLONG> posted_json_at;  // GetTickCount64 at each post
  Json posted_strings = Json::array();
  // The URI of the last navigation that was not cancelled; Reload navigates to it again.
  std::string source;
  Json navigations = Json::array();
  Json requests = Json::array();
  Json new_windows = Json::array();
  Json messages = Json::array();
  int reloads = 0;
  // Not owning: set by the WebView constructor and cleared by its destructor, so the Record
  // outlives the objects and describe can report "alive".
  class WebView* view = nullptr;  // while it is alive
};

// Each journal line about a web view starts with its label and a space.
std::string prefix(const Record& r) {
  return r.label + " ";
}

// Linear search by id; null when absent. The tasks that call it dereference directly because they
// pushed their entry before posting, and the shared Record keeps that entry even after reset
// clears records.
Json* find_entry(Json& list, int id) {
  for (auto& e : list)
    if (e["id"] == id) return &e;
  return nullptr;
}

// ---- headers and their iterator

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Walks its own copy of a header list: the cursor starts at the first header and MoveNext stops at
// the end. With two headers, MoveNext answers TRUE, then FALSE, and after that GetCurrentHeader
// gives E_INVALIDARG.
class Iterator final : public Com<ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  explicit Iterator(HeaderList list) : list_(std::move(list)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    if (!name || !value) return E_POINTER;
    if (at_ >= list_.size()) return E_INVALIDARG;
    // The name's result is not checked; the value's result is what the call returns.
    out_string(name, list_[at_].first);
    return out_string(value, list_[at_].second);
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    if (!has) return E_POINTER;
    *has = at_ < list_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override {
    if (!has_next) return E_POINTER;
    // Already at the end, the cursor stays put and keeps answering FALSE.
    if (at_ < list_.size()) ++at_;
    *has_next = at_ < list_.size();
    return S_OK;
  }

 protected:
  bool answers(REFIID riid) override {
    return IsEqualIID(riid, ICoreWebView2HttpHeadersCollectionIterator::iid);
  }

 private:
  HeaderList list_;
  size_t at_ = 0;
};

class RequestHeaders final : public Com<ICoreWebView2HttpRequestHeaders> {
 public:
  explicit RequestHeaders(HeaderList list) : list_(std::move(list)) {}
  // Names compare case-insensitively with the invariant locale, so "accept" finds "Accept"; the
  // first match wins when a name repeats.
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    std::string n = narrow(name);
    for (auto& [k, v] : list_)
      if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, k.c_str(), -1, n.c_str(), -1) ==
          CSTR_EQUAL)
        return out_string(value, v);
    // A missing header gives the Win32 not-found code as an HRESULT, and the value slot is left
    // untouched.
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override {
    if (!out) return E_POINTER;
    *out = make<Iterator>(list_).detach();
    return S_OK;
  }

 protected:
  bool answers(REFIID riid) override {
    return IsEqualIID(riid, ICoreWebView2HttpRequestHeaders::iid);
  }

 private:
  HeaderList list_;
};

class ResponseHeaders final : public Com<ICoreWebView2HttpResponseHeaders> {
 public:
  // Either pointer null is refused; duplicates are kept in order of appending.
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    if (!name || !value) return E_INVALIDARG;
    list.emplace_back(narrow(name), narrow(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override {
    if (!out) return E_POINTER;
    *out = make<Iterator>(list).detach();
    return S_OK;
  }
  // Public so CreateWebResourceResponse can fill it and run_request's settle can read it.
  HeaderList list;

 protected:
  bool answers(REFIID riid) override {
    return IsEqualIID(riid, ICoreWebView2HttpResponseHeaders::iid);
  }
};

// ---- requests and responses

class Response final : public Com<ICoreWebView2WebResourceResponse> {
 public:
  // Keeps a reference to the host's stream; headers start empty and CreateWebResourceResponse
  // appends the parsed block.
  Response(IStream* content, int status, std::string reason)
      : content(ComPtr<IStream>::retain(content)),
        status(status),
        reason(std::move(reason)),
        headers(make<ResponseHeaders>()) {}
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** out) override {
    if (!out) return E_POINTER;
    *out = ComPtr<ICoreWebView2HttpResponseHeaders>(headers).detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override {
    if (!out) return E_POINTER;
    *out = status;
    return S_OK;
  }

  // Rewinds to the start before reading, so calling it twice gives the same bytes, and leaves the
  // stream at its end. A null stream gives an empty body; reading stops at the first failure or
  // zero-byte read.
  std::string body() const {
    std::string bytes;
    if (!content) return bytes;
    LARGE_INTEGER zero{};
    content->Seek(zero, STREAM_SEEK_SET, nullptr);
    char buf[4096];
    ULONG got = 0;
    while (SUCCEEDED(content->Read(buf, sizeof buf, &got)) && got > 0) bytes.append(buf, got);
    return bytes;
  }

  ComPtr<IStream> content;
  int status;
  std::string reason;
  ComPtr<ResponseHeaders> headers;

 protected:
  bool answers(REFIID riid) override {
    return IsEqualIID(riid, ICoreWebView2WebResourceResponse::iid);
  }
};

class Request final : public Com<ICoreWebView2WebResourceRequest> {
 public:
  Request(std::string uri, std::string method, HeaderList headers)
      : uri_(std::move(uri)), method_(std::move(method)), headers_(std::move(headers)) {}
  // Request headers are copied into a fresh collection per call, so the host cannot change what
  // the fake recorded.
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return out_string(out, uri_); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return out_string(out, method_); }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** out) override {
    if (!out) return E_POINTER;
    *out = make<RequestHeaders>(headers_).detach();
    return S_OK;
  }

 protected:
  bool answers(REFIID riid) override {
    return IsEqualIID(riid, ICoreWebView2WebResourceRequest::iid);
  }

 private:
  std::string uri_, method_;
  HeaderList headers_;
};

class ResourceArgs;

// The host's completion of a deferral; done_ runs at most once.
class Deferral final : public Com<ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::function<void()> done) : done_(std::move(done)) {}
  // Journaled before the state check, so a second Complete is still visible in the journal while
  // it answers kInvalidState.
  HRESULT STDMETHODCALLTYPE Complete() override {
    note("Deferral.Complete");
    if (!done_) return kInvalidState;
    // Emptied before the call, so a Complete made from inside done sees an empty function and
    // returns kInvalidState.
    auto done = std::exchange(done_, nullptr);
    done();
    return S_OK;
  }

 protected:
  bool answers(REFIID riid) override { return IsEqualIID(riid, ICoreWebView2Deferral::iid); }

 private:
  std::function<void()> done_;
};

class ResourceArgs final : public Com<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceArgs(ComPtr<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : request_(std::move(request)), context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    if (!out) return E_POINTER;
    *out = ComPtr<ICoreWebView2WebResourceRequest>(request_).detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    if (!out) return E_POINTER;
    *out = ComPtr<ICoreWebView2WebResourceResponse>(response).detach();
    return S_OK;
  }
  // A null response is accepted and leaves the request unanswered; after finish every put is
  // refused.
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    note("WebResourceRequestedEventArgs.put_Response");
    if (finished) return kInvalidState;
    // Only our own responses can be read back; the host can only have made them through
    // CreateWebResourceResponse.
    response = ComPtr<Response>::retain(static_cast<Response*>(r));
    return S_OK;
  }
  // Marks the request deferred, so run_request does not finish it when the handlers return.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    if (!out) return E_POINTER;
    note("WebResourceRequestedEventArgs.GetDeferral");
    deferred = true;
    // The deferral's callback holds a reference to these arguments, so they stay alive until the
    // host completes it.
    ComPtr<ResourceArgs> self = ComPtr<ResourceArgs>::retain(this);
    *out = make<Deferral>([self] { self->finish(); }).detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    if (!out) return E_POINTER;
    *out = context_;
    return S_OK;
  }

  // Called once the handler has returned without a deferral, or when the deferral completes.
  void finish() {
    if (finished) return;
    finished = true;
    // The callback is taken out before it runs, so it fires at most once and receives whatever
    // response was set, possibly null.
    if (on_finished) std::exchange(on_finished, nullptr)(response.get());
  }

  // Read by finish; the last put_Response before it wins when several handlers set one.
  ComPtr<Response> response;
  bool deferred = false;
  bool finished = false;
  std::function<void(Response*)> on_finished;

 protected:
  bool answers(REFIID riid) override {
    return IsEqualIID(riid, ICoreWebView2WebResourceRequestedEventArgs::iid);
  }

 private:
  ComPtr<Request> request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

// ---- the other event arguments

class NavigationStartingArgs final : public Com<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::string uri, UINT64 id) : uri_(std::move(uri)), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return out_string(out, uri_); }
  // Reports the current flag, so a later handler sees what an earlier one set.
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    if (!out) return E_POINTER;
    *out = cancel;
    return S_OK;
  }
  // Journaled with its value; the last handler to set it decides, since run_navigation reads it
  // only after all handlers ran.
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    note("NavigationStartingEventArgs.put_Cancel " + std::to_string(value));
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    if (!out) return E_POINTER;
    *out = id_;
    return S_OK;
  }
  BOOL cancel = FALSE;

 protected:
  bool answers(REFIID riid) override {
    return IsEqualIID(riid, ICoreWebView2NavigationStartingEventArgs::iid);
  }

 private:
  std::string uri_;
  UINT64 id_;
};

class NavigationCompletedArgs final : public Com<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(bool success, UINT64 id) : success_(success), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
    if (!out) return E_POINTER;
    *out = success_;
    return S_OK;
  }
  // Always UNKNOWN, also on success; only IsSuccess carries meaning here.
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
    if (!out) return E_POINTER;
    *out = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    if (!out) return E_POINTER;
    *out = id_;
    return S_OK;
  }

 protected:
  bool answers(REFIID riid) override {
    return IsEqualIID(riid, ICoreWebView2NavigationCompletedEventArgs::iid);
  }

 private:
  bool success_;
  UINT64 id_;
};

class NewWindowArgs final : public Com<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return out_string(out, uri_); }
  // The last handler's value decides; new_window reads it after all handlers ran.
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    note("NewWindowRequestedEventArgs.put_Handled " + std::to_string(value));
    handled = value;
    return S_OK;
  }
  BOOL handled = FALSE;

 protected:
  bool answers(REFIID riid) override {
    return IsEqualIID(riid, ICoreWebView2NewWindowRequestedEventArgs::iid);
  }

 private:
  std::string uri_;
};

class MessageArgs final : public Com<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string text)
      : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return out_string(out, source_); }
  // The page posted a string: its JSON form is the quoted string.
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    // The string becomes a JSON string: "hi" gives "\"hi\"". Invalid UTF-8 is replaced rather than
    // throwing, so the call always answers.
    return out_string(out, Json(text_).dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  // Always succeeds, since every message here is a string.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    return out_string(out, text_);
  }

 protected:
  bool answers(REFIID riid) override {
    return IsEqualIID(riid, ICoreWebView2WebMessageReceivedEventArgs::iid);
  }

 private:
  std::string source_, text_;
};

class ProcessFailedArgs final : public Com<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    if (!out) return E_POINTER;
    *out = kind_;
    return S_OK;
  }

 protected:
  bool answers(REFIID riid) override {
    return IsEqualIID(riid, ICoreWebView2ProcessFailedEventArgs::iid);
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// ---- settings

class Settings final : public Com<ICoreWebView2Settings6> {
 public:
  explicit Settings(std::shared_ptr<Record> record) : record_(std::move(record)) {}
// Each setting is journaled, then stored under its name minus "put_": put_IsScriptEnabled is
// stored as IsScriptEnabled. Only setters exist; the note runs before the lock is taken.
#define FAKE_SETTING(name)                                                  \
  HRESULT STDMETHODCALLTYPE name(BOOL value) override {                     \
    note(prefix(*record_) + "Settings." #name " " + std::to_string(value)); \
    std::lock_guard lock(fake().mu);                                        \
    record_->settings[std::string(#name).substr(4)] = value != FALSE;       \
    return S_OK;                                                            \
  }
  FAKE_SETTING(put_IsScriptEnabled)
  FAKE_SETTING(put_IsWebMessageEnabled)
  FAKE_SETTING(put_AreDefaultScriptDialogsEnabled)
  FAKE_SETTING(put_IsStatusBarEnabled)
  FAKE_SETTING(put_AreDevToolsEnabled)
  FAKE_SETTING(put_AreDefaultContextMenusEnabled)
  FAKE_SETTING(put_AreHostObjectsAllowed)
  FAKE_SETTING(put_IsZoomControlEnabled)
  FAKE_SETTING(put_IsBuiltInErrorPageEnabled)
  FAKE_SETTING(put_AreBrowserAcceleratorKeysEnabled)
  FAKE_SETTING(put_IsPasswordAutosaveEnabled)
  FAKE_SETTING(put_IsGeneralAutofillEnabled)
  FAKE_SETTING(put_IsPinchZoomEnabled)
  FAKE_SETTING(put_IsSwipeNavigationEnabled)
#undef FAKE_SETTING

 protected:
  // ICoreWebView2Settings2 is not in this list, so a query for it fails while the other levels
  // succeed.
  bool answers(REFIID riid) override {
    return IsEqualIID(riid, ICoreWebView2Settings::iid) ||
           IsEqualIID(riid, ICoreWebView2Settings3::iid) ||
           IsEqualIID(riid, ICoreWebView2Settings4::iid) ||
           IsEqualIID(riid, ICoreWebView2Settings5::iid) ||
           IsEqualIID(riid, ICoreWebView2Settings6::iid);
  }

 private:
  // Shared with the web view, so settings stay readable through describe after both objects are
  // gone.
  std::shared_ptr<Record> record_;
};

// ---- the web view

template <class H>
struct HandlerList {
  // Handlers in the order registered, each with its token.
  std::vector<std::pair<INT64, ComPtr<H>>> list;
  // A copy, so that a handler may add or remove handlers (or close) while it runs.
  std::vector<ComPtr<H>> snapshot() const {
    std::vector<ComPtr<H>> out;
    for (auto& [token, h] : list) out.push_back(h);
    return out;
  }
};

class Environment;

// The object the host drives. Calls are journaled and recorded in its Record, and every event is
// raised later from the message loop, always checking closed_ first.
class WebView final : public Com<ICoreWebView2_19> {
 public:
  // Registers itself in the Record under the lock so describe and control can find the live
  // object.
  WebView(std::shared_ptr<Record> record, ComPtr<Environment> env)
      : record_(std::move(record)), env_(std::move(env)), settings_(make<Settings>(record_)) {
    std::lock_guard lock(fake().mu);
    record_->view = this;
  }
  ~WebView() override {
    std::lock_guard lock(fake().mu);
    // Cleared only if it still points here, so an older object cannot wipe out a newer one's
    // entry.
    if (record_->view == this) record_->view = nullptr;
  }

  const std::shared_ptr<Record>& record() const { return record_; }
  Environment* environment() const { return env_.get(); }

  // Calls after Close fail, as on the runtime, and are counted: a host should not make them.
  bool usable(const char* what) {
    note(prefix(*record_) + "WebView." + what);
    if (!closed_) return true;
    std::lock_guard lock(fake().mu);
    ++fake().after_close;
    fake().journal.push_back("AFTER CLOSE " + prefix(*record_) + what);
    return false;
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    if (!usable("get_Settings")) return kInvalidState;
    if (!out) return E_POINTER;
    *out = ComPtr<ICoreWebView2Settings>(settings_).detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    if (!usable("get_Source")) return kInvalidState;
    std::lock_guard lock(fake().mu);
    return out_string(out, record_->source);
  }
  // Narrowed before the check so the journal line carries the URI; an empty URI is refused only
  // after a usable view.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    std::string u = narrow(uri);
    if (!usable(("Navigate " + u).c_str())) return kInvalidState;
    if (u.empty()) return E_INVALIDARG;
    // Marked as not user-initiated; the "navigate" op is the path for user navigations.
    start_navigation(u, false);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return add("add_NavigationStarting", h, token, navigation_starting_);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* token) override {
    return add("add_NavigationCompleted", h, token, navigation_completed_);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* token) override {
    return add("add_ProcessFailed", h, token, process_failed_);
  }
  // The handler is optional. The script is kept in order, and its id is the count after adding it:
  // the first gives "script-1".
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (!usable("AddScriptToExecuteOnDocumentCreated")) return kInvalidState;
    if (!script) return E_INVALIDARG;
    // Queried before the script is stored, so a handler that fails the query leaves no script
    // behind.
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> h;
    if (handler) {
      if (HRESULT hr = take_handler(handler, &h, "AddScriptToExecuteOnDocumentCreated"); FAILED(hr))
        return hr;
    }
    int id;
    {
      std::lock_guard lock(fake().mu);
      record_->scripts.push_back(narrow(script));
      id = int(record_->scripts.size());
    }
    if (h) {
      auto self = ComPtr<WebView>::retain(this);
      // The completion, like all others here, runs later from the message loop, never inside the
      // call.
      later([self, h, id] {
        note(prefix(*self->record_) + "AddScriptToExecuteOnDocumentCreated completed");
        h->Invoke(S_OK, widen("script-" + std::to_string(id)).c_str());
      });
    }
    return S_OK;
  }
  // Every script is recorded even without a handler; the completion answers "null".
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (!usable("ExecuteScript")) return kInvalidState;
    if (!script) return E_INVALIDARG;
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> h;
    if (handler) {
      if (HRESULT hr = take_handler(handler, &h, "ExecuteScript"); FAILED(hr)) return hr;
    }
    {
      std::lock_guard lock(fake().mu);
      record_->executed.push_back(narrow(script));
    }
    // There is no engine: every script "returns" undefined, which is JSON null.
    if (h) later([h] { h->Invoke(S_OK, L"null"); });
    // A test's evaluation wrapper posts its result back over the page's channel; play that
    // with the value the test scripted.
    static const std::regex kEval(R"re(m\.id = (\d+); m\.token = "([^"]*)")re");
    std::smatch m;
    std::string text = narrow(script);
    if (std::regex_search(text, m, kEval)) {
      std::string value, source;
      {
        std::lock_guard lock(fake().mu);
        value = fake().eval_value;
        source = record_->source;
      }
      Json reply{{"ok", true},
                 {"value", value},
                 {"t", "eval"},
                 {"id", std::stoull(m[1])},
                 {"token", m[2].str()}};
      // Posted after the completion above, so on the queue the ExecuteScript handler runs before
      // the reply message reaches WebMessageReceived.
      message(source, reply.dump());
    }
    return S_OK;
  }
  // Always counted; with no source yet there is nothing to navigate to. A reload is a fresh
  // navigation with its own id.
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (!usable("Reload")) return kInvalidState;
    std::string source;
    {
      std::lock_guard lock(fake().mu);
      ++record_->reloads;
      source = record_->source;
    }
    if (!source.empty()) start_navigation(source, false);
    return S_OK;
  }
  // Text that is not JSON is refused and not recorded; accepted text is kept as it came, not
  // parsed.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    std::string text = narrow(json);
    if (!usable(("PostWebMessageAsJson " + text).c_str())) return kInvalidState;
    // The runtime parses it and hands the page the data; text that is not JSON is refused.
    if (!Json::accept(text)) return E_INVALIDARG;
    std::lock_guard lock(fake().mu);
    record_->posted_json.push_back(text);
    record_->posted_json_at.push_back(GetTickCount64());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    std::string t = narrow(text);
    if (!usable(("PostWebMessageAsString " + t).c_str())) return kInvalidState;
    std::lock_guard lock(fake().mu);
    record_->posted_strings.push_back(t);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return add("add_WebMessageReceived", h, token, web_message_);
  }
  // Any method name and parameters are accepted and journaled; a handler, when given, always
  // receives "{}" later.
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR method, LPCWSTR params,
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) override {
    if (!usable(("CallDevToolsProtocolMethod " + narrow(method) + " " + narrow(params)).c_str()))
      return kInvalidState;
    ComPtr<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler> h;
    if (handler) {
      if (HRESULT hr = take_handler(handler, &h, "CallDevToolsProtocolMethod"); FAILED(hr))
        return hr;
      later([h] { h->Invoke(S_OK, L"{}"); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return add("add_NewWindowRequested", h, token, new_window_);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* token) override {
    return add("add_WebResourceRequested", h, token, resource_);
  }
  // Context 0 stands for every context in matches_filter; an empty URI pattern is refused.
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    std::string u = narrow(uri);
    if (!usable(("AddWebResourceRequestedFilter " + u + " " + std::to_string(context)).c_str()))
      return kInvalidState;
    if (u.empty()) return E_INVALIDARG;
    std::lock_guard lock(fake().mu);
    record_->filters.push_back(Json{{"uri", u}, {"context", int(context)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
      ICoreWebView2WindowCloseRequestedEventHandler* h, EventRegistrationToken* token) override {
    return add("add_WindowCloseRequested", h, token, close_requested_);
  }
  HRESULT STDMETHODCALLTYPE
  get_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL* out) override {
    if (!usable("get_MemoryUsageTargetLevel")) return kInvalidState;
    if (!out) return E_POINTER;
    std::lock_guard lock(fake().mu);
    *out = COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL(record_->memory_level.value_or(0));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) override {
    if (!usable(("put_MemoryUsageTargetLevel " + std::to_string(level)).c_str()))
      return kInvalidState;
    // Only the two defined levels are accepted; anything else leaves the stored level as it was.
    if (level != 0 && level != 1) return E_INVALIDARG;
    std::lock_guard lock(fake().mu);
    record_->memory_level = int(level);
    return S_OK;
  }

  // ---- what the controller and the tests drive

  // Drops every handler, as the runtime does when its controller closes.
  void close() {
    closed_ = true;
    navigation_starting_.list.clear();
    navigation_completed_.list.clear();
    process_failed_.list.clear();
    web_message_.list.clear();
    new_window_.list.clear();
    resource_.list.clear();
    close_requested_.list.clear();
  }
  bool closed() const { return closed_; }

  // NavigationStarting; then, unless cancelled, the document's request, and NavigationCompleted.
  int start_navigation(const std::string& uri, bool user_initiated) {
    int id;
    {
      std::lock_guard lock(fake().mu);
      id = fake().next_id++;
      record_->navigations.push_back(Json{{"id", id},
                                          {"uri", uri},
                                          {"user_initiated", user_initiated},
                                          {"cancelled", nullptr},
                                          {"success", nullptr}});
    }
    auto self = ComPtr<WebView>::retain(this);
    later([self, uri, id] { self->run_navigation(uri, id); });
    return id;
  }

  // The request is recorded as pending now; filtering, handlers and settling happen later. then,
  // when given, receives the response or null, itself later still.
  int request(const std::string& uri, const std::string& method, HeaderList headers,
              COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
              std::function<void(Response*)> then = nullptr) {
    int id;
    {
      std::lock_guard lock(fake().mu);
      id = fake().next_id++;
      record_->requests.push_back(
          Json{{"id", id}, {"uri", uri}, {"method", method}, {"state", "pending"}});
    }
    auto self = ComPtr<WebView>::retain(this);
    later([self, uri, method, headers, context, id, then] {
      self->run_request(uri, method, headers, context, id, then);
    });
    return id;
  }

  // The message is dropped if the view closes before it runs.
  void message(const std::string& source, const std::string& text) {
    auto self = ComPtr<WebView>::retain(this);
    later([self, source, text] {
      if (self->closed_) return;
      auto args = make<MessageArgs>(source, text);
      for (auto& h : self->web_message_.snapshot()) h->Invoke(self.get(), args.get());
    });
  }

  // handled stays null until the task runs, and stays null when the view closed first.
  int new_window(const std::string& uri) {
    int id;
    {
      std::lock_guard lock(fake().mu);
      id = fake().next_id++;
      record_->new_windows.push_back(Json{{"id", id}, {"uri", uri}, {"handled", nullptr}});
    }
    auto self = ComPtr<WebView>::retain(this);
    later([self, uri, id] {
      if (self->closed_) return;
      auto args = make<NewWindowArgs>(uri);
      for (auto& h : self->new_window_.snapshot()) h->Invoke(self.get(), args.get());
      std::lock_guard lock(fake().mu);
      (*find_entry(self->record_->new_windows, id))["handled"] = args->handled != FALSE;
      // An unhandled request opens a browser window of the runtime's own.
      if (!args->handled) fake().journal.push_back("POPUP OPENED " + uri);
    });
    return id;
  }

  // Raised only to this view's handlers; the environment-wide case is handled in control.
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto self = ComPtr<WebView>::retain(this);
    later([self, kind] {
      if (self->closed_) return;
      auto args = make<ProcessFailedArgs>(kind);
      for (auto& h : self->process_failed_.snapshot()) h->Invoke(self.get(), args.get());
    });
  }

 protected:
  // Only the base interface and the newest level are answered; a query for any level between them
  // fails.
  bool answers(REFIID riid) override {
    if (IsEqualIID(riid, ICoreWebView2::iid)) return true;
    if (IsEqualIID(riid, ICoreWebView2_19::iid)) {
      std::lock_guard lock(fake().mu);
      return !fake().without_19;
    }
    return false;
  }

 private:
  // Registration on a closed view is refused and counted. Tokens count up from one for each view.
  template <class H>
  HRESULT add(const char* what, H* given, EventRegistrationToken* token, HandlerList<H>& list) {
    if (!usable(what)) return kInvalidState;
    if (!token) return E_POINTER;
    ComPtr<H> h;
    if (HRESULT hr = take_handler(given, &h, what); FAILED(hr)) return hr;
    // Pre-increment makes 1 the first token, so a zero token never names a handler.
    token->value = ++next_token_;
    list.list.emplace_back(token->value, std::move(h));
    return S_OK;
  }

  bool matches_filter(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    std::lock_guard lock(fake().mu);
    for (auto& f : record_->filters) {
      int c = f["context"];
      if ((c == 0 || c == int(context)) && glob_match(f["uri"], uri)) return true;
    }
    return false;
  }

  // NavigationStarting first, then either a failed completion when cancelled, or the document
  // request whose response decides success.
  void run_navigation(const std::string& uri, int id) {
    if (closed_) return;
    auto started = make<NavigationStartingArgs>(uri, UINT64(id));
    for (auto& h : navigation_starting_.snapshot()) h->Invoke(this, started.get());
    // Read after all handlers, so the last put_Cancel wins.
    bool cancelled = started->cancel != FALSE;
    {
      std::lock_guard lock(fake().mu);
      (*find_entry(record_->navigations, id))["cancelled"] = cancelled;
    }
    auto self = ComPtr<WebView>::retain(this);
    // Shared by both outcomes; it records success and raises NavigationCompleted unless the view
    // closed meanwhile.
    auto complete = [self, id](bool success) {
      if (self->closed_) return;
      {
        std::lock_guard lock(fake().mu);
        (*find_entry(self->record_->navigations, id))["success"] = success;
      }
      auto done = make<NavigationCompletedArgs>(success, UINT64(id));
      for (auto& h : self->navigation_completed_.snapshot()) h->Invoke(self.get(), done.get());
    };
    if (cancelled) {
      // Even a cancelled navigation completes, with success false, one message later.
      later([complete] { complete(false); });
      return;
    }
    {
      std::lock_guard lock(fake().mu);
      // Source changes when the navigation starts, not when it completes, so get_Source gives the
      // new URI before the response arrives.
      record_->source = uri;
    }
    // A fragment never travels with the request.
    request(uri.substr(0, uri.find('#')), "GET", {{"Accept", "text/html"}},
            COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
            [complete](Response* r) { complete(r && r->status >= 200 && r->status < 300); });
  }

  // Settles one resource request: the handlers run only if a filter catches it, and the outcome is
  // recorded as "network", "unanswered" or "answered".
  void run_request(const std::string& uri, const std::string& method, const HeaderList& headers,
                   COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, int id,
                   const std::function<void(Response*)>& then) {
    // Holds the Record, not the view, so the outcome can still be written after the view is gone.
    auto settle = [record = record_, id, uri, then](Response* r, bool matched) {
      Json result;
      {
        std::lock_guard lock(fake().mu);
        Json& e = *find_entry(record->requests, id);
        if (!matched) {
          e["state"] = "network";
        } else if (!r) {
          e["state"] = "unanswered";
        } else {
          e["state"] = "answered";
          e["status"] = r->status;
          e["reason"] = r->reason;
          Json hs = Json::array();
          for (auto& [k, v] : r->headers->list) hs.push_back(Json::array({k, v}));
          e["headers"] = hs;
          // The body is read back through Response::body, so the stream is rewound and read in
          // full here.
          e["body"] = r->body();
        }
        // Both the unmatched and the matched-but-unanswered case go to the network; unanswered
        // counts only the second.
        if (!r) {
          // What the host left alone goes to the network under our origin.
          ++fake().network;
          if (matched) ++fake().unanswered;
          fake().journal.push_back("NETWORK " + uri);
        }
      }
      // The follow-up runs one more message later, holding a reference so the response outlives
      // the arguments.
      if (then) later([then, keep = ComPtr<Response>::retain(r)] { then(keep.get()); });
    };
    // A closed view or a request no filter catches goes straight to the network without raising
    // the event.
    if (closed_ || !matches_filter(uri, context)) {
      settle(nullptr, false);
      return;
    }
    auto args = make<ResourceArgs>(make<Request>(uri, method, headers), context);
    args->on_finished = [settle](Response* r) { settle(r, true); };
    // Every handler sees the same arguments, so a response set by one is visible to the next.
    for (auto& h : resource_.snapshot()) h->Invoke(this, args.get());
    // Without a deferral the request finishes as soon as the handlers return; with one it waits
    // for Complete.
    if (!args->deferred) args->finish();
  }

  std::shared_ptr<Record> record_;
  ComPtr<Environment> env_;
  ComPtr<Settings> settings_;
  bool closed_ = false;
  INT64 next_token_ = 0;
  HandlerList<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  HandlerList<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
  HandlerList<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  HandlerList<ICoreWebView2WebMessageReceivedEventHandler> web_message_;
  HandlerList<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  HandlerList<ICoreWebView2WebResourceRequestedEventHandler> resource_;
  HandlerList<ICoreWebView2WindowCloseRequestedEventHandler> close_requested_;
};

// ---- the controller

class Controller final : public Com<ICoreWebView2Controller3> {
 public:
  Controller(std::shared_ptr<Record> record, ComPtr<WebView> view)
      : record_(std::move(record)), view_(std::move(view)) {}

  // Keyed on the view's closed flag, so after Close every controller call, including a second
  // Close, is refused and counted.
  bool usable(const std::string& what) {
    note(prefix(*record_) + "Controller." + what);
    if (!view_->closed()) return true;
    std::lock_guard lock(fake().mu);
    ++fake().after_close;
    fake().journal.push_back("AFTER CLOSE " + prefix(*record_) + what);
    return false;
  }

  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    if (!usable("put_IsVisible " + std::to_string(visible))) return kInvalidState;
    std::lock_guard lock(fake().mu);
    record_->visible = visible != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
    if (!usable("get_Bounds")) return kInvalidState;
    if (!out) return E_POINTER;
    std::lock_guard lock(fake().mu);
    *out = record_->bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    if (!usable("put_Bounds " + std::to_string(bounds.left) + "," + std::to_string(bounds.top) +
                "," + std::to_string(bounds.right) + "," + std::to_string(bounds.bottom)))
      return kInvalidState;
    std::lock_guard lock(fake().mu);
    record_->bounds = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    if (!usable("MoveFocus " + std::to_string(reason))) return kInvalidState;
    std::lock_guard lock(fake().mu);
    ++record_->focus_moves;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    return usable("NotifyParentWindowPositionChanged") ? S_OK : kInvalidState;
  }
  // Closing the view drops its handlers before the Record is marked closed; the objects themselves
  // live on while the host holds them.
  HRESULT STDMETHODCALLTYPE Close() override {
    if (!usable("Close")) return kInvalidState;
    view_->close();
    std::lock_guard lock(fake().mu);
    record_->closed = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    if (!usable("get_CoreWebView2")) return kInvalidState;
    if (!out) return E_POINTER;
    *out = ComPtr<ICoreWebView2>(view_).detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* out) override {
    if (!usable("get_DefaultBackgroundColor")) return kInvalidState;
    if (!out) return E_POINTER;
    std::lock_guard lock(fake().mu);
    *out = record_->background.value_or(COREWEBVIEW2_COLOR{255, 255, 255, 255});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    if (!usable("put_DefaultBackgroundColor " + std::to_string(c.A) + "," + std::to_string(c.R) +
                "," + std::to_string(c.G) + "," + std::to_string(c.B)))
      return kInvalidState;
    // Semi-transparent colours are refused by the runtime.
    if (c.A != 0 && c.A != 255) return E_INVALIDARG;
    std::lock_guard lock(fake().mu);
    record_->background = c;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* out) override {
    if (!usable("get_RasterizationScale")) return kInvalidState;
    if (!out) return E_POINTER;
    *out = 1.0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL value) override {
    return usable("put_ShouldDetectMonitorScaleChanges " + std::to_string(value)) ? S_OK
                                                                                  : kInvalidState;
  }
  HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) override {
    return usable("put_BoundsMode " + std::to_string(mode)) ? S_OK : kInvalidState;
  }

 protected:
  bool answers(REFIID riid) override {
    return IsEqualIID(riid, ICoreWebView2Controller::iid) ||
           IsEqualIID(riid, ICoreWebView2Controller2::iid) ||
           IsEqualIID(riid, ICoreWebView2Controller3::iid);
  }

 private:
  std::shared_ptr<Record> record_;
  ComPtr<WebView> view_;
};

class ControllerOptions final : public Com<ICoreWebView2ControllerOptions> {
 public:
  // Both values are copied into the new Record when a controller is created with these options.
  HRESULT STDMETHODCALLTYPE put_ProfileName(LPCWSTR value) override {
    note("ControllerOptions.put_ProfileName " + narrow(value));
    profile = narrow(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) override {
    note("ControllerOptions.put_IsInPrivateModeEnabled " + std::to_string(value));
    in_private = value != FALSE;
    return S_OK;
  }
  std::string profile;
  bool in_private = false;

 protected:
  bool answers(REFIID riid) override {
    return IsEqualIID(riid, ICoreWebView2ControllerOptions::iid);
  }
};

// ---- the environment

HeaderList parse_header_block(const std::string& block) {
  HeaderList out;
  size_t at = 0;
  while (at < block.size()) {
    size_t end = block.find('\n', at);
    std::string line = block.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? block.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    out.emplace_back(line.substr(0, colon), value);
  }
  return out;
}

class Environment final : public Com<ICoreWebView2Environment10> {
 public:
  // Its browser process is gone: it makes no web view any more.
  void kill() { dead_ = true; }

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    return create_controller(parent, nullptr, handler);
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    note("Environment.CreateWebResourceResponse " + std::to_string(status));
    if (!out) return E_POINTER;
    // The status and reason are stored unchecked; the header block is parsed and appended after
    // construction.
    auto r = make<Response>(content, status, narrow(reason));
    for (auto& [k, v] : parse_header_block(narrow(headers))) r->headers->list.emplace_back(k, v);
    *out = r.detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
    note("Environment.get_BrowserVersionString");
    // A fixed version string, journaled like every other call.
    return out_string(out, "120.0.0.0");
  }
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** out) override {
    note("Environment10.CreateCoreWebView2ControllerOptions");
    if (!out) return E_POINTER;
    *out = make<ControllerOptions>().detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // The options are cast to the fake's own class, since the host can only have made them through
    // CreateCoreWebView2ControllerOptions.
    return create_controller(parent, static_cast<ControllerOptions*>(options), handler);
  }

 protected:
  bool answers(REFIID riid) override {
    return IsEqualIID(riid, ICoreWebView2Environment::iid) ||
           IsEqualIID(riid, ICoreWebView2Environment2::iid) ||
           IsEqualIID(riid, ICoreWebView2Environment10::iid);
  }

 private:
  bool dead_ = false;

  // The label is the parent's title read at call time. The attempt is journaled before the parent
  // check, so a bad parent still shows up. A dead environment or a handler that fails its query is
  // refused at once; everything else completes later.
  HRESULT create_controller(HWND parent, ControllerOptions* options,
                            ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    wchar_t title[256] = {};
    if (parent) GetWindowTextW(parent, title, 256);
    std::string label = narrow(title);
    note(label + " Environment.CreateCoreWebView2Controller" + (options ? "WithOptions" : ""));
    if (!parent || !IsWindow(parent)) return E_INVALIDARG;
    if (dead_) {
      note(label + " controller asked of an environment whose browser exited");
      return kInvalidState;
    }
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> h;
    if (HRESULT hr = take_handler(handler, &h, "CreateCoreWebView2Controller"); FAILED(hr))
      return hr;
    auto record = std::make_shared<Record>();
    record->label = label;
    record->parent = parent;
    if (options) {
      record->profile = options->profile;
      record->in_private = options->in_private;
    }
    auto self = ComPtr<Environment>::retain(this);
    // Scripted failures are consumed one per creation. A failed creation never reaches records, so
    // no web view appears for it.
    later([self, h, record] {
      bool fail;
      {
        std::lock_guard lock(fake().mu);
        fail = fake().fail_controller > 0;
        if (fail) --fake().fail_controller;
      }
      if (fail) {
        note(record->label + " controller creation fails (scripted)");
        h->Invoke(E_ABORT, nullptr);
        return;
      }
      {
        std::lock_guard lock(fake().mu);
        record->id = fake().next_id++;
        fake().records.push_back(record);
      }
      auto view = make<WebView>(record, self);
      auto controller = make<Controller>(record, view);
      // The argument is borrowed: the host keeps what it AddRefs, and this reference goes.
      h->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
};

// ---- the control channel for tests

std::shared_ptr<Record> find_record(const Json& req) {
  auto& f = fake();
  std::string label = req.value("label", "");
  std::shared_ptr<Record> best;
  for (auto& r : f.records) {
    if (r->label != label) continue;
    if (!best || !r->closed || best->closed) best = r;
  }
  return best;
}

// Values never set by the host are null, and "alive" tells whether the WebView object still
// exists.
Json describe(const Record& r) {
  Json j{{"id", r.id},
         {"label", r.label},
         {"closed", r.closed},
         {"alive", r.view != nullptr},
         {"in_private", r.in_private},
         {"visible", r.visible ? Json(*r.visible) : Json()},
         {"bounds", Json::array({r.bounds.left, r.bounds.top, r.bounds.right, r.bounds.bottom})},
         {"focus_moves", r.focus_moves},
         {"settings", r.settings},
         {"filters", r.filters},
         {"scripts", r.scripts},
         {"executed", r.executed},
         {"posted_json", r.posted_json},
         {"posted_strings", r.posted_strings},
         {"source", r.source},
         {"navigations", r.navigations},
         {"requests", r.requests},
         {"new_windows", r.new_windows},
         {"reloads", r.reloads}};
  if (r.background)
    j["background"] =
        Json::array({r.background->A, r.background->R, r.background->G, r.background->B});
  else
    j["background"] = nullptr;
  j["memory_level"] = r.memory_level ? Json(*r.memory_level) : Json();
  return j;
}

// Anything but an array gives no headers. Each element must be a two-string array; otherwise the
// thrown error becomes an error answer in answer_text.
HeaderList header_list(const Json& j) {
  HeaderList out;
  if (j.is_array())
    for (auto& h : j) out.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
  return out;
}

// Ops that only read state answer while the lock is held. Ops that drive a web view take a
// reference, release the lock, and then call the view, whose work runs later on the UI thread.
Json control(const Json& req) {
  auto& f = fake();
  std::string op = req.value("op", "");
  std::unique_lock lock(f.mu);
  // Clears counters, scripted failures and records, but leaves live and next_id as they were;
  // objects the host still holds keep their Records.
  if (op == "reset") {
    f.journal = Json::array();
    f.exports = Json::array();
    f.traps = f.wrong_thread = f.after_close = f.network = f.unanswered = 0;
    f.fail_environment = f.fail_controller = 0;
    f.without_19 = false;
    f.eval_value = "null";
    f.records.clear();
    return Json::object();
  }
  if (op == "configure") {
    f.fail_environment = req.value("fail_environment", f.fail_environment);
    f.fail_controller = req.value("fail_controller", f.fail_controller);
    f.without_19 = req.value("without_19", f.without_19);
    // Kept as JSON text: {"eval_value": 5} stores "5", and {"eval_value": "x"} stores "\"x\"".
    if (req.contains("eval_value")) f.eval_value = req["eval_value"].dump();
    return Json::object();
  }
  if (op == "journal") return f.journal;
  if (op == "exports") return f.exports;
  if (op == "counters")
    return Json{
        {"traps", f.traps},     {"wrong_thread", f.wrong_thread}, {"after_close", f.after_close},
        {"network", f.network}, {"unanswered", f.unanswered},     {"live", f.live.load()}};
  if (op == "windows") {
    Json out = Json::array();
    for (auto& r : f.records) out.push_back(describe(*r));
    return out;
  }
  auto record = find_record(req);
  if (!record) return Json{{"error", "no web view labelled `" + req.value("label", "") + "`"}};
  if (op == "window") return describe(*record);
  // A from at or past the end gives empty arrays, while count always tells the total.
  if (op == "posted") {
    // Only what was posted from index `from` on, with the tick count of each post: cheap
    // enough to poll at a short interval, and it tells how long ago a message came.
    const std::size_t from = req.value("from", std::size_t{0});
    Json messages = Json::array(), at = Json::array();
    for (std::size_t i = from; i < record->posted_json.size(); ++i) {
      messages.push_back(record->posted_json[i]);
      at.push_back(record->posted_json_at[i]);
    }
    return Json{{"count", record->posted_json.size()}, {"messages", messages}, {"at", at}};
  }
  // Ids are shared across kinds, so one id finds a request, a navigation or a new window.
  if (op == "request") {
    Json* e = find_entry(record->requests, req.value("id", 0));
    if (!e) e = find_entry(record->navigations, req.value("id", 0));
    if (!e) e = find_entry(record->new_windows, req.value("id", 0));
    return e ? *e : Json{{"error", "no such request"}};
  }
  WebView* raw = record->view;
  if (!raw || raw->closed())
    return Json{{"error", "the web view `" + record->label + "` is closed"}};
  // The reference keeps the view alive after the lock is released below.
  auto view = ComPtr<WebView>::retain(raw);
  lock.unlock();
  if (op == "navigate")
    return Json{{"id", view->start_navigation(req.value("uri", ""), req.value("user", true))}};
  if (op == "resource")
    return Json{{"id", view->request(req.value("uri", ""), req.value("method", "GET"),
                                     header_list(req.value("headers", Json())),
                                     COREWEBVIEW2_WEB_RESOURCE_CONTEXT(req.value("context", 0)))}};
  if (op == "new_window") return Json{{"id", view->new_window(req.value("uri", ""))}};
  if (op == "process_failed") {
    auto kind = COREWEBVIEW2_PROCESS_FAILED_KIND(req.value("kind", 1));
    if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      view->process_failed(kind);
      return Json::object();
    }
    // The browser process serves every web view of its environment: each of them hears of its
    // end, and the environment makes no web view any more.
    Environment* env = view->environment();
    std::vector<ComPtr<WebView>> views;
    {
      std::lock_guard again(f.mu);
      for (auto& r : f.records)
        if (r->view && !r->view->closed() && r->view->environment() == env)
          views.push_back(ComPtr<WebView>::retain(r->view));
    }
    if (env) env->kill();
    for (auto& v : views) v->process_failed(kind);
    // Answers how many web views were told.
    return Json{{"views", views.size()}};
  }
  if (op == "web_message" || op == "page_ready") {
    std::string source = req.value("source", "");
    std::string text = req.value("message", "");
    // The token is taken from the last stored script carrying one; without a given source the
    // page's current source is used.
    if (op == "page_ready") {
      // Plays the page's side: the facilities script carries the window's token as a literal.
      std::string token;
      {
        std::lock_guard again(f.mu);
        static const std::regex kToken(R"re(var token = "([^"]*)")re");
        std::smatch m;
        for (auto& s : record->scripts)
          if (std::regex_search(s, m, kToken)) token = m[1];
        if (source.empty()) source = record->source;
      }
      if (token.empty()) return Json{{"error", "no facilities script with a token"}};
      text = Json{{"t", "ready"}, {"token", token}}.dump();
    }
    // The runtime raises WebMessageReceived for the top-level document only; a sub-frame's
    // message goes to that frame's own object, which nobody here has asked for.
    if (req.value("frame", "top") != "top") {
      std::lock_guard again(f.mu);
      f.journal.push_back(record->label + " message from a sub-frame, not raised");
      return Json{{"raised", false}};
    }
    view->message(source, text);
    return Json{{"raised", true}, {"message", text}};
  }
  return Json{{"error", "unknown op `" + op + "`"}};
}

// An empty request is read as "{}". Parse and access errors become {"error": ...}, and the dump
// replaces invalid UTF-8 rather than throwing.
std::string answer_text(const std::string& request) {
  Json result;
  try {
    result = control(Json::parse(request.empty() ? "{}" : request));
  } catch (const std::exception& e) {
    result = Json{{"error", e.what()}};
  }
  return result.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The same control for a test in another process (a black-box run of a whole program): one
// connection, one request line, one answer line. Only when FAKE_WV2_PIPE names the pipe.
void serve_pipe(std::wstring name) {
  for (;;) {
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 1 << 16, 1 << 16, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return;
    // ERROR_PIPE_CONNECTED means the client connected between creation and the wait, which still
    // counts as connected.
    if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      std::string in;
      char buf[4096];
      DWORD got = 0;
      // Reads until a newline arrives, the peer stops sending, or 16 MiB have been read; only the
      // text before the first newline is answered.
      while (in.find('\n') == std::string::npos && in.size() < (1u << 24) &&
             ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0)
        in.append(buf, got);
      std::string out = answer_text(in.substr(0, in.find('\n'))) + "\n";
      DWORD put = 0;
      WriteFile(pipe, out.data(), DWORD(out.size()), &put, nullptr);
      FlushFileBuffers(pipe);
      DisconnectNamedPipe(pipe);
    }
    CloseHandle(pipe);
  }
}

// No pipe is served when the variable is missing or longer than the 256-unit buffer.
void start_pipe_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    wchar_t name[256] = {};
    DWORD n = GetEnvironmentVariableW(L"FAKE_WV2_PIPE", name, 256);
    if (n == 0 || n >= 256) return;
    std::thread(serve_pipe, std::wstring(name)).detach();
  });
}

}  // namespace

// ---- exports

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        BOOL check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Creating the poster first makes the calling thread the UI thread, so "thread" is true for the
  // first call and false for a later call from another thread.
  ensure_poster();
  start_pipe_once();
  Json call{{"check_running_instance", check_running_instance != FALSE},
            {"runtime_type", runtime_type},
            {"user_data_folder", narrow(user_data_folder)},
            {"thread", GetCurrentThreadId() == fake().ui_thread}};
  // The options are queried for their IID, and each getter's result is recorded; a getter that
  // fails leaves an empty string.
  if (options) {
    auto o = ComPtr<IUnknown>::retain(options).as<ICoreWebView2EnvironmentOptions>();
    call["options_answer_their_iid"] = bool(o);
    if (o) {
      CoTaskString args, language, version;
      // Starts TRUE, so a getter that writes nothing reports true.
      BOOL sso = TRUE;
      o->get_AdditionalBrowserArguments(args.put());
      o->get_Language(language.put());
      o->get_TargetCompatibleBrowserVersion(version.put());
      o->get_AllowSingleSignOnUsingOSPrimaryAccount(&sso);
      call["additional_browser_arguments"] = narrow(args.get());
      call["language"] = narrow(language.get());
      call["target_compatible_browser_version"] = narrow(version.get());
      call["allow_single_sign_on"] = sso != FALSE;
    }
  }
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> h;
  // A handler that fails its query is still recorded in exports and the journal before the export
  // returns the failure.
  HRESULT hr = take_handler(handler, &h, "CreateCoreWebView2Environment");
  call["handler_answers_its_iid"] = SUCCEEDED(hr);
  {
    std::lock_guard lock(fake().mu);
    fake().exports.push_back(call);
  }
  note("CreateWebViewEnvironmentWithOptionsInternal " + call.dump());
  if (FAILED(hr)) return hr;
  // The environment is handed over borrowed; when this task ends, only the host's own references
  // keep it alive.
  later([h] {
    bool fail;
    {
      std::lock_guard lock(fake().mu);
      fail = fake().fail_environment > 0;
      if (fail) --fake().fail_environment;
    }
    if (fail) {
      note("environment creation fails (scripted)");
      h->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
      return;
    }
    auto env = make<Environment>();
    h->Invoke(S_OK, env.get());
  });
  return S_OK;
}

// S_FALSE keeps the DLL loaded, so its window procedure, pipe thread and leaked state stay valid.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
  return S_FALSE;
}

// JSON request in, JSON answer out; the answer stays valid until the calling thread's next call.
extern "C" __declspec(dllexport) const char* fake_wv2_control(const char* request) {
  // Per-thread storage keeps each thread's answer apart; a null request is read as an empty one.
  static thread_local std::string answer;
  answer = answer_text(request ? request : "");
  return answer.c_str();
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // The trap hook is installed once, when the DLL is loaded into the process.
  if (reason == DLL_PROCESS_ATTACH) unused_slot_hook = trap;
  return TRUE;
}

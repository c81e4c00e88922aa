// Our own declarations of the part of the WebView2 COM surface this backend uses. There is no
// SDK here: every interface below was typed by hand from a table of IIDs and vtable slots that
// was cross-checked between independent public sources:
//   [idl]  the SDK's WebView2.idl and its MIDL header WebView2.h, release 1.0.3415-prerelease
//          (re-published as pparaxan/WebView2 @ ff127ad);
//   [rs]   windows-rs bindings generated from the SDK 1.0.3800.47 winmd
//          (wravery/webview2-rs @ edc2caf, crates/bindings/src/bindings.rs);
//   [ahk]  a hand-written AutoHotkey binding calling every method by explicit slot number
//          (thqby/ahk2_lib @ 559839b, WebView2/WebView2.ahk, SDK 1.0.2903.40);
//   [go]   hand-written Go vtables (wailsapp/go-webview2 @ 414faba, pkg/edge/*.go);
//   [2020] a 2020 pre-release header (jchv/webview2-in-mingw @ c003dd6): slot order only, its
//          IIDs predate 1.0 and are all different;
//   [str]  exact-string searches of unrelated hand-written files for a handler's IID.
// Each interface names the sources its IID and slots agree in. Slots count QueryInterface as 0.
//
// Methods we call are pure virtual at their slot. Slots we never call are filled by `gap_N`
// placeholders, so that everything after them lands where the runtime expects it; a call to
// one reaches unused_slot(), which a test double can point at a trap. The backend must
// QueryInterface for every versioned interface (Controller2, _19, Settings3...) and never call
// a later method through an earlier pointer: a runtime (or a fake) may implement only the base.
//
// x64 ABI notes: STDMETHODCALLTYPE is ignored (one calling convention); a RECT by value is
// passed as a pointer to a caller's copy, which both sides get right only when both declare it
// by value; COREWEBVIEW2_COLOR fits one register. Out-strings are CoTaskMemAlloc'd by the callee
// and freed by the caller with CoTaskMemFree, in both directions.
#pragma once

#include <objbase.h>
#include <unknwn.h>
#include <windows.h>

#include <eventtoken.h>

#include <algorithm>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace orvane::fw::wv2 {

// Marks interfaces whose IID we never need: ComPtr::as<> and Handler refuse to compile for them
// rather than silently using the IID of a base.
struct NoIid {};

// What a placeholder slot does when called. Null (the default) answers E_NOTIMPL; a test double
// sets it to record the call as a failure.
inline void (*unused_slot_hook)(const char* iface, int slot) = nullptr;

inline HRESULT unused_slot(const char* iface, int slot) {
  if (unused_slot_hook) unused_slot_hook(iface, slot);
  return E_NOTIMPL;
}

#define WV2_GAP(iface, n)                       \
  virtual HRESULT STDMETHODCALLTYPE gap_##n() { \
    return unused_slot(#iface, n);              \
  }

// ---------------------------------------------------------------------------------------------
// Enumerations and plain records

enum COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL : int {
  COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL = 0,
  COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW = 1,
};

enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : int {
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT = 1,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET = 2,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE = 3,
};

enum COREWEBVIEW2_MOVE_FOCUS_REASON : int {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};

enum COREWEBVIEW2_PROCESS_FAILED_KIND : int {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
};

enum COREWEBVIEW2_BOUNDS_MODE : int {
  COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS = 0,
  COREWEBVIEW2_BOUNDS_MODE_USE_RASTERIZATION_SCALE = 1,
};

// Only the type matters to us; 0 is "unknown".
enum COREWEBVIEW2_WEB_ERROR_STATUS : int { COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN = 0 };

// Only A = 0 (transparent) and A = 255 are accepted; anything else is E_INVALIDARG.
struct COREWEBVIEW2_COLOR {
  BYTE A;
  BYTE R;
  BYTE G;
  BYTE B;
};
static_assert(sizeof(COREWEBVIEW2_COLOR) == 4);

// The runtime's file version that matches the newest interface declared here (_19, SDK
// 1.0.1823.32); the options object reports it as the target compatible version.
inline constexpr wchar_t kTargetCompatibleBrowserVersion[] = L"114.0.1823.32";

// ---------------------------------------------------------------------------------------------
// Forward declarations

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2ControllerOptions;
struct ICoreWebView2Deferral;
struct ICoreWebView2Environment;
struct ICoreWebView2HttpHeadersCollectionIterator;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2HttpResponseHeaders;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceResponse;

// ---------------------------------------------------------------------------------------------
// Implemented by us: the environment options and the handlers. Every slot is declared.

// IID: idl, rs, ahk (its options object's QI map). Slots 3-10: idl, rs.
struct ICoreWebView2EnvironmentOptions : IUnknown {
  static constexpr IID iid = {
      0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;      // 3
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;      // 4
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;                        // 5
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;                        // 6
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;  // 8
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

// IID: idl, rs, str (9 files). Invoke at 3: idl, 2020, rs, go.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  static constexpr IID iid = {
      0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                           ICoreWebView2Environment* result) = 0;  // 3
};

// IID: idl, rs, str (Go, Nim, C#). Invoke at 3: idl, 2020, rs, go.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  static constexpr IID iid = {
      0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                           ICoreWebView2Controller* result) = 0;  // 3
};

// IID: idl, rs, str (10 files). Invoke at 3: idl, 2020, rs.
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  static constexpr IID iid = {
      0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

// IID: idl, rs, str. Invoke at 3: idl, 2020, rs, go.
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  static constexpr IID iid = {
      0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

// IID: idl, rs, str. Invoke at 3: idl, 2020, rs.
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  static constexpr IID iid = {
      0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// IID: idl, rs, str. Invoke at 3: idl, 2020, rs, go.
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  static constexpr IID iid = {
      0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// IID: idl, rs, str. Invoke at 3: idl, 2020, rs, go.
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  static constexpr IID iid = {
      0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// IID: idl, rs, str (10 files). Invoke at 3: idl, 2020, rs, go.
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  static constexpr IID iid = {
      0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

// IID: idl, rs, str (10 files). Invoke at 3: idl, 2020, rs.
struct ICoreWebView2WindowCloseRequestedEventHandler : IUnknown {
  static constexpr IID iid = {
      0x5c19e9e0, 0x092f, 0x486b, {0xaf, 0xfa, 0xca, 0x82, 0x31, 0x91, 0x30, 0x39}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};

// IID: idl, rs, str (a C# raw interop file). Invoke at 3: idl, 2020, rs, go.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  static constexpr IID iid = {
      0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR id) = 0;
};

// IID: idl, rs, str (Python, Go). Invoke at 3: idl, 2020, rs, go.
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  static constexpr IID iid = {
      0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR resultObjectAsJson) = 0;
};

// IID: idl, rs, str (10 files). Invoke at 3: idl, 2020, rs.
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler : IUnknown {
  static constexpr IID iid = {
      0x5c4889f0, 0x5ef6, 0x4c5a, {0x95, 0x2c, 0xd8, 0xf1, 0xb9, 0x2d, 0x05, 0x74}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR returnObjectAsJson) = 0;
};

// ---------------------------------------------------------------------------------------------
// The environment. Chain (own slots): Environment 3-7, 2: 8, 3: 9-10, 4: 11, 5: 12-13, 6: 14,
// 7: 15, 8: 16-18, 9: 19, 10: 20-22.

// IID: idl, rs, ahk. Slots: idl, 2020, rs, go, ahk (5 of 5 stated).
struct ICoreWebView2Environment : IUnknown {
  static constexpr IID iid = {
      0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) = 0;           // 4
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* versionInfo) = 0;  // 5
  WV2_GAP(ICoreWebView2Environment, 6)
  WV2_GAP(ICoreWebView2Environment, 7)
};

// IID: idl, rs, ahk. Slots: idl, rs, ahk (1 of 1).
struct ICoreWebView2Environment2 : ICoreWebView2Environment {
  static constexpr IID iid = {
      0x41f3632b, 0x5ef4, 0x404f, {0xad, 0x82, 0x2d, 0x60, 0x6c, 0x5a, 0x9a, 0x21}};
  WV2_GAP(ICoreWebView2Environment2, 8)
};

struct ICoreWebView2Environment3 : ICoreWebView2Environment2 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2Environment3, 9)
  WV2_GAP(ICoreWebView2Environment3, 10)
};

struct ICoreWebView2Environment4 : ICoreWebView2Environment3 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2Environment4, 11)
};

struct ICoreWebView2Environment5 : ICoreWebView2Environment4 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2Environment5, 12)
  WV2_GAP(ICoreWebView2Environment5, 13)
};

struct ICoreWebView2Environment6 : ICoreWebView2Environment5 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2Environment6, 14)
};

struct ICoreWebView2Environment7 : ICoreWebView2Environment6 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2Environment7, 15)
};

struct ICoreWebView2Environment8 : ICoreWebView2Environment7 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2Environment8, 16)
  WV2_GAP(ICoreWebView2Environment8, 17)
  WV2_GAP(ICoreWebView2Environment8, 18)
};

struct ICoreWebView2Environment9 : ICoreWebView2Environment8 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2Environment9, 19)
};

// In-private controllers. IID: idl, rs, ahk. Slots: idl, rs, ahk (3 of 3).
struct ICoreWebView2Environment10 : ICoreWebView2Environment9 {
  static constexpr IID iid = {
      0xee0eb9df, 0x6f12, 0x46ce, {0xb5, 0x3f, 0x3f, 0x47, 0xb9, 0xc9, 0x28, 0xe0}};
  virtual HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) = 0;  // 20
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parentWindow, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 21
  WV2_GAP(ICoreWebView2Environment10, 22)
};

// IID: idl, rs, ahk. Slots: idl, rs, ahk (4 of 4).
struct ICoreWebView2ControllerOptions : IUnknown {
  static constexpr IID iid = {
      0x12aae616, 0x8ccb, 0x44ec, {0xbc, 0xb3, 0xeb, 0x18, 0x31, 0x88, 0x16, 0x35}};
  WV2_GAP(ICoreWebView2ControllerOptions, 3)
  virtual HRESULT STDMETHODCALLTYPE put_ProfileName(LPCWSTR value) = 0;  // 4
  WV2_GAP(ICoreWebView2ControllerOptions, 5)
  virtual HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) = 0;  // 6
};

// ---------------------------------------------------------------------------------------------
// The controller (the web view's place in our window).

// IID: idl, rs, ahk. Slots: idl, 2020, rs, go, ahk (25 of 25).
struct ICoreWebView2Controller : IUnknown {
  static constexpr IID iid = {
      0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
  WV2_GAP(ICoreWebView2Controller, 3)
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;  // 4
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;       // 5
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;        // 6
  WV2_GAP(ICoreWebView2Controller, 7)
  WV2_GAP(ICoreWebView2Controller, 8)
  WV2_GAP(ICoreWebView2Controller, 9)
  WV2_GAP(ICoreWebView2Controller, 10)
  WV2_GAP(ICoreWebView2Controller, 11)
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;  // 12
  WV2_GAP(ICoreWebView2Controller, 13)
  WV2_GAP(ICoreWebView2Controller, 14)
  WV2_GAP(ICoreWebView2Controller, 15)
  WV2_GAP(ICoreWebView2Controller, 16)
  WV2_GAP(ICoreWebView2Controller, 17)
  WV2_GAP(ICoreWebView2Controller, 18)
  WV2_GAP(ICoreWebView2Controller, 19)
  WV2_GAP(ICoreWebView2Controller, 20)
  WV2_GAP(ICoreWebView2Controller, 21)
  WV2_GAP(ICoreWebView2Controller, 22)
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;             // 23
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                         // 24
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;  // 25
};

// IID: idl, rs, ahk (public code also carries two invented IIDs for this one). Slots: idl, rs,
// go, ahk (2 of 2).
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  static constexpr IID iid = {
      0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
  virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) = 0;
};

// Declared for completeness of the chain; its defaults (raw-pixel bounds, automatic scale
// detection) are what we want. IID: idl, rs, ahk. Slots: idl, rs, go, ahk (8 of 8).
struct ICoreWebView2Controller3 : ICoreWebView2Controller2 {
  static constexpr IID iid = {
      0xf9614724, 0x5d2b, 0x41dc, {0xae, 0xf7, 0x73, 0xd6, 0x2b, 0x51, 0x54, 0x3b}};
  virtual HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) = 0;  // 28
  WV2_GAP(ICoreWebView2Controller3, 29)
  WV2_GAP(ICoreWebView2Controller3, 30)
  virtual HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL value) = 0;  // 31
  WV2_GAP(ICoreWebView2Controller3, 32)
  WV2_GAP(ICoreWebView2Controller3, 33)
  WV2_GAP(ICoreWebView2Controller3, 34)
  virtual HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE boundsMode) = 0;
};

// ---------------------------------------------------------------------------------------------
// The web view. Chain (own slots): ICoreWebView2 3-60, _2 61-67, _3 68-72, _4 73-76, _5 77-78,
// _6 79, _7 80, _8 81-87, _9 88-96, _10 97-98, _11 99-101, _12 102-104, _13 105, _14 106-108,
// _15 109-112, _16 113-115, _17 116, _18 117-118, _19 119-120.

// IID: idl, rs, ahk. Slots: idl, 2020, rs, go, ahk (58 of 58).
struct ICoreWebView2 : IUnknown {
  static constexpr IID iid = {
      0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;                         // 4
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                           // 5
  WV2_GAP(ICoreWebView2, 6)
  virtual HRESULT STDMETHODCALLTYPE
  add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* eventHandler,
                         EventRegistrationToken* token) = 0;  // 7
  WV2_GAP(ICoreWebView2, 8)
  WV2_GAP(ICoreWebView2, 9)
  WV2_GAP(ICoreWebView2, 10)
  WV2_GAP(ICoreWebView2, 11)
  WV2_GAP(ICoreWebView2, 12)
  WV2_GAP(ICoreWebView2, 13)
  WV2_GAP(ICoreWebView2, 14)
  virtual HRESULT STDMETHODCALLTYPE
  add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* eventHandler,
                          EventRegistrationToken* token) = 0;  // 15
  WV2_GAP(ICoreWebView2, 16)
  WV2_GAP(ICoreWebView2, 17)
  WV2_GAP(ICoreWebView2, 18)
  WV2_GAP(ICoreWebView2, 19)
  WV2_GAP(ICoreWebView2, 20)
  WV2_GAP(ICoreWebView2, 21)
  WV2_GAP(ICoreWebView2, 22)
  WV2_GAP(ICoreWebView2, 23)
  WV2_GAP(ICoreWebView2, 24)
  virtual HRESULT STDMETHODCALLTYPE
  add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* eventHandler,
                    EventRegistrationToken* token) = 0;  // 25
  WV2_GAP(ICoreWebView2, 26)
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;  // 27
  WV2_GAP(ICoreWebView2, 28)
  virtual HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;  // 29
  WV2_GAP(ICoreWebView2, 30)
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;                                            // 31
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;      // 32
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;  // 33
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
  WV2_GAP(ICoreWebView2, 35)
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR methodName, LPCWSTR parametersAsJson,
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) = 0;  // 36
  WV2_GAP(ICoreWebView2, 37)
  WV2_GAP(ICoreWebView2, 38)
  WV2_GAP(ICoreWebView2, 39)
  WV2_GAP(ICoreWebView2, 40)
  WV2_GAP(ICoreWebView2, 41)
  WV2_GAP(ICoreWebView2, 42)
  WV2_GAP(ICoreWebView2, 43)
  virtual HRESULT STDMETHODCALLTYPE
  add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* eventHandler,
                         EventRegistrationToken* token) = 0;  // 44
  WV2_GAP(ICoreWebView2, 45)
  WV2_GAP(ICoreWebView2, 46)
  WV2_GAP(ICoreWebView2, 47)
  WV2_GAP(ICoreWebView2, 48)
  WV2_GAP(ICoreWebView2, 49)
  WV2_GAP(ICoreWebView2, 50)
  WV2_GAP(ICoreWebView2, 51)
  WV2_GAP(ICoreWebView2, 52)
  WV2_GAP(ICoreWebView2, 53)
  WV2_GAP(ICoreWebView2, 54)
  virtual HRESULT STDMETHODCALLTYPE
  add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* eventHandler,
                           EventRegistrationToken* token) = 0;  // 55
  WV2_GAP(ICoreWebView2, 56)
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;  // 57
  WV2_GAP(ICoreWebView2, 58)
  virtual HRESULT STDMETHODCALLTYPE
  add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* eventHandler,
                           EventRegistrationToken* token) = 0;  // 59
  WV2_GAP(ICoreWebView2, 60)
};

// The versions between the base and _19 add nothing we call; only their slot counts matter.
struct ICoreWebView2_2 : ICoreWebView2 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2_2, 61)
  WV2_GAP(ICoreWebView2_2, 62)
  WV2_GAP(ICoreWebView2_2, 63)
  WV2_GAP(ICoreWebView2_2, 64)
  WV2_GAP(ICoreWebView2_2, 65)
  WV2_GAP(ICoreWebView2_2, 66)
  WV2_GAP(ICoreWebView2_2, 67)
};
struct ICoreWebView2_3 : ICoreWebView2_2 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2_3, 68)
  WV2_GAP(ICoreWebView2_3, 69)
  WV2_GAP(ICoreWebView2_3, 70)
  WV2_GAP(ICoreWebView2_3, 71)
  WV2_GAP(ICoreWebView2_3, 72)
};
struct ICoreWebView2_4 : ICoreWebView2_3 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2_4, 73)
  WV2_GAP(ICoreWebView2_4, 74)
  WV2_GAP(ICoreWebView2_4, 75)
  WV2_GAP(ICoreWebView2_4, 76)
};
struct ICoreWebView2_5 : ICoreWebView2_4 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2_5, 77)
  WV2_GAP(ICoreWebView2_5, 78)
};
struct ICoreWebView2_6 : ICoreWebView2_5 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2_6, 79)
};
struct ICoreWebView2_7 : ICoreWebView2_6 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2_7, 80)
};
struct ICoreWebView2_8 : ICoreWebView2_7 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2_8, 81)
  WV2_GAP(ICoreWebView2_8, 82)
  WV2_GAP(ICoreWebView2_8, 83)
  WV2_GAP(ICoreWebView2_8, 84)
  WV2_GAP(ICoreWebView2_8, 85)
  WV2_GAP(ICoreWebView2_8, 86)
  WV2_GAP(ICoreWebView2_8, 87)
};
struct ICoreWebView2_9 : ICoreWebView2_8 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2_9, 88)
  WV2_GAP(ICoreWebView2_9, 89)
  WV2_GAP(ICoreWebView2_9, 90)
  WV2_GAP(ICoreWebView2_9, 91)
  WV2_GAP(ICoreWebView2_9, 92)
  WV2_GAP(ICoreWebView2_9, 93)
  WV2_GAP(ICoreWebView2_9, 94)
  WV2_GAP(ICoreWebView2_9, 95)
  WV2_GAP(ICoreWebView2_9, 96)
};
struct ICoreWebView2_10 : ICoreWebView2_9 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2_10, 97)
  WV2_GAP(ICoreWebView2_10, 98)
};
struct ICoreWebView2_11 : ICoreWebView2_10 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2_11, 99)
  WV2_GAP(ICoreWebView2_11, 100)
  WV2_GAP(ICoreWebView2_11, 101)
};
struct ICoreWebView2_12 : ICoreWebView2_11 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2_12, 102)
  WV2_GAP(ICoreWebView2_12, 103)
  WV2_GAP(ICoreWebView2_12, 104)
};
struct ICoreWebView2_13 : ICoreWebView2_12 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2_13, 105)
};
struct ICoreWebView2_14 : ICoreWebView2_13 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2_14, 106)
  WV2_GAP(ICoreWebView2_14, 107)
  WV2_GAP(ICoreWebView2_14, 108)
};
struct ICoreWebView2_15 : ICoreWebView2_14 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2_15, 109)
  WV2_GAP(ICoreWebView2_15, 110)
  WV2_GAP(ICoreWebView2_15, 111)
  WV2_GAP(ICoreWebView2_15, 112)
};
struct ICoreWebView2_16 : ICoreWebView2_15 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2_16, 113)
  WV2_GAP(ICoreWebView2_16, 114)
  WV2_GAP(ICoreWebView2_16, 115)
};
struct ICoreWebView2_17 : ICoreWebView2_16 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2_17, 116)
};
struct ICoreWebView2_18 : ICoreWebView2_17 {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2_18, 117)
  WV2_GAP(ICoreWebView2_18, 118)
};

// The memory hint (runtime 1.0.1823.32 and later; older ones refuse the QI). IID: idl, rs, ahk.
// Slots 119-120: idl, rs, ahk (2 of 2). One public generated binding puts them at 3-4: wrong.
struct ICoreWebView2_19 : ICoreWebView2_18 {
  static constexpr IID iid = {
      0x6921f954, 0x79b0, 0x437f, {0xa9, 0x97, 0xc8, 0x58, 0x11, 0x89, 0x7c, 0x68}};
  virtual HRESULT STDMETHODCALLTYPE
  get_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL* level) = 0;  // 119
  virtual HRESULT STDMETHODCALLTYPE
  put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) = 0;  // 120
};

// ---------------------------------------------------------------------------------------------
// Settings. Chain (own slots): Settings 3-20, 2: 21-22, 3: 23-24, 4: 25-28, 5: 29-30, 6: 31-32.

// IID: idl, rs, ahk. Slots: idl, 2020, rs, go, ahk (18 of 18).
struct ICoreWebView2Settings : IUnknown {
  static constexpr IID iid = {
      0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
  WV2_GAP(ICoreWebView2Settings, 3)
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL isScriptEnabled) = 0;  // 4
  WV2_GAP(ICoreWebView2Settings, 5)
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL isWebMessageEnabled) = 0;  // 6
  WV2_GAP(ICoreWebView2Settings, 7)
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;  // 8
  WV2_GAP(ICoreWebView2Settings, 9)
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL isStatusBarEnabled) = 0;  // 10
  WV2_GAP(ICoreWebView2Settings, 11)
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL areDevToolsEnabled) = 0;  // 12
  WV2_GAP(ICoreWebView2Settings, 13)
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;  // 14
  WV2_GAP(ICoreWebView2Settings, 15)
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;  // 16
  WV2_GAP(ICoreWebView2Settings, 17)
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;  // 18
  WV2_GAP(ICoreWebView2Settings, 19)
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) = 0;  // 20
};

struct ICoreWebView2Settings2 : ICoreWebView2Settings {
  static constexpr NoIid iid{};
  WV2_GAP(ICoreWebView2Settings2, 21)
  WV2_GAP(ICoreWebView2Settings2, 22)
};

// IID: idl, rs, ahk. Slots: idl, rs, go, ahk (2 of 2).
struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
  static constexpr IID iid = {
      0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
  WV2_GAP(ICoreWebView2Settings3, 23)
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) = 0;  // 24
};

// IID: idl, rs, ahk. Slots: idl, rs, go, ahk (4 of 4).
struct ICoreWebView2Settings4 : ICoreWebView2Settings3 {
  static constexpr IID iid = {
      0xcb56846c, 0x4168, 0x4d53, {0xb0, 0x4f, 0x03, 0xb6, 0xd6, 0x79, 0x6f, 0xf2}};
  WV2_GAP(ICoreWebView2Settings4, 25)
  virtual HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL value) = 0;  // 26
  WV2_GAP(ICoreWebView2Settings4, 27)
  virtual HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL value) = 0;  // 28
};

// IID: idl, rs, ahk. Slots: idl, rs, go, ahk (2 of 2).
struct ICoreWebView2Settings5 : ICoreWebView2Settings4 {
  static constexpr IID iid = {
      0x183e7052, 0x1d03, 0x43a0, {0xab, 0x99, 0x98, 0xe0, 0x43, 0xb6, 0x6b, 0x39}};
  WV2_GAP(ICoreWebView2Settings5, 29)
  virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL value) = 0;  // 30
};

// IID: idl, rs, ahk. Slots: idl, rs, go, ahk (2 of 2).
struct ICoreWebView2Settings6 : ICoreWebView2Settings5 {
  static constexpr IID iid = {
      0x11cb3acd, 0x9bc8, 0x43b8, {0x83, 0xbf, 0xf4, 0x07, 0x53, 0x71, 0x4f, 0x87}};
  WV2_GAP(ICoreWebView2Settings6, 31)
  virtual HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL value) = 0;  // 32
};

// ---------------------------------------------------------------------------------------------
// Event arguments and the objects they hand out.

// IID: idl, rs, ahk. Slots: idl, 2020, rs, ahk (7 of 7).
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  static constexpr IID iid = {
      0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  WV2_GAP(ICoreWebView2NavigationStartingEventArgs, 4)
  WV2_GAP(ICoreWebView2NavigationStartingEventArgs, 5)
  WV2_GAP(ICoreWebView2NavigationStartingEventArgs, 6)
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;                // 7
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;                 // 8
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigationId) = 0;  // 9
};

// IID: idl, rs, ahk. Slots: idl, 2020, rs, go, ahk (3 of 3).
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  static constexpr IID iid = {
      0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* isSuccess) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE
  get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* webErrorStatus) = 0;         // 4
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigationId) = 0;  // 5
};

// IID: idl, rs, ahk. Slots: idl, rs, ahk (8 of 8).
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  static constexpr IID iid = {
      0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  WV2_GAP(ICoreWebView2NewWindowRequestedEventArgs, 4)
  WV2_GAP(ICoreWebView2NewWindowRequestedEventArgs, 5)
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;  // 6
  WV2_GAP(ICoreWebView2NewWindowRequestedEventArgs, 7)
  WV2_GAP(ICoreWebView2NewWindowRequestedEventArgs, 8)
  WV2_GAP(ICoreWebView2NewWindowRequestedEventArgs, 9)
  WV2_GAP(ICoreWebView2NewWindowRequestedEventArgs, 10)
};

// Raised for the top-level document only. IID: idl, rs, ahk. Slots: idl, 2020, rs, ahk (3 of
// 3). A hand-written Go file adds a 7th slot that belongs to ...EventArgs2: never call it here.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  static constexpr IID iid = {
      0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;                      // 3
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* webMessageAsJson) = 0;  // 4
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* webMessageAsString) = 0;
};

// IID: idl, rs, ahk. Slots: idl, 2020, rs, go, ahk (5 of 5).
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  static constexpr IID iid = {
      0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_Response(ICoreWebView2WebResourceResponse** response) = 0;  // 4
  virtual HRESULT STDMETHODCALLTYPE
  put_Response(ICoreWebView2WebResourceResponse* response) = 0;                         // 5
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;  // 6
  virtual HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) = 0;  // 7
};

// IID: idl, rs, ahk. Slots: idl, 2020, rs, go, ahk (7 of 7).
struct ICoreWebView2WebResourceRequest : IUnknown {
  static constexpr IID iid = {
      0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  WV2_GAP(ICoreWebView2WebResourceRequest, 4)
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;  // 5
  WV2_GAP(ICoreWebView2WebResourceRequest, 6)
  WV2_GAP(ICoreWebView2WebResourceRequest, 7)
  WV2_GAP(ICoreWebView2WebResourceRequest, 8)
  virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) = 0;
};

// IID: idl, rs, ahk. Slots: idl, 2020, rs, go, ahk (5 of 6 stated; the sixth is the author's
// name for Contains, at the right slot).
struct ICoreWebView2HttpRequestHeaders : IUnknown {
  static constexpr IID iid = {
      0xe86cac0e, 0x5523, 0x465c, {0xb5, 0x36, 0x8f, 0xb9, 0xfc, 0x8c, 0x8c, 0x60}};
  virtual HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) = 0;  // 3
  WV2_GAP(ICoreWebView2HttpRequestHeaders, 4)
  WV2_GAP(ICoreWebView2HttpRequestHeaders, 5)
  WV2_GAP(ICoreWebView2HttpRequestHeaders, 6)
  WV2_GAP(ICoreWebView2HttpRequestHeaders, 7)
  virtual HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) = 0;  // 8
};

// IID: idl, rs, ahk. Slots: idl, 2020, rs, go, ahk (2 of 2).
struct ICoreWebView2HttpHeadersCollectionIterator : IUnknown {
  static constexpr IID iid = {
      0x0702fc30, 0xf43b, 0x47bb, {0xab, 0x52, 0xa4, 0x2c, 0xb5, 0x52, 0xad, 0x9f}};
  virtual HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* hasCurrent) = 0;         // 4
  virtual HRESULT STDMETHODCALLTYPE MoveNext(BOOL* hasNext) = 0;                        // 5
};

// IID: idl, rs, ahk. Slots: idl, 2020, rs, go, ahk (7 of 7).
struct ICoreWebView2WebResourceResponse : IUnknown {
  static constexpr IID iid = {
      0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
  WV2_GAP(ICoreWebView2WebResourceResponse, 3)
  WV2_GAP(ICoreWebView2WebResourceResponse, 4)
  virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* statusCode) = 0;  // 6
  WV2_GAP(ICoreWebView2WebResourceResponse, 7)
  WV2_GAP(ICoreWebView2WebResourceResponse, 8)
  WV2_GAP(ICoreWebView2WebResourceResponse, 9)
};

// IID: idl, rs, ahk. Slots: idl, 2020, rs, go, ahk (4 of 5 stated; the fifth is the author's
// name for Contains, at the right slot).
struct ICoreWebView2HttpResponseHeaders : IUnknown {
  static constexpr IID iid = {
      0x03c5ff5a, 0x9b45, 0x4a88, {0x88, 0x1c, 0x89, 0xa9, 0xf3, 0x28, 0x61, 0x9c}};
  virtual HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) = 0;  // 3
  WV2_GAP(ICoreWebView2HttpResponseHeaders, 4)
  WV2_GAP(ICoreWebView2HttpResponseHeaders, 5)
  WV2_GAP(ICoreWebView2HttpResponseHeaders, 6)
  virtual HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) = 0;  // 7
};

// IID: idl, rs, ahk. Slots: idl, 2020, rs, go, ahk (1 of 1).
struct ICoreWebView2Deferral : IUnknown {
  static constexpr IID iid = {
      0xc10e7f7b, 0xb585, 0x46f0, {0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0}};
  virtual HRESULT STDMETHODCALLTYPE Complete() = 0;  // 3
};

// IID: idl, rs, ahk. Slots: idl, 2020, rs, go, ahk (1 of 1).
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  static constexpr IID iid = {
      0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
  virtual HRESULT STDMETHODCALLTYPE
  get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) = 0;  // 3
};

#undef WV2_GAP

// The signature of the runtime client DLL's environment-creation export (undocumented; the
// same in two public loader re-implementations and a public export list). runtimeType: 0 for an
// installed (Evergreen) runtime, 1 for a fixed-version folder.
using CreateEnvironmentExport = HRESULT(STDMETHODCALLTYPE*)(
    BOOL checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
inline constexpr char kCreateEnvironmentExport[] = "CreateWebViewEnvironmentWithOptionsInternal";

// ---------------------------------------------------------------------------------------------
// Helpers

template <class T>
inline constexpr bool has_iid = std::is_same_v<std::remove_cv_t<decltype(T::iid)>, IID>;

// An owning COM pointer: one reference, released on destruction.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes over a reference the caller already owns (an out-parameter, a `new` object).
  static ComPtr adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  // Adds a reference of its own (a borrowed in-parameter).
  static ComPtr retain(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // From a holder of a derived interface (or implementation) to one of its base.
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(const ComPtr<U>& o) : p_(o.get()) {
    if (p_) p_->AddRef();
  }
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held and hands out the slot.
  T** put() {
    reset();
    return &p_;
  }
  // Gives up ownership without releasing (to hand a reference to a caller's out-parameter).
  T* detach() { return std::exchange(p_, nullptr); }

  // QueryInterface; empty when the object does not answer the interface.
  template <class U>
  ComPtr<U> as() const {
    static_assert(has_iid<U>, "this interface has no IID of ours");
    ComPtr<U> out;
    if (p_) {
      void* raw = nullptr;
      if (SUCCEEDED(p_->QueryInterface(U::iid, &raw))) out = ComPtr<U>::adopt(static_cast<U*>(raw));
    }
    return out;
  }

 private:
  T* p_ = nullptr;
};

// A string the callee allocated with CoTaskMemAlloc (every LPWSTR* out-parameter).
class CoTaskString {
 public:
  CoTaskString() = default;
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  ~CoTaskString() { CoTaskMemFree(p_); }
  LPWSTR* put() {
    CoTaskMemFree(std::exchange(p_, nullptr));
    return &p_;
  }
  const wchar_t* get() const { return p_; }
  std::wstring str() const { return p_ ? std::wstring(p_) : std::wstring(); }

 private:
  LPWSTR p_ = nullptr;
};

// A copy of `text` in CoTaskMemAlloc'd memory, for our own out-parameters; null when out of memory.
inline LPWSTR co_task_copy(const std::wstring& text) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (p) std::copy(text.c_str(), text.c_str() + text.size() + 1, p);
  return p;
}

// A handler object (any of the ...Handler interfaces above) over a std::function with the
// interface's Invoke signature. It answers IUnknown and its own IID, counts references
// atomically, and deletes itself at zero: the runtime may hold it longer than we do.
template <class Iface, class Sig = decltype(&Iface::Invoke)>
class Handler;

template <class Iface, class... Args>
class Handler<Iface, HRESULT (STDMETHODCALLTYPE Iface::*)(Args...)> final : public Iface {
 public:
  static_assert(has_iid<Iface>, "a handler needs its interface's IID");
  using Function = std::function<HRESULT(Args...)>;

  // The new object with one reference, owned by the returned holder.
  static ComPtr<Iface> make(Function fn) {
    return ComPtr<Iface>::adopt(new Handler(std::move(fn)));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, Iface::iid)) {
      *out = static_cast<Iface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

 private:
  explicit Handler(Function fn) : fn_(std::move(fn)) {}
  ~Handler() = default;
  LONG refs_ = 1;
  Function fn_;
};

// make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
//     [](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) { ...; return S_OK;
//     })
template <class Iface, class F>
ComPtr<Iface> make_handler(F&& fn) {
  return Handler<Iface>::make(std::forward<F>(fn));
}

}  // namespace orvane::fw::wv2

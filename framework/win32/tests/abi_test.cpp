// Our WebView2 declarations against the public table of IIDs and vtable slots, typed here by
// hand from that table (never derived from wv2.hpp). The fake runtime shares wv2.hpp with the
// backend, so a shifted slot or a wrong IID would be wrong on both sides and pass every other
// test; only a check like this one, against the real runtime's layout, catches it.
//
// Slots are read back with a recording probe: an object whose vtable entry k records k. Casting
// it to a declared interface and calling a method tells which entry the declaration reaches.
// On x64 the caller cleans up the arguments, so one recorder signature fits every method.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "wv2.hpp"

using namespace orvane::fw::wv2;

namespace {

// ---- the recording probe

constexpr int kProbeSlots = 130;
// The entry number the last recorder wrote, or -1 when no recorder ran. It is global because a
// recorder gets only the object pointer and has no other place to leave its number; the tests run
// one call at a time, so one variable is enough.
int g_slot = -1;

// One instantiation per vtable entry. Each ignores the object pointer and writes its own K, so
// which function runs tells which entry the call read. It returns S_OK so a caller expecting an
// HRESULT gets a defined value.
template <int K>
HRESULT STDMETHODCALLTYPE record(void*) {
  g_slot = K;
  return S_OK;
}

using Entry = HRESULT(STDMETHODCALLTYPE*)(void*);

// Expands the sequence 0..N-1 into {&record<0>, &record<1>, ...}, so entry k of the array is
// exactly the recorder of k. For example, N = 3 gives {record<0>, record<1>, record<2>}.
template <int... K>
constexpr std::array<Entry, sizeof...(K)> make_table(std::integer_sequence<int, K...>) {
  return {&record<K>...};
}

// kProbeSlots must exceed the highest entry any row reaches, the past-the-end entry included.
// ICoreWebView2_19's count reads entry 121, so 130 leaves room.
const std::array<Entry, kProbeSlots> kTable =
    make_table(std::make_integer_sequence<int, kProbeSlots>());

// Laid out as a COM object is seen by a caller: the first pointer-sized member is the vtable
// pointer that a virtual call loads and indexes. No other data is needed, since no recorder reads
// the object.
struct Probe {
  const Entry* vtable = kTable.data();
};

// The slot a call through the declarations reaches.
int slot_of(const std::function<void(void*)>& call) {
  Probe probe;
  // Reset first, so a stale number from the previous call cannot make a call that reached no
  // recorder look right.
  g_slot = -1;
  // The call casts the probe to a declared interface and calls one method. Dispatch loads kTable
  // and calls entry k, which writes k to g_slot.
  call(&probe);
  return g_slot;
}

// Hides from the optimiser that the object is the probe: a type it can see is never
// instantiated would let it drop the call altogether.
template <class I>
I* as(void* p) {
  // Through the volatile the compiler must reload the pointer and cannot prove its dynamic type.
  // The virtual call therefore really goes through the vtable, instead of being resolved
  // statically or dropped.
  void* volatile hidden = p;
  return static_cast<I*>(hidden);
}

}  // namespace

// One entry past the declared ones: the first virtual a derived class adds lands at the
// interface's slot count. Outside the anonymous namespace, for the same reason as above.
template <class I>
struct PastTheEnd : I {
  // A pure virtual appended after all of I's entries, inherited ones included. Calling it through
  // the probe reads entry number slot_count(I). For IUnknown, with QueryInterface, AddRef and
  // Release at 0 to 2, it reads entry 3.
  virtual HRESULT STDMETHODCALLTYPE past_the_end() = 0;
};

namespace {

template <class I>
int slot_count() {
  // The number recorded is the count of I's entries. For example, ICoreWebView2Environment2 is
  // expected at 9: the 8 entries of ICoreWebView2Environment plus one of its own.
  return slot_of([](void* p) { as<PastTheEnd<I>>(p)->past_the_end(); });
}

// ---- the table: interface, IID, total slots

struct InterfaceRow {
  // Printed with each failing expectation, so a loop over all rows shows which interface failed.
  const char* name;
  // Written without braces, as in the public table; braces are added before parsing.
  const wchar_t* iid_text;
  // The total number of entries, counting IUnknown's three. Handlers with a single Invoke are
  // therefore 4.
  int slots;
  // The IID that the declarations carry, compared with the parsed text.
  const IID* declared;
  // Measures the declared entry count with the probe when called, through slot_count<I>.
  int (*count)();
};

template <class I>
InterfaceRow row(const char* name, const wchar_t* iid_text, int slots) {
  // One template argument supplies the declared side of both checks: the declared iid and the
  // slot_count instantiation. Only the text and the number come from the table.
  return {name, iid_text, slots, &I::iid, &slot_count<I>};
}

const std::vector<InterfaceRow>& interfaces() {
  // Built once on the first call and kept for both tests that loop over it.
  static const std::vector<InterfaceRow> rows = {
      row<ICoreWebView2EnvironmentOptions>("ICoreWebView2EnvironmentOptions",
                                           L"2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5", 11),
      row<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          "ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler",
          L"4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d", 4),
      row<ICoreWebView2Environment>("ICoreWebView2Environment",
                                    L"b96d755e-0319-4e92-a296-23436f46a1fc", 8),
      row<ICoreWebView2Environment2>("ICoreWebView2Environment2",
                                     L"41f3632b-5ef4-404f-ad82-2d606c5a9a21", 9),
      row<ICoreWebView2Environment10>("ICoreWebView2Environment10",
                                      L"ee0eb9df-6f12-46ce-b53f-3f47b9c928e0", 23),
      row<ICoreWebView2ControllerOptions>("ICoreWebView2ControllerOptions",
                                          L"12aae616-8ccb-44ec-bcb3-eb1831881635", 7),
      row<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
          "ICoreWebView2CreateCoreWebView2ControllerCompletedHandler",
          L"6c4819f3-c9b7-4260-8127-c9f5bde7f68c", 4),
      row<ICoreWebView2Controller>("ICoreWebView2Controller",
                                   L"4d00c0d1-9434-4eb6-8078-8697a560334f", 26),
      row<ICoreWebView2Controller2>("ICoreWebView2Controller2",
                                    L"c979903e-d4ca-4228-92eb-47ee3fa96eab", 28),
      row<ICoreWebView2Controller3>("ICoreWebView2Controller3",
                                    L"f9614724-5d2b-41dc-aef7-73d62b51543b", 36),
      row<ICoreWebView2>("ICoreWebView2", L"76eceacb-0462-4d94-ac83-423a6793775e", 61),
      row<ICoreWebView2_19>("ICoreWebView2_19", L"6921f954-79b0-437f-a997-c85811897c68", 121),
      row<ICoreWebView2Settings>("ICoreWebView2Settings", L"e562e4f0-d7fa-43ac-8d71-c05150499f00",
                                 21),
      row<ICoreWebView2Settings3>("ICoreWebView2Settings3", L"fdb5ab74-af33-4854-84f0-0a631deb5eba",
                                  25),
      row<ICoreWebView2Settings4>("ICoreWebView2Settings4", L"cb56846c-4168-4d53-b04f-03b6d6796ff2",
                                  29),
      row<ICoreWebView2Settings5>("ICoreWebView2Settings5", L"183e7052-1d03-43a0-ab99-98e043b66b39",
                                  31),
      row<ICoreWebView2Settings6>("ICoreWebView2Settings6", L"11cb3acd-9bc8-43b8-83bf-f40753714f87",
                                  33),
      row<ICoreWebView2NavigationStartingEventHandler>(
          "ICoreWebView2NavigationStartingEventHandler", L"9adbe429-f36d-432b-9ddc-f8881fbd76e3",
          4),
      row<ICoreWebView2NavigationStartingEventArgs>("ICoreWebView2NavigationStartingEventArgs",
                                                    L"5b495469-e119-438a-9b18-7604f25f2e49", 10),
      row<ICoreWebView2NavigationCompletedEventHandler>(
          "ICoreWebView2NavigationCompletedEventHandler", L"d33a35bf-1c49-4f98-93ab-006e0533fe1c",
          4),
      row<ICoreWebView2NavigationCompletedEventArgs>("ICoreWebView2NavigationCompletedEventArgs",
                                                     L"30d68b7d-20d9-4752-a9ca-ec8448fbb5c1", 6),
      row<ICoreWebView2NewWindowRequestedEventHandler>(
          "ICoreWebView2NewWindowRequestedEventHandler", L"d4c185fe-c81c-4989-97af-2d3fa7ab5651",
          4),
      row<ICoreWebView2NewWindowRequestedEventArgs>("ICoreWebView2NewWindowRequestedEventArgs",
                                                    L"34acb11c-fc37-4418-9132-f9c21d1eafb9", 11),
      row<ICoreWebView2WebMessageReceivedEventHandler>(
          "ICoreWebView2WebMessageReceivedEventHandler", L"57213f19-00e6-49fa-8e07-898ea01ecbd2",
          4),
      row<ICoreWebView2WebMessageReceivedEventArgs>("ICoreWebView2WebMessageReceivedEventArgs",
                                                    L"0f99a40c-e962-4207-9e92-e3d542eff849", 6),
      row<ICoreWebView2WebResourceRequestedEventHandler>(
          "ICoreWebView2WebResourceRequestedEventHandler", L"ab00b74c-15f1-4646-80e8-e76341d25d71",
          4),
      row<ICoreWebView2WebResourceRequestedEventArgs>("ICoreWebView2WebResourceRequestedEventArgs",
                                                      L"453e667f-12c7-49d4-be6d-ddbe7956f57a", 8),
      row<ICoreWebView2WebResourceRequest>("ICoreWebView2WebResourceRequest",
                                           L"97055cd4-512c-4264-8b5f-e3f446cea6a5", 10),
      row<ICoreWebView2HttpRequestHeaders>("ICoreWebView2HttpRequestHeaders",
                                           L"e86cac0e-5523-465c-b536-8fb9fc8c8c60", 9),
      row<ICoreWebView2HttpHeadersCollectionIterator>("ICoreWebView2HttpHeadersCollectionIterator",
                                                      L"0702fc30-f43b-47bb-ab52-a42cb552ad9f", 6),
      row<ICoreWebView2WebResourceResponse>("ICoreWebView2WebResourceResponse",
                                            L"aafcc94f-fa27-48fd-97df-830ef75aaec9", 10),
      row<ICoreWebView2HttpResponseHeaders>("ICoreWebView2HttpResponseHeaders",
                                            L"03c5ff5a-9b45-4a88-881c-89a9f328619c", 8),
      row<ICoreWebView2Deferral>("ICoreWebView2Deferral", L"c10e7f7b-b585-46f0-a623-8befbf3e4ee0",
                                 4),
      row<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          "ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler",
          L"b99369f3-9b11-47b5-bc6f-8e7895fcea17", 4),
      row<ICoreWebView2ExecuteScriptCompletedHandler>("ICoreWebView2ExecuteScriptCompletedHandler",
                                                      L"49511172-cc67-4bca-9923-137112f4c4cc", 4),
      row<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>(
          "ICoreWebView2CallDevToolsProtocolMethodCompletedHandler",
          L"5c4889f0-5ef6-4c5a-952c-d8f1b92d0574", 4),
      row<ICoreWebView2ProcessFailedEventHandler>("ICoreWebView2ProcessFailedEventHandler",
                                                  L"79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1", 4),
      row<ICoreWebView2ProcessFailedEventArgs>("ICoreWebView2ProcessFailedEventArgs",
                                               L"8155a9a4-1474-4a86-8cae-151b0fa6b8ca", 4),
      row<ICoreWebView2WindowCloseRequestedEventHandler>(
          "ICoreWebView2WindowCloseRequestedEventHandler", L"5c19e9e0-092f-486b-affa-ca8231913039",
          4),
  };
  return rows;
}

TEST(Abi, EveryIidMatchesThePublicTable) {
  for (const auto& r : interfaces()) {
    // IIDFromString accepts only the braced form, so the braces are added here.
    std::wstring braced = std::wstring(L"{") + r.iid_text + L"}";
    IID parsed{};
    // ASSERT ends the test at the first text that does not parse, since comparing against an
    // unfilled IID would say nothing.
    ASSERT_EQ(IIDFromString(braced.c_str(), &parsed), S_OK) << r.name;
    // Compares the parsed public IID with the one the declaration carries.
    EXPECT_TRUE(IsEqualIID(parsed, *r.declared)) << r.name;
  }
}

TEST(Abi, EveryInterfaceHasItsSlotCount) {
  // Each count() runs the probe against the declared interface, so a method missing or added in a
  // declaration changes the number.
  for (const auto& r : interfaces()) EXPECT_EQ(r.count(), r.slots) << r.name;
}

// ---- the table: method, slot

struct MethodRow {
  // Printed with a failing expectation.
  const char* name;
  // The entry the public table gives the method, counting from IUnknown's QueryInterface at 0.
  int slot;
  // Casts the probe to the interface and calls the method once. The arguments are placeholders,
  // since the recorders never read them.
  std::function<void(void*)> call;
};

const std::vector<MethodRow>& methods() {
  using Opt = ICoreWebView2EnvironmentOptions;
  using Env = ICoreWebView2Environment;
  using Env10 = ICoreWebView2Environment10;
  using CtlOpt = ICoreWebView2ControllerOptions;
  using Ctl = ICoreWebView2Controller;
  using Ctl2 = ICoreWebView2Controller2;
  using Ctl3 = ICoreWebView2Controller3;
  using Wv = ICoreWebView2;
  using Wv19 = ICoreWebView2_19;
  using Set = ICoreWebView2Settings;
  using NavStart = ICoreWebView2NavigationStartingEventArgs;
  using NavDone = ICoreWebView2NavigationCompletedEventArgs;
  using NewWin = ICoreWebView2NewWindowRequestedEventArgs;
  using Msg = ICoreWebView2WebMessageReceivedEventArgs;
  using ResArgs = ICoreWebView2WebResourceRequestedEventArgs;
  using Req = ICoreWebView2WebResourceRequest;
  using ReqH = ICoreWebView2HttpRequestHeaders;
  using It = ICoreWebView2HttpHeadersCollectionIterator;
  using Resp = ICoreWebView2WebResourceResponse;
  using RespH = ICoreWebView2HttpResponseHeaders;
  // Rows marked "through the base" call a base method through a derived type, to check that
  // derivation keeps the base's entries in place.
  static const std::vector<MethodRow> rows = {
      {"IUnknown.QueryInterface", 0,
       [](void* p) { as<IUnknown>(p)->QueryInterface(IID_NULL, nullptr); }},
      {"IUnknown.AddRef", 1, [](void* p) { as<IUnknown>(p)->AddRef(); }},
      {"IUnknown.Release", 2, [](void* p) { as<IUnknown>(p)->Release(); }},

      {"EnvironmentOptions.get_AdditionalBrowserArguments", 3,
       [](void* p) { as<Opt>(p)->get_AdditionalBrowserArguments(nullptr); }},
      {"EnvironmentOptions.put_AdditionalBrowserArguments", 4,
       [](void* p) { as<Opt>(p)->put_AdditionalBrowserArguments(nullptr); }},
      {"EnvironmentOptions.get_Language", 5, [](void* p) { as<Opt>(p)->get_Language(nullptr); }},
      {"EnvironmentOptions.put_Language", 6, [](void* p) { as<Opt>(p)->put_Language(nullptr); }},
      {"EnvironmentOptions.get_TargetCompatibleBrowserVersion", 7,
       [](void* p) { as<Opt>(p)->get_TargetCompatibleBrowserVersion(nullptr); }},
      {"EnvironmentOptions.put_TargetCompatibleBrowserVersion", 8,
       [](void* p) { as<Opt>(p)->put_TargetCompatibleBrowserVersion(nullptr); }},
      {"EnvironmentOptions.get_AllowSingleSignOnUsingOSPrimaryAccount", 9,
       [](void* p) { as<Opt>(p)->get_AllowSingleSignOnUsingOSPrimaryAccount(nullptr); }},
      {"EnvironmentOptions.put_AllowSingleSignOnUsingOSPrimaryAccount", 10,
       [](void* p) { as<Opt>(p)->put_AllowSingleSignOnUsingOSPrimaryAccount(FALSE); }},

      {"EnvironmentCompletedHandler.Invoke", 3,
       [](void* p) {
         // Every handler's Invoke is expected at 3, the first entry after IUnknown's three,
         // whatever its arguments.
         as<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(p)->Invoke(S_OK, nullptr);
       }},
      {"ControllerCompletedHandler.Invoke", 3,
       [](void* p) {
         as<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(p)->Invoke(S_OK, nullptr);
       }},
      {"NavigationStartingEventHandler.Invoke", 3,
       [](void* p) {
         as<ICoreWebView2NavigationStartingEventHandler>(p)->Invoke(nullptr, nullptr);
       }},
      {"NavigationCompletedEventHandler.Invoke", 3,
       [](void* p) {
         as<ICoreWebView2NavigationCompletedEventHandler>(p)->Invoke(nullptr, nullptr);
       }},
      {"NewWindowRequestedEventHandler.Invoke", 3,
       [](void* p) {
         as<ICoreWebView2NewWindowRequestedEventHandler>(p)->Invoke(nullptr, nullptr);
       }},
      {"WebMessageReceivedEventHandler.Invoke", 3,
       [](void* p) {
         as<ICoreWebView2WebMessageReceivedEventHandler>(p)->Invoke(nullptr, nullptr);
       }},
      {"WebResourceRequestedEventHandler.Invoke", 3,
       [](void* p) {
         as<ICoreWebView2WebResourceRequestedEventHandler>(p)->Invoke(nullptr, nullptr);
       }},
      {"ProcessFailedEventHandler.Invoke", 3,
       [](void* p) { as<ICoreWebView2ProcessFailedEventHandler>(p)->Invoke(nullptr, nullptr); }},
      {"WindowCloseRequestedEventHandler.Invoke", 3,
       [](void* p) {
         as<ICoreWebView2WindowCloseRequestedEventHandler>(p)->Invoke(nullptr, nullptr);
       }},
      {"AddScriptToExecuteOnDocumentCreatedCompletedHandler.Invoke", 3,
       [](void* p) {
         as<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(p)->Invoke(S_OK,
                                                                                         nullptr);
       }},
      {"ExecuteScriptCompletedHandler.Invoke", 3,
       [](void* p) { as<ICoreWebView2ExecuteScriptCompletedHandler>(p)->Invoke(S_OK, nullptr); }},
      {"CallDevToolsProtocolMethodCompletedHandler.Invoke", 3,
       [](void* p) {
         as<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>(p)->Invoke(S_OK, nullptr);
       }},

      {"Environment.CreateCoreWebView2Controller", 3,
       [](void* p) { as<Env>(p)->CreateCoreWebView2Controller(nullptr, nullptr); }},
      {"Environment.CreateWebResourceResponse", 4,
       [](void* p) {
         // 200 and the null pointers only fill the signature; the recorder returns before anything
         // could use them.
         as<Env>(p)->CreateWebResourceResponse(nullptr, 200, nullptr, nullptr, nullptr);
       }},
      {"Environment.get_BrowserVersionString", 5,
       [](void* p) { as<Env>(p)->get_BrowserVersionString(nullptr); }},
      {"Environment10.CreateCoreWebView2ControllerOptions", 20,
       [](void* p) { as<Env10>(p)->CreateCoreWebView2ControllerOptions(nullptr); }},
      {"Environment10.CreateCoreWebView2ControllerWithOptions", 21,
       [](void* p) {
         // Entries 20 and 21 here mean that the versions from Environment2 up to Environment9 fill
         // the entries 9 to 19 between the base and these two.
         as<Env10>(p)->CreateCoreWebView2ControllerWithOptions(nullptr, nullptr, nullptr);
       }},
      {"Environment10.CreateCoreWebView2Controller (through the base)", 3,
       [](void* p) { as<Env10>(p)->CreateCoreWebView2Controller(nullptr, nullptr); }},
      {"ControllerOptions.put_ProfileName", 4,
       [](void* p) { as<CtlOpt>(p)->put_ProfileName(nullptr); }},
      {"ControllerOptions.put_IsInPrivateModeEnabled", 6,
       [](void* p) { as<CtlOpt>(p)->put_IsInPrivateModeEnabled(TRUE); }},

      {"Controller.put_IsVisible", 4, [](void* p) { as<Ctl>(p)->put_IsVisible(TRUE); }},
      {"Controller.get_Bounds", 5, [](void* p) { as<Ctl>(p)->get_Bounds(nullptr); }},
      {"Controller.put_Bounds", 6,
       [](void* p) {
         // The rectangle's value does not matter; only the entry reached is recorded.
         as<Ctl>(p)->put_Bounds(RECT{0, 0, 10, 10});
       }},
      {"Controller.MoveFocus", 12,
       [](void* p) { as<Ctl>(p)->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC); }},
      {"Controller.NotifyParentWindowPositionChanged", 23,
       [](void* p) { as<Ctl>(p)->NotifyParentWindowPositionChanged(); }},
      {"Controller.Close", 24, [](void* p) { as<Ctl>(p)->Close(); }},
      {"Controller.get_CoreWebView2", 25, [](void* p) { as<Ctl>(p)->get_CoreWebView2(nullptr); }},
      {"Controller2.get_DefaultBackgroundColor", 26,
       [](void* p) { as<Ctl2>(p)->get_DefaultBackgroundColor(nullptr); }},
      {"Controller2.put_DefaultBackgroundColor", 27,
       [](void* p) {
         // As with the rectangle above, only the entry matters, not the colour.
         as<Ctl2>(p)->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
       }},
      {"Controller3.get_RasterizationScale", 28,
       [](void* p) { as<Ctl3>(p)->get_RasterizationScale(nullptr); }},
      {"Controller3.put_ShouldDetectMonitorScaleChanges", 31,
       [](void* p) { as<Ctl3>(p)->put_ShouldDetectMonitorScaleChanges(TRUE); }},
      {"Controller3.put_BoundsMode", 35,
       [](void* p) { as<Ctl3>(p)->put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS); }},

      {"WebView.get_Settings", 3, [](void* p) { as<Wv>(p)->get_Settings(nullptr); }},
      {"WebView.get_Source", 4, [](void* p) { as<Wv>(p)->get_Source(nullptr); }},
      {"WebView.Navigate", 5, [](void* p) { as<Wv>(p)->Navigate(nullptr); }},
      {"WebView.add_NavigationStarting", 7,
       [](void* p) { as<Wv>(p)->add_NavigationStarting(nullptr, nullptr); }},
      {"WebView.add_NavigationCompleted", 15,
       [](void* p) { as<Wv>(p)->add_NavigationCompleted(nullptr, nullptr); }},
      {"WebView.add_ProcessFailed", 25,
       [](void* p) { as<Wv>(p)->add_ProcessFailed(nullptr, nullptr); }},
      {"WebView.AddScriptToExecuteOnDocumentCreated", 27,
       [](void* p) { as<Wv>(p)->AddScriptToExecuteOnDocumentCreated(nullptr, nullptr); }},
      {"WebView.ExecuteScript", 29, [](void* p) { as<Wv>(p)->ExecuteScript(nullptr, nullptr); }},
      {"WebView.Reload", 31, [](void* p) { as<Wv>(p)->Reload(); }},
      {"WebView.PostWebMessageAsJson", 32,
       [](void* p) { as<Wv>(p)->PostWebMessageAsJson(nullptr); }},
      {"WebView.PostWebMessageAsString", 33,
       [](void* p) { as<Wv>(p)->PostWebMessageAsString(nullptr); }},
      {"WebView.add_WebMessageReceived", 34,
       [](void* p) { as<Wv>(p)->add_WebMessageReceived(nullptr, nullptr); }},
      {"WebView.CallDevToolsProtocolMethod", 36,
       [](void* p) { as<Wv>(p)->CallDevToolsProtocolMethod(nullptr, nullptr, nullptr); }},
      {"WebView.add_NewWindowRequested", 44,
       [](void* p) { as<Wv>(p)->add_NewWindowRequested(nullptr, nullptr); }},
      {"WebView.add_WebResourceRequested", 55,
       [](void* p) { as<Wv>(p)->add_WebResourceRequested(nullptr, nullptr); }},
      {"WebView.AddWebResourceRequestedFilter", 57,
       [](void* p) {
         // Entry 57, between add_WebResourceRequested at 55 and add_WindowCloseRequested at 59, so
         // one shifted declaration in between would show in all three rows.
         as<Wv>(p)->AddWebResourceRequestedFilter(nullptr, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
       }},
      {"WebView.add_WindowCloseRequested", 59,
       [](void* p) { as<Wv>(p)->add_WindowCloseRequested(nullptr, nullptr); }},
      {"WebView_19.get_MemoryUsageTargetLevel", 119,
       [](void* p) { as<Wv19>(p)->get_MemoryUsageTargetLevel(nullptr); }},
      {"WebView_19.put_MemoryUsageTargetLevel", 120,
       [](void* p) {
         // Entry 120 is the last of ICoreWebView2_19's 121, so this row also checks that the gap
         // of versions _2 to _18 has its full size.
         as<Wv19>(p)->put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW);
       }},
      {"WebView_19.Navigate (through the base)", 5,
       [](void* p) { as<Wv19>(p)->Navigate(nullptr); }},

      {"Settings.put_IsScriptEnabled", 4, [](void* p) { as<Set>(p)->put_IsScriptEnabled(TRUE); }},
      {"Settings.put_IsWebMessageEnabled", 6,
       [](void* p) { as<Set>(p)->put_IsWebMessageEnabled(TRUE); }},
      {"Settings.put_AreDefaultScriptDialogsEnabled", 8,
       [](void* p) { as<Set>(p)->put_AreDefaultScriptDialogsEnabled(FALSE); }},
      {"Settings.put_IsStatusBarEnabled", 10,
       [](void* p) { as<Set>(p)->put_IsStatusBarEnabled(FALSE); }},
      {"Settings.put_AreDevToolsEnabled", 12,
       [](void* p) { as<Set>(p)->put_AreDevToolsEnabled(FALSE); }},
      {"Settings.put_AreDefaultContextMenusEnabled", 14,
       [](void* p) { as<Set>(p)->put_AreDefaultContextMenusEnabled(FALSE); }},
      {"Settings.put_AreHostObjectsAllowed", 16,
       [](void* p) { as<Set>(p)->put_AreHostObjectsAllowed(FALSE); }},
      {"Settings.put_IsZoomControlEnabled", 18,
       [](void* p) { as<Set>(p)->put_IsZoomControlEnabled(FALSE); }},
      {"Settings.put_IsBuiltInErrorPageEnabled", 20,
       [](void* p) { as<Set>(p)->put_IsBuiltInErrorPageEnabled(FALSE); }},
      {"Settings3.put_AreBrowserAcceleratorKeysEnabled", 24,
       [](void* p) { as<ICoreWebView2Settings3>(p)->put_AreBrowserAcceleratorKeysEnabled(FALSE); }},
      {"Settings4.put_IsPasswordAutosaveEnabled", 26,
       [](void* p) { as<ICoreWebView2Settings4>(p)->put_IsPasswordAutosaveEnabled(FALSE); }},
      {"Settings4.put_IsGeneralAutofillEnabled", 28,
       [](void* p) { as<ICoreWebView2Settings4>(p)->put_IsGeneralAutofillEnabled(FALSE); }},
      {"Settings5.put_IsPinchZoomEnabled", 30,
       [](void* p) { as<ICoreWebView2Settings5>(p)->put_IsPinchZoomEnabled(FALSE); }},
      {"Settings6.put_IsSwipeNavigationEnabled", 32,
       [](void* p) { as<ICoreWebView2Settings6>(p)->put_IsSwipeNavigationEnabled(FALSE); }},

      {"NavigationStartingEventArgs.get_Uri", 3,
       [](void* p) { as<NavStart>(p)->get_Uri(nullptr); }},
      {"NavigationStartingEventArgs.get_Cancel", 7,
       [](void* p) { as<NavStart>(p)->get_Cancel(nullptr); }},
      {"NavigationStartingEventArgs.put_Cancel", 8,
       [](void* p) { as<NavStart>(p)->put_Cancel(TRUE); }},
      {"NavigationStartingEventArgs.get_NavigationId", 9,
       [](void* p) { as<NavStart>(p)->get_NavigationId(nullptr); }},
      {"NavigationCompletedEventArgs.get_IsSuccess", 3,
       [](void* p) { as<NavDone>(p)->get_IsSuccess(nullptr); }},
      {"NavigationCompletedEventArgs.get_WebErrorStatus", 4,
       [](void* p) { as<NavDone>(p)->get_WebErrorStatus(nullptr); }},
      {"NavigationCompletedEventArgs.get_NavigationId", 5,
       [](void* p) { as<NavDone>(p)->get_NavigationId(nullptr); }},
      {"NewWindowRequestedEventArgs.get_Uri", 3, [](void* p) { as<NewWin>(p)->get_Uri(nullptr); }},
      {"NewWindowRequestedEventArgs.put_Handled", 6,
       [](void* p) { as<NewWin>(p)->put_Handled(TRUE); }},
      {"WebMessageReceivedEventArgs.get_Source", 3,
       [](void* p) { as<Msg>(p)->get_Source(nullptr); }},
      {"WebMessageReceivedEventArgs.get_WebMessageAsJson", 4,
       [](void* p) { as<Msg>(p)->get_WebMessageAsJson(nullptr); }},
      {"WebMessageReceivedEventArgs.TryGetWebMessageAsString", 5,
       [](void* p) { as<Msg>(p)->TryGetWebMessageAsString(nullptr); }},
      {"WebResourceRequestedEventArgs.get_Request", 3,
       [](void* p) { as<ResArgs>(p)->get_Request(nullptr); }},
      {"WebResourceRequestedEventArgs.get_Response", 4,
       [](void* p) { as<ResArgs>(p)->get_Response(nullptr); }},
      {"WebResourceRequestedEventArgs.put_Response", 5,
       [](void* p) { as<ResArgs>(p)->put_Response(nullptr); }},
      {"WebResourceRequestedEventArgs.GetDeferral", 6,
       [](void* p) { as<ResArgs>(p)->GetDeferral(nullptr); }},
      {"WebResourceRequestedEventArgs.get_ResourceContext", 7,
       [](void* p) { as<ResArgs>(p)->get_ResourceContext(nullptr); }},
      {"WebResourceRequest.get_Uri", 3, [](void* p) { as<Req>(p)->get_Uri(nullptr); }},
      {"WebResourceRequest.get_Method", 5, [](void* p) { as<Req>(p)->get_Method(nullptr); }},
      {"WebResourceRequest.get_Headers", 9, [](void* p) { as<Req>(p)->get_Headers(nullptr); }},
      {"HttpRequestHeaders.GetHeader", 3,
       [](void* p) { as<ReqH>(p)->GetHeader(nullptr, nullptr); }},
      {"HttpRequestHeaders.GetIterator", 8, [](void* p) { as<ReqH>(p)->GetIterator(nullptr); }},
      {"HttpHeadersCollectionIterator.GetCurrentHeader", 3,
       [](void* p) { as<It>(p)->GetCurrentHeader(nullptr, nullptr); }},
      {"HttpHeadersCollectionIterator.get_HasCurrentHeader", 4,
       [](void* p) { as<It>(p)->get_HasCurrentHeader(nullptr); }},
      {"HttpHeadersCollectionIterator.MoveNext", 5, [](void* p) { as<It>(p)->MoveNext(nullptr); }},
      {"WebResourceResponse.get_Headers", 5, [](void* p) { as<Resp>(p)->get_Headers(nullptr); }},
      {"WebResourceResponse.get_StatusCode", 6,
       [](void* p) { as<Resp>(p)->get_StatusCode(nullptr); }},
      {"HttpResponseHeaders.AppendHeader", 3,
       [](void* p) { as<RespH>(p)->AppendHeader(nullptr, nullptr); }},
      {"HttpResponseHeaders.GetIterator", 7, [](void* p) { as<RespH>(p)->GetIterator(nullptr); }},
      {"Deferral.Complete", 3, [](void* p) { as<ICoreWebView2Deferral>(p)->Complete(); }},
      {"ProcessFailedEventArgs.get_ProcessFailedKind", 3,
       [](void* p) { as<ICoreWebView2ProcessFailedEventArgs>(p)->get_ProcessFailedKind(nullptr); }},
  };
  return rows;
}

// Each row's call goes through slot_of, and the entry it reached must equal the table's number.
TEST(Abi, EveryMethodWeCallSitsAtItsSlot) {
  for (const auto& m : methods()) EXPECT_EQ(slot_of(m.call), m.slot) << m.name;
}

TEST(Abi, TheProbeItselfRecordsWhatItIsCalledAt) {
  // Guards the check above against a probe that records one fixed number.
  EXPECT_EQ(
      slot_of([](void* p) { reinterpret_cast<const Entry*>(*static_cast<void**>(p))[77](p); }), 77);
  // Checks slot_count itself against a known count. An off-by-one in PastTheEnd would fail here
  // and not only in every row of the interface table.
  EXPECT_EQ(slot_count<IUnknown>(), 3);
}

// ---- the handler template and the holder

TEST(Handler, AnswersItsOwnIidCountsReferencesAndInvokes) {
  // Counts live Tracker copies. It is static so that the local struct can reach it without a
  // capture.
  static std::atomic<int> alive{0};
  // Copies are counted too, so alive stays above zero while any copy of the lambda holding t
  // exists.
  struct Tracker {
    Tracker() { ++alive; }
    Tracker(const Tracker&) { ++alive; }
    ~Tracker() { --alive; }
  };
  std::wstring seen;
  {
    // The lambda captures a Tracker by value, so the handler's lifetime shows in alive.
    auto h = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        [&seen, t = Tracker()](HRESULT hr, LPCWSTR result) -> HRESULT {
          seen = std::to_wstring(hr) + L":" + result;
          // A value other than S_OK, to show that Invoke returns the function's own result
          // unchanged.
          return E_FAIL;
        });
    // At least one, not exactly one: the test does not fix how many copies the handler keeps.
    EXPECT_GE(alive.load(), 1);
    // The 7 and the text reach the function as given, and E_FAIL comes back.
    EXPECT_EQ(h->Invoke(7, L"done"), E_FAIL);
    EXPECT_EQ(seen, L"7:done");

    void* raw = nullptr;
    // Asking for its own IID yields the same object, with one reference added, which the next line
    // releases.
    EXPECT_EQ(h->QueryInterface(ICoreWebView2ExecuteScriptCompletedHandler::iid, &raw), S_OK);
    EXPECT_EQ(raw, h.get());
    static_cast<IUnknown*>(raw)->Release();
    // IUnknown is answered too; the reference taken is released at once.
    EXPECT_EQ(h->QueryInterface(IID_IUnknown, &raw), S_OK);
    static_cast<IUnknown*>(raw)->Release();
    // raw is made non-null so that the check below can see the failed query clear it.
    raw = &seen;
    // Has the same Invoke signature as this handler. Only the IID decides the answer, so a handler
    // is never taken for another kind.
    EXPECT_EQ(h->QueryInterface(ICoreWebView2CallDevToolsProtocolMethodCompletedHandler::iid, &raw),
              E_NOINTERFACE)
        << "a handler with the same signature but another IID";
    // A refused query leaves the out pointer null.
    EXPECT_EQ(raw, nullptr);

    // A runtime that keeps its own reference keeps the function alive after ours is gone.
    h->AddRef();
    // held keeps the reference taken by the AddRef just above, standing in for a runtime's own
    // reference.
    IUnknown* held = h.get();
    // Drops the holder's reference; the extra one keeps the object alive.
    h.reset();
    // The function and its Tracker still exist after the holder is gone.
    EXPECT_GE(alive.load(), 1);
    // The last reference: Release returns 0, and the object and its function are destroyed.
    EXPECT_EQ(held->Release(), 0u);
  }
  // Every Tracker copy is gone, so the handler left no copy of its function behind.
  EXPECT_EQ(alive.load(), 0);
}

TEST(ComPtr, AsQueriesAndReleasesOnce) {
  auto h = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
      [](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*) { return S_OK; });
  // Querying the handler's own IID succeeds and gives a second holder.
  auto same = h.as<ICoreWebView2WebMessageReceivedEventHandler>();
  ASSERT_TRUE(same);
  // Querying an IID the handler does not answer gives an empty holder.
  EXPECT_FALSE(h.as<ICoreWebView2ProcessFailedEventHandler>());
  // A copy takes its own reference.
  auto copy = same;
  // The move passes copy's reference on without taking a new one, and leaves copy empty.
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> moved = std::move(copy);
  EXPECT_FALSE(copy);
  // Three holders now: h, same, moved; one more reference for the check.
  EXPECT_EQ(h->AddRef(), 4u);
  // AddRef returned 4: the three holders plus the check's own. So neither the refused query nor
  // the move left an extra reference, and Release brings the count back to 3.
  EXPECT_EQ(h->Release(), 3u);
}

}  // namespace

#pragma once

// Media Foundation's sensor activity monitor, which MinGW-w64 10 does not declare. Layouts
// (method order) and IIDs as mfidl.h of the Windows 10 SDK (10.0.19041) has them; the
// monitor itself is created through mfsensorgroup.dll, loaded at run time.

#include <windows.h>
// after windows.h
#include <unknwn.h>

namespace orvane::win::sensor {

struct IMFSensorProcessActivity : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetProcessId(ULONG* pid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamingState(BOOL* streaming) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamingMode(int* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReportTime(FILETIME* time) = 0;
};

struct IMFSensorActivityReport : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetFriendlyName(LPWSTR name, ULONG capacity,
                                                    ULONG* written) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSymbolicLink(LPWSTR link, ULONG capacity,
                                                    ULONG* written) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProcessCount(ULONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProcessActivity(ULONG index,
                                                       IMFSensorProcessActivity** activity) = 0;
};

struct IMFSensorActivitiesReport : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCount(ULONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetActivityReport(ULONG index,
                                                      IMFSensorActivityReport** report) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetActivityReportByDeviceName(LPCWSTR symbolic_name, IMFSensorActivityReport** report) = 0;
};

struct IMFSensorActivitiesReportCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnActivitiesReport(IMFSensorActivitiesReport* report) = 0;
};

struct IMFSensorActivityMonitor : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Start() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
};

// From mfplat (loaded at run time too). MinGW-w64 10's mfapi.h cannot be included next to the
// Core Audio headers (it drags in DirectShow and DirectDraw declarations that clash), so these
// stand here.
inline constexpr ULONG mf_version = 0x20070;
inline constexpr DWORD mf_startup_full = 0;
using Startup = HRESULT(WINAPI*)(ULONG version, DWORD flags);

using CreateSensorActivityMonitor = HRESULT(WINAPI*)(IMFSensorActivitiesReportCallback* callback,
                                                     IMFSensorActivityMonitor** monitor);

}  // namespace orvane::win::sensor

__CRT_UUID_DECL(orvane::win::sensor::IMFSensorProcessActivity, 0x39dc7f4a, 0xb141, 0x4719, 0x81,
                0x3c, 0xa7, 0xf4, 0x61, 0x62, 0xa2, 0xb8)
__CRT_UUID_DECL(orvane::win::sensor::IMFSensorActivityReport, 0x3e8c4be1, 0xa8c2, 0x4528, 0x90,
                0xde, 0x28, 0x51, 0xbd, 0xe5, 0xfe, 0xad)
__CRT_UUID_DECL(orvane::win::sensor::IMFSensorActivitiesReport, 0x683f7a5e, 0x4a19, 0x43cd, 0xb1,
                0xa9, 0xdb, 0xf4, 0xab, 0x3f, 0x77, 0x77)
__CRT_UUID_DECL(orvane::win::sensor::IMFSensorActivitiesReportCallback, 0xde5072ee, 0xdbe3, 0x46dc,
                0x8a, 0x87, 0xb6, 0xf6, 0x31, 0x19, 0x47, 0x51)
__CRT_UUID_DECL(orvane::win::sensor::IMFSensorActivityMonitor, 0xd0cef145, 0xb3f4, 0x4340, 0xa2,
                0xe5, 0x7a, 0x50, 0x80, 0xca, 0x05, 0xcb)

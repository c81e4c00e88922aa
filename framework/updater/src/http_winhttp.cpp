/*
 * Implements HttpClient with WinHTTP; each get runs the whole request synchronously with fresh
 * handles. It parses the address and refuses a scheme that is not allowed. It then opens a
 * session, preferring automatic proxy discovery and falling back to the default proxy, and applies
 * the timeouts. A connection and a request follow, with the redirect policy and headers, then send
 * and receive. The body is read chunk by chunk under the size cap. Handles close through Handle's
 * destructor on every return path.
 */
#include <windows.h>
#include <winhttp.h>

#include <memory>

#include "fw/updater/http.hpp"

namespace orvane::fw::updater {

namespace {

// Converts UTF-8 to UTF-16 in two calls: the first measures the result, the second fills it; an
// empty input returns at once.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Reads GetLastError, so it has to be called right after the WinHTTP call that failed.
Error last_error(const char* what) {
  return failure(std::string(what) + " failed (WinHTTP error " + std::to_string(GetLastError()) +
                 ")");
}

// Closes its handle when it goes out of scope; declared in the order session, connection, request,
// the three close in reverse.
struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

  Result<HttpResponse> get(const std::string& url, const Headers& headers,
                           const HttpLimits& limits) override {
    // WinHTTP checks servers against the system's store only.
    if (!options_.ca_file.empty())
      return failure("a certificate file of its own is not supported by the Windows client");
    std::wstring wide_url = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // Lengths of -1 make WinHttpCrackUrl return pointers into wide_url, not copies, so host and
    // path are copied out below.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) return failure("not a valid address");
    bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (!https && !(options_.allow_plain_http && parts.nScheme == INTERNET_SCHEME_HTTP))
      return failure("only https addresses are allowed");
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    // The system's proxy settings, found automatically where the system supports it.
    Handle session{WinHttpOpen(L"updater/1", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
    if (!session.h)
      session.h = WinHttpOpen(L"updater/1", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session.h) return last_error("WinHttpOpen");
    int connect_ms = static_cast<int>(limits.connect_timeout.count());
    // The stall time is given in seconds and WinHTTP wants milliseconds: 30 s becomes 30000.
    int stall_ms = static_cast<int>(limits.low_speed_time.count() * 1000);
    // The four values are the resolve, connect, send and receive timeouts; resolving and
    // connecting share the connect limit.
    WinHttpSetTimeouts(session.h, connect_ms, connect_ms, stall_ms, stall_ms);

    // nPort is the port written in the address, or the scheme's default when none is written.
    Handle connection{WinHttpConnect(session.h, host.c_str(), parts.nPort, 0)};
    if (!connection.h) return last_error("WinHttpConnect");
    Handle request{WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      https ? WINHTTP_FLAG_SECURE : 0)};
    if (!request.h) return last_error("WinHttpOpenRequest");
    // Never follow a redirect from https to http.
    DWORD policy = options_.allow_plain_http
                       ? WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS
                       : WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    // With plain http allowed, every redirect is followed.
    WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    for (const auto& [name, value] : headers) {
      std::wstring line = widen(name + ": " + value);
      // A length of -1 means the string ends at its terminator; ADD together with REPLACE
      // overwrites a header of the same name.
      WinHttpAddRequestHeaders(request.h, line.c_str(), static_cast<DWORD>(-1),
                               WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    }
    if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0, 0))
      return last_error("WinHttpSendRequest");
    if (!WinHttpReceiveResponse(request.h, nullptr)) return last_error("WinHttpReceiveResponse");

    HttpResponse response;
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return last_error("WinHttpQueryHeaders");
    response.status = static_cast<long>(status);
    for (;;) {
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request.h, &available))
        return last_error("WinHttpQueryDataAvailable");
      if (available == 0) break;
      // The cap is checked before reading, so the body never exceeds it: with a 1048576 cap, a
      // body of 1048000 and 1000 bytes available, the request fails.
      if (response.body.size() + available > limits.max_body_bytes)
        return failure("the answer is larger than " + std::to_string(limits.max_body_bytes) +
                       " bytes");
      std::size_t at = response.body.size();
      response.body.resize(at + available);
      DWORD read = 0;
      if (!WinHttpReadData(request.h, response.body.data() + at, available, &read))
        return last_error("WinHttpReadData");
      // A read can deliver fewer bytes than were announced, so the body is cut back to what
      // actually arrived.
      response.body.resize(at + read);
    }
    // Any HTTP status is returned as a response; the caller judges it.
    return response;
  }

 private:
  HttpClientOptions options_;
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client(HttpClientOptions options) {
  return std::make_unique<WinHttpClient>(std::move(options));
}

}  // namespace orvane::fw::updater

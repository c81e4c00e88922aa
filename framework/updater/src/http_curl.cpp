/*
 * Implements HttpClient with libcurl; each get builds a fresh easy handle and performs the request
 * synchronously on the calling thread. The protocol whitelist, connect and stall timeouts, and the
 * body cap come from the options and the limits. The body is collected in a Sink whose cap aborts
 * the transfer once it would be exceeded. libcurl's global state is initialised once per process,
 * when the first client is built.
 */
#include <curl/curl.h>

#include <mutex>

#include "fw/updater/http.hpp"

namespace orvane::fw::updater {

namespace {

// Collects the body and refuses any chunk that would take it past cap.
struct Sink {
  std::string body;
  std::size_t cap = 0;
  bool too_large = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  // For example, with a cap of 1048576, a body of 1048000 and a chunk of 1000, the chunk is
  // refused.
  if (sink->body.size() + n > sink->cap) {
    sink->too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  sink->body.append(data, n);
  return n;
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpClientOptions options) : options_(std::move(options)) {
    // call_once makes the global initialisation run once even when clients are built on several
    // threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<HttpResponse> get(const std::string& url, const Headers& headers,
                           const HttpLimits& limits) override {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return failure("cannot start an HTTPS request");
    CURL* c = curl.get();
    // libcurl writes a message here only on failure, so an empty buffer falls back to
    // curl_easy_strerror.
    char error[CURL_ERROR_SIZE] = {};
    Sink sink;
    sink.cap = limits.max_body_bytes;

    // Only https, also for every redirect: a redirect to plain http is refused, not followed.
    const char* protocols = options_.allow_plain_http ? "http,https" : "https";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // Keeps libcurl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.low_speed_bytes));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
    // This rejects an answer whose announced size is too large before any of it arrives; the Sink
    // catches answers with no size given.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "updater/1");
    if (!options_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file.c_str());

    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers)
      list = curl_slist_append(list, (name + ": " + value).c_str());
    // libcurl reads the header list during curl_easy_perform, so the list is freed only when get
    // returns.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> guard(list, &curl_slist_free_all);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

    CURLcode rc = curl_easy_perform(c);
    // Size is tested before the return code, so an oversized answer reports its size rather than a
    // bare write error.
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
      return failure("the answer is larger than " + std::to_string(limits.max_body_bytes) +
                     " bytes");
    if (rc != CURLE_OK) return failure(error[0] ? error : curl_easy_strerror(rc));
    HttpResponse response;
    // Any HTTP status, 404 included, comes back as a response and not as a failure.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(sink.body);
    return response;
  }

 private:
  HttpClientOptions options_;
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client(HttpClientOptions options) {
  return std::make_unique<CurlClient>(std::move(options));
}

}  // namespace orvane::fw::updater

// The HTTP side of the endpoint on Boost.Beast. One io_context runs on the hooks thread. Every
// connection reads its request (head, then body) on its own, under its own time limits, so
// idle, slow or stalled clients cannot hold anyone else up; a request is handled (checks,
// message to the core) the moment it is complete, so requests are handled in the order they
// arrived whole, one at a time on the one thread.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#ifdef _WIN32
#include <boost/asio/async_result.hpp>
#include <boost/asio/windows/overlapped_ptr.hpp>
#endif
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <list>
#include <iterator>
#include <tuple>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "orvane/app/hooks.hpp"
#include "orvane/core/text.hpp"

#ifdef _WIN32
#include <winsock2.h>
// After winsock2.h, which it needs.
#include <mswsock.h>
// Asio's inline code must be built one way in every unit (see OrvaneThirdParty.cmake): without
// this, its thread type follows the order of includes.
#ifndef BOOST_ASIO_HAS_PTHREADS
#error "build with orvane::boost_headers, which fixes Asio's thread type"
#endif
#endif

namespace orvane::app {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Connections whose reply has gone out and that wait for the client to close first. Waiting
// leaves the TIME_WAIT state with the client, so that a restart can bind the same port again
// without address-reuse options; past this many, connections are closed at once.
constexpr std::size_t kMaxLingering = 64;
constexpr std::chrono::milliseconds kLingerLimit{500};

std::uint64_t steady_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An IMF-fixdate for the Date header, computed without the C library's non-reentrant gmtime.
std::string http_date() {
  using namespace std::chrono;
  const auto secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  const std::int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  const std::int64_t rem = secs - days * 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  static constexpr std::array<const char*, 7> kDays = {"Thu", "Fri", "Sat", "Sun",
                                                       "Mon", "Tue", "Wed"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::int64_t weekday = ((days % 7) + 7) % 7;
  char out[40];
  std::snprintf(out, sizeof out, "%s, %02d %s %04lld %02d:%02d:%02d GMT", kDays[weekday],
                static_cast<int>(day), kMonths[month - 1], static_cast<long long>(year),
                static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
                static_cast<int>(rem % 60));
  return out;
}

bool transient_accept_error(const boost::system::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == std::errc::too_many_files_open_in_system;
}

// Errors of one accept that say nothing about the listening socket: the next accept may
// succeed. Linux also passes a new connection's pending network errors on as accept's own.
#ifdef _WIN32
bool accept_again(int error) {
  return error == ERROR_NETNAME_DELETED || error == ERROR_CONNECTION_ABORTED ||
         error == WSAECONNRESET || error == WSAECONNABORTED;
}
void close_native(SOCKET s) {
  ::closesocket(s);
}
// A socket of ours until it is handed on.
struct HeldSocket {
  SOCKET s = INVALID_SOCKET;
  ~HeldSocket() {
    if (s != INVALID_SOCKET) ::closesocket(s);
  }
};
#else
bool accept_again(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}
void close_native(int fd) {
  ::close(fd);
}
#endif

boost::system::error_code socket_error(int error) {
  return boost::system::error_code(error, boost::system::system_category());
}

}  // namespace

struct HooksServer::Impl {
  // Time limits on sockets. One coarse watchdog checks them all instead of a timer per
  // operation: arming is then a clock read, not a timer-queue change and a system call.
  // When a limit passes, the socket's operations are cancelled (they fail as read or write
  // errors) while the socket stays open, so a late reply can still go out. A limit that has
  // passed stays passed until its owner disarms it: the watchdog cancels again at every tick,
  // and every reader checks it after each read, so a read that completed just as the limit
  // passed (its handler queued, out of the cancel's reach) is never followed by one without a
  // limit.
  struct Watch {
    std::weak_ptr<tcp::socket> socket;
    std::chrono::steady_clock::time_point deadline;
  };
  static constexpr std::chrono::milliseconds kWatchTick{50};

  // One accepted connection and the request being read from it.
  struct Connection {
    explicit Connection(tcp::socket accepted)
        : socket(std::make_shared<tcp::socket>(std::move(accepted))) {
      parser.body_limit(boost::none);  // the body is cut by read_body instead
    }
    std::shared_ptr<tcp::socket> socket;  // shared with the watchdog, which holds it weakly
    // Until the head is whole, the parser takes the request line out of the buffer once it is
    // complete and leaves the header fields in it.
    beast::flat_buffer buffer;
    http::request_parser<http::buffer_body> parser;
    std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
    bool dropped = false;
  };

  struct Context {
    Sender<core::CoreMsg> core;
    std::string token;
    std::shared_ptr<std::atomic<bool>> hooks_enabled;
    HooksServerOptions options;
    RateLimiter limiter;
  };

  // Declared before the io_context: the coroutine frames that it destroys last refer to them.
  std::list<Watch> watches;
  std::size_t lingering = 0;
  std::size_t writing = 0;
  std::optional<Context> context;
  std::size_t max_connections = kHooksMaxConnections;
  // Connections whose request is still being read (its head or its body), oldest first.
  std::list<std::shared_ptr<Connection>> reading;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  tcp protocol = tcp::v4();
  asio::steady_timer tick{ioc};
  bool watchdog_idle = false;

  // The sockets go before the io_context they belong to.
  ~Impl() { reading.clear(); }

  class Watched {
   public:
    Watched(Impl& impl, const std::shared_ptr<tcp::socket>& socket)
        : impl_(impl), it_(impl.watches.insert(impl.watches.end(), Watch{socket, {}})) {
      disarm();
    }
    ~Watched() { impl_.watches.erase(it_); }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    void arm(std::chrono::milliseconds limit) {
      it_->deadline = std::chrono::steady_clock::now() + limit;
      if (impl_.watchdog_idle) impl_.tick.cancel();  // wake it: a limit is running now
    }
    void disarm() { it_->deadline = std::chrono::steady_clock::time_point::max(); }
    bool passed() const { return std::chrono::steady_clock::now() >= it_->deadline; }

   private:
    Impl& impl_;
    std::list<Watch>::iterator it_;
  };

  asio::awaitable<void> watchdog() {
    for (;;) {
      // While no socket has a limit running the watchdog sleeps until one is armed, so an idle
      // endpoint never wakes the process.
      bool armed = std::any_of(watches.begin(), watches.end(), [](const Watch& w) {
        return w.deadline != std::chrono::steady_clock::time_point::max();
      });
      watchdog_idle = !armed;
      tick.expires_after(armed ? kWatchTick : std::chrono::hours(24));
      auto [ec] = co_await tick.async_wait(use_tuple);
      watchdog_idle = false;
      if (ec && ec != asio::error::operation_aborted) co_return;
      const auto now = std::chrono::steady_clock::now();
      for (Watch& watch : watches) {
        if (watch.deadline > now) continue;
        if (auto socket = watch.socket.lock()) {
          boost::system::error_code ignored;
          socket->cancel(ignored);
        }
      }
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await accept_one();
      if (ec) {
        if (!transient_accept_error(ec)) {
          ioc.stop();  // the watchdog would keep the loop alive
          co_return;
        }
        asio::steady_timer pause(ioc, std::chrono::milliseconds(50));
        co_await pause.async_wait(use_tuple);
        continue;
      }
      asio::co_spawn(ioc, serve_connection(std::move(socket)), asio::detached);
    }
  }

  // The next connection, its socket never inherited by a process we or a library start (a web
  // process, the shell's open, the installer): a child holding it would hold the client, and
  // one holding the listening socket the port, beyond our own end. Asio's own accept makes the
  // socket inheritable (on Windows it makes it ahead, and holds it so for as long as it waits
  // for a client), so the accept is ours.
#ifdef _WIN32
  // AcceptEx through the completion port, as Asio's own, into a socket made not inheritable.
  asio::awaitable<std::tuple<boost::system::error_code, tcp::socket>> accept_one() {
    for (;;) {
      HeldSocket made{::WSASocketW(protocol.family(), SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)};
      if (made.s == INVALID_SOCKET)
        co_return std::tuple{socket_error(::WSAGetLastError()), tcp::socket(ioc)};
      constexpr DWORD kAddress = sizeof(sockaddr_storage) + 16;
      char addresses[2 * kAddress];
      auto [ec, ignored] =
          co_await asio::async_initiate<decltype(use_tuple),
                                        void(boost::system::error_code, std::size_t)>(
              [&](auto handler) {
                asio::windows::overlapped_ptr op(acceptor.get_executor(), std::move(handler));
                DWORD received = 0;
                const BOOL done = ::AcceptEx(acceptor.native_handle(), made.s, addresses, 0,
                                             kAddress, kAddress, &received, op.get());
                const int error = done ? 0 : ::WSAGetLastError();
                if (done || error == ERROR_IO_PENDING) {
                  op.release();  // the completion comes through the port
                } else {
                  op.complete(socket_error(error), 0);
                }
              },
              use_tuple);
      if (ec) {
        if (accept_again(ec.value())) continue;
        co_return std::tuple{ec, tcp::socket(ioc)};
      }
      SOCKET listening = acceptor.native_handle();
      ::setsockopt(made.s, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT,
                   reinterpret_cast<const char*>(&listening), sizeof listening);
      tcp::socket socket(ioc);
      socket.assign(protocol, made.s, ec);
      if (!ec) made.s = INVALID_SOCKET;
      co_return std::tuple{ec, std::move(socket)};
    }
  }
#else
  // After Asio's wait, accept4 makes the socket close-on-exec as it is made: no moment in which
  // another thread's fork and exec takes it.
  asio::awaitable<std::tuple<boost::system::error_code, tcp::socket>> accept_one() {
    for (;;) {
      auto [wait_ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, use_tuple);
      if (wait_ec) co_return std::tuple{wait_ec, tcp::socket(ioc)};
      const int made =
          ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (made < 0) {
        const int error = errno;
        if (accept_again(error)) continue;
        co_return std::tuple{socket_error(error), tcp::socket(ioc)};
      }
      boost::system::error_code ec;
      tcp::socket socket(ioc);
      socket.assign(protocol, made, ec);
      if (ec) close_native(made);
      co_return std::tuple{ec, std::move(socket)};
    }
  }
#endif

  // Makes room for one more connection. The one closed is the one that made the least
  // progress: first among those held past the grace (a young one may still be on its way to
  // a whole request), then one without a whole head, then one without a request line, then
  // the one with the fewest bytes waiting, the oldest of equals. Clients that reconnect the moment they are closed thus never push out a
  // newcomer that is about to send its request. When every held connection is writing its
  // reply, the newcomer is refused.
  bool admit() {
    if (reading.size() + writing < max_connections) return true;
    if (reading.empty()) return false;
    const auto now = std::chrono::steady_clock::now();
    auto rank = [now](const Connection& c) {
      return std::tuple{now - c.accepted < kHooksConnectionGrace, c.parser.is_header_done(),
                        !c.parser.get().target().empty(), c.buffer.size()};
    };
    auto least = reading.begin();  // oldest first, so the first of equals is the oldest
    for (auto it = std::next(reading.begin()); it != reading.end(); ++it)
      if (rank(**it) < rank(**least)) least = it;
    std::shared_ptr<Connection> closing = std::move(*least);
    reading.erase(least);
    closing->dropped = true;
    boost::system::error_code ignored;
    closing->socket->close(ignored);  // its read fails and its coroutine ends
    return true;
  }

  // One connection from its head to its reply. Heads and bodies of all connections are read
  // side by side, each under its own limits (the head's from the connection, the body's from
  // the head's arrival), so a stalled client delays nobody else; each request is handled the
  // moment it is complete, so requests are handled in the order they arrived whole.
  asio::awaitable<void> serve_connection(tcp::socket accepted) {
    auto conn = std::make_shared<Connection>(std::move(accepted));
    if (!admit()) co_return;
    const auto slot = reading.insert(reading.end(), conn);
    Context& ctx = *context;
    Watched deadline(*this, conn->socket);
    deadline.arm(ctx.options.read_limit);
    auto [ec, n] =
        co_await http::async_read_header(*conn->socket, conn->buffer, conn->parser, use_tuple);
    if (conn->dropped) co_return;
    if (ec) {  // no request: a stalled client or not HTTP
      reading.erase(slot);
      co_return;
    }
    deadline.arm(ctx.options.read_limit);
    HooksResponse response = co_await read_request(ctx, *conn, deadline);
    if (conn->dropped) co_return;
    reading.erase(slot);
    // The core hears of the message before the client hears the reply; a core that is gone
    // changes nothing for the client.
    if (response.msg) ctx.core.send(std::move(*response.msg));

    http::response<http::string_body> reply{static_cast<http::status>(response.status),
                                            conn->parser.get().version()};
    reply.set(http::field::server, "Orvane");
    reply.set(http::field::date, http_date());
    reply.set(http::field::content_type, "text/plain; charset=UTF-8");
    reply.keep_alive(false);
    reply.body() = std::move(response.body);
    reply.prepare_payload();
    ++writing;
    deadline.arm(ctx.options.write_limit);
    auto [write_ec, written] = co_await http::async_write(*conn->socket, reply, use_tuple);
    deadline.disarm();
    --writing;
    if (write_ec || lingering >= kMaxLingering) co_return;
    ++lingering;
    asio::co_spawn(ioc, linger(conn->socket), asio::detached);
  }

  // Reads at most the body cap through the parser; a read error (a stalled client included)
  // or the passing of the limit ends the reading and keeps what arrived.
  static asio::awaitable<std::string> read_body(tcp::socket& socket, beast::flat_buffer& buffer,
                                                http::request_parser<http::buffer_body>& parser,
                                                const Watched& deadline) {
    std::string body;
    std::array<char, 4096> chunk;
    while (!parser.is_done() && body.size() < kHooksMaxBody && !deadline.passed()) {
      const std::size_t want = std::min(chunk.size(), kHooksMaxBody - body.size());
      auto& b = parser.get().body();
      b.data = chunk.data();
      b.size = want;
      auto [ec, n] = co_await http::async_read(socket, buffer, parser, use_tuple);
      body.append(chunk.data(), want - b.size);
      if (ec == http::error::need_buffer) continue;
      if (ec) break;
    }
    co_return body;
  }

  // The size check, the body and the checks of the reply table.
  asio::awaitable<HooksResponse> read_request(Context& ctx, Connection& conn,
                                              const Watched& deadline) {
    auto& req = conn.parser.get();
    const auto declared = conn.parser.content_length();
    if (declared && *declared > kHooksMaxBody) co_return hooks_response(413, "message too large");
    if (!conn.parser.is_done() &&
        iequals_ascii(trim_ows(req[http::field::expect]), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      co_await asio::async_write(*conn.socket, asio::buffer(kContinue.data(), kContinue.size()),
                                 use_tuple);
    }
    HooksRequest request;
    request.method = std::string(req.method_string());
    request.target = std::string(req.target());
    if (auto it = req.find(http::field::authorization); it != req.end()) {
      request.authorization = std::string(trim_ows(it->value()));
    }
    request.body = co_await read_body(*conn.socket, conn.buffer, conn.parser, deadline);
    if (!core::is_valid_utf8(request.body)) request.body.clear();
    const bool enabled = ctx.hooks_enabled->load(std::memory_order_relaxed);
    const std::uint64_t now = ctx.options.clock ? ctx.options.clock() : steady_ms();
    co_return handle_hooks_request(request, ctx.token, enabled, ctx.limiter, now);
  }

  // Waits, beside the serving loop, for the client to close first; unread body bytes are
  // drained so that closing does not reset the connection before the client has read the reply.
  asio::awaitable<void> linger(std::shared_ptr<tcp::socket> socket) {
    struct Release {
      std::size_t& count;
      ~Release() { --count; }
    } release{lingering};
    Watched deadline(*this, socket);
    deadline.arm(kLingerLimit);
    std::array<char, 4096> scratch;
    std::size_t drained = 0;
    while (drained < (1u << 20) && !deadline.passed()) {
      auto [ec, n] = co_await socket->async_read_some(asio::buffer(scratch), use_tuple);
      if (ec) break;
      drained += n;
    }
    deadline.disarm();
    boost::system::error_code ignored;
    socket->close(ignored);
  }
};

std::size_t hooks_connection_budget() {
#ifdef _WIN32
  return kHooksMaxConnections;  // sockets are not counted against a descriptor limit
#else
  // Beside the endpoint's own (its listening socket, the lingering connections), the rest of
  // the program (toolkit, web view, files, the core's watchers) keeps this many free.
  constexpr rlim_t kReserved = 256 + kMaxLingering + 1;
  constexpr std::size_t kFewest = 64;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return kHooksMaxConnections;
  if (limit.rlim_cur <= kReserved + kFewest) return kFewest;
  return std::min<std::size_t>(kHooksMaxConnections, limit.rlim_cur - kReserved);
#endif
}

HooksServer::HooksServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HooksServer::~HooksServer() = default;

Result<std::unique_ptr<HooksServer>> HooksServer::bind(std::string_view host, std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) return fail(ec.message());
  const tcp::endpoint endpoint(address, port);
  impl->protocol = endpoint.protocol();
  // Made never to be inherited (see accept_one): a child that kept the listening socket would
  // keep the port after we end.
#ifdef _WIN32
  const SOCKET made = ::WSASocketW(impl->protocol.family(), SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (made == INVALID_SOCKET) return fail(socket_error(::WSAGetLastError()).message());
#else
  const int made = ::socket(impl->protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (made < 0) return fail(socket_error(errno).message());
#endif
  impl->acceptor.assign(impl->protocol, made, ec);
  if (ec) {
    close_native(made);
    return fail(ec.message());
  }
#ifdef _WIN32
  // Without it, another program could bind the same port with SO_REUSEADDR and take requests.
  BOOL exclusive = TRUE;
  ::setsockopt(impl->acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
#endif
  // No address-reuse option on any platform: the port is ours alone or not at all.
  impl->acceptor.bind(endpoint, ec);
  if (ec) return fail(ec.message());
  impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
#ifndef _WIN32
  impl->acceptor.non_blocking(true, ec);  // an accept after a wait must never block
  if (ec) return fail(ec.message());
#endif
  return std::unique_ptr<HooksServer>(new HooksServer(std::move(impl)));
}

std::uint16_t HooksServer::port() const {
  boost::system::error_code ec;
  auto endpoint = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void HooksServer::serve(const Sender<core::CoreMsg>& core, const std::string& token,
                        const std::shared_ptr<std::atomic<bool>>& hooks_enabled,
                        HooksServerOptions options) {
  impl_->max_connections =
      options.max_connections > 0 ? options.max_connections : hooks_connection_budget();
  impl_->context.emplace(Impl::Context{core, token, hooks_enabled, std::move(options), {}});
  asio::co_spawn(impl_->ioc, impl_->accept_loop(), asio::detached);
  asio::co_spawn(impl_->ioc, impl_->watchdog(), asio::detached);
  impl_->ioc.run();
}

void HooksServer::stop() {
  impl_->ioc.stop();
}

void hooks_server(Sender<core::CoreMsg> core, std::string token,
                  std::shared_ptr<HooksServer> server,
                  std::shared_ptr<std::atomic<bool>> hooks_enabled) {
  server->serve(core, token, hooks_enabled);
}

}  // namespace orvane::app

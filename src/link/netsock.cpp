/*
 * Wraps IPv4 TCP sockets and waits on many of them from one loop. throw_sock_error sorts system
 * errors into BlockingError, ConnError or SockError. sendall puts what the kernel does not take
 * into outbuf_, and flush drains it once select reports the socket writable. Selector keeps plain
 * NetSock pointers, so a socket has to be unregistered before it is destroyed. On Linux it waits
 * with epoll, and with poll elsewhere or when no epoll descriptor could be created.
 */
#include "link/netsock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#ifdef _MSC_VER
#pragma comment(lib, "Ws2_32.lib")  // MinGW builds link ws2_32 in CMake
#endif
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#ifdef __linux__
#include <sys/epoll.h>
#endif
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#endif

namespace {

#ifdef _WIN32
constexpr sock_t BAD_SOCK = INVALID_SOCKET;
using pollfd_t = WSAPOLLFD;
int last_error() { return WSAGetLastError(); }
int close_handle(sock_t s) { return closesocket(s); }
int do_poll(pollfd_t* fds, size_t n, int ms) { return WSAPoll(fds, ULONG(n), ms); }
constexpr int SEND_FLAGS = 0;
QString describe(int code) { return QStringLiteral("winsock error %1").arg(code); }

// Winsock needs one start-up per process before any socket call.
void ensure_winsock() {
  static const bool started = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  (void)started;
}

bool is_would_block(int c) { return c == WSAEWOULDBLOCK; }
bool is_blocking_class(int c) { return c == WSAEWOULDBLOCK || c == WSAEINPROGRESS || c == WSAEALREADY; }
bool is_conn_family(int c) {
  switch (c) {
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAECONNREFUSED:
    case WSAESHUTDOWN:
    case WSAETIMEDOUT:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAENETRESET:
    case WSAENETDOWN:
    case WSAENOTCONN: return true;
    default: return false;
  }
}
#else
constexpr sock_t BAD_SOCK = -1;
using pollfd_t = pollfd;
int last_error() { return errno; }
int close_handle(sock_t s) { return ::close(s); }
int do_poll(pollfd_t* fds, size_t n, int ms) { return ::poll(fds, nfds_t(n), ms); }
#ifdef MSG_NOSIGNAL
// Without this flag, writing to a connection the peer has closed raises SIGPIPE, which by default
// ends the process; with it send fails with EPIPE, which is_conn_family covers.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;  // SO_NOSIGPIPE is set on each socket instead
#endif
QString describe(int code) { return QString::fromLocal8Bit(std::strerror(code)); }
void ensure_winsock() {}

// EAGAIN and EWOULDBLOCK may or may not be the same number.
bool is_would_block(int c) { return c == EAGAIN || c == EWOULDBLOCK; }
bool is_blocking_class(int c) { return is_would_block(c) || c == EINPROGRESS || c == EALREADY; }
// Everything that means "this one peer or the way to it is gone".
bool is_conn_family(int c) {
  switch (c) {
    case ECONNRESET:
    case ECONNABORTED:
    case ECONNREFUSED:
    case EPIPE:
    case ESHUTDOWN:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETRESET:
    case ENETDOWN:
    case ENOTCONN:
    case EHOSTDOWN: return true;
    default: return false;
  }
}
#endif

void no_sigpipe([[maybe_unused]] sock_t s) {
#if !defined(_WIN32) && defined(SO_NOSIGPIPE)
  int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

QString ipv4_text(const sockaddr_in& a) {
  char buf[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf)) return QString();
  return QString::fromLatin1(buf);
}

sockaddr_in ipv4_addr(const QString& addr, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // A port such as 65536 wraps to 0 in this cast, but the range check below rejects the original
  // number before the address is used.
  a.sin_port = htons(uint16_t(port));
  const QByteArray ip = addr.toLatin1();
  if (port < 0 || port > 65535 || ::inet_pton(AF_INET, ip.constData(), &a.sin_addr) != 1)
#ifdef _WIN32
    throw_sock_error(WSAEINVAL, QStringLiteral("address %1:%2").arg(addr).arg(port));
#else
    throw_sock_error(EINVAL, QStringLiteral("address %1:%2").arg(addr).arg(port));
#endif
  return a;
}

sock_t new_socket(int type, const QString& what) {
  ensure_winsock();
  const sock_t s = ::socket(AF_INET, type, 0);
  if (s == BAD_SOCK) throw_sock_error(last_error(), what);
  return s;
}

// Closes a half-made socket if setting it up throws.
struct SockGuard {
  sock_t s;
  ~SockGuard() {
    if (s != BAD_SOCK) close_handle(s);
  }
  sock_t release() { return std::exchange(s, BAD_SOCK); }
};

}  // namespace

bool BlockingError::would_block() const { return is_would_block(code); }

void throw_sock_error(int code, const QString& what) {
  const QString msg = QStringLiteral("%1: %2 (errno %3)").arg(what, describe(code)).arg(code);
  // Callers tell "try again later" from a lost peer by the exception type: on POSIX, EAGAIN gives
  // BlockingError, ECONNRESET gives ConnError and EINVAL gives plain SockError. EINPROGRESS is a
  // BlockingError too, but its would_block() is false.
  if (is_would_block(code) || is_blocking_class(code)) throw BlockingError(code, msg);
  if (is_conn_family(code)) throw ConnError(code, msg);
  throw SockError(code, msg);
}

// ---- NetSock ---------------------------------------------------------------

NetSock::NetSock(sock_t fd) : fd_(fd) { no_sigpipe(fd); }

NetSock::~NetSock() { close(); }

void NetSock::close() {
  // fd_ is reset before the handle is closed, so a second call, such as the one from the
  // destructor, cannot close a number the system has since given to another socket. Output still
  // waiting in outbuf_ is dropped, not sent.
  if (fd_ != BAD_SOCK) close_handle(std::exchange(fd_, BAD_SOCK));
  outbuf_.clear();
}

bool NetSock::is_open() const { return fd_ != BAD_SOCK; }

qintptr NetSock::fileno() const { return fd_ == BAD_SOCK ? -1 : qintptr(fd_); }

std::unique_ptr<NetSock> NetSock::bind_tcp(const QString& addr, int port) {
  const sockaddr_in a = ipv4_addr(addr, port);
  SockGuard g{new_socket(SOCK_STREAM, QStringLiteral("socket"))};
  int on = 1;
#ifdef _WIN32
  // Address reuse on Windows would let a second process steal the port.
  if (::setsockopt(g.s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) != 0)
#else
  if (::setsockopt(g.s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
#endif
    throw_sock_error(last_error(), QStringLiteral("setsockopt"));
  if (::bind(g.s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
    throw_sock_error(last_error(), QStringLiteral("bind %1:%2").arg(addr).arg(port));
  // The NetSock owns the handle from here on, so it is closed even if set_nonblocking throws.
  std::unique_ptr<NetSock> s(new NetSock(g.release()));
  s->set_nonblocking(true);
  return s;
}

void NetSock::listen() {
  if (::listen(fd_, SOMAXCONN) != 0) throw_sock_error(last_error(), QStringLiteral("listen"));
}

NetSock::Accepted NetSock::accept() {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  const sock_t s = ::accept(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  if (s == BAD_SOCK) throw_sock_error(last_error(), QStringLiteral("accept"));
  Accepted r;
  // The blocking mode is left as the platform gives it: Linux does not pass O_NONBLOCK on from the
  // listening socket, so a caller that needs it has to set it.
  r.sock.reset(new NetSock(s));
  r.ip = ipv4_text(a);
  r.port = ntohs(a.sin_port);
  return r;
}

std::unique_ptr<NetSock> NetSock::connect_tcp(const QString& addr, int port, std::optional<int> from_port) {
  const sockaddr_in a = ipv4_addr(addr, port);
  SockGuard g{new_socket(SOCK_STREAM, QStringLiteral("socket"))};
  if (from_port) {
    int on = 1;
    if (::setsockopt(g.s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on) != 0)
      throw_sock_error(last_error(), QStringLiteral("setsockopt"));
    const sockaddr_in local = ipv4_addr(QStringLiteral("0.0.0.0"), *from_port);
    if (::bind(g.s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
      throw_sock_error(last_error(), QStringLiteral("bind :%1").arg(*from_port));
  }
  // The socket is still in blocking mode here, so the call waits until the connection is made or
  // fails, and the caller gets a blocking socket back.
  if (::connect(g.s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
    throw_sock_error(last_error(), QStringLiteral("connect %1:%2").arg(addr).arg(port));
  return std::unique_ptr<NetSock>(new NetSock(g.release()));
}

void NetSock::set_nonblocking(bool on) {
#ifdef _WIN32
  u_long mode = on ? 1 : 0;
  if (::ioctlsocket(fd_, FIONBIO, &mode) != 0) throw_sock_error(last_error(), QStringLiteral("ioctlsocket"));
#else
  const int fl = ::fcntl(fd_, F_GETFL, 0);
  if (fl < 0 || ::fcntl(fd_, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK)) < 0)
    throw_sock_error(last_error(), QStringLiteral("fcntl"));
#endif
}

void NetSock::set_nodelay(bool on) {
  int v = on ? 1 : 0;
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v), sizeof v) != 0)
    throw_sock_error(last_error(), QStringLiteral("setsockopt TCP_NODELAY"));
}

void NetSock::set_linger_reset() {
  linger l{};
  // Linger with a zero timeout makes close() drop unsent data and send RST instead of the normal
  // FIN exchange.
  l.l_onoff = 1;
  l.l_linger = 0;
  if (::setsockopt(fd_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l) != 0)
    throw_sock_error(last_error(), QStringLiteral("setsockopt SO_LINGER"));
}

int NetSock::local_port() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw_sock_error(last_error(), QStringLiteral("getsockname"));
  return ntohs(a.sin_port);
}

// For a maxlen above 0, an empty result means the peer has finished sending, while no data yet on
// a non-blocking socket is a BlockingError, so the two cannot be mixed up. One call need not
// return a whole message.
QByteArray NetSock::recv(qsizetype maxlen) {
  if (!is_open()) throw SockError(-1, QStringLiteral("recv on a closed socket"));
  QByteArray buf(maxlen, Qt::Uninitialized);
  const auto n = ::recv(fd_, buf.data(), int(maxlen), 0);
  if (n < 0) throw_sock_error(last_error(), QStringLiteral("recv"));
  buf.truncate(qsizetype(n));
  return buf;
}

// Returns how many bytes the kernel took, which may be fewer than len, or -1 when it can take none
// now; other errors throw. A single call offers at most 1 << 30 bytes (1 GiB) so that the length
// fits the int Winsock expects.
qsizetype NetSock::send_some(const char* data, qsizetype len) {
  const auto n = ::send(fd_, data, int(std::min<qsizetype>(len, 1 << 30)), SEND_FLAGS);
  if (n >= 0) return qsizetype(n);
  const int code = last_error();
  if (is_would_block(code)) return -1;
  throw_sock_error(code, QStringLiteral("send"));
}

void NetSock::sendall(const QByteArray& data) {
  if (!is_open()) throw ConnError(-1, QStringLiteral("send on a closed socket"));
  if (data.isEmpty()) return;
  qsizetype done = 0;
  // New data may go straight out only when nothing is queued, or it would overtake older bytes. If
  // the kernel takes 400 of 1000 bytes, done is 400 and the last 600 are queued below.
  if (outbuf_.isEmpty()) {
    const qsizetype n = send_some(data.constData(), data.size());
    if (n > 0) done = n;
    if (done == data.size()) return;
  }
  if (outbuf_.size() + (data.size() - done) > SZB_CONN_SENDBUF_MAX) {
    // done is 0 both when older output was waiting and when the kernel took nothing, so the frame
    // is refused whole and the stream stays intact. Above 0, outbuf_ was empty, so only one
    // frame's rest can pass the limit.
    if (done == 0) throw ConnError(-1, QStringLiteral("send buffer full, %1 bytes not sent").arg(data.size()));
    // Part of this frame is already on the wire: keep the rest so it is not cut.
  }
  outbuf_.append(data.constData() + done, data.size() - done);
}

// Returns true once nothing is left and false when the kernel is full; the unsent tail then stays
// for the next call. If send_some throws, outbuf_ keeps the bytes not yet sent.
bool NetSock::flush() {
  while (!outbuf_.isEmpty()) {
    const qsizetype n = send_some(outbuf_.constData(), outbuf_.size());
    if (n <= 0) return false;
    outbuf_.remove(0, n);
  }
  return true;
}

// ---- host address ----------------------------------------------------------

std::optional<QString> find_host_ip() {
  try {
    SockGuard g{new_socket(SOCK_DGRAM, QStringLiteral("socket"))};
    // Connecting a datagram socket only picks a route; no packet leaves.
    const sockaddr_in far = ipv4_addr(QStringLiteral("10.255.255.255"), 1);
    // The system binds the socket to the local address of the chosen route, which getsockname
    // reads below. With no route the connect fails and there is no result.
    if (::connect(g.s, reinterpret_cast<const sockaddr*>(&far), sizeof far) != 0) return std::nullopt;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(g.s, reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
    const QString ip = ipv4_text(local);
    if (ip.isEmpty()) return std::nullopt;
    return ip;
  } catch (const SockError&) {
    return std::nullopt;
  }
}

QString get_host_ip(const QString& fallback) { return find_host_ip().value_or(fallback); }

// ---- Selector --------------------------------------------------------------

#ifdef __linux__
namespace {
// The NetSock pointer travels in ev.data and comes back from epoll_wait, where select matches it
// to an entry. A failed removal is ignored, while a failed add or change throws.
void epoll_set(int ep, int op, NetSock* sock, bool out) {
  epoll_event ev{};
  ev.events = EPOLLIN | (out ? EPOLLOUT : 0u);
  ev.data.ptr = sock;
  if (::epoll_ctl(ep, op, int(sock->handle()), op == EPOLL_CTL_DEL ? nullptr : &ev) != 0 && op != EPOLL_CTL_DEL)
    throw_sock_error(last_error(), QStringLiteral("epoll_ctl"));
}
}  // namespace

// If this fails, ep_ is negative and every epoll step is skipped, leaving select to its poll
// branch.
Selector::Selector() : ep_(::epoll_create1(EPOLL_CLOEXEC)) {}
Selector::~Selector() {
  if (ep_ >= 0) ::close(ep_);
}
#else
Selector::Selector() = default;
Selector::~Selector() = default;
#endif

void Selector::sync_interest() {
#ifdef __linux__
  if (ep_ < 0) return;
  for (auto& e : entries_) {
    // A connected socket is writable nearly all the time, so write interest is kept only while
    // output waits; otherwise epoll_wait would return at once again and again. e.out remembers
    // what the kernel was last told, which saves a system call when nothing changed.
    const bool want = e.sock->has_pending_output();
    if (want == e.out) continue;
    epoll_set(ep_, EPOLL_CTL_MOD, e.sock, want);
    e.out = want;
  }
#endif
}

void Selector::register_sock(NetSock* sock, std::shared_ptr<BaseConn> data) {
  if (!sock || !sock->is_open()) throw SockError(-1, QStringLiteral("register: socket not open"));
  if (is_registered(sock))
    throw SockError(-1, QStringLiteral("register: fd %1 already registered").arg(sock->fileno()));
  // Also refuses a second NetSock object around the same handle, since epoll allows one
  // registration per handle.
  for (const auto& e : entries_)
    if (e.sock->handle() == sock->handle())
      throw SockError(-1, QStringLiteral("register: fd %1 already registered").arg(sock->fileno()));
#ifdef __linux__
  // This comes before push_back so that a failed add leaves no entry. Write interest starts off;
  // the next select adds it if output waits.
  if (ep_ >= 0) epoll_set(ep_, EPOLL_CTL_ADD, sock, false);
#endif
  entries_.push_back({sock, std::move(data)});
  if (watch_) watch_->sock_added(sock);
}

void Selector::unregister(NetSock* sock) {
  if (!is_registered(sock)) return;
  if (watch_) watch_->sock_removed(sock);
#ifdef __linux__
  if (ep_ >= 0 && sock->is_open()) epoll_set(ep_, EPOLL_CTL_DEL, sock, false);
#endif
  std::erase_if(entries_, [sock](const Entry& e) { return e.sock == sock; });
}

void Selector::clear() {
  for (const auto& e : entries_) {
    if (watch_) watch_->sock_removed(e.sock);
#ifdef __linux__
    if (ep_ >= 0 && e.sock->is_open()) epoll_set(ep_, EPOLL_CTL_DEL, e.sock, false);
#endif
  }
  entries_.clear();
}

std::vector<NetSock*> Selector::socks() const {
  std::vector<NetSock*> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.sock);
  return out;
}

void Selector::set_watch(SelectorWatch* watch) {
  // The old watch sees each socket leave and the new one sees each arrive, so both stay in step
  // with entries_. Passing null only detaches the old one.
  if (watch_)
    for (const auto& e : entries_) watch_->sock_removed(e.sock);
  watch_ = watch;
  if (watch_)
    for (const auto& e : entries_) watch_->sock_added(e.sock);
}

bool Selector::is_registered(const NetSock* sock) const {
  return std::any_of(entries_.begin(), entries_.end(), [sock](const Entry& e) { return e.sock == sock; });
}

std::vector<Selector::Ready> Selector::select(double timeout) {
  std::vector<Ready> ready;
  if (entries_.empty()) {
    // Nothing to wait on still takes the wait, so a loop around it does not spin.
    if (timeout > 0) std::this_thread::sleep_for(std::chrono::duration<double>(std::min(timeout, 1.0)));
    return ready;
  }
#ifdef __linux__
  if (ep_ >= 0) {
    sync_interest();
    std::vector<epoll_event> evs(entries_.size());
    // Rounding up keeps a short wait from becoming a busy check: 0.0004 s is 0.4 ms and gives 1,
    // not 0. The cap of 2.0e9 ms keeps the value inside int.
    const int ms = timeout > 0 ? int(std::min(std::ceil(timeout * 1000.0), 2.0e9)) : 0;
    const int n = ::epoll_wait(ep_, evs.data(), int(evs.size()), ms);
    if (n < 0) {
      if (errno == EINTR) return ready;
      throw_sock_error(errno, QStringLiteral("epoll_wait"));
    }
    // In the order of registration, as poll() reports them.
    std::vector<std::pair<size_t, uint32_t>> hits;
    for (int i = 0; i < n; ++i) {
      const auto* sock = static_cast<const NetSock*>(evs[size_t(i)].data.ptr);
      const uint32_t what = evs[size_t(i)].events;  // epoll_event is packed: copied out
      for (size_t k = 0; k < entries_.size(); ++k)
        if (entries_[k].sock == sock) {
          hits.emplace_back(k, what);
          break;
        }
    }
    std::sort(hits.begin(), hits.end());
    for (const auto& [k, ev] : hits) {
      Ready rd;
      // The shared_ptr copy keeps the connection alive for the caller even if handling an earlier
      // result unregisters it.
      rd.data = entries_[k].data;
      rd.readable = (ev & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0;
      rd.writable = (ev & EPOLLOUT) != 0;
      ready.push_back(std::move(rd));
    }
    return ready;
  }
#endif
  // Used without epoll. The array is rebuilt on every call in the order of entries_, so the same
  // index i leads from a result back to its entry.
  std::vector<pollfd_t> fds(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    fds[i].fd = entries_[i].sock->handle();
    fds[i].events = POLLIN;
    if (entries_[i].sock->has_pending_output()) fds[i].events |= POLLOUT;
    fds[i].revents = 0;
  }
  const int ms = timeout > 0 ? int(std::min(std::ceil(timeout * 1000.0), 2.0e9)) : 0;
  const int n = do_poll(fds.data(), fds.size(), ms);
  if (n < 0) {
    const int code = last_error();
#ifndef _WIN32
    if (code == EINTR) return ready;  // a signal; the caller simply polls again
#endif
    throw_sock_error(code, QStringLiteral("poll"));
  }
  for (size_t i = 0; i < fds.size() && n > 0; ++i) {
    const auto r = fds[i].revents;
    if (!r) continue;
    Ready rd;
    rd.data = entries_[i].data;
    // A hang-up or error is read like data: recv then reports it.
    rd.readable = (r & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    rd.writable = (r & POLLOUT) != 0;
    ready.push_back(std::move(rd));
  }
  return ready;
}

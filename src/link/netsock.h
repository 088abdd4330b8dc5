#pragma once
// A small portable layer over the platform's TCP/UDP sockets and poll():
// POSIX here, Winsock behind _WIN32 in the same source file. Failures are
// thrown as SockError, sorted into the kinds the server reacts to.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
using sock_t = std::uintptr_t;  // SOCKET
#else
using sock_t = int;
#endif

// Any failure of a socket call. `code` is the platform's error number.
class SockError : public std::runtime_error {
 public:
  SockError(int code, const QString& msg) : std::runtime_error(msg.toStdString()), code(code) {}
  QString text() const { return QString::fromUtf8(what()); }
  int code;
};

// The peer went away or the path to it broke: reset, abort, broken pipe,
// refused, timed out, unreachable. Concerns one connection only.
class ConnError : public SockError {
 public:
  using SockError::SockError;
};

// The call could not complete without blocking (would block, in progress,
// already in progress).
class BlockingError : public SockError {
 public:
  using SockError::SockError;
  bool would_block() const;  // one of the two would-block codes
};

// Throws the right kind of SockError for `code`, with "`what`: description".
[[noreturn]] void throw_sock_error(int code, const QString& what);

// Most bytes a connection may have waiting to be sent; a frame that does not
// fit is refused whole rather than cut.
inline constexpr qsizetype SZB_CONN_SENDBUF_MAX = 256 * 1024;

class NetSock final {
 public:
  ~NetSock();
  NetSock(const NetSock&) = delete;
  NetSock& operator=(const NetSock&) = delete;

  // A non-blocking listening socket bound to addr:port (port 0: any free
  // port), with address reuse (exclusive use on Windows). Not yet listening.
  static std::unique_ptr<NetSock> bind_tcp(const QString& addr, int port);
  void listen();  // with the system's default backlog
  // One pending connection; BlockingError when none is waiting.
  struct Accepted {
    std::unique_ptr<NetSock> sock;
    QString ip;
    int port = 0;
  };
  Accepted accept();

  // A blocking client connection (tests, benchmark), optionally from a
  // given local port (bound with address reuse).
  static std::unique_ptr<NetSock> connect_tcp(const QString& addr, int port,
                                              std::optional<int> from_port = std::nullopt);

  void set_nonblocking(bool on = true);
  void set_nodelay(bool on = true);
  // Reset instead of an orderly close when this socket is closed (tests).
  void set_linger_reset();

  // At most `maxlen` bytes; an empty result is the end of the stream.
  QByteArray recv(qsizetype maxlen);
  // Sends what it can now and keeps the rest, in order, for flush().
  void sendall(const QByteArray& data);
  // Writes out what is kept; true when nothing is left.
  bool flush();
  bool has_pending_output() const { return !outbuf_.isEmpty(); }
  qsizetype pending_output() const { return outbuf_.size(); }

  void close();
  bool is_open() const;
  qintptr fileno() const;  // -1 once closed
  sock_t handle() const { return fd_; }
  int local_port() const;

 private:
  explicit NetSock(sock_t fd);
  qsizetype send_some(const char* data, qsizetype len);  // -1: would block
  sock_t fd_;
  QByteArray outbuf_;
};

// The local address of this machine's default route, or `fallback` on any
// error. A datagram socket is connected to 10.255.255.255:1, which sends
// nothing; the address the system picked is read back.
QString get_host_ip(const QString& fallback = QStringLiteral("0.0.0.0"));
// Same, but nothing when no address can be found.
std::optional<QString> find_host_ip();

class BaseConn;

// Told of every socket a Selector starts or stops watching, so that an event
// loop can wait on the same sockets; a socket is reported removed before it
// is closed.
class SelectorWatch {
 public:
  virtual ~SelectorWatch() = default;
  virtual void sock_added(NetSock* sock) = 0;
  virtual void sock_removed(NetSock* sock) = 0;
};

// Readiness of registered sockets, polled once per call. Read readiness is
// always asked for; write readiness only while a socket has output waiting.
// On Linux the sockets form one epoll set, so that a call costs what the
// ready sockets cost rather than what all of them do, and an event loop can
// wait on the set's one descriptor (readiness_fd); elsewhere poll() is used.
// Ready sockets are reported in the order of registration either way.
class Selector final {
 public:
  Selector();
  ~Selector();
  Selector(const Selector&) = delete;
  Selector& operator=(const Selector&) = delete;
  struct Ready {
    std::shared_ptr<BaseConn> data;
    bool readable = false;  // also set for hang-up and error reports
    bool writable = false;
  };
  void register_sock(NetSock* sock, std::shared_ptr<BaseConn> data);
  void unregister(NetSock* sock);
  bool is_registered(const NetSock* sock) const;
  // Waits at most `timeout` seconds (0: not at all).
  std::vector<Ready> select(double timeout);
  void clear();
  size_t size() const { return entries_.size(); }
  std::vector<NetSock*> socks() const;
  // Reports the sockets registered now, then every change; nullptr stops it.
  void set_watch(SelectorWatch* watch);
  // A descriptor that is readable while any registered socket is ready (for
  // what it is watched for), or -1 without the epoll set.
  int readiness_fd() const { return ep_; }
  // Asks write readiness of exactly the sockets with output waiting; select
  // does so itself, an owner that waits on readiness_fd calls it before.
  void sync_interest();

 private:
  SelectorWatch* watch_ = nullptr;
  struct Entry {
    NetSock* sock;
    std::shared_ptr<BaseConn> data;
    bool out = false;  // write readiness asked for (epoll set)
  };
  std::vector<Entry> entries_;
  int ep_ = -1;
};

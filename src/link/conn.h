#pragma once
// The server's endpoints (listening ports and accepted connections) and the
// base of every protocol host, which cuts the byte stream into messages.

#include "base/dumper.h"
#include "link/netsock.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class ConnDumper;
class TcpServer;

// "ip:port", the key of the server's pool and of every registry of connections.
QString mkcid(const QString& ip, int port);

// An incomplete tail older than this is dropped instead of joined.
inline constexpr double SECS_PACKET_FRAG_JOIN_EXPIRY = 1;

// Received bytes in the log: hex cut after this many bytes, with the count
// of those left out, so that a big frame costs its first KiB of log only.
inline constexpr qsizetype SZB_LOG_HEX_MAX = 1024;
// Most log records, and characters of their text, that one connection may cause
// per second; beyond them records are counted, not written: one line says so
// at the first drop of a second, and one tells how many were dropped when the
// next second starts.
inline constexpr int LOG_RECS_PER_SEC_MAX = 100;
inline constexpr qsizetype SZB_LOG_PER_SEC_MAX = 32 * 1024;

// Hex text of `b` (bytes joined by ","), cut after SZB_LOG_HEX_MAX bytes:
// "3b,2c,...,00 ...(略去 N bytes)".
QString log_hexs(const QByteArray& b);

// The same appended to `out` as UTF-8, cut only when `cut` (log_hexs) is set.
void append_log_hexs(QByteArray& out, const QByteArray& b, bool cut = true);

// Appends the text of a frame record to `out`: "<prefix> [<name>] <dir>(<size>):\n[<hex>]",
// the hex cut as log_hexs when `cut` is set. `prefix` and `name` are UTF-8.
void append_frame_record(QByteArray& out, QByteArrayView prefix, QByteArrayView name, const char* dir,
                         const QByteArray& frame, bool cut = true);

// The UTF-8 form of a text, converted again only when the text changes:
// the prefixes and request names of the frame records.
class Utf8Of {
 public:
  const QByteArray& of(const QString& text) {
    if (!valid_ || text != text_) {
      text_ = text;
      utf8_ = text.toUtf8();
      valid_ = true;
    }
    return utf8_;
  }

 private:
  QString text_;
  QByteArray utf8_;
  bool valid_ = false;
};

class BaseConn {
 public:
  BaseConn(QString role, ConnDumper* dumper, QString cid, std::unique_ptr<NetSock> sock);
  virtual ~BaseConn() = default;
  BaseConn(const BaseConn&) = delete;
  BaseConn& operator=(const BaseConn&) = delete;

  // Called by the server once the endpoint is registered, and just before
  // its socket is closed.
  virtual void start() {}
  virtual void close() {}
  virtual QString class_name() const = 0;
  // "Class(name/cid)"
  virtual QString repr() const;
  // "(name/cid)", the log tag of the endpoint, and its UTF-8 form: made
  // again only when the name or the id changes.
  const QString& tag() const;
  const QByteArray& tag_utf8() const {
    tag();
    return tag_utf8_;
  }
  bool is_conn() const { return role == QLatin1String("conn"); }

  QString role;  // "host" or "conn"
  QString name;
  ConnDumper* dumper;  // not owned; hosts outlive the endpoints they made
  int inp = -1;
  QString cid;
  std::unique_ptr<NetSock> sock;

 private:
  mutable QString tag_, tag_name_, tag_cid_;
  mutable QByteArray tag_utf8_;
};
using BaseConnPtr = std::shared_ptr<BaseConn>;

// A listening port, with the statistics of its host's resolve calls.
class HostPort : public BaseConn {
 public:
  HostPort(ConnDumper* dumper, QString cid, std::unique_ptr<NetSock> sock);
  void close() override;  // winds up the host
  QString class_name() const override { return QStringLiteral("HostPort"); }
  double avg_rslv_time() const { return rslv_cnt ? tot_rslv_time / rslv_cnt : 0.0; }

  long long rslv_cnt = 0;
  double max_rslv_time = 0;  // seconds
  double tot_rslv_time = 0;  // seconds
};
using HostPortPtr = std::shared_ptr<HostPort>;

// The tail kept from the last read, with the time it was kept.
struct ConnFrag {
  double time = 0;
  QByteArray data;
};

// An accepted connection.
class Conn : public BaseConn {
 public:
  Conn(ConnDumper* dumper, QString cid, std::unique_ptr<NetSock> sock);
  QString class_name() const override { return QStringLiteral("Conn"); }
  // Adds fd=, mid=, rtime=, frag= to the base text form.
  QString repr() const override;
  // Queues a whole message for sending; what the socket cannot take now is
  // written by the server's cycle when the socket becomes writable.
  void sendall(const QByteArray& data);

  TcpServer* serv = nullptr;
  std::optional<QString> mid;
  double rtime = 0;
  std::optional<ConnFrag> frag;
};
using ConnPtr = std::shared_ptr<Conn>;

// A connection that logs by itself under "(name/cid)".
class DumpableConn : public Conn {
 public:
  DumpableConn(ConnDumper* dumper, QString cid, std::unique_ptr<NetSock> sock);
  QString class_name() const override { return QStringLiteral("DumpableConn"); }

  QString dumps(const QString& msg) const { return prefix + QLatin1Char(' ') + msg; }
  void debug(const QString& msg) const { call(sinks.log_debug, msg); }
  void info(const QString& msg) const { call(sinks.log_info, msg); }
  void warn(const QString& msg) const { call(sinks.log_warn, msg); }
  void error(const QString& msg) const { call(sinks.log_error, msg); }
  void trace(const QString& msg) const { call(sinks.log_trace, msg); }
  void fatal(const QString& msg) const { call(sinks.log_fatal, msg); }

  // A frame sent or received, "[<name>] <dir>(<size>):\n[<hex>]": the log
  // bound is asked before any text is built, the text built in UTF-8.
  void log_frame(LogLevel level, const QString& name, const char* dir, const QByteArray& frame, bool cut = true) const;

  QString prefix;
  Dumper::Sinks sinks;

 private:
  void call(const Dumper::Sink& s, const QString& msg) const;
  mutable Utf8Of prefix_utf8_, name_utf8_;
};

// Raised by a host's message parser to reject what it received.
class ConnResolveError : public std::invalid_argument {
 public:
  explicit ConnResolveError(const QString& msg) : std::invalid_argument(msg.toStdString()) {}
  QString text() const { return QString::fromUtf8(what()); }
};

// Complete messages of one read and the incomplete rest kept for the next.
struct SplitResult {
  QList<QByteArray> msgs;
  QByteArray rest;
};

// A protocol host: what the server needs of one, plus stream reassembly.
class ConnDumper : public Dumper {
 public:
  static constexpr int default_inport = 5677;
  // Cuts (conn, joined data) into complete messages followed by the remainder.
  using Splitter = std::function<QList<QByteArray>(const ConnPtr&, const QByteArray&)>;

  explicit ConnDumper(std::optional<QString> name = std::nullopt, std::optional<int> inp = std::nullopt,
                      Logr logr = {});

  virtual ConnPtr accept_sock(const QString& cid, std::unique_ptr<NetSock>& sock);
  // Points the logger prefix at one endpoint and returns this host. The
  // records that follow count against the connection's log bound, unless
  // `bounded` is false: the few lines of a connection's life (connected,
  // closed and why) are always written.
  ConnDumper& set_ctag(const BaseConn& conn, bool bounded = true);
  virtual void set_serv(TcpServer* serv);
  virtual void close() {}
  virtual void remove_conn(const ConnPtr& conn);
  // The bytes to keep for the next read (maybe empty), or nullopt to have
  // the server close the connection.
  virtual std::optional<QByteArray> resolve(const ConnPtr& conn, const QByteArray& data);

  // The kept tail (taken off the connection) followed by `data`. The tail
  // is appended to in place, so a frame that trickles in costs its bytes
  // once, not once per read; the log names the tail's size only.
  QByteArray join_frag(const ConnPtr& conn, const QByteArray& data);
  SplitResult split_raw(const ConnPtr& conn, const QByteArray& data, const QByteArray& separator);
  SplitResult split_raw(const ConnPtr& conn, const QByteArray& data, const Splitter& separator);

  // Whether one more record of `bytes` may be written for connection
  // `cid` in the current second (LOG_RECS_PER_SEC_MAX, SZB_LOG_PER_SEC_MAX).
  // When a new second starts after records were dropped, one warning under
  // `tag` says how many.
  bool log_admit(const QString& cid, const QString& tag, qsizetype bytes) const;
  // log_admit in two steps, so that a record costs no text when it cannot
  // be kept: log_open before the text is built (false, the record counted
  // as dropped, when no record fits this second whatever its size), then
  // log_charge with its size (false, and counted, when it does not fit).
  bool log_open(const QString& cid, const QString& tag) const;
  bool log_charge(const QString& cid, qsizetype bytes) const;
  // log_open for the next record under the connection tag set_ctag set
  // last: true when it may be kept, or when no bound applies. After a true
  // the next record written under the tag is charged for its size only, so
  // call it right before that record, whose text it spares when false.
  bool log_ask() const;
  // A record of the tagged connection (set_ctag) from a message already in
  // UTF-8, `len` UTF-16 units long; after log_ask, or asking itself.
  void log_utf8(LogLevel level, QByteArrayView msg, qsizetype len) const;
  // A frame under the tag, as DumpableConn::log_frame.
  void log_frame(LogLevel level, const QString& name, const char* dir, const QByteArray& frame, bool cut = true) const;
  // A buffer for the text of one record, reused from record to record.
  QByteArray& record_buf() const { return record_buf_; }
  // Reports what is still counted for `cid` and forgets it.
  void log_release(const QString& cid, const QString& tag) const;

  QString clsname;
  int inp;
  TcpServer* serv = nullptr;

 protected:
  // For subclasses: their own class name and default port.
  ConnDumper(QString clsname, int default_port, std::optional<QString> name, std::optional<int> inp, Logr logr);
  // Records under a connection's tag (set_ctag) count against its bound.
  bool admit(qsizetype len) const override;

 private:
  SplitResult finish_split(const QByteArray& joined, QList<QByteArray> pieces, bool joined_tail);
  struct LogBudget {
    double start = 0;  // when the current second began
    int recs = 0;
    qsizetype bytes = 0;
    long long dropped = 0;
    QString tag;  // the tag of the last record opened (log_open)
  };
  double log_clock() const;
  void report_dropped(const QString& tag, const LogBudget& b) const;
  void count_dropped(const QString& tag, LogBudget& b) const;
  bool tagged() const { return !tagged_prefix_.isEmpty() && prefix == tagged_prefix_; }
  mutable QHash<QString, LogBudget> budgets_;
  QString tagged_prefix_;  // the prefix set_ctag made for a connection
  QString tagged_cid_;
  // The connection tag set_ctag put in the prefix last.
  QString ctag_;
  QByteArray ctag_utf8_;
  mutable Utf8Of prefix_utf8_, name_utf8_;
  mutable bool asked_ = false;  // log_ask opened the next tagged record
  mutable QByteArray record_buf_;
};
using ConnDumperPtr = std::shared_ptr<ConnDumper>;

// Sends every read back unchanged; the loop-back test host.
class EchoDumper : public ConnDumper {
 public:
  static constexpr int default_inport = 5678;
  explicit EchoDumper(std::optional<QString> name = std::nullopt, std::optional<int> inp = std::nullopt,
                      Logr logr = {});
  std::optional<QByteArray> resolve(const ConnPtr& conn, const QByteArray& data) override;
};

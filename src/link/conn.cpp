#include "link/conn.h"

#include "link/tcpserv.h"
#include "utils/utils.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

QString mkcid(const QString& ip, int port) { return ip + QLatin1Char(':') + QString::number(port); }

// The bytes are cut before conversion, so a huge packet never builds a huge hex text. The suffix
// gives the number of bytes left out: a packet 10 bytes over the limit ends in "10 bytes".
QString log_hexs(const QByteArray& b) {
  if (b.size() <= SZB_LOG_HEX_MAX) return utils::bytes_hexs(b, QStringLiteral(","));
  return utils::bytes_hexs(b.left(SZB_LOG_HEX_MAX), QStringLiteral(",")) +
         QStringLiteral(" ...(略去 %1 bytes)").arg(b.size() - SZB_LOG_HEX_MAX);
}

namespace {

void append_number(QByteArray& out, long long v) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end - digits);
}

// The UTF-16 length of the cut note of append_log_hexs less its UTF-8 length:
// "略去" takes six bytes and two units.
constexpr qsizetype CUT_NOTE_UTF8_EXTRA = 4;

}  // namespace

void append_log_hexs(QByteArray& out, const QByteArray& b, bool cut) {
  static constexpr char digits[] = "0123456789abcdef";
  const qsizetype n = cut ? std::min(b.size(), SZB_LOG_HEX_MAX) : b.size();
  if (n > 0) {
    const qsizetype at = out.size();
    out.resize(at + 3 * n - 1);
    char* p = out.data() + at;
    const auto* in = reinterpret_cast<const unsigned char*>(b.constData());
    for (qsizetype i = 0; i < n; ++i) {
      if (i) *p++ = ',';
      *p++ = digits[in[i] >> 4];
      *p++ = digits[in[i] & 0x0f];
    }
  }
  if (cut && b.size() > SZB_LOG_HEX_MAX) {
    out.append(" ...(\xe7\x95\xa5\xe5\x8e\xbb ");  // 略去
    append_number(out, b.size() - SZB_LOG_HEX_MAX);
    out.append(" bytes)");
  }
}

void append_frame_record(QByteArray& out, QByteArrayView prefix, QByteArrayView name, const char* dir,
                         const QByteArray& frame, bool cut) {
  out.append(prefix);
  out.append(" [");
  out.append(name);
  out.append("] ");
  out.append(dir);
  out.append('(');
  append_number(out, frame.size());
  out.append("):\n[");
  append_log_hexs(out, frame, cut);
  out.append(']');
}

namespace {

// A host named "Echo" on port 9000 gives "Echo:9000"; without a dumper the fixed name stands in.
QString endpoint_name(const ConnDumper* d, const char* nameless) {
  return d ? d->name + QLatin1Char(':') + QString::number(d->inp) : QString::fromLatin1(nameless);
}

QString bytes_text(const QByteArray& b) { return log_hexs(b); }
QString size_text(const QByteArray& b) { return QStringLiteral("(%1 bytes)").arg(b.size()); }

}  // namespace

// ---- endpoints ---------------------------------------------------------------

BaseConn::BaseConn(QString role_, ConnDumper* dumper_, QString cid_, std::unique_ptr<NetSock> sock_)
    : role(std::move(role_)),
      dumper(dumper_),
      inp(dumper_ ? dumper_->inp : -1),
      cid(std::move(cid_)),
      sock(std::move(sock_)) {}

const QString& BaseConn::tag() const {
  if (tag_.isEmpty() || name != tag_name_ || cid != tag_cid_) {
    tag_name_ = name;
    tag_cid_ = cid;
    tag_ = QLatin1Char('(') + name + QLatin1Char('/') + cid + QLatin1Char(')');
    tag_utf8_ = tag_.toUtf8();
  }
  return tag_;
}

QString BaseConn::repr() const {
  return class_name() + QLatin1Char('(') + name + QLatin1Char('/') + cid + QLatin1Char(')');
}

HostPort::HostPort(ConnDumper* d, QString c, std::unique_ptr<NetSock> s)
    : BaseConn(QStringLiteral("host"), d, std::move(c), std::move(s)) {
  name = endpoint_name(d, "NullHostPort");
}

void HostPort::close() {
  if (dumper) dumper->close();
}

// The server pointer is copied here, so a later set_serv on the dumper does not reach connections
// already built.
Conn::Conn(ConnDumper* d, QString c, std::unique_ptr<NetSock> s)
    : BaseConn(QStringLiteral("conn"), d, std::move(c), std::move(s)), serv(d ? d->serv : nullptr) {
  name = endpoint_name(d, "NullConn");
  // join_frag subtracts a fragment's time from rtime, so both must come from the same clock.
  rtime = serv ? serv->now() : mono_now();
}

QString Conn::repr() const {
  QString s = BaseConn::repr();
  // Drops the closing parenthesis so that the extra fields land inside the same pair.
  s.chop(1);
  s += QStringLiteral(", fd=") + QString::number(sock ? sock->fileno() : -1);
  s += QStringLiteral(", mid=") + (mid ? *mid : QStringLiteral("None"));
  s += QStringLiteral(", rtime=") + QString::number(rtime, 'f', 3);
  s += QStringLiteral(", frag=");
  s += frag ? QStringLiteral("(%1, [%2])").arg(QString::number(frag->time, 'f', 3), bytes_text(frag->data))
            : QStringLiteral("None");
  return s + QLatin1Char(')');
}

// A missing or closed socket is reported by exception, so callers get no result to test.
void Conn::sendall(const QByteArray& data) {
  if (!sock || !sock->is_open()) throw ConnError(-1, QStringLiteral("send on closed connection ") + cid);
  sock->sendall(data);
}

void DumpableConn::call(const Dumper::Sink& s, const QString& msg) const {
  if (!s) return;
  // The bound first: a record it drops costs no text.
  if (dumper && !dumper->log_open(cid, prefix)) return;
  const QString text = dumps(msg);
  if (!dumper || dumper->log_charge(cid, text.size())) s(text);
}

void DumpableConn::log_frame(LogLevel level, const QString& nm, const char* dir, const QByteArray& frame,
                             bool cut) const {
  try {
    if (!sinks.can(level)) return;
    if (dumper && !dumper->log_open(cid, prefix)) return;
    QByteArray local;
    QByteArray& buf = dumper ? dumper->record_buf() : local;
    buf.resize(0);
    const QByteArray& p8 = prefix_utf8_.of(prefix);
    const QByteArray& n8 = name_utf8_.of(nm);
    append_frame_record(buf, p8, n8, dir, frame, cut);
    const qsizetype len = buf.size() - p8.size() - n8.size() + prefix.size() + nm.size() -
                          (cut && frame.size() > SZB_LOG_HEX_MAX ? CUT_NOTE_UTF8_EXTRA : 0);
    if (dumper && !dumper->log_charge(cid, len)) return;
    write_utf8(sinks, level, buf);
  } catch (...) {
    std::fputs("logging failed: a frame record\n", stderr);
  }
}

// The prefix is copied, so this connection keeps its own tag when the dumper is tagged for another
// one. Construction also leaves the dumper tagged with this connection.
DumpableConn::DumpableConn(ConnDumper* d, QString c, std::unique_ptr<NetSock> s) : Conn(d, std::move(c), std::move(s)) {
  if (d) {
    prefix = d->set_ctag(*this).prefix;
    sinks = d->sinks();
  } else {
    prefix = QLatin1Char('(') + name + QLatin1Char('/') + cid + QLatin1Char(')');
  }
}

// ---- hosts -------------------------------------------------------------------

ConnDumper::ConnDumper(std::optional<QString> n, std::optional<int> port, Logr l)
    : ConnDumper(QStringLiteral("ConnDumper"), default_inport, std::move(n), port, std::move(l)) {}

// The base is initialised before clsname, so `cls` is read as the default name before it is moved
// from.
ConnDumper::ConnDumper(QString cls, int default_port, std::optional<QString> n, std::optional<int> port, Logr l)
    : Dumper(n.value_or(cls), std::move(l)), clsname(std::move(cls)), inp(port.value_or(default_port)) {}

// The connection takes over the socket, and the caller's pointer is empty afterwards.
ConnPtr ConnDumper::accept_sock(const QString& cid, std::unique_ptr<NetSock>& sock) {
  return std::make_shared<Conn>(this, cid, std::move(sock));
}

ConnDumper& ConnDumper::set_ctag(const BaseConn& conn, bool bounded) {
  // The connection keeps its tag: set again, it is only shared, not rebuilt.
  const QString& t = conn.tag();
  if (!prefix.isSharedWith(t)) set_prefix(t);
  if (!ctag_.isSharedWith(t)) {
    ctag_ = t;
    ctag_utf8_ = conn.tag_utf8();
  }
  tagged_prefix_ = bounded && conn.is_conn() ? prefix : QString();
  tagged_cid_ = conn.cid;
  asked_ = false;
  return *this;
}

void ConnDumper::set_serv(TcpServer* s) { serv = s; }

// The tag is rebuilt from the connection because the dumper's prefix may by now belong to another
// one. Without this call the last drops would go unreported and budgets_ would keep an entry for a
// gone connection.
void ConnDumper::remove_conn(const ConnPtr& conn) {
  log_release(conn->cid, QLatin1Char('(') + conn->name + QLatin1Char('/') + conn->cid + QLatin1Char(')'));
}

// ---- log bound per connection ----------------------------------------------------

double ConnDumper::log_clock() const { return serv ? serv->now() : mono_now(); }

// Must run before the counts are reset or erased. The message says how many records were skipped
// and names both limits per second.
void ConnDumper::report_dropped(const QString& tag, const LogBudget& b) const {
  if (b.dropped == 0 || !log_warn) return;
  log_warn(tag + QStringLiteral(" 記錄過多: 略過 %1 筆記錄 (每連線每秒上限 %2 筆 / %3 bytes)")
                     .arg(b.dropped)
                     .arg(LOG_RECS_PER_SEC_MAX)
                     .arg(SZB_LOG_PER_SEC_MAX));
}

bool ConnDumper::log_admit(const QString& cid, const QString& tag, qsizetype bytes) const {
  const double t = log_clock();
  auto it = budgets_.find(cid);
  if (it == budgets_.end()) it = budgets_.insert(cid, LogBudget{t, 0, 0, 0, {}});
  LogBudget& b = *it;
  if (t - b.start >= 1.0 || t < b.start) {
    report_dropped(tag, b);
    b = LogBudget{t, 0, 0, 0, {}};
  }
  if (b.recs >= LOG_RECS_PER_SEC_MAX || b.bytes + bytes > SZB_LOG_PER_SEC_MAX) {
    count_dropped(tag, b);
    return false;
  }
  ++b.recs;
  b.bytes += bytes;
  return true;
}

void ConnDumper::count_dropped(const QString& tag, LogBudget& b) const {
  // The first drop of a second is said at once: a log cut short (a crash,
  // kill -9) still shows where records went missing before the count was due.
  if (b.dropped++ == 0 && log_warn) {
    log_warn(tag + QStringLiteral(" 記錄受限: 本秒其餘記錄略過 (每連線每秒上限 %1 筆 / %2 bytes)")
                       .arg(LOG_RECS_PER_SEC_MAX)
                       .arg(SZB_LOG_PER_SEC_MAX));
  }
}

bool ConnDumper::log_open(const QString& cid, const QString& tag) const {
  const double t = log_clock();
  auto it = budgets_.find(cid);
  if (it == budgets_.end()) it = budgets_.insert(cid, LogBudget{t, 0, 0, 0, {}});
  LogBudget& b = *it;
  if (t - b.start >= 1.0 || t < b.start) {
    report_dropped(tag, b);
    b = LogBudget{t, 0, 0, 0, {}};
  }
  b.tag = tag;
  // A record has at least one character: none fits once the bytes are spent.
  if (b.recs >= LOG_RECS_PER_SEC_MAX || b.bytes >= SZB_LOG_PER_SEC_MAX) {
    count_dropped(tag, b);
    return false;
  }
  return true;
}

bool ConnDumper::log_charge(const QString& cid, qsizetype bytes) const {
  const auto it = budgets_.find(cid);
  if (it == budgets_.end()) return log_admit(cid, QString(), bytes);  // not opened: both steps
  LogBudget& b = *it;
  if (b.recs >= LOG_RECS_PER_SEC_MAX || b.bytes + bytes > SZB_LOG_PER_SEC_MAX) {
    count_dropped(b.tag, b);
    return false;
  }
  ++b.recs;
  b.bytes += bytes;
  return true;
}

bool ConnDumper::log_ask() const {
  asked_ = false;
  if (!tagged()) return true;
  asked_ = log_open(tagged_cid_, prefix);
  return asked_;
}

void ConnDumper::log_utf8(LogLevel level, QByteArrayView msg, qsizetype len) const {
  try {
    if (!can_log(level)) {
      asked_ = false;
      return;
    }
    if (!admit(prefix.size() + 1 + len)) return;
    QByteArray& buf = record_buf_;
    buf.resize(0);
    buf.append(prefix.isSharedWith(ctag_) ? QByteArrayView(ctag_utf8_) : QByteArrayView(prefix_utf8_.of(prefix)));
    buf.append(' ');
    buf.append(msg);
    pass_utf8(level, buf);
  } catch (...) {
    std::fputs("logging failed: a record\n", stderr);
  }
}

void ConnDumper::log_frame(LogLevel level, const QString& nm, const char* dir, const QByteArray& frame,
                           bool cut) const {
  try {
    if (!can_log(level) || !log_ask()) {
      asked_ = false;
      return;
    }
    QByteArray& buf = record_buf_;
    buf.resize(0);
    const QByteArrayView p8 =
        prefix.isSharedWith(ctag_) ? QByteArrayView(ctag_utf8_) : QByteArrayView(prefix_utf8_.of(prefix));
    const QByteArray& n8 = name_utf8_.of(nm);
    append_frame_record(buf, p8, n8, dir, frame, cut);
    const qsizetype len = buf.size() - p8.size() - n8.size() + prefix.size() + nm.size() -
                          (cut && frame.size() > SZB_LOG_HEX_MAX ? CUT_NOTE_UTF8_EXTRA : 0);
    if (!admit(len)) return;
    pass_utf8(level, buf);
  } catch (...) {
    std::fputs("logging failed: a frame record\n", stderr);
  }
}

void ConnDumper::log_release(const QString& cid, const QString& tag) const {
  const auto it = budgets_.find(cid);
  if (it == budgets_.end()) return;
  report_dropped(tag, *it);
  budgets_.erase(it);
}

bool ConnDumper::admit(qsizetype len) const {
  // Only records under a connection's tag; the host's own lines go through.
  if (!tagged()) {
    asked_ = false;
    return true;
  }
  // Opened by log_ask: only its size is left to charge.
  if (std::exchange(asked_, false)) return log_charge(tagged_cid_, len);
  return log_admit(tagged_cid_, prefix, len);
}

// ---- reassembly ------------------------------------------------------------------

std::optional<QByteArray> ConnDumper::resolve(const ConnPtr& conn, const QByteArray& data) {
  set_ctag(*conn).debug(QStringLiteral("raw=") + bytes_text(data));
  return QByteArray();
}

QByteArray ConnDumper::join_frag(const ConnPtr& conn, const QByteArray& data) {
  if (!conn->frag) return data;
  // Taken off the connection: the server stores what is left after this read.
  ConnFrag f = std::move(*conn->frag);
  // Moving the content out leaves the optional engaged, so it has to be reset as well.
  conn->frag.reset();
  // An expired tail is thrown away and the new bytes stand alone; a tail exactly at the limit
  // still joins.
  if (conn->rtime - f.time > SECS_PACKET_FRAG_JOIN_EXPIRY) {
    warn(QStringLiteral("丟棄過期殘包 ") + size_text(f.data));
    return data;
  }
  debug(QStringLiteral("合併拆包 ") + size_text(f.data) + QLatin1Char(' ') + bytes_text(data));
  f.data.append(data);
  return std::move(f.data);
}

// With ";" as separator, a kept tail "ab" and new data "c;d" give the message "abc" and the rest
// "d". Data ending in a separator leaves an empty rest.
SplitResult ConnDumper::split_raw(const ConnPtr& conn, const QByteArray& data, const QByteArray& separator) {
  if (separator.isEmpty()) throw std::invalid_argument("split_raw: empty separator");
  // Read before join_frag, which takes the fragment off the connection.
  const bool had_tail = conn->frag.has_value();
  const QByteArray joined = join_frag(conn, data);
  QList<QByteArray> pieces = joined.split(separator.at(0));
  if (separator.size() > 1) {
    // QByteArray::split takes one byte; longer separators are cut by hand.
    pieces.clear();
    qsizetype from = 0;
    for (qsizetype at; (at = joined.indexOf(separator, from)) >= 0; from = at + separator.size())
      pieces << joined.mid(from, at - from);
    // Added even when empty, because finish_split takes the last piece as the unfinished one.
    pieces << joined.mid(from);
  }
  // An expired tail was there but not joined; only a joined text longer than the new data proves a
  // join.
  return finish_split(joined, std::move(pieces), had_tail && joined.size() > data.size());
}

SplitResult ConnDumper::split_raw(const ConnPtr& conn, const QByteArray& data, const Splitter& separator) {
  const bool had_tail = conn->frag.has_value();
  QByteArray joined = join_frag(conn, data);
  const bool joined_tail = had_tail && joined.size() > data.size();
  // The splitter must put the unfinished bytes last, or an empty piece when there are none;
  // otherwise a whole message would be held back as the rest.
  QList<QByteArray> pieces = separator(conn, joined);
  return finish_split(joined, std::move(pieces), joined_tail);
}

SplitResult ConnDumper::finish_split(const QByteArray& joined, QList<QByteArray> pieces, bool joined_tail) {
  SplitResult r;
  if (!pieces.isEmpty()) r.rest = pieces.takeLast();
  r.msgs = std::move(pieces);
  if (r.rest.isEmpty()) return r;
  if (r.msgs.isEmpty()) {
    // Bytes joined to a tail were logged with the join: only the size here.
    warn(QStringLiteral("不完整封包 ") + size_text(joined) +
         (joined_tail ? QString() : QLatin1Char(' ') + bytes_text(joined)));
    // Without a whole message all joined bytes are kept, whatever the splitter returned as its
    // last piece.
    r.rest = joined;
    return r;
  }
  debug(QStringLiteral("封包拆包 ") + bytes_text(r.rest));
  return r;
}

EchoDumper::EchoDumper(std::optional<QString> n, std::optional<int> port, Logr l)
    : ConnDumper(QStringLiteral("EchoDumper"), default_inport, std::move(n), port, std::move(l)) {}

// Echoes each read as it came, without splitting. An exception from sendall on a closed connection
// passes to the caller.
std::optional<QByteArray> EchoDumper::resolve(const ConnPtr& conn, const QByteArray& data) {
  ConnDumper::resolve(conn, data);
  conn->sendall(data);
  return QByteArray();
}

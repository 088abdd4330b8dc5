/*
 * Ties network connections to the host object that serves them, labels and limits their log
 * records, and cuts received bytes into messages. A ConnDumper wraps accepted sockets in
 * connections, and its resolve handles the bytes read. The split functions join the fragment kept
 * on the connection to the new bytes and return whole messages plus an unfinished rest. Records
 * logged by the host under a connection's tag and those logged by a DumpableConn draw on one
 * budget per cid, which remove_conn settles and discards.
 */
#include "link/conn.h"

#include "link/tcpserv.h"
#include "utils/utils.h"

QString mkcid(const QString& ip, int port) { return ip + QLatin1Char(':') + QString::number(port); }

// The bytes are cut before conversion, so a huge packet never builds a huge hex text. The suffix
// gives the number of bytes left out: a packet 10 bytes over the limit ends in "10 bytes".
QString log_hexs(const QByteArray& b) {
  if (b.size() <= SZB_LOG_HEX_MAX) return utils::bytes_hexs(b, QStringLiteral(","));
  return utils::bytes_hexs(b.left(SZB_LOG_HEX_MAX), QStringLiteral(",")) +
         QStringLiteral(" ...(略去 %1 bytes)").arg(b.size() - SZB_LOG_HEX_MAX);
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

// The budget is charged with the length of the finished text, and only when a sink is there to
// take it. Without a dumper there is no limit.
void DumpableConn::call(const Dumper::Sink& s, const QString& msg) const {
  if (!s) return;
  const QString text = dumps(msg);
  if (!dumper || dumper->log_admit(cid, prefix, text.size())) s(text);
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

// Call this before logging on behalf of a connection, since the tag stays until the next change. A
// non-empty tagged_prefix_ is what makes admit count records; unbounded tags and endpoints that
// are not connections leave it empty.
ConnDumper& ConnDumper::set_ctag(const BaseConn& conn, bool bounded) {
  set_prefix(QLatin1Char('(') + conn.name + QLatin1Char('/') + conn.cid + QLatin1Char(')'));
  tagged_prefix_ = bounded && conn.is_conn() ? prefix : QString();
  tagged_cid_ = conn.cid;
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

// Counts in windows of one second that start with a record, not on whole seconds: a window opened
// at 10.0 still holds a record at 10.9, while one at 11.0 opens the next. Drops are reported only
// at that point or on release.
bool ConnDumper::log_admit(const QString& cid, const QString& tag, qsizetype bytes) const {
  const double t = log_clock();
  auto it = budgets_.find(cid);
  if (it == budgets_.end()) it = budgets_.insert(cid, LogBudget{t, 0, 0, 0});
  LogBudget& b = *it;
  // The second test covers a clock that reads earlier than the window's start, as may happen when
  // log_clock changes its source; the old window would otherwise last until the clock caught up.
  if (t - b.start >= 1.0 || t < b.start) {
    report_dropped(tag, b);
    b = LogBudget{t, 0, 0, 0};
  }
  // A refused record adds no bytes, so a shorter one may still fit: with 900 of 1000 used, 200 is
  // refused and 100 then passes. A record longer than the whole byte limit is refused even in a
  // fresh window.
  if (b.recs >= LOG_RECS_PER_SEC_MAX || b.bytes + bytes > SZB_LOG_PER_SEC_MAX) {
    ++b.dropped;
    return false;
  }
  ++b.recs;
  b.bytes += bytes;
  return true;
}

void ConnDumper::log_release(const QString& cid, const QString& tag) const {
  const auto it = budgets_.find(cid);
  if (it == budgets_.end()) return;
  report_dropped(tag, *it);
  budgets_.erase(it);
}

bool ConnDumper::admit(const QString& text) const {
  // Only records under a connection's tag; the host's own lines go through.
  if (tagged_prefix_.isEmpty() || prefix != tagged_prefix_) return true;
  return log_admit(tagged_cid_, prefix, text.size());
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

#include "link/conn.h"

#include "link/tcpserv.h"
#include "utils/utils.h"

QString mkcid(const QString& ip, int port) { return ip + QLatin1Char(':') + QString::number(port); }

namespace {

QString endpoint_name(const ConnDumper* d, const char* nameless) {
  return d ? d->name + QLatin1Char(':') + QString::number(d->inp) : QString::fromLatin1(nameless);
}

QString bytes_text(const QByteArray& b) { return utils::bytes_hexs(b, QStringLiteral(",")); }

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

Conn::Conn(ConnDumper* d, QString c, std::unique_ptr<NetSock> s)
    : BaseConn(QStringLiteral("conn"), d, std::move(c), std::move(s)), serv(d ? d->serv : nullptr) {
  name = endpoint_name(d, "NullConn");
  rtime = serv ? serv->now() : mono_now();
}

QString Conn::repr() const {
  QString s = BaseConn::repr();
  s.chop(1);
  s += QStringLiteral(", fd=") + QString::number(sock ? sock->fileno() : -1);
  s += QStringLiteral(", mid=") + (mid ? *mid : QStringLiteral("None"));
  s += QStringLiteral(", rtime=") + QString::number(rtime, 'f', 3);
  s += QStringLiteral(", frag=");
  s += frag ? QStringLiteral("(%1, [%2])").arg(QString::number(frag->time, 'f', 3), bytes_text(frag->data))
            : QStringLiteral("None");
  return s + QLatin1Char(')');
}

void Conn::sendall(const QByteArray& data) {
  if (!sock || !sock->is_open()) throw ConnError(-1, QStringLiteral("send on closed connection ") + cid);
  sock->sendall(data);
}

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

ConnDumper::ConnDumper(QString cls, int default_port, std::optional<QString> n, std::optional<int> port, Logr l)
    : Dumper(n.value_or(cls), std::move(l)), clsname(std::move(cls)), inp(port.value_or(default_port)) {}

ConnPtr ConnDumper::accept_sock(const QString& cid, std::unique_ptr<NetSock>& sock) {
  return std::make_shared<Conn>(this, cid, std::move(sock));
}

ConnDumper& ConnDumper::set_ctag(const BaseConn& conn) {
  set_prefix(QLatin1Char('(') + conn.name + QLatin1Char('/') + conn.cid + QLatin1Char(')'));
  return *this;
}

void ConnDumper::set_serv(TcpServer* s) { serv = s; }

void ConnDumper::remove_conn(const ConnPtr&) {}

std::optional<QByteArray> ConnDumper::resolve(const ConnPtr& conn, const QByteArray& data) {
  set_ctag(*conn).debug(QStringLiteral("raw=") + bytes_text(data));
  return QByteArray();
}

QByteArray ConnDumper::join_frag(const ConnPtr& conn, const QByteArray& data) {
  if (!conn->frag) return data;
  const ConnFrag& f = *conn->frag;
  if (conn->rtime - f.time > SECS_PACKET_FRAG_JOIN_EXPIRY) {
    warn(QStringLiteral("丟棄過期殘包 ") + bytes_text(f.data));
    return data;
  }
  debug(QStringLiteral("合併拆包 ") + bytes_text(f.data) + QLatin1Char(' ') + bytes_text(data));
  return f.data + data;
}

SplitResult ConnDumper::split_raw(const ConnPtr& conn, const QByteArray& data, const QByteArray& separator) {
  if (separator.isEmpty()) throw std::invalid_argument("split_raw: empty separator");
  const QByteArray joined = join_frag(conn, data);
  QList<QByteArray> pieces = joined.split(separator.at(0));
  if (separator.size() > 1) {
    // QByteArray::split takes one byte; longer separators are cut by hand.
    pieces.clear();
    qsizetype from = 0;
    for (qsizetype at; (at = joined.indexOf(separator, from)) >= 0; from = at + separator.size())
      pieces << joined.mid(from, at - from);
    pieces << joined.mid(from);
  }
  return finish_split(joined, std::move(pieces));
}

SplitResult ConnDumper::split_raw(const ConnPtr& conn, const QByteArray& data, const Splitter& separator) {
  const QByteArray joined = join_frag(conn, data);
  return finish_split(joined, separator(conn, joined));
}

SplitResult ConnDumper::finish_split(const QByteArray& joined, QList<QByteArray> pieces) {
  SplitResult r;
  if (!pieces.isEmpty()) r.rest = pieces.takeLast();
  r.msgs = std::move(pieces);
  if (r.rest.isEmpty()) return r;
  if (r.msgs.isEmpty()) {
    warn(QStringLiteral("不完整封包 ") + bytes_text(joined));
    r.rest = joined;
    return r;
  }
  debug(QStringLiteral("封包拆包 ") + bytes_text(r.rest));
  return r;
}

EchoDumper::EchoDumper(std::optional<QString> n, std::optional<int> port, Logr l)
    : ConnDumper(QStringLiteral("EchoDumper"), default_inport, std::move(n), port, std::move(l)) {}

std::optional<QByteArray> EchoDumper::resolve(const ConnPtr& conn, const QByteArray& data) {
  ConnDumper::resolve(conn, data);
  conn->sendall(data);
  return QByteArray();
}

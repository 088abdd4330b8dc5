#include "link/conn.h"
#include "link/netsock.h"
#include "support/testmain.h"

#include <QTest>

#include <poll.h>

#include <memory>
#include <vector>

namespace {

class Tag : public BaseConn {
 public:
  explicit Tag(const QString& cid) : BaseConn(QStringLiteral("conn"), nullptr, cid, nullptr) {}
  QString class_name() const override { return QStringLiteral("Tag"); }
};

// Whether the selector's one descriptor says "something is ready".
bool set_ready(const Selector& sel) {
  if (sel.readiness_fd() < 0) return true;
  pollfd p{sel.readiness_fd(), POLLIN, 0};
  return ::poll(&p, 1, 50) == 1;
}

}  // namespace

// The selector's readiness: ready sockets in the order of registration, the
// set's one descriptor readable exactly while a socket is ready (by level),
// write readiness only while output waits.
class TestSelector : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void ready_sockets_in_registration_order_and_by_level() {
    auto lsock = NetSock::bind_tcp(QStringLiteral("127.0.0.1"), 0);
    lsock->listen();
    std::vector<std::unique_ptr<NetSock>> clients, served;
    Selector sel;
    for (int i = 0; i < 3; ++i) {
      clients.push_back(NetSock::connect_tcp(QStringLiteral("127.0.0.1"), lsock->local_port()));
      auto a = lsock->accept();
      a.sock->set_nonblocking();
      served.push_back(std::move(a.sock));
      sel.register_sock(served.back().get(), std::make_shared<Tag>(QString::number(i)));
    }
    QVERIFY(sel.select(0).empty());
    if (sel.readiness_fd() >= 0) QVERIFY(!set_ready(sel));
    clients[2]->sendall("c");
    clients[0]->sendall("a");
    QVERIFY(set_ready(sel));
    auto ready = sel.select(0.5);
    QCOMPARE(ready.size(), size_t(2));
    QCOMPARE(ready[0].data->cid, QStringLiteral("0"));
    QCOMPARE(ready[1].data->cid, QStringLiteral("2"));
    QVERIFY(ready[0].readable && !ready[0].writable);
    // Not read yet: still ready, in the next call and on the set.
    QCOMPARE(sel.select(0).size(), size_t(2));
    QVERIFY(set_ready(sel));
    QCOMPARE(served[0]->recv(16), QByteArray("a"));
    QCOMPARE(served[2]->recv(16), QByteArray("c"));
    QVERIFY(sel.select(0).empty());
    if (sel.readiness_fd() >= 0) QVERIFY(!set_ready(sel));

    // Unregistered: no longer reported, the others still are.
    sel.unregister(served[0].get());
    clients[0]->sendall("x");
    clients[1]->sendall("y");
    ready = sel.select(0.5);
    QCOMPARE(ready.size(), size_t(1));
    QCOMPARE(ready[0].data->cid, QStringLiteral("1"));
  }

  void write_readiness_only_while_output_waits() {
    auto lsock = NetSock::bind_tcp(QStringLiteral("127.0.0.1"), 0);
    lsock->listen();
    auto client = NetSock::connect_tcp(QStringLiteral("127.0.0.1"), lsock->local_port());
    auto a = lsock->accept();
    a.sock->set_nonblocking();
    Selector sel;
    sel.register_sock(a.sock.get(), std::make_shared<Tag>(QStringLiteral("w")));
    QVERIFY(sel.select(0).empty());                     // writable, but nothing waits to be written
    a.sock->sendall(QByteArray(8 * 1024 * 1024, 'q'));  // more than the socket takes
    QVERIFY(a.sock->has_pending_output());
    sel.sync_interest();
    QVERIFY(!set_ready(sel) || sel.readiness_fd() < 0);  // the peer has not read: not writable yet
    client->set_nonblocking();
    qsizetype got = 0;
    for (int i = 0; i < 2000 && a.sock->has_pending_output(); ++i) {
      try {
        got += client->recv(1 << 20).size();
      } catch (const BlockingError&) {
      }
      for (const auto& r : sel.select(0.01))
        if (r.writable) a.sock->flush();
    }
    QVERIFY(!a.sock->has_pending_output());
    sel.sync_interest();
    QVERIFY(sel.select(0).empty());  // nothing waits: not reported writable any more
    QVERIFY(got > 0);
  }
};
VANTOR_TEST(TestSelector)
#include "test_selector.moc"

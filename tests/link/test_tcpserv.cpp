/*
 * Exercises the TCP server over real loopback sockets, with client and server sharing one thread.
 * Most tests build a Rig, dial one of its two hosts, and then call select() by hand or through
 * pump(), because the server accepts, reads and closes nothing between cycles. Time comes from a
 * manual clock starting at 1000.0, so timeouts are reached by moving the clock and not by waiting.
 * Results are read from the connection pool, the timer queues, the events kept by the probe host
 * and the captured log lines, whose wording the tests therefore pin down.
 */
#include "link/tcpserv.h"
#include "support/loglines.h"
#include "support/manualclock.h"
#include "support/testmain.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>

namespace {

// A host whose behaviour each test sets, and which records what the server
// asked of it.
class ProbeHost : public ConnDumper {
 public:
  // Port 0 lets the kernel choose a free port; a fixed number is passed only where a test needs a
  // clash.
  explicit ProbeHost(int port = 0) : ConnDumper(QStringLiteral("ProbeHost"), 0, std::nullopt, port, {}) {}
  // On refusal the socket is not taken out of `sock`, so the caller still owns it and has to close
  // it.
  ConnPtr accept_sock(const QString& cid, std::unique_ptr<NetSock>& sock) override {
    if (refuse) return {};
    return ConnDumper::accept_sock(cid, sock);
  }
  // Counts before adding the timer, so failed open attempts are counted too. The timer goes
  // straight into the server's queue, which lets a test see whether a failed open takes it out
  // again.
  void set_serv(TcpServer* s) override {
    ConnDumper::set_serv(s);
    ++set_serv_calls;
    if (add_timer_on_serv) s->tmrque.add_repeat({"ProbeHost.pump", [] {}}, 0);
  }
  // This and remove_conn write to the same list, so their relative order can be compared in one
  // check.
  void close() override { events << QStringLiteral("close"); }
  void remove_conn(const ConnPtr& conn) override { events << QStringLiteral("remove ") + conn->cid; }
  // What is returned is kept as the connection's fragment until more data comes. Without
  // on_resolve, input is cut at newlines: "ab" then "c\nd" gives the message "abc" and the rest
  // "d". An on_resolve handler replaces the splitting altogether, and msgs then stays empty.
  std::optional<QByteArray> resolve(const ConnPtr& conn, const QByteArray& data) override {
    set_ctag(*conn);
    if (on_resolve) return on_resolve(conn, data);
    const SplitResult r = split_raw(conn, data, QByteArray("\n"));
    msgs += r.msgs;
    return r.rest;
  }

  bool refuse = false;
  bool add_timer_on_serv = false;
  int set_serv_calls = 0;
  QStringList events;
  QList<QByteArray> msgs;
  std::function<std::optional<QByteArray>(const ConnPtr&, const QByteArray&)> on_resolve;
};

// Linux only, through /proc. Reading the directory may itself need a descriptor, so only the
// difference between two calls has a meaning.
int open_fds() {
  return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// One server on loopback with ephemeral ports, a manual clock and captured logs.
struct Rig {
  // Members are destroyed in reverse order, so the server goes before the hosts, the log and the
  // clock it was given.
  ManualClock clk;
  LogLines log;
  std::shared_ptr<ProbeHost> probe = std::make_shared<ProbeHost>();
  std::shared_ptr<EchoDumper> echo = std::make_shared<EchoDumper>(std::nullopt, 0);
  std::unique_ptr<TcpServer> serv;
  QStringList printed;

  // Takes the options by value and overwrites the clock, address and print function; the rest,
  // such as the idle timeout, stay as the test set them.
  explicit Rig(TcpServerOptions opts = {}, bool open = true) {
    probe->use_sinks(log.sinks());
    echo->use_sinks(log.sinks());
    opts.clock = clk.fn();
    opts.ip = QStringLiteral("127.0.0.1");
    opts.print = [this](const QString& s) { printed << s; };
    serv = std::make_unique<TcpServer>(std::vector<ConnDumperPtr>{probe, echo}, Logr{}, opts);
    serv->use_sinks(log.sinks());
    if (open) QVERIFY(serv->open());
  }
  // A host without a bound port gives -1, which no real port can equal.
  int port(const ConnDumper& host) const { return serv->bound_port(host).value_or(-1); }
  // The connect blocks, but the kernel completes it from the listen backlog, so it returns before
  // the server has accepted. Tests must therefore pump until the pool has grown before they look
  // at the connection. `from_port` fixes the client's own port, which is part of the connection
  // id.
  std::unique_ptr<NetSock> dial(const ConnDumper& host, std::optional<int> from_port = std::nullopt) {
    auto s = NetSock::connect_tcp(QStringLiteral("127.0.0.1"), port(host), from_port);
    s->set_nonblocking(true);
    return s;
  }
  // Runs cycles (each waiting up to 10 ms for the network) until `done`.
  bool pump(const std::function<bool()>& done, int cycles = 500) {
    // `done` is asked before each cycle and once after the last, so a condition that already holds
    // costs no cycle, and one with side effects, such as reading from the client, may run 501
    // times. The default limit is about 500 x 10 ms = 5 s of real time; the manual clock does not
    // move meanwhile.
    for (int i = 0; i < cycles; ++i) {
      if (done()) return true;
      serv->select(0.01);
    }
    return done();
  }
};

// Reads what has arrived without blocking; sets `eof` at the end of stream.
QByteArray take(NetSock& s, bool* eof = nullptr) {
  // Reads until the socket would block, so one call can return several segments joined. A
  // connection error counts as the end of stream as well, and bytes read before it are still
  // returned. `eof` is only ever set, never cleared, so one flag can be carried through repeated
  // calls.
  QByteArray got;
  for (;;) {
    try {
      const QByteArray part = s.recv(65536);
      if (part.isEmpty()) {
        if (eof) *eof = true;
        return got;
      }
      got += part;
    } catch (const BlockingError&) {
      return got;
    } catch (const ConnError&) {
      if (eof) *eof = true;
      return got;
    }
  }
}

// A long pattern that shows any lost, repeated or reordered stretch.
QByteArray pattern_bytes(qsizetype n) {
  QByteArray b(n, Qt::Uninitialized);
  // The i / 251 term breaks the period of 253: byte 0 is 0, but byte 253 is (1771 + 1) % 253 = 1,
  // so a stretch shifted by 253 bytes does not match.
  for (qsizetype i = 0; i < n; ++i) b[i] = char((i * 7 + i / 251) % 253);
  return b;
}

// Covers zero bytes, newlines and values above 127. The content differs between runs, so a test
// has to keep what it sent to compare against.
QByteArray random_bytes(qsizetype n) {
  QByteArray b(n, Qt::Uninitialized);
  for (auto& c : b) c = char(QRandomGenerator::global()->bounded(256));
  return b;
}

}  // namespace

// The slots share no state: each builds its own server or calls a free function. A slot ending in
// _data supplies the rows for the slot of the same name without that ending.
class TestTcpServer : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void echo_returns_exact_bytes_and_end_of_stream_closes() {
    Rig rig;
    auto client = rig.dial(*rig.echo);
    const QByteArray sent = random_bytes(20000);  // more than one read of the server
    client->sendall(sent);
    QByteArray got;
    QVERIFY(rig.pump([&] {
      // The client does not block, so sendall may have queued a part; without this flush that part
      // would stay in the client and the echo would never be complete.
      client->flush();
      got += take(*client);
      return got.size() >= sent.size();
    }));
    QCOMPARE(got, sent);
    QCOMPARE(rig.serv->pool.size(), 1);
    QVERIFY(rig.serv->hostports.size() == 2);
    // Closing the client gives the server an end of stream on its next read. Only the connection
    // goes, while the server and its ports stay open.
    client.reset();
    QVERIFY(rig.pump([&] { return rig.serv->pool.isEmpty(); }));
    QCOMPARE(rig.log.count(QStringLiteral("結束連線")), 1);
    QVERIFY(rig.serv->is_open());
    QVERIFY(rig.log.count(QStringLiteral("connected (fd=")) == 1);
  }

  // The clock decides whether a kept fragment may still be joined: after 0.5 s it is, after 1.5 s
  // it is dropped.
  void reads_are_reassembled_across_cycles() {
    Rig rig;
    auto client = rig.dial(*rig.probe);
    client->sendall("ab");
    QVERIFY(rig.pump([&] { return rig.serv->pool.size() == 1 && rig.serv->pool.first()->frag.has_value(); }));
    ConnPtr conn = rig.serv->pool.first();
    QCOMPARE(conn->frag->data, QByteArray("ab"));
    QCOMPARE(conn->frag->time, 1000.0);
    rig.clk.advance(0.5);
    client->sendall("c\nd");
    QVERIFY(rig.pump([&] { return !rig.probe->msgs.isEmpty(); }));
    QCOMPARE(rig.probe->msgs, QList<QByteArray>({"abc"}));
    // "ab" and "c\nd" make "abc\nd": one whole message, and a new fragment stamped 1000.5.
    QCOMPARE(conn->frag->data, QByteArray("d"));
    // The clock is now at 1002.0 and "d" is 1.5 s old. It is thrown away when the next data
    // arrives, so the message is "e" and not "de".
    rig.clk.advance(1.5);
    client->sendall("e\n");
    QVERIFY(rig.pump([&] { return rig.probe->msgs.size() == 2; }));
    QCOMPARE(rig.probe->msgs.last(), QByteArray("e"));
    QVERIFY(!conn->frag);
    QCOMPARE(rig.log.count(QStringLiteral("丟棄過期殘包 (1 bytes)")), 1);
    QCOMPARE(conn->rtime, 1002.0);
  }

  // A connection id is made from the peer's address and port without the listening port. TCP
  // allows one local port to reach two server ports at once, and this gives two sockets with the
  // same id.
  void duplicate_peer_id_closes_both() {
    Rig rig;
    auto first = NetSock::connect_tcp(QStringLiteral("127.0.0.1"), rig.port(*rig.probe), 0);
    const int from = first->local_port();
    QVERIFY(rig.pump([&] { return rig.serv->pool.size() == 1; }));
    auto second = rig.dial(*rig.echo, from);  // same peer address and port, other listening port
    const QString cid = mkcid(QStringLiteral("127.0.0.1"), from);
    // The newcomer is refused on the spot, whereas the old connection is only marked and closed
    // later in the cycle.
    QVERIFY(rig.pump([&] { return rig.log.count(QStringLiteral("連線 %1 已存在").arg(cid)) == 1; }));
    QVERIFY(rig.serv->pool.isEmpty());  // the old one went at the end of the same cycle
    QCOMPARE(rig.log.count(QStringLiteral("關閉舊的連線 %1(延遲)").arg(cid)), 1);
    QCOMPARE(rig.log.count(QStringLiteral("拒絕衝突的連線")), 1);
    // Only the first connection ever entered the pool, so there is one removal, although both
    // peers see their stream end.
    QCOMPARE(rig.probe->events, QStringList({"remove " + cid}));
    first->set_nonblocking(true);
    bool eof1 = false, eof2 = false;
    QVERIFY(rig.pump([&] {
      take(*first, &eof1);
      take(*second, &eof2);
      return eof1 && eof2;
    }));
  }

  void refused_socket_leaves_no_trace() {
    Rig rig;
    rig.probe->refuse = true;
    // Counted with the server already open, so its listening sockets are part of the base figure.
    const int fds = open_fds();
    auto client = rig.dial(*rig.probe);
    bool eof = false;
    QVERIFY(rig.pump([&] {
      take(*client, &eof);
      return eof;
    }));
    QVERIFY(rig.serv->pool.isEmpty());
    QCOMPARE(rig.serv->sel.size(), size_t(2));  // the two listening ports only
    // The client's own descriptor must be gone before counting; what is left over would be the
    // accepted socket on the server side.
    client.reset();
    QCOMPARE(open_fds(), fds);
    QVERIFY(rig.probe->events.isEmpty());  // never a connection, so no remove_conn
  }

  void open_on_taken_port_changes_nothing() {
    auto blocker = NetSock::bind_tcp(QStringLiteral("0.0.0.0"), 0);
    // On Linux, sockets with SO_REUSEADDR can share a port as long as none of them listens, so
    // listening is what makes the clash certain.
    blocker->listen();
    const int taken = blocker->local_port();
    ManualClock clk;
    LogLines log;
    auto echo = std::make_shared<EchoDumper>(std::nullopt, 0);  // opens fine, before the taken one
    auto probe = std::make_shared<ProbeHost>(taken);
    probe->add_timer_on_serv = true;
    echo->use_sinks(log.sinks());
    probe->use_sinks(log.sinks());
    TcpServerOptions opts;
    opts.clock = clk.fn();
    opts.ip = QStringLiteral("127.0.0.1");
    // Makes a successful open add a statistics timer, so the empty idle queue after a failed one
    // has something to prove.
    opts.print_sumup_intvl = 10;
    TcpServer serv({echo, probe}, {}, opts);
    serv.use_sinks(log.sinks());
    const int fds = open_fds();
    // 1000 attempts at 1 ms apart cover one second of clock time, well inside the minute in which
    // repeated failures are not logged again.
    for (int i = 0; i < 1000; ++i) {
      QVERIFY(!serv.open());
      QVERIFY(serv.closed);
      QVERIFY(serv.hostports.empty());
      QCOMPARE(serv.tmrque.length(), 0);
      QCOMPARE(serv.idle_tmrque.length(), 0);
      QCOMPARE(serv.sel.size(), size_t(0));
      clk.advance(0.001);
    }
    QCOMPARE(open_fds(), fds);
    QCOMPARE(probe->set_serv_calls, 1000);
    QCOMPARE(log.count(QStringLiteral("hostport close")), 1000);  // the port that did open, each time
    // Retried every tick, logged once and then at most once a minute.
    QCOMPARE(log.count(QStringLiteral("CRITICAL TcpServer 開啟服務通訊埠 %1 失敗").arg(taken)), 1);
    QCOMPARE(log.count(QStringLiteral("ERROR TcpServer open fail: ")), 1);
    // The clock reaches 1061, 61 s after the logged failure at 1000. Of 1001 failures so far the
    // first was logged in full, so the new line reports the 1000 since then.
    clk.advance(60);
    QVERIFY(!serv.open());
    QCOMPARE(log.count(QStringLiteral("open fail: ")), 2);
    QCOMPARE(log.count(QStringLiteral("(上次紀錄後又失敗 1000 次)")), 1);

    blocker.reset();
    // open() returns the server itself on success and null on failure.
    QCOMPARE(serv.open(), &serv);
    QCOMPARE(serv.bound_port(*probe), std::optional<int>(taken));
    QCOMPARE(serv.tmrque.length(), 1);       // the host's timer from its last set_serv
    QCOMPARE(serv.idle_tmrque.length(), 1);  // the statistics print
    QCOMPARE(log.count(QStringLiteral("open ok: 先前連續失敗 1001 次")), 1);
    auto client = NetSock::connect_tcp(QStringLiteral("127.0.0.1"), taken);
    QVERIFY(client->is_open());
    QCOMPARE(serv.open(), &serv);  // open on an open server changes nothing
    // 1000 attempts in the loop, one after the minute and the one that succeeded; the open on a
    // running server did not reach the hosts.
    QCOMPARE(probe->set_serv_calls, 1002);
    serv.close();
    // The second close adds no line: 1000 + 1 from the failed attempts and 2 from this shutdown
    // make 1003.
    serv.close();
    QCOMPARE(log.count(QStringLiteral("hostport close")), 1003);
  }

  // Sweeps fall due every 300 s from the start at 1000, so at 1300, 1600 and 1900. The idle limit
  // of 120 s is applied only at a sweep, which means that a connection can stay idle for much
  // longer than the limit.
  void idle_sweep_runs_at_fixed_rate() {
    TcpServerOptions opts;
    opts.conn_idle_timeout = 120;
    Rig rig(opts);
    auto quiet = rig.dial(*rig.probe);
    QVERIFY(rig.pump([&] { return rig.serv->pool.size() == 1; }));
    rig.clk.set(1290);
    auto talker = rig.dial(*rig.probe);
    QVERIFY(rig.pump([&] { return rig.serv->pool.size() == 2; }));
    // A read renews the idle time, so `talker` counts from 1295 and is only 5.5 s idle at the
    // first sweep.
    rig.clk.set(1295);
    talker->sendall("hi\n");
    QVERIFY(rig.pump([&] { return rig.probe->msgs.size() == 1; }));

    rig.clk.set(1299.9);
    rig.serv->select(0);
    QCOMPARE(rig.serv->pool.size(), 2);  // 299.9 s idle, but no sweep due yet
    rig.clk.set(1300.5);
    rig.serv->select(0);
    QCOMPARE(rig.serv->pool.size(), 1);  // never sent anything: idle since acceptance
    // Counted from when the sweep was due, 1300 + 300, and not from 1300.5 when it ran, so late
    // cycles do not add up to a drift.
    QCOMPARE(rig.serv->clear_idle_conns_time, 1600.0);
    QCOMPARE(rig.log.count(QStringLiteral("關閉閒置連線")), 1);
    rig.clk.set(1500);  // 205 s idle, next sweep at 1600
    rig.serv->select(0);
    QCOMPARE(rig.serv->pool.size(), 1);
    rig.clk.set(1600.1);
    rig.serv->select(0);
    QVERIFY(rig.serv->pool.isEmpty());
    QCOMPARE(rig.serv->clear_idle_conns_time, 1900.0);
  }

  // A cycle is idle when it had no network event and closed no connection. The return value of
  // select() is the event count alone, so it can be 0 in a cycle that is not idle.
  void idle_queue_runs_only_in_idle_cycles() {
    Rig rig;
    int runs = 0;
    rig.serv->idle_tmrque.add_repeat({"count", [&] { ++runs; }}, 0);
    int main_runs = 0;
    rig.serv->tmrque.add_repeat({"main", [&] { ++main_runs; }}, 0);
    const auto cycle = [&](double wait) {
      // Repeating timers with interval 0 are due again only once the clock has moved, hence one
      // millisecond per cycle.
      rig.clk.advance(0.001);
      return rig.serv->select(wait);
    };
    QCOMPARE(cycle(0), 0);
    QCOMPARE(runs, 1);
    auto client = rig.dial(*rig.probe);
    QCOMPARE(cycle(1), 1);  // the accept
    QCOMPARE(runs, 1);
    client->sendall("x\n");
    QCOMPARE(cycle(1), 1);  // the read
    QCOMPARE(runs, 1);
    QCOMPARE(cycle(0), 0);
    QCOMPARE(runs, 2);
    rig.serv->close_conn_later(rig.serv->pool.first(), QStringLiteral("test"));
    QCOMPARE(cycle(0), 0);  // no event, but the pool shrank
    QCOMPARE(runs, 2);
    QVERIFY(rig.serv->pool.isEmpty());
    // Five calls of cycle() ran above: two idle ones, the accept, the read and the one that closed
    // the connection.
    QCOMPARE(main_runs, 5);  // the main queue runs in every cycle
  }

  void bad_peers_cost_one_connection_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("closes at once") << 0;
    QTest::newRow("resets at once") << 1;
    QTest::newRow("resets after data") << 2;
    QTest::newRow("host throws") << 3;
    QTest::newRow("host rejects") << 4;
    QTest::newRow("tail without end") << 5;
  }
  // Whatever one peer or its host's parser does, only that connection may go. `bystander` sits on
  // the other host, so its removal would not show in the probe's events; the pool size and the
  // final echo cover it.
  void bad_peers_cost_one_connection() {
    QFETCH(int, kind);
    Rig rig;
    auto bystander = rig.dial(*rig.echo);
    QVERIFY(rig.pump([&] { return rig.serv->pool.size() == 1; }));
    if (kind == 3)
      rig.probe->on_resolve = [](const ConnPtr&, const QByteArray&) -> std::optional<QByteArray> {
        throw std::runtime_error("parser bug");
      };
    if (kind == 4)
      rig.probe->on_resolve = [](const ConnPtr&, const QByteArray&) -> std::optional<QByteArray> {
        throw ConnResolveError(QStringLiteral("bad frame"));
      };
    auto peer = rig.dial(*rig.probe);
    // With this option, closing sends a reset in place of an orderly end of stream.
    if (kind == 1) peer->set_linger_reset();
    if (kind == 0 || kind == 1) peer.reset();
    if (kind == 2) {
      peer->sendall("half a li");
      // Waits until the half line is kept as a fragment, so that the reset hits a connection with
      // unfinished input.
      QVERIFY(rig.pump([&] {
        for (const auto& c : std::as_const(rig.serv->pool))
          if (c->dumper == rig.probe.get() && c->frag) return true;
        return false;
      }));
      peer->set_linger_reset();
      peer.reset();
    }
    if (kind == 3 || kind == 4) peer->sendall(random_bytes(100));
    // No newline ever comes, so the fragment only grows until it passes the limit; the extra 50000
    // bytes make sure that it does.
    if (kind == 5) peer->sendall(QByteArray(SZB_CONN_FRAG_MAX + 50000, 'x'));
    const QString probe_port = QStringLiteral("ProbeHost:0/");
    // The first event in the probe's list is the removal of the connection, since nothing here
    // closes the server.
    QVERIFY2(rig.pump([&] {
      if (peer) peer->flush();
      return rig.probe->events.size() == 1;
    }),
             qPrintable(rig.log.dump()));
    QVERIFY(rig.serv->is_open());
    QCOMPARE(rig.serv->pool.size(), 1);
    if (kind == 3 || kind == 4 || kind == 5) QCOMPARE(rig.log.count(QStringLiteral("強制斷線")), 1);
    if (kind == 5) QCOMPARE(rig.log.count(QStringLiteral("殘包過長")), 1);
    if (kind == 3) QCOMPARE(rig.log.count(QStringLiteral("TRACE TcpServer Exception on 127.0.0.1:")), 1);
    // The other connection still works.
    bystander->sendall("ping");
    QByteArray got;
    QVERIFY(rig.pump([&] {
      got += take(*bystander);
      return got == "ping";
    }));
  }

  void cycle_failures_data() {
    QTest::addColumn<int>("code");  // 0: a plain error
    QTest::addColumn<bool>("conn_family");
    QTest::addColumn<QString>("want_log");
    QTest::addColumn<bool>("stays_open");
    QTest::newRow("would block") << int(EAGAIN) << false << "WARNING TcpServer BlockingIOError on NotAnyConn\n" << true;
    QTest::newRow("in progress") << int(EINPROGRESS) << false << "TRACE TcpServer BlockingIOError on NotAnyConn\n"
                                 << false;
    QTest::newRow("reset") << int(ECONNRESET) << true << "TRACE TcpServer ConnectionError on NotAnyConn\n" << true;
    QTest::newRow("other") << 0 << false << "TRACE TcpServer Exception on NotAnyConn\nConn(NullConn/NotAnyConn, fd=-1"
                           << false;
  }
  // An error that escapes from a timer belongs to no connection, so it is logged under NotAnyConn.
  // EAGAIN and ECONNRESET leave the server running; EINPROGRESS and a plain exception close it,
  // and the exception goes on to the caller of select().
  void cycle_failures() {
    QFETCH(int, code);
    QFETCH(bool, conn_family);
    QFETCH(QString, want_log);
    QFETCH(bool, stays_open);
    Rig rig;
    auto client = rig.dial(*rig.probe);
    QVERIFY(rig.pump([&] { return rig.serv->pool.size() == 1; }));
    rig.serv->tmrque.add_timeout({"fails",
                                  [code] {
                                    if (code == 0) throw std::runtime_error("boom");
                                    throw_sock_error(code, QStringLiteral("send"));
                                  }},
                                 0);
    // Makes the timer due, as the clock does not move by itself.
    rig.clk.advance(1);
    bool thrown = false;
    try {
      rig.serv->select(0);
    } catch (const std::exception&) {
      thrown = true;
    }
    // The caller sees an exception exactly when the server has closed itself.
    QCOMPARE(thrown, !stays_open);
    QCOMPARE(rig.serv->is_open(), stays_open);
    QVERIFY2(rig.log.count(want_log) == 1, qPrintable(rig.log.dump()));
    if (conn_family) QVERIFY(rig.serv->pool.size() == 1);  // closed later by its own read event, if ever
    if (!stays_open) {
      QVERIFY(rig.serv->pool.isEmpty());
      QVERIFY(rig.serv->hostports.empty());
      QCOMPARE(rig.serv->tmrque.length(), 0);
      QCOMPARE(rig.log.count(QStringLiteral("終止連線")), 1);
      QCOMPARE(rig.serv->open(), rig.serv.get());  // the owner reopens it
    }
  }

  void send_to_reset_peer_is_a_connection_error() {
    Rig rig;
    auto peer = rig.dial(*rig.probe);
    QVERIFY(rig.pump([&] { return rig.serv->pool.size() == 1; }));
    ConnPtr conn = rig.serv->pool.first();
    peer->set_linger_reset();
    peer.reset();
    QTest::qWait(20);  // let the reset arrive before the send
    // Capturing the handle by value keeps the connection object alive, so its id can still be read
    // after it has left the pool.
    rig.serv->tmrque.add_repeat({"keepalive", [conn] { conn->sendall("ping"); }}, 0);
    rig.clk.advance(1);
    rig.serv->select(0);  // would end the process by SIGPIPE if sends raised it
    QVERIFY(rig.serv->is_open());
    QVERIFY(rig.pump([&] { return rig.serv->pool.isEmpty(); }));
    QVERIFY2(rig.log.count(QStringLiteral("TRACE TcpServer ConnectionError on ") + conn->cid) >= 1,
             qPrintable(rig.log.dump()));
    QCOMPARE(rig.probe->events, QStringList({"remove " + conn->cid}));
  }

  void reply_larger_than_socket_buffer_is_not_cut() {
    Rig rig;
    // 8 MiB is meant to exceed what the kernel buffers take at once, so the server must keep the
    // remainder and send it over later cycles.
    const QByteArray first = pattern_bytes(8 * 1024 * 1024);
    bool second_refused = false;
    rig.probe->on_resolve = [&](const ConnPtr& conn, const QByteArray&) -> std::optional<QByteArray> {
      conn->sendall(first);
      try {
        conn->sendall(QByteArray(1024 * 1024, 'z'));
      } catch (const ConnError&) {
        second_refused = true;  // refused whole while the first still waits
      }
      return QByteArray();
    };
    auto client = rig.dial(*rig.probe);
    client->sendall("go");
    // Waits for one finished resolve, summed over both ports because the order of the map does not
    // tell which entry is the probe's.
    QVERIFY(rig.pump([&] {
      return rig.serv->hostports.begin()->second->rslv_cnt + std::next(rig.serv->hostports.begin())->second->rslv_cnt ==
             1;
    }));
    QVERIFY(second_refused);
    QVERIFY(rig.serv->pool.first()->sock->has_pending_output());  // the peer has not read yet
    QByteArray got;
    bool eof = false;
    // Reading here frees buffer space, and the next cycle of pump() sends more; in a single thread
    // the two have to take turns.
    QVERIFY(rig.pump([&] {
      got += take(*client, &eof);
      return got.size() >= first.size() || eof;
    }));
    QCOMPARE(got.size(), first.size());
    QVERIFY(got == first);
    QVERIFY(!rig.serv->pool.first()->sock->has_pending_output());
  }

  void statistics_and_queue_texts() {
    TcpServerOptions opts;
    opts.print_sumup_intvl = 5;
    Rig rig(opts);
    const QString want = QStringLiteral(
        "目前連線數: 0\n最大連線數: 0\n最大同時處理連線數: 0\n"
        "ProbeHost:0:\n    封包總處理次數: 0\n    最大封包處理時間: 0.000 ms\n    平均封包處理時間: 0.000 ms\n"
        "EchoDumper:0:\n    封包總處理次數: 0\n    最大封包處理時間: 0.000 ms\n    平均封包處理時間: 0.000 ms");
    const QString expect = want;  // hosts in the order they were given
    QCOMPARE(rig.serv->sumup(), expect);
    rig.serv->print_sumup();
    // Only one copy of the text is printed for the two calls, as nothing changed between them. The
    // main queue, still empty, gets no heading.
    rig.serv->print_sumup();
    QCOMPARE(rig.printed,
             QStringList({expect, "idle-timer-queue:", "0: McTimer(TcpServer.print_sumup, False, 5, -1)"}));
    // The quotes are part of the value handed in; the queue text prints the argument as given,
    // behind its name.
    rig.serv->tmrque.add_timeout({"ToolConn.start_comm", [] {}}, 0.5, {{}, {{"cid", "'1.2.3.4:5'"}}});
    rig.printed.clear();
    rig.serv->print_sumup(true);
    QCOMPARE(rig.printed,
             QStringList({expect, "timer-queue:", "0: McTimer(ToolConn.start_comm, False, 0.5, 0, cid='1.2.3.4:5')",
                          "idle-timer-queue:", "0: McTimer(TcpServer.print_sumup, False, 5, -1)"}));

    auto client = rig.dial(*rig.echo);
    client->sendall("abc");
    QByteArray got;
    QVERIFY(rig.pump([&] {
      got += take(*client);
      return got == "abc";
    }));
    const QString now = rig.serv->sumup();
    QVERIFY(now.startsWith(QStringLiteral("目前連線數: 1\n最大連線數: 1\n最大同時處理連線數: 1\n")));
    QVERIFY(now.contains(QStringLiteral("EchoDumper:0:\n    封包總處理次數: 1\n")));
    QCOMPARE(rig.log.count(QStringLiteral("1 conn(s) now, 1 conn(s) max")), 1);
    QCOMPARE(rig.log.count(QStringLiteral("max in-select connections 1")), 1);
    QCOMPARE(rig.log.count(QStringLiteral("DEBUG (EchoDumper:0/127.0.0.1:")), 2);  // raw= and elapsed:
  }

  // exit() only records the request, and the next select() carries it out: connections first, so
  // that each host is told of its removals, then the hosts and ports.
  void exit_closes_connections_then_ports() {
    Rig rig;
    auto client = rig.dial(*rig.probe);
    QVERIFY(rig.pump([&] { return rig.serv->pool.size() == 1; }));
    // Taken now, because the pool is empty after the shutdown.
    const QString cid = rig.serv->pool.firstKey();
    rig.serv->exit(QStringLiteral("bye"));
    rig.serv->select(0);
    QVERIFY(rig.serv->closed);
    QCOMPARE(rig.serv->closed_hostports, 2);
    QCOMPARE(rig.probe->events, QStringList({"remove " + cid, "close"}));
    const QStringList& l = *rig.log.lines;
    // Index of the first log line containing `part`, or -1. As the first line is checked to be at
    // 0 or above, each later index that must be greater is present as well.
    const auto at = [&](const QString& part) {
      for (qsizetype i = 0; i < l.size(); ++i)
        if (l[i].contains(part)) return i;
      return qsizetype(-1);
    };
    QVERIFY(at("關閉請求: bye") >= 0);
    QVERIFY(at("(ProbeHost:0/" + cid + ") 終止連線") > at("關閉請求: bye"));
    QVERIFY(at("] hostport close") > at("終止連線"));
    QCOMPARE(rig.serv->open(), rig.serv.get());  // a reopened server does not close again
    rig.serv->select(0);
    QVERIFY(rig.serv->is_open());
  }

  // The pool keeps the connection until the next select(), which removes it before running the
  // timers, so a timer never meets a connection marked for closing.
  void close_conn_later_waits_for_end_of_cycle() {
    Rig rig;
    auto client = rig.dial(*rig.probe);
    QVERIFY(rig.pump([&] { return rig.serv->pool.size() == 1; }));
    ConnPtr conn = rig.serv->pool.first();
    ConnPtr seen_in_timer;
    rig.serv->tmrque.add_timeout({"peek", [&] { seen_in_timer = rig.serv->pool.value(conn->cid); }}, 0);
    rig.serv->close_conn_later(conn, QStringLiteral("換新連線"));
    QCOMPARE(rig.log.count(QStringLiteral("換新連線(延遲)")), 1);
    QCOMPARE(rig.serv->pool.size(), 1);
    rig.clk.advance(1);
    rig.serv->select(0);
    QVERIFY(rig.serv->pool.isEmpty());
    QVERIFY(!seen_in_timer);  // gone before the timers of the same cycle ran
    QVERIFY(!conn->sock->is_open());
    rig.serv->close_conn(conn, QStringLiteral("again"));  // a closed handle is harmless
    // Still one: the second close did not tell the host again.
    QCOMPARE(rig.probe->events.size(), 1);
  }

  // One peer's flood is read SZB_CONN_RECV bytes per pass; the rest waits in
  // the kernel, readiness stays, and the other connection is served in the
  // same pass.
  void reads_are_bounded_per_connection_and_pass() {
    Rig rig;
    std::vector<qsizetype> reads;
    // An empty rest leaves no fragment behind, so the recorded sizes add up to exactly the bytes
    // received.
    rig.probe->on_resolve = [&](const ConnPtr&, const QByteArray& data) -> std::optional<QByteArray> {
      reads.push_back(data.size());
      return QByteArray();
    };
    auto flood = rig.dial(*rig.probe);
    auto other = rig.dial(*rig.echo);
    // Both connections must be in the pool before the flood starts, otherwise the accept of the
    // second would be measured too.
    QVERIFY(rig.pump([&] { return rig.serv->pool.size() == 2; }));
    const QByteArray big(200 * 1024, 'x');
    flood->sendall(big);
    QVERIFY(rig.pump([&] {
      flood->flush();
      return !reads.empty();
    }));
    other->sendall("ping");
    qsizetype total = 0;
    QByteArray echoed;
    // Ends when both sides are complete; the limit of 2000 passes only stops a stalled run.
    for (int pass = 0; pass < 2000 && (total < big.size() || echoed != "ping"); ++pass) {
      const size_t before = reads.size();
      flood->flush();
      rig.serv->select(0.01);
      QVERIFY(reads.size() - before <= 1);  // one read per connection and pass
      echoed += take(*other);
      total = 0;
      for (qsizetype r : reads) total += r;
    }
    QCOMPARE(echoed, QByteArray("ping"));
    QCOMPARE(total, big.size());  // nothing lost, only spread over passes
    QVERIFY(*std::max_element(reads.begin(), reads.end()) <= SZB_CONN_RECV);
    // A read is at most SZB_CONN_RECV long, so the 204800 bytes need at least this many reads.
    QVERIFY(reads.size() >= size_t(big.size() / SZB_CONN_RECV));
  }

  // The flag is set before run() starts, so the call must return by itself. It goes through the
  // same request as exit(), with "interrupt" as the reason.
  void run_stops_on_interrupt() {
    Rig rig;
    volatile std::sig_atomic_t flag = 1;
    rig.serv->run(0.001, &flag);
    QVERIFY(rig.serv->closed);
    QCOMPARE(rig.log.count(QStringLiteral("關閉請求: interrupt")), 1);
  }

  // The result depends on the machine: the argument comes back when no address is found. The
  // pattern checks the shape only, not that each number is at most 255.
  void host_ip_is_dotted_ipv4() {
    const QString ip = get_host_ip(QStringLiteral("none"));
    QVERIFY2(ip == "none" || QRegularExpression(R"(^\d{1,3}(\.\d{1,3}){3}$)").match(ip).hasMatch(), qPrintable(ip));
  }
};
VANTOR_TEST(TestTcpServer)
#include "test_tcpserv.moc"

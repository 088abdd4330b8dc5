/*
 * Checks message splitting, naming and log tags of connections without opening a socket: the Conn
 * objects are built by hand and a host is driven directly. In the main test a read goes into
 * split_raw() together with the tail kept from the read before, and whole messages and a new tail
 * come out. Read times are plain numbers set by the test, so nothing waits for a clock. The log
 * lines are part of the expected result, as they show whether a tail was joined, kept or dropped.
 */
#include "link/conn.h"
#include "support/loglines.h"
#include "support/testmain.h"

#include <QTest>

#include <memory>

namespace {

// Messages are one length byte followed by that many bytes.
QList<QByteArray> split_counted(const ConnPtr&, const QByteArray& data) {
  // The last item is the unconsumed remainder, even when it is empty, so the list has at least one
  // item. QByteArray::split() ends its list in the same way: "\x02", "ab", "\x01", "c" gives "ab",
  // "c" and "".
  QList<QByteArray> out;
  qsizetype at = 0;
  // Stops at a message that is not complete: for "\x09" and "ab" it needs 1 + 9 bytes but has 3,
  // so all three are left over. Without the quint8 cast, lengths from 128 up could turn negative
  // where char is signed.
  while (at < data.size() && at + 1 + quint8(data[at]) <= data.size()) {
    out << data.mid(at + 1, quint8(data[at]));
    at += 1 + quint8(data[at]);
  }
  out << data.mid(at);
  return out;
}

}  // namespace

class TestConn : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void reassembly_data() {
    QTest::addColumn<bool>("counted");     // length-byte splitter, else line feed
    QTest::addColumn<QByteArray>("kept");  // tail from the last read, empty: none
    QTest::addColumn<double>("age");       // seconds between that read and this one
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QList<QByteArray>>("want_msgs");
    QTest::addColumn<QByteArray>("want_rest");
    QTest::addColumn<QString>("want_log");  // a line that must be logged, empty: none

    using L = QList<QByteArray>;
    // The literals are split because a hex escape takes all the hex digits that follow: "\x02ab"
    // in one piece would be read as a single escape.
    QTest::newRow("two in one read") << true << QByteArray() << 0.0
                                     << QByteArray(
                                            "\x02"
                                            "ab"
                                            "\x01"
                                            "c")
                                     << L{"ab", "c"} << QByteArray() << "";
    // The tail announces three bytes and holds one; the new read brings the other two, so "abc" is
    // complete. The log counts the two new bytes only.
    QTest::newRow("joined after 0.5 s") << true
                                        << QByteArray(
                                               "\x03"
                                               "a")
                                        << 0.5 << QByteArray("bc") << L{"abc"} << QByteArray()
                                        << "DEBUG (ConnDumper:5677/10.0.0.7:4100) 合併拆包 (2 bytes) 62,63";
    // The old tail is given up and the new read is split by itself. The count of 2 is that of the
    // dropped tail, as the new read has three bytes. A tail 0.9 s old is still joined in the last
    // row, so the limit lies between the two.
    QTest::newRow("dropped after 1.5 s") << true
                                         << QByteArray(
                                                "\x03"
                                                "a")
                                         << 1.5
                                         << QByteArray(
                                                "\x02"
                                                "bc")
                                         << L{"bc"} << QByteArray()
                                         << "WARNING (ConnDumper:5677/10.0.0.7:4100) 丟棄過期殘包 (2 bytes)";
    // Three bytes with no whole message are logged as a warning, while the two bytes after a whole
    // message in the next row are logged at debug level only.
    QTest::newRow("three bytes held") << true << QByteArray() << 0.0
                                      << QByteArray(
                                             "\x09"
                                             "ab")
                                      << L{}
                                      << QByteArray(
                                             "\x09"
                                             "ab")
                                      << "WARNING (ConnDumper:5677/10.0.0.7:4100) 不完整封包 (3 bytes) 09,61,62";
    QTest::newRow("tail kept") << true << QByteArray() << 0.0
                               << QByteArray(
                                      "\x01"
                                      "a"
                                      "\x05"
                                      "b")
                               << L{"a"}
                               << QByteArray(
                                      "\x05"
                                      "b")
                               << "DEBUG (ConnDumper:5677/10.0.0.7:4100) 封包拆包 05,62";
    // The line feeds are not part of the messages. The expected log text is only a fragment here,
    // since matching() looks for it anywhere in a line.
    QTest::newRow("line feed") << false << QByteArray() << 0.0 << QByteArray("a\nb\nc") << L{"a", "b"}
                               << QByteArray("c") << "封包拆包 63";
    QTest::newRow("line feed at end") << false << QByteArray() << 0.0 << QByteArray("a\nb\n") << L{"a", "b"}
                                      << QByteArray() << "";
    QTest::newRow("line joined") << false << QByteArray("a") << 0.9 << QByteArray("b\n") << L{"ab"} << QByteArray()
                                 << "合併拆包 (1 bytes) 62,0a";
  }
  void reassembly() {
    QFETCH(bool, counted);
    QFETCH(QByteArray, kept);
    QFETCH(double, age);
    QFETCH(QByteArray, data);
    QFETCH(QList<QByteArray>, want_msgs);
    QFETCH(QByteArray, want_rest);
    QFETCH(QString, want_log);

    ConnDumper host;
    LogLines log;
    host.use_sinks(log.sinks());
    auto conn = std::make_shared<Conn>(&host, mkcid("10.0.0.7", 4100), nullptr);
    // The tail is stamped 500.0, so an age of 0.5 makes this read arrive at 500.5.
    conn->rtime = 500.0 + age;
    if (!kept.isEmpty()) conn->frag = ConnFrag{500.0, kept};

    host.set_ctag(*conn);
    // Two overloads are covered: one takes a splitter function, the other a separator.
    const SplitResult r = counted ? host.split_raw(conn, data, ConnDumper::Splitter(split_counted))
                                  : host.split_raw(conn, data, QByteArray("\n"));
    QCOMPARE(r.msgs, want_msgs);
    QCOMPARE(r.rest, want_rest);
    if (!want_log.isEmpty()) QVERIFY2(!log.matching(want_log).isEmpty(), qPrintable(log.lines->join('\n')));
    // When nothing is left over, neither message about an incomplete read may appear, even in rows
    // that expect no particular line.
    if (want_rest.isEmpty()) {
      QVERIFY(log.matching("不完整封包").isEmpty());
      QVERIFY(log.matching("封包拆包").isEmpty());
    }
  }

  void endpoint_names_and_text() {
    ConnDumper host(QStringLiteral("Probe"), 6001);
    auto conn = std::make_shared<Conn>(&host, mkcid("192.168.4.20", 51000), nullptr);
    QCOMPARE(conn->name, QStringLiteral("Probe:6001"));
    QCOMPARE(conn->inp, 6001);
    conn->mid = QStringLiteral("SN42");
    conn->rtime = 12.5;
    conn->frag = ConnFrag{12.25, QByteArray("\x3b\x2c")};
    // Times are shown with three decimals, so 12.5 becomes 12.500, and the tail's bytes appear as
    // hex.
    QCOMPARE(conn->repr(), QStringLiteral("Conn(Probe:6001/192.168.4.20:51000, fd=-1, mid=SN42, rtime=12.500, "
                                          "frag=(12.250, [3b,2c]))"));
    Conn nullconn(nullptr, QStringLiteral("NotAnyConn"), nullptr);
    QCOMPARE(nullconn.name, QStringLiteral("NullConn"));
    QCOMPARE(nullconn.inp, -1);
    QVERIFY(!nullconn.serv);
    HostPort hp(nullptr, mkcid("1.2.3.4", 5), nullptr);
    QCOMPARE(hp.repr(), QStringLiteral("HostPort(NullHostPort/1.2.3.4:5)"));
    QCOMPARE(EchoDumper().inp, 5678);
    QCOMPARE(ConnDumper().name, QStringLiteral("ConnDumper"));
  }

  void dumpable_conn_logs_with_its_tag() {
    EchoDumper host;
    LogLines log;
    host.use_sinks(log.sinks());
    auto conn = std::make_shared<DumpableConn>(&host, mkcid("10.1.1.1", 7), nullptr);
    host.set_prefix(QStringLiteral("elsewhere"));  // the connection keeps its own copy
    conn->warn(QStringLiteral("slow"));
    conn->trace(QStringLiteral("bad"));
    // The whole log is compared, so an extra line or another order fails too.
    QCOMPARE(*log.lines,
             QStringList({"WARNING (EchoDumper:5678/10.1.1.1:7) slow", "TRACE (EchoDumper:5678/10.1.1.1:7) bad"}));
    QCOMPARE(conn->dumps("x"), QStringLiteral("(EchoDumper:5678/10.1.1.1:7) x"));
  }

  void base_resolve_consumes_all() {
    ConnDumper host;
    LogLines log;
    host.use_sinks(log.sinks());
    auto conn = std::make_shared<Conn>(&host, mkcid("10.0.0.2", 9), nullptr);
    // The result is an optional that holds an empty array, meaning that no bytes are left over; an
    // empty optional would not compare equal.
    QCOMPARE(host.resolve(conn, QByteArray("\x01\xff", 2)), std::optional<QByteArray>(QByteArray()));
    // Unlike in reassembly(), the test makes no set_ctag() call first, yet the line has to carry
    // the connection's tag.
    QCOMPARE(*log.lines, QStringList({"DEBUG (ConnDumper:5677/10.0.0.2:9) raw=01,ff"}));
  }

  void send_on_socketless_conn_is_conn_error() {
    ConnDumper host;
    auto conn = std::make_shared<Conn>(&host, mkcid("10.0.0.2", 9), nullptr);
    // Sending without a socket has to throw, so the caller learns that the bytes did not go out.
    QVERIFY_THROWS_EXCEPTION(ConnError, conn->sendall("x"));
  }
};
VANTOR_TEST(TestConn)
#include "test_conn.moc"

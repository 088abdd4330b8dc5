// Frame records built straight into UTF-8 against the text the QString
// layout gave, and the connection's log bound asked before any text is built.

#include "link/conn.h"
#include "link/tcpserv.h"
#include "support/capture.h"
#include "support/loglines.h"
#include "support/manualclock.h"
#include "support/testmain.h"
#include "utils/utils.h"

#include <QTest>

#include <memory>

namespace {

QByteArray bytes_from(int n, int seed) {
  QByteArray b(n, Qt::Uninitialized);
  for (int i = 0; i < n; ++i) b[i] = char((i * 37 + seed) & 0xff);
  return b;
}

// The record as the QString layout wrote it.
QString old_text(const QString& prefix, const QString& name, const QString& dir, const QByteArray& frame, bool cut) {
  return prefix + QLatin1Char(' ') +
         QStringLiteral("[%1] %2(%3):\n[%4]")
             .arg(name, dir)
             .arg(frame.size())
             .arg(cut ? log_hexs(frame) : utils::bytes_hexs(frame, QStringLiteral(",")));
}

// The bound as it was: the whole text built, then counted.
struct OldBudget {
  int recs = 0;
  qsizetype bytes = 0;
  long long dropped = 0;
  bool admit(const QString& text) {
    if (recs >= LOG_RECS_PER_SEC_MAX || bytes + text.size() > SZB_LOG_PER_SEC_MAX) {
      ++dropped;
      return false;
    }
    ++recs;
    bytes += text.size();
    return true;
  }
};

}  // namespace

class TestFrameLog : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void record_text_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("cut");
    const QString tag = QStringLiteral("(ToolConnManager:5000/127.0.0.1:40312)");
    QTest::newRow("keep-alive") << tag << "keepalive"
                                << "SEND" << QByteArray::fromHex("5aa5010200ff00") << true;
    QTest::newRow("empty frame") << tag << "ready"
                                 << "RECV" << QByteArray() << true;
    QTest::newRow("one byte") << tag << "ready"
                              << "RECV" << QByteArray(1, '\0') << true;
    QTest::newRow("1024 bytes, not cut") << tag << "spec read"
                                         << "RECV" << bytes_from(1024, 3) << true;
    QTest::newRow("1025 bytes, cut") << tag << "spec read"
                                     << "RECV" << bytes_from(1025, 5) << true;
    QTest::newRow("8 KiB, cut") << tag << "ready"
                                << "RECV" << bytes_from(8192, 11) << true;
    QTest::newRow("2000 bytes sent, never cut") << tag << "spec write"
                                                << "SEND" << bytes_from(2000, 17) << false;
    QTest::newRow("request name in Chinese")
        << tag << QString::fromUtf8("讀取規格參數") << "SEND" << bytes_from(12, 1) << false;
    QTest::newRow("prefix in Chinese") << QString::fromUtf8("(工具:5000/10.0.0.9:1)") << "ready"
                                       << "RECV" << bytes_from(1500, 2) << true;
  }
  void record_text() {
    QFETCH(QString, prefix);
    QFETCH(QString, name);
    QFETCH(QString, dir);
    QFETCH(QByteArray, frame);
    QFETCH(bool, cut);
    QByteArray built("left from the last record");
    built.resize(0);  // the buffer is reused: only its capacity stays
    append_frame_record(built, prefix.toUtf8(), name.toUtf8(), dir.toLatin1().constData(), frame, cut);
    const QString want = old_text(prefix, name, dir, frame, cut);
    QCOMPARE(built, want.toUtf8());
  }

  // The same sequence of records through the new paths and through the old
  // layout and bound: the same records kept, byte for byte, the same count
  // dropped. Records of both directions and plain ones share one bound.
  void kept_records_as_before_data() {
    QTest::addColumn<int>("frame_size");
    QTest::addColumn<int>("records");
    QTest::newRow("small frames: the record count binds") << 7 << 400;
    QTest::newRow("big frames: the bytes bind") << 900 << 120;
    QTest::newRow("cut frames") << 3000 << 60;
  }
  void kept_records_as_before() {
    QFETCH(int, frame_size);
    QFETCH(int, records);
    ManualClock clock;
    TcpServerOptions so;
    so.clock = clock.fn();
    TcpServer serv({}, {}, so);
    ConnDumper host(QStringLiteral("ToolConnManager"), 5000);
    host.set_serv(&serv);
    LogLines log;
    host.use_sinks(log.sinks());
    auto conn = std::make_shared<DumpableConn>(&host, mkcid("127.0.0.1", 40312), nullptr);
    const QString tag = conn->tag();
    OldBudget old;
    QStringList want;
    for (int i = 0; i < records; ++i) {
      const QByteArray frame = bytes_from(frame_size + i % 3, i);
      QString text;
      switch (i % 4) {
        case 0:
          host.set_ctag(*conn).log_frame(LogLevel::Info, QStringLiteral("ready"), "RECV", frame);
          text = QStringLiteral("INFO ") + old_text(tag, QStringLiteral("ready"), QStringLiteral("RECV"), frame, true);
          break;
        case 1:
          conn->log_frame(LogLevel::Info, QStringLiteral("keepalive"), "SEND", frame);
          text =
              QStringLiteral("INFO ") + old_text(tag, QStringLiteral("keepalive"), QStringLiteral("SEND"), frame, true);
          break;
        case 2:
          host.set_ctag(*conn).debug(QStringLiteral("剖析封包 %1 bytes").arg(frame.size()));
          text = QStringLiteral("DEBUG ") + tag + QStringLiteral(" 剖析封包 %1 bytes").arg(frame.size());
          break;
        case 3:
          conn->log_frame(LogLevel::Info, QString::fromUtf8("讀取規格參數"), "SEND", frame, false);
          text = QStringLiteral("INFO ") +
                 old_text(tag, QString::fromUtf8("讀取規格參數"), QStringLiteral("SEND"), frame, false);
          break;
      }
      // The level word is not part of what the bound counts.
      const long long dropped_before = old.dropped;
      if (old.admit(text.mid(text.indexOf(QLatin1Char(' ')) + 1))) want << text;
      if (dropped_before == 0 && old.dropped == 1)  // the first drop is said at once
        want << QStringLiteral("WARNING ") + tag +
                    QStringLiteral(" 記錄受限: 本秒其餘記錄略過 (每連線每秒上限 %1 筆 / %2 bytes)")
                        .arg(LOG_RECS_PER_SEC_MAX)
                        .arg(SZB_LOG_PER_SEC_MAX);
    }
    QVERIFY(old.dropped > 0);
    QCOMPARE(*log.lines, want);
    // The next second: one line tells how many were dropped.
    clock.advance(1.0);
    conn->info(QStringLiteral("next"));
    const QStringList warned = log.matching(QStringLiteral("記錄過多"));
    QCOMPARE(warned.size(), 1);
    QVERIFY2(warned[0].contains(QStringLiteral("略過 %1 筆記錄").arg(old.dropped)), qPrintable(warned[0]));
    QCOMPARE(log.lines->last(), QStringLiteral("INFO ") + tag + QStringLiteral(" next"));
  }

  // Bound to a logger, the records go to it as UTF-8: the same text in the
  // log as through a sink.
  void direct_to_the_logger() {
    CaptureLog cap(QStringLiteral("framelog"));
    ConnDumper host(QStringLiteral("ToolConnManager"), 5000, cap.logr);
    auto conn = std::make_shared<DumpableConn>(&host, mkcid("127.0.0.1", 9), nullptr);
    QVERIFY(conn->sinks.direct);
    const QByteArray frame = QByteArray::fromHex("5aa5010200ff00");
    conn->log_frame(LogLevel::Info, QString::fromUtf8("保持連線"), "SEND", frame);
    host.set_ctag(*conn).log_frame(LogLevel::Debug, QStringLiteral("ready"), "RECV", frame);
    QCOMPARE(cap.lines(),
             (QStringList{QString::fromUtf8("   INFO] (ToolConnManager:5000/127.0.0.1:9) [保持連線] SEND(7):"),
                          QStringLiteral("[5a,a5,01,02,00,ff,00]"),
                          QStringLiteral("  DEBUG] (ToolConnManager:5000/127.0.0.1:9) [ready] RECV(7):"),
                          QStringLiteral("[5a,a5,01,02,00,ff,00]")}));
  }

  // The tag is made once per connection and made again when its name changes.
  void tag_follows_the_name() {
    ConnDumper host(QStringLiteral("H"), 1);
    Conn conn(&host, mkcid("10.0.0.1", 2), nullptr);
    host.set_ctag(conn);
    QCOMPARE(host.prefix, QStringLiteral("(H:1/10.0.0.1:2)"));
    QVERIFY(host.prefix.isSharedWith(conn.tag()));
    host.set_prefix(QStringLiteral("other"));
    host.set_ctag(conn);
    QCOMPARE(host.prefix, QStringLiteral("(H:1/10.0.0.1:2)"));
    conn.name = QStringLiteral("Renamed:7");
    host.set_ctag(conn);
    QCOMPARE(host.prefix, QStringLiteral("(Renamed:7/10.0.0.1:2)"));
    QCOMPARE(conn.tag_utf8(), QByteArray("(Renamed:7/10.0.0.1:2)"));
  }
};
VANTOR_TEST(TestFrameLog)
#include "test_framelog.moc"

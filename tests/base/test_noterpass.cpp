#include "base/noter.h"
#include "support/capture.h"
#include "support/testmain.h"

#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace std::chrono;

namespace {

QByteArray read_stream(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  QByteArray out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, qsizetype(n));
  return out;
}

}  // namespace

// The records of one loop pass reach the file (and the console stream) in
// one write at the end of the pass, in order and with the same text; records
// outside a pass are written at once.
class TestNoterPass : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> dir;
  int seq = 0;

  // A logger of its own per test: the registry keeps loggers by name.
  Noter make_noter(FILE* console) {
    NoterOptions o;
    o.disp = console ? NoterDisp::to(console) : NoterDisp::none();
    return Noter(QStringLiteral("pass%1").arg(++seq), dir->path(), o);
  }
  QByteArray file_of(const Noter& n) const { return read_all(dir->filePath(n.name + QStringLiteral(".log"))); }

 private Q_SLOTS:
  void init() { dir = std::make_unique<QTemporaryDir>(); }

  void a_pass_writes_at_its_end_in_order() {
    FILE* con = std::tmpfile();
    QVERIFY(con);
    Noter n = make_noter(con);
    n.logr->info(QStringLiteral("before"));
    QVERIFY(file_of(n).endsWith("    INFO] before\n"));  // outside a pass: at once
    QVERIFY(read_stream(con).endsWith("    INFO] before\n"));
    {
      const NoterPass pass(n.logr);
      n.logr->info(QStringLiteral("one"));
      n.logr->debug(QStringLiteral("two"));
      n.logr->info(QStringLiteral("三"));
      // Nothing of the pass is out yet, in the file or on the console.
      QVERIFY(!file_of(n).contains("one"));
      QVERIFY(!read_stream(con).contains("one"));
    }
    const QList<QByteArray> lines = file_of(n).split('\n');
    QCOMPARE(lines.size(), 5);  // four records and the empty rest after the last line end
    QVERIFY(lines[1].endsWith("    INFO] one"));
    QVERIFY(lines[2].endsWith("   DEBUG] two"));
    QVERIFY(lines[3].endsWith("    INFO] 三"));
    QCOMPARE(read_stream(con), file_of(n));  // the same records, the same text
    n.logr->info(QStringLiteral("after"));
    QVERIFY(file_of(n).endsWith("    INFO] after\n"));
    std::fclose(con);
  }

  // A warning or worse is in the file as soon as it is logged, behind what
  // the pass held before it; what follows waits for the end of the pass.
  void a_warning_is_on_disk_at_once_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("at_once");
    QTest::newRow("debug") << int(LogLevel::Debug) << false;
    QTest::newRow("info") << int(LogLevel::Info) << false;
    QTest::newRow("warning") << int(LogLevel::Warning) << true;
    QTest::newRow("error") << int(LogLevel::Error) << true;
    QTest::newRow("critical") << int(LogLevel::Critical) << true;
  }
  void a_warning_is_on_disk_at_once() {
    QFETCH(int, level);
    QFETCH(bool, at_once);
    Noter n = make_noter(nullptr);
    {
      const NoterPass pass(n.logr);
      n.logr->info(QStringLiteral("held first"));
      n.logr->log(LogLevel(level), QStringLiteral("the record"));
      n.logr->info(QStringLiteral("held after"));
      const QByteArray mid = file_of(n);
      QCOMPARE(mid.contains("the record"), at_once);
      QCOMPARE(mid.contains("held first"), at_once);  // written with it, in order
      QVERIFY(!mid.contains("held after"));           // the rest waits for the end of the pass
    }
    const QList<QByteArray> lines = file_of(n).split('\n');
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[0].endsWith("] held first"));
    QVERIFY(lines[1].endsWith("] the record"));
    QVERIFY(lines[2].endsWith("] held after"));
  }

  // Passes nest: the records go out when the outermost one ends.
  void nested_passes_write_once_at_the_outermost_end() {
    Noter n = make_noter(nullptr);
    {
      const NoterPass outer(n.logr);
      {
        const NoterPass inner(n.logr);
        n.logr->info(QStringLiteral("inner"));
      }
      n.logr->info(QStringLiteral("outer"));
      QCOMPARE(file_of(n), QByteArray());
    }
    const QByteArray text = file_of(n);
    QVERIFY(text.indexOf("inner") >= 0 && text.indexOf("inner") < text.indexOf("outer"));
  }

  // A pass that logs very much writes out early rather than piling up.
  void a_long_pass_writes_out_early_and_loses_nothing() {
    Noter n = make_noter(nullptr);
    const QString filler(1000, QLatin1Char('x'));
    int lines = 0;
    {
      const NoterPass pass(n.logr);
      while (file_of(n).isEmpty() && lines < 10000) {
        n.logr->info(QStringLiteral("%1 ").arg(lines, 5, 10, QLatin1Char('0')) + filler);
        ++lines;
      }
      QVERIFY(lines < 10000);
      QVERIFY(file_of(n).size() >= NoterPassSink::SZB_HELD_MAX);
      n.logr->info(QStringLiteral("last"));
    }
    const QList<QByteArray> got = file_of(n).split('\n');
    QCOMPARE(got.size(), lines + 2);
    for (int i = 0; i < lines; ++i)
      QVERIFY(got[i].contains(QStringLiteral("%1 x").arg(i, 5, 10, QLatin1Char('0')).toUtf8()));
    QVERIFY(got[lines].endsWith("] last"));
  }

  // A rotation due during a pass: what the pass held so far goes into the
  // rotated file, the rest into the new one.
  void rotation_during_a_pass_keeps_each_record_in_its_file() {
    system_clock::time_point now = to_tp(QDateTime(QDate(2024, 1, 31), QTime(15, 10)));
    const QString path = dir->filePath(QStringLiteral("app.log"));
    NoterRotatingFileHandler h(
        path, Noter::default_fmtr, QStringLiteral(".%y%m%d-%H%M"), QStringLiteral(".log"), 72, [&now] { return now; },
        false);
    h.hold();
    h.handle(LogLevel::Info, now, QStringLiteral("old hour"));
    now += hours(1);
    h.handle(LogLevel::Info, now, QStringLiteral("new hour"));
    h.release();
    const QByteArray rotated = read_all(dir->filePath(QStringLiteral("app.240131-1510.log")));
    QVERIFY(rotated.endsWith("    INFO] old hour\n"));
    QVERIFY(!rotated.contains("new hour"));
    QVERIFY(read_all(path).endsWith("    INFO] new hour\n"));
    QVERIFY(!read_all(path).contains("old hour"));
  }

  // A handler that goes away with a pass open still writes what it held.
  void held_records_survive_the_end_of_the_handler() {
    const QString path = dir->filePath(QStringLiteral("end.log"));
    {
      NoterRotatingFileHandler h(path, Noter::default_fmtr);
      h.hold();
      h.handle(LogLevel::Info, system_clock::now(), QStringLiteral("held"));
      QCOMPARE(read_all(path), QByteArray());
    }
    QVERIFY(read_all(path).endsWith("    INFO] held\n"));
  }
};
VANTOR_TEST(TestNoterPass)
#include "test_noterpass.moc"

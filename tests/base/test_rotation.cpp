#include "base/noter.h"
#include "support/capture.h"
#include "support/testmain.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono;

// Drives NoterRotatingFileHandler with a clock the test moves by hand.
class TestRotation : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> dir;
  system_clock::time_point clock_now;
  QDateTime now_dt;  // the same instant as clock_now

  QString file(const QString& name) const { return dir->filePath(name); }
  QString log() const { return file(QStringLiteral("app.log")); }
  std::unique_ptr<NoterRotatingFileHandler> handler(int keep_hours = 72) {
    return std::make_unique<NoterRotatingFileHandler>(log(), Noter::default_fmtr, QStringLiteral(".%y%m%d-%H%M"),
                                                      QStringLiteral(".log"), keep_hours, [this] { return clock_now; });
  }
  void set_now(const QDateTime& t) {
    now_dt = t;
    clock_now = to_tp(t);
  }
  void advance(minutes m) { set_now(now_dt.addSecs(m.count() * 60)); }
  void record(NoterRotatingFileHandler& h, const char* msg) {
    h.handle(LogLevel::Info, clock_now, QString::fromLatin1(msg));
  }
  QStringList files() const { return QDir(dir->path()).entryList(QDir::Files, QDir::Name); }

 private Q_SLOTS:
  void init() {
    dir = std::make_unique<QTemporaryDir>();
    set_now(QDateTime(QDate(2024, 1, 31), QTime(15, 10)));
  }

  void short_run_neither_rotates_nor_deletes() {
    QVERIFY(write_file(file(QStringLiteral("app.240101-0000.log")), "old"));
    QVERIFY(set_mtime(file(QStringLiteral("app.240101-0000.log")), now_dt.addDays(-30)));
    auto h = handler();
    QCOMPARE(h->rollover_at(), clock_now + hours(1));  // no file yet: one hour after set-up
    record(*h, "first");
    advance(minutes(59));
    record(*h, "second");
    QCOMPARE(files(), (QStringList{QStringLiteral("app.240101-0000.log"), QStringLiteral("app.log")}));
    // At the deadline: stamped with the set-up time, the old file swept.
    advance(minutes(1));
    record(*h, "third");
    QCOMPARE(files(), (QStringList{QStringLiteral("app.240131-1510.log"), QStringLiteral("app.log")}));
    QCOMPARE(QString::fromUtf8(read_all(file(QStringLiteral("app.240131-1510.log")))).count(QLatin1Char('\n')), 2);
    QVERIFY(read_all(log()).endsWith("    INFO] third\n"));
    QCOMPARE(h->rollover_at(), clock_now + hours(1));
  }

  void first_deadline_from_file_mtime() {
    QVERIFY(write_file(log(), "from the last run\n"));
    const QDateTime last = QDateTime(QDate(2024, 1, 31), QTime(14, 5));
    QVERIFY(set_mtime(log(), last));
    auto h = handler();
    QCOMPARE(h->rollover_at(), to_tp(last) + hours(1));
    record(*h, "new run");
    QCOMPARE(read_all(file(QStringLiteral("app.240131-1405.log"))), QByteArray("from the last run\n"));
    QVERIFY(read_all(log()).endsWith("    INFO] new run\n"));
    QCOMPARE(read_all(log()).count('\n'), 1);
    QCOMPARE(h->rollover_at(), clock_now + hours(1));
  }

  void existing_rotated_name_gets_appended() {
    QVERIFY(write_file(file(QStringLiteral("app.240131-1405.log")), "earlier\n"));
    QVERIFY(write_file(log(), "current\n"));
    QVERIFY(set_mtime(log(), QDateTime(QDate(2024, 1, 31), QTime(14, 5, 30))));
    auto h = handler();
    record(*h, "next");
    QCOMPARE(read_all(file(QStringLiteral("app.240131-1405.log"))), QByteArray("earlier\ncurrent\n"));
    QCOMPARE(files(), (QStringList{QStringLiteral("app.240131-1405.log"), QStringLiteral("app.log")}));
  }

  void sweep_by_age_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("age_hours");
    QTest::addColumn<bool>("kept");
    QTest::newRow("71 h") << "app.240128-1600.log" << 71 << true;
    QTest::newRow("73 h") << "app.240128-1400.log" << 73 << false;
    QTest::newRow("73 h, fresh stamp") << "app.240131-1500.log" << 73 << false;
    QTest::newRow("71 h, ancient stamp") << "app.200101-0000.log" << 71 << true;
    QTest::newRow("backup") << "app.log.bak" << 500 << true;
    QTest::newRow("other logger") << "other.240131-1405.log" << 500 << true;
    QTest::newRow("invalid date") << "app.241399-2561.log" << 500 << true;
    QTest::newRow("extra text") << "app.240131-1405.log.1" << 500 << true;
    QTest::newRow("short stamp") << "app.2401-1405.log" << 500 << true;
  }
  void sweep_by_age() {
    QFETCH(QString, name);
    QFETCH(int, age_hours);
    QFETCH(bool, kept);
    QVERIFY(write_file(file(name), "x"));
    QVERIFY(set_mtime(file(name), now_dt.addSecs(-3600LL * age_hours)));
    // A log left 2 hours ago: the first record rotates, and the sweep runs.
    QVERIFY(write_file(log(), "y\n"));
    QVERIFY(set_mtime(log(), now_dt.addSecs(-7200)));
    auto h = handler(72);
    record(*h, "go");
    QVERIFY(QFileInfo::exists(file(QStringLiteral("app.240131-1310.log"))));  // the one just rotated stays
    QCOMPARE(QFileInfo::exists(file(name)), kept);
  }

  void sweep_leaves_links_and_folders() {
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("precious"));
    QVERIFY(write_file(target, "keep"));
    QVERIFY(set_mtime(target, now_dt.addDays(-30)));
    QVERIFY(QFile::link(target, file(QStringLiteral("app.240101-0000.log"))));
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("app.240101-0100.log")));
    auto h = handler(1);
    h->sweep(clock_now);
    QVERIFY(QFileInfo(file(QStringLiteral("app.240101-0000.log"))).isSymLink());
    QVERIFY(QFileInfo(file(QStringLiteral("app.240101-0100.log"))).isDir());
    QCOMPARE(read_all(target), QByteArray("keep"));
  }

  void in_coding_retention() {
    QVERIFY(write_file(file(QStringLiteral("app.240124-0000.log")), "x"));
    QVERIFY(set_mtime(file(QStringLiteral("app.240124-0000.log")), now_dt.addSecs(-3600LL * 167)));
    QVERIFY(write_file(file(QStringLiteral("app.240123-0000.log")), "x"));
    QVERIFY(set_mtime(file(QStringLiteral("app.240123-0000.log")), now_dt.addSecs(-3600LL * 169)));
    auto h = handler(LOG_KEEPPING_HOURS);
    h->sweep(clock_now);
    QVERIFY(QFileInfo::exists(file(QStringLiteral("app.240124-0000.log"))));
    QVERIFY(!QFileInfo::exists(file(QStringLiteral("app.240123-0000.log"))));
  }

  void rotated_name_pattern() {
    auto h = handler();
    QCOMPARE(h->rotated_name(to_tp(QDateTime(QDate(2024, 1, 31), QTime(14, 5)))),
             file(QStringLiteral("app.240131-1405.log")));
    QCOMPARE(h->rotated_name(to_tp(QDateTime(QDate(2009, 12, 1), QTime(0, 0)))),
             file(QStringLiteral("app.091201-0000.log")));
    QVERIFY(h->is_rotated_name(QStringLiteral("app.240229-2359.log")));
    QVERIFY(!h->is_rotated_name(QStringLiteral("app.230229-2359.log")));  // no 29 February in 2023
    QVERIFY(!h->is_rotated_name(QStringLiteral("app.log")));
    QVERIFY(!h->is_rotated_name(QStringLiteral("xapp.240131-1405.log")));
  }
};
VANTOR_TEST(TestRotation)
#include "test_rotation.moc"

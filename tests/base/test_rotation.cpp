/*
 * Checks how NoterRotatingFileHandler names, compresses and deletes old log files, with a new
 * temporary folder and a hand-set clock for each test. A test lays out files with chosen contents
 * and modification times first and builds the handler afterwards, because the first deadline comes
 * from the log file as the handler finds it. A record handed in at or past the deadline starts the
 * rotation, and wait_compressed() must return before the folder is compared. gunzip() turns the
 * compressed results back into text.
 */
#include "base/noter.h"
#include "support/capture.h"
#include "support/testmain.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

#include <memory>
#include <optional>

using namespace std::chrono;

namespace {

// The text of a gzip file, every member of it in turn; nothing when it is
// not gzip through and through.
std::optional<QByteArray> gunzip(const QByteArray& gz) {
  QByteArray out;
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib accept a gzip header only, so plain text or
  // a bare zlib stream fails at the first inflate().
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.constData()));
  zs.avail_in = uInt(gz.size());
  char buf[4096];
  int rc = Z_OK;
  // Runs until the input is used up exactly at the end of a member. Empty or cut-off input leaves
  // inflate() without progress, which it reports as Z_BUF_ERROR, so the loop ends with nothing
  // instead of turning forever.
  while (zs.avail_in > 0 || rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, qsizetype(sizeof buf - zs.avail_out));
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) break;
      // The reset leaves next_in and avail_in alone, so decoding goes on at the byte behind the
      // finished member. If no gzip header follows there, the whole result is dropped.
      inflateReset(&zs);  // the next member
      rc = Z_OK;
    } else if (rc != Z_OK) {
      inflateEnd(&zs);
      return std::nullopt;
    }
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace

// Drives NoterRotatingFileHandler with a clock the test moves by hand.
class TestRotation : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> dir;
  system_clock::time_point clock_now;
  QDateTime now_dt;  // the same instant as clock_now

  QString file(const QString& name) const { return dir->filePath(name); }
  QString log() const { return file(QStringLiteral("app.log")); }
  // The lambda reads clock_now at each call, so a move of the clock reaches a handler built
  // earlier. A rotated name is base name, stamp and extension: 31 January 2024, 15:10 gives
  // app.240131-1510.log.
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
  QByteArray gunzipped(const QString& name) const { return gunzip(read_all(file(name))).value_or("(not gzip)"); }

 private Q_SLOTS:
  // Qt Test calls this before each test function and each data row; replacing the pointer deletes
  // the folder of the test before.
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
    // 16:09, one minute short of the deadline. The file from 30 days ago is far past the 72 hours
    // but still there, since the sweep comes with a rotation and not with each record.
    advance(minutes(59));
    record(*h, "second");
    QCOMPARE(files(), (QStringList{QStringLiteral("app.240101-0000.log"), QStringLiteral("app.log")}));
    // At the deadline: stamped with the set-up time, the old file swept.
    advance(minutes(1));
    record(*h, "third");
    h->wait_compressed();
    // Compressed; the current file stays plain text.
    QCOMPARE(files(), (QStringList{QStringLiteral("app.240131-1510.log.gz"), QStringLiteral("app.log")}));
    // The two line ends belong to "first" and "second"; the record that sets off the rotation is
    // written to the new file.
    QCOMPARE(gunzipped(QStringLiteral("app.240131-1510.log.gz")).count('\n'), 2);
    QVERIFY(read_all(log()).endsWith("    INFO] third\n"));
    QCOMPARE(h->rollover_at(), clock_now + hours(1));
  }

  void first_deadline_from_file_mtime() {
    QVERIFY(write_file(log(), "from the last run\n"));
    const QDateTime last = QDateTime(QDate(2024, 1, 31), QTime(14, 5));
    // Set after the write, which would itself move the time. 14:05 plus one hour is 15:05, already
    // past at 15:10, so the first record rotates, and the stamp is 1405 from the file, not 1510
    // from the clock.
    QVERIFY(set_mtime(log(), last));
    auto h = handler();
    QCOMPARE(h->rollover_at(), to_tp(last) + hours(1));
    record(*h, "new run");
    h->wait_compressed();
    QCOMPARE(gunzipped(QStringLiteral("app.240131-1405.log.gz")), QByteArray("from the last run\n"));
    // The compressed file keeps the age of the text it holds.
    QCOMPARE(QFileInfo(file(QStringLiteral("app.240131-1405.log.gz"))).lastModified(), last);
    QVERIFY(read_all(log()).endsWith("    INFO] new run\n"));
    QCOMPARE(read_all(log()).count('\n'), 1);
    QCOMPARE(h->rollover_at(), clock_now + hours(1));
  }

  // A rotated name taken already: a plain one (left by a run that could not
  // compress it) is appended to and then compressed; a compressed one gets
  // one more gzip member. Either way the text is whole and in order.
  void existing_rotated_name_gets_appended_data() {
    QTest::addColumn<bool>("earlier_gz");
    QTest::newRow("plain") << false;
    QTest::newRow("compressed") << true;
  }
  void existing_rotated_name_gets_appended() {
    QFETCH(bool, earlier_gz);
    if (earlier_gz) {
      QVERIFY(write_file(file(QStringLiteral("app.240131-1405.log")), "earlier\n"));
      QCOMPARE(handler()->compress_rotated(), 1);
    } else {
      QVERIFY(write_file(file(QStringLiteral("app.240131-1405.log")), "earlier\n"));
    }
    QVERIFY(write_file(log(), "current\n"));
    // The stamp has no seconds, so 14:05:30 also gives 1405 and meets the name that is taken.
    QVERIFY(set_mtime(log(), QDateTime(QDate(2024, 1, 31), QTime(14, 5, 30))));
    auto h = handler();
    record(*h, "next");
    h->wait_compressed();
    QCOMPARE(gunzipped(QStringLiteral("app.240131-1405.log.gz")), QByteArray("earlier\ncurrent\n"));
    QCOMPARE(files(), (QStringList{QStringLiteral("app.240131-1405.log.gz"), QStringLiteral("app.log")}));
  }

  // A file that cannot be compressed now stays plain and whole, and is
  // compressed at a later try.
  void failed_compression_keeps_the_plain_file() {
    // A folder under the name of the partial file keeps it from being opened for writing, whatever
    // rights the test runs with. The log's time two hours back, 13:10, gives the stamp 1310.
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral(".app.240131-1310.log.gz.part")));  // in the way
    QVERIFY(write_file(log(), "y\n"));
    QVERIFY(set_mtime(log(), now_dt.addSecs(-7200)));
    auto h = handler();
    record(*h, "go");
    h->wait_compressed();
    QCOMPARE(read_all(file(QStringLiteral("app.240131-1310.log"))), QByteArray("y\n"));
    QVERIFY(!QFileInfo::exists(file(QStringLiteral("app.240131-1310.log.gz"))));
    QVERIFY(QDir(dir->path()).rmdir(QStringLiteral(".app.240131-1310.log.gz.part")));
    QCOMPARE(h->compress_rotated(), 1);
    QCOMPARE(gunzipped(QStringLiteral("app.240131-1310.log.gz")), QByteArray("y\n"));
    QVERIFY(!QFileInfo::exists(file(QStringLiteral("app.240131-1310.log"))));
  }

  // The age is taken from the modification time, not from the stamp in the name: app.240131-1400
  // is stamped 70 minutes before the clock yet goes at 1000 hours, and app.200101-0000 stays at
  // 71. From the backup row on, the names do not fit the rotated pattern and are kept even at 500
  // hours.
  void sweep_by_age_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("age_hours");
    QTest::addColumn<bool>("kept");
    QTest::newRow("71 h") << "app.240128-1600.log" << 71 << true;
    QTest::newRow("73 h") << "app.240128-1400.log" << 73 << false;
    QTest::newRow("71 h, compressed") << "app.240128-1600.log.gz" << 71 << true;
    QTest::newRow("73 h, compressed") << "app.240128-1400.log.gz" << 73 << false;
    QTest::newRow("1000 h, compressed, fresh stamp") << "app.240131-1400.log.gz" << 1000 << false;
    QTest::newRow("73 h, fresh stamp") << "app.240131-1500.log" << 73 << false;
    QTest::newRow("71 h, ancient stamp") << "app.200101-0000.log" << 71 << true;
    QTest::newRow("backup") << "app.log.bak" << 500 << true;
    QTest::newRow("other logger") << "other.240131-1405.log" << 500 << true;
    QTest::newRow("invalid date") << "app.241399-2561.log" << 500 << true;
    QTest::newRow("extra text") << "app.240131-1405.log.1" << 500 << true;
    QTest::newRow("compression leftover") << ".app.240131-1405.log.gz.part" << 500 << true;
    QTest::newRow("gz without the extension") << "app.240131-1405.gz" << 500 << true;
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
    h->wait_compressed();
    QVERIFY(QFileInfo::exists(file(QStringLiteral("app.240131-1310.log.gz"))));  // the one just rotated stays
    // A plain rotated file that is kept is compressed with its age.
    const bool plain_rotated = h->is_rotated_name(name) && !name.endsWith(QStringLiteral(".gz"));
    // A plain rotated name is looked up with .gz added, since what the sweep keeps is compressed
    // as well: app.240128-1600.log is then app.240128-1600.log.gz.
    QCOMPARE(QFileInfo::exists(file(plain_rotated ? name + QStringLiteral(".gz") : name)), kept);
    if (plain_rotated && kept)
      QCOMPARE(QFileInfo(file(name + QStringLiteral(".gz"))).lastModified(), now_dt.addSecs(-3600LL * age_hours));
  }

  void sweep_leaves_links_and_folders() {
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("precious"));
    QVERIFY(write_file(target, "keep"));
    QVERIFY(set_mtime(target, now_dt.addDays(-30)));
    // Both names fit the pattern. Read through the link, the age would be the target's 30 days
    // against the one hour kept here, so the link has to be recognised as one before its age
    // counts.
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
    // 167 and 169 hours lie on either side of 168, seven days, so LOG_KEEPPING_HOURS must fall
    // between them. By its stamp the first file would be 183 hours old and be deleted; its
    // modification time keeps it.
    auto h = handler(LOG_KEEPPING_HOURS);
    h->sweep(clock_now);
    QVERIFY(QFileInfo::exists(file(QStringLiteral("app.240124-0000.log"))));
    QVERIFY(!QFileInfo::exists(file(QStringLiteral("app.240123-0000.log"))));
  }

  // rotated_name() gives a full path, while is_rotated_name() takes the bare file name. The stamp
  // must be a date that exists, so 29 February passes for the leap year 2024 and not for 2023, and
  // the base name must match from its first letter, which rules out xapp.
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
    QVERIFY(h->is_rotated_name(QStringLiteral("app.240229-2359.log.gz")));
    QVERIFY(!h->is_rotated_name(QStringLiteral("app.230229-2359.log.gz")));
    QVERIFY(!h->is_rotated_name(QStringLiteral("app.log.gz")));
  }
};
VANTOR_TEST(TestRotation)
#include "test_rotation.moc"

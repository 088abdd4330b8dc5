// The local records store: the journal of an operation through each of its
// ends (answered, refused, timed out, stopped, the program ended, the
// process killed), a full disk refusing the operation, the import of an old
// history file with cut and invalid lines, files that are not what they
// should be (a link, a FIFO, a damaged or newer database), the filters and
// pages of the history, and the readings of points and runs.

#include "records/store.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <csignal>

using namespace records;

namespace {

// Builds a finished, confirmed operation in which serial number, time and kind are the caller's
// and the rest is fixed. A test that needs another value changes that one field afterwards.
HistoryEntry entry(const QString& sn, const QDateTime& time, const char* op = HIST_OP_CNT_WRITE) {
  HistoryEntry e;
  e.time = time;
  e.sn = sn;
  e.model = QStringLiteral("VT-12");
  e.series = 2;
  e.cid = QStringLiteral("127.0.0.1:40001");
  e.mac = QStringLiteral("02:00:00:00:00:01");
  e.firmware = QStringLiteral("1.023");
  e.op = QString::fromLatin1(op);
  e.params = ojson{{"Total_Trq_Cnt", 10}, {"Total_Cnt", 20}};
  e.role = QStringLiteral("Maintainer");
  e.result = QString::fromLatin1(HIST_RES_CONFIRMED);
  return e;
}

// A local time on the full hour. With 10:00 as the default a row lies well inside its day, so date
// filters do not turn on midnight by accident.
QDateTime at(int y, int m, int d, int h = 10) { return QDateTime(QDate(y, m, d), QTime(h, 0)); }

StoreConfig config(const QString& dir) {
  StoreConfig c;
  c.dir = dir;
  c.bench = QStringLiteral("bench-a");
  return c;
}

// Gives null when the store does not open and prints the reason first, because the QVERIFY(s) of a
// caller would show no more than the expression that failed.
std::unique_ptr<Store> open_store(const QString& dir, OpenReport* report = nullptr) {
  QString error;
  auto s = Store::open(config(dir), report, &error);
  if (!s) qWarning("open: %s", qPrintable(error));
  return s;
}

// The callback returns true to ask scan for the next row, so the list holds the whole result in
// the order scan gives it, newest first. Tests that read rows[0] depend on that order.
QList<StoredOp> all_rows(const Store& s, const RecordFilter& f = {}) {
  QList<StoredOp> out;
  s.scan(f, [&](const StoredOp& o) {
    out.append(o);
    return true;
  });
  return out;
}

// Counts rows of a table straight from the file, past the store.
qint64 count_in_file(const QString& path, const QString& sql) {
  // Stays -1 when the file does not open, the statement fails or it gives no row. A caller can
  // thus tell a real count of 0 from no answer.
  qint64 n = -1;
  {
    // The connection and its query live in this inner block so that both are gone before
    // removeDatabase; Qt warns about a connection still in use when a copy of it is left.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
    db.setDatabaseName(path);
    if (db.open()) {
      QSqlQuery q(db);
      if (q.exec(sql) && q.next()) n = q.value(0).toLongLong();
    }
    db.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("peek"));
  return n;
}

// Replaces what the file held. QVERIFY returns from this helper alone: if the open fails, the test
// is marked as failed but its caller goes on to the next line.
void write_file(const QString& path, const QByteArray& data) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(data);
}

}  // namespace

// A slot whose name has a partner ending in _data runs once for each row added there. The tests
// make their own temporary directory, so no store or file passes from one to the next.
class TestStore : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // The number err is 0 in three of the four rows, so a timeout and a stop must be told apart from
  // a plain answer by the result and the text, not by err.
  void journal_data() {
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("err");
    QTest::addColumn<QString>("err_text");
    QTest::newRow("answered") << QString::fromLatin1(HIST_RES_CONFIRMED) << 0 << QString();
    QTest::newRow("refused") << QString::fromLatin1(HIST_RES_ERROR) << 3 << QStringLiteral("Write error");
    QTest::newRow("timed out") << QString::fromLatin1(HIST_RES_TIMEOUT) << 0
                               << QStringLiteral("No answer: the connection was closed");
    QTest::newRow("stopped") << QString::fromLatin1(HIST_RES_STOPPED) << 0 << QString();
  }
  // Follows one operation through its two steps: begin writes the row in the sent state and gives
  // its id, and complete uses that id to fill in the answer. The row count stays 1 throughout, so
  // the answer changes the row and adds none.
  void journal() {
    QFETCH(QString, result);
    QFETCH(int, err);
    QFETCH(QString, err_text);
    QTemporaryDir dir;
    auto s = open_store(dir.path());
    QVERIFY(s);
    QString error;
    const auto id = s->begin(entry(QStringLiteral("SN1"), at(2026, 5, 1)), &error);
    QVERIFY2(id, qPrintable(error));
    // On record before anything is sent: a second reader sees it.
    QCOMPARE(count_in_file(s->path(), QStringLiteral("SELECT count(*) FROM operations WHERE state = 'sent'")), 1);
    QList<StoredOp> rows = all_rows(*s);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].state, QString::fromLatin1(OP_STATE_SENT));
    // The entry given to begin carried the result confirmed, set by entry(). The row still reads
    // back with an empty result, since nothing is known before the answer.
    QCOMPARE(rows[0].e.result, QString());
    QVERIFY(!rows[0].done.isValid());

    HistoryEntry answer = entry(QStringLiteral("SN1"), at(2026, 5, 1));
    answer.result = result;
    answer.err = err;
    answer.err_text = err_text;
    // The parameters grow between send and answer: the runs are not there at begin. Reading 812
    // back further down shows that complete stores the parameters of the answer too.
    answer.params["runs"] = ojson::array({ojson{{"err", 0}, {"adc", 812}}});
    QVERIFY2(s->complete(*id, answer, &error), qPrintable(error));
    rows = all_rows(*s);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].state, QString::fromLatin1(OP_STATE_DONE));
    QCOMPARE(rows[0].e.result, result);
    QCOMPARE(rows[0].e.err, err);
    QCOMPARE(rows[0].e.err_text, err_text);
    QCOMPARE(rows[0].e.params["runs"][0]["adc"].get<int>(), 812);
    QCOMPARE(rows[0].e.time, at(2026, 5, 1));  // when it was sent
    QVERIFY(rows[0].done.isValid());
    // An answer comes once: a second one is refused, not written over the first.
    QVERIFY(!s->complete(*id, entry(QStringLiteral("SN1"), at(2026, 5, 1)), &error));
    QVERIFY(error.contains(QStringLiteral("not waiting")));
    // The refused second answer carried confirmed, so in the rows with another result an overwrite
    // would show here.
    QCOMPARE(all_rows(*s)[0].e.result, result);
  }

  // The program ends between the send and the answer: the next start says
  // that the result is not known.
  void ended_before_answer() {
    QTemporaryDir dir;
    qint64 id = 0;
    {
      // The block destroys the store while two operations still wait. The next open finds them as
      // left over and must settle both, hence the count of 2 in its report.
      auto s = open_store(dir.path());
      QVERIFY(s);
      // An id of 0 stands for a refused begin here, which the next line catches.
      id = s->begin(entry(QStringLiteral("SN1"), at(2026, 5, 1))).value_or(0);
      QVERIFY(id > 0);
      QVERIFY(s->begin(entry(QStringLiteral("SN2"), at(2026, 5, 2))));
    }
    OpenReport report;
    auto s = open_store(dir.path(), &report);
    QVERIFY(s);
    QCOMPARE(report.unknown, 2);
    const QList<StoredOp> rows = all_rows(*s);
    QCOMPARE(rows.size(), 2);
    for (const StoredOp& o : rows) {
      QCOMPARE(o.state, QString::fromLatin1(OP_STATE_DONE));
      QCOMPARE(o.e.result, QString::fromLatin1(HIST_RES_UNKNOWN));
      QCOMPARE(o.e.err_text, QString::fromLatin1(UNKNOWN_ERR_TEXT));
    }
    // A reader opened meanwhile (the command line while a window runs)
    // leaves the window's open operations alone.
    const auto open_id = s->begin(entry(QStringLiteral("SN3"), at(2026, 5, 3)));
    QVERIFY(open_id);
    // A reader must not settle waiting operations, for the window that sent them may still get its
    // answer. It therefore reports 0 unknown and sees SN3 as sent.
    StoreConfig ro = config(dir.path());
    ro.read_only = true;
    OpenReport ro_report;
    auto reader = Store::open(ro, &ro_report);
    QVERIFY(reader);
    QCOMPARE(ro_report.unknown, 0);
    QCOMPARE(all_rows(*reader, RecordFilter{QStringLiteral("SN3"), {}, {}, {}})[0].state,
             QString::fromLatin1(OP_STATE_SENT));
    // A reader cannot start an operation either: begin gives no id.
    QVERIFY(!reader->begin(entry(QStringLiteral("SN4"), at(2026, 5, 4))));
  }

  // Unlike the test before, the store's destructor does not run here, so the row must have reached
  // the file by the time begin returned in the child.
  void killed_between_send_and_answer() {
    QTemporaryDir dir;
    QProcess child;
    // The helper program begins one operation in the directory, prints a line with its id and
    // stays alive until it is killed below.
    child.start(QStringLiteral(RECORDS_CHILD), {QStringLiteral("begin"), dir.path()});
    QVERIFY(child.waitForStarted());
    // The kill must wait for this line. Sent earlier, it could hit the child before the row is
    // written, and the test would then look for a row that was not made.
    QVERIFY(child.waitForReadyRead(20000));
    const QByteArray line = child.readLine().trimmed();
    QVERIFY2(line.startsWith("id "), line.constData());
    // Skips the three characters of the prefix: "id 5" gives 5.
    const qint64 id = line.mid(3).toLongLong();
    ::kill(pid_t(child.processId()), SIGKILL);
    // Waits until the process is really gone, so that it no longer holds the database when the
    // store is opened here.
    QVERIFY(child.waitForFinished(10000));
    OpenReport report;
    auto s = open_store(dir.path(), &report);
    QVERIFY(s);
    QCOMPARE(report.unknown, 1);
    const QList<StoredOp> rows = all_rows(*s);
    QCOMPARE(rows.size(), 1);
    // The same id as the child printed: the row was settled in place, not written anew.
    QCOMPARE(rows[0].id, id);
    QCOMPARE(rows[0].e.sn, QStringLiteral("SN-CHILD"));
    QCOMPARE(rows[0].e.result, QString::fromLatin1(HIST_RES_UNKNOWN));
    QCOMPARE(rows[0].e.params["Total_Cnt"].get<int>(), 7);
  }

  // No room for the row: begin refuses, so the caller sends nothing, and
  // nothing half-written is left.
  void full_disk_refuses_operation() {
    QTemporaryDir dir;
    {
      // One complete row is put in first, so the test can also show that the failure leaves
      // earlier records untouched.
      auto s = open_store(dir.path());
      QVERIFY(s);
      QVERIFY(s->record(entry(QStringLiteral("SN0"), at(2026, 1, 1))));
    }
    QProcess child;
    child.start(QStringLiteral(RECORDS_CHILD), {QStringLiteral("full"), dir.path()});
    // This child ends by itself, so the test waits for its exit and then reads the whole output at
    // once.
    QVERIFY(child.waitForFinished(30000));
    const QByteArray out = child.readAllStandardOutput();
    // The output is the message of the failed check, which shows what the child said when it did
    // not meet the refusal.
    QVERIFY2(child.exitCode() == 0, out.constData());
    // The prefix is 9 characters long. A size above 12 therefore asks for at least 4 more, so a
    // bare prefix with a line end does not pass.
    QVERIFY2(out.startsWith("refused: "), out.constData());
    QVERIFY(out.size() > 12);  // with the reason
    auto s = open_store(dir.path());
    QVERIFY(s);
    const QList<StoredOp> rows = all_rows(*s);
    // The row from before is the one row left; the refused operation has no trace.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].e.sn, QStringLiteral("SN0"));
  }

  // The old file mixes three good lines with bad ones. The good ones must come in unchanged, the
  // bad ones be counted, and the file be renamed so that it is not read again.
  void import_old_history() {
    QTemporaryDir dir;
    HistoryEntry a = entry(QStringLiteral("SN1"), at(2025, 3, 1));
    // The same instant, shown at eight hours from UTC. The offset is checked after the import as
    // well, since two times can be equal and still have different offsets.
    a.time = a.time.toOffsetFromUtc(8 * 3600);
    HistoryEntry b = entry(QStringLiteral("SN2"), at(2025, 3, 2), HIST_OP_POINT_SET);
    // The third adc is no number. Its reading must still get a row, with torque 1.50 and a NULL
    // adc, while the first two keep 801 and 805.
    b.params = ojson{{"point", 2}, {"torques", {"1.49", "1.51", "1.50"}}, {"adcs", {"801", "805", "x"}}};
    HistoryEntry c = entry(QStringLiteral("SN3"), at(2025, 3, 3), HIST_OP_CALI_RUN);
    // Two runs with adc 900 and 905; their sum, 1805, is looked for in the readings below.
    c.params = ojson{{"count", 2}, {"runs", {{{"err", 0}, {"adc", 900}}, {{"err", 0}, {"adc", 905}}}}};
    const QByteArray text = history_line(a) + "\n" + "{\"time\": \"not json\n" + "\n" + history_line(b) + "\n" +
                            "[1,2,3]\n" +
                            "{\"time\":\"2025-03-05T10:00:00.000+08:00\",\"sn\":\"X\",\"op\":\"nope\","
                            "\"result\":\"confirmed\"}\n" +
                            history_line(c) + "\n" + history_line(a).left(40);  // cut by a crash
    write_file(QDir(dir.path()).filePath(QStringLiteral("history.jsonl")), text);
    OpenReport report;
    {
      auto s = open_store(dir.path(), &report);
      QVERIFY(s);
      QCOMPARE(report.imported, 3);
      // The four are the broken JSON, the array, the entry with an unknown operation and the cut
      // last line. The empty line is not counted as skipped.
      QCOMPARE(report.skipped, 4);
      QVERIFY(report.import_error.isEmpty());
      QVERIFY(!QFile::exists(QDir(dir.path()).filePath(QStringLiteral("history.jsonl"))));
      // The renamed file keeps its full size, so the skipped lines can still be found in it.
      QCOMPARE(QFile(QDir(dir.path()).filePath(QStringLiteral("history.jsonl.imported"))).size(), text.size());
      const QList<StoredOp> rows = all_rows(*s);
      QCOMPARE(rows.size(), 3);
      // Rows come newest first, so the entry of 1 March is the last of the three, at index 2, and
      // the one of 3 March is at index 0.
      QCOMPARE(rows[2].e.time, a.time);
      QCOMPARE(rows[2].e.time.offsetFromUtc(), 8 * 3600);
      // Writing the stored row out again gives the same line as the original entry, which compares
      // the exported fields at once.
      QCOMPARE(history_line(rows[2].e), history_line(a));
      QCOMPARE(history_line(rows[1].e), history_line(b));
      QCOMPARE(rows[0].state, QString::fromLatin1(OP_STATE_DONE));
      // The readings as rows of their own.
      QCOMPARE(count_in_file(s->path(), QStringLiteral("SELECT count(*) FROM readings WHERE kind = 'point' "
                                                       "AND point = 2 AND adc IS NOT NULL")),
               2);
      QCOMPARE(count_in_file(s->path(), QStringLiteral("SELECT count(*) FROM readings WHERE kind = 'point' "
                                                       "AND torque = '1.50' AND adc IS NULL")),
               1);
      QCOMPARE(count_in_file(s->path(), QStringLiteral("SELECT sum(adc) FROM readings WHERE kind = 'run'")), 1805);
    }
    // A file put back by hand is not imported a second time.
    QFile::copy(QDir(dir.path()).filePath(QStringLiteral("history.jsonl.imported")),
                QDir(dir.path()).filePath(QStringLiteral("history.jsonl")));
    OpenReport again;
    auto s = open_store(dir.path(), &again);
    QVERIFY(s);
    QCOMPARE(again.imported, 0);
    QCOMPARE(all_rows(*s).size(), 3);
  }

  // The two places differ in how much they stop: a link or FIFO in place of the database refuses
  // the open, while one in place of the history stops the import and the store still opens.
  void files_that_are_not_files_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("opens");
    QTest::newRow("store as symlink") << QStringLiteral("db-link") << false;
    QTest::newRow("store as FIFO") << QStringLiteral("db-fifo") << false;
    QTest::newRow("history as FIFO") << QStringLiteral("hist-fifo") << true;
    QTest::newRow("history as symlink") << QStringLiteral("hist-link") << true;
  }
  void files_that_are_not_files() {
    QFETCH(QString, kind);
    QFETCH(bool, opens);
    QTemporaryDir dir;
    const QString db = QDir(dir.path()).filePath(QString::fromLatin1(DOC_RECORDS));
    const QString hist = QDir(dir.path()).filePath(QString::fromLatin1(DOC_HISTORY));
    const QString elsewhere = QDir(dir.path()).filePath(QStringLiteral("elsewhere"));
    // The target holds one valid history line. If the import followed the link, that line would
    // show up as a row at the end of the test.
    write_file(elsewhere, history_line(entry(QStringLiteral("SN1"), at(2025, 1, 1))) + "\n");
    if (kind == QLatin1String("db-link")) QVERIFY(QFile::link(elsewhere, db));
    // Opening a FIFO to read normally blocks until something opens it to write. Nothing does so
    // here, so a store that opened it without a check would wait forever.
    if (kind == QLatin1String("db-fifo")) QCOMPARE(::mkfifo(QFile::encodeName(db).constData(), 0600), 0);
    if (kind == QLatin1String("hist-fifo")) QCOMPARE(::mkfifo(QFile::encodeName(hist).constData(), 0600), 0);
    if (kind == QLatin1String("hist-link")) QVERIFY(QFile::link(elsewhere, hist));
    OpenReport report;
    QString error;
    auto s = Store::open(config(dir.path()), &report, &error);  // must not hang
    QCOMPARE(bool(s), opens);
    if (!opens) {
      // The message must name the path, so the user knows which file to look at.
      QVERIFY(error.contains(db));
      return;
    }
    QVERIFY(!report.import_error.isEmpty());
    QCOMPARE(all_rows(*s).size(), 0);  // nothing read through it
  }

  void owner_only() {
    QTemporaryDir tmp;
    // A directory below the temporary one is used because QTemporaryDir makes its own for the
    // owner alone, which would pass without the store doing anything.
    const QString dir = QDir(tmp.path()).filePath(QStringLiteral("data"));
    QDir().mkpath(dir);
    // Opens the directory to everybody, mode 0777, so the 0700 found below must come from opening
    // the store.
    QFile::setPermissions(dir, QFileDevice::Permissions(0x7777));
    auto s = open_store(dir);
    QVERIFY(s);
    QVERIFY(s->record(entry(QStringLiteral("SN1"), at(2025, 1, 1))));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(dir).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0700);
    // The empty suffix is the database itself and "-wal" is SQLite's write-ahead log, which holds
    // fresh rows and needs the same mode. The check is made while the store is open, because the
    // log normally goes away when the last connection closes.
    for (const char* suffix : {"", "-wal"}) {
      QCOMPARE(::stat(QFile::encodeName(s->path() + QLatin1String(suffix)).constData(), &st), 0);
      QCOMPARE(int(st.st_mode & 0777), 0600);
    }
  }

  void damaged_store_moved_aside_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("cut_pages");
    // 31 bytes repeated 200 times give 6200 bytes, so the file is longer than one page of 4096 and
    // still has no SQLite header. The second row leaves the content empty because the test builds
    // that file itself.
    QTest::newRow("not a database") << QByteArray("this is no database, only text\n").repeated(200) << false;
    QTest::newRow("pages damaged") << QByteArray() << true;
  }
  void damaged_store_moved_aside() {
    QFETCH(QByteArray, content);
    QFETCH(bool, cut_pages);
    QTemporaryDir dir;
    const QString db = QDir(dir.path()).filePath(QString::fromLatin1(DOC_RECORDS));
    if (cut_pages) {
      {
        // The store is closed before its file is overwritten. Closing the last connection moves
        // the log into the main file, so the 300 rows are in the pages damaged next.
        auto s = open_store(dir.path());
        QVERIFY(s);
        for (int i = 0; i < 300; ++i) QVERIFY(s->record(entry(QStringLiteral("SN%1").arg(i), at(2025, 1, 1))));
      }
      QFile f(db);
      QVERIFY(f.open(QIODevice::ReadWrite));
      // Makes sure that the pages to be overwritten exist; on a shorter file the write would
      // partly extend it instead.
      QVERIFY(f.size() > 8 * 4096);
      // Page 3 on is overwritten: the tables' pages are garbage, the header is not.
      f.seek(2 * 4096);
      // Covers four pages, bytes 8192 to 24575, which are pages 3 to 6.
      f.write(QByteArray(4 * 4096, '\x5a'));
    } else {
      write_file(db, content);
    }
    OpenReport report;
    auto s = open_store(dir.path(), &report);
    QVERIFY(s);
    QVERIFY(!report.moved_aside.isEmpty());
    QVERIFY(report.moved_aside.startsWith(db + QStringLiteral(".bad-")));
    QVERIFY(QFile::exists(report.moved_aside));
    // The new store starts empty, and the next lines show that it can be written and read as
    // usual.
    QCOMPARE(all_rows(*s).size(), 0);
    QVERIFY(s->record(entry(QStringLiteral("SN1"), at(2025, 1, 1))));
    QCOMPARE(all_rows(*s).size(), 1);
  }

  // A database of a newer program is kept as it is, not moved aside.
  void newer_schema_refused() {
    QTemporaryDir dir;
    { QVERIFY(open_store(dir.path())); }
    const QString db = QDir(dir.path()).filePath(QString::fromLatin1(DOC_RECORDS));
    QCOMPARE(count_in_file(db, QStringLiteral("PRAGMA user_version = 99")), -1);
    QString error;
    QVERIFY(!Store::open(config(dir.path()), nullptr, &error));
    QVERIFY(error.contains(QStringLiteral("newer")));
    // The refused open must leave the version as it was, which shows that the file was neither
    // migrated nor replaced.
    QCOMPARE(count_in_file(db, QStringLiteral("PRAGMA user_version")), 99);
  }

  // A filter is given as serial number prefix, first day, last day and operations; an empty part
  // lets everything through. The expected serials refer to the five rows recorded in filters().
  void filters_data() {
    QTest::addColumn<RecordFilter>("filter");
    QTest::addColumn<QStringList>("serials");  // newest first
    QTest::newRow("all") << RecordFilter{} << QStringList{"ab-3", "AB-2", "CD-1", "AB-1", "ABC-0"};
    // Case does not matter, and a bare "ab" also takes in ABC-0. The next row adds the dash and
    // loses it.
    QTest::newRow("prefix any case") << RecordFilter{"ab", {}, {}, {}} << QStringList{"ab-3", "AB-2", "AB-1", "ABC-0"};
    QTest::newRow("prefix longer") << RecordFilter{"ab-", {}, {}, {}} << QStringList{"ab-3", "AB-2", "AB-1"};
    // Spaces around the typed text are dropped before the comparison.
    QTest::newRow("serial exact") << RecordFilter{" cd-1 ", {}, {}, {}} << QStringList{"CD-1"};
    QTest::newRow("none") << RecordFilter{"Z", {}, {}, {}} << QStringList{};
    QTest::newRow("from") << RecordFilter{{}, QDate(2025, 2, 1), {}, {}} << QStringList{"ab-3", "AB-2", "CD-1"};
    // CD-1 is recorded at 23:59:59 on 1 February. It is still found, so the last day counts up to
    // its end and not from its midnight.
    QTest::newRow("to, whole day") << RecordFilter{{}, {}, QDate(2025, 2, 1), {}}
                                   << QStringList{"CD-1", "AB-1", "ABC-0"};
    QTest::newRow("one day") << RecordFilter{{}, QDate(2025, 2, 1), QDate(2025, 2, 1), {}} << QStringList{"CD-1"};
    QTest::newRow("operation") << RecordFilter{{}, {}, {}, {QString::fromLatin1(HIST_OP_FACTORY_RESET)}}
                               << QStringList{"AB-2", "AB-1"};
    // The parts narrow each other: AB matches four rows, the first day drops AB-1 and ABC-0, and
    // the operation drops ab-3, which leaves AB-2.
    QTest::newRow("all parts") << RecordFilter{"AB",
                                               QDate(2025, 1, 15),
                                               {},
                                               {QString::fromLatin1(HIST_OP_FACTORY_RESET)}}
                               << QStringList{"AB-2"};
  }
  void filters() {
    QFETCH(RecordFilter, filter);
    QFETCH(QStringList, serials);
    QTemporaryDir dir;
    auto s = open_store(dir.path());
    QVERIFY(s);
    s->record(entry(QStringLiteral("ABC-0"), at(2025, 1, 1)));
    s->record(entry(QStringLiteral("AB-1"), at(2025, 1, 10), HIST_OP_FACTORY_RESET));
    s->record(entry(QStringLiteral("CD-1"), QDateTime(QDate(2025, 2, 1), QTime(23, 59, 59))));
    s->record(entry(QStringLiteral("AB-2"), at(2025, 2, 2), HIST_OP_FACTORY_RESET));
    s->record(entry(QStringLiteral("ab-3"), at(2025, 3, 1)));
    QStringList got;
    for (const StoredOp& o : all_rows(*s, filter)) got << o.e.sn;
    QCOMPARE(got, serials);
  }

  // Pages of 7 over rows that share times give every row once, in order.
  void pages_meet() {
    QTemporaryDir dir;
    auto s = open_store(dir.path());
    QVERIFY(s);
    // Four rows share a day, the last day has two: i = 0 to 3 fall on 1 January, 48 and 49 on the
    // 13th. A page of 7 ends inside such a group, so a key with the time alone would lose or
    // repeat rows.
    for (int i = 0; i < 50; ++i) s->record(entry(QStringLiteral("SN%1").arg(i), at(2025, 1, 1 + i / 4)));
    QList<qint64> ids;
    PageKey after;
    // 50 rows need 8 pages, seven full ones and one with a single row. The limit of 20 ends the
    // loop if at_end does not come.
    for (int guard = 0; guard < 20; ++guard) {
      const RecordPage p = s->page({}, after, 7);
      QVERIFY(p.error.isEmpty());
      QCOMPARE(p.source, Source::Local);
      for (const StoredOp& o : p.rows) ids << o.id;
      if (p.at_end) break;
      // The next page starts after the key this one returned; the default key of the first call
      // starts at the newest row.
      after = p.next;
    }
    QCOMPARE(ids.size(), 50);
    QList<qint64> expected;
    // A new store numbers its rows from 1, and a later row has the same or a later time, so newest
    // first is simply 50 down to 1.
    for (qint64 i = 50; i >= 1; --i) expected << i;
    QCOMPARE(ids, expected);  // same times: the later row first
  }

  // A prefix that thousands of rows match is paged along the time index:
  // the same rows, in the same order, as a narrow one.
  void broad_prefix_same_rows() {
    QTemporaryDir dir;
    auto s = open_store(dir.path());
    QVERIFY(s);
    for (int i = 0; i < 7800; ++i) {  // over 5000 matches
      // Two of three rows get an AA serial number, 5200 of the 7800. They lie a minute apart and
      // mixed with BB rows, so a walk along the time must pass over rows that do not match.
      HistoryEntry e = entry(i % 3 ? QStringLiteral("AA-%1").arg(i % 50) : QStringLiteral("BB-%1").arg(i % 50),
                             at(2025, 1, 1).addSecs(i * 60));
      QVERIFY(s->record(e));
    }
    QList<qint64> broad, expected;
    // The expected list comes from a scan without a filter, sorted out by the test itself, so the
    // two lists reach their rows in different ways.
    for (const StoredOp& o : all_rows(*s, {QStringLiteral("a"), {}, {}, {}})) broad << o.id;
    for (const StoredOp& o : all_rows(*s))
      if (o.e.sn.startsWith(QLatin1String("AA-"))) expected << o.id;
    QVERIFY(expected.size() > 5000);
    QCOMPARE(broad, expected);
  }

  // Here the order is the reverse of scan's, and the serial number must match as a whole: SN10
  // stays out although it begins with SN1. Case is still ignored.
  void tool_ops_oldest_first() {
    QTemporaryDir dir;
    auto s = open_store(dir.path());
    QVERIFY(s);
    // The newer operation is recorded first, so the order of insertion cannot pass for the order
    // of time.
    s->record(entry(QStringLiteral("SN1"), at(2025, 3, 1)));
    s->record(entry(QStringLiteral("SN1"), at(2025, 1, 1)));
    s->record(entry(QStringLiteral("SN10"), at(2025, 2, 1)));
    const RecordPage p = s->tool_ops(QStringLiteral("sn1"));
    QCOMPARE(p.rows.size(), 2);
    QCOMPARE(p.rows[0].e.time, at(2025, 1, 1));
    // The test makes no file at this path; it checks the index entry, which must come back with
    // its hash and time.
    QVERIFY(s->index_paramset({QStringLiteral("/data/sets/SN1/a.json"), QStringLiteral("SN1"), at(2025, 1, 2),
                               QStringLiteral("spec_write"), QStringLiteral("ab12")}));
    const QList<ParamSetFile> sets = s->paramsets(QStringLiteral("SN1"));
    QCOMPARE(sets.size(), 1);
    QCOMPARE(sets[0].sha256, QStringLiteral("ab12"));
    QCOMPARE(sets[0].time, at(2025, 1, 2));
  }
};
VANTOR_TEST(TestStore)
#include "test_store.moc"

// What schema 2 of the records store adds: the bench's report numbers
// (unique, never given twice, across restarts and to a reader too), the
// capability studies with their runs, the torques typed for a completed
// calibration run, and a store of schema 1 brought up to it with nothing
// lost.

#include "records/store.h"
#include "records/store_sql.h"
#include "support/testmain.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

using namespace records;

namespace {

// The bench matters more here than in a plain store test, because it becomes the first part of the
// report numbers.
StoreConfig config(const QString& dir, const QString& bench = QStringLiteral("BENCH1")) {
  StoreConfig c;
  c.dir = dir;
  c.bench = bench;
  return c;
}

std::unique_ptr<Store> open_store(const StoreConfig& c) {
  QString error;
  auto s = Store::open(c, nullptr, &error);
  if (!s) qWarning("open: %s", qPrintable(error));
  return s;
}

// The rows of a query straight from the file, past the store, as "a|b|c".
QStringList rows_in_file(const QString& path, const QString& sql) {
  // The list stays empty if the file does not open. A failed statement gives one line starting
  // with ERROR, so the comparison in the test fails and shows the reason.
  QStringList out;
  {
    // The block ends the connection and its query before removeDatabase, which must not find a
    // copy still in use.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek2"));
    db.setDatabaseName(path);
    if (db.open()) {
      QSqlQuery q(db);
      if (q.exec(sql))
        while (q.next()) {
          QStringList cells;
          // A NULL is written out as a word, so that it differs from an empty string in the
          // expected rows.
          for (int i = 0; i < q.record().count(); ++i)
            cells << (q.isNull(i) ? QStringLiteral("NULL") : q.value(i).toString());
          out << cells.join(QLatin1Char('|'));
        }
      else out << QStringLiteral("ERROR ") + q.lastError().text();
    }
    db.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("peek2"));
  return out;
}

// A confirmed calibration run with adc values counting up from 1800, so a reading shows which run
// it belongs to. The torque of 5.000 is for the whole operation; the runs carry none, which the
// tests of typed torques depend on.
HistoryEntry run_op(const QString& sn, int runs) {
  HistoryEntry e;
  e.time = QDateTime(QDate(2026, 6, 1), QTime(9, 0));
  e.sn = sn;
  e.model = QStringLiteral("VT-12");
  e.op = QString::fromLatin1(HIST_OP_CALI_RUN);
  e.params = ojson{{"count", runs}, {"torque", "5.000"}, {"runs", ojson::array()}};
  for (int i = 0; i < runs; ++i) e.params["runs"].push_back(ojson{{"err", 0}, {"adc", 1800 + i}});
  e.result = QString::fromLatin1(HIST_RES_CONFIRMED);
  return e;
}

// A study still running, with one run per reading, numbered from 1 and a second apart. An empty
// reading stands for a missing one. The id is left alone, so save_study adds a new study.
StoredStudy study(const QString& sn, const QDateTime& started, const QStringList& readings) {
  StoredStudy s;
  s.sn = sn;
  s.model = QStringLiteral("VT-110");
  s.firmware = QStringLiteral("1.023");
  s.mac = QStringLiteral("02:a0:b0:c0:d0:01");
  s.series = 3;
  s.series_name = QStringLiteral("S-3");
  s.tor_lo = QStringLiteral("1.2");
  s.tor_hi = QStringLiteral("12");
  s.target = QStringLiteral("5");
  s.tol_pct = QStringLiteral("10");
  s.planned = 5;
  s.rpm = 800;
  s.cm_min = QStringLiteral("1.67");
  s.cmk_min = QStringLiteral("1.33");
  s.started = started;
  s.end = QStringLiteral("running");
  for (int i = 0; i < readings.size(); ++i) s.runs.append({i + 1, started.addSecs(i + 1), 0, 1800 + i, readings[i]});
  return s;
}

}  // namespace

class TestStoreSchema2 : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Numbers of one bench follow each other, never come again after a
  // restart, are taken by a reader too, and differ between benches.
  void report_numbers() {
    QTemporaryDir dir;
    // Collects the numbers across the restarts, so the later checks see the whole sequence.
    QStringList taken;
    {
      auto s = open_store(config(dir.path()));
      QVERIFY(s);
      for (int i = 0; i < 2; ++i) {
        QString error;
        const auto no = s->take_report_no(&error);
        QVERIFY2(no, qPrintable(error));
        taken << *no;
      }
    }
    QCOMPARE(taken, (QStringList{"BENCH1-000001", "BENCH1-000002"}));
    {
      // The store was closed and is opened again here. It must go on at 3, so the count has to
      // come from the file.
      auto s = open_store(config(dir.path()));
      QVERIFY(s);
      const auto no = s->take_report_no();
      QVERIFY(no);
      taken << *no;
      // A reader (the command line while this window runs) goes on from it.
      StoreConfig ro = config(dir.path());
      // Taking a number is the one write a reader may do; recording an operation is still refused
      // below.
      ro.read_only = true;
      auto reader = open_store(ro);
      QVERIFY(reader);
      const auto by_reader = reader->take_report_no();
      QVERIFY(by_reader);
      taken << *by_reader;
      QVERIFY(!reader->record(run_op(QStringLiteral("SN1"), 1)));  // still a reader otherwise
      // The first store must see that the reader took number 4 and give 5, so it cannot rely on a
      // count kept in its own memory.
      const auto after = s->take_report_no();
      QVERIFY(after);
      taken << *after;
    }
    QCOMPARE(taken.mid(2), (QStringList{"BENCH1-000003", "BENCH1-000004", "BENCH1-000005"}));
    // A second directory with another bench starts at 1 again. The numbers still differ because
    // the bench's name is part of them.
    QTemporaryDir other;
    auto b = open_store(config(other.path(), QStringLiteral("BENCH2")));
    QVERIFY(b);
    const auto first = b->take_report_no();
    QVERIFY(first);
    QCOMPARE(*first, QStringLiteral("BENCH2-000001"));
    QVERIFY(!taken.contains(*first));
  }

  // A damaged store moved aside: the new one goes on after the numbers the
  // old one gave, as far as they can be read from it, and says so when not.
  void report_numbers_after_a_damaged_store_data() {
    // Three numbers are given before the damage, so the next is 4 if they can be read and 1 if
    // nothing is left to read.
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("next");
    QTest::newRow("numbers readable") << true << "BENCH1-000004";
    QTest::newRow("no database left") << false << "BENCH1-000001";
  }
  void report_numbers_after_a_damaged_store() {
    QFETCH(bool, readable);
    QFETCH(QString, next);
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QString::fromLatin1(DOC_RECORDS));
    {
      auto s = open_store(config(dir.path()));
      QVERIFY(s);
      // 300 operations with three readings each make the file long enough to have garbage at its
      // end and the tables with the numbers intact near its start.
      for (int i = 0; i < 300; ++i) QVERIFY(s->record(run_op(QStringLiteral("SN%1").arg(i), 3)));
      for (int i = 0; i < 3; ++i) QVERIFY(s->take_report_no());
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    if (readable) {
      // The last pages (rows of operations) are garbage; the schema's are not.
      QVERIFY(f.size() > 40 * 4096);
      // Goes to 16384 bytes before the end; the write then fills exactly the last four pages and
      // leaves the size as it was.
      f.seek(f.size() - 4 * 4096);
      f.write(QByteArray(4 * 4096, '\x5a'));
    } else {
      // Here the file is emptied and filled with 9500 bytes of text, so not even a database header
      // remains.
      f.resize(0);
      f.write(QByteArray("no database at all\n").repeated(500));
    }
    // The damage must be on disk before the store opens the file, so it is closed here and not at
    // the end of the test.
    f.close();
    QStringList lines;
    StoreConfig c = config(dir.path());
    // The log function keeps a reference to lines, which is declared before the store and so
    // outlives it.
    c.log = [&lines](bool, const QString& l) { lines << l; };
    OpenReport report;
    auto s = Store::open(c, &report);
    QVERIFY(s);
    QVERIFY(!report.moved_aside.isEmpty());
    QCOMPARE(s->take_report_no().value_or(QString()), next);
    // Starting again at 1 can repeat numbers already printed, so the log must say so once; when
    // the old numbers were read there is nothing to warn about.
    QCOMPARE(lines.filter(QStringLiteral("may be given again")).size(), readable ? 0 : 1);
  }

  // A store of the first schema: its operations stay, the new tables come.
  void schema_1_brought_up() {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QString::fromLatin1(DOC_RECORDS));
    {
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
      db.setDatabaseName(path);
      QVERIFY(db.open());
      QSqlQuery q(db);
      // Builds the old store from the statements of the first migration alone, not through
      // Store::open, which would go on to the current schema.
      for (const QString& s : sql::migration(1, false)) QVERIFY2(q.exec(s), qPrintable(q.lastError().text()));
      QVERIFY(q.exec(QStringLiteral("PRAGMA journal_mode = WAL")));
      // The row is written by hand with the columns of schema 1. Its serial number is looked up
      // after the migration to show that the operation survived.
      QVERIFY(q.exec(QStringLiteral(
          "INSERT INTO operations (bench, time_ms, utc_offset, sn, sn_key, model, cid, mac, firmware, op, params, "
          "role, result, err, err_text, state) VALUES ('BENCH1', 1000, 0, 'OLD-1', 'OLD-1', 'VT', '', '', '', "
          "'Spec Write', '{}', '', 'confirmed', 0, '', 'done')")));
      // The store tells the schema by this number, so it has to say 1 for the migration to start
      // from there.
      QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = 1")));
      // Lets go of the query before the connection closes; a query still held would keep the
      // connection in use when it is removed.
      q = QSqlQuery();
      db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v1"));
    {
      // A reader first: it finds the new tables as well.
      StoreConfig ro = config(dir.path());
      ro.read_only = true;
      auto reader = open_store(ro);
      QVERIFY(reader);
      QString error;
      // No study is found, which is right, and the error is empty. A missing table would also give
      // no study, but with an error, so the second check tells the two apart.
      QVERIFY(!reader->latest_study(QStringLiteral("OLD-1"), nullptr, &error));
      QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    auto s = open_store(config(dir.path()));
    QVERIFY(s);
    // The version has moved on to 2, and the lines below read the old operation, save a study and
    // take a number in the new tables.
    QCOMPARE(rows_in_file(path, QStringLiteral("PRAGMA user_version")), QStringList{"2"});
    const RecordPage old = s->tool_ops(QStringLiteral("OLD-1"));
    QCOMPARE(old.rows.size(), 1);
    QVERIFY(s->save_study(study(QStringLiteral("OLD-1"), QDateTime::currentDateTime(), {"5.01"})));
    QCOMPARE(s->take_report_no().value_or(QString()), QStringLiteral("BENCH1-000001"));
  }

  // A study kept as it goes: replaced whole, runs and readings too; the
  // latest of a serial number is found, a missing reading marked.
  void studies_kept_and_found() {
    QTemporaryDir dir;
    auto s = open_store(config(dir.path()));
    QVERIFY(s);
    const QDateTime t0(QDate(2026, 6, 1), QTime(9, 0));
    QString error;
    // An earlier study of the same serial number, which latest_study must pass over further down.
    const auto older = s->save_study(study(QStringLiteral("SIM00001"), t0, {"4.90"}), &error);
    QVERIFY2(older, qPrintable(error));
    StoredStudy st = study(QStringLiteral("SIM00001"), t0.addDays(1), {"5.01", ""});
    const auto id = s->save_study(st, &error);
    QVERIFY2(id, qPrintable(error));
    // Saving without an id makes a new study even for a serial number that already has one.
    QVERIFY(*id != *older);
    // With its id set, the next save replaces this study. Its two runs become three, and the empty
    // reading of run 2 becomes 4.99.
    st.id = *id;
    st.op_id = 77;
    st.runs = {{1, t0.addDays(1).addSecs(1), 0, 1801, "5.01"},
               {2, t0.addDays(1).addSecs(2), 0, 1802, "4.99"},
               {3, t0.addDays(1).addSecs(3), 12, std::nullopt, ""}};
    st.end = QStringLiteral("fault");
    st.fault = 12;
    st.ended = t0.addDays(1).addSecs(4);
    st.n = 2;
    st.mean = 5.0;
    // The deviation of 5.01 and 4.99 around the mean 5.00: the squares add up to 0.0002, divided
    // by n - 1 = 1, and the root is 0.01414. The run without a reading is not counted, so n is 2.
    st.s = 0.0141421356;
    st.verdict = QStringLiteral("incomplete");
    QCOMPARE(s->save_study(st, &error).value_or(-1), *id);
    const QString path = s->path();
    // Still two studies, the older one and the replaced one.
    QCOMPARE(rows_in_file(path, QStringLiteral("SELECT count(*) FROM studies")), QStringList{"2"});
    // The third run has neither adc nor reading. It is kept as a row with NULLs, missing set to 1
    // and its error 12, so the gap stays visible.
    QCOMPARE(rows_in_file(path, QStringLiteral("SELECT no, adc, reading, missing, err FROM study_runs WHERE "
                                               "study_id = %1 ORDER BY no")
                                    .arg(*id)),
             (QStringList{"1|1801|5.01|0|0", "2|1802|4.99|0|0", "3|NULL|NULL|1|12"}));
    // Starts with the other value, so that Local below must have been set by the call.
    Source src = Source::Server;
    // The serial number is found with spaces around it and in lower case.
    const auto found = s->latest_study(QStringLiteral(" sim00001 "), &src, &error);
    QVERIFY2(found, qPrintable(error));
    QCOMPARE(src, Source::Local);
    QCOMPARE(found->id, *id);
    QCOMPARE(found->bench, QStringLiteral("BENCH1"));
    QCOMPARE(found->op_id, std::optional<qint64>(77));
    QCOMPARE(found->end, QStringLiteral("fault"));
    QCOMPARE(found->fault, 12);
    QCOMPARE(found->ended, st.ended);
    QCOMPARE(found->started, st.started);
    QCOMPARE(found->mean, std::optional<double>(5.0));
    // No cm was set, and it must come back as unset and not as 0, which would read like a computed
    // value.
    QVERIFY(!found->cm);
    QCOMPARE(found->verdict, QStringLiteral("incomplete"));
    QCOMPARE(found->mac, st.mac);
    QCOMPARE(found->series, std::optional<qint64>(3));
    QCOMPARE(found->runs.size(), 3);
    QCOMPARE(found->runs[1].reading, QStringLiteral("4.99"));
    QCOMPARE(found->runs[2].reading, QString());
    QVERIFY(!found->runs[2].adc);
    QCOMPARE(found->runs[2].err, 12);
    QVERIFY(!s->latest_study(QStringLiteral("SIM0000"), nullptr, &error));  // exact, not a prefix
    // Not finding a study is no error, so the text is empty again.
    QVERIFY(error.isEmpty());
    // A study not in the store is not made up.
    StoredStudy ghost = st;
    // An id that no row has must be refused; adding the study under it would hide that the caller
    // lost track of its own.
    ghost.id = 999;
    QVERIFY(!s->save_study(ghost, &error));
    QVERIFY(error.contains(QStringLiteral("not in the records")));
  }

  // The torques of a row are sent one call at a time, in the order given, so a later call can take
  // back an earlier one.
  void run_torques_data() {
    QTest::addColumn<QList<RunTorque>>("torques");
    QTest::addColumn<QStringList>("readings");  // idx|adc|torque of each run after
    QTest::newRow("one run") << QList<RunTorque>{{2, "5.020"}}
                             << QStringList{"1|1800|NULL", "2|1801|5.020", "3|1802|NULL"};
    QTest::newRow("every run, trimmed") << QList<RunTorque>{{1, " 4.990"}, {2, "5.000"}, {3, "5.010 "}}
                                        << QStringList{"1|1800|4.990", "2|1801|5.000", "3|1802|5.010"};
    // An empty text clears the torque of the run. It becomes NULL again, as if nothing had been
    // typed.
    QTest::newRow("typed then cleared") << QList<RunTorque>{{1, "4.990"}, {1, ""}}
                                        << QStringList{"1|1800|NULL", "2|1801|NULL", "3|1802|NULL"};
  }
  // The torques typed after a run's operation is completed reach its readings.
  void run_torques() {
    QFETCH(QList<RunTorque>, torques);
    QFETCH(QStringList, readings);
    QTemporaryDir dir;
    auto s = open_store(config(dir.path()));
    QVERIFY(s);
    const auto id = s->record(run_op(QStringLiteral("SN-R"), 3));
    QVERIFY(id);
    QString error;
    for (const RunTorque& t : torques) QVERIFY2(s->record_run_torques(*id, {t}, &error), qPrintable(error));
    QCOMPARE(rows_in_file(s->path(),
                          QStringLiteral("SELECT idx, adc, torque FROM readings WHERE op_id = %1 AND kind = 'run' "
                                         "ORDER BY idx")
                              .arg(*id)),
             readings);
    // The operation's own record says the same.
    const ojson runs = s->tool_ops(QStringLiteral("SN-R")).rows.value(0).e.params["runs"];
    // The operation's list of runs counts from 0 and idx in the readings from 1, so runs[0]
    // belongs to the reading with idx 1.
    for (int i = 0; i < 3; ++i) {
      // Takes the third field: "2|1801|5.020" gives "5.020".
      const QString want = readings[i].section(QLatin1Char('|'), 2);
      // A run without a torque must not have the key at all. An empty text left there after
      // clearing would give "" instead of NULL and fail.
      const auto it = runs[size_t(i)].find("torque");
      QCOMPARE(it == runs[size_t(i)].end() ? QStringLiteral("NULL") : QString::fromStdString(it->get<std::string>()),
               want);
      QCOMPARE(runs[size_t(i)]["adc"].get<int>(), 1800 + i);  // the rest as it was
    }
  }

  void run_torques_refused_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("no such run") << QStringLiteral("run");
    QTest::newRow("not a run") << QStringLiteral("op");
    QTest::newRow("not completed") << QStringLiteral("sent");
    QTest::newRow("no such operation") << QStringLiteral("id");
  }
  // Refused, and nothing of the call kept.
  void run_torques_refused() {
    QFETCH(QString, what);
    QTemporaryDir dir;
    auto s = open_store(config(dir.path()));
    QVERIFY(s);
    HistoryEntry e = run_op(QStringLiteral("SN-X"), 2);
    // The entry keeps its list of runs but is now another kind of operation, so the refusal has to
    // come from the kind and not from missing runs.
    if (what == QLatin1String("op")) e.op = QString::fromLatin1(HIST_OP_SPEC_WRITE);
    // begin leaves the operation in the sent state, with no answer yet, while record stores it as
    // done.
    std::optional<qint64> id = what == QLatin1String("sent") ? s->begin(e) : s->record(e);
    QVERIFY(id);
    // The operation has two runs, so run 3 does not exist. In the other cases the run is valid and
    // something else is the reason to refuse.
    const int run = what == QLatin1String("run") ? 3 : 1;
    const qint64 target = what == QLatin1String("id") ? *id + 100 : *id;
    QString error;
    // In the case of the missing run the first torque is valid by itself. It must be dropped
    // together with the second, so the call takes effect whole or not at all.
    QVERIFY(!s->record_run_torques(target, {{1, "5.000"}, {run, "5.100"}}, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(rows_in_file(s->path(), QStringLiteral("SELECT count(*) FROM readings WHERE torque IS NOT NULL")),
             QStringList{"0"});
  }
};
VANTOR_TEST(TestStoreSchema2)
#include "test_studies.moc"

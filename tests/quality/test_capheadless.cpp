// A capability study through the records store and out again: kept as the
// window keeps it, read back the same, and printed headless (vantor
// --export-capability) with every figure, the serial number, the verdict
// and a report number of the store in the text layer and the PDF/A
// identification; a tool without a study, wrong arguments, a study ended
// early.

#include "i18n/lang.h"
#include "quality/capheadless.h"
#include "quality/capreport.h"
#include "quality/capstore.h"
#include "support/pdftext.h"
#include "support/testmain.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>

using namespace quality;

namespace {

// Reads back everything written to the stream, then closes it, so the caller must not use it
// again. Closing also removes a file made by tmpfile.
QString drain(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  QByteArray b;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.append(buf, qsizetype(n));
  std::fclose(f);
  return QString::fromUtf8(b);
}

// Builds a study whose runs are numbered from 1 and lie ten seconds apart. An empty reading still
// makes a run, but one without text or value, as when a run gave no result. The number of readings
// may be lower than planned.
CapStudyRecord record(const QStringList& readings, int planned, CapEnd end, int fault = 0) {
  CapStudyRecord r;
  r.tool.sn = QStringLiteral("SIM00031");
  r.tool.model = QStringLiteral("VT-110");
  r.tool.firmware = QStringLiteral("1.023");
  r.tool.mac = QStringLiteral("02:a0:b0:c0:d0:31");
  r.tool.series = 1;
  r.tool.series_name = QStringLiteral("S-12");
  r.tool.tor_lo = QStringLiteral("1.2");
  r.tool.tor_hi = QStringLiteral("12");
  r.target = QStringLiteral("10");
  // Amounts are kept twice, as text and in thousandths, and the two must agree: "10" goes with
  // 10000, and 5 percent with 5000.
  r.target_milli = 10000;
  r.tol_pct = QStringLiteral("5");
  r.tol_milli_pct = 5000;
  r.planned = planned;
  r.rpm = 800;
  r.started = QDateTime(QDate(2026, 12, 18), QTime(21, 0));
  r.ended = r.started.addSecs(600);
  r.end = end;
  r.fault = fault;
  for (int i = 0; i < readings.size(); ++i) {
    CapRun run;
    run.no = i + 1;
    run.time = r.started.addSecs(10 * (i + 1));
    run.adc = 2800 + i;
    if (!readings[i].isEmpty()) {
      run.reading = readings[i];
      // Rounded, not cut, because a decimal such as 10.02 has no exact double and times 1000 could
      // land just below 10020.
      run.reading_milli = qint64(std::llround(readings[i].toDouble() * 1000));
    }
    r.runs.append(run);
  }
  return r;
}

// Each value lies within 0.05 of the target of 10, far inside 5 percent of it (0.5), which is why
// the study passes.
const QStringList READINGS{"10.02", "9.98", "10.05", "9.97", "10.01", "10.03", "9.99", "10.00"};

}  // namespace

class TestCapHeadless : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  // The store that run() hands to the export. Tests that need another one swap it in for the
  // length of a call.
  records::StoreConfig cfg;

  // Runs the export with temporary files as its output streams, and returns its exit code: 0 for a
  // printed report, 1 when there is no study to print, 2 for wrong arguments.
  int run(const QStringList& args, QString* out, QString* err) {
    FILE* o = std::tmpfile();
    FILE* e = std::tmpfile();
    const int code = run_export_capability(args, cfg, o, e);
    *out = drain(o);
    *err = drain(e);
    return code;
  }

 private Q_SLOTS:
  void initTestCase() {
    current_lang().setup(0);
    cfg.dir = dir.path();
    // The bench name leads the report numbers, as in QBENCH-000001.
    cfg.bench = QStringLiteral("QBENCH");
  }

  // What is kept is what comes back: the figures computed from it are the same.
  void kept_and_read_back() {
    // Five runs of six planned, with the second one blank. The blank run is kept but not counted,
    // so n is 4 while runs holds 5.
    const CapStudyRecord r = record({"10.02", "", "9.97", "10.01", "10.03"}, 6, CapEnd::Fault, 12);
    const records::StoredStudy s = stored_study(r, 0, 41);
    QCOMPARE(s.end, QStringLiteral("fault"));
    QCOMPARE(s.verdict, QStringLiteral("incomplete"));
    QCOMPARE(s.n, 4);
    QCOMPARE(s.runs.size(), 5);
    QCOMPARE(s.runs[1].reading, QString());
    QString error;
    const auto back = study_record(s, &error);
    QVERIFY2(back, qPrintable(error));
    QCOMPARE(back->end, CapEnd::Fault);
    QCOMPARE(back->fault, 12);
    QCOMPARE(back->target_milli, 10000);
    QCOMPARE(back->tol_milli_pct, 5000);
    QCOMPARE(back->runs.size(), 5);
    // The blank run must come back without a value. A zero would pull the mean down.
    QVERIFY(!back->runs[1].reading_milli);
    QCOMPARE(back->runs[2].reading_milli, std::optional<qint64>(9970));
    const CapStats a = cap_record_stats(r), b = cap_record_stats(*back);
    QCOMPARE(b.mean, a.mean);
    QCOMPARE(b.s, a.s);
    QCOMPARE(b.verdict, a.verdict);
    // A kept text that is no torque is refused, not printed as zero.
    records::StoredStudy bad = s;
    // A letter O takes the place of the zero. The error counts runs from 1, so index 0 is reported
    // as run 1.
    bad.runs[0].reading = QStringLiteral("1O.02");
    QVERIFY(!study_record(bad, &error));
    QVERIFY(error.contains(QStringLiteral("run 1")));
  }

  void bad_arguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("none") << QStringList{};
    QTest::newRow("no file") << QStringList{"SIM00031"};
    // An option in the place of the file is refused, so no file called "--serial" gets written.
    QTest::newRow("an option for a file") << QStringList{"SIM00031", "--serial"};
    QTest::newRow("too many") << QStringList{"SIM00031", "a.pdf", "b.pdf"};
  }
  void bad_arguments() {
    QFETCH(QStringList, args);
    QString out, err;
    QCOMPARE(run(args, &out, &err), 2);
    QVERIFY(err.contains(QStringLiteral("usage: vantor --export-capability SERIAL FILE.pdf")));
  }

  // The latest study of the tool, printed from the store.
  void certificate_from_the_store() {
    {
      // The inner block lets go of the store before the export opens the same folder.
      auto store = records::Store::open(cfg);
      QVERIFY(store);
      // An older study of the same tool, and one of another tool after it.
      CapStudyRecord older = record({"8.71", "8.73", "8.72", "8.74", "8.75"}, 5, CapEnd::Complete);
      // A day older, with readings near 8.7 that the report must not contain, so a wrong choice of
      // study shows up in the text.
      older.started = older.started.addDays(-1);
      QVERIFY(store->save_study(stored_study(older)));
      // Saved while still running, with three of its eight readings. The id that comes back ties
      // the next save to this study instead of adding another.
      const auto id = store->save_study(stored_study(record(READINGS.mid(0, 3), 8, CapEnd::Running)));
      QVERIFY(id);
      // Kept again as it went on: the same study, complete now.
      QVERIFY(store->save_study(stored_study(record(READINGS, 8, CapEnd::Complete), *id)));
      CapStudyRecord other = record({"5.00", "5.01", "4.99", "5.00", "5.02"}, 5, CapEnd::Complete);
      other.tool.sn = QStringLiteral("SIM00099");
      // The newest study in the store belongs to another tool, so taking the latest without
      // looking at the serial number would print the wrong one.
      other.started = other.started.addDays(1);
      QVERIFY(store->save_study(stored_study(other)));
    }
    const QString pdf = QDir(dir.path()).filePath(QStringLiteral("cap.pdf"));
    QString out, err;
    // The serial number is typed in lower case and still finds SIM00031. The message repeats it as
    // typed, while the report shows the stored form.
    QCOMPARE(run({QStringLiteral("sim00031"), pdf}, &out, &err), 0);
    QVERIFY2(out.startsWith(QStringLiteral("capability study of sim00031")), qPrintable(out + err));
    QVERIFY2(out.contains(QStringLiteral("report QBENCH-000001")), qPrintable(out));
    const PdfToolRun text = pdf_text(pdf);
    QVERIFY2(text.ok, qPrintable(text.error));
    const QString page = squeezed(text.out);
    // Worked out again from the readings, not read from the store, so the printed figures are
    // checked against an independent result.
    const CapStats st = cap_record_stats(record(READINGS, 8, CapEnd::Complete));
    QCOMPARE(st.verdict, CapVerdict::Pass);
    QStringList words{QStringLiteral("SIM00031"),
                      QStringLiteral("VT-110"),
                      QStringLiteral("02:a0:b0:c0:d0:31"),
                      QStringLiteral("QBENCH-000001"),
                      cap_nm_text(st.mean),
                      cap_nm_text(st.s),
                      cap_nm_text(st.min, 3),
                      cap_nm_text(st.max, 3),
                      cap_index_text(st.cm),
                      cap_index_text(st.cmk),
                      fent(QString::fromLatin1(cap_verdict_key(st.verdict)))};
    words << READINGS;
    // Both sides go through squeezed(), so the words are compared in the same form as the page.
    for (const QString& w : words) QVERIFY2(page.contains(squeezed(w)), qPrintable(w));
    QVERIFY(!page.contains(QStringLiteral("8.71")));  // the older study is not the one printed
    const PdfToolRun meta = pdf_meta(pdf);
    QVERIFY2(meta.ok, qPrintable(meta.error));
    QVERIFY(meta.out.contains(QStringLiteral("pdfaid:part")));
    // The next print takes the next number.
    QCOMPARE(run({QStringLiteral("SIM00031"), pdf}, &out, &err), 0);
    QVERIFY2(out.contains(QStringLiteral("report QBENCH-000002")), qPrintable(out));
    QVERIFY(squeezed(pdf_text(pdf).out).contains(QStringLiteral("QBENCH-000002")));
  }

  // A study the operator stopped prints as incomplete, with why.
  void stopped_study_incomplete() {
    // A folder of its own, so this study isn't mixed with those of the other tests.
    QTemporaryDir here;
    records::StoreConfig c = cfg;
    c.dir = here.path();
    {
      auto store = records::Store::open(c);
      QVERIFY(store);
      CapStudyRecord r = record(READINGS.mid(0, 4), 8, CapEnd::Stopped);
      r.tool.sn = QStringLiteral("SIM00040");
      QVERIFY(store->save_study(stored_study(r)));
    }
    // run() reads the member cfg, so the other store is swapped in around the call. It is swapped
    // back before the first check, because a failing QCOMPARE returns at once and would leave
    // later tests with a folder that is gone.
    std::swap(cfg, c);
    const QString pdf = QDir(here.path()).filePath(QStringLiteral("stopped.pdf"));
    QString out, err;
    const int code = run({QStringLiteral("SIM00040"), pdf}, &out, &err);
    std::swap(cfg, c);
    // A stopped study is no error: four readings of eight planned still give a report.
    QCOMPARE(code, 0);
    const QString page = squeezed(pdf_text(pdf).out);
    QVERIFY(page.contains(squeezed(fent(QStringLiteral("CAP_VERDICT_INCOMPLETE")))));
    QVERIFY(page.contains(squeezed(fent(QStringLiteral("CAP_END_STOPPED")))));
  }

  // Both cases end with code 1 and differ only in the message. The first needs a readable store in
  // dir, which certificate_from_the_store has left there, since QtTest runs the slots in the order
  // they are declared.
  void no_study_of_the_tool() {
    const QString pdf = QDir(dir.path()).filePath(QStringLiteral("none.pdf"));
    QString out, err;
    QCOMPARE(run({QStringLiteral("NOPE-1"), pdf}, &out, &err), 1);
    QVERIFY(err.contains(QStringLiteral("no capability study of NOPE-1")));
    // A failed export must not leave a file behind.
    QVERIFY(!QFile::exists(pdf));
    // No records at all.
    QTemporaryDir empty;
    records::StoreConfig c = cfg;
    // The folder exists but holds no store, which is reported as unreadable and not as a tool
    // without a study.
    c.dir = empty.path();
    std::swap(cfg, c);
    const int code = run({QStringLiteral("SIM00031"), pdf}, &out, &err);
    std::swap(cfg, c);
    QCOMPARE(code, 1);
    QVERIFY(err.contains(QStringLiteral("cannot be read")));
  }
};

VANTOR_TEST(TestCapHeadless)
#include "test_capheadless.moc"

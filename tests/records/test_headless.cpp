// vantor --export-history: its arguments, the records read while a window's
// store is open (its open operations left alone), and the exit codes.

#include "records/headless.h"
#include "support/pdftext.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace records;

namespace {

// Calls the two command-line exports in-process, with temporary files standing in for standard
// output and standard error, and checks the exit code, the printed text and the file produced. The
// records come from a store opened in a temporary folder, and the export finds them through the
// same StoreConfig. Across the tests, 0 means exported, 1 means the arguments were fine but
// nothing could be exported, and 2 means wrong arguments, answered with the usage text.
struct Run {
  int code = -1;
  QString out;
  QString err;
};

// Takes over the stream: it is closed here, so each FILE can be drained once only. The rewind is
// needed because the export leaves the position at the end of what it wrote. The bytes are decoded
// after the loop, so a UTF-8 character split between two 4096-byte blocks stays whole.
QString drain(FILE* f) {
  std::rewind(f);
  QByteArray b;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.append(buf, qsizetype(n));
  std::fclose(f);
  return QString::fromUtf8(b);
}

Run run(const QStringList& args, const StoreConfig& cfg) {
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  Run r;
  r.code = run_export_history(args, cfg, out, err);
  r.out = drain(out);
  r.err = drain(err);
  return r;
}

// Noon keeps the entry well inside its day, away from the edges of the date filter. The report
// test replaces the operation, since it needs a set point and not a factory reset.
HistoryEntry entry(const QString& sn, const QDate& day) {
  HistoryEntry e;
  e.time = QDateTime(day, QTime(12, 0));
  e.sn = sn;
  e.op = QString::fromLatin1(HIST_OP_FACTORY_RESET);
  e.result = QString::fromLatin1(HIST_RES_CONFIRMED);
  return e;
}

}  // namespace

class TestExportHistory : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void bad_arguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");
    QTest::newRow("no file") << QStringList{} << QStringLiteral("file's name");
    // An option in first place is not taken as the output name, even though a value follows it.
    QTest::newRow("option for a file") << QStringList{"--serial", "X"} << QStringLiteral("file's name");
    QTest::newRow("bad date") << QStringList{"out.csv", "--from", "2026-13-01"} << QStringLiteral("YYYY-MM-DD");
    QTest::newRow("date words") << QStringList{"out.csv", "--to", "yesterday"} << QStringLiteral("yesterday");
    QTest::newRow("no value") << QStringList{"out.csv", "--serial"} << QStringLiteral("--serial needs a value");
    QTest::newRow("unknown") << QStringList{"out.csv", "--colour", "red"} << QStringLiteral("--colour");
    // Each date is valid by itself; only their order is wrong.
    QTest::newRow("from after to") << QStringList{"out.csv", "--from", "2026-02-02", "--to", "2026-02-01"}
                                   << QStringLiteral("after");
  }
  void bad_arguments() {
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    QTemporaryDir dir;
    StoreConfig cfg;
    cfg.dir = dir.path();
    const Run r = run(args, cfg);
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    QVERIFY(r.err.contains(QStringLiteral("usage:")));
    QVERIFY(!QFile::exists(QDir(dir.path()).filePath(QStringLiteral("out.csv"))));
  }

  void no_records_yet() {
    QTemporaryDir dir;
    StoreConfig cfg;
    cfg.dir = dir.path();
    const Run r = run({QDir(dir.path()).filePath(QStringLiteral("out.csv"))}, cfg);
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.contains(QStringLiteral("no records yet")));
    // Asking for an export must not create the records file as a side effect.
    QVERIFY(!QFile::exists(QDir(dir.path()).filePath(QString::fromLatin1(DOC_RECORDS))));
  }

  // A window's store is open with an operation waiting for its answer.
  void while_a_window_runs() {
    QTemporaryDir dir;
    StoreConfig cfg;
    cfg.dir = dir.path();
    cfg.bench = QStringLiteral("bench-h");
    auto window = Store::open(cfg);
    QVERIFY(window);
    QVERIFY(window->record(entry(QStringLiteral("SN-1"), QDate(2026, 3, 1))));
    QVERIFY(window->record(entry(QStringLiteral("SN-2"), QDate(2026, 3, 2))));
    QVERIFY(window->record(entry(QStringLiteral("SN-1"), QDate(2026, 3, 3))));
    // Begun but not completed, so it is still open while the export reads the same store.
    const auto open = window->begin(entry(QStringLiteral("SN-1"), QDate(2026, 3, 4)));
    QVERIFY(open);
    const QString csv = QDir(dir.path()).filePath(QStringLiteral("out.csv"));
    // Of the four operations, SN-2 fails the serial filter and the SN-1 of March 1 lies before the
    // start date. That leaves March 3 and the open one of March 4, so two are exported; "sn-1"
    // finds them in spite of its case, and the end date is inclusive.
    Run r = run({csv, QStringLiteral("--serial"), QStringLiteral("sn-1"), QStringLiteral("--from"),
                 QStringLiteral("2026-03-02"), QStringLiteral("--to"), QStringLiteral("2026-03-04")},
                cfg);
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.startsWith(QStringLiteral("2 operations exported")), qPrintable(r.out));
    QVERIFY(r.out.contains(QStringLiteral("this bench's records")));
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    QCOMPARE(lines.size(), 4);  // header, two rows, the empty rest
    // Newest first, with the unanswered operation among the rows.
    QVERIFY(lines[1].contains("2026-03-04"));
    QVERIFY(lines[2].contains("2026-03-03"));
    // The window's operation is still waiting, and it can still be answered.
    QVERIFY(window->complete(*open, entry(QStringLiteral("SN-1"), QDate(2026, 3, 4))));
    // A file that cannot be written: non-zero and why.
    r = run({QDir(dir.path()).filePath(QStringLiteral("no/such/out.csv"))}, cfg);
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.contains(QStringLiteral("not written")));
  }
};
// vantor --export-report: the certificate of one tool from the records.
class TestExportReport : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void certificate_from_the_records() {
    QTemporaryDir dir;
    StoreConfig cfg;
    cfg.dir = dir.path();
    cfg.bench = QStringLiteral("bench-r");
    {
      // The inner block releases this handle before the report is made, so here the records are
      // read back after the writer is done.
      auto window = Store::open(cfg);
      QVERIFY(window);
      HistoryEntry e = entry(QStringLiteral("SN-7"), QDate::currentDate());
      e.op = QString::fromLatin1(HIST_OP_POINT_SET);
      e.model = QStringLiteral("VT-110");
      e.series = 0;
      // Three runs with the last one blank. The averages cover the two filled ones: (5.010 +
      // 4.990) / 2 = 5.000 and (1800 + 1802) / 2 = 1801.
      e.params = ojson::parse(R"({"point":4,"speed":800,"target_torque":"5","torques":["5.010","4.990",""],)"
                              R"("average":"5.000","adcs":["1800","1802",""],"average_adc":"1801"})");
      QVERIFY(window->record(e));
    }
    const QString speccfg = QStringLiteral(VANTOR_SOURCE_DIR "/assets/speccfg/spec.cfg");
    const QString pdf = QDir(dir.path()).filePath(QStringLiteral("cert.pdf"));
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    const int code = run_export_report({QStringLiteral("SN-7"), pdf}, cfg, speccfg, QStringLiteral("5"), out, err);
    // Drained ahead of the checks, so the error text is at hand as the failure message when the
    // output is not as expected.
    const QString said = drain(err);
    QCOMPARE(code, 0);
    QVERIFY2(drain(out).startsWith(QStringLiteral("calibration certificate of SN-7 written")), qPrintable(said));
    // The final "-" makes pdftotext print to standard output, where the words can be searched
    // without a second file.
    const PdfToolRun text =
        run_pdf_tool(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), pdf, QStringLiteral("-")});
    QVERIFY2(text.ok, qPrintable(text.error));
    for (const QString& w :
         {QStringLiteral("SN-7"), QStringLiteral("VT-110"), QStringLiteral("5.010"), QStringLiteral("bench-r")})
      QVERIFY2(text.out.contains(w), qPrintable(w));
    // A tool without points, and wrong arguments.
    out = std::tmpfile();
    // The earlier pair was closed by drain, so each further call gets new streams.
    err = std::tmpfile();
    QCOMPARE(run_export_report({QStringLiteral("NONE-1"), pdf}, cfg, speccfg, QStringLiteral("5"), out, err), 1);
    // Drained only to close it; the message is expected on the error stream.
    drain(out);
    QVERIFY(drain(err).contains(QStringLiteral("no operations of NONE-1")));
    out = std::tmpfile();
    err = std::tmpfile();
    // The output file is left out, which is an argument error (2), unlike the unknown serial
    // number above (1).
    QCOMPARE(run_export_report({QStringLiteral("SN-7")}, cfg, speccfg, QStringLiteral("5"), out, err), 2);
    drain(out);
    QVERIFY(drain(err).contains(QStringLiteral("usage:")));
  }
};

VANTOR_TEST(TestExportHistory)
VANTOR_TEST(TestExportReport)
#include "test_headless.moc"

// The capability certificate: its text layer, as a text extraction reads
// it, holds every text drawn (figures, verdict, serial number, report
// number, each reading) in the three languages, and it carries the PDF/A
// identification; a missing reading is marked; long studies go on to more
// pages.

#include "i18n/lang.h"
#include "quality/capreport.h"
#include "support/pdftext.h"
#include "support/testmain.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace quality;

namespace {

// Builds a finished study of 25 runs at a 10 N·m target with 5 % tolerance. Tests then damage a
// copy: they clear a reading, cut the runs short or change the end. Some expected strings depend
// on the values here: run 25 starts 24 × 10 s after 21:00, so it prints 21:04:00, and its ADC
// value is 2800 + 24 = 2824.
CapStudyRecord sample_record(int runs = 25) {
  // The same 25 values as SET_A in test_capstats.cpp, so the figures worked out there (mean
  // 10.0052, Cm 7.00, Cmk 6.92) hold here as well. A longer study takes them again from the start
  // through the modulo below.
  static const double readings[] = {10.02, 9.98,  10.05, 9.97, 10.01, 10.03, 9.99, 10.00, 10.04,
                                    9.96,  10.02, 10.01, 9.98, 10.00, 10.03, 9.99, 10.01, 10.02,
                                    9.97,  10.00, 10.04, 9.98, 10.01, 10.00, 10.02};
  CapStudyRecord r;
  r.header.report_no = QStringLiteral("BENCH7-000043");
  r.header.program_version = QStringLiteral("1.4.2");
  r.header.bench = QStringLiteral("BENCH7");
  r.header.printed = QDateTime(QDate(2026, 12, 18), QTime(22, 0));
  r.header.operator_name = QStringLiteral("Lin Mei");
  r.header.meter_id = QStringLiteral("TM-0815");
  r.header.meter_due = QDate(2027, 6, 30);
  r.header.role = QStringLiteral("Producer");
  r.header.permit = 5;
  r.tool.sn = QStringLiteral("SIM00002");
  r.tool.model = QStringLiteral("VT-110");
  r.tool.series = 1;
  r.tool.series_name = QStringLiteral("扭力 12");
  r.tool.tor_lo = QStringLiteral("1.2");
  r.tool.tor_hi = QStringLiteral("12");
  r.target = QStringLiteral("10");
  // Thousandths of a N·m; the tolerance below is in thousandths of a percent. Each number repeats
  // the text beside it, so change both together or the page and the figures will disagree.
  r.target_milli = 10000;
  r.tol_pct = QStringLiteral("5");
  r.tol_milli_pct = 5000;
  r.planned = runs;
  r.rpm = 800;
  r.started = QDateTime(QDate(2026, 12, 18), QTime(21, 0));
  r.ended = QDateTime(QDate(2026, 12, 18), QTime(21, 20));
  r.end = CapEnd::Complete;
  for (int i = 0; i < runs; ++i) {
    CapRun run;
    run.no = i + 1;
    run.time = r.started.addSecs(10 * i);
    run.adc = 2800 + i;
    run.reading = QString::number(readings[i % 25], 'f', 2);
    // Rounded, not cut off: a decimal such as 10.02 has no exact double, and a product that falls
    // just under 10020 would lose a thousandth in the cast alone.
    run.reading_milli = qint64(std::llround(readings[i % 25] * 1000));
    r.runs.append(run);
  }
  return r;
}

}  // namespace

class TestCapReport : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The language outlives a test function, and the last row of pdf_text_layer leaves it on
  // Simplified Chinese.
  void cleanupTestCase() { current_lang().setup(0); }

  void pdf_text_layer_data() {
    QTest::addColumn<int>("lang");
    QTest::newRow("English") << 0;
    QTest::newRow("Traditional Chinese") << 1;
    QTest::newRow("Simplified Chinese") << 2;
  }
  void pdf_text_layer() {
    QFETCH(int, lang);
    current_lang().setup(lang);
    CapStudyRecord r = sample_record();
    // Text and number are cleared together, since the record holds the reading twice. Run 7 read
    // 9.99, so 24 readings remain, and the smallest and largest, 9.96 and 10.05, are still among
    // them.
    r.runs[6].reading.clear();  // typed later: the certificate marks it missing
    r.runs[6].reading_milli.reset();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cap.pdf"));
    QStringList texts;
    QString error;
    QVERIFY2(write_cap_report_pdf(r, path, &error, &texts), qPrintable(error));
    const PdfToolRun text = pdf_text(path);
    QVERIFY2(text.ok, qPrintable(text.error));
    // Both sides are squeezed before they are compared, because a text extraction may space or
    // break lines differently from the strings as drawn.
    const QString layer = squeezed(text.out);
    for (const QString& t : std::as_const(texts))
      QVERIFY2(layer.contains(squeezed(t)), qPrintable(QStringLiteral("not in the text layer: ") + t));
    const CapStats st = cap_record_stats(r);
    QCOMPARE(int(st.verdict), int(CapVerdict::Incomplete));
    // The loop above shows that whatever was drawn can be read; this list shows that the right
    // things were drawn. The limits are 10 ± 5 %, so 9.5 and 10.5. 25/25 stands beside an N of 24,
    // because the run with no reading was still made. The role is checked up to its bracket, as
    // the level's name after it changes with the language.
    const QStringList wanted{squeezed(fent(QStringLiteral("CAP_REPORT"))),
                             QStringLiteral("BENCH7-000043"),
                             QStringLiteral("SIM00002"),
                             QStringLiteral("VT-110"),
                             QStringLiteral("10.000"),
                             QStringLiteral("±5%"),
                             QStringLiteral("9.5000N·m"),
                             QStringLiteral("10.5000N·m"),
                             QStringLiteral("25/25"),
                             squeezed(fent(QStringLiteral("CAP_N"))) + QStringLiteral("24"),
                             cap_nm_text(st.mean),
                             cap_nm_text(st.s),
                             QStringLiteral("9.960/10.050"),
                             cap_index_text(st.cm),
                             cap_index_text(st.cmk),
                             QStringLiteral("Cm≥1.67,Cmk≥1.33"),
                             squeezed(fent(QStringLiteral("CAP_VERDICT_INCOMPLETE"))),
                             squeezed(fent(QStringLiteral("CAP_MISSING"))),
                             QStringLiteral("2824"),
                             QStringLiteral("21:04:00"),
                             QStringLiteral("Producer(")};
    for (const QString& w : wanted) QVERIFY2(layer.contains(w), qPrintable(QStringLiteral("missing: ") + w));
    const PdfToolRun meta = pdf_meta(path);
    QVERIFY2(meta.ok, qPrintable(meta.error));
    // XMP may write a simple property as an attribute or as an element, so either form counts.
    QVERIFY2(meta.out.contains(QStringLiteral("pdfaid:part=\"1\"")) ||
                 meta.out.contains(QStringLiteral("<pdfaid:part>1</pdfaid:part>")),
             qPrintable(meta.out));
  }

  // The verdict on the page follows the figures, and an early end says why.
  void verdict_on_page_data() {
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("runs");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("why");
    // A complete study is judged by its figures, so the reason names the limits. The two rows
    // after it stop at 7 and 3 of 25 planned runs, and there the reason names what ended the
    // study.
    QTest::newRow("complete") << int(CapEnd::Complete) << 25 << "CAP_VERDICT_PASS"
                              << "CAP_WHY_LIMITS";
    QTest::newRow("fault") << int(CapEnd::Fault) << 7 << "CAP_VERDICT_INCOMPLETE"
                           << "CAP_END_FAULT";
    QTest::newRow("lost") << int(CapEnd::Lost) << 3 << "CAP_VERDICT_INCOMPLETE"
                          << "CAP_END_LOST";
  }
  void verdict_on_page() {
    QFETCH(int, end);
    QFETCH(int, runs);
    QFETCH(QString, verdict);
    QFETCH(QString, why);
    CapStudyRecord r = sample_record(25);
    // Only the list of runs is cut; the planned number stays 25, as in a study that ended early.
    r.runs = r.runs.mid(0, runs);
    r.end = CapEnd(end);
    r.fault = end == int(CapEnd::Fault) ? 12 : 0;
    // The tiny image merely gives the painter something to draw on. The checks read the collected
    // texts, not the pixels.
    QImage img(10, 10, QImage::Format_RGB32);
    QPainter p(&img);
    QStringList texts;
    draw_cap_report_page(p, r, QRectF(0, 0, 10, 10), 0, &texts);
    // value(0) gives an empty string when no text holds the label, so the check below fails with a
    // message where an index would run out of range.
    const QString line = texts.filter(fent(QStringLiteral("REPORT_VERDICT"))).value(0);
    QVERIFY2(line.endsWith(fent(verdict)), qPrintable(line));
    // One call serves the three rows: err is the fault code, lo and hi are the least Cm and Cmk.
    // The sample record sets no minimums, so 1.67 and 1.33 are its defaults.
    const QString reason = fent(why, {{QStringLiteral("err"), r.fault},
                                      {QStringLiteral("lo"), QStringLiteral("1.67")},
                                      {QStringLiteral("hi"), QStringLiteral("1.33")}});
    QVERIFY2(texts.contains(reason), qPrintable(reason));
  }

  // The call returns the number of pages whichever page it draws, and pages count from 0, so index
  // 2 is the third. It must begin at run 157, right after the second page's last run, and hold the
  // remaining 44. contains() compares whole strings, so an ADC value with the same digits inside
  // it can't match.
  void long_study_pages() {
    const CapStudyRecord r = sample_record(200);
    QImage img(10, 10, QImage::Format_RGB32);
    QPainter p(&img);
    QCOMPARE(draw_cap_report_page(p, r, QRectF(0, 0, 10, 10), 0), 3);
    QStringList texts;
    draw_cap_report_page(p, r, QRectF(0, 0, 10, 10), 2, &texts);
    QVERIFY(texts.contains(QStringLiteral("157")));  // runs 157 to 200 on the third page
    QVERIFY(texts.contains(QStringLiteral("200")));
    QVERIFY(!texts.contains(QStringLiteral("156")));
  }
};

VANTOR_TEST(TestCapReport)
#include "test_capreport.moc"

// The calibration certificate: mean, range, deviation and pass or fail of a
// point from a table of cases (exact decimals, rounding half away from zero,
// the printed tolerance's edge), the verdict, the points left out and their
// order, and the PDF/A file: its text layer as a text extraction reads it
// holds every text drawn, in the three languages, and it carries the PDF/A
// identification; and the first page as an image.

#include "i18n/lang.h"
#include "records/calreport.h"
#include "support/pdftext.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace records;

namespace {

// The third ADC reading is left empty, as for a point measured twice. The time follows from the
// number, so point 4 reads 21:14, which the PDF test looks for; a number of 50 or more would give
// an invalid time.
CalPointInput point(int no, const QString& target, const QStringList& torques) {
  return CalPointInput{no,
                       800,
                       target,
                       torques,
                       {QStringLiteral("1200"), QStringLiteral("1210"), QString()},
                       QStringLiteral("1205"),
                       QDateTime(QDate(2026, 12, 18), QTime(21, 10 + no))};
}

CertHeader sample_header() {
  CertHeader h;
  h.report_no = QStringLiteral("BENCH7-000042");
  h.program_version = QStringLiteral("1.4.2");
  h.bench = QStringLiteral("BENCH7");
  h.printed = QDateTime(QDate(2026, 12, 18), QTime(22, 0));
  h.operator_name = QStringLiteral("Lin Mei");
  h.meter_id = QStringLiteral("TM-0815");
  h.meter_due = QDate(2027, 6, 30);
  // A role's fixed text, which stays as it is in each language; only the level's name, taken from
  // the permit, is translated.
  h.role = QStringLiteral("§ 設定人員");
  h.permit = 8;
  return h;
}

// A certificate that fails on purpose: point 4 has a mean of 10.05 against 10, +0.50 %, but point
// 3 has 5.35 against 5, +7.00 %. The tolerance is left at its default. Several tests rely on these
// numbers, so a change here reaches the PDF texts and the verdicts.
CalReportInput sample_input() {
  CalReportInput in;
  in.header = sample_header();
  in.tool.sn = QStringLiteral("SIM00001");
  in.tool.model = QStringLiteral("VT-110");
  in.tool.firmware = QStringLiteral("1.023");
  in.tool.lcd = QStringLiteral("2.005");
  in.tool.mac = QStringLiteral("02:a0:b0:c0:d0:01");
  in.tool.series = 2;
  in.tool.series_name = QStringLiteral("扭力 12");
  in.tool.tor_lo = QStringLiteral("1.2");
  in.tool.tor_hi = QStringLiteral("12");
  // The points this tool's series has to have. The verdict measures the set points against this
  // list, so a test that changes the one must mind the other.
  in.series_points = {4, 3};
  in.points = {point(4, QStringLiteral("10"), {QStringLiteral("10.2"), QStringLiteral("9.9"), QStringLiteral("10.05")}),
               point(3, QStringLiteral("5"), {QStringLiteral("5.4"), QStringLiteral("5.3"), QString()})};
  CalRunInput run;
  run.time = QDateTime(QDate(2026, 12, 18), QTime(21, 50));
  run.count = 3;
  run.torque = QStringLiteral("5.000");
  run.speed = 800;
  // Pairs of error code and ADC value. The second run failed with code 5 and prints as err(5) in
  // place of a value.
  run.runs = {{0, 1234}, {5, 0}, {0, 1250}};
  run.result = QStringLiteral("Confirmed");
  in.run = run;
  return in;
}

}  // namespace

class TestCalReport : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Some tests compare against texts of the current language without choosing one, so start from
  // English.
  void initTestCase() { current_lang().setup(0); }
  void cleanupTestCase() { current_lang().setup(0); }

  // The parser is exact or refuses. Zeros past the third decimal lose nothing and are accepted,
  // while 1.0005 would have to be rounded and gives no value at all, just like letters or an empty
  // text.
  void milli_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("milli");
    QTest::addColumn<bool>("ok");
    QTest::newRow("whole") << QStringLiteral("12") << qint64(12000) << true;
    QTest::newRow("3 decimals") << QStringLiteral("1.001") << qint64(1001) << true;
    QTest::newRow("trailing zeros") << QStringLiteral("1.50000") << qint64(1500) << true;
    QTest::newRow("negative") << QStringLiteral("-0.5") << qint64(-500) << true;
    QTest::newRow("point alone") << QStringLiteral("3.") << qint64(3000) << true;
    QTest::newRow("4 decimals") << QStringLiteral("1.0005") << qint64(0) << false;
    QTest::newRow("letters") << QStringLiteral("err(5)") << qint64(0) << false;
    QTest::newRow("empty") << QString() << qint64(0) << false;
  }
  void milli() {
    QFETCH(QString, text);
    QFETCH(qint64, milli);
    QFETCH(bool, ok);
    const auto v = milli_of(text);
    QCOMPARE(bool(v), ok);
    // The optional is read only where a value is expected; its presence was compared on the line
    // before.
    if (ok) QCOMPARE(*v, milli);
  }

  // Each point's numbers as the report prints them.
  void point_numbers_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("torques");
    QTest::addColumn<QString>("tol");
    QTest::addColumn<QString>("mean");
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("deviation");
    QTest::addColumn<bool>("pass");
    // A deviation of zero prints without a sign; the others carry a plus or minus.
    QTest::newRow("on target") << "5" << QStringList{"5", "5", "5"} << "5"
                               << "5.000"
                               << "0.000"
                               << "0.00" << true;
    // 30.15 / 3 = 10.050; the range is 10.2 - 9.9 = 0.300; the deviation is 0.05 / 10 = 0.50 %.
    QTest::newRow("three values") << "10" << QStringList{"10.2", "9.9", "10.05"} << "5"
                                  << "10.050"
                                  << "0.300"
                                  << "+0.50" << true;
    // 1.0005 rounds half away from zero to 1.001; the deviation is that of
    // the printed mean, so the page adds up.
    QTest::newRow("empty third, mean rounded up") << "1" << QStringList{"1.000", "1.001", ""} << "5"
                                                  << "1.001"
                                                  << "0.001"
                                                  << "+0.10" << true;
    // The mean is 2.0015 and prints as 2.002. Taken from the printed mean, the deviation is 0.002
    // / 2 = 0.10 %; from the unrounded one it would be 0.075 % and print as 0.08.
    QTest::newRow("mean half away") << "2" << QStringList{"2.000", "2.003", ""} << "5"
                                    << "2.002"
                                    << "0.003"
                                    << "+0.10" << true;
    // Empty torques are skipped, not counted as zero, wherever they stand in the list. A single
    // value has range 0, and -0.1 / 2 is exactly -5.00 %, which is still within the tolerance.
    QTest::newRow("one value") << "2" << QStringList{"", "1.9", ""} << "5"
                               << "1.900"
                               << "0.000"
                               << "-5.00" << true;
    // One thousandth lower than the row before: -0.101 / 2 = -5.05 %.
    QTest::newRow("just over") << "2" << QStringList{"1.899", "", ""} << "5"
                               << "1.899"
                               << "0.000"
                               << "-5.05" << false;
    QTest::newRow("above") << "5" << QStringList{"5.4", "5.3", ""} << "5"
                           << "5.350"
                           << "0.100"
                           << "+7.00" << false;
    // The mean alone is judged. The 10.2 is 2 % over the target, four times the tolerance here,
    // and the point still passes because the mean's deviation of 0.50 % is on the edge.
    QTest::newRow("tighter tolerance") << "10" << QStringList{"10.2", "9.9", "10.05"} << "0.5"
                                       << "10.050"
                                       << "0.300"
                                       << "+0.50" << true;
    // 10.0503 prints as 10.050, +0.50 %: on the edge, so it passes.
    QTest::newRow("tighter, printed on the edge") << "10" << QStringList{"10.2", "9.9", "10.051"} << "0.5"
                                                  << "10.050"
                                                  << "0.300"
                                                  << "+0.50" << true;
    // +5.0033 % prints as +5.00 %: the printed deviation decides, so the
    // row never reads "+5.00 %  Fail".
    QTest::newRow("printed +5.00 passes") << "30" << QStringList{"31.501", "", ""} << "5"
                                          << "31.501"
                                          << "0.000"
                                          << "+5.00" << true;
    // The same rule below the target: -1.501 / 30 = -5.0033 % prints as -5.00.
    QTest::newRow("printed -5.00 passes") << "30" << QStringList{"28.499", "", ""} << "5"
                                          << "28.499"
                                          << "0.000"
                                          << "-5.00" << true;
    // One thousandth further: 1.502 / 30 = 5.0067 %, which now prints as +5.01 and is over.
    QTest::newRow("printed +5.01 fails") << "30" << QStringList{"31.502", "", ""} << "5"
                                         << "31.502"
                                         << "0.000"
                                         << "+5.01" << false;
    // The tolerance keeps its three decimals: a printed 5.00 is over 4.999. Rounding the tolerance
    // to two places as well would let this row pass.
    QTest::newRow("tolerance with 3 decimals") << "30" << QStringList{"31.501", "", ""} << "4.999"
                                               << "31.501"
                                               << "0.000"
                                               << "+5.00" << false;
    // 0.001 / 3 = 0.0333 % rounds down to 0.03; in the next row -0.002 / 3 = -0.0667 % rounds away
    // from zero to -0.07.
    QTest::newRow("rounding of the deviation") << "3" << QStringList{"3.001", "", ""} << "5"
                                               << "3.001"
                                               << "0.000"
                                               << "+0.03" << true;
    QTest::newRow("negative rounding") << "3" << QStringList{"2.998", "", ""} << "5"
                                       << "2.998"
                                       << "0.000"
                                       << "-0.07" << true;
    // An empty expected mean tells point_numbers that no row may come back at all.
    QTest::newRow("4 decimals") << "3" << QStringList{"2.9995", "", ""} << "5"
                                << ""
                                << ""
                                << "" << false;
    // A hand-edited history or settings file may hold the largest numbers
    // a torque takes: the products stay exact.
    QTest::newRow("largest numbers") << "999999999" << QStringList{"0.001", "999999999"} << "999999999"
                                     << "499999999.501"
                                     << "999999998.999"
                                     << "-50.00" << true;
    // The opposite end: the smallest target makes the largest deviation, 999999999.998 / 0.001 ×
    // 100, and the printed number must keep each of its digits.
    QTest::newRow("largest, smallest target") << "0.001" << QStringList{"999999999.999", "999999999.999"} << "5"
                                              << "999999999.999"
                                              << "0.000"
                                              << "+99999999999800.00" << false;
  }
  void point_numbers() {
    QFETCH(QString, target);
    QFETCH(QStringList, torques);
    QFETCH(QString, tol);
    QFETCH(QString, mean);
    QFETCH(QString, range);
    QFETCH(QString, deviation);
    QFETCH(bool, pass);
    // The tolerance goes through the same parser as the torques, so both are exact thousandths. A
    // row whose tolerance can't be read stops here and is not taken for a failing point.
    const auto tol_milli = milli_of(tol);
    QVERIFY(tol_milli);
    const auto row = cal_point_row(point(4, target, torques), *tol_milli);
    if (mean.isEmpty()) {
      QVERIFY(!row);  // a torque with more than 3 decimals is not what was set
      return;
    }
    QVERIFY(row);
    QCOMPARE(row->mean, mean);
    QCOMPARE(row->range, range);
    QCOMPARE(row->deviation, deviation);
    QCOMPARE(row->pass, pass);
  }

  // Unreadable points are left out; the rest come highest point first; a
  // tolerance that cannot be read is the default.
  void report_points() {
    // Three bad points are added to the two good ones: a target of 0, to which no deviation in
    // percent can be given, a point with no torque, and a target that is no number. The last one
    // also carries number 4, so it must neither push out the real point 4 nor appear beside it.
    CalReportInput in = sample_input();
    in.points.prepend(point(2, QStringLiteral("0"), {QStringLiteral("1")}));
    in.points.append(point(1, QStringLiteral("3"), {QString(), QString(), QString()}));
    in.points.append(point(4, QStringLiteral("x"), {QStringLiteral("1")}));
    in.tol_pct = QStringLiteral("five");
    const CalReport r = build_cal_report(in);
    QCOMPARE(r.tol_pct, QStringLiteral("5"));
    QCOMPARE(r.points.size(), 2);
    QCOMPARE(r.points[0].point, 4);
    QCOMPARE(r.points[1].point, 3);
    QCOMPARE(r.points[1].pass, false);
    // An empty input is allowed and gives a report without points.
    QVERIFY(build_cal_report(CalReportInput{}).points.isEmpty());
  }

  // The verdict: every point of the series set and passing; one failing;
  // one missing; points the series does not have; no series known.
  void verdict_data() {
    QTest::addColumn<QList<int>>("series");
    QTest::addColumn<QList<int>>("points");  // point numbers set; negative: set and failing
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QList<int>>("missing");
    QTest::newRow("complete") << QList<int>{4, 3, 2, 1} << QList<int>{4, 3, 2, 1} << int(CalVerdict::Pass)
                              << QList<int>{};
    QTest::newRow("one of two") << QList<int>{4, 3} << QList<int>{4} << int(CalVerdict::Incomplete) << QList<int>{3};
    QTest::newRow("one failing") << QList<int>{4, 3, 2, 1} << QList<int>{4, -3, 2, 1} << int(CalVerdict::Fail)
                                 << QList<int>{};
    // A failing point outweighs missing ones in the verdict, but the missing points are still
    // listed, in the order of the series.
    QTest::newRow("failing and incomplete")
        << QList<int>{4, 3, 2} << QList<int>{-4} << int(CalVerdict::Fail) << QList<int>{3, 2};
    // Point 2 isn't in this series, so it can't stand in for point 3, although two points are set
    // and two are wanted.
    QTest::newRow("a point of no use") << QList<int>{4, 3} << QList<int>{4, 2} << int(CalVerdict::Incomplete)
                                       << QList<int>{3};
    // Without a series nobody can say which points are due: nothing is listed as missing, yet the
    // certificate can't pass either.
    QTest::newRow("series not known") << QList<int>{} << QList<int>{4, 3} << int(CalVerdict::Incomplete)
                                      << QList<int>{};
    QTest::newRow("nothing set") << QList<int>{4} << QList<int>{} << int(CalVerdict::Incomplete) << QList<int>{4};
  }
  void verdict() {
    QFETCH(QList<int>, series);
    QFETCH(QList<int>, points);
    QFETCH(int, verdict);
    QFETCH(QList<int>, missing);
    CalReportInput in = sample_input();
    in.series_points = series;
    in.points.clear();
    // The sign carries the outcome and the absolute value the number. 5.3 is 6 % over the target
    // of 5 and fails at the default tolerance; 5.01 is 0.20 % over and passes.
    for (int no : points)
      in.points.append(point(std::abs(no), QStringLiteral("5"),
                             {no < 0 ? QStringLiteral("5.3") : QStringLiteral("5.01"), QString(), QString()}));
    const CalReport r = build_cal_report(in);
    QCOMPARE(int(r.verdict), verdict);
    QCOMPARE(r.missing, missing);
  }

  // The points of a certificate from the service history: a factory reset
  // in between sets the points before it aside, a refused reset does not,
  // points of another series and of another tool do not count; then the
  // verdict of what is left.
  void history_reset_in_between_data() {
    QTest::addColumn<QStringList>("ops");  // "set N", "set N other", "reset", "reset refused", "run", "set N tool2"
    QTest::addColumn<QList<int>>("points");
    QTest::addColumn<bool>("run");
    QTest::addColumn<int>("verdict");
    QTest::newRow("all set") << QStringList{"set 4", "set 3"} << QList<int>{4, 3} << false << int(CalVerdict::Pass);
    // The reset sets aside the calibration run as well as the points; only the point set after it
    // counts, so point 3 is missing.
    QTest::newRow("reset in between") << QStringList{"set 4", "set 3", "run", "reset", "set 4"} << QList<int>{4}
                                      << false << int(CalVerdict::Incomplete);
    // Point 4 appears once although it was set twice, because the first setting lies before the
    // reset. The run comes after the reset and is kept.
    QTest::newRow("set again after the reset")
        << QStringList{"set 4", "reset", "set 4", "set 3", "run"} << QList<int>{4, 3} << true << int(CalVerdict::Pass);
    QTest::newRow("reset refused") << QStringList{"set 4", "set 3", "reset refused"} << QList<int>{4, 3} << false
                                   << int(CalVerdict::Pass);
    QTest::newRow("another series") << QStringList{"set 4", "set 3 other"} << QList<int>{4} << false
                                    << int(CalVerdict::Incomplete);
    QTest::newRow("another tool") << QStringList{"set 4", "set 3 tool2"} << QList<int>{4} << false
                                  << int(CalVerdict::Incomplete);
  }
  // Turns each row's short words into history entries, lets pick_cal_history choose among them,
  // and then builds the report from the choice, so selection and verdict are tested together.
  void history_reset_in_between() {
    QFETCH(QStringList, ops);
    QFETCH(QList<int>, points);
    QFETCH(bool, run);
    QFETCH(int, verdict);
    QList<HistoryEntry> entries;
    QDateTime t(QDate(2026, 12, 18), QTime(8, 0), Qt::UTC);
    for (const QString& op : ops) {
      const QStringList w = op.split(QLatin1Char(' '));
      HistoryEntry e;
      // Moves the clock on by a minute and stamps the entry with it. The entries thus run from
      // oldest to newest, and each lies clearly before or after a reset.
      e.time = t = t.addSecs(60);
      // SIM00001 and series 2 are those of sample_input; entries with another number or series
      // belong to a tool or setting the certificate isn't about.
      e.sn = w.contains(QStringLiteral("tool2")) ? QStringLiteral("SIM00002") : QStringLiteral("SIM00001");
      e.series = w.contains(QStringLiteral("other")) ? 1 : 2;
      // A refused operation differs from a carried-out one in its result alone, so the selection
      // has to read the result and not just the kind of entry.
      e.result = QString::fromLatin1(w.contains(QStringLiteral("refused")) ? HIST_RES_ERROR : HIST_RES_CONFIRMED);
      if (w[0] == QLatin1String("set")) {
        e.op = QString::fromLatin1(HIST_OP_POINT_SET);
        // The torques average 5.000 on a target of 5, so each point that is picked passes and the
        // verdict depends only on which points were picked.
        e.params = {{"point", w[1].toInt()},       {"speed", 800},     {"target_torque", "5"},
                    {"torques", {"5.01", "4.99"}}, {"adcs", {"1200"}}, {"average_adc", "1200"}};
      } else if (w[0] == QLatin1String("reset")) {
        e.op = QString::fromLatin1(HIST_OP_FACTORY_RESET);
      } else {
        e.op = QString::fromLatin1(HIST_OP_CALI_RUN);
        // The braces decide the JSON: the inner pair holding err and adc is one object, and the
        // pair around it makes runs an array with that single object.
        e.params = {{"count", 1}, {"torque", "5"}, {"speed", 800}, {"runs", {{{"err", 0}, {"adc", 1234}}}}};
      }
      entries.append(e);
    }
    CalReportInput in = sample_input();
    // The sample's own points and run must go first, or they would be taken for something found in
    // the history.
    in.points.clear();
    in.run.reset();
    pick_cal_history(in, entries, {});
    QList<int> got;
    for (const CalPointInput& p : in.points) got.append(p.point);
    // Which points were chosen is tested here, not their order; build_cal_report has its own test
    // for that. Comparing whole lists also shows a point picked twice.
    std::sort(got.begin(), got.end(), std::greater<int>());
    QCOMPARE(got, points);
    QCOMPARE(bool(in.run), run);
    // Judged against the sample's series of points 4 and 3.
    QCOMPARE(int(build_cal_report(in).verdict), verdict);
    for (const CalPointInput& p : in.points) QVERIFY(p.time.isValid());
  }

  // A text layer entry the font subset named after a Kangxi radical or a
  // tab is mended in place; other entries and every other byte stay.
  void text_layer_mended() {
    // A small character map with each kind of entry. A list and a range of one code are mended.
    // The range 0006 to 0008 must stay, since its codes count up from the first value and a new
    // start would rename all three. In the last map line the left side is a code, not a character,
    // and stays; so does the text after the end of the map.
    const QByteArray cmap =
        "stream\nbegincmap\n2 beginbfrange\n<0000> <0000> <0000>\n"
        "<0001> <0004> [<0053> <2F12> <0009> <2F00> ]\n<0005> <0005> <2F08>\n"
        "<0006> <0008> <2F12>\nendbfrange\n1 beginbfchar\n<2F12> <2F12>\nendbfchar\n"
        "endcmap\nendstream <2F12>";
    // Each replacement has four hex digits like the one it replaces, so the length doesn't change.
    // A PDF finds its objects by byte offset, and a longer or shorter entry would shift those
    // behind it.
    const QByteArray want =
        "stream\nbegincmap\n2 beginbfrange\n<0000> <0000> <0000>\n"
        "<0001> <0004> [<0053> <529B> <0020> <4E00> ]\n<0005> <0005> <4EBA>\n"
        "<0006> <0008> <2F12>\nendbfrange\n1 beginbfchar\n<2F12> <529B>\nendbfchar\n"
        "endcmap\nendstream <2F12>";
    QCOMPARE(mend_pdf_text_layer(cmap), want);
  }

  // The PDF/A file as a text extraction reads it: every text drawn is in
  // its text layer, the serial number, the MAC address and every number
  // among them; the XMP metadata names PDF/A-1b.
  void pdf_text_layer_data() {
    // Title and level are written out here and not fetched through fent, so a wrong or missing
    // translation shows up instead of being compared with itself.
    QTest::addColumn<int>("lang");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("level");
    QTest::newRow("English") << 0 << QStringLiteral("Calibration Report") << QStringLiteral("Configuration");
    QTest::newRow("Traditional Chinese") << 1 << QStringLiteral("校正報告") << QStringLiteral("設定");
    QTest::newRow("Simplified Chinese") << 2 << QStringLiteral("校准报告") << QStringLiteral("设置");
  }
  void pdf_text_layer() {
    QFETCH(int, lang);
    QFETCH(QString, title);
    QFETCH(QString, level);
    // Set before the report is built and drawn, so that no text is taken in the previous row's
    // language.
    current_lang().setup(lang);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    const CalReport r = build_cal_report(sample_input());
    QCOMPARE(int(r.verdict), int(CalVerdict::Fail));  // point 3 is 7 % over
    QStringList texts;
    QString error;
    QVERIFY2(write_cal_report_pdf(r, path, &error, &texts), qPrintable(error));
    // No half-written neighbour of the report may be left in the folder.
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".tmp")));
    const PdfToolRun text = pdf_text(path);
    QVERIFY2(text.ok, qPrintable(text.error));
    const QString layer = squeezed(text.out);
    // as_const keeps the loop from detaching, and so copying, the shared list.
    for (const QString& t : std::as_const(texts))
      QVERIFY2(layer.contains(squeezed(t)), qPrintable(QStringLiteral("not in the text layer: ") + t));
    // What an archive is searched by, and the numbers of the table.
    const QStringList wanted{squeezed(title),
                             QStringLiteral("BENCH7-000042"),
                             QStringLiteral("SIM00001"),
                             QStringLiteral("VT-110"),
                             QStringLiteral("02:a0:b0:c0:d0:01"),
                             QStringLiteral("1.2~12N·m"),
                             QStringLiteral("§設定人員(") + level + QStringLiteral(")"),
                             QStringLiteral("TM-0815"),
                             QStringLiteral("2027-06-30"),
                             QStringLiteral("2026-12-1821:14"),
                             QStringLiteral("10.050"),
                             QStringLiteral("0.300"),
                             QStringLiteral("+0.50"),
                             QStringLiteral("5.350"),
                             QStringLiteral("+7.00"),
                             QStringLiteral("1200/1210"),
                             QStringLiteral("err(5)"),
                             QStringLiteral("1250"),
                             QStringLiteral("1.4.2"),
                             squeezed(fent(QStringLiteral("REPORT_VERDICT_FAIL"))),
                             QStringLiteral("扭力12")};
    for (const QString& w : wanted) QVERIFY2(layer.contains(w), qPrintable(QStringLiteral("missing: ") + w));
    const PdfToolRun meta = pdf_meta(path);
    QVERIFY2(meta.ok, qPrintable(meta.error));
    QVERIFY2(meta.out.contains(QStringLiteral("pdfaid:part=\"1\"")) ||
                 meta.out.contains(QStringLiteral("<pdfaid:part>1</pdfaid:part>")),
             qPrintable(meta.out));
    QVERIFY(meta.out.contains(QStringLiteral("pdfaid:conformance")));
  }

  // A meter whose calibration was due before the day of printing gets a
  // warning across the page; one due that day does not.
  void meter_overdue_warning_data() {
    // The dates are set against the printing date in sample_header, 18 December 2026.
    QTest::addColumn<QDate>("due");
    QTest::addColumn<bool>("warned");
    QTest::newRow("due later") << QDate(2027, 1, 1) << false;
    QTest::newRow("due today") << QDate(2026, 12, 18) << false;
    QTest::newRow("due yesterday") << QDate(2026, 12, 17) << true;
    // Without a date nothing can be overdue, so a meter whose due date was left empty brings no
    // warning.
    QTest::newRow("not typed") << QDate() << false;
  }
  void meter_overdue_warning() {
    QFETCH(QDate, due);
    QFETCH(bool, warned);
    CalReportInput in = sample_input();
    in.header.meter_due = due;
    QImage img(10, 10, QImage::Format_RGB32);
    QPainter p(&img);
    QStringList texts;
    draw_cal_report_page(p, build_cal_report(in), QRectF(0, 0, 10, 10), 0, &texts);
    // Built from the same date as the report. An invalid date gives an empty text here, and the
    // warning must be absent in that form too.
    const QString warning = fent(QStringLiteral("CERT_METER_OVERDUE"),
                                 {{QStringLiteral("value"), due.toString(QStringLiteral("yyyy-MM-dd"))}});
    QCOMPARE(texts.contains(warning), warned);
  }

  // The role's fixed text with the level's name in the report's language,
  // never the role alone.
  void role_and_level_data() {
    QTest::addColumn<int>("lang");
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("permit");
    QTest::addColumn<QString>("shown");
    // The first two rows share role and permit and differ in the language: the role's text stays
    // the same, and the level in brackets follows the language.
    QTest::newRow("config, English") << 0 << "§ 設定人員" << 8 << "§ 設定人員 (Configuration)";
    QTest::newRow("config, Simplified") << 2 << "§ 設定人員" << 8 << "§ 設定人員 (设置)";
    QTest::newRow("producer, Traditional") << 1 << "Producer" << 5 << "Producer (生產)";
    QTest::newRow("maintainer, English") << 0 << "Maintainer" << 3 << "Maintainer (Maintenance)";
    // With no role the result is empty, without a stray pair of brackets.
    QTest::newRow("no login") << 0 << "" << 0 << "";
  }
  void role_and_level() {
    QFETCH(int, lang);
    QFETCH(QString, role);
    QFETCH(int, permit);
    QFETCH(QString, shown);
    current_lang().setup(lang);
    QCOMPARE(role_with_level(role, permit), shown);
  }

  // The folder in the path doesn't exist and isn't created by the writer: the call has to return
  // false and give a reason the user can be shown.
  void unwritable_pdf() {
    QTemporaryDir dir;
    QString error;
    QVERIFY(
        !write_cal_report_pdf(build_cal_report(sample_input()), dir.filePath(QStringLiteral("no/such/r.pdf")), &error));
    QVERIFY(!error.isEmpty());
  }

  // A report written over an old one replaces it whole.
  void pdf_replaces_old_file() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.pdf"));
    {
      // The inner block closes the file, so its contents are written out and the handle is gone
      // before the report takes its place.
      QFile old(path);
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.write("old");
    }
    QVERIFY(write_cal_report_pdf(build_cal_report(sample_input()), path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The start of the file proves that the old bytes are gone, and the listing below that the
    // folder holds nothing beside the report.
    QVERIFY(f.readAll().startsWith("%PDF-"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("r.pdf")});
  }

  // A long run goes on to further pages.
  void long_run_pages() {
    CalReportInput in = sample_input();
    in.run->runs.clear();
    // The ADC value gives away the run: run n prints 999 + n, so run 1 is 1000, run 156 is 1155
    // and run 200 is 1199.
    for (int i = 0; i < 200; ++i) in.run->runs.append({0, 1000 + i});
    const CalReport r = build_cal_report(in);
    QImage img(10, 10, QImage::Format_RGB32);
    QPainter p(&img);
    QStringList texts;
    // Drawing the first page already tells the number of pages: one for the points, one with 156
    // runs and one with the other 44.
    const int pages = draw_cal_report_page(p, r, QRectF(0, 0, 10, 10), 0, &texts);
    QCOMPARE(pages, 3);
    QVERIFY(!texts.contains(QStringLiteral("1000")));  // the runs follow the points' page
    // Emptied before each page, so that a text from an earlier page can't satisfy a check or spoil
    // one.
    texts.clear();
    draw_cal_report_page(p, r, QRectF(0, 0, 10, 10), 1, &texts);
    QVERIFY(texts.contains(QStringLiteral("1000")));
    QVERIFY(texts.contains(QStringLiteral("1155")));  // run 156, the last of page 2
    // The first run of the third page must not be on the second as well; the check after the next
    // page finds it there, so none is lost or shown twice at the break.
    QVERIFY(!texts.contains(QStringLiteral("1156")));
    texts.clear();
    draw_cal_report_page(p, r, QRectF(0, 0, 10, 10), 2, &texts);
    QVERIFY(texts.contains(QStringLiteral("1156")));
    QVERIFY(texts.contains(QStringLiteral("1199")));
  }

  // The first page as an image: A4 proportions and not blank.
  void page_image() {
    const QImage img = cal_report_page_image(build_cal_report(sample_input()), 600);
    QCOMPARE(img.width(), 600);
    // A4 is 210 by 297 mm, and 600 × 297 / 210 = 848.6, rounded up.
    QCOMPARE(img.height(), 849);
    int dark = 0;
    // Looks at each third pixel both ways, 200 × 283 = 56600 points. Text covers little of a page,
    // so a few hundred dark points are enough to tell it from a blank one.
    for (int y = 0; y < img.height(); y += 3)
      for (int x = 0; x < img.width(); x += 3)
        if (qGray(img.pixel(x, y)) < 128) ++dark;
    QVERIFY(dark > 200);
  }
};

// The class is declared in a source file, so its meta-object code has to be included below it;
// without that include the Q_OBJECT class wouldn't link.
VANTOR_TEST(TestCalReport)
#include "test_calreport.moc"

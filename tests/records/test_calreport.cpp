// The calibration report: mean, range, deviation and pass or fail of a point
// from a table of cases (exact decimals, the tolerance's edge), the points
// left out and their order, and the PDF: written, non-empty, with the numbers
// drawn from the report's data, in the current language; and the first page
// as an image.

#include "i18n/lang.h"
#include "records/calreport.h"
#include "support/testmain.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace records;

namespace {

CalPointInput point(int no, const QString& target, const QStringList& torques) {
  return CalPointInput{
      no, 800, target, torques, {QStringLiteral("1200"), QStringLiteral("1210"), QString()}, QStringLiteral("1205")};
}

CalReportInput sample_input() {
  CalReportInput in;
  in.sn = QStringLiteral("VT0001");
  in.model = QStringLiteral("VT-12");
  in.firmware = QStringLiteral("1.023");
  in.lcd = QStringLiteral("2.005");
  in.mac = QStringLiteral("02:00:00:00:00:01");
  in.series = 2;
  in.series_name = QStringLiteral("扭力 12");
  in.tor_lo = QStringLiteral("1.2");
  in.tor_hi = QStringLiteral("12");
  in.date = QDateTime(QDate(2026, 12, 18), QTime(22, 0));
  in.role = QStringLiteral("Maintainer");
  in.points = {point(4, QStringLiteral("10"), {QStringLiteral("10.2"), QStringLiteral("9.9"), QStringLiteral("10.05")}),
               point(3, QStringLiteral("5"), {QStringLiteral("5.4"), QStringLiteral("5.3"), QString()})};
  CalRunInput run;
  run.time = QDateTime(QDate(2026, 12, 18), QTime(21, 50));
  run.count = 3;
  run.torque = QStringLiteral("5.000");
  run.speed = 800;
  run.runs = {{0, 1234}, {5, 0}, {0, 1250}};
  run.result = QStringLiteral("Confirmed");
  in.run = run;
  return in;
}

}  // namespace

class TestCalReport : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }
  void cleanupTestCase() { current_lang().setup(0); }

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
    QTest::newRow("on target") << "5" << QStringList{"5", "5", "5"} << "5"
                               << "5.000"
                               << "0.000"
                               << "0.00" << true;
    QTest::newRow("three values") << "10" << QStringList{"10.2", "9.9", "10.05"} << "5"
                                  << "10.050"
                                  << "0.300"
                                  << "+0.50" << true;
    // 1.0005 is shown with 3 decimals as the window shows it; the deviation is exact.
    QTest::newRow("empty third") << "1" << QStringList{"1.000", "1.001", ""} << "5"
                                 << "1.000"
                                 << "0.001"
                                 << "+0.05" << true;
    QTest::newRow("one value") << "2" << QStringList{"", "1.9", ""} << "5"
                               << "1.900"
                               << "0.000"
                               << "-5.00" << true;
    QTest::newRow("just over") << "2" << QStringList{"1.899", "", ""} << "5"
                               << "1.899"
                               << "0.000"
                               << "-5.05" << false;
    QTest::newRow("above") << "5" << QStringList{"5.4", "5.3", ""} << "5"
                           << "5.350"
                           << "0.100"
                           << "+7.00" << false;
    QTest::newRow("tighter tolerance") << "10" << QStringList{"10.2", "9.9", "10.05"} << "0.5"
                                       << "10.050"
                                       << "0.300"
                                       << "+0.50" << true;
    QTest::newRow("tighter, just over") << "10" << QStringList{"10.2", "9.9", "10.051"} << "0.5"
                                        << "10.050"
                                        << "0.300"
                                        << "+0.50" << false;
    QTest::newRow("rounding of the deviation") << "3" << QStringList{"3.001", "", ""} << "5"
                                               << "3.001"
                                               << "0.000"
                                               << "+0.03" << true;
    QTest::newRow("negative rounding") << "3" << QStringList{"2.998", "", ""} << "5"
                                       << "2.998"
                                       << "0.000"
                                       << "-0.07" << true;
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
    QVERIFY(build_cal_report(CalReportInput{}).points.isEmpty());
  }

  // The PDF is written and carries the report's numbers; the texts drawn
  // are those of the data, in the current language.
  void pdf_written_data() {
    QTest::addColumn<int>("lang");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("pass");
    QTest::newRow("English") << 0 << QStringLiteral("Calibration Report") << QStringLiteral("Pass");
    QTest::newRow("Traditional Chinese") << 1 << QStringLiteral("校正報告") << QStringLiteral("合格");
    QTest::newRow("Simplified Chinese") << 2 << QStringLiteral("校准报告") << QStringLiteral("合格");
  }
  void pdf_written() {
    QFETCH(int, lang);
    QFETCH(QString, title);
    QFETCH(QString, pass);
    current_lang().setup(lang);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    const CalReport r = build_cal_report(sample_input());
    QStringList texts;
    QString error;
    QVERIFY2(write_cal_report_pdf(r, path, &error, &texts), qPrintable(error));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray pdf = f.readAll();
    QVERIFY(pdf.startsWith("%PDF-"));
    QVERIFY(pdf.size() > 10000);
    QVERIFY(pdf.contains("/FontFile"));  // the fonts are embedded
    QVERIFY(texts.contains(title));
    QVERIFY(texts.contains(pass));
    for (const CalPointRow& row : r.points) {
      QVERIFY2(texts.contains(row.mean), qPrintable(row.mean));
      QVERIFY2(texts.contains(row.range), qPrintable(row.range));
      QVERIFY2(texts.contains(row.deviation + QStringLiteral(" %")), qPrintable(row.deviation));
    }
    QVERIFY(texts.contains(QStringLiteral("10.050")));
    QVERIFY(texts.contains(QStringLiteral("+7.00 %")));
    QVERIFY(texts.contains(QStringLiteral("err(5)")));
    QVERIFY(texts.contains(QStringLiteral("1250")));
    QVERIFY(texts.contains(QStringLiteral("1200 / 1210")));
  }

  // A long run goes on to further pages.
  void long_run_pages() {
    CalReportInput in = sample_input();
    in.run->runs.clear();
    for (int i = 0; i < 150; ++i) in.run->runs.append({0, 1000 + i});
    const CalReport r = build_cal_report(in);
    QImage img(10, 10, QImage::Format_RGB32);
    QPainter p(&img);
    QStringList texts;
    const int pages = draw_cal_report_page(p, r, QRectF(0, 0, 10, 10), 0, &texts);
    QCOMPARE(pages, 2);
    QVERIFY(texts.contains(QStringLiteral("1026")));   // run 27, the last of page 1
    QVERIFY(!texts.contains(QStringLiteral("1027")));  // run 28 on page 2
    texts.clear();
    draw_cal_report_page(p, r, QRectF(0, 0, 10, 10), 1, &texts);
    QVERIFY(texts.contains(QStringLiteral("1027")));
    QVERIFY(texts.contains(QStringLiteral("1149")));
  }

  void unwritable_pdf() {
    QTemporaryDir dir;
    QString error;
    QVERIFY(
        !write_cal_report_pdf(build_cal_report(sample_input()), dir.filePath(QStringLiteral("no/such/r.pdf")), &error));
    QVERIFY(!error.isEmpty());
  }

  // The first page as an image: A4 proportions and not blank.
  void page_image() {
    const QImage img = cal_report_page_image(build_cal_report(sample_input()), 600);
    QCOMPARE(img.width(), 600);
    QCOMPARE(img.height(), 849);
    int dark = 0;
    for (int y = 0; y < img.height(); y += 3)
      for (int x = 0; x < img.width(); x += 3)
        if (qGray(img.pixel(x, y)) < 128) ++dark;
    QVERIFY(dark > 200);
  }
};

VANTOR_TEST(TestCalReport)
#include "test_calreport.moc"

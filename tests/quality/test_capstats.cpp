// The capability figures of known data sets (mean, s with n - 1, min, max,
// Cm, Cmk, worked out apart from this code), the verdict at the limits as
// printed, no spread inside and outside the limits, and missing readings.

#include "quality/capstats.h"
#include "support/testmain.h"

#include <QTest>

using namespace quality;

using Readings = QList<std::optional<qint64>>;
// Test tables keep their cells by meta type; this makes the list of optional readings known to it
// for addColumn and QFETCH.
Q_DECLARE_METATYPE(Readings)

namespace {

// Takes N·m and gives thousandths, rounded so that a product just under a whole number isn't cut
// down by one. It can't express a missing reading; the edge cases add those by hand.
Readings milli(std::initializer_list<double> vals) {
  Readings out;
  for (double v : vals) out.append(qint64(std::llround(v * 1000)));
  return out;
}

const Readings SET_A = milli({10.02, 9.98,  10.05, 9.97,  10.01, 10.03, 9.99,  10.00, 10.04, 9.96,  10.02, 10.01, 9.98,
                              10.00, 10.03, 9.99,  10.01, 10.02, 9.97,  10.00, 10.04, 9.98,  10.01, 10.00, 10.02});
const Readings SET_B = milli({5.10, 5.22, 4.95, 5.30, 4.88, 5.15, 5.05, 4.92, 5.25, 5.02});
// Small enough to check by hand: the mean is 2.02, the squared differences add up to 0.001, and
// divided by n - 1 = 4 that gives s = √0.00025 = 0.015811.
const Readings SET_C = milli({2.01, 2.03, 2.02, 2.04, 2.00});
const Readings SET_E = milli({10.42, 10.45, 10.44, 10.46, 10.43, 10.45, 10.44});
const Readings SET_F = milli({9.40, 9.42, 9.41, 9.43, 9.44});

}  // namespace

class TestCapStats : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void known_sets_data() {
    QTest::addColumn<Readings>("readings");
    QTest::addColumn<qint64>("target");
    QTest::addColumn<qint64>("tol");  // thousandths of a percent
    QTest::addColumn<QString>("cm_min");
    QTest::addColumn<QString>("cmk_min");
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("s");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("cm");
    QTest::addColumn<double>("cmk");
    QTest::addColumn<int>("verdict");
    // With a 5 % tolerance the limits are 9.5 and 10.5, a width of 1. Cm is the width over 6 s, 1
    // / 0.142956 = 6.995. Cmk takes the nearer limit over 3 s: (10.5 - 10.0052) / 0.071478 =
    // 6.922.
    QTest::newRow("25 runs, capable") << SET_A << qint64(10000) << qint64(5000) << "1.67"
                                      << "1.33" << 10.0052 << 0.023826 << 9.96 << 10.05 << 6.995231 << 6.922480
                                      << int(CapVerdict::Pass);
    // The same readings against 100 thousandths of a percent, which is 0.1 %: the limits close in
    // to 9.99 and 10.01, and Cm falls to 0.02 / 0.142956 = 0.14.
    QTest::newRow("25 runs, tolerance too tight")
        << SET_A << qint64(10000) << qint64(100) << "1.67"
        << "1.33" << 10.0052 << 0.023826 << 9.96 << 10.05 << 0.139905 << 0.067154 << int(CapVerdict::Fail);
    QTest::newRow("10 runs, wide spread")
        << SET_B << qint64(5000) << qint64(5000) << "1.67"
        << "1.33" << 5.084 << 0.144929 << 4.88 << 5.30 << 0.574994 << 0.381796 << int(CapVerdict::Fail);
    QTest::newRow("5 runs") << SET_C << qint64(2000) << qint64(5000) << "1.67"
                            << "1.33" << 2.02 << 0.015811 << 2.00 << 2.04 << 2.108185 << 1.686548
                            << int(CapVerdict::Pass);
    // The spread is small but the mean sits near the upper limit, so Cm is high while Cmk is just
    // (10.5 - 10.441429) / 0.040356 = 1.451. The next row raises the least Cmk alone, to 1.5, and
    // the verdict turns.
    QTest::newRow("off centre: Cmk passes")
        << SET_E << qint64(10000) << qint64(5000) << "1.67"
        << "1.33" << 10.441429 << 0.013452 << 10.42 << 10.46 << 12.389866 << 1.451384 << int(CapVerdict::Pass);
    QTest::newRow("off centre: Cmk below 1.5")
        << SET_E << qint64(10000) << qint64(5000) << "1.67"
        << "1.5" << 10.441429 << 0.013452 << 10.42 << 10.46 << 12.389866 << 1.451384 << int(CapVerdict::Fail);
    // Cm 12.3899 prints as 12.39: the printed figure meets a minimum of 12.39.
    QTest::newRow("Cm printed on its minimum")
        << SET_E << qint64(10000) << qint64(5000) << "12.39"
        << "1.33" << 10.441429 << 0.013452 << 10.42 << 10.46 << 12.389866 << 1.451384 << int(CapVerdict::Pass);
    // A minimum with three decimals is not itself rounded to two: the printed 12.39 is less than
    // 12.391.
    QTest::newRow("Cm printed under its minimum")
        << SET_E << qint64(10000) << qint64(5000) << "12.391"
        << "1.33" << 10.441429 << 0.013452 << 10.42 << 10.46 << 12.389866 << 1.451384 << int(CapVerdict::Fail);
    // The mean of 9.42 lies under the limit of 9.5, so Cmk is negative, -0.08 / 0.047434. Cm knows
    // nothing of the centre and stays above 10, so the verdict has to look at both.
    QTest::newRow("below the lower limit")
        << SET_F << qint64(10000) << qint64(5000) << "1.67"
        << "1.33" << 9.42 << 0.015811 << 9.40 << 9.44 << 10.540926 << -1.686548 << int(CapVerdict::Fail);
  }
  void known_sets() {
    QFETCH(Readings, readings);
    QFETCH(qint64, target);
    QFETCH(qint64, tol);
    QFETCH(QString, cm_min);
    QFETCH(QString, cmk_min);
    QFETCH(double, mean);
    QFETCH(double, s);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, cm);
    QFETCH(double, cmk);
    QFETCH(int, verdict);
    const CapStats st = capability(readings, target, tol, {cm_min, cmk_min});
    QCOMPARE(st.n, int(readings.size()));
    // The figures are optional. This check returns from the test on failure, so the dereferences
    // below never touch an empty one.
    QVERIFY(st.mean && st.s && st.min && st.max && st.cm && st.cmk);
    // The expected figures are rounded to six decimals, so they are compared within a margin. The
    // smallest and largest are readings themselves and need none.
    QVERIFY2(std::abs(*st.mean - mean) < 1e-6, qPrintable(QString::number(*st.mean, 'f', 7)));
    QVERIFY2(std::abs(*st.s - s) < 1e-6, qPrintable(QString::number(*st.s, 'f', 7)));
    QCOMPARE(*st.min, min);
    QCOMPARE(*st.max, max);
    QVERIFY2(std::abs(*st.cm - cm) < 1e-5, qPrintable(QString::number(*st.cm, 'f', 7)));
    QVERIFY2(std::abs(*st.cmk - cmk) < 1e-5, qPrintable(QString::number(*st.cmk, 'f', 7)));
    QCOMPARE(int(st.verdict), verdict);
  }

  // No spread, a reading missing, too few readings.
  void edges_data() {
    QTest::addColumn<Readings>("readings");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<bool>("has_s");
    QTest::addColumn<bool>("has_cm");
    // Edge cases run against 5 N·m with 5 %, limits 4.75 and 5.25. With s = 0 there is nothing to
    // divide by, so Cm and Cmk stay empty. Equal readings inside the limits then leave the verdict
    // open, while 5.3 fails outright.
    QTest::newRow("no spread inside") << milli({5, 5, 5, 5, 5}) << int(CapVerdict::Undetermined) << true << false;
    QTest::newRow("no spread outside") << milli({5.3, 5.3, 5.3, 5.3, 5.3}) << int(CapVerdict::Fail) << true << false;
    // The remaining readings, near 2, lie far below the 4.75 limit, yet the verdict is Incomplete
    // and not Fail: a missing reading comes before the figures.
    Readings gap = SET_C;
    gap[2].reset();
    QTest::newRow("a reading missing") << gap << int(CapVerdict::Incomplete) << true << true;
    // One reading gives n - 1 = 0, so there is no s and nothing that builds on it.
    Readings one = milli({5.01});
    for (int i = 0; i < 4; ++i) one.append(std::nullopt);
    QTest::newRow("one reading of five") << one << int(CapVerdict::Incomplete) << false << false;
    // Round brackets matter: this is five empty readings, while braces would make a list holding
    // the single reading 5.
    QTest::newRow("none") << Readings(5) << int(CapVerdict::Incomplete) << false << false;
    Readings flat_gap = milli({5, 5, 5, 5});
    flat_gap.append(std::nullopt);
    QTest::newRow("no spread, one missing") << flat_gap << int(CapVerdict::Incomplete) << true << false;
  }
  void edges() {
    QFETCH(Readings, readings);
    QFETCH(int, verdict);
    QFETCH(bool, has_s);
    QFETCH(bool, has_cm);
    const CapStats st = capability(readings, 5000, 5000, {});
    QCOMPARE(int(st.verdict), verdict);
    QCOMPARE(bool(st.s), has_s);
    QCOMPARE(bool(st.cm), has_cm);
    QCOMPARE(bool(st.cmk), has_cm);
    if (has_s && !has_cm) QCOMPARE(*st.s, 0.0);
    // The planned number counts the empty places too, unlike n, which counts readings.
    QCOMPARE(st.planned, int(readings.size()));
  }

  // 5 % of 2.000 is 0.1, so the limits are 2.1 and 1.9.
  void limits_of_target() {
    const CapStats st = capability(SET_C, 2000, 5000, {});
    QCOMPARE(st.usl, 2.1);
    QCOMPARE(st.lsl, 1.9);
  }

  void index_text_data() {
    QTest::addColumn<double>("v");
    QTest::addColumn<QString>("text");
    QTest::newRow("round down") << 1.674 << "1.67";
    // Just above the half on purpose: 1.675 has no exact double, so a row with that value would
    // test the binary error and not the rounding.
    QTest::newRow("half away") << 1.675001 << "1.68";
    QTest::newRow("negative") << -1.686548 << "-1.69";
    QTest::newRow("small") << 0.004 << "0.00";
  }
  void index_text() {
    QFETCH(double, v);
    QFETCH(QString, text);
    QCOMPARE(cap_index_text(v), text);
    // A study without spread has no index; its text is empty, not a zero that could be taken for a
    // result.
    QCOMPARE(cap_index_text(std::nullopt), QString());
  }
};

VANTOR_TEST(TestCapStats)
#include "test_capstats.moc"

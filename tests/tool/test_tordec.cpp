/*
 * Checks how decimal text becomes a scaled integer, the number times ten to the power dp. One
 * table feeds trans_float_to_int, which drops digits beyond dp, and another feeds
 * exact_float_to_int, which gives no value when a digit would be lost. Qt Test pairs each slot
 * with the _data slot of the same name and runs it once per row; a last case without a table
 * covers trans_to_comm_tor.
 */
#include "support/testmain.h"
#include "tool/tordec.h"

#include <QTest>

class TestTorDec : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void conversions_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("dp");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("want");
    QTest::newRow("1.234") << "1.234" << 3 << true << qint64(1234);
    QTest::newRow("-0.5") << "-0.5" << 3 << true << qint64(-500);
    QTest::newRow("12") << "12" << 3 << true << qint64(12000);
    QTest::newRow("0.001") << "0.001" << 3 << true << qint64(1);
    QTest::newRow("0.0005 truncated") << "0.0005" << 3 << true << qint64(0);
    // Scaled, this is -0.9: cutting toward zero gives 0, where rounding or flooring would give -1.
    QTest::newRow("-0.0009 toward zero") << "-0.0009" << 3 << true << qint64(0);
    QTest::newRow("2.5 dp1") << "2.5" << 1 << true << qint64(25);
    QTest::newRow("25.5 dp1") << "25.5" << 1 << true << qint64(255);
    // 0.1 + 0.2 style binary rounding would give 4.349999...
    QTest::newRow("4.35 exact") << "4.35" << 2 << true << qint64(435);
    QTest::newRow("exponent") << "1.5e2" << 0 << true << qint64(150);
    QTest::newRow("leading point") << ".5" << 3 << true << qint64(500);
    QTest::newRow("blanks") << " 3 " << 3 << true << qint64(3000);
    QTest::newRow("empty") << "" << 3 << false << qint64(0);
    QTest::newRow("letters") << "abc" << 3 << false << qint64(0);
    QTest::newRow("two points") << "1.2.3" << 3 << false << qint64(0);
    // Twenty digits exceed the qint64 maximum of about 9.22e18 even before scaling, so the result
    // must be empty, not a wrapped number.
    QTest::newRow("too big") << "99999999999999999999" << 3 << false << qint64(0);
  }
  void conversions() {
    QFETCH(QString, text);
    QFETCH(int, dp);
    QFETCH(bool, valid);
    QFETCH(qint64, want);
    const auto got = trans_float_to_int(text, dp);
    QCOMPARE(got.has_value(), valid);
    // Rows without a result carry 0 in want only as filler; dereferencing the empty optional would
    // be undefined.
    if (valid) QCOMPARE(*got, want);
  }
  // What a button may send: the value exactly as shown, or nothing.
  void exact_conversions_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("dp");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<qint64>("want");
    QTest::newRow("3 decimals") << "1.234" << 3 << true << qint64(1234);
    QTest::newRow("trailing zeros") << "1.23400" << 3 << true << qint64(1234);
    QTest::newRow("4 decimals") << "1.2345" << 3 << false << qint64(0);
    QTest::newRow("0.0005") << "0.0005" << 3 << false << qint64(0);
    QTest::newRow("delay 2.5") << "2.5" << 1 << true << qint64(25);
    QTest::newRow("delay 25.55") << "25.55" << 1 << false << qint64(0);
    QTest::newRow("offset -1.5") << "-1.5" << 3 << true << qint64(-1500);
    // 0.015 times 1000 is 15, a whole number; the next row gives 0.15 and is refused.
    QTest::newRow("exponent exact") << "1.5e-2" << 3 << true << qint64(15);
    QTest::newRow("exponent inexact") << "1.5e-4" << 3 << false << qint64(0);
    QTest::newRow("not a number") << "1,5" << 3 << false << qint64(0);
  }
  void exact_conversions() {
    QFETCH(QString, text);
    QFETCH(int, dp);
    QFETCH(bool, exact);
    QFETCH(qint64, want);
    const auto got = exact_float_to_int(text, dp);
    QCOMPARE(got.has_value(), exact);
    if (exact) QCOMPARE(*got, want);
  }

  void comm_tor_is_thousandths() { QCOMPARE(trans_to_comm_tor("12").value(), qint64(12000)); }
};
VANTOR_TEST(TestTorDec)
#include "test_tordec.moc"

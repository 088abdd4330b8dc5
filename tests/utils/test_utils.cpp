/*
 * Checks the byte, division and lookup helpers of utils against fixed values. Each _data slot
 * supplies rows to the slot of the same name, which QtTest runs once per row.
 */
#include "support/testmain.h"
#include "utils/utils.h"

#include <QTest>

class TestUtils : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void hexs_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("sep");
    QTest::addColumn<QString>("want");
    QTest::newRow("empty") << QByteArray() << ","
                           << "";
    QTest::newRow("frame") << QByteArray::fromHex("3b2c50ff") << ","
                           << "3b,2c,50,ff";
    QTest::newRow("nosep") << QByteArray::fromHex("00a1") << ""
                           << "00a1";
  }
  void hexs() {
    QFETCH(QByteArray, raw);
    QFETCH(QString, sep);
    QFETCH(QString, want);
    QCOMPARE(utils::bytes_hexs(raw, sep), want);
  }
  void fixed() {
    QCOMPARE(utils::fixed_bytes("abcdef", 3), QByteArray("abc"));
    // Short input is filled up with zero bytes. The explicit length 4 keeps them in the expected
    // value, which would otherwise end at the first zero.
    QCOMPARE(utils::fixed_bytes("ab", 4), QByteArray("ab\0\0", 4));
    QCOMPARE(utils::fixed_bytes("ab", 0), QByteArray());
  }
  void floor_division_data() {
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("want");
    QTest::newRow("pos") << 7 << 2 << 3;
    // -7 / 2 is -3.5 and rounds down to -4, where plain C++ division would give -3.
    QTest::newRow("neg") << -7 << 2 << -4;
    QTest::newRow("negexact") << -8 << 2 << -4;
    QTest::newRow("negdiv") << 7 << -2 << -4;
    QTest::newRow("bothneg") << -7 << -2 << 3;
  }
  void floor_division() {
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, want);
    QCOMPARE(utils::floor_div(a, b), want);
  }
  void copy_until() {
    struct E {
      QString key;
      int v;
    };
    const std::vector<E> t{{"a", 1}, {"b", 2}, {"c", 3}};
    // The matching element is part of the result, so "b" gives two; an unknown key keeps all
    // three.
    QCOMPARE(utils::copy_until_key(t, QString("b")).size(), size_t(2));
    QCOMPARE(utils::copy_until_key(t, QString("zz")).size(), size_t(3));
  }
};
VANTOR_TEST(TestUtils)
#include "test_utils.moc"

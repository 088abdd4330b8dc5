/*
 * Pins down the binary layout of the tool's data records and the number ranges attached to their
 * fields. A field table such as ID2_Sys_fldd() feeds a MemData, which packs its values into bytes
 * with dumps() and reads them back with loads(); the tests compare offsets, default bytes and
 * round trips. The second half drives ValueRange alone: membership, stepping, text width and
 * correcting typed input. Qt Test runs each slot separately, and a slot with a _data partner once
 * per row. Most cases build their own MemData; the one that changes a long-lived shared record
 * puts it back.
 */
#include "link/specs.h"
#include "link/tool_mdata.h"
#include "link/valrng.h"
#include "support/testmain.h"

#include <QTest>

using namespace tool_mdata;

class TestToolMdata : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Offsets are absolute, so inserting or resizing a field shifts everything behind it and fails
  // here. The torque and ADC arrays take 44 bytes each (96 to 140, 140 to 184), and the two-byte
  // field at 218 ends the block at 220.
  void sys_block_layout() {
    const MemData md(ID2_Sys_fldd());
    QCOMPARE(ID2_Sys_fldd().size(), size_t(68));
    QCOMPARE(md.calc_size(), BLK_SYS_SIZE);
    QCOMPARE(md.field("Type_Num").offset, 40);
    QCOMPARE(md.field("Max_Vin").offset, 47);
    QCOMPARE(md.field("Motor_Gearbox").offset, 60);
    QCOMPARE(md.field("AD_TrqADC_Zero").offset, 86);
    QCOMPARE(md.field("s32TrqAry0").offset, 96);
    QCOMPARE(md.field("s32TrqADCAry0").offset, 140);
    QCOMPARE(md.field("s32M120MotRPM0").offset, 184);
    QCOMPARE(md.field("u16M120PwmCnt5").offset, 218);
    // One key is a prefix of the other, so the lookup has to match whole names.
    QCOMPARE(md.field("Max_Vin2").name, QString("Max_Vin2"));
    QCOMPARE(md.field("Max_Vin").name, QString("Max_Vin"));
  }

  void sys_block_default_bytes() {
    const QByteArray raw = MemData(ID2_Sys_fldd()).dumps();
    QCOMPARE(raw.size(), 220);
    QCOMPARE(raw.left(40), QByteArray(40, '\0'));
    QCOMPARE(quint8(raw[41]), quint8(0x3C));
    // Numbers are stored low byte first: b0 04 is 0x04b0, or 1200.
    QCOMPARE(raw.mid(66, 2), QByteArray::fromHex("b004"));
    QCOMPARE(raw.mid(68, 2), QByteArray::fromHex("ac03"));  // 940 rpm
    // Negative values are two's complement: 0xffffcc70 is -13200, the lower end of the torque
    // range.
    QCOMPARE(raw.mid(96, 4), QByteArray::fromHex("70ccffff"));
    QCOMPARE(raw.mid(140, 4), QByteArray::fromHex("2e020000"));  // 558
    QCOMPARE(raw.mid(184), QByteArray(36, '\0'));
  }

  void sys_block_roundtrip_from_tool() {
    MemData src(ID2_Sys_fldd());
    // The values probe the edges of the encoding: text shorter than its field, negatives in a
    // narrow and a 32-bit field, and 65535, which would come back as -1 if read as signed.
    src.update({{"Tool_SN", "SN-0001"},
                {"Type_Name", "T-12"},
                {"Type_Num", 3},
                {"Min_Batt_Temp", -20},
                {"s32TrqAry1", -9000},
                {"u16M120PwmCnt5", 65535}});
    MemData dst(ID2_Sys_fldd());
    // The record sits between 5 filler bytes and 3 trailing ones, so loads() must start at the
    // given offset and ignore what follows the block.
    const MdMap m = dst.loads(QByteArray(5, '\x7f') + src.dumps() + QByteArray(3, '\0'), 5).to_map();
    QCOMPARE(m.size(), qsizetype(68));
    QCOMPARE(m.value("Tool_SN").toText(), QString("SN-0001"));
    QCOMPARE(m.value("Min_Batt_Temp").toInt(), -20);
    QCOMPARE(m.value("s32TrqAry1").toInt(), -9000);
    QCOMPARE(m.value("u16M120PwmCnt5").toInt(), 65535);
    // Covers the fields that update() did not touch as well; their defaults must survive the trip.
    QCOMPARE(m, src.to_map());
  }

  // The spec record must stay identical to the first 29 fields, or 86 bytes, of the system block.
  // A change to either table has to be made in both.
  void spec_is_prefix_of_sys_block() {
    QCOMPARE(Spec_fldd().size(), size_t(29));
    QCOMPARE(Spec_fldd().back().key, QString("Igain3"));
    for (size_t i = 0; i < Spec_fldd().size(); ++i) {
      QCOMPARE(Spec_fldd()[i].key, ID2_Sys_fldd()[i].key);
      QCOMPARE(Spec_fldd()[i].range, ID2_Sys_fldd()[i].range);
    }
    MemData spec(Spec_fldd());
    QCOMPARE(spec.calc_size(), BLK_SPEC_SIZE);
    QCOMPARE(spec.dumps(), MemData(ID2_Sys_fldd()).dumps().left(86));
    MemData sys(ID2_Sys_fldd());
    // Igain3 is the last spec field, so the comparison below reaches the end of the shared prefix.
    const MdMap vals{{"Tool_SN", "X1"}, {"Max_Torque", 900}, {"Igain3", 7}};
    spec.update(vals);
    sys.update(vals);
    QCOMPARE(spec.dumps(), sys.dumps().left(86));
  }

  void mt_block() {
    MemData md(ID6_Mt_fldd());
    QCOMPARE(md.calc_size(), BLK_MT_SIZE);
    md.update({{"Total_Cnt", 30}, {"Total_Trq_Cnt", 12}});
    QCOMPARE(md.dumps(), QByteArray::fromHex("1e0000000c000000"));
  }

  void shared_instances_keep_last_values() {
    spec_md().update({{"Tool_SN", "KEEP"}});
    // A second update() merges: the serial number set just before must remain.
    spec_md().update({{"Max_RPM", 500}});
    QCOMPARE(spec_md().get("Tool_SN").toText(), QString("KEEP"));
    QCOMPARE(spec_md().dumps().left(4), QByteArray("KEEP"));
    QCOMPARE(&spec_md(), &spec_md());
    QCOMPARE(id2_sys_md().calc_size(), 220);
    QCOMPARE(id6_mt_md().calc_size(), 8);
    spec_md() = MemData(Spec_fldd());  // leave the shared record as it started
  }

  void table_ranges_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("rng");  // empty: no range
    QTest::newRow("sn") << "Tool_SN"
                        << "ValueRange(0, 20)";
    QTest::newRow("model") << "Type_Name"
                           << "ValueRange(0, 20)";
    QTest::newRow("typenum") << "Type_Num"
                             << "";
    QTest::newRow("temp") << "Min_Mos_Temp"
                          << "ValueRange(-128, 127)";
    QTest::newRow("torque") << "Max_Torque"
                            << "";
    QTest::newRow("adczero") << "AD_TrqADC_Zero"
                             << "ValueRange(0, 4095)";
    QTest::newRow("pushdw") << "AD_Trigger_PushDw"
                            << "";
    QTest::newRow("trq4") << "s32TrqAry4"
                          << "ValueRange(-13200, 13200)";
    // The torque array changes rule between elements 4 and 5: only the former carries a range.
    QTest::newRow("trq5") << "s32TrqAry5"
                          << "";
    QTest::newRow("adc4") << "s32TrqADCAry4"
                          << "ValueRange(0, 4095)";
  }
  void table_ranges() {
    QFETCH(QString, key);
    QFETCH(QString, rng);
    const FieldDesc* e = find_fld(ID2_Sys_fldd(), key);
    // Stops the test here when the key is not found, before the pointer is dereferenced.
    QVERIFY(e);
    QCOMPARE(e->range ? e->range->text() : QString(), rng);
  }

  void specs_constants() {
    QCOMPARE(find_fld(ID2_Sys_fldd(), "Max_Torque")->default_.toInt(), qint64(specs::TOOL_SPEC_MAX_TOR_CNM));
    QCOMPARE(specs::TOR_UNIT_DPS[specs::TOR_UNIT_KGFM], 4);
    QCOMPARE(QString(specs::TOR_UNITS[specs::TOOL_SPEC_SYS_TOR_UNIT]), QString("TOR_UNIT_CNM"));
  }

  void range_contains_data() {
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<double>("v");
    QTest::addColumn<bool>("in");
    // NaN in the second column marks a range built from one bound; ValueRange(20) then runs from 0
    // to 20, both ends included.
    QTest::newRow("one-bound-lo") << 20.0 << qQNaN() << 0.0 << true;
    QTest::newRow("one-bound-hi") << 20.0 << qQNaN() << 20.0 << true;
    QTest::newRow("one-bound-out") << 20.0 << qQNaN() << 21.0 << false;
    QTest::newRow("neg-min") << -128.0 << 127.0 << -128.0 << true;
    QTest::newRow("neg-under") << -128.0 << 127.0 << -129.0 << false;
    // Bounds given high to low still enclose the values between them.
    QTest::newRow("reversed") << 10.0 << 0.0 << 5.0 << true;
    QTest::newRow("reversed-out") << 10.0 << 0.0 << 11.0 << false;
  }
  void range_contains() {
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(double, v);
    QFETCH(bool, in);
    // NaN never equals itself, so qIsNaN is needed to pick the constructor.
    const ValueRange r = qIsNaN(b) ? ValueRange(a) : ValueRange(a, b);
    QCOMPARE(r.contains(v), in);
  }

  void range_numbers() {
    QCOMPARE(ValueRange(0, 4095).length(), qint64(4096));
    // Both ends count, and descending bounds make the result negative: 5 down to 2 is four values,
    // hence -4.
    QCOMPARE(ValueRange(5, 2).length(), qint64(-4));
    QCOMPARE(ValueRange(1, 4).range(), std::vector<qint64>({1, 2, 3, 4}));
    QCOMPARE(ValueRange(1, 4).range(-1), std::vector<qint64>({4, 3, 2, 1}));
    QCOMPARE(ValueRange(0, 6).range(3), std::vector<qint64>({0, 3, 6}));
    // Unlike contains(), range() does not swap reversed bounds; a rising step from 4 to 1 yields
    // nothing.
    QVERIFY(ValueRange(4, 1).range().empty());
    QCOMPARE(ValueRange(0, 4095).endval_strlen(), 4);
    // Only the second bound is measured: 13200 gives 5 although -13200 is longer. A minus sign
    // there does count, so -300 gives 4 below.
    QCOMPARE(ValueRange(-13200, 13200).endval_strlen(), 5);
    QCOMPARE(ValueRange(0, 25.5, 1).endval_strlen(), 4);
    QCOMPARE(ValueRange(0, -300).endval_strlen(), 4);
    QCOMPARE(ValueRange(0, 25.5).text(), QString("ValueRange(0, 25.5)"));
    QCOMPARE(vrng4095.text(), QString("ValueRange(0, 4095)"));
  }

  void correct_text_data() {
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<int>("dp");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("want");
    QTest::newRow("clamp-hi") << 0.0 << 4095.0 << 0 << "5000"
                              << "4095";
    QTest::newRow("clamp-lo") << 0.0 << 4095.0 << 0 << "-3"
                              << "0";
    QTest::newRow("inside") << 0.0 << 4095.0 << 0 << " 17 "
                            << "17";
    // With one decimal place the result always shows one digit after the point, whether clamped,
    // padded (3 to 3.0) or rounded (3.14 to 3.1).
    QTest::newRow("dp-clamp") << 0.0 << 25.5 << 1 << "30"
                              << "25.5";
    QTest::newRow("dp-pad") << 0.0 << 25.5 << 1 << "3"
                            << "3.0";
    QTest::newRow("dp-round") << 0.0 << 25.5 << 1 << "3.14"
                              << "3.1";
    QTest::newRow("reversed") << 10.0 << 0.0 << 0 << "12"
                              << "10";
    QTest::newRow("reversed-lo") << 10.0 << 0.0 << 0 << "-1"
                                 << "0";
    // Whole numbers too long for 64 bits, and decimals beyond double range, still clamp.
    QTest::newRow("huge-whole") << 0.0 << 4095.0 << 0 << "99999999999999999999"
                                << "4095";
    QTest::newRow("huge-negative-whole") << 0.0 << 4095.0 << 0 << "-99999999999999999999"
                                         << "0";
    QTest::newRow("huge-decimal") << 0.0 << 25.5 << 1 << "1e400"
                                  << "25.5";
    QTest::newRow("tiny-decimal") << 0.0 << 25.5 << 1 << "1e-400"
                                  << "0.0";
    QTest::newRow("dp-exponent") << 0.0 << 25.5 << 1 << "1.5e1"
                                 << "15.0";
  }
  void correct_text() {
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(int, dp);
    QFETCH(QString, text);
    QFETCH(QString, want);
    QCOMPARE(ValueRange(a, b, dp).correct_text(text), want);
  }

  void correct_text_rejects_non_numbers() {
    // Without decimal places a fraction is refused, not rounded, so 3.5 throws even though it lies
    // within 0 to 10.
    for (const char* bad : {"", "abc", "3.5", "1e", "0x10", "\xef\xbc\x91\xef\xbc\x92"}) {
      bool thrown = false;
      try {
        ValueRange(0, 10).correct_text(QString::fromUtf8(bad));
      } catch (const ValueRangeError&) {
        thrown = true;
      }
      QVERIFY2(thrown, bad);
    }
    // "inf" and "nan" parse as doubles in Qt, so they need explicit refusal, while an oversized
    // number such as 1e400 is clamped.
    for (const char* bad : {"", "x", "inf", "nan", "1.2.3", "--1"}) {
      bool thrown = false;
      try {
        ValueRange(0, 25.5, 1).correct_text(bad);
      } catch (const ValueRangeError&) {
        thrown = true;
      }
      QVERIFY2(thrown, bad);
    }
  }
};
VANTOR_TEST(TestToolMdata)
#include "test_tool_mdata.moc"

/*
 * Checks a record type that turns named values into packed bytes and back, following a table of
 * fields. The table fixes the layout: fields sit one after another without padding, and dumps and
 * loads walk them in that order. Setting a value checks the key and the length of a list, while
 * range and kind are checked when dumps encodes it. A failing loads or update must leave the
 * earlier values in place. The failure tests catch the MdError and look for a telling part of its
 * message, often the field's name in quotes.
 */
#include "link/mdata.h"
#include "link/mdtype.h"
#include "support/testmain.h"

#include <QTest>

#include <functional>

namespace {

// The message of the MdError that `fn` throws, or "<no error>".
QString mderror_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const MdError& e) {
    return QString::fromUtf8(e.what());
  }
  return "<no error>";
}

// The fourth column is a length: 0 gives a single number, while for zstr it is the size in bytes.
// The last column is the default. The offsets are 0, 1 and 3, and the total is 1 + 2 + 4 = 7.
const FieldTable small_tbl{
    {"a", "", "u8", 0, 1},
    {"b", "", "u16", 0, 2},
    {"s", "", "zstr", 4, ""},
};

// A length above 0 on a number type makes an array, whose default must be a list of that many
// items. The record takes 1 + 6 + 2 = 9 bytes.
const FieldTable arr_tbl{
    {"head", "", "u8", 0, 7},
    {"arr", "", "u8", 6, MdValue::List{0, 0, 0, 0, 0, 0}},
    {"tail", "", "i16", 0, -1},
};

}  // namespace

class TestMdata : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void layout_offsets_and_sizes() {
    MemData md(small_tbl);
    QCOMPARE(md.calc_size(), 7);
    QCOMPARE(md.field("a").offset, 0);
    QCOMPARE(md.field("b").offset, 1);
    QCOMPARE(md.field("s").offset, 3);
    QCOMPARE(md.dumps().size(), 7);
    // The defaults are encoded little-endian: 01, then 02 00, then four zero bytes for the empty
    // string.
    QCOMPARE(md.dumps(), QByteArray::fromHex("01020000000000"));

    MemData ma(arr_tbl);
    QCOMPARE(ma.field("arr").size, 6);
    QCOMPARE(ma.field("tail").offset, 7);
    QCOMPARE(ma.calc_size(), 9);
    // An array keeps a nested record for its elements, keyed by index as text.
    QCOMPARE(ma.field("arr").ext->field("3").name, QString("arr[3]"));

    MemData one({{"z", "", "zstr", 0, ""}, {"n", "", "u8", 0, 5}});
    QCOMPARE(one.calc_size(), 2);  // a zero-length string still takes one byte
  }

  void zstr_encode_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("want");
    QTest::newRow("cut") << "abcdef" << QByteArray("abcd");
    // The explicit size is needed because a QByteArray built from a plain literal ends at the
    // first zero byte.
    QTest::newRow("pad") << "ab" << QByteArray("ab\0\0", 4);
    QTest::newRow("exact") << "wxyz" << QByteArray("wxyz");
    QTest::newRow("empty") << "" << QByteArray(4, '\0');
    // A cut never splits a UTF-8 character: the partial one is dropped.
    QTest::newRow("utf8-boundary") << QString::fromUtf8("ab\xe4\xb8\xad") << QByteArray("ab\0\0", 4);
    QTest::newRow("utf8-fits") << QString::fromUtf8("a\xe4\xb8\xad") << QByteArray("a\xe4\xb8\xad");
  }
  void zstr_encode() {
    QFETCH(QString, text);
    QFETCH(QByteArray, want);
    MemData md(small_tbl);
    md.set("s", text);
    // The string field starts at offset 3, after a and b.
    QCOMPARE(md.dumps().mid(3), want);
  }

  void zstr_decode_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("want");
    QTest::newRow("trailing-zeros") << QByteArray("ab\0\0", 4) << "ab";
    QTest::newRow("full") << QByteArray("abcd") << "abcd";
    QTest::newRow("all-zero") << QByteArray(4, '\0') << "";
    // The literal is split because "\xfeb" would be read as one hex escape that swallows the b.
    // Each undecodable byte becomes one question mark.
    QTest::newRow("bad-utf8") << QByteArray(
                                     "a\xff\xfe"
                                     "b")
                              << "a??b";
    QTest::newRow("cut-char") << QByteArray("ab\xe4\xb8") << "ab??";
    QTest::newRow("utf8") << QByteArray("a\xe4\xb8\xad") << QString::fromUtf8("a\xe4\xb8\xad");
  }
  void zstr_decode() {
    QFETCH(QByteArray, raw);
    QFETCH(QString, want);
    MemData md(small_tbl);
    // The three bytes in front fill a and b, so raw lands exactly on the string field.
    // QByteArray::fromHex skips the blank in the text.
    md.loads(QByteArray::fromHex("0102 00") + raw);
    QCOMPARE(md.get("s").toText(), want);
    QCOMPARE(mdtype::safety_bytes_decode(raw), want);
  }

  // A list of the wrong length is refused by set, and the old value stays. An element out of range
  // gets past set and fails in dumps, where the message names its index: 256 is item 5.
  void array_field() {
    MemData md(arr_tbl);
    QCOMPARE(md.get("arr").toList().size(), size_t(6));
    const QString err = mderror_of([&] { md.set("arr", MdValue::List{1, 2, 3, 4, 5}); });
    QCOMPARE(err, QString("value-length(5) must be equal to field['arr'].length(6)"));
    QCOMPARE(md.get("arr"), MdValue(MdValue::List{0, 0, 0, 0, 0, 0}));

    md.loads(QByteArray::fromHex("09 010203040506 feff"));
    QCOMPARE(md.get("head").toInt(), 9);
    QCOMPARE(md.get("arr"), MdValue(MdValue::List{1, 2, 3, 4, 5, 6}));
    QCOMPARE(md.get("tail").toInt(), -2);

    md.set("arr", QByteArray::fromHex("a0a1a2a3a4a5"));  // bytes count as a sequence of numbers
    QCOMPARE(md.dumps(), QByteArray::fromHex("09 a0a1a2a3a4a5 feff"));
    md.set("arr", MdValue::List{1, 2, 3, 4, 5, 256});
    QVERIFY(mderror_of([&] { md.dumps(); }).contains("'5'"));
  }

  // Five bytes precede the record and two follow it. From offset 5 come 2a for a, then 34 12,
  // which is 0x1234 in little-endian, then "xy" with its padding.
  void loads_at_offset() {
    MemData md(small_tbl);
    const QByteArray frame = QByteArray::fromHex("3b2c500a00") + QByteArray::fromHex("2a3412") + "xy" +
                             QByteArray(2, '\0') + QByteArray::fromHex("ffff");
    QCOMPARE(md.loads(frame, 5).get("a").toInt(), 0x2a);
    QCOMPARE(md.get("b").toInt(), 0x1234);
    QCOMPARE(md.get("s").toText(), QString("xy"));
  }

  // The record needs 9 bytes from the offset on: 8 at offset 0 are too few, and so are 9 at offset
  // 1. A negative offset gets the same error. Ten bytes at offset 1 leave just enough.
  void short_buffer_keeps_values() {
    MemData md(arr_tbl);
    md.set("head", 3);
    const QString err = mderror_of([&] { md.loads(QByteArray::fromHex("0102030405060708"), 0); });
    QVERIFY2(err.contains("short"), qPrintable(err));
    QVERIFY(mderror_of([&] { md.loads(QByteArray(9, '\1'), 1); }).contains("short"));
    QVERIFY(mderror_of([&] { md.loads(QByteArray(9, '\1'), -1); }).contains("short"));
    QCOMPARE(md.get("head").toInt(), 3);
    QCOMPARE(md.get("arr"), MdValue(MdValue::List{0, 0, 0, 0, 0, 0}));
    md.loads(QByteArray(10, '\1'), 1);  // bytes beyond the record are ignored
    QCOMPARE(md.get("tail").toInt(), 0x0101);
  }

  void update_keeps_other_values() {
    MemData md(small_tbl);
    md.loads(QByteArray::fromHex("05 0700 41424344"));
    md.update({{"b", 9}});
    QCOMPARE(md.get("a").toInt(), 5);  // the decoded value, not the default
    QCOMPARE(md.get("b").toInt(), 9);
    QCOMPARE(md.get("s").toText(), QString("ABCD"));

    // A failing update changes nothing, not even the keys before the bad one.
    QVERIFY(mderror_of([&] { md.update({{"a", 1}, {"nokey", 2}}); }).contains("'nokey'"));
    QCOMPARE(md.get("a").toInt(), 5);
    MemData ma(arr_tbl);
    QVERIFY(mderror_of([&] { ma.update({{"head", 1}, {"arr", MdValue::List{1}}}); }).contains("value-length(1)"));
    QCOMPARE(ma.get("head").toInt(), 7);
  }

  void unknown_key() {
    MemData md(small_tbl);
    QVERIFY(mderror_of([&] { md.get("x"); }).contains("'x'"));
    QVERIFY(mderror_of([&] { md.set("x", 1); }).contains("'x'"));
    QVERIFY(!md.contains("x"));
  }

  // A faulty table is refused on construction: an unknown type, a repeated name, or a default list
  // that does not match the length.
  void bad_table() {
    QVERIFY(mderror_of([] { MemData({{"a", "", "u12", 0, 0}}); }).contains("u12"));
    QVERIFY(mderror_of([] { MemData({{"a", "", "u8", 0, 0}, {"a", "", "u8", 0, 0}}); }).contains("duplicate"));
    QVERIFY(mderror_of([] { MemData({{"a", "", "u8", 3, MdValue::List{1}}}); }).contains("defaults"));
  }

  void numeric_fit_data() {
    QTest::addColumn<QString>("dtype");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QByteArray>("want");  // empty: encoding must fail
    QTest::newRow("u8-max") << "u8" << qint64(255) << QByteArray::fromHex("ff");
    QTest::newRow("u8-over") << "u8" << qint64(300) << QByteArray();
    QTest::newRow("u8-neg") << "u8" << qint64(-1) << QByteArray();
    QTest::newRow("i8-min") << "i8" << qint64(-128) << QByteArray::fromHex("80");
    QTest::newRow("i8-over") << "i8" << qint64(128) << QByteArray();
    QTest::newRow("i8-under") << "i8" << qint64(-129) << QByteArray();
    QTest::newRow("u16-over") << "u16" << qint64(65536) << QByteArray();
    QTest::newRow("i16-neg") << "i16" << qint64(-2) << QByteArray::fromHex("feff");
    QTest::newRow("i32-neg") << "i32" << qint64(-13200) << QByteArray::fromHex("70ccffff");
    QTest::newRow("i32-over") << "i32" << qint64(2147483648LL) << QByteArray();
    QTest::newRow("u32-max") << "u32" << qint64(4294967295LL) << QByteArray::fromHex("ffffffff");
    QTest::newRow("u32-over") << "u32" << qint64(4294967296LL) << QByteArray();
  }
  // A number that does not fit must fail, not wrap: 300 cut to one byte would silently become 44.
  // An empty expected value can mark failure because these types encode to at least one byte.
  void numeric_fit() {
    QFETCH(QString, dtype);
    QFETCH(qint64, value);
    QFETCH(QByteArray, want);
    MemData md({{"v", "", dtype, 0, 0}});
    md.set("v", value);
    if (want.isEmpty()) {
      QVERIFY(mderror_of([&] { md.dumps(); }).contains("'v'"));
      return;
    }
    QCOMPARE(md.dumps(), want);
    MemData back({{"v", "", dtype, 0, 0}});
    QCOMPARE(back.loads(want).get("v").toInt(), value);
  }

  // Values are not converted to suit the field: the text "12" is no number, and 1.5 is not
  // rounded. Each bad value is replaced before the next check so that the error names the field
  // under test. Overlong bytes are cut, so "xyz" leaves "xy".
  void wrong_kind_fails_encoding() {
    MemData md({{"n", "", "u8", 0, 0}, {"s", "", "zstr", 4, ""}, {"b", "", "bytes", 2, QByteArray(2, '\0')}});
    md.set("n", "12");
    QVERIFY(mderror_of([&] { md.dumps(); }).contains("'n'"));
    md.set("n", 1.5);
    QVERIFY(mderror_of([&] { md.dumps(); }).contains("'n'"));
    md.set("n", 1);
    md.set("s", 5);
    QVERIFY(mderror_of([&] { md.dumps(); }).contains("'s'"));
    md.set("s", "ok");
    md.set("b", QByteArray("xyz"));
    QCOMPARE(md.dumps(), QByteArray("\x01ok\0\0xy", 7));
  }

  // The byte order applies inside each number, not to the sequence: the array stays 1, 0x0203 both
  // ways, written 0001 0203 or 0100 0302.
  void big_endian() {
    const FieldTable t{{"h", "", "u16", 0, 0x1234},
                       {"i", "", "i32", 0, -2},
                       {"f", "", "f32", 0, 1.5},
                       {"a", "", "u16", 2, MdValue::List{1, 0x0203}}};
    MemData be(t, mdtype::ByteOrder::Big);
    QCOMPARE(be.dumps(), QByteArray::fromHex("1234 fffffffe 3fc00000 0001 0203"));
    QCOMPARE(be.field("h").format, QString(">H"));
    MemData le(t);
    QCOMPARE(le.dumps(), QByteArray::fromHex("3412 feffffff 0000c03f 0100 0302"));
    QCOMPARE(le.field("h").format, QString("<H"));
    MemData back(t, mdtype::ByteOrder::Big);
    // The table's defaults equal the values in be, so they are zeroed first; otherwise the
    // comparison would pass even if loads did nothing.
    back.update({{"h", 0}, {"i", 0}, {"f", 0.0}, {"a", MdValue::List{0, 0}}});
    back.loads(be.dumps());
    QCOMPARE(back.to_map(), be.to_map());
  }

  // The fields take 8 + 24 + 40 + 3 = 75 bytes. Forty letters plus two quotes make 42 bytes of
  // JSON, too many for the 24 of j.
  void floats_json_obj_roundtrip() {
    const FieldTable t{{"f", "", "f64", 0, 0.0},
                       {"j", "", "json", 24, MdValue()},
                       {"o", "", "obj", 40, MdValue::obj(QVariant())},
                       {"t", "", "str", 3, ""}};
    MemData md(t);
    md.update({{"f", -2.25},
               {"j", MdValue(MdValue::Json::parse(R"({"k":[1,2]})"))},
               {"o", MdValue::obj(QVariant(QString("hi")))},
               {"t", "abc"}});
    MemData back(t);
    back.loads(md.dumps());
    QCOMPARE(back.get("f").toDouble(), -2.25);
    QCOMPARE(back.get("j").toJson().dump(), std::string(R"({"k":[1,2]})"));
    QCOMPARE(back.get("o").toVariant(), QVariant(QString("hi")));
    QCOMPARE(back.get("t").toText(), QString("abc"));

    md.set("j", MdValue(MdValue::Json(std::string(40, 'x'))));
    QVERIFY(mderror_of([&] { md.dumps(); }).contains("'j'"));  // would not fit: never cut JSON
    // A JSON string with bytes that are not UTF-8: the encoding fails as a record
    // error, while the value can still be shown in a log line or diagnostic.
    md.set("j", MdValue(MdValue::Json(std::string("a\xff"))));
    QVERIFY(mderror_of([&] { md.dumps(); }).contains("'j'"));
    QVERIFY(md.get("j").toText().startsWith("\"a"));
    QVERIFY(md.get("j").toVariant().toString().startsWith("\"a"));
    QVERIFY(md.field("j").text().contains("MemField(j"));
    // The f field comes first and would decode to 0.0 before the broken JSON is met. Seeing -2.25
    // afterwards shows that loads stores nothing until the whole record has decoded.
    const QByteArray raw =
        QByteArray(8, '\0') + QByteArray("{bad", 4) + QByteArray(20, '\0') + QByteArray(40, '\0') + "abc";
    QVERIFY(mderror_of([&] { back.loads(raw); }).contains("'j'"));
    QCOMPARE(back.get("f").toDouble(), -2.25);  // nothing committed
  }

  // The raw part of the text shows the encoded bytes, 02-00 for the value 2. Maps keep the order
  // in which keys were added: merging x again changes its value but not its place, and keys read
  // from JSON stay z, a, l, not sorted.
  void field_text_and_map() {
    MemData md(small_tbl);
    const QString s = md.field("b").text();
    QVERIFY2(s.contains("MemField(b") && s.contains("org=1") && s.contains("size=2") && s.contains("raw=02-00"),
             qPrintable(s));
    QCOMPARE(md.keys(), QStringList({"a", "b", "s"}));
    QCOMPARE(md.to_map().dump(), QString(R"({"a":1,"b":2,"s":""})"));
    MdMap m{{"x", 1}};
    m.merge({{"y", "t"}, {"x", 2}});
    QCOMPARE(m.keys(), QStringList({"x", "y"}));
    QCOMPARE(m.value("x").toInt(), 2);
    const MdMap back = MdMap::fromJson(MdValue::Json::parse(R"({"z":1,"a":"t","l":[1,2.5]})"));
    QCOMPARE(back.keys(), QStringList({"z", "a", "l"}));
    QCOMPARE(back.value("l"), MdValue(MdValue::List{1, 2.5}));
    QCOMPARE(back.toVariantMap().value("a"), QVariant("t"));
    // Equality compares numbers across integer and floating kinds, but a number does not equal its
    // text.
    QVERIFY(MdValue(1200) == MdValue(1200.0));
    QVERIFY(!(MdValue(1200) == MdValue("1200")));
  }
};
VANTOR_TEST(TestMdata)
#include "test_mdata.moc"

/*
 * Pins down how strfmtd() fills "{name}" and "{name:conversion}" placeholders from a map of
 * values. Each row of the two tables is one call whose result is compared exactly. The rule behind
 * most failure rows is that a placeholder which cannot be filled, for want of a value, a known
 * conversion or a successful one, stays in the text as written, and no exception reaches the
 * caller. The map carries plain values, converters and tables of converters side by side.
 */
#include "i18n/strfmt.h"
#include "support/testmain.h"

#include <QTest>

#include <stdexcept>

namespace {

// Lets a row mix value types in one braced list. A repeated key would keep its last value, as
// insert() replaces.
QVariantMap vals(std::initializer_list<std::pair<QString, QVariant>> list) {
  QVariantMap m;
  for (const auto& [k, v] : list) m.insert(k, v);
  return m;
}

// Doubling gives a result that none of the standard conversions used here gives, so "abab" proves
// that this converter ran.
const QVariant twice = strconv([](const QVariant& v) { return v.toString() + v.toString(); });
// The return type is spelled out because a body that only throws would be deduced as returning
// void.
const QVariant failing = strconv([](const QVariant&) -> QString { throw std::runtime_error("bad value"); });

}  // namespace

class TestStrfmt : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void names_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariantMap>("values");
    QTest::addColumn<QString>("want");
    QTest::newRow("int") << "Meas. {no}" << vals({{"no", 2}}) << "Meas. 2";
    QTest::newRow("negative") << "{n}" << vals({{"n", qlonglong(-7)}}) << "-7";
    QTest::newRow("text") << "Tool {conn} gone" << vals({{"conn", "10.0.0.5:4001"}}) << "Tool 10.0.0.5:4001 gone";
    // A bool comes out with a capital letter, unlike QVariant's own toString(), which gives
    // "true".
    QTest::newRow("bool") << "{b}" << vals({{"b", true}}) << "True";
    QTest::newRow("double") << "{d}" << vals({{"d", 1.5}}) << "1.5";
    QTest::newRow("missing") << "Tool {conn} gone" << vals({{"tool", 1}}) << "Tool {conn} gone";
    QTest::newRow("missing-among-given") << "{a}-{b}" << vals({{"a", 1}}) << "1-{b}";
    QTest::newRow("repeat") << "{a}{a}" << vals({{"a", "x"}}) << "xx";
    // Empty braces are a placeholder whose name is the empty string: kept here, filled in the next
    // row, where the map has that key.
    QTest::newRow("empty-name-kept") << "a{}b" << vals({{"a", 1}}) << "a{}b";
    QTest::newRow("empty-name-given") << "a{}b" << vals({{"", "-"}}) << "a-b";
    // The map has values under exactly these names, so it is the blank that bars them and not a
    // missing value. The hyphen in the next row works the same way.
    QTest::newRow("space") << "{ } { a}" << vals({{" ", 1}, {" a", 2}}) << "{ } { a}";
    QTest::newRow("hyphen") << "{a-b}" << vals({{"a-b", 1}}) << "{a-b}";
    // A colon with nothing after it does not fall back to the plain name, although a has a value.
    QTest::newRow("bare-colon") << "{a:}" << vals({{"a", 1}}) << "{a:}";
    QTest::newRow("marker-no-name") << "{a:.}{a:!}{a::}" << vals({{"a", 1}}) << "{a:.}{a:!}{a::}";
    // Brackets and other signs belong to the name and are looked up whole: "a[0]" is a key of the
    // map, not an index into a.
    QTest::newRow("punct-names") << "{<x>}{f(1)}{a[0]}{#@*}" << vals({{"<x>", 1}, {"f(1)", 2}, {"a[0]", 3}, {"#@*", 4}})
                                 << "1234";
    QTest::newRow("cjk-name") << "{名稱}" << vals({{"名稱", "ok"}}) << "ok";
    QTest::newRow("arabic-digit") << "{x٣}" << vals({{"x٣", 3}}) << "3";
    QTest::newRow("no-rescan") << "{a}" << vals({{"a", "{b}"}, {"b", "B"}}) << "{b}";
    // {a} turns into "{" and meets the plain text "b}". The "{b}" that results is not looked up,
    // although b has a value.
    QTest::newRow("no-rescan-split") << "{a}b}" << vals({{"a", "{"}, {"b", "B"}}) << "{b}";
    // Doubled braces are no escape: the inner {a} is filled and the outer pair stays.
    QTest::newRow("double-brace") << "{{a}}" << vals({{"a", "x"}}) << "{x}";
    QTest::newRow("unclosed") << "{a" << vals({{"a", 1}}) << "{a";
    QTest::newRow("not-text-form") << "{l}" << vals({{"l", QVariantList{1, 2}}}) << "{l}";
    QTest::newRow("line-feed-kept") << "<h3>{t}</h3>\n[{k}]" << vals({{"t", "T"}, {"k", "K"}}) << "<h3>T</h3>\n[K]";
  }
  void names() {
    QFETCH(QString, text);
    QFETCH(QVariantMap, values);
    QFETCH(QString, want);
    QCOMPARE(strfmtd(text, values), want);
  }

  void conversions_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariantMap>("values");
    QTest::addColumn<QString>("want");
    // bare name: the fixed table of standard conversions
    QTest::newRow("upper") << "{s:upper}" << vals({{"s", "abc"}}) << "ABC";
    QTest::newRow("title") << "{s:title}" << vals({{"s", "cal. intercept"}}) << "Cal. Intercept";
    QTest::newRow("strip") << "[{s:strip}]" << vals({{"s", "  a b \n"}}) << "[a b]";
    // Counts characters, not bytes: these two take six bytes in UTF-8.
    QTest::newRow("len") << "{s:len}" << vals({{"s", "量測"}}) << "2";
    QTest::newRow("repr") << "{s:repr}" << vals({{"s", "it's"}}) << "'it\\'s'";
    QTest::newRow("str-int") << "{n:str}" << vals({{"n", 42}}) << "42";
    QTest::newRow("hex") << "{n:hex}" << vals({{"n", 255}}) << "0xff";
    // The sign goes before the prefix; the number is not shown as two's complement.
    QTest::newRow("hex-negative") << "{n:hex}" << vals({{"n", -255}}) << "-0xff";
    // Text is not parsed as a number first, even when it looks like hex digits.
    QTest::newRow("hex-of-text-fails") << "{s:hex}" << vals({{"s", "ff"}}) << "{s:hex}";
    QTest::newRow("len-of-int-fails") << "{n:len}" << vals({{"n", 5}}) << "{n:len}";
    QTest::newRow("upper-of-int-fails") << "{n:upper}" << vals({{"n", 5}}) << "{n:upper}";
    QTest::newRow("unknown-conv") << "{s:system}" << vals({{"s", "rm -rf /"}}) << "{s:system}";
    // bare name: a converter passed among the values wins over the table
    QTest::newRow("caller-conv") << "{s:twice}" << vals({{"s", "ab"}, {"twice", twice}}) << "abab";
    QTest::newRow("caller-shadows-std") << "{s:upper}" << vals({{"s", "ab"}, {"upper", twice}}) << "abab";
    QTest::newRow("caller-conv-throws") << "{s:bad}" << vals({{"s", "ab"}, {"bad", failing}}) << "{s:bad}";
    // x holds the plain text "upper", which is not followed as an alias of the standard
    // conversion. Only the ":" table below maps names to operations in that way.
    QTest::newRow("plain-value-not-callable") << "{s:x}" << vals({{"s", "ab"}, {"x", "upper"}}) << "{s:x}";
    // "." the value's own operation
    QTest::newRow("dot-title") << "{s:.title}" << vals({{"s", "hello wORLD"}}) << "Hello World";
    // Everything after the first letter is lowered, so "INTERCEPT" becomes "intercept", where
    // title would give "Intercept".
    QTest::newRow("dot-capitalize") << "{s:.capitalize}" << vals({{"s", "cAL. INTERCEPT"}}) << "Cal. intercept";
    QTest::newRow("dot-rstrip") << "[{s:.rstrip}]" << vals({{"s", " a "}}) << "[ a]";
    // The number is not turned into text first, so an operation on text fails on it.
    QTest::newRow("dot-on-int-fails") << "{n:.upper}" << vals({{"n", 3}}) << "{n:.upper}";
    QTest::newRow("dot-unknown") << "{s:.format}" << vals({{"s", "a"}}) << "{s:.format}";
    QTest::newRow("dot-ignores-caller") << "{s:.twice}" << vals({{"s", "a"}, {"twice", twice}}) << "{s:.twice}";
    // ":" an operation named by the caller's table
    QTest::newRow("colon") << "{s::loud}" << vals({{"s", "ab"}, {":", QVariantMap{{"loud", "upper"}}}}) << "AB";
    QTest::newRow("colon-no-table") << "{s::loud}" << vals({{"s", "ab"}}) << "{s::loud}";
    // Being listed in the caller's table is not enough: the operation it names has to be one the
    // formatter knows.
    QTest::newRow("colon-unlisted-op") << "{s::x}" << vals({{"s", "ab"}, {":", QVariantMap{{"x", "__class__"}}}})
                                       << "{s::x}";
    QTest::newRow("colon-not-a-table") << "{s::x}" << vals({{"s", "ab"}, {":", "upper"}}) << "{s::x}";
    // "!" a converter from the caller's table
    QTest::newRow("bang") << "{s:!dup}" << vals({{"s", "ab"}, {"!", QVariantMap{{"dup", twice}}}}) << "abab";
    QTest::newRow("bang-missing") << "{s:!dup}" << vals({{"s", "ab"}, {"!", QVariantMap{}}}) << "{s:!dup}";
    // With "!" there is no fallback to the standard conversions, so upper is not found in an empty
    // table.
    QTest::newRow("bang-no-std") << "{s:!upper}" << vals({{"s", "ab"}, {"!", QVariantMap{}}}) << "{s:!upper}";
    QTest::newRow("bang-throws") << "{s:!bad}" << vals({{"s", "ab"}, {"!", QVariantMap{{"bad", failing}}}})
                                 << "{s:!bad}";
    QTest::newRow("conv-result-no-rescan") << "{s:twice}" << vals({{"s", "{"}, {"twice", twice}}) << "{{";
    QTest::newRow("conv-missing-name") << "{zz:upper}" << vals({{"s", "a"}}) << "{zz:upper}";
  }
  void conversions() {
    QFETCH(QString, text);
    QFETCH(QVariantMap, values);
    QFETCH(QString, want);
    QCOMPARE(strfmtd(text, values), want);
  }
};

VANTOR_TEST(TestStrfmt)
#include "test_strfmt.moc"

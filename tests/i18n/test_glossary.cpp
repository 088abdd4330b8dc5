/*
 * Checks the shipped glossary and the two functions that walk it. flatten_glos_src turns nested
 * groups into an ordered list of joined keys with their texts, and dumps_glos_src writes that flat
 * form as ASCII-only JSON. Some tests run over the shipped glossary, the others send small JSON
 * documents through parse. The texts of a row stand in the order English, Traditional Chinese,
 * Simplified Chinese, and columns 0, 1 and 2 rely on it. Each test flattens anew, so no state
 * passes between them.
 */
#include "i18n/glosjson.h"
#include "i18n/glossrc.h"
#include "support/testmain.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

// Null entries are skipped, so a row with fewer texts gives a shorter list. A null in front of a
// text would move that text one column to the left.
QStringList texts_of(const GlosRow& row) {
  QStringList out;
  for (const char* t : row.texts)
    if (t) out.append(QString::fromUtf8(t));
  return out;
}

// The result is a set, so neither order nor repetition counts: "Tool {tool} [{task}]" gives tool
// and task. Empty braces give an empty name.
QSet<QString> placeholder_names(const QString& text) {
  static const QRegularExpression re(QStringLiteral("\\{([^{}]*)\\}"));
  QSet<QString> names;
  for (auto it = re.globalMatch(text); it.hasNext();) names.insert(it.next().captured(1));
  return names;
}

// One Han character is enough. Full-width punctuation is not of the Han script, so a text with
// only "：" in it does not count.
bool has_cjk(const QString& s) {
  for (QChar c : s)
    if (c.script() == QChar::Script_Han) return true;
  return false;
}

// Chinese texts may keep these Latin words: hardware and error designations
// as the tools print them, units, file formats, and markup.
QString without_fixed_latin(QString s) {
  // A tag goes as a whole, since its name and attributes (span, style, color) are Latin letters
  // too.
  static const QRegularExpression markup(QStringLiteral("<[^>]*>"));
  static const QRegularExpression placeholder(QStringLiteral("\\{\\w+\\}"));
  // Alternatives are tried from left to right, so Cmk has to stand before Cm, or "Cmk" would leave
  // a "k" behind. There are no word boundaries: a listed word is also cut out of a longer one.
  static const QRegularExpression fixed(
      QStringLiteral("ADC|PWM|MOS|JSON|CSV|MAC|rpm|Cmk|Cm|Cal_Num|E\\d\\d-[A-Z_-]+|x 100"));
  return s.remove(markup).remove(placeholder).remove(fixed);
}

GlosSrc parse(const char* json) { return GlosSrc::parse(json); }

}  // namespace

class TestGlossary : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // The source has 342 rows but 341 keys, because STOP occurs twice. A new key raises both numbers
  // here and the table size expected in TestLang.
  void row_counts() {
    const auto rows = glos_rows();
    QCOMPARE(rows.size(), size_t(342));
    QStringList stops;
    for (const GlosRow& r : rows)
      if (QLatin1String(r.key) == QLatin1String("STOP")) stops.append(texts_of(r).join('|'));
    // Flattening leaves one STOP, so both rows must hold the same texts; otherwise one of them
    // would be lost unseen.
    QCOMPARE(stops.size(), 2);
    QCOMPARE(stops[0], stops[1]);

    const FlatGlos flat = flatten_glos_src(glos_src());
    QCOMPARE(flat.size(), qsizetype(341));
    QCOMPARE(flat.keys.first(), QStringLiteral("MB_NORM"));
    QCOMPARE(flat.keys.last(), QStringLiteral("CAP_WHY_MISSING_ONE"));
    // The repeated key keeps its first place, between QUIT and STOPPING.
    const qsizetype at = flat.keys.indexOf("STOP");
    // value() gives an empty string outside the list, so a missing STOP (at = -1) fails this
    // compare rather than reading out of range.
    QCOMPARE(flat.keys.value(at - 1), QStringLiteral("QUIT"));
    QCOMPARE(flat.keys.value(at + 1), QStringLiteral("STOPPING"));
    QCOMPARE(flat.keys.count("STOP"), qsizetype(1));
  }

  // A Simplified Chinese text written with the Traditional form of a common
  // character reads as a slip to the operator (and no font switch hides it);
  // these characters have a distinct simplified form.
  void simplified_texts_use_simplified_characters() {
    // Only common characters are listed, so a Traditional form outside the list passes. A
    // character that both scripts share, such as 中, must not be added, or correct texts would
    // fail.
    static const QString traditional_only = QString::fromUtf8("設個與數讀寫錯誤這會裡連線測試檔點擊係統應該");
    const FlatGlos flat = flatten_glos_src(glos_src());
    for (const QString& key : flat.keys) {
      const QStringList texts = flat.rows[key];
      // A row with a single text, such as OK, has no column 2 to look at.
      if (texts.size() < 3) continue;
      for (const QChar c : texts[2]) QVERIFY2(!traditional_only.contains(c), qPrintable(key + ": " + texts[2]));
    }
  }

  void every_key_translated() {
    const FlatGlos flat = flatten_glos_src(glos_src());
    for (const QString& key : flat.keys) {
      const QStringList texts = flat.rows[key];
      // OK has one text for all languages, so it must leave the loop before the check for three
      // columns.
      if (key == "OK") {
        QCOMPARE(texts, QStringList{"OK"});
        continue;
      }
      // QVERIFY2 returns from the test when it fails, so the indexing below never meets a shorter
      // row.
      QVERIFY2(texts.size() == 3, qPrintable(key));
      // The three texts of COL_MARK are empty on purpose of the row itself and would fail the
      // check for empty texts below.
      if (key == "COL_MARK") {
        QCOMPARE(texts, (QStringList{"", "", ""}));
        continue;
      }
      for (int i = 0; i < 3; ++i) QVERIFY2(!texts[i].isEmpty(), qPrintable(key));
      for (int i = 1; i < 3; ++i) {
        QVERIFY2(has_cjk(texts[i]), qPrintable(key + " column " + QString::number(i)));
        const QString rest = without_fixed_latin(texts[i]);
        // Two Latin letters in a row count as untranslated text. Single letters pass, so "N.m" is
        // accepted without being in the fixed list.
        QVERIFY2(!rest.contains(QRegularExpression("[A-Za-z]{2,}")), qPrintable(key + ": " + rest));
      }
      // A translation keeps every placeholder of the English text and adds none.
      QSet<QString> names = placeholder_names(texts[0]);
      // Only these placeholder names are known: {tool, task} minus the list is empty and passes,
      // while a misspelt {tol} remains and fails. A new name has to be added here. subtract()
      // empties the set in place, which is why the compares below collect the English names again.
      QVERIFY2(names.isEmpty() ||
                   names
                       .subtract({"no",    "conn",  "data", "tool", "task", "err",  "msg",     "limit", "field",
                                  "value", "lo",    "hi",   "max",  "file", "why",  "problem", "count", "ver",
                                  "ours",  "entry", "size", "n",    "path", "sn",   "series",  "old",   "new",
                                  "cum",   "tot",   "secs", "what", "time", "level"})
                       .isEmpty(),
               qPrintable(key));
      // Sets are compared, so a translation may put the placeholders in another order.
      QCOMPARE(placeholder_names(texts[1]), placeholder_names(texts[0]));
      QCOMPARE(placeholder_names(texts[2]), placeholder_names(texts[0]));
    }
  }

  void exact_texts_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("col");
    QTest::addColumn<QString>("want");
    QTest::newRow("auto-rev") << "AUTO_REV_ANG" << 0 << "Auto Rev. Ang. ";
    QTest::newRow("title corrected") << "CALI_NO_TORS" << 0 << "Calibration Measured Torques";
    QTest::newRow("stopping") << "STOPPING" << 0 << "Stopping...";
    QTest::newRow("cali-done") << "CALI_DONE" << 0 << "<h3>SUCCESS</h3>Tool {tool}\n[{task}] calibration finished.";
    QTest::newRow("cali-fail-tw") << "CALI_FAIL" << 1
                                  << "<h3>錯誤碼：{err}</h3>{msg}\n工具 {tool}\n[{task}] 校正回應錯誤。";
    QTest::newRow("desc-en")
        << "DESC" << 0
        << "<h4>Note:</h4><ul style=\"font-size:11pt;margin-left:-26px\"><li>All torque units are "
           "in <span style=\"font-weight:bold;color:green\">N.m</span>.</li><li>All torque setting "
           "parameters are specified as actual <span style=\"font-weight:bold;color:green\">torque "
           "× 100</span>.</li></ul>";
    QTest::newRow("lever-warn") << "LEVER_FULL_WARN" << 0
                                << "Ensure the bit is <span style=\"color:#f00\">free from external force</span> to "
                                   "\nmaintain torque zero-point calibration.";
    QTest::newRow("reset-warn-cn")
        << "FACTORY_RESET_WARN" << 2
        << "注意：\n出厂设置会重置扭力校正值，\n需 <span style=\"color:#f00\">重新校正扭力</span>。";
    QTest::newRow("err-17-cn") << "ERR_CALI_PROC_ERR" << 2 << "校正行程触发错误";
    QTest::newRow("err-1-en") << "ERR_CALI_MEAS_ADC4080" << 0 << "CalPntErr_ADC4080";
    QTest::newRow("conn-limit-en") << "CONN_LIMIT" << 0 << "Connection limit ({limit}) reached, tool {conn} refused";
    QTest::newRow("conn-limit-tw") << "CONN_LIMIT" << 1 << "已達連線上限 ({limit})，拒絕工具連線 {conn}";
  }
  void exact_texts() {
    QFETCH(QString, key);
    QFETCH(int, col);
    QFETCH(QString, want);
    const FlatGlos flat = flatten_glos_src(glos_src());
    // Checked first so that a missing key is told apart from a wrong text; value(col) would give
    // an empty string for a missing column.
    QVERIFY(flat.rows.contains(key));
    QCOMPARE(flat.rows[key].value(col), want);
  }

  // Group names are joined to the key at every depth, so Q inside SUB inside MB becomes MB_SUB_Q.
  // last_text is the last text of the last key.
  void flatten_groups_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("sep");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("last_text");
    QTest::newRow("flat") << "{\"B\":[\"b\"],\"A\":[\"a\",\"甲\"]}"
                          << "_" << QStringList{"B", "A"} << "甲";
    QTest::newRow("group") << "{\"X\":[\"x\"],\"MB\":{\"INFO\":[\"i\"],\"SUB\":{\"Q\":[\"q\",\"問\"]}},\"Z\":[\"z\"]}"
                           << "_" << QStringList{"X", "MB_INFO", "MB_SUB_Q", "Z"} << "z";
    QTest::newRow("sep") << "{\"MB\":{\"INFO\":[\"i\"],\"SUB\":{\"Q\":[\"q\"]}}}"
                         << "." << QStringList{"MB.INFO", "MB.SUB.Q"} << "q";
    // Both entries come out as MB_INFO: one key remains, and the later row's text replaces the
    // earlier.
    QTest::newRow("group-meets-flat") << "{\"MB_INFO\":[\"old\"],\"MB\":{\"INFO\":[\"new\"]}}"
                                      << "_" << QStringList{"MB_INFO"} << "new";
    // A row without texts still keeps its key. Its size is 0, so the check asks for value(-1) and
    // gets an empty string.
    QTest::newRow("empty-row") << "{\"E\":[]}"
                               << "_" << QStringList{"E"} << "";
  }
  void flatten_groups() {
    QFETCH(QString, json);
    QFETCH(QString, sep);
    QFETCH(QStringList, keys);
    QFETCH(QString, last_text);
    const FlatGlos flat = flatten_glos_src(parse(json.toUtf8().constData()), sep);
    QCOMPARE(flat.keys, keys);
    QCOMPARE(flat.rows[keys.last()].value(flat.rows[keys.last()].size() - 1), last_text);
  }

  // The expected key is the joined path down to the refused value. For a row with a wrong element
  // it is the path of the row, without an index, and for a wrong top level it is empty.
  void flatten_rejects_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("key");
    QTest::newRow("text") << "{\"A\":[\"a\"],\"B\":\"b\"}"
                          << "B";
    QTest::newRow("number-in-group") << "{\"G\":{\"N\":3}}"
                                     << "G_N";
    QTest::newRow("row-of-numbers") << "{\"G\":{\"R\":[\"a\",1]}}"
                                    << "G_R";
    QTest::newRow("null") << "{\"N\":null}"
                          << "N";
    QTest::newRow("not-an-object") << "[\"a\"]"
                                   << "";
  }
  void flatten_rejects() {
    QFETCH(QString, json);
    QFETCH(QString, key);
    try {
      flatten_glos_src(parse(json.toUtf8().constData()));
      QFAIL("an unwalkable value was accepted");
    } catch (const GlosSrcError& e) {
      // The ": " in front makes the whole path count: a message ending in ": G_N" would not match
      // an expected "N".
      QVERIFY2(QString::fromUtf8(e.what()).endsWith(": " + key), e.what());
    }
  }

  // The wanted texts hold a literal backslash and u: every character beyond ASCII is written as
  // four lower-case hex digits, with no spaces between the JSON tokens.
  void dumps_escapes_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("sep");
    QTest::addColumn<QString>("want");
    QTest::newRow("cjk") << "{\"K\":[\"Cancel\",\"取消\"]}"
                         << "_"
                         << "{\"K\":[\"Cancel\",\"\\u53d6\\u6d88\"]}";
    QTest::newRow("quote-lf") << "{\"K\":[\"a\\\"b\\nc\"]}"
                              << "_"
                              << "{\"K\":[\"a\\\"b\\nc\"]}";
    // A character above U+FFFF becomes a surrogate pair. For U+1F600 the offset is 0xF600: the
    // upper bits 0x3D give d83d, the lower ten bits 0x200 give de00.
    QTest::newRow("astral") << "{\"K\":[\"😀\"]}"
                            << "_"
                            << "{\"K\":[\"\\ud83d\\ude00\"]}";
    QTest::newRow("order-group") << "{\"Z\":[\"z\"],\"G\":{\"A\":[\"×\"]}}"
                                 << "-"
                                 << "{\"Z\":[\"z\"],\"G-A\":[\"\\u00d7\"]}";
  }
  void dumps_escapes() {
    QFETCH(QString, json);
    QFETCH(QString, sep);
    QFETCH(QString, want);
    QCOMPARE(dumps_glos_src(parse(json.toUtf8().constData()), sep), want);
  }

  // The dump is already flat, so parsing it gives the joined keys directly and they can be
  // compared one by one with the flattened source.
  void dumps_shipped_round_trip() {
    const QString text = dumps_glos_src(glos_src());
    for (QChar c : text) QVERIFY(c.unicode() < 0x80);
    const GlosSrc back = GlosSrc::parse(text.toStdString());
    const FlatGlos flat = flatten_glos_src(glos_src());
    // Equal sizes are settled before the loop, so i cannot run past the end of flat.keys.
    QCOMPARE(back.size(), size_t(flat.size()));
    qsizetype i = 0;
    for (const auto& [k, v] : back.items()) {
      const QString key = QString::fromStdString(k);
      // Comparing by position checks the order of the keys as well as their names.
      QCOMPARE(key, flat.keys[i++]);
      QStringList texts;
      for (const auto& t : v) texts.append(QString::fromStdString(t.get<std::string>()));
      QCOMPARE(texts, flat.rows[key]);
    }
  }
};

VANTOR_TEST(TestGlossary)
#include "test_glossary.moc"

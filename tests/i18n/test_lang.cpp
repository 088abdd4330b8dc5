/*
 * Checks how a language is chosen and how its texts are looked up. A request given as number or
 * text is resolved to an id and a key; setup() then loads that language's table and locale into a
 * Lang and makes the locale the application's default; fent() finds a text and fills in its
 * placeholders. The tests share current_lang() and the default QLocale, so both are put back after
 * every test.
 */
#include "i18n/lang.h"
#include "support/testmain.h"

#include <QTest>

class TestLang : public QObject {
  Q_OBJECT
  QLocale saved_locale;

 private Q_SLOTS:
  // QLocale() is a copy of the default locale, so it has to be taken before the first setup()
  // changes that default.
  void initTestCase() { saved_locale = QLocale(); }
  // Runs after every data row. setup(0) sets the default locale itself, so the saved one must be
  // restored after it, or the next test would start with the English locale.
  void cleanup() {
    QLocale::setDefault(saved_locale);
    current_lang().setup(0);
    QLocale::setDefault(saved_locale);
  }

  void fent_texts_data() {
    QTest::addColumn<int>("lng");
    QTest::addColumn<QString>("ent");
    QTest::addColumn<QVariantMap>("values");
    QTest::addColumn<QString>("want");
    const QVariantMap no2{{"no", 2}};
    QTest::newRow("meas-en") << 0 << "MEAS_TOR_NO" << no2 << "Meas. 2";
    QTest::newRow("meas-tw") << 1 << "MEAS_TOR_NO" << no2 << "量測 2";
    QTest::newRow("meas-cn") << 2 << "MEAS_TOR_NO" << no2 << "量测 2";
    // A placeholder without a value stays in the text as written.
    QTest::newRow("conn-missing") << 0 << "CONN_DISCONNECTED" << QVariantMap{} << "Tool {conn} is disconnected";
    QTest::newRow("conn-tw") << 1 << "CONN_DISCONNECTED" << QVariantMap{{"conn", "10.0.0.7:5012"}}
                             << "工具連線 10.0.0.7:5012 已斷線";
    for (int id = 0; id < TOTAL_LANGS; ++id) {
      QTest::addRow("ok-%d", id) << id << "OK" << QVariantMap{} << "OK";
      QTest::addRow("warning-%d", id) << id << "WARNING" << QVariantMap{} << "WARNING";
      // An unknown key serves as its own text, and its placeholders are still filled: {no} becomes
      // 2 in each language.
      QTest::addRow("unknown-key-%d", id) << id << "NO_SUCH_KEY {no}" << no2 << "NO_SUCH_KEY 2";
    }
    QTest::newRow("trailing-space") << 0 << "AUTO_REV_ANG" << QVariantMap{} << "Auto Rev. Ang. ";
    // An empty text in the table is a valid result and does not fall back to the key.
    QTest::newRow("col-mark-empty") << 1 << "COL_MARK" << QVariantMap{} << "";
    QTest::newRow("cali-done-cn") << 2 << "CALI_DONE" << QVariantMap{{"tool", "SN01"}, {"task", "压板校准"}}
                                  << "<h3>完成</h3>工具 SN01\n[压板校准] 校准完成。";
    QTest::newRow("cali-fail-en")
        << 0 << "CALI_FAIL" << QVariantMap{{"err", 9}, {"msg", "CalPntErr_BattTemp"}, {"tool", "T"}, {"task", "P"}}
        << "<h3>ERRL：9</h3>CalPntErr_BattTemp\nTool T\n[P] calibration failed.";
    // Inserted values are not searched again: data puts "{conn}" into the text, and it stays so
    // although conn has a value.
    QTest::newRow("value-with-braces") << 0 << "DATA_UPDATE_OK" << QVariantMap{{"data", "{conn}"}, {"conn", "x"}}
                                       << "{conn} update successful";
  }
  // The free fent() uses the shared language, own is a separate object; both must give the same
  // text.
  void fent_texts() {
    QFETCH(int, lng);
    QFETCH(QString, ent);
    QFETCH(QVariantMap, values);
    QFETCH(QString, want);
    current_lang().setup(lng);
    QCOMPARE(fent(ent, values), want);
    Lang own;
    own.setup(lng);
    QCOMPARE(own.fent(ent, values), want);
  }

  void english_before_setup() {
    Lang fresh;
    QCOMPARE(fresh.fent("CANCEL"), QStringLiteral("Cancel"));
    QCOMPARE(fresh.key, QStringLiteral("en"));
    // Building a language must not touch the application's locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Lang other;
    QCOMPARE(QLocale().language(), QLocale::German);
    QCOMPARE(other.fent("MB_QUES"), QStringLiteral("Question"));
  }

  // Case is ignored, but otherwise the whole text must match: "zh_TW" gives 1, while a hyphen or a
  // leading space leads to English. There is no match by language alone, so zh_HK is English too.
  void resolve_text_data() {
    QTest::addColumn<QString>("lng");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("key");
    QTest::newRow("en") << "en" << 0 << "en";
    QTest::newRow("ZH_TW") << "ZH_TW" << 1 << "zh_tw";
    QTest::newRow("zh_TW-locale") << "zh_TW" << 1 << "zh_tw";
    QTest::newRow("zh_CN-locale") << "zh_CN" << 2 << "zh_cn";
    QTest::newRow("hyphen") << "zh-tw" << 0 << "en";
    QTest::newRow("fr") << "fr" << 0 << "en";
    QTest::newRow("hong-kong") << "zh_HK" << 0 << "en";
    QTest::newRow("british") << "en_GB" << 0 << "en";
    QTest::newRow("empty") << "" << 0 << "en";
    QTest::newRow("padded") << " zh_tw" << 0 << "en";
  }
  void resolve_text() {
    QFETCH(QString, lng);
    QFETCH(int, id);
    QFETCH(QString, key);
    QCOMPARE(get_lang_id_key(lng), (LangIdKey{id, key}));
    Lang lang;
    lang.setup(lng);
    QCOMPARE(lang.id, id);
    QCOMPARE(lang.key, key);
  }

  // Ids outside 0 to 2 fall back to English, negative ones included.
  void resolve_id_data() {
    QTest::addColumn<int>("lng");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("key");
    QTest::newRow("0") << 0 << 0 << "en";
    QTest::newRow("1") << 1 << 1 << "zh_tw";
    QTest::newRow("2") << 2 << 2 << "zh_cn";
    QTest::newRow("3-out") << 3 << 0 << "en";
    QTest::newRow("neg-out") << -1 << 0 << "en";
    QTest::newRow("huge-out") << 1000000 << 0 << "en";
  }
  void resolve_id() {
    QFETCH(int, lng);
    QFETCH(int, id);
    QFETCH(QString, key);
    QCOMPARE(get_lang_id_key(lng), (LangIdKey{id, key}));
  }

  void setup_props_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("territory");
    QTest::addColumn<QString>("cancel");
    QTest::newRow("en") << 0 << "EN"
                        << "English" << int(QLocale::English) << int(QLocale::UnitedStates) << "Cancel";
    QTest::newRow("zh_tw") << 1 << "繁"
                           << "繁體中文" << int(QLocale::Chinese) << int(QLocale::Taiwan) << "取消";
    QTest::newRow("zh_cn") << 2 << "简"
                           << "简体中文" << int(QLocale::Chinese) << int(QLocale::China) << "取消";
  }
  void setup_props() {
    QFETCH(int, id);
    QFETCH(QString, symbol);
    QFETCH(QString, name);
    QFETCH(int, language);
    QFETCH(int, territory);
    QFETCH(QString, cancel);
    Lang lang;
    const GlosTable& glos = lang.setup(id);
    // setup() returns a reference to the object's own table, so the addresses must be equal; a
    // later setup() on the same Lang changes what the caller sees through it.
    QCOMPARE(&glos, &lang.glos);
    QCOMPARE(lang.symbol, symbol);
    QCOMPARE(lang.name, name);
    QCOMPARE(int(lang.locale.language()), language);
    QCOMPARE(int(lang.locale.territory()), territory);
    // setup() changes the application's default locale as well as the member.
    QCOMPARE(int(QLocale().language()), language);
    QCOMPARE(int(QLocale().territory()), territory);
    QCOMPARE(glos.value("CANCEL"), cancel);
    // One entry for each flattened key; the repeated STOP counts once.
    QCOMPARE(glos.size(), qsizetype(341));
  }

  void switch_back_and_forth() {
    // Each setup rebuilds the table: nothing of a former language lingers.
    Lang lang;
    lang.setup("zh_cn");
    // QUIT differs in all three languages, so an entry left over from the former one would show.
    QCOMPARE(lang.fent("QUIT"), QStringLiteral("离开"));
    lang.setup(1);
    QCOMPARE(lang.fent("QUIT"), QStringLiteral("離開"));
    lang.setup("en");
    QCOMPARE(lang.fent("QUIT"), QStringLiteral("Quit"));
    QCOMPARE(lang.fent("OK"), QStringLiteral("OK"));
  }
};

VANTOR_TEST(TestLang)
#include "test_lang.moc"

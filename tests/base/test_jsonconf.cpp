#include "base/jsonconf.h"
#include "support/capture.h"
#include "support/testmain.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/resource.h>

using json = JsonConf::json;

namespace {
// Defaults handed to the constructor. The null series shows up whenever the file brings no value
// for it, and it keeps its place ahead of the keys that come from the file.
const json CONFIG = {{"series", nullptr}};
#ifdef Q_OS_WIN
// Saved files are compared byte for byte, so the expected text needs the platform's line end.
const QByteArray NL = "\r\n";
#else
const QByteArray NL = "\n";
#endif
// Puts NL between the lines but not after the last one, so a match also proves that the file ends
// right at the closing brace.
QByteArray lines(const QList<QByteArray>& ls) { return ls.join(NL); }
// Comparing the compact text makes key order count, and a failed QCOMPARE can print both sides.
QString dumped(const json& j) { return QString::fromStdString(j.dump()); }
}  // namespace

// Wrapping the right side in json(...) lets plain values such as 7, nullptr or "10" be written
// there.
#define QCOMPARE_JSON(actual, expected) QCOMPARE(dumped(actual), dumped(json(expected)))

class TestJsonConf : public QObject {
  Q_OBJECT
  QTemporaryDir tmp;
  QString path() const { return tmp.filePath(QStringLiteral("config.json")); }

 private Q_SLOTS:
  // Runs before each test and each data row. The .bad copy goes too, or one left by an earlier row
  // could be taken for the result of a later test.
  void init() {
    QFile::remove(path());
    QFile::remove(path() + ".bad");
  }

  void load_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("want");  // compact dump of data after loading
    // True when loading must print exactly one line about the failure.
    QTest::addColumn<bool>("complains");
    QTest::newRow("missing") << false << QByteArray() << "{\"series\":null}" << false;
    // A file of zero bytes counts as no settings and passes silently, while the "blank" row, which
    // holds two spaces and a line end, is reported as bad.
    QTest::newRow("empty") << true << QByteArray() << "{\"series\":null}" << false;
    QTest::newRow("empty object") << true << QByteArray("{}") << "{\"series\":null}" << false;
    QTest::newRow("series and lang") << true << QByteArray("{\"series\": 2, \"lang\": \"zh_cn\"}")
                                     << "{\"series\":2,\"lang\":\"zh_cn\"}" << false;
    // The file lists b before series, yet series leads the result because the defaults put it
    // first; b and a follow in file order.
    QTest::newRow("known key keeps its place") << true << QByteArray("{\"b\": 1, \"series\": 5, \"a\": [false]}")
                                               << "{\"series\":5,\"b\":1,\"a\":[false]}" << false;
    QTest::newRow("escaped chinese") << true << QByteArray("{\"lang\": \"\\u4e2d\\u6587 \\ud83d\\ude00\"}")
                                     << QString::fromUtf8("{\"series\":null,\"lang\":\"中文 😀\"}") << false;
    QTest::newRow("bad") << true << QByteArray("{bad") << "{\"series\":null}" << true;
    QTest::newRow("blank") << true << QByteArray("  \n") << "{\"series\":null}" << true;
    // This row and the next two hold valid JSON, but the top level is not an object, so they are
    // refused like broken text.
    QTest::newRow("list") << true << QByteArray("[1, 2]") << "{\"series\":null}" << true;
    QTest::newRow("number") << true << QByteArray("3") << "{\"series\":null}" << true;
    QTest::newRow("text") << true << QByteArray("\"series\"") << "{\"series\":null}" << true;
    // The byte 0xff cannot occur in UTF-8, and it spoils the whole file, not just the one value.
    QTest::newRow("bad utf-8") << true << QByteArray("{\"lang\": \"\xff\"}") << "{\"series\":null}" << true;
    // The series value is complete before the cut, yet null is wanted: a load takes the whole file
    // or nothing from it.
    QTest::newRow("truncated") << true << QByteArray("{\"series\": 2, \"lang\": \"zh") << "{\"series\":null}" << true;
  }
  void load() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(QString, want);
    QFETCH(bool, complains);
    if (exists) QVERIFY(write_file(path(), content));
    // The capture must start before the constructor runs, because loading and its complaint happen
    // in there.
    StdCapture out(stdout);
    JsonConf conf(path(), CONFIG);
    const QString printed = out.text();
    QCOMPARE(QString::fromStdString(conf.data.dump()), want);
    if (complains) {
      QVERIFY2(printed.startsWith(QStringLiteral("failed to load jsonconf: ")), qPrintable(printed));
      // The parser's own message must not spread the complaint over several lines.
      QCOMPARE(printed.count(QLatin1Char('\n')), 1);
    } else {
      QCOMPARE(printed, QString());
    }
    // Loading never writes: a bad file stays as it was until the next save.
    QCOMPARE(QFileInfo::exists(path()), exists);
    if (exists) QCOMPARE(read_all(path()), content);
  }

  void bad_file_replaced_by_next_write() {
    QVERIFY(write_file(path(), "{bad"));
    StdCapture out(stdout);
    JsonConf conf(path(), CONFIG);
    // With autosave on, set() starts the save by itself; flush() waits for it and tells whether it
    // worked.
    conf.set(QStringLiteral("lang"), "en");
    QVERIFY(conf.flush());
    out.text();
    QCOMPARE(read_all(path()), lines({"{", "  \"series\": null,", "  \"lang\": \"en\"", "}"}));
    // The operator's unreadable file is kept beside, not lost.
    QCOMPARE(read_all(path() + ".bad"), QByteArray("{bad"));
  }

  void save_format() {
    JsonConf conf(path(), CONFIG);
    conf.autosave = false;
    conf.set(QStringLiteral("lang"), "zh_tw");
    conf.set(QStringLiteral("s2_caliproc_cnt"), QStringLiteral("中文").toStdString());
    conf.set(QStringLiteral("emoji"), QStringLiteral("a😀").toStdString());
    conf.set(QStringLiteral("testmode"), false);
    conf.set(QStringLiteral("empty"), json::array());
    // One record inside a list of records; its last text holds quotes and a line end, which must
    // come out escaped.
    conf.set(QStringLiteral("s2_meas_rec"), json::array({json::array({"1.5", "", "\"q\"\n"})}));
    // Set last but present since the defaults, so only its value changes and it still leads the
    // expected text.
    conf.set(QStringLiteral("series"), 2);
    QVERIFY(!QFileInfo::exists(path()));  // autosave off: nothing written yet
    QVERIFY(conf.save() && conf.flush());
    const QByteArray want = lines({
        "{",
        "  \"series\": 2,",
        "  \"lang\": \"zh_tw\",",
        "  \"s2_caliproc_cnt\": \"\\u4e2d\\u6587\",",
        "  \"emoji\": \"a\\ud83d\\ude00\",",
        "  \"testmode\": false,",
        "  \"empty\": [],",
        "  \"s2_meas_rec\": [",
        "    [",
        "      \"1.5\",",
        "      \"\",",
        "      \"\\\"q\\\"\\n\"",
        "    ]",
        "  ]",
        "}",
    });
    QCOMPARE(read_all(path()), want);
    // And back: the same record, the same order.
    JsonConf again(path(), CONFIG);
    // The defaults are passed again here, and their null series must give way to the 2 from the
    // file.
    QCOMPARE_JSON(again.data, conf.data);
    QCOMPARE(again.get_text(QStringLiteral("s2_caliproc_cnt")), QStringLiteral("中文"));
    QCOMPARE(again.get_text(QStringLiteral("emoji")), QStringLiteral("a😀"));
  }

  // Family calls join the family, an underscore and the base key, so s3 and caliproc_cnt give
  // s3_caliproc_cnt.
  void family_keys() {
    JsonConf conf(path(), CONFIG);
    conf.set_fam(QStringLiteral("s3"));
    QCOMPARE(conf.famkey(QStringLiteral("caliproc_cnt")), QStringLiteral("s3_caliproc_cnt"));
    conf.fset(QStringLiteral("caliproc_cnt"), "10");
    // Saved at once.
    QCOMPARE_JSON(JsonConf(path()).get(QStringLiteral("s3_caliproc_cnt")), "10");
    QCOMPARE(conf.fget_text(QStringLiteral("caliproc_cnt")), QStringLiteral("10"));

    // With autosave off both values stay in memory, and a fresh reader must not find them until
    // save() is called.
    conf.autosave = false;
    conf.fset(QStringLiteral("caliproc_sp"), "300");
    conf.fset(QStringLiteral("caliproc_tor"), "1.5");
    QVERIFY(!JsonConf(path()).contains(QStringLiteral("s3_caliproc_sp")));
    conf.autosave = true;
    QVERIFY(conf.save());
    // Opened without defaults, so whatever it finds came from the file.
    const JsonConf disk(path());
    QCOMPARE_JSON(disk.get(QStringLiteral("s3_caliproc_sp")), "300");
    QCOMPARE_JSON(disk.get(QStringLiteral("s3_caliproc_tor")), "1.5");

    // Without a family the key is "_" and the base key.
    conf.set_fam(QString());
    // The default is returned but not stored: the next read, which gives none, yields null.
    QCOMPARE_JSON(conf.fget(QStringLiteral("meas_rec"), json::array()), json::array());
    QCOMPARE_JSON(conf.fget(QStringLiteral("meas_rec")), nullptr);
    conf.fset(QStringLiteral("meas_rec"), json::array({"x"}));
    QVERIFY(conf.contains(QStringLiteral("_meas_rec")));
  }

  void keyed_read_of_missing_key_throws() {
    JsonConf conf(path(), CONFIG);
    // A key holding null still counts as present, unlike the missing one below.
    QCOMPARE_JSON(conf[QStringLiteral("series")], nullptr);
    QVERIFY_THROWS_EXCEPTION(json::out_of_range, conf.at(QStringLiteral("nope")));
    // The failed at() must not have added the key as a side effect.
    QVERIFY(!conf.contains(QStringLiteral("nope")));
    QCOMPARE_JSON(conf.get(QStringLiteral("nope"), 7), 7);
  }

  // The typed reads do not convert: 2 is no text and "2" is no integer. Where is_text or is_int is
  // false, the value beside it is a filler that is not compared.
  void typed_reads_data() {
    QTest::addColumn<QString>("value");  // JSON text, empty: key absent
    QTest::addColumn<bool>("is_text");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("is_int");
    QTest::addColumn<qint64>("num");
    QTest::newRow("absent") << "" << false << "" << false << qint64(0);
    QTest::newRow("int") << "2" << false << "" << true << qint64(2);
    QTest::newRow("negative") << "-7" << false << "" << true << qint64(-7);
    QTest::newRow("text") << "\"2\"" << true << "2" << false << qint64(0);
    // Empty text is still text, so the optional holds a value, unlike for an absent key.
    QTest::newRow("empty text") << "\"\"" << true << "" << false << qint64(0);
    QTest::newRow("null") << "null" << false << "" << false << qint64(0);
    QTest::newRow("false") << "false" << false << "" << false << qint64(0);
    QTest::newRow("fraction") << "2.5" << false << "" << false << qint64(0);
    // This is 2^64 - 1, too large for qint64; no value must come back rather than a wrapped -1.
    QTest::newRow("huge") << "18446744073709551615" << false << "" << false << qint64(0);
    QTest::newRow("list") << "[\"2\"]" << false << "" << false << qint64(0);
  }
  void typed_reads() {
    QFETCH(QString, value);
    QFETCH(bool, is_text);
    QFETCH(QString, text);
    QFETCH(bool, is_int);
    QFETCH(qint64, num);
    JsonConf conf(QString(), CONFIG);
    // Writing to data directly bypasses set(), and an empty column leaves the key out.
    if (!value.isEmpty()) conf.data["k"] = json::parse(value.toStdString());
    QCOMPARE(conf.get_text(QStringLiteral("k")).has_value(), is_text);
    if (is_text) QCOMPARE(*conf.get_text(QStringLiteral("k")), text);
    QCOMPARE(conf.get_int(QStringLiteral("k")).has_value(), is_int);
    if (is_int) QCOMPARE(*conf.get_int(QStringLiteral("k")), num);
  }

  void save_fails_when_parent_is_a_file() {
    // A regular file where the folder should be makes the write fail even for root, which
    // permission bits would not stop.
    const QString blocker = tmp.filePath(QStringLiteral("blocker"));
    QVERIFY(write_file(blocker, "x"));
    JsonConf conf(blocker + QStringLiteral("/config.json"), CONFIG);
    StdCapture out(stdout);
    // Each write waited for: the background writer would fold two quick
    // saves into one write of the newest data.
    conf.set(QStringLiteral("lang"), "en");
    QVERIFY(!conf.flush());
    conf.set(QStringLiteral("series"), 4);
    QVERIFY(!conf.flush());
    const QString printed = out.text();
    // Every attempt says so; memory keeps the values.
    QCOMPARE(printed.count(QStringLiteral("failed to save jsonconf: ")), 2);
    QCOMPARE(printed.count(QLatin1Char('\n')), 2);
    QCOMPARE_JSON(conf.get(QStringLiteral("series")), 4);
    QCOMPARE(read_all(blocker), QByteArray("x"));
  }

  void failed_save_keeps_old_file() {
    // A write that fails halfway (here: the file size limit, which binds
    // root too) must leave the previous file whole and no stray file.
    JsonConf conf(path(), CONFIG);
    conf.set(QStringLiteral("lang"), "zh_tw");
    QVERIFY(conf.flush());
    const QByteArray before = read_all(path());
    conf.autosave = false;
    // Autosave is off, so this waits for the save below; at 200000 characters it is far beyond the
    // 4096 bytes allowed there.
    conf.set(QStringLiteral("big"), std::string(200000, 'x'));

    rlimit old{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
    // Crossing the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // the write call fails instead and the save can report it.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = old;
    // Only the soft limit is lowered, since an ordinary process could not raise a lowered hard
    // limit again.
    tight.rlim_cur = 4096;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &tight) == 0);
    StdCapture out(stdout);
    const bool saved = conf.save() && conf.flush();
    // Restored before the checks, because a failing QVERIFY returns at once and would leave the
    // limit on all later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    const QString printed = out.text();

    QVERIFY(!saved);
    QVERIFY2(printed.startsWith(QStringLiteral("failed to save jsonconf: ")), qPrintable(printed));
    QCOMPARE(read_all(path()), before);
    // The wildcard would also show a temporary or .bad file whose name begins with config.json.
    QCOMPARE(QDir(tmp.path()).entryList({QStringLiteral("config.json*")}, QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("config.json")});
    // The next save tries again and succeeds.
    QVERIFY(conf.save() && conf.flush());
    QCOMPARE_JSON(JsonConf(path()).get(QStringLiteral("big")), std::string(200000, 'x'));
  }

  void empty_path_stays_off_disk() {
    QTemporaryDir cwd;
    const QString was = QDir::currentPath();
    // A file written under a relative name would land in the current folder, so the test moves
    // into an empty one where it would show.
    QVERIFY(QDir::setCurrent(cwd.path()));
    StdCapture out(stdout);
    JsonConf conf(QString(), CONFIG);
    conf.set(QStringLiteral("lang"), "en");
    const bool saved = conf.save();
    const QString printed = out.text();
    // Going back comes before the checks, which may return early, and before the temporary folder
    // is removed.
    QDir::setCurrent(was);
    // Having no path makes save() return false, but it is not a failure worth printing.
    QVERIFY(!saved);
    QCOMPARE(printed, QString());
    QCOMPARE_JSON(conf.get(QStringLiteral("lang")), "en");
    QCOMPARE(QDir(cwd.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
  }
};
VANTOR_TEST(TestJsonConf)
#include "test_jsonconf.moc"

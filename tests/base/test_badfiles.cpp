// Files in the places of the program's own files that are not what they
// should be: special files, links, huge or deeply nested content. Each must
// end in a clear refusal, never a hang, a crash or a write through a link.
#include "base/jsonconf.h"
#include "base/noter.h"
#include "support/capture.h"
#include "support/testmain.h"
#include "utils/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using json = JsonConf::json;

namespace {

// What stands at the path before the code under test looks at it.
enum class Kind { Regular, Fifo, LinkToDevZero, Folder, LinkToFile, Dangling };

bool make_kind(const QString& path, Kind kind, const QByteArray& content, const QString& other) {
  const QByteArray p = QFile::encodeName(path);
  switch (kind) {
    case Kind::Regular: return write_file(path, content);
    case Kind::Fifo: return ::mkfifo(p.constData(), 0600) == 0;
    case Kind::LinkToDevZero: return ::symlink("/dev/zero", p.constData()) == 0;
    case Kind::Folder: return QDir().mkdir(path);
    case Kind::LinkToFile:
      return write_file(other, content) && ::symlink(QFile::encodeName(other).constData(), p.constData()) == 0;
    case Kind::Dangling: return ::symlink(QFile::encodeName(other).constData(), p.constData()) == 0;
  }
  return false;
}

QByteArray nested(int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); }

bool is_symlink(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

Q_DECLARE_METATYPE(Kind)

class TestBadFiles : public QObject {
  Q_OBJECT
  QTemporaryDir tmp;
  QString path(const char* name) const { return tmp.filePath(QString::fromLatin1(name)); }

 private Q_SLOTS:
  void init() {
    for (const QString& f :
         QDir(tmp.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden)) {
      const QString p = tmp.filePath(f);
      // unlink(): a FIFO or a link goes itself, whatever it points at.
      if (::unlink(QFile::encodeName(p).constData()) != 0) QDir(p).removeRecursively();
    }
  }

  void read_regular_file_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("error");  // part of the refusal, empty: read whole
    QTest::newRow("regular") << Kind::Regular << QByteArray("abc") << true << "";
    QTest::newRow("empty") << Kind::Regular << QByteArray() << true << "";
    QTest::newRow("at the limit") << Kind::Regular << QByteArray(4096, 'x') << true << "";
    QTest::newRow("one byte over") << Kind::Regular << QByteArray(4097, 'x') << true
                                   << "larger than the limit of 4 KiB (4096 bytes)";
    QTest::newRow("fifo") << Kind::Fifo << QByteArray() << true << "it is a FIFO, not a regular file";
    QTest::newRow("link to /dev/zero") << Kind::LinkToDevZero << QByteArray() << true
                                       << "it is a device, not a regular file";
    QTest::newRow("folder") << Kind::Folder << QByteArray() << true << "it is a folder";
    QTest::newRow("link to a file") << Kind::LinkToFile << QByteArray("via link") << true << "";
    QTest::newRow("dangling link") << Kind::Dangling << QByteArray() << false << "";
  }
  void read_regular_file() {
    QFETCH(Kind, kind);
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    QFETCH(QString, error);
    const QString p = path("file");
    QVERIFY(make_kind(p, kind, content, path("other")));
    const utils::FileRead r = utils::read_regular_file(p, 4096);
    QCOMPARE(r.exists, exists);
    if (error.isEmpty()) {
      QVERIFY2(r.ok(), qPrintable(r.error));
      QCOMPARE(r.data, content);
    } else {
      QVERIFY2(r.error.contains(error), qPrintable(r.error));
      QVERIFY(r.data.isEmpty());
    }
  }

  void json_depth_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::newRow("flat") << QByteArray("{\"a\": [1, 2], \"b\": {}}") << true;
    QTest::newRow("at the limit") << nested(utils::JSON_DEPTH_MAX) << true;
    QTest::newRow("one over") << nested(utils::JSON_DEPTH_MAX + 1) << false;
    QTest::newRow("100000 deep") << nested(100000) << false;
    QTest::newRow("objects") << QByteArray(70, '{') << false;
    QTest::newRow("brackets in strings") << QByteArray("[\"") + QByteArray(200, '[') + "\"]" << true;
    QTest::newRow("escaped quote") << QByteArray("[\"\\\"") + QByteArray(200, '[') + "\"]" << true;
    QTest::newRow("stray closers") << QByteArray(200, ']') + nested(3) << true;
  }
  void json_depth() {
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QCOMPARE(utils::json_depth_error(text).isEmpty(), ok);
  }

  // The settings file: every bad kind loads as the defaults with one line
  // that says why, and the first save keeps it beside as config.json.bad.
  void settings_bad_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("why");
    QTest::newRow("not json") << Kind::Regular << QByteArray("{bad") << "parse error";
    QTest::newRow("100000 deep") << Kind::Regular << nested(100000) << "nested deeper than 64 levels";
    QTest::newRow("deep inside an object") << Kind::Regular << "{\"a\": " + nested(1000) + "}"
                                           << "nested deeper than 64 levels";
    QTest::newRow("over 1 MiB") << Kind::Regular << "{\"a\": \"" + QByteArray(1024 * 1024, 'x') + "\"}"
                                << "limit of 1 MiB (1048576 bytes)";
    QTest::newRow("fifo") << Kind::Fifo << QByteArray() << "FIFO";
    QTest::newRow("link to /dev/zero") << Kind::LinkToDevZero << QByteArray() << "device";
  }
  void settings_bad() {
    QFETCH(Kind, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, why);
    const QString p = path("config.json");
    QVERIFY(make_kind(p, kind, content, QString()));
    QVERIFY(write_file(p + ".bad", "older bad file"));
    StdCapture out(stdout);
    {
      JsonConf conf(p, {{"series", nullptr}});
      QCOMPARE(QString::fromStdString(conf.data.dump()), QStringLiteral("{\"series\":null}"));
      QVERIFY2(conf.load_error.contains(why), qPrintable(conf.load_error));
      conf.set(QStringLiteral("lang"), "en");
      QVERIFY(conf.flush());
    }
    const QString printed = out.text();
    QVERIFY2(printed.startsWith(QStringLiteral("failed to load jsonconf: ")), qPrintable(printed));
    QVERIFY2(printed.contains(why), qPrintable(printed));
    QVERIFY2(printed.contains(QStringLiteral("kept as ") + p + QStringLiteral(".bad")), qPrintable(printed));
    // The operator's file (or special file) moved aside whole, replacing the older one.
    if (kind == Kind::Regular) QCOMPARE(read_all(p + ".bad"), content);
    else QVERIFY(!QFileInfo(p + ".bad").isFile() || is_symlink(p + ".bad"));
    // And a new, regular file holds the settings.
    QVERIFY(QFileInfo(p).isFile() && !is_symlink(p));
    QCOMPARE(JsonConf(p).get_text(QStringLiteral("lang")), QStringLiteral("en"));
  }

  void settings_good_file_leaves_no_bad_copy() {
    const QString p = path("config.json");
    QVERIFY(write_file(p, "{\"lang\": \"zh_tw\"}"));
    JsonConf conf(p);
    conf.set(QStringLiteral("series"), 3);
    QVERIFY(conf.flush());
    QVERIFY(!QFileInfo::exists(p + ".bad"));
  }

  void settings_link_is_never_written_through() {
    const QString p = path("config.json");
    const QString target = path("elsewhere.json");
    QVERIFY(make_kind(p, Kind::LinkToFile, "{\"lang\": \"zh_cn\"}", target));
    JsonConf conf(p);
    QCOMPARE(conf.get_text(QStringLiteral("lang")), QStringLiteral("zh_cn"));  // read through: a regular file
    conf.set(QStringLiteral("series"), 7);
    QVERIFY(conf.flush());
    QCOMPARE(read_all(target), QByteArray("{\"lang\": \"zh_cn\"}"));
    QVERIFY(!is_symlink(p));
    QCOMPARE(JsonConf(p).get_int(QStringLiteral("series")), 7);
  }

  // Every keystroke hands its data over; what reaches the disk is the newest.
  void keystrokes_end_with_the_newest_data() {
    const QString p = path("config.json");
    JsonConf conf(p);
    for (int i = 0; i <= 300; ++i) conf.set(QStringLiteral("s1_caliproc_cnt"), std::to_string(i));
    // Another reader of the file waits for the writes on their way.
    QCOMPARE(JsonConf(p).get_text(QStringLiteral("s1_caliproc_cnt")), QStringLiteral("300"));
    QVERIFY(conf.flush());
    QCOMPARE(QDir(tmp.path()).entryList({QStringLiteral("config.json*")}, QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("config.json")});
  }

  void stale_temporary_files_are_removed() {
    const QString p = path("config.json");
    const QString stale = p + ".tmp-99999";
    const QString fresh = p + ".tmp-99998";
    QVERIFY(write_file(stale, "{\"cut"));
    QVERIFY(write_file(fresh, "{\"cut"));
    QVERIFY(set_mtime(stale, QDateTime::currentDateTime().addSecs(-3600)));
    JsonConf conf(p);
    QVERIFY(!QFileInfo::exists(stale));
    QVERIFY(QFileInfo::exists(fresh));  // maybe another instance's write in progress
  }

  // The log file: a FIFO or a link in its place is refused at once (no wait
  // for a reader), said on standard error, and the run goes on.
  void log_file_refused_data() {
    QTest::addColumn<Kind>("kind");
    QTest::newRow("fifo") << Kind::Fifo;
    QTest::newRow("link to /dev/zero") << Kind::LinkToDevZero;
    QTest::newRow("link to a file") << Kind::LinkToFile;
    QTest::newRow("folder") << Kind::Folder;
  }
  void log_file_refused() {
    QFETCH(Kind, kind);
    const QString dir = path("logs");
    QVERIFY(QDir().mkpath(dir));
    const QString other = path("other.txt");
    static int serial = 0;
    const QString name = QStringLiteral("badlog-%1").arg(++serial);  // logger names are process-wide
    QVERIFY(make_kind(dir + "/" + name + ".log", kind, "other file\n", other));
    StdCapture err(stderr);
    {
      NoterOptions o;
      o.disp = NoterDisp::none();
      Noter noter(name, dir, o);
      noter.hlog->handle(LogLevel::Info, std::chrono::system_clock::now(), QStringLiteral("one"));
      noter.hlog->handle(LogLevel::Info, std::chrono::system_clock::now(), QStringLiteral("two"));
    }
    const QString printed = err.text();
    QVERIFY2(printed.contains(QStringLiteral("cannot open log file")), qPrintable(printed));
    QCOMPARE(printed.count(QStringLiteral("cannot open log file")), 1);  // once, not per record
    if (kind == Kind::LinkToFile) QCOMPARE(read_all(other), QByteArray("other file\n"));
  }
};
VANTOR_TEST(TestBadFiles)
#include "test_badfiles.moc"

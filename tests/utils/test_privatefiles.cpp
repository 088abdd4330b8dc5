// The program's own folders and files in the user's data folder: created
// owner-only, and a link, a FIFO, a folder or another user's entry in their
// place refused without being followed, waited for or changed.
#include "support/testmain.h"
#include "utils/safefile.h"
#include "utils/utils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat so that a link reports its own mode, not its target's. The mask drops the file type
// bits and keeps the permission and special bits. A failed lstat yields 07777, which none of the
// expected modes equals, so a missing path fails the comparison.
mode_t mode_of(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(07777);
}

// The marker keeps a file that cannot be opened apart from an empty one, so a comparison with the
// expected bytes fails visibly.
QByteArray content_of(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

bool put(const QString& path, const QByteArray& data) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Changing a file's owner needs privilege, so callers skip their row unless the effective user is
// root.
bool give_away(const QString& path) { return ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0; }

}  // namespace

// The refusal tests share one pattern: put an obstacle where the program's entry belongs, call the
// function, then check both the reported reason and that nothing was changed or created behind the
// obstacle. The other tests follow the normal path, including a second call on entries that
// already exist.
class TestPrivateFiles : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void folders_created_owner_only() {
    QTemporaryDir root;
    // QTemporaryDir creates its folder owner-only, so it is opened up first; otherwise the check
    // for 0700 below would hold without any tightening.
    QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0);
    // An empty string means success. The percent sign in the name must reach the disk literally,
    // as the lookups below use the same spelling.
    QCOMPARE(utils::private_dirs_error(root.path(), QStringLiteral("backups/SIM%0001")), QString());
    QCOMPARE(mode_of(root.path()), mode_t(0700));  // an open folder of ours is tightened
    QCOMPARE(mode_of(root.filePath(QStringLiteral("backups"))), mode_t(0700));
    QCOMPARE(mode_of(root.filePath(QStringLiteral("backups/SIM%0001"))), mode_t(0700));
    QCOMPARE(utils::private_dirs_error(root.path(), QStringLiteral("backups/SIM%0001")), QString());  // again: fine
  }

  void unsafe_folder_refused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("link") << "link"
                          << "symbolic link";
    QTest::newRow("file") << "file"
                          << "not a folder";
    QTest::newRow("other user") << "foreign"
                                << "another user";
    QTest::newRow("dot-dot") << "dotdot"
                             << "not a folder name";
  }
  void unsafe_folder_refused() {
    QFETCH(QString, kind);
    QFETCH(QString, why);
    QTemporaryDir root, elsewhere;
    const QString level = root.filePath(QStringLiteral("backups"));
    QString sub = QStringLiteral("backups/SIM1");
    if (kind == QLatin1String("link")) {
      // The link stands at the first level, so following it would create SIM1 inside the other
      // folder.
      QVERIFY(QFile::link(elsewhere.path(), level));
    } else if (kind == QLatin1String("file")) {
      QVERIFY(put(level, "x"));
    } else if (kind == QLatin1String("foreign")) {
      if (::geteuid() != 0) QSKIP("needs root to hand a folder to another user");
      QVERIFY(QDir().mkdir(level));
      // Open to everyone, so that ownership is what is left to refuse; set explicitly because the
      // umask limits what mkdir grants.
      QVERIFY(::chmod(QFile::encodeName(level).constData(), 0777) == 0);
      QVERIFY(give_away(level));
    } else {
      sub = QStringLiteral("../x");
    }
    const QString err = utils::private_dirs_error(root.path(), sub);
    QVERIFY2(err.contains(why), qPrintable(err));
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // For the link row this path would resolve through the link, so that row relies on the check
    // of the other folder above.
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("backups/SIM1"))) || kind == QLatin1String("link"));
  }

  void file_created_owner_only_and_tightened() {
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("history.jsonl"));
    {
      // The inner scope closes the file, flushing its buffer before mode and content are read.
      QFile f;
      QString why;
      QVERIFY2(utils::open_private_file(f, path, QIODevice::WriteOnly | QIODevice::Append, &why), qPrintable(why));
      QCOMPARE(f.write("one\n"), qint64(4));
    }
    QCOMPARE(mode_of(path), mode_t(0600));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);  // as an older run left it
    {
      QFile f;
      QVERIFY(utils::open_private_file(f, path, QIODevice::ReadWrite | QIODevice::Append));
      QCOMPARE(f.write("two\n"), qint64(4));
    }
    QCOMPARE(mode_of(path), mode_t(0600));
    QCOMPARE(content_of(path), QByteArray("one\ntwo\n"));
    {
      QFile f;
      QVERIFY(utils::open_private_file(f, path, QIODevice::WriteOnly | QIODevice::Truncate));
      QCOMPARE(f.write("new"), qint64(3));
    }
    QCOMPARE(content_of(path), QByteArray("new"));
  }

  // Each refused in its own way; what is there stays as it was, and a FIFO
  // does not make the open wait for a reader.
  void unsafe_file_refused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("why");
    const int append = int(QIODevice::ReadWrite | QIODevice::Append);
    const int truncate = int(QIODevice::WriteOnly | QIODevice::Truncate);
    QTest::newRow("link, append") << "link" << append << "symbolic link";
    QTest::newRow("link, truncate") << "link" << truncate << "symbolic link";
    QTest::newRow("dangling link") << "dangling" << append << "symbolic link";
    QTest::newRow("FIFO") << "fifo" << append << "a FIFO";
    QTest::newRow("FIFO, write only") << "fifo" << truncate << "a FIFO";
    // Every string contains the empty string, so this row accepts any message as long as there is
    // one.
    QTest::newRow("folder") << "folder" << append << "";
    QTest::newRow("other user's file, truncate") << "foreign" << truncate << "another user";
  }
  void unsafe_file_refused() {
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QFETCH(QString, why);
    QTemporaryDir root, elsewhere;
    const QString path = root.filePath(QStringLiteral("history.jsonl"));
    const QString target = elsewhere.filePath(QStringLiteral("victim"));
    QVERIFY(put(target, "keep me"));
    if (kind == QLatin1String("link")) {
      QVERIFY(QFile::link(target, path));
    } else if (kind == QLatin1String("dangling")) {
      // The target does not exist: an open that followed the link and created files would make it,
      // which the check for "new" below detects.
      QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("new")), path));
    } else if (kind == QLatin1String("fifo")) {
      QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (kind == QLatin1String("folder")) {
      QVERIFY(QDir().mkdir(path));
    } else {
      if (::geteuid() != 0) QSKIP("needs root to hand a file to another user");
      QVERIFY(put(path, "theirs"));
      QVERIFY(give_away(path));
    }
    QElapsedTimer t;
    t.start();
    QFile f;
    QString err;
    QVERIFY(!utils::open_private_file(f, path, QIODevice::OpenMode(mode), &err));
    // Opening a FIFO for writing alone normally blocks until a reader appears, and none ever does
    // here.
    QVERIFY(t.elapsed() < 2000);
    QVERIFY(!f.isOpen());
    QVERIFY2(!err.isEmpty() && err.contains(why), qPrintable(err));
    QCOMPARE(content_of(target), QByteArray("keep me"));
    QVERIFY(!QFileInfo::exists(elsewhere.filePath(QStringLiteral("new"))));
    // Restricted to this row because reading the path elsewhere would follow a link or wait on the
    // FIFO for a writer.
    if (kind == QLatin1String("foreign")) QCOMPARE(content_of(path), QByteArray("theirs"));
  }

  // Control characters of a tool's text become visible escapes.
  void escape_controls_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("want");
    QTest::newRow("plain") << QStringLiteral("SIM00001") << QStringLiteral("SIM00001");
    // The explicit length of five bytes carries the text past the NUL, where a plain C string
    // would end.
    QTest::newRow("NUL") << QString::fromUtf8("SIM\0X", 5) << QStringLiteral("SIM\\x00X");
    QTest::newRow("line break, tab") << QStringLiteral("a\r\nb\tc") << QStringLiteral("a\\x0d\\x0ab\\x09c");
    QTest::newRow("terminal escape") << QStringLiteral("\x1b[31mred") << QStringLiteral("\\x1b[31mred");
    QTest::newRow("DEL and C1") << QString(QChar(0x7f)) + QChar(0x85) + QChar(0x9f)
                                << QStringLiteral("\\x7f\\x85\\x9f");
    // Backslashes are left alone; escaping them would alter already escaped text on a second pass
    // and break the last check below.
    QTest::newRow("Chinese and backslash kept") << QStringLiteral("中文\\x") << QStringLiteral("中文\\x");
    QTest::newRow("empty") << QString() << QString();
  }
  void escape_controls() {
    QFETCH(QString, text);
    QFETCH(QString, want);
    QCOMPARE(utils::escape_controls(text), want);
    QCOMPARE(utils::escape_controls(want), want);  // an escaped text stays as it is
  }
};
// Registration happens during static initialisation, so the class is listed before main walks the
// registry.
VANTOR_TEST(TestPrivateFiles)
#include "test_privatefiles.moc"

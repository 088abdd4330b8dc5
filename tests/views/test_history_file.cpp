// The debug console's history file when it is not what it should be: the
// history starts empty, one warning says why, nothing hangs.
#include "base/debug.h"
#include "support/testmain.h"
#include "views/debugcon.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

class TestHistoryFile : public QObject {
  Q_OBJECT
  QTemporaryDir tmp;

 private Q_SLOTS:
  void bad_history_data() {
    QTest::addColumn<int>("kind");  // 0 content, 1 FIFO, 2 link to /dev/zero, 3 missing
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("warning");  // empty: none
    QTest::addColumn<QStringList>("want");
    // The number between the strings is dropped without a warning; only "a" and "b" are kept.
    QTest::newRow("good") << 0 << QByteArray("[\"a\", 1, \"b\"]") << "" << QStringList{"a", "b"};
    QTest::newRow("missing") << 3 << QByteArray() << "" << QStringList();
    // Opening a FIFO for reading blocks until a writer comes, and here none does.
    QTest::newRow("fifo") << 1 << QByteArray() << "FIFO" << QStringList();
    // Reading this to its end would not finish, as /dev/zero has no end.
    QTest::newRow("link to /dev/zero") << 2 << QByteArray() << "device" << QStringList();
    // The brackets balance, so the depth is the one thing wrong with this text.
    QTest::newRow("100000 deep") << 0 << QByteArray(100000, '[') + QByteArray(100000, ']')
                                 << "nested deeper than 64 levels" << QStringList();
    // Valid JSON of 1048576 + 4 = 1048580 bytes, just past the limit.
    QTest::newRow("over 1 MiB") << 0 << "[\"" + QByteArray(1024 * 1024, 'x') + "\"]"
                                << "limit of 1 MiB (1048576 bytes)" << QStringList();
    QTest::newRow("not json") << 0 << QByteArray("[\"a\"") << "not valid JSON" << QStringList();
    QTest::newRow("an object") << 0 << QByteArray("{\"a\": 1}") << "not a JSON array" << QStringList();
  }
  void bad_history() {
    QFETCH(int, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, warning);
    QFETCH(QStringList, want);
    const QString path = tmp.filePath(QStringLiteral("debugcmds.json"));
    // The POSIX calls below need the path as bytes in the file system's encoding.
    const QByteArray p = QFile::encodeName(path);
    ::unlink(p.constData());
    // Each row builds the same path anew. Kind 3 matches none of these branches, so after the
    // unlink there is no file.
    if (kind == 0) {
      // f closes at the end of this block, so the content is on file before load_history reads it.
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
    }
    if (kind == 1) QVERIFY(::mkfifo(p.constData(), 0600) == 0);
    if (kind == 2) QVERIFY(::symlink("/dev/zero", p.constData()) == 0);
    QStringList warned;
    // The sink is shared by the whole program. It is put back before the first QCOMPARE, since a
    // failing check leaves the function and would keep a lambda that refers to the dead list.
    const PeekFrame::Sink saved = PeekFrame::print_warn;
    PeekFrame::print_warn = [&](const QString& m) { warned << m; };
    const QStringList got = load_history(path);
    PeekFrame::print_warn = saved;
    QCOMPARE(got, want);
    if (warning.isEmpty()) {
      QCOMPARE(warned, QStringList());
    } else {
      QCOMPARE(warned.size(), 1);
      QVERIFY2(warned[0].contains(warning) && warned[0].contains(path), qPrintable(warned[0]));
    }
  }
};
VANTOR_TEST(TestHistoryFile)
#include "test_history_file.moc"

// Every file of every fuzz target's corpus, fed to the target in the normal
// build: the seeds, and each input that once broke a parser.
#include "fuzz_targets.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QTest>

class TestFuzzReplay : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void corpus_data() {
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("file");
    const QDir root(QStringLiteral(VANTOR_FUZZ_CORPUS));
    int files = 0;
    for (size_t i = 0; i < fuzz::targets().size(); ++i) {
      const QString name = QString::fromLatin1(fuzz::targets()[i].name);
      const QDir dir(root.filePath(name));
      const QStringList seeds = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
      // A target without seeds would be fuzzed from nothing and replayed never.
      QVERIFY2(!seeds.isEmpty(), qPrintable(QStringLiteral("no corpus in ") + dir.path()));
      for (const QString& f : seeds) {
        QTest::newRow(qPrintable(name + QLatin1Char('/') + f)) << int(i) << dir.filePath(f);
        ++files;
      }
    }
    QVERIFY(files > 0);
  }
  void corpus() {
    QFETCH(int, target);
    QFETCH(QString, file);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    // A broken invariant aborts; a sanitizer report ends the run.
    QCOMPARE(fuzz::targets()[size_t(target)].run(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                                 std::size_t(data.size())),
             0);
  }
};
VANTOR_TEST(TestFuzzReplay)
#include "test_fuzz_replay.moc"

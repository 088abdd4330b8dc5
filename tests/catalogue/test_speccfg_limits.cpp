// A catalogue that is not a file of sane size never reaches the window: a
// special file is refused without waiting, a huge file or one with more
// series than a bench can hold is refused whole, with a message.
#include "catalogue/speccfg.h"
#include "support/testmain.h"
#include "utils/safefile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray catalogue(int series, const QByteArray& name_cell = "S") {
  QByteArray out = speccfg_keys().join(QLatin1Char(',')).toUtf8() + '\n';
  for (int sid = 0; sid < series; ++sid) {
    QStringList cells;
    for (const SpecProp& p : speccfg_props()) {
      if (p.name == QLatin1String("Series_ID")) cells << QString::number(sid);
      else if (p.name == QLatin1String("Series_Name")) cells << QString::fromUtf8(name_cell);
      else cells << p.default_.toText();
    }
    out += cells.join(QLatin1Char(',')).toUtf8() + '\n';
  }
  return out;
}

}  // namespace

class TestSpecCfgLimits : public QObject {
  Q_OBJECT
  QTemporaryDir tmp;

 private Q_SLOTS:
  void refused_data() {
    QTest::addColumn<int>("kind");  // 0 content below, 1 FIFO, 2 link to /dev/zero
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::newRow("fifo") << 1 << QByteArray() << "it is a FIFO, not a regular file";
    QTest::newRow("link to /dev/zero") << 2 << QByteArray() << "it is a device, not a regular file";
    QTest::newRow("1001 series") << 0 << catalogue(SPECCFG_SERIES_MAX + 1)
                                 << "lists 1001 series, more than the limit of 1000";
    QTest::newRow("100000 rows") << 0 << QByteArray() << "";  // made in the test: over the size limit
    QTest::newRow("a 2 MB cell") << 0 << catalogue(1, QByteArray(2 * 1024 * 1024, 'n'))
                                 << "larger than the limit of 1 MiB (1048576 bytes)";
  }
  void refused() {
    QFETCH(int, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const QString path = tmp.filePath(QStringLiteral("spec.cfg"));
    QFile::remove(path);
    const QByteArray p = QFile::encodeName(path);
    if (kind == 1) QVERIFY(::mkfifo(p.constData(), 0600) == 0);
    if (kind == 2) QVERIFY(::symlink("/dev/zero", p.constData()) == 0);
    if (kind == 0) {
      if (message.isEmpty()) {
        // 100,000 rows: far above both limits; the size limit speaks first.
        content = catalogue(100000);
        message = QStringLiteral("larger than the limit of 1 MiB (1048576 bytes)");
      }
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
    }
    try {
      load_speccfg_csv(path);
      QFAIL("loaded");
    } catch (const SpecCfgError& e) {
      QVERIFY2(e.message().contains(message), qPrintable(e.message()));
      QVERIFY(e.message().contains(path));
    }
    ::unlink(p.constData());
  }

  void at_the_limits_it_loads() {
    const QByteArray text = catalogue(SPECCFG_SERIES_MAX);
    QVERIFY(text.size() <= utils::SZB_CATALOGUE_MAX);
    QCOMPARE(parse_speccfg(text, QStringLiteral("mem")).size(), SPECCFG_SERIES_MAX);
  }
};
VANTOR_TEST(TestSpecCfgLimits)
#include "test_speccfg_limits.moc"

// The operator and reference meter remembered per user: written and read
// back, a missing file empty and no error, a damaged file empty with the
// reason, texts cut to their length.

#include "records/certsigner.h"
#include "support/testmain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace records;

// Saves a signer record as JSON in a fresh temporary folder and loads it back, then gives the
// loader hand-written bytes and a path with no file. The loader returns a record in each case and
// reports trouble only through the error text, so the tests check the two separately.
class TestCertSigner : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void round_trip() {
    QTemporaryDir dir;
    // The conf folder does not exist yet in the new temporary folder, so saving has to create it.
    const QString path = dir.filePath(QStringLiteral("conf/certificate.json"));
    const CertSigner s{QStringLiteral("Lin Mei 林美"), QStringLiteral("TM-0815"), QDate(2027, 6, 30)};
    QString err;
    QVERIFY2(save_cert_signer(path, s, &err), qPrintable(err));
    QCOMPARE(load_cert_signer(path, &err), s);
    QVERIFY(err.isEmpty());
    // An empty meter and a null date must survive the trip as well, replacing the record saved
    // above.
    const CertSigner no_due{QStringLiteral("A"), QString(), QDate()};
    QVERIFY(save_cert_signer(path, no_due));
    QCOMPARE(load_cert_signer(path), no_due);
  }

  void bad_files_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("op");
    QTest::newRow("not json") << QByteArray("{oops") << true << "";
    QTest::newRow("a list") << QByteArray("[1]") << true << "";
    // Valid JSON with values of the wrong type counts as unset fields, not as damage: 5 gives an
    // empty name, "soon" gives no date, and the error stays empty.
    QTest::newRow("other kinds of values") << QByteArray(R"({"operator": 5, "meter_due": "soon"})") << false << "";
    QTest::newRow("long name") << (QByteArray(R"({"operator": ")") + QByteArray(300, 'x') + "\"}") << false
                               << QString(200, QLatin1Char('x'));
  }
  void bad_files() {
    QFETCH(QByteArray, content);
    QFETCH(bool, error);
    QFETCH(QString, op);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("certificate.json"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    QString err;
    const CertSigner s = load_cert_signer(path, &err);
    QCOMPARE(!err.isEmpty(), error);
    QCOMPARE(s.operator_name, op);
    QVERIFY(!s.meter_due.isValid());
  }

  void missing_file() {
    QTemporaryDir dir;
    // Filled beforehand, so the last check proves that the loader clears it.
    QString err = QStringLiteral("untouched");
    QCOMPARE(load_cert_signer(dir.filePath(QStringLiteral("none.json")), &err), CertSigner{});
    QVERIFY(err.isEmpty());
  }
};

VANTOR_TEST(TestCertSigner)
#include "test_certsigner.moc"

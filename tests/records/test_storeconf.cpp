// Where the records go: the server's URI from the environment over the
// deployment file, the bench's name, and URIs that are read, refused or
// masked for the log.

#include "base/secrets.h"
#include "records/serveruri.h"
#include "records/storeconf.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace records;

// The tests of addresses work on text alone and need no server. The first test also changes the
// process environment and must put it back.
class TestStoreConfig : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void from_deployment_and_environment() {
    QTemporaryDir dir;
    const QString deploy = QDir(dir.path()).filePath(QStringLiteral("deploy.json"));
    {
      QFile f(deploy);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("{\"records\": \"postgresql://bench@db.example:5432/vantor?sslmode=require\", \"bench\": \"Line 3\"}");
    }
    QString problem;
    // A value set on the machine that runs the test would win over the file, so it is removed
    // first.
    qunsetenv(ENV_RECORDS);
    StoreConfig c = store_config(dir.path(), deploy, QStringLiteral("from settings"), &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(c.server, QStringLiteral("postgresql://bench@db.example:5432/vantor?sslmode=require"));
    QCOMPARE(c.bench, QStringLiteral("Line 3"));
    QCOMPARE(c.dir, dir.path());
    // The file still names its own server, so the result shows that the environment comes first.
    qputenv(ENV_RECORDS, "postgresql://other@127.0.0.1/x");
    c = store_config(dir.path(), deploy, QString());
    QCOMPARE(c.server, QStringLiteral("postgresql://other@127.0.0.1/x"));
    // Removed again, or the calls below would still find a server and not fall back to local only.
    qunsetenv(ENV_RECORDS);
    // Neither: local only, the settings' name, else the host's.
    c = store_config(dir.path(), QString(), QStringLiteral("from settings"));
    QVERIFY(c.server.isEmpty());
    QCOMPARE(c.bench, QStringLiteral("from settings"));
    QCOMPARE(store_config(dir.path(), QString(), QString()).bench, bench_name(QString()));
    QVERIFY(!bench_name(QString()).isEmpty());
    // The entries survive a secret being set.
    Deployment d = Deployment::load(deploy);
    // Setting a hash and saving writes the whole file again, so entries that this step does not
    // touch must be carried along.
    QVERIFY(d.set_hash(QStringLiteral("super"), hash_secret(QStringLiteral("pw"))));
    QVERIFY(d.save(deploy));
    QCOMPARE(Deployment::load(deploy).value(QStringLiteral("bench")), QStringLiteral("Line 3"));
  }

  // In rows with ok false the other columns are not compared, because uris() returns after
  // checking ok.
  void uris_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("db");
    QTest::addColumn<QString>("options");
    QTest::addColumn<bool>("ok");
    // The options of the URI come first, and connect_timeout=5 is added behind them after a
    // semicolon.
    QTest::newRow("full") << "postgresql://qa@db.plant:6543/records?sslmode=verify-full"
                          << "db.plant" << 6543 << "qa"
                          << "records"
                          << "sslmode=verify-full;connect_timeout=5" << true;
    // The short scheme name is taken as well, and a missing port becomes 5432.
    QTest::newRow("default port") << "postgres://qa@10.1.2.3/records"
                                  << "10.1.2.3" << 5432 << "qa"
                                  << "records"
                                  << "connect_timeout=5" << true;
    QTest::newRow("password option refused") << "postgresql://qa@h/r?password=x"
                                             << "h" << 5432 << "qa"
                                             << "r"
                                             << "connect_timeout=5" << false;
    // Decoded, the value reads "disable;host=evil". Since options are joined with semicolons, it
    // would turn into a second option, so the whole URI is refused.
    QTest::newRow("option smuggling") << "postgresql://qa@h/r?sslmode=disable%3Bhost%3Devil"
                                      << "h" << 5432 << "qa"
                                      << "r"
                                      << "connect_timeout=5" << false;
    // A URI without a database name is refused, not filled in with a default.
    QTest::newRow("no database") << "postgresql://qa@h"
                                 << "h" << 5432 << "qa"
                                 << ""
                                 << "connect_timeout=5" << false;
    QTest::newRow("not a URI") << "host=h dbname=r"
                               << "" << 5432 << ""
                               << ""
                               << "" << false;
  }
  void uris() {
    QFETCH(QString, uri);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, db);
    QFETCH(QString, options);
    QFETCH(bool, ok);
    const ServerAddress a = parse_server_uri(uri);
    QCOMPARE(a.ok(), ok);
    if (!ok) return;
    QCOMPARE(a.host, host);
    QCOMPARE(a.port, port);
    QCOMPARE(a.user, user);
    QCOMPARE(a.dbname, db);
    QCOMPARE(a.options, options);
  }

  void masked_data() {
    QTest::addColumn<QString>("uri");
    QTest::newRow("user password") << QStringLiteral("postgresql://qa:s3cret@h:5432/r");
    QTest::newRow("query password") << QStringLiteral("postgresql://qa@h/r?password=s3cret");
    // The bracket opens an IPv6 address and is not closed, so the URI cannot be parsed. The
    // password must be masked even then, because such a text also reaches the log.
    QTest::newRow("unreadable") << QStringLiteral("postgresql://qa:s3cret@[bad/r");
  }
  void masked() {
    QFETCH(QString, uri);
    const QString m = masked_server_uri(uri);
    QVERIFY2(!m.contains(QStringLiteral("s3cret")), qPrintable(m));
    // The mark has to be there too, so that a reader of the log sees that something was left out;
    // an empty result would pass the check above.
    QVERIFY(m.contains(QStringLiteral("***")));
    // The parser reports that the URI carried a password. This check uses a fixed URI and is the
    // same for the three rows.
    QVERIFY(parse_server_uri(QStringLiteral("postgresql://qa:s3cret@h/r")).had_password);
  }
};
VANTOR_TEST(TestStoreConfig)
#include "test_storeconf.moc"

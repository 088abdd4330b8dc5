/*
 * Runs a real PostgreSQL server out of a temporary folder and queries it through Qt. Starting
 * prepares the data folder, the port and the password file, then takes the same restart path that
 * tests use after a stop. Server programs go through one runner that drops root, and SQL through
 * one short-lived connection that finds its password via PGPASSFILE, so queries need a started
 * cluster.
 */
#include "support/pgcluster.h"

#include "support/procs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <unistd.h>

namespace {

const char* const PASSWORD = "vantor-test-secret";
constexpr uid_t NOBODY = 65534;

// Versions compare as numbers, so 16 comes before 9; folders without initdb are passed over, and
// an empty result means none was found.
QString find_bindir() {
  const QDir lib(QStringLiteral("/usr/lib/postgresql"));
  QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
  for (const QString& v : versions)
    if (QFile::exists(lib.filePath(v + QStringLiteral("/bin/initdb")))) return lib.filePath(v + QStringLiteral("/bin"));
  return {};
}

}  // namespace

PgCluster::PgCluster() : root_(QDir::tempPath() + QStringLiteral("/vantor-pg-XXXXXX")) {}

// The body runs before root_ is destroyed, so the server is told to stop before its folder is
// deleted.
PgCluster::~PgCluster() {
  if (running_) stop();
}

// An exact match: with CI unset or set to "1", skipping is still allowed.
bool PgCluster::may_skip() { return qEnvironmentVariable("CI") != QLatin1String("true"); }

bool PgCluster::run(const QStringList& args, QString* error, int timeout_ms) {
  QStringList cmd = args;
  QString program = cmd.takeFirst();
  if (::geteuid() == 0) {
    // As root, `initdb -D x` becomes `setpriv --reuid=65534 --regid=65534 --clear-groups -- initdb
    // -D x`; the `--` keeps setpriv from parsing the program's own options.
    cmd = QStringList{QStringLiteral("--reuid=%1").arg(NOBODY), QStringLiteral("--regid=%1").arg(NOBODY),
                      QStringLiteral("--clear-groups"), QStringLiteral("--"), program} +
          cmd;
    program = QStringLiteral("setpriv");
  }
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.setWorkingDirectory(root_.path());
  p.start(program, cmd);
  if (!p.waitForFinished(timeout_ms) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    if (error)
      *error = QStringLiteral("%1 %2 failed: %3 %4")
                   .arg(program, cmd.join(QLatin1Char(' ')), p.errorString(), QString::fromLocal8Bit(p.readAll()));
    return false;
  }
  return true;
}

bool PgCluster::start(QString* error) {
  bindir_ = find_bindir();
  if (bindir_.isEmpty()) {
    if (error) *error = QStringLiteral("PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb)");
    return false;
  }
  if (!root_.isValid()) {
    if (error) *error = QStringLiteral("no temporary folder");
    return false;
  }
  const QString pw = root_.filePath(QStringLiteral("pw"));
  {
    QFile f(pw);
    f.open(QIODevice::WriteOnly);
    f.write(PASSWORD);
  }
  // initdb, running as nobody, has to read the password file and create the data folder in here.
  if (::geteuid() == 0) {
    if (::chown(QFile::encodeName(root_.path()).constData(), NOBODY, NOBODY) != 0 ||
        ::chown(QFile::encodeName(pw).constData(), NOBODY, NOBODY) != 0) {
      if (error) *error = QStringLiteral("cannot hand the temporary folder to nobody");
      return false;
    }
  }
  if (!run({bindir_ + QStringLiteral("/initdb"), QStringLiteral("-D"), root_.filePath(QStringLiteral("data")),
            QStringLiteral("-U"), user, QStringLiteral("--auth=scram-sha-256"), QStringLiteral("--pwfile=") + pw,
            QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8")},
           error))
    return false;
  port = free_port();
  // Only the client's own file gives the password.
  const QString pass = root_.filePath(QStringLiteral("pgpass"));
  {
    QFile f(pass);
    f.open(QIODevice::WriteOnly);
    f.write(QStringLiteral("127.0.0.1:%1:*:%2:%3\n").arg(port).arg(user, QLatin1String(PASSWORD)).toUtf8());
    // libpq ignores a password file that group or others can read.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }
  qputenv("PGPASSFILE", QFile::encodeName(pass));
  return restart(error);
}

bool PgCluster::restart(QString* error) {
  // `-k` puts the Unix socket in the temporary folder, as the default place may not be writable
  // for this user; fsync can be off because the data is disposable.
  const QString opts =
      QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off").arg(port).arg(root_.path());
  if (!run({bindir_ + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), root_.filePath(QStringLiteral("data")),
            QStringLiteral("-o"), opts, QStringLiteral("-l"), root_.filePath(QStringLiteral("log")),
            QStringLiteral("-w"), QStringLiteral("start")},
           error))
    return false;
  running_ = true;
  return true;
}

bool PgCluster::stop(QString* error) {
  // Cleared before the attempt, so the destructor doesn't try again after a failed stop.
  running_ = false;
  // Immediate mode skips the clean shutdown, so the next start recovers from the write-ahead log.
  return run({bindir_ + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), root_.filePath(QStringLiteral("data")),
              QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
             error);
}

bool PgCluster::exec(const QString& db, const QString& statement, QString* error) {
  qint64 value = 0;
  return query(db, statement, &value, error);
}

qint64 PgCluster::scalar(const QString& db, const QString& statement) {
  // Stays -1 when the query succeeds without a row; a NULL reads as 0.
  qint64 value = -1;
  return query(db, statement, &value, nullptr) ? value : -1;
}

bool PgCluster::query(const QString& db, const QString& statement, qint64* value, QString* error) {
  const QString name = QStringLiteral("pgcluster-admin");
  bool ok = false;
  {
    // The inner block destroys the query and this handle before removeDatabase, which needs the
    // connection to be out of use.
    QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    c.setHostName(QStringLiteral("127.0.0.1"));
    c.setPort(port);
    c.setUserName(user);
    c.setDatabaseName(db);
    if (c.open()) {
      QSqlQuery q(c);
      ok = q.exec(statement);
      if (!ok && error) *error = q.lastError().text();
      if (ok && q.next()) *value = q.value(0).toLongLong();
    } else if (error) {
      *error = c.lastError().text();
    }
    c.close();
  }
  QSqlDatabase::removeDatabase(name);
  return ok;
}

QString PgCluster::create_db(const QString& name, QString* error) {
  // Connects to `postgres` because the new database doesn't exist yet. The name goes in unquoted,
  // so pass a plain lower-case identifier: PostgreSQL folds `Foo` to `foo`, while the URI keeps
  // `Foo`.
  if (!exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(name), error)) return {};
  return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3?sslmode=disable").arg(user).arg(port).arg(name);
}

#pragma once
// A throwaway PostgreSQL cluster for the tests of the shared records: initdb
// and pg_ctl in a temporary folder, on a free loopback port, with a password
// login whose password only a PGPASSFILE holds. initdb refuses to run as
// root, so as root the server runs as the user nobody.

#include <QString>
#include <QTemporaryDir>

class PgCluster {
 public:
  PgCluster();
  ~PgCluster();
  // Creates and starts the cluster and sets PGPASSFILE; false with the
  // reason when PostgreSQL is not installed or does not start.
  bool start(QString* error);
  // Stops the server at once (the records server "going away") and starts
  // it again on the same port.
  bool stop(QString* error = nullptr);
  bool restart(QString* error = nullptr);
  // A new database; its libpq URI (no password in it).
  QString create_db(const QString& name, QString* error = nullptr);
  // Runs one statement in database `db` as the cluster's owner.
  bool exec(const QString& db, const QString& statement, QString* error = nullptr);
  // The first column of the first row of a query; -1 when it fails.
  qint64 scalar(const QString& db, const QString& query);
  // Whether the tests may go without PostgreSQL (never in CI).
  static bool may_skip();

  int port = 0;
  QString user = QStringLiteral("vantor");

 private:
  bool query(const QString& db, const QString& statement, qint64* value, QString* error);
  bool run(const QStringList& args, QString* error, int timeout_ms = 60000);
  QString bindir_;
  QTemporaryDir root_;
  bool running_ = false;
};

#pragma once
// The shared server's address: a libpq connection URI
// (postgresql://user@host:5432/db?sslmode=require). The password never
// comes from it: libpq reads it from ~/.pgpass or the file PGPASSFILE names.

#include <QString>

namespace records {

struct ServerAddress {
  QString host;
  int port = 5432;
  QString user;
  QString dbname;
  // libpq options for Qt's driver, "key=value;key=value" (sslmode, ...).
  QString options;
  bool had_password = false;  // the URI held one; it is not used
  QString error;              // empty when the URI could be read
  bool ok() const { return error.isEmpty(); }
};

// Reads a postgresql:// or postgres:// URI.
ServerAddress parse_server_uri(const QString& uri);
// The URI fit for the log: a password in it replaced by "***".
QString masked_server_uri(const QString& uri);

}  // namespace records

#include "records/serveruri.h"

#include <QUrl>
#include <QUrlQuery>

namespace records {

namespace {

// libpq parameters that may come from the URI's query; others (a password,
// a service file, ...) are refused so that the URI cannot bring a secret or
// point the client at another file.
bool allowed_option(const QString& key) {
  static const char* const keys[] = {"sslmode",
                                     "sslrootcert",
                                     "sslcert",
                                     "sslkey",
                                     "sslcrl",
                                     "connect_timeout",
                                     "application_name",
                                     "target_session_attrs",
                                     "keepalives",
                                     "keepalives_idle",
                                     "keepalives_interval",
                                     "keepalives_count"};
  for (const char* k : keys)
    if (key == QLatin1String(k)) return true;
  return false;
}

}  // namespace

ServerAddress parse_server_uri(const QString& uri) {
  ServerAddress a;
  const QUrl url(uri.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres"))) {
    a.error = QStringLiteral("not a postgresql:// URI");
    return a;
  }
  a.host = url.host();
  a.port = url.port(5432);
  a.user = url.userName();
  a.had_password = !url.password().isEmpty();
  a.dbname = url.path().mid(1);
  if (a.host.isEmpty()) a.error = QStringLiteral("the URI names no host");
  else if (a.dbname.isEmpty()) a.error = QStringLiteral("the URI names no database");
  QStringList opts;
  for (const auto& [k, v] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
    if (!allowed_option(k)) {
      if (a.error.isEmpty()) a.error = QStringLiteral("the URI option %1 is not accepted").arg(k);
      continue;
    }
    // Qt's driver separates options with ';': a value holding one would
    // smuggle in another option.
    if (v.contains(QLatin1Char(';')) || v.contains(QLatin1Char('\''))) {
      if (a.error.isEmpty()) a.error = QStringLiteral("the URI option %1 has a bad value").arg(k);
      continue;
    }
    opts << k + QLatin1Char('=') + v;
  }
  if (!opts.join(QLatin1Char(';')).contains(QLatin1String("connect_timeout")))
    opts << QStringLiteral("connect_timeout=5");
  a.options = opts.join(QLatin1Char(';'));
  return a;
}

QString masked_server_uri(const QString& uri) {
  QUrl url(uri.trimmed());
  if (!url.isValid()) {
    // Unreadable: show nothing after the scheme that could hold a password.
    const qsizetype at = uri.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? uri : QStringLiteral("postgresql://***") + uri.mid(at);
  }
  if (!url.password().isEmpty()) url.setPassword(QStringLiteral("***"));
  QUrlQuery q(url);
  if (q.hasQueryItem(QStringLiteral("password"))) {
    q.removeAllQueryItems(QStringLiteral("password"));
    q.addQueryItem(QStringLiteral("password"), QStringLiteral("***"));
    url.setQuery(q);
  }
  return url.toString(QUrl::FullyEncoded);
}

}  // namespace records

#include "records/headless.h"

#include "records/histview.h"

#include <QDir>
#include <QFileInfo>

namespace records {

namespace {

void say(FILE* to, const QString& text) {
  const QByteArray b = (text + QLatin1Char('\n')).toUtf8();
  std::fwrite(b.constData(), 1, size_t(b.size()), to);
  std::fflush(to);
}

const char* const USAGE = "usage: vantor --export-history FILE.csv [--serial SN] [--from YYYY-MM-DD] [--to YYYY-MM-DD]";

}  // namespace

int run_export_history(const QStringList& args, const StoreConfig& cfg, FILE* out, FILE* err) {
  const auto usage = [err](const QString& why) {
    say(err, QStringLiteral("vantor: ") + why);
    say(err, QString::fromLatin1(USAGE));
    return 2;
  };
  if (args.isEmpty() || args.first().startsWith(QLatin1String("--")))
    return usage(QStringLiteral("--export-history needs the CSV file's name"));
  const QString path = args.first();
  RecordFilter f;
  for (qsizetype i = 1; i < args.size(); i += 2) {
    const QString& opt = args[i];
    if (i + 1 >= args.size()) return usage(QStringLiteral("%1 needs a value").arg(opt));
    const QString& value = args[i + 1];
    if (opt == QLatin1String("--serial")) {
      f.sn = value;
    } else if (opt == QLatin1String("--from") || opt == QLatin1String("--to")) {
      const QDate d = QDate::fromString(value, QStringLiteral("yyyy-MM-dd"));
      if (!d.isValid()) return usage(QStringLiteral("%1 takes a date as YYYY-MM-DD, not \"%2\"").arg(opt, value));
      (opt == QLatin1String("--from") ? f.from : f.to) = d;
    } else {
      return usage(QStringLiteral("unknown option %1").arg(opt));
    }
  }
  if (f.from.isValid() && f.to.isValid() && f.from > f.to)
    return usage(
        QStringLiteral("--from %1 is after --to %2").arg(f.from.toString(Qt::ISODate), f.to.toString(Qt::ISODate)));
  StoreConfig c = cfg;
  c.read_only = true;
  QString error;
  auto store = Store::open(c, nullptr, &error);
  if (!store) {
    say(err, QStringLiteral("vantor: the records cannot be read: %1").arg(error));
    return 1;
  }
  const CsvResult r = export_history_csv(*store, f, path);
  if (!r.ok) {
    say(err, QStringLiteral("vantor: %1 not written: %2").arg(path, r.error));
    return 1;
  }
  const QString from = r.source == Source::Server
                           ? QStringLiteral("all benches, from the records server %1").arg(store->sync_status().server)
                           : QStringLiteral("this bench's records in %1").arg(store->path());
  say(out,
      QStringLiteral("%1 operations exported to %2 (%3)").arg(r.rows).arg(QFileInfo(path).absoluteFilePath(), from));
  return 0;
}

}  // namespace records

/*
 * Runs the command-line exports of the history and of a calibration certificate. Each checks its
 * arguments before it opens the store, so wrong arguments return 2 without touching the records,
 * and later failures return 1. Both then read through a store opened by open_for_reading, write
 * the file, and tell the outcome on `out` or the reason on `err`.
 */
#include "records/headless.h"

#include "catalogue/speccfg.h"
#include "i18n/lang.h"
#include "records/calreport.h"
#include "records/certsigner.h"
#include "records/histview.h"

#include <QDir>
#include <QFileInfo>

namespace records {

void say(FILE* to, const QString& text) {
  const QByteArray b = (text + QLatin1Char('\n')).toUtf8();
  std::fwrite(b.constData(), 1, size_t(b.size()), to);
  std::fflush(to);
}

std::unique_ptr<Store> open_for_reading(const StoreConfig& cfg, FILE* err) {
  // Works on a copy, so the caller's configuration keeps its own read_only setting.
  StoreConfig c = cfg;
  c.read_only = true;
  QString error;
  auto store = Store::open(c, nullptr, &error);
  if (!store) say(err, QStringLiteral("vantor: the records cannot be read: %1").arg(error));
  return store;
}

bool serial_and_pdf(const QStringList& args, const QString& option, FILE* err) {
  // A word starting with "--" is refused, so that an option typed where a name belongs is not
  // taken for a serial number or a file.
  if (args.size() == 2 && !args[0].startsWith(QLatin1String("--")) && !args[1].startsWith(QLatin1String("--")))
    return true;
  say(err, QStringLiteral("vantor: %1 needs the serial number and the PDF file's name").arg(option));
  say(err, QStringLiteral("usage: vantor %1 SERIAL FILE.pdf").arg(option));
  return false;
}

namespace {

const char* const USAGE = "usage: vantor --export-history FILE.csv [--serial SN] [--from YYYY-MM-DD] [--to YYYY-MM-DD]";

}  // namespace

int run_export_history(const QStringList& args, const StoreConfig& cfg, FILE* out, FILE* err) {
  // Gives back 2, so that a caller can tell the reason and leave in one return statement.
  const auto usage = [err](const QString& why) {
    say(err, QStringLiteral("vantor: ") + why);
    say(err, QString::fromLatin1(USAGE));
    return 2;
  };
  if (args.isEmpty() || args.first().startsWith(QLatin1String("--")))
    return usage(QStringLiteral("--export-history needs the CSV file's name"));
  const QString path = args.first();
  RecordFilter f;
  // Options come in pairs with `i` on the option. For FILE.csv --serial A1 --from, i = 1 reads the
  // serial number and i = 3 finds no value and ends with the usage. An option given twice keeps
  // its last value.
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
  // Checked only when both bounds were given; equal dates pass.
  if (f.from.isValid() && f.to.isValid() && f.from > f.to)
    return usage(
        QStringLiteral("--from %1 is after --to %2").arg(f.from.toString(Qt::ISODate), f.to.toString(Qt::ISODate)));
  auto store = open_for_reading(cfg, err);
  if (!store) return 1;
  const CsvResult r = export_history_csv(*store, f, path);
  if (!r.ok) {
    say(err, QStringLiteral("vantor: %1 not written: %2").arg(path, r.error));
    return 1;
  }
  const QString from = r.source == Source::Server
                           ? QStringLiteral("all benches, from the records server %1").arg(store->sync_status().server)
                           : QStringLiteral("this bench's records in %1").arg(store->path());
  // The count fills %1 first, then one call fills %2 and %3 together, so a "%3" within the file's
  // path is not replaced by the origin.
  say(out,
      QStringLiteral("%1 operations exported to %2 (%3)").arg(r.rows).arg(QFileInfo(path).absoluteFilePath(), from));
  return 0;
}

int run_export_report(const QStringList& args, const StoreConfig& cfg, const QString& speccfg, const QString& tol_pct,
                      FILE* out, FILE* err) {
  if (!serial_and_pdf(args, QStringLiteral("--export-report"), err)) return 2;
  const QString sn = args[0];
  const QString path = args[1];
  auto store = open_for_reading(cfg, err);
  if (!store) return 1;
  QString error;
  const RecordPage ops = store->tool_ops(sn);
  if (!ops.error.isEmpty()) {
    say(err, QStringLiteral("vantor: the records cannot be read: %1").arg(ops.error));
    return 1;
  }
  QList<HistoryEntry> entries;
  // Operations in another state are left out, both from the certificate and from the check for an
  // empty list below.
  for (const StoredOp& op : ops.rows)
    if (op.state == QLatin1String(OP_STATE_DONE)) entries.append(op.e);
  if (entries.isEmpty()) {
    say(err, QStringLiteral("vantor: no operations of %1 in the records").arg(sn));
    return 1;
  }
  // The tool as it last identified itself.
  const HistoryEntry& last = entries.last();
  CalReportInput in;
  in.header = header_for_printing(cfg.bench);
  // `last` refers into `entries`, so the list must not be changed while it is in use.
  in.tool.sn = last.sn;
  in.tool.model = last.model;
  in.tool.firmware = last.firmware;
  in.tool.mac = last.mac;
  // Searches backwards for the latest entry that has a series, since the last one may lack it:
  // series 3, 5, none gives 5. The condition on in.tool.series ends the loop at the first hit.
  for (auto it = entries.crbegin(); it != entries.crend() && !in.tool.series; ++it) in.tool.series = it->series;
  in.tol_pct = tol_pct;
  if (in.tool.series) {
    try {
      const SpecCfg specs = load_speccfg_csv(speccfg);
      if (const SpecRecord* row = specs.find(*in.tool.series)) {
        const auto nm = [row](const char* key) {
          // The catalogue's integers are divided by 100, and 'g' drops trailing zeros: 1250
          // becomes "12.5" and 20000 becomes "200".
          return QString::number(double(row->value(QString::fromLatin1(key)).toInt()) / 100, 'g', 6);
        };
        in.tool.series_name = row->value(QStringLiteral("Series_Name")).toText();
        in.tool.tor_lo = nm("Min_Torque");
        in.tool.tor_hi = nm("Max_Torque");
        const qint64 n = row->value(QStringLiteral("Total_Cal_Num")).toInt();
        // Numbers the points downwards from MAX_RNG_CAL_NUM: with n = 3 these are the maximum, one
        // less and two less. The second bound keeps a larger n from going below 1; an n of 0 adds
        // none.
        for (qint64 i = 0; i < n && i < MAX_RNG_CAL_NUM; ++i) in.series_points.append(int(MAX_RNG_CAL_NUM - i));
      }
    } catch (const std::exception& e) {
      // An unreadable catalogue does not end the job: the certificate is still built, without the
      // details not yet filled in.
      say(err, QStringLiteral("vantor: the catalogue %1 cannot be read (%2): the series is not named")
                   .arg(speccfg, QString::fromUtf8(e.what())));
    }
  }
  // The callback turns a stored result into a text key, "confirmed" into "HIST_RES_CONFIRMED", so
  // each result needs a text under such a key.
  pick_cal_history(in, entries,
                   [](const HistoryEntry& e) { return fent(QStringLiteral("HIST_RES_") + e.result.toUpper()); });
  const CalReport report = build_cal_report(in);
  if (report.points.isEmpty()) {
    say(err, QStringLiteral("vantor: %1 has no calibration points in the records: no report was written").arg(sn));
    return 1;
  }
  // The report is built and checked for points before a number is requested, so a tool without
  // points asks for none. The number then goes into a copy, as `report` is const.
  CalReport numbered = report;
  const auto no = store->take_report_no(&error);
  if (!no) {
    say(err, QStringLiteral("vantor: no report number could be taken from the records: %1").arg(error));
    return 1;
  }
  numbered.in.header.report_no = *no;
  if (!write_cal_report_pdf(numbered, path, &error)) {
    say(err, QStringLiteral("vantor: %1 not written: %2").arg(path, error));
    return 1;
  }
  say(out, QStringLiteral("calibration certificate of %1 written to %2 (report %3, %4)")
               .arg(sn, QFileInfo(path).absoluteFilePath(), *no,
                    ops.source == Source::Server ? QStringLiteral("all benches") : QStringLiteral("this bench")));
  return 0;
}

}  // namespace records

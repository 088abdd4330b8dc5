#pragma once
// The records' command-line jobs, run without a window or a display and
// safe while a window of the same user runs (the store is opened for
// reading only):
//   vantor --export-history FILE.csv [--serial SN] [--from YYYY-MM-DD] [--to YYYY-MM-DD]

#include "records/store.h"

#include <QStringList>

#include <cstdio>
#include <memory>

namespace records {

// A line of a command-line job on `to`, written at once.
void say(FILE* to, const QString& text);
// The records opened for reading only (safe beside a running window); null
// after telling `err` why.
std::unique_ptr<Store> open_for_reading(const StoreConfig& cfg, FILE* err);
// Whether `args` are the SERIAL FILE.pdf of the certificate export
// `option`; when not, its usage is told on `err`.
bool serial_and_pdf(const QStringList& args, const QString& option, FILE* err);

// `args` are the words after "--export-history". Returns the exit code: 0
// when the file was written, 2 for wrong arguments, 1 when the records
// could not be read or the file written. Messages go to `out` and `err`.
int run_export_history(const QStringList& args, const StoreConfig& cfg, FILE* out, FILE* err);

}  // namespace records

namespace records {

// vantor --export-report SERIAL FILE.pdf: the calibration certificate of
// the tool with that serial number from the records (the shared server's
// when it answers), without a window. `speccfg` is the catalogue (the
// series' name, range and points), `tol_pct` the installation's tolerance.
// Returns the exit code: 0 written, 1 not (no records, no points, a file
// that cannot be written), 2 for wrong arguments; what happened on `out`
// or `err`.
int run_export_report(const QStringList& args, const StoreConfig& cfg, const QString& speccfg, const QString& tol_pct,
                      FILE* out, FILE* err);

}  // namespace records

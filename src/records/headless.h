#pragma once
// The records' command-line jobs, run without a window or a display and
// safe while a window of the same user runs (the store is opened for
// reading only):
//   vantor --export-history FILE.csv [--serial SN] [--from YYYY-MM-DD] [--to YYYY-MM-DD]

#include "records/store.h"

#include <QStringList>

#include <cstdio>

namespace records {

// `args` are the words after "--export-history". Returns the exit code: 0
// when the file was written, 2 for wrong arguments, 1 when the records
// could not be read or the file written. Messages go to `out` and `err`.
int run_export_history(const QStringList& args, const StoreConfig& cfg, FILE* out, FILE* err);

}  // namespace records

#pragma once
// vantor --export-capability SERIAL FILE.pdf: the certificate of the latest
// capability study of a tool, from the records (the shared server's when it
// answers), without a window; safe while a window of the same user runs.

#include "records/store.h"

#include <QStringList>

#include <cstdio>

namespace quality {

// `args` are the words after "--export-capability". Returns the exit code:
// 0 written, 1 not (no records, no study of that tool, a file that cannot
// be written), 2 for wrong arguments; what happened on `out` or `err`.
int run_export_capability(const QStringList& args, const records::StoreConfig& cfg, FILE* out, FILE* err);

}  // namespace quality

#pragma once
// Export of the glossary as JSON text, for translators and reviews; the
// running application does not use it.

#include "i18n/glossrc.h"

#include <QString>

// The flattened source as a JSON object from key to the array of its texts,
// keys in order, characters outside ASCII written as \u escapes.
// `indent` < 0 gives one line.
QString dumps_glos_src(const GlosSrc& src, const QString& sep = QStringLiteral("_"), int indent = -1);

// Prints the shipped glossary to standard output; returns the exit code.
int dump_glossary_main();

/*
 * Picks the version text at compile time, by whether a tag macro is defined.
 */
#include "vertag.h"

#if __has_include("generated/vertag.h")
#include "generated/vertag.h"
#endif

QString app_version() {
#ifdef VANTOR_VERSION_TAG
  return QStringLiteral(VANTOR_VERSION_TAG);
#else
  return QStringLiteral("0.0.0.0");
#endif
}

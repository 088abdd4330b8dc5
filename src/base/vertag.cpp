/*
 * Settles the version text at compile time; without the generated header the fallback is compiled
 * in.
 */
#include "base/vertag.h"

#if __has_include("generated/vertag.h")
#include "generated/vertag.h"
#endif

#ifdef VANTOR_VERSION_TAG
const char* const APP_VERSION = VANTOR_VERSION_TAG;
#else
const char* const APP_VERSION = "0.0.0.0";
#endif

QString app_version() { return QString::fromLatin1(APP_VERSION); }

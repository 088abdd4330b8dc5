#pragma once
#include <QString>

// The application's version text, from the build's version tag; "0.0.0.0"
// when the build supplied no tag.
extern const char* const APP_VERSION;
QString app_version();

#pragma once
#include <QString>
// The application's version text; "0.0.0.0" when the build supplied no tag.
QString app_version();

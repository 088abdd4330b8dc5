#pragma once
// Helpers of the spec editor's boxes.

#include "tool/spec_rules.h"

#include <QString>

// "Spec" from "SPEC": the first letter upper-case, the rest lower-case.
QString first_upper(const QString& s);

#pragma once
// Machine capability of a tool at one torque from the torque meter's
// readings of N runs: mean, standard deviation s (n - 1), min, max,
// Cm = (USL - LSL) / (6 s) and Cmk = min(USL - mean, mean - LSL) / (3 s),
// the limits being the target torque ± the tolerance. Pure functions.

#include <QList>
#include <QString>

#include <optional>

namespace quality {

enum class CapVerdict {
  Pass,          // Cm and Cmk at least their minimums
  Fail,          // one below, or every reading outside the limits without spread
  Incomplete,    // a reading is missing, or fewer than two
  Undetermined,  // no spread within the limits: below the meter's resolution
};

// The minimums as decimal texts (the deployment's cm_min and cmk_min).
struct CapLimits {
  QString cm_min = QStringLiteral("1.67");
  QString cmk_min = QStringLiteral("1.33");
};

struct CapStats {
  int planned = 0;  // runs of the study
  int n = 0;        // readings present
  double target = 0;
  double usl = 0;
  double lsl = 0;
  std::optional<double> mean;  // N·m; with one reading or more
  std::optional<double> s;     // with two readings or more
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> cm;  // with s > 0
  std::optional<double> cmk;
  CapVerdict verdict = CapVerdict::Incomplete;
};

// `readings`: one per run of the study in thousandths of N·m, empty where
// the reading is missing. `target_milli` > 0; `tol_milli_pct` the ± % of the
// target in thousandths of a percent. Cm and Cmk are judged as printed, to
// two decimals rounded half away from zero.
CapStats capability(const QList<std::optional<qint64>>& readings, qint64 target_milli, qint64 tol_milli_pct,
                    const CapLimits& limits);

// Cm or Cmk as printed: two decimals ("1.67", "-0.25"); empty for none.
QString cap_index_text(const std::optional<double>& v);
// The verdict's glossary key: CAP_VERDICT_PASS, _FAIL, _INCOMPLETE, _UNDETERMINED.
const char* cap_verdict_key(CapVerdict v);

}  // namespace quality

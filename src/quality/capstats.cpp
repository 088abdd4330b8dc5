#include "quality/capstats.h"

#include "records/calreport.h"

#include <algorithm>
#include <cmath>

namespace quality {

namespace {

// Hundredths, half away from zero, of a value as printed with 2 decimals.
qint64 centi_of(double v) { return qint64(v < 0 ? -std::floor(-v * 100 + 0.5) : std::floor(v * 100 + 0.5)); }

// A limit text in thousandths; the default's when it cannot be read.
qint64 limit_milli(const QString& text, const char* fallback) {
  const auto v = records::milli_of(text);
  return v && *v > 0 ? *v : *records::milli_of(QString::fromLatin1(fallback));
}

}  // namespace

CapStats capability(const QList<std::optional<qint64>>& readings, qint64 target_milli, qint64 tol_milli_pct,
                    const CapLimits& limits) {
  CapStats st;
  st.planned = int(readings.size());
  st.target = double(target_milli) / 1000;
  // Half the band: the target times the tolerance (thousandths of a percent).
  const double half = double(target_milli) * double(tol_milli_pct) / 100000.0 / 1000;
  st.usl = st.target + half;
  st.lsl = st.target - half;

  QList<qint64> xs;
  for (const auto& r : readings)
    if (r) xs.append(*r);
  st.n = int(xs.size());
  if (xs.isEmpty()) return st;
  qint64 lo = xs.first(), hi = xs.first();
  for (qint64 x : xs) {
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  // Two passes over the readings, centred on the first one so that large
  // torques lose no digits; no spread exactly when every reading is the same.
  const qint64 x0 = xs.first();
  double sum_d = 0;
  for (qint64 x : xs) sum_d += double(x - x0);
  const double n = double(xs.size());
  const double mean_d = sum_d / n;
  st.mean = (double(x0) + mean_d) / 1000;
  st.min = double(lo) / 1000;
  st.max = double(hi) / 1000;
  const bool all_in = *st.min >= st.lsl && *st.max <= st.usl;
  const bool missing = st.n < st.planned;
  if (xs.size() < 2) return st;  // Incomplete: a study has five runs or more
  const bool spread = lo != hi;
  double ss = 0;
  for (qint64 x : xs) ss += (double(x - x0) - mean_d) * (double(x - x0) - mean_d);
  st.s = spread ? std::sqrt(ss / (n - 1)) / 1000 : 0.0;
  if (spread) {
    st.cm = (st.usl - st.lsl) / (6 * *st.s);
    st.cmk = std::min(st.usl - *st.mean, *st.mean - st.lsl) / (3 * *st.s);
  }
  // The figures of the readings there are are shown; the verdict needs all.
  if (missing) {
    st.verdict = CapVerdict::Incomplete;
    return st;
  }
  if (!spread) {
    // No spread: Cm and Cmk have no value. Readings outside the limits
    // fail whatever the spread; inside, the meter cannot tell.
    st.verdict = all_in ? CapVerdict::Undetermined : CapVerdict::Fail;
    return st;
  }
  const bool pass = centi_of(*st.cm) * 10 >= limit_milli(limits.cm_min, "1.67") &&
                    centi_of(*st.cmk) * 10 >= limit_milli(limits.cmk_min, "1.33");
  st.verdict = pass ? CapVerdict::Pass : CapVerdict::Fail;
  return st;
}

QString cap_index_text(const std::optional<double>& v) {
  if (!v) return {};
  const qint64 c = centi_of(*v);
  const qint64 a = c < 0 ? -c : c;
  return QStringLiteral("%1%2.%3")
      .arg(c < 0 ? QStringLiteral("-") : QString())
      .arg(a / 100)
      .arg(a % 100, 2, 10, QLatin1Char('0'));
}

const char* cap_verdict_key(CapVerdict v) {
  switch (v) {
    case CapVerdict::Pass: return "CAP_VERDICT_PASS";
    case CapVerdict::Fail: return "CAP_VERDICT_FAIL";
    case CapVerdict::Undetermined: return "CAP_VERDICT_UNDETERMINED";
    case CapVerdict::Incomplete: break;
  }
  return "CAP_VERDICT_INCOMPLETE";
}

}  // namespace quality

#pragma once
// The calibration certificate of one tool: the certificate header, per
// calibration point the time it was set, the target, the measured torques
// with their mean, range and deviation from the target (exact decimal
// arithmetic, rounded half away from zero), pass or fail against the
// installation's tolerance, the ADC readings, an overall verdict, a plot of
// measured mean against target torque, the runs of the last calibration run
// and a signature block; written as PDF/A-1b in the current language.

#include "records/certpdf.h"
#include "records/history.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QPainter;

namespace records {

// Tolerance of the mean's deviation from the target, in percent.
inline const char* const CAL_TOL_PCT_DEFAULT = "5";

// One point as it was set: when, the targets and the texts as typed.
struct CalPointInput {
  int point = 0;
  qint64 speed = 0;
  QString target;       // N·m
  QStringList torques;  // measured torques in N·m; empty texts were not taken
  QStringList adcs;     // ADC readings
  QString avg_adc;
  QDateTime time;  // when the tool confirmed the set
};

// One run of a calibration run: its error code and ADC reading.
struct CalRunStep {
  int err = 0;
  int adc = 0;
};

struct CalRunInput {
  QDateTime time;
  qint64 count = 0;  // 0: no limit
  QString torque;    // N.m
  qint64 speed = 0;
  QList<CalRunStep> runs;
  QString result;  // as shown: confirmed, or the code and its text
};

// What the report is drawn from, all plain values.
struct CalReportInput {
  CertHeader header;
  ToolIdentity tool;
  QString tol_pct = QString::fromLatin1(CAL_TOL_PCT_DEFAULT);  // from the deployment file
  // The point numbers the tool's series has (4, 3, ... down to 5 - its
  // Total_Cal_Num); the verdict is complete when each has a point below.
  QList<int> series_points;
  // The last confirmed set of each point since the tool's last factory reset.
  QList<CalPointInput> points;
  std::optional<CalRunInput> run;
  // Why the history could not be read, when it could not: the report is
  // then not written (no points is not the same as an unreadable file).
  QString read_error;
};

// One point of the report, its numbers as printed.
struct CalPointRow {
  int point = 0;
  qint64 speed = 0;
  QString target;  // 3 decimals
  QStringList torques;
  QString mean;       // 3 decimals, rounded half away from zero
  QString range;      // 3 decimals
  QString deviation;  // percent, signed, 2 decimals, of the mean as printed
  bool pass = false;  // the printed deviation within the tolerance
  QDateTime time;
  QStringList adcs;
  QString avg_adc;
  double target_nm = 0;  // for the plot
  double mean_nm = 0;
};

// PASS: every point of the series set since the last factory reset, and
// each passes; FAIL: a point fails; INCOMPLETE: neither.
enum class CalVerdict { Pass, Fail, Incomplete };

struct CalReport {
  CalReportInput in;
  QString tol_pct;  // the tolerance as used, e.g. "5"
  QList<CalPointRow> points;
  CalVerdict verdict = CalVerdict::Incomplete;
  QList<int> missing;  // points of the series without a readable set
  QList<int> failing;
};

// A decimal text with at most `dp` decimals in units of 10^-dp, exactly;
// empty for anything else (more decimals than 0s beyond, not a number).
std::optional<qint64> exact_units_of(const QString& text, int dp);
// The same with 3 decimals: thousandths.
std::optional<qint64> milli_of(const QString& text);
// num / den rounded half away from zero (den > 0).
qint64 round_half_away(qint64 num, qint64 den);
// Thousandths as a text with exactly 3 decimals.
QString milli_text(qint64 milli);

// The row of a point; empty when its target or every measured torque is
// unreadable. `tol_milli_pct`: the tolerance in thousandths of a percent.
std::optional<CalPointRow> cal_point_row(const CalPointInput& in, qint64 tol_milli_pct);
// Fills the points and the last run of `in.tool` from the service history:
// the last confirmed set of each point since the tool's last confirmed
// factory reset (which puts the torque calibration back), of its series
// when known, and its last calibration run that ran; `result_text` gives
// a run's result as shown.
void pick_cal_history(CalReportInput& in, const QList<HistoryEntry>& entries,
                      const std::function<QString(const HistoryEntry&)>& result_text);

// The report's numbers; points that cannot be read are left out, in the
// order of their point numbers, highest first; and the verdict.
CalReport build_cal_report(const CalReportInput& in);
// The verdict's glossary key: REPORT_VERDICT_PASS, _FAIL, _INCOMPLETE.
const char* cal_verdict_key(CalVerdict v);

// Draws page `page` (0 first) of the report into `rect` of the painter; the
// texts drawn are added to `texts` when given. Returns the number of pages.
int draw_cal_report_page(QPainter& p, const CalReport& r, const QRectF& rect, int page, QStringList* texts = nullptr);
// The whole report as a PDF/A-1b file (A4), written to a temporary file
// and renamed, only as a regular file of this user (owner-only when
// created), never through a symbolic link; false with the reason in `error`.
bool write_cal_report_pdf(const CalReport& r, const QString& path, QString* error = nullptr,
                          QStringList* texts = nullptr);
// The first page as an image `width` pixels wide, from the same drawing.
QImage cal_report_page_image(const CalReport& r, int width);

}  // namespace records

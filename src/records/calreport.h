#pragma once
// The calibration report of one tool: per calibration point the target, the
// measured torques with their mean, range and deviation from the target
// (exact decimal arithmetic, as the window's averages), pass or fail against
// a tolerance, the ADC readings, the runs of the last calibration run, and a
// plot of measured mean against target torque; written as a PDF in the
// current language with the Chinese fonts embedded.

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

class QPainter;

namespace records {

// Tolerance of the mean's deviation from the target, in percent.
inline const char* const CAL_TOL_PCT_DEFAULT = "5";

// One point as it was set: the targets and the texts as typed.
struct CalPointInput {
  int point = 0;
  qint64 speed = 0;
  QString target;       // N.m
  QStringList torques;  // measured torques in N.m; empty texts were not taken
  QStringList adcs;     // ADC readings
  QString avg_adc;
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
  QString sn;
  QString model;
  QString firmware;
  QString lcd;
  QString mac;
  std::optional<qint64> series;
  QString series_name;
  QString tor_lo;  // the series' torque range in N.m
  QString tor_hi;
  QDateTime date;
  QString role;
  QString tol_pct = QString::fromLatin1(CAL_TOL_PCT_DEFAULT);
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
  QString mean;       // 3 decimals
  QString range;      // 3 decimals
  QString deviation;  // percent, signed, 2 decimals
  bool pass = false;
  QStringList adcs;
  QString avg_adc;
  double target_nm = 0;  // for the plot
  double mean_nm = 0;
};

struct CalReport {
  CalReportInput in;
  QString tol_pct;  // the tolerance as used, e.g. "5"
  QList<CalPointRow> points;
};

// A decimal text with at most 3 decimals in thousandths, exactly; empty for
// anything else (more decimals than 0s beyond the third, not a number).
std::optional<qint64> milli_of(const QString& text);
// Thousandths as a text with exactly 3 decimals.
QString milli_text(qint64 milli);

// The row of a point; empty when its target or every measured torque is
// unreadable. `tol_milli_pct`: the tolerance in thousandths of a percent.
std::optional<CalPointRow> cal_point_row(const CalPointInput& in, qint64 tol_milli_pct);
// The report's numbers; points that cannot be read are left out, in the
// order of their point numbers, highest first.
CalReport build_cal_report(const CalReportInput& in);

// Draws page `page` (0 first) of the report into `rect` of the painter; the
// texts drawn are added to `texts` when given. Returns the number of pages.
int draw_cal_report_page(QPainter& p, const CalReport& r, const QRectF& rect, int page, QStringList* texts = nullptr);
// The whole report as a PDF (A4); false with the reason in `error`. The
// file is written only as a regular file of this user (owner-only when
// created), never through a symbolic link.
bool write_cal_report_pdf(const CalReport& r, const QString& path, QString* error = nullptr,
                          QStringList* texts = nullptr);
// The first page as an image `width` pixels wide, from the same drawing.
QImage cal_report_page_image(const CalReport& r, int width);

}  // namespace records

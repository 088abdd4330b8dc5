/*
 * Turns a tool's recorded calibration history into a judged report and draws it page by page.
 * Typed numbers are parsed into whole thousandths, so sums and comparisons do not depend on binary
 * fractions. pick_cal_history replays the history into the report's input, build_cal_report makes
 * the rows and the verdict from it, and draw_cal_report_page lays out the points on the first page
 * and the last run on the others. The PDF and the image share that page function. The table,
 * verdict and run head helpers take a height and return where the next block starts, so their call
 * order is the layout.
 */
#include "records/calreport.h"

#include "catalogue/speccfg.h"
#include "i18n/lang.h"
#include "utils/safefile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace records {

// ---- numbers -------------------------------------------------------------------

std::optional<qint64> exact_units_of(const QString& text, int dp) {
  // At most nine digits before the point, so even with six decimals the result has 15 digits and
  // fits 64 bits. "5." is accepted, ".5" is not.
  static const QRegularExpression re(QStringLiteral("^([+-]?)(\\d{1,9})(?:\\.(\\d*))?$"));
  if (dp < 0 || dp > 6) return std::nullopt;
  const auto m = re.match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  // Surplus zeros at the end are harmless and go first: with dp 3, "1.2300" becomes 1230, while
  // "1.2345" is refused. Short fractions are then filled up, so "5.2" becomes 5200.
  QString frac = m.captured(3);
  while (frac.size() > dp && frac.endsWith(QLatin1Char('0'))) frac.chop(1);
  if (frac.size() > dp) return std::nullopt;  // the report shows what was typed, never a rounded value
  while (frac.size() < dp) frac.append(QLatin1Char('0'));
  qint64 scale = 1;
  for (int i = 0; i < dp; ++i) scale *= 10;
  const qint64 v = m.captured(2).toLongLong() * scale + (dp > 0 ? frac.toLongLong() : 0);
  // The sign is applied to the finished value, because the whole part alone would lose it: "-0.5"
  // has the whole part 0 and must give -500.
  return m.captured(1) == QLatin1String("-") ? -v : v;
}

std::optional<qint64> milli_of(const QString& text) { return exact_units_of(text, 3); }

qint64 round_half_away(qint64 num, qint64 den) {
  // Adding half the divisor before dividing rounds the magnitude, and the sign comes back
  // afterwards: -5 / 2 gives (10 + 2) / 4 = 3, so -3. `den` must be positive and twice the
  // numerator must fit 64 bits.
  const qint64 q = (std::llabs(num) * 2 + den) / (den * 2);
  return num < 0 ? -q : q;
}

QString milli_text(qint64 milli) {
  // The magnitude is split and the sign put in front separately, since -250 / 1000 is 0 and would
  // print without its minus: this way it gives "-0.250".
  const qint64 a = milli < 0 ? -milli : milli;
  return QStringLiteral("%1%2.%3")
      .arg(milli < 0 ? QStringLiteral("-") : QString())
      .arg(a / 1000)
      .arg(a % 1000, 3, 10, QLatin1Char('0'));
}

namespace {

// The sums and products of a point's numbers: a torque has up to 12 digits
// in thousandths and a hand-edited history any number of them, so they are
// worked out in 128 bits, where they cannot overflow.
#if defined(__SIZEOF_INT128__)
__extension__ typedef __int128 Wide;
#else
typedef long double Wide;
#endif

Wide wide_abs(Wide v) { return v < 0 ? -v : v; }

// num / den rounded half away from zero (den > 0), kept within 64 bits.
qint64 round_div(Wide num, Wide den) {
#if defined(__SIZEOF_INT128__)
  const Wide q = (wide_abs(num) * 2 + den) / (den * 2);
#else
  // Wide is a floating type in this branch, so the division keeps a fraction that the integer
  // branch drops by itself; floor makes the two agree.
  const Wide q = std::floor((wide_abs(num) * 2 + den) / (den * 2));
#endif
  // A quotient too large for 64 bits is held at the largest value before the conversion, and the
  // sign is applied after that.
  const Wide top = Wide(std::numeric_limits<qint64>::max());
  const qint64 c = q > top ? std::numeric_limits<qint64>::max() : qint64(q);
  return num < 0 ? -c : c;
}

// Hundredths as a signed text with 2 decimals ("+0.50", "-1.25", "0.00").
QString signed_centi_text(qint64 centi) {
  // Negated as an unsigned number, because the smallest 64-bit value has no positive counterpart
  // in the signed type.
  const quint64 a = centi < 0 ? 0 - quint64(centi) : quint64(centi);
  const QString sign = centi > 0 ? QStringLiteral("+") : centi < 0 ? QStringLiteral("-") : QString();
  return QStringLiteral("%1%2.%3").arg(sign).arg(a / 100).arg(a % 100, 2, 10, QLatin1Char('0'));
}

}  // namespace

std::optional<CalPointRow> cal_point_row(const CalPointInput& in, qint64 tol_milli_pct) {
  const auto target = milli_of(in.target);
  if (!target || *target <= 0) return std::nullopt;
  QList<qint64> vals;
  for (const QString& t : in.torques) {
    // Blank readings are skipped and do not count in the mean, but one unreadable text drops the
    // whole point, so that no mean is printed over only part of what was recorded.
    if (t.trimmed().isEmpty()) continue;
    const auto v = milli_of(t);
    if (!v) return std::nullopt;
    vals.append(*v);
  }
  if (vals.isEmpty()) return std::nullopt;
  Wide sum = 0;
  for (qint64 v : vals) sum += v;
  const Wide n = vals.size();
  const auto [lo, hi] = std::minmax_element(vals.begin(), vals.end());

  CalPointRow r;
  r.point = in.point;
  r.speed = in.speed;
  r.time = in.time;
  r.target = milli_text(*target);
  r.torques = in.torques;
  // The mean rounded to the thousandth it is printed with, and the
  // deviation of that printed mean: what a reader recomputes from the page.
  const qint64 mean = round_div(sum, n);
  r.mean = milli_text(mean);
  r.mean_nm = double(mean) / 1000;
  r.range = milli_text(*hi - *lo);
  // Pass or fail on the printed deviation (hundredths against thousandths),
  // worked out in 128 bits: a hand-edited history may hold any digits.
  const qint64 dev_centi = round_div((Wide(mean) - Wide(*target)) * 10000, Wide(*target));
  r.deviation = signed_centi_text(dev_centi);
  // Ten times the hundredths are thousandths of a percent, the unit of the tolerance. A deviation
  // of 60 becomes 600 and passes at 1 %, which is 1000; a deviation equal to the tolerance passes
  // too.
  r.pass = wide_abs(Wide(dev_centi)) * 10 <= Wide(tol_milli_pct);
  r.adcs = in.adcs;
  r.avg_adc = in.avg_adc;
  r.target_nm = double(*target) / 1000;
  return r;
}

namespace {

// A member of a line's parameters, of whatever kind a hand-edited file gave
// it: null when absent; a number only when it is a whole number.
ojson member(const ojson& o, const char* key) {
  if (!o.is_object()) return nullptr;
  const auto it = o.find(key);
  return it == o.end() ? ojson(nullptr) : *it;
}
qint64 whole(const ojson& o, const char* key) {
  const ojson v = member(o, key);
  // A number in quotes or with a fraction counts as 0, the same as an absent one. For a point's
  // number that means the entry is dropped later, as points start at 1.
  return v.is_number_integer() ? v.get<qint64>() : 0;
}
QStringList cells(const ojson& o, const char* key) {
  QStringList out;
  const ojson v = member(o, key);
  if (v.is_array())
    for (const auto& t : v) out.append(json_cell(t));
  return out;
}

}  // namespace

void pick_cal_history(CalReportInput& in, const QList<HistoryEntry>& entries,
                      const std::function<QString(const HistoryEntry&)>& result_text) {
  // Keyed by point number, so a later setting of a point replaces the earlier one. The entries
  // must therefore come oldest first.
  QMap<int, CalPointInput> points;
  in.run.reset();
  for (const HistoryEntry& e : entries) {
    // Without a serial number nothing can be matched to the tool, so the report ends up with no
    // points and no run.
    if (e.sn != in.tool.sn || in.tool.sn.isEmpty()) continue;
    const ojson& p = e.params;
    if (e.op == QLatin1String(HIST_OP_FACTORY_RESET) && e.result == QLatin1String(HIST_RES_CONFIRMED)) {
      // A confirmed factory reset discards all that was gathered before it; only points and runs
      // recorded afterwards can appear.
      points.clear();
      in.run.reset();
    } else if (e.op == QLatin1String(HIST_OP_POINT_SET) && e.result == QLatin1String(HIST_RES_CONFIRMED)) {
      // The series rules an entry out only when both sides know theirs and they differ; entries
      // recorded without a series are kept.
      if (in.tool.series && e.series && *e.series != *in.tool.series) continue;
      CalPointInput pt;
      pt.time = e.time.toLocalTime();
      pt.point = int(whole(p, "point"));
      pt.speed = whole(p, "speed");
      pt.target = json_cell(member(p, "target_torque"));
      pt.torques = cells(p, "torques");
      pt.adcs = cells(p, "adcs");
      pt.avg_adc = json_cell(member(p, "average_adc"));
      if (pt.point < 1 || pt.point > MAX_RNG_CAL_NUM) continue;  // not a point of any series
      points.insert(pt.point, pt);
    } else if (e.op == QLatin1String(HIST_OP_CALI_RUN)) {
      // A run refused at its start, or lost before its first reading, ran nothing.
      const ojson steps = member(p, "runs");
      if (!steps.is_array() || steps.empty()) continue;
      if (in.tool.series && e.series && *e.series != *in.tool.series) continue;
      CalRunInput run;
      run.time = e.time.toLocalTime();
      run.count = whole(p, "count");
      run.torque = json_cell(member(p, "torque"));
      run.speed = whole(p, "speed");
      for (const auto& step : steps) run.runs.append({int(whole(step, "err")), int(whole(step, "adc"))});
      // The callback turns the result into a text for the reader; when it is not set, the stored
      // result is shown as it is.
      run.result = result_text ? result_text(e) : e.result;
      // Overwritten by each later run that qualifies, which leaves the last one.
      in.run = run;
    }
  }
  in.points = points.values();
}

CalReport build_cal_report(const CalReportInput& in) {
  CalReport r;
  r.in = in;
  const auto tol = milli_of(in.tol_pct);
  // An unreadable or negative tolerance falls back to the default. Zero is accepted, and then a
  // point passes only if its deviation prints as 0.00.
  const qint64 tol_milli = tol && *tol >= 0 ? *tol : *milli_of(QString::fromLatin1(CAL_TOL_PCT_DEFAULT));
  r.tol_pct = QString::number(double(tol_milli) / 1000, 'g', 6);
  // A point that cal_point_row refuses gets no row, so it shows up among the missing ones below if
  // the series calls for it.
  for (const CalPointInput& p : in.points)
    if (const auto row = cal_point_row(p, tol_milli)) r.points.append(*row);
  // Highest point number first in the table; `failing` is filled from the sorted rows and so takes
  // the same order.
  std::stable_sort(r.points.begin(), r.points.end(),
                   [](const CalPointRow& a, const CalPointRow& b) { return a.point > b.point; });
  for (const CalPointRow& row : r.points)
    if (!row.pass && !r.failing.contains(row.point)) r.failing.append(row.point);
  for (int no : in.series_points) {
    const bool set =
        std::any_of(r.points.begin(), r.points.end(), [&](const CalPointRow& row) { return row.point == no; });
    if (!set && !r.missing.contains(no)) r.missing.append(no);
  }
  std::sort(r.missing.begin(), r.missing.end(), std::greater<int>());
  // A series without points is never complete.
  r.verdict = !r.failing.isEmpty()                                 ? CalVerdict::Fail
              : r.missing.isEmpty() && !in.series_points.isEmpty() ? CalVerdict::Pass
                                                                   : CalVerdict::Incomplete;
  return r;
}

const char* cal_verdict_key(CalVerdict v) {
  switch (v) {
    case CalVerdict::Pass: return "REPORT_VERDICT_PASS";
    case CalVerdict::Fail: return "REPORT_VERDICT_FAIL";
    case CalVerdict::Incomplete: break;
  }
  // Also catches a value outside the enumeration, which must not read as a pass.
  return "REPORT_VERDICT_INCOMPLETE";
}

// ---- drawing ---------------------------------------------------------------------

namespace {

constexpr double PAGE_W = CERT_PAGE_W;
constexpr double MARGIN = CERT_MARGIN;
constexpr double ROW_H = CERT_ROW_H;
constexpr double TEXT_PX = CERT_TEXT_PX;
// Runs listed on each page after the first, in three columns.
constexpr int RUN_COLS = 3;
constexpr int RUN_ROWS = 52;

QString tr_key(const char* key) { return fent(QString::fromLatin1(key)); }

QString run_step_text(const CalRunStep& s) {
  return s.err == 0 ? QString::number(s.adc) : QStringLiteral("err(%1)").arg(s.err);
}

int run_pages(const CalReport& r) {
  // A report without a run still has its second page, which says so. With 3 * 52 = 156 runs to a
  // page, 156 runs make two pages in all and 157 make three.
  const int n = r.in.run ? int(r.in.run->runs.size()) : 0;
  const int per_page = RUN_COLS * RUN_ROWS;
  return 1 + std::max(1, (n + per_page - 1) / per_page);
}

QString points_text(const QList<int>& points) {
  QStringList out;
  for (int no : points) out << QStringLiteral("No. %1").arg(no);
  return out.join(QStringLiteral(", "));
}

// Runs [from, to) in columns of `rows` rows from `top`.
void draw_runs(CertPen& pen, const CalRunInput& run, int from, int to, double top, int rows) {
  const double col_w = (PAGE_W - 2 * MARGIN) / RUN_COLS;
  pen.font(TEXT_PX * 0.9);
  pen.p.setPen(Qt::black);
  for (int i = from; i < to; ++i) {
    const int k = i - from;
    // The division in brackets is between integers and picks the column: with 52 rows, the entry k
    // = 60 goes to column 1, row 8.
    const double x = MARGIN + (k / rows) * col_w;
    const double y = top + (k % rows) * ROW_H;
    // Numbered by the place in the whole run and not on the page, so the count goes on from page
    // to page.
    pen.text(QRectF(x, y, 160, ROW_H), QStringLiteral("%1").arg(i + 1));
    pen.text(QRectF(x + 160, y, col_w - 180, ROW_H), run_step_text(run.runs[i]));
  }
}

void draw_plot(CertPen& pen, const CalReport& r, const QRectF& box) {
  QPainter& p = pen.p;
  double top = 0;
  for (const CalPointRow& row : r.points) top = std::max({top, row.target_nm, row.mean_nm});
  // Room of 15 % above the largest value keeps the marks off the frame. Without points the scale
  // is 1, as `at` divides by it.
  top = top > 0 ? top * 1.15 : 1;
  const QRectF area = box.adjusted(150, 20, -20, -110);
  // Both axes use the same scale, so the ideal line runs from corner to corner. The height is
  // subtracted because the painter's y grows downwards.
  const auto at = [&](double x, double y) {
    return QPointF(area.left() + x / top * area.width(), area.bottom() - y / top * area.height());
  };
  p.setPen(QPen(Qt::black, 3));
  p.drawRect(area);
  pen.font(TEXT_PX * 0.8);
  for (int i = 0; i <= 4; ++i) {
    const double v = top * i / 4;
    const QString t = QString::number(v, 'f', 2);
    p.setPen(QPen(QColor(0xcc, 0xcc, 0xcc), 1));
    p.drawLine(at(v, 0), at(v, top));
    p.drawLine(at(0, v), at(top, v));
    p.setPen(Qt::black);
    pen.text(QRectF(at(v, 0).x() - 80, area.bottom() + 5, 160, 40), t, Qt::AlignCenter | Qt::TextSingleLine);
    pen.text(QRectF(area.left() - 145, at(0, v).y() - 20, 135, 40), t, Qt::AlignRight | Qt::AlignVCenter);
  }
  // The ideal line and the tolerance band around it.
  const double tol = r.tol_pct.toDouble() / 100;
  p.setPen(QPen(QColor(0x40, 0x80, 0x40), 3));
  p.drawLine(at(0, 0), at(top, top));
  p.setPen(QPen(QColor(0x40, 0x80, 0x40), 2, Qt::DashLine));
  // The upper limit leaves the plot through its top edge, so it is cut where it reaches `top`:
  // with 4 % and a top of 10 that is at x = 9.62. The lower one reaches the right edge, at y =
  // 9.6.
  p.drawLine(at(0, 0), at(top / (1 + tol), top));
  p.drawLine(at(0, 0), at(top, top * (1 - tol)));
  for (const CalPointRow& row : r.points) {
    const QPointF c = at(row.target_nm, row.mean_nm);
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(row.pass ? QColor(0x20, 0x60, 0xd0) : QColor(0xd0, 0x20, 0x20));
    p.drawEllipse(c, 14, 14);
    // Without this the mark's colour would fill the shapes drawn afterwards.
    p.setBrush(Qt::NoBrush);
    pen.text(QRectF(c.x() + 18, c.y() - 40, 200, 40), QStringLiteral("No. %1").arg(row.point));
  }
  p.setPen(Qt::black);
  pen.font(TEXT_PX * 0.85);
  pen.text(QRectF(area.left(), area.bottom() + 50, area.width(), 50), tr_key("REPORT_PLOT_X"), Qt::AlignCenter);
  p.save();
  // The origin moves to the middle of the axis before turning, so the rectangle below is centred
  // on it and its width is the plot's height.
  p.translate(box.left() + 10, area.center().y());
  p.rotate(-90);
  pen.text(QRectF(-area.height() / 2, 0, area.height(), 50), tr_key("REPORT_PLOT_Y"), Qt::AlignCenter);
  p.restore();
}

double draw_points(CertPen& pen, const CalReport& r, double y) {
  // Heads, widths, row cells and colours are matched by position, 13 of each. A new column also
  // shifts the fixed indices below: 1 for the time, 10 for the result, 11 for the ADC readings.
  const QStringList heads{tr_key("CALI_NO"),
                          tr_key("REPORT_H_TIME"),
                          tr_key("REPORT_H_SPEED"),
                          tr_key("REPORT_H_TARGET"),
                          fent(QStringLiteral("REPORT_H_MEAS"), {{QStringLiteral("no"), 1}}),
                          fent(QStringLiteral("REPORT_H_MEAS"), {{QStringLiteral("no"), 2}}),
                          fent(QStringLiteral("REPORT_H_MEAS"), {{QStringLiteral("no"), 3}}),
                          tr_key("REPORT_H_MEAN"),
                          tr_key("REPORT_H_RANGE"),
                          tr_key("REPORT_H_DEV"),
                          tr_key("REPORT_RESULT"),
                          tr_key("REPORT_ADC"),
                          tr_key("REPORT_AVG_ADC")};
  // In page units, 1780 in total. Nothing scales them to the page, so widening one column means
  // narrowing another.
  const double widths[] = {90, 205, 110, 120, 120, 120, 120, 120, 115, 125, 115, 300, 120};
  QPainter& p = pen.p;
  double table_w = 0;
  for (double w : widths) table_w += w;
  // The head's texts may take two lines; the values one.
  const auto row_cells = [&](const QStringList& cells, double yy, double h, bool head,
                             const QList<QColor>& colors = {}) {
    double x = MARGIN;
    for (int i = 0; i < cells.size(); ++i) {
      pen.font(TEXT_PX * (head ? 0.72 : i == 1 || i == 11 ? 0.72 : 0.85), head);
      p.setPen(i < colors.size() && colors[i].isValid() ? colors[i] : QColor(Qt::black));
      pen.text(QRectF(x + 3, yy, widths[i] - 6, h), cells[i],
               Qt::AlignCenter | (head ? Qt::TextWordWrap : Qt::TextSingleLine));
      x += widths[i];
    }
    p.setPen(QPen(QColor(0x99, 0x99, 0x99), 1));
    p.drawLine(QPointF(MARGIN, yy + h), QPointF(x, yy + h));
  };
  const double head_h = ROW_H * 1.8;
  p.fillRect(QRectF(MARGIN, y, table_w, head_h), QColor(0xe8, 0xec, 0xf8));
  row_cells(heads, y, head_h, true);
  y += head_h;
  for (const CalPointRow& row : r.points) {
    QStringList cells{QStringLiteral("No. %1").arg(row.point), cert_time_text(row.time), QString::number(row.speed),
                      row.target};
    // Exactly three cells, so that the later columns stay under their heads: missing readings
    // leave blanks. Readings beyond the third are not listed, though they count in the mean and
    // the range.
    for (int i = 0; i < 3; ++i) cells.append(i < row.torques.size() ? row.torques[i] : QString());
    cells << row.mean << row.range << row.deviation << tr_key(row.pass ? "REPORT_PASS" : "REPORT_FAIL");
    // Empty ADC cells are left out before joining, so no separator stands without a value.
    QStringList adcs;
    for (const QString& a : row.adcs)
      if (!a.isEmpty()) adcs.append(a);
    cells << adcs.join(QStringLiteral(" / ")) << row.avg_adc;
    // Colours left at their default are invalid, which row_cells takes as black; only the result
    // cell gets its own.
    QList<QColor> colors(13);
    colors[10] = row.pass ? QColor(0x10, 0x80, 0x10) : QColor(0xc0, 0x10, 0x10);
    row_cells(cells, y, ROW_H, false, colors);
    y += ROW_H;
  }
  return y + ROW_H / 2;
}

double draw_verdict(CertPen& pen, const CalReport& r, double y) {
  QPainter& p = pen.p;
  const QColor ink = r.verdict == CalVerdict::Pass   ? QColor(0x10, 0x70, 0x10)
                     : r.verdict == CalVerdict::Fail ? QColor(0xb0, 0x00, 0x00)
                                                     : QColor(0x90, 0x60, 0x00);
  const QRectF box(MARGIN, y, PAGE_W - 2 * MARGIN, ROW_H * 2.6);
  p.setPen(QPen(ink, 4));
  p.drawRect(box);
  p.setPen(ink);
  pen.font(TEXT_PX * 1.5, true);
  pen.text(QRectF(box.left() + 30, box.top() + 6, box.width() - 60, ROW_H * 1.4),
           QStringLiteral("%1: %2").arg(tr_key("REPORT_VERDICT"), tr_key(cal_verdict_key(r.verdict))));
  // The reason follows the same ranking as the verdict, failing points before missing ones. The
  // last case is left when nothing fails and nothing is missing but the series lists no points.
  QString why;
  if (!r.failing.isEmpty())
    why = fent(QStringLiteral("REPORT_WHY_FAIL"), {{QStringLiteral("value"), points_text(r.failing)}});
  else if (!r.missing.isEmpty())
    why = fent(QStringLiteral("REPORT_WHY_MISSING"), {{QStringLiteral("value"), points_text(r.missing)}});
  else if (r.verdict == CalVerdict::Pass) why = tr_key("REPORT_WHY_PASS");
  else why = tr_key("REPORT_WHY_NO_SERIES");
  pen.font(TEXT_PX * 0.85);
  pen.text(QRectF(box.left() + 30, box.top() + ROW_H * 1.4, box.width() - 60, ROW_H * 1.1), why);
  p.setPen(Qt::black);
  return box.bottom() + ROW_H / 2;
}

double draw_run_head(CertPen& pen, const CalRunInput& run, double y) {
  // A count of 0 or less, which is also what an absent count is read as, prints the NOLIM text in
  // place of a number.
  const QString count = run.count > 0 ? QString::number(run.count) : tr_key("NOLIM");
  // The calls fill the lowest places still open, so their order matters: the first takes %1 to %7,
  // the speed %8, and the last %9 and %10.
  const QString line = QStringLiteral("%1  %2 · %3: %4 · %5: %6 N·m · %7: %8 · %9: %10")
                           .arg(cert_time_text(run.time), tr_key("HIST_PARAMS"), tr_key("PROC_CNT"), count,
                                tr_key("FASN_TOR"), run.torque, tr_key("SP"))
                           .arg(run.speed)
                           .arg(tr_key("REPORT_RESULT"), run.result);
  pen.p.setPen(Qt::black);
  pen.font(TEXT_PX * 0.9);
  pen.text(QRectF(MARGIN, y, PAGE_W - 2 * MARGIN, ROW_H), line);
  y += ROW_H;
  const double col_w = (PAGE_W - 2 * MARGIN) / RUN_COLS;
  pen.font(TEXT_PX * 0.9, true);
  for (int c = 0; c < RUN_COLS; ++c) {
    pen.text(QRectF(MARGIN + c * col_w, y, 160, ROW_H), tr_key("REPORT_RUN_NO"));
    pen.text(QRectF(MARGIN + c * col_w + 160, y, col_w - 180, ROW_H), tr_key("REPORT_ADC"));
  }
  return y + ROW_H;
}

}  // namespace

int draw_cal_report_page(QPainter& p, const CalReport& r, const QRectF& rect, int page, QStringList* texts) {
  const int pages = run_pages(r);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Viewport and window together map the certificate's fixed page units onto `rect`, so all the
  // drawing below uses the same coordinates whatever the resolution of the target.
  p.setViewport(rect.toRect());
  p.setWindow(0, 0, int(CERT_PAGE_W), int(CERT_PAGE_H));
  p.fillRect(QRectF(0, 0, CERT_PAGE_W, CERT_PAGE_H), Qt::white);
  p.setPen(Qt::black);
  CertPen pen{p, texts};

  double y = draw_cert_header(pen, tr_key("CALI_REPORT"), r.in.header, r.in.tool, page, pages);
  if (page == 0) {
    y = draw_cert_heading(pen, tr_key("REPORT_POINTS"), y);
    y = draw_cert_pairs(pen, {{tr_key("REPORT_TOL"), QStringLiteral("±%1 %").arg(r.tol_pct)}}, y - ROW_H / 3);
    y = draw_points(pen, r, y);
    y = draw_verdict(pen, r, y);
    y = draw_cert_heading(pen, tr_key("REPORT_PLOT"), y);
    // The plot gets the height the table and verdict leave, at most 1000 units, with five and a
    // half rows kept free beneath it for the gap and the signatures. Each further point makes the
    // plot smaller once the limit no longer applies.
    const double plot_h = std::min(1000.0, CERT_PAGE_H - MARGIN - y - ROW_H * 5.5);
    draw_plot(pen, r, QRectF(MARGIN + 350, y, 1100, plot_h));
    y += plot_h + ROW_H / 2;
    draw_cert_signatures(pen, r.in.header, y);
  } else {
    y = draw_cert_heading(pen, tr_key("REPORT_LAST_RUN"), y);
    if (!r.in.run) {
      pen.font(TEXT_PX);
      pen.text(QRectF(MARGIN, y, PAGE_W - 2 * MARGIN, ROW_H), tr_key("REPORT_NO_RUN"));
    } else {
      // The run's parameters and column heads appear only on its first page. The rows per page
      // stay the same on the later ones, as run_pages counts on.
      if (page == 1) y = draw_run_head(pen, *r.in.run, y);
      const int n = int(r.in.run->runs.size());
      // Page 0 holds the points, so page 1 begins at run index 0 and page 2 at 156, which is
      // printed as number 157.
      const int from = (page - 1) * RUN_COLS * RUN_ROWS;
      draw_runs(pen, *r.in.run, from, std::min(n, from + RUN_COLS * RUN_ROWS), y, RUN_ROWS);
    }
  }
  // Gives the caller back its own viewport, window, pen and font.
  p.restore();
  return pages;
}

bool write_cal_report_pdf(const CalReport& r, const QString& path, QString* error, QStringList* texts) {
  // Taken from the same function the page drawing uses, so the number of pages written agrees with
  // the count in each page's header.
  const int pages = run_pages(r);
  const QString title =
      QStringLiteral("%1 %2 %3").arg(fent(QStringLiteral("CALI_REPORT")), r.in.header.report_no, r.in.tool.sn);
  // `texts` goes to each page's drawing in turn and so collects the texts of the whole
  // certificate.
  return write_cert_pdf(
      path, title.simplified(), pages,
      [&](QPainter& p, const QRectF& rect, int page) { draw_cal_report_page(p, r, rect, page, texts); }, error);
}

QImage cal_report_page_image(const CalReport& r, int width) {
  // Draws page 0 only, the one with points and verdict; the run's pages are not part of the image.
  return cert_page_image(width, 0,
                         [&](QPainter& p, const QRectF& rect, int page) { draw_cal_report_page(p, r, rect, page); });
}

}  // namespace records

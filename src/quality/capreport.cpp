/*
 * Lays out the capability certificate on a fixed logical page, which the painter scales to the
 * target rectangle. Page 0 carries the study data, results, verdict, both charts and the
 * signatures; the pages after it list the runs. The PDF and the page image share one page routine,
 * which takes the statistics from the record and passes them to the verdict and the charts. A
 * running `y` goes down the page: a block that returns a height decides where the next one starts.
 */
#include "quality/capreport.h"

#include "i18n/lang.h"
#include "records/calreport.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quality {

using records::CERT_MARGIN;
using records::CERT_PAGE_H;
using records::CERT_PAGE_W;
using records::CERT_ROW_H;
using records::CERT_TEXT_PX;
using records::CertPen;

namespace {

QString tr_key(const char* key) { return fent(QString::fromLatin1(key)); }

// Runs listed on each page after the first, in three columns.
constexpr int RUN_COLS = 3;
constexpr int RUN_ROWS = 52;

const QColor LIMIT_INK(0xc0, 0x20, 0x20);
const QColor TARGET_INK(0x30, 0x90, 0x30);
const QColor MEAN_INK(0x20, 0x50, 0xc0);

// Rounds the run pages up and keeps at least one, even for a study without runs. With 3 * 52 = 156
// runs a page, 0 or 156 runs give 2 pages in all and 157 give 3.
int pages_of(const CapStudyRecord& r) {
  const int per_page = RUN_COLS * RUN_ROWS;
  return 1 + std::max(1, (int(r.runs.size()) + per_page - 1) / per_page);
}

// The value axis of both charts: the limits and every reading, with room.
std::pair<double, double> value_span(const CapStats& st) {
  // Without readings the limits alone set the span. Limits 9.5 and 10.5 with all readings inside
  // give 9.42 to 10.58; the 1e-9 keeps the span above zero when everything coincides, because both
  // charts divide by it.
  double lo = std::min(st.lsl, st.min.value_or(st.lsl));
  double hi = std::max(st.usl, st.max.value_or(st.usl));
  const double pad = (hi - lo) * 0.08 + 1e-9;
  return {lo - pad, hi + pad};
}

// A reference line at value `v`: upright in the histogram, level in the run chart. An empty label
// marks the target or the mean.
struct Mark {
  double v;
  QColor ink;
  Qt::PenStyle style;
  QString label;
};

QList<Mark> marks_of(const CapStats& st) {
  QList<Mark> m{{st.lsl, LIMIT_INK, Qt::SolidLine, QStringLiteral("LSL")},
                {st.usl, LIMIT_INK, Qt::SolidLine, QStringLiteral("USL")},
                {st.target, TARGET_INK, Qt::DashLine, QString()}};
  if (st.mean) m.append({*st.mean, MEAN_INK, Qt::DotLine, QString()});
  return m;
}

// An error code takes the place of the ADC value even if one was kept; with neither, the cell
// stays empty.
QString run_adc_text(const CapRun& run) {
  if (run.err != 0) return QStringLiteral("err(%1)").arg(run.err);
  return run.adc ? QString::number(*run.adc) : QString();
}

}  // namespace

QString cap_missing_text(int n) {
  return n == 1 ? fent(QStringLiteral("CAP_WHY_MISSING_ONE"))
                : fent(QStringLiteral("CAP_WHY_MISSING"), {{QStringLiteral("n"), n}});
}

// No value gives an empty text. The zero test uses half of the last printed digit: with 3
// decimals, -0.0004 lies under 0.0005 and prints without its sign.
QString cap_nm_text(const std::optional<double>& v, int decimals) {
  if (!v) return {};
  // -0.0000 is 0.0000.
  const double x = std::abs(*v) < 0.5 * std::pow(10.0, -decimals) ? 0.0 : *v;
  return QString::number(x, 'f', decimals);
}

void draw_cap_histogram(CertPen& pen, const QRectF& box, const CapStudyRecord& r, const CapStats& st, double text_px) {
  QPainter& p = pen.p;
  // Room is kept on the left for the counts and below for the tick labels and the axis title, in
  // multiples of the text size so that it grows with the font.
  const QRectF area = box.adjusted(text_px * 3, text_px * 0.5, -text_px * 0.5, -text_px * 3.2);
  const auto [lo, hi] = value_span(st);
  // The init captures are needed because a lambda cannot capture structured bindings before C++20.
  const auto x_at = [&, lo = lo, hi = hi](double v) { return area.left() + (v - lo) / (hi - lo) * area.width(); };
  // Bins over the readings' range: about the root of their number.
  QList<double> xs;
  for (const CapRun& run : r.runs)
    if (run.reading_milli) xs.append(double(*run.reading_milli) / 1000);
  // 50 readings give 8 bins; the clamp keeps 5 for 25 or fewer and 15 for very many.
  const int bins = std::clamp(int(std::ceil(std::sqrt(double(xs.size())))), 5, 15);
  // Equal readings have no range to divide, so the bin width falls back to a fortieth of the axis
  // and they all land in the first bin. Without readings the bins start at the target and stay
  // empty.
  const double b_lo = st.min.value_or(st.target), b_hi = st.max.value_or(st.target);
  const double width = b_hi > b_lo ? (b_hi - b_lo) / bins : (hi - lo) / 40;
  QList<int> counts(bins, 0);
  // The highest reading sits on the upper edge of the last bin and would index one past it: from
  // 9.8 to 10.2 in 5 bins, 10.2 gives 0.4 / 0.08 = 5, which the clamp turns into 4.
  for (double x : xs) counts[std::clamp(int((x - b_lo) / width), 0, bins - 1)]++;
  // At least 1, since the bar heights and the count scale divide by it.
  const int top = std::max(1, *std::max_element(counts.begin(), counts.end()));

  p.setPen(QPen(Qt::black, text_px / 10));
  p.drawRect(area);
  p.setBrush(QColor(0x80, 0xa8, 0xe0));
  for (int i = 0; i < bins; ++i) {
    if (counts[i] == 0) continue;
    const double x0 = x_at(b_lo + i * width), x1 = x_at(b_lo + (i + 1) * width);
    const double h = area.height() * 0.9 * counts[i] / top;
    // A bar is at least one unit wide, so a very narrow bin still shows.
    p.drawRect(QRectF(x0, area.bottom() - h, std::max(x1 - x0, 1.0), h));
  }
  p.setBrush(Qt::NoBrush);
  pen.font(text_px * 0.8);
  // Whole steps of about a quarter of the top count: 10 gives 0, 2, 4, 6, 8, 10. Below 4 the
  // division yields 0, and the minimum of 1 keeps the loop moving.
  for (int k = 0; k <= top; k += std::max(1, top / 4)) {
    const double y = area.bottom() - area.height() * 0.9 * k / top;
    p.setPen(Qt::black);
    pen.text(QRectF(box.left(), y - text_px, text_px * 2.6, text_px * 2), QString::number(k),
             Qt::AlignRight | Qt::AlignVCenter);
  }
  // Drawn after the bars, so that no bar hides a limit, the target or the mean.
  for (const Mark& m : marks_of(st)) {
    p.setPen(QPen(m.ink, text_px / 8, m.style));
    p.drawLine(QPointF(x_at(m.v), area.top()), QPointF(x_at(m.v), area.bottom()));
  }
  // LSL, target and USL under the axis.
  p.setPen(Qt::black);
  pen.font(text_px * 0.75);
  const std::pair<double, QString> ticks[] = {
      {st.lsl, QStringLiteral("LSL")}, {st.target, QString()}, {st.usl, QStringLiteral("USL")}};
  for (const auto& [v, label] : ticks) {
    const QString t = label.isEmpty() ? cap_nm_text(v, 3) : QStringLiteral("%1 %2").arg(label, cap_nm_text(v, 3));
    pen.text(QRectF(x_at(v) - text_px * 5, area.bottom() + text_px * 0.2, text_px * 10, text_px * 1.4), t,
             Qt::AlignCenter | Qt::TextSingleLine);
  }
  pen.font(text_px * 0.85);
  pen.text(QRectF(area.left(), area.bottom() + text_px * 1.6, area.width(), text_px * 1.5), tr_key("CAP_AXIS_TOR"),
           Qt::AlignCenter);
}

void draw_cap_run_chart(CertPen& pen, const QRectF& box, const CapStudyRecord& r, const CapStats& st, double text_px) {
  QPainter& p = pen.p;
  const QRectF area = box.adjusted(text_px * 4.2, text_px * 0.5, -text_px * 0.5, -text_px * 3.2);
  const auto [lo, hi] = value_span(st);
  // The axis covers the planned runs, so a study that ended early leaves its right part blank, and
  // it stretches if more were made. The minimum of 2 keeps `n - 1` from being zero below.
  const int n = std::max({r.planned, int(r.runs.size()), 2});
  // Run 1 lies on the left edge and run `n` on the right. The value is subtracted from the bottom
  // because painter coordinates grow downwards.
  const auto at = [&, lo = lo, hi = hi](double run, double v) {
    return QPointF(area.left() + (run - 1) / (n - 1) * area.width(),
                   area.bottom() - (v - lo) / (hi - lo) * area.height());
  };
  p.setPen(QPen(Qt::black, text_px / 10));
  p.drawRect(area);
  for (const Mark& m : marks_of(st)) {
    p.setPen(QPen(m.ink, text_px / 8, m.style));
    p.drawLine(at(1, m.v), at(n, m.v));
    // The target has no label but still gets its number, and its ink is what tells it from the
    // mean, which stays without text.
    if (!m.label.isEmpty() || m.ink == TARGET_INK) {
      p.setPen(Qt::black);
      pen.font(text_px * 0.75);
      const QString t =
          m.label.isEmpty() ? cap_nm_text(m.v, 3) : QStringLiteral("%1 %2").arg(m.label, cap_nm_text(m.v, 3));
      pen.text(QRectF(box.left(), at(1, m.v).y() - text_px * 0.7, text_px * 4.1, text_px * 1.4), t,
               Qt::AlignRight | Qt::AlignVCenter);
    }
  }
  p.setPen(QPen(MEAN_INK, text_px / 8));
  QPointF last;
  bool have_last = false;
  for (const CapRun& run : r.runs) {
    if (!run.reading_milli) {
      have_last = false;  // a gap where the reading is missing
      continue;
    }
    // Placed by its run number rather than its position in the list; thousandths are turned into
    // the unit of the axis.
    const QPointF c = at(run.no, double(*run.reading_milli) / 1000);
    if (have_last) p.drawLine(last, c);
    p.setBrush(MEAN_INK);
    p.drawEllipse(c, text_px / 4, text_px / 4);
    p.setBrush(Qt::NoBrush);
    last = c;
    have_last = true;
  }
  p.setPen(Qt::black);
  pen.font(text_px * 0.75);
  // First, middle and last run: 50 runs give 1, 25 and 50. With `n` at 2 the middle is 1 again and
  // is drawn over the first.
  for (int k : {1, (n + 1) / 2, n})
    pen.text(QRectF(at(k, lo).x() - text_px * 2, area.bottom() + text_px * 0.2, text_px * 4, text_px * 1.4),
             QString::number(k), Qt::AlignCenter);
  pen.font(text_px * 0.85);
  pen.text(QRectF(area.left(), area.bottom() + text_px * 1.6, area.width(), text_px * 1.5), tr_key("CAP_AXIS_RUN"),
           Qt::AlignCenter);
}

namespace {

// Draws the framed verdict with one line of reason under it and returns the height for the next
// block, half a row below the frame.
double draw_verdict(CertPen& pen, const CapStudyRecord& r, const CapStats& st, double y) {
  QPainter& p = pen.p;
  const QColor ink = st.verdict == CapVerdict::Pass   ? QColor(0x10, 0x70, 0x10)
                     : st.verdict == CapVerdict::Fail ? QColor(0xb0, 0x00, 0x00)
                                                      : QColor(0x90, 0x60, 0x00);
  const QRectF box(CERT_MARGIN, y, CERT_PAGE_W - 2 * CERT_MARGIN, CERT_ROW_H * 2.6);
  p.setPen(QPen(ink, 4));
  p.drawRect(box);
  p.setPen(ink);
  pen.font(CERT_TEXT_PX * 1.5, true);
  pen.text(QRectF(box.left() + 30, box.top() + 6, box.width() - 60, CERT_ROW_H * 1.4),
           QStringLiteral("%1: %2").arg(tr_key("REPORT_VERDICT"), tr_key(cap_verdict_key(st.verdict))));
  // The first reason that applies wins, so an early end or missing readings are named before the
  // spread or the limits. A complete study with 48 of 50 readings reports 2 missing, whatever its
  // verdict.
  QString why;
  if (r.end != CapEnd::Complete)
    why = fent(QString::fromLatin1(cap_end_key(r.end)), {{QStringLiteral("err"), r.fault}});
  else if (st.n < st.planned) why = cap_missing_text(st.planned - st.n);
  else if (st.verdict == CapVerdict::Undetermined) why = tr_key("CAP_WHY_NO_SPREAD");
  else
    why = fent(QStringLiteral("CAP_WHY_LIMITS"),
               {{QStringLiteral("lo"), r.limits.cm_min}, {QStringLiteral("hi"), r.limits.cmk_min}});
  pen.font(CERT_TEXT_PX * 0.85);
  pen.text(QRectF(box.left() + 30, box.top() + CERT_ROW_H * 1.4, box.width() - 60, CERT_ROW_H * 1.1), why);
  p.setPen(Qt::black);
  return box.bottom() + CERT_ROW_H / 2;
}

// Lists the runs from `from` up to but not including `to`, filling one column from top to bottom
// before starting the next.
void draw_runs(CertPen& pen, const CapStudyRecord& r, int from, int to, double y) {
  const double col_w = (CERT_PAGE_W - 2 * CERT_MARGIN) / RUN_COLS;
  // Widths of number, time, ADC value and reading. Their sum, 590, has to stay within `col_w`, or
  // neighbouring columns run into each other.
  const double cols[] = {90, 190, 140, 170};
  // `last_ink` colours just the reading cell; an invalid colour, which is what `QColor()` gives,
  // means black.
  const auto row = [&](double x, double yy, const QStringList& cells, bool bold, const QColor& last_ink) {
    double cx = x;
    pen.font(CERT_TEXT_PX * 0.8, bold);
    for (int i = 0; i < cells.size(); ++i) {
      pen.p.setPen(i == 3 && last_ink.isValid() ? last_ink : QColor(Qt::black));
      pen.text(QRectF(cx, yy, cols[i] - 6, CERT_ROW_H), cells[i], Qt::AlignRight | Qt::AlignVCenter);
      cx += cols[i];
    }
  };
  const QStringList head{tr_key("REPORT_RUN_NO"), tr_key("CAP_H_TIME"), tr_key("REPORT_ADC"), tr_key("CAP_H_READING")};
  // A column gets its heading only if it holds runs: 60 runs head two columns, as the third would
  // start at run index 104.
  for (int c = 0; c < RUN_COLS && from + c * RUN_ROWS < to; ++c) row(CERT_MARGIN + c * col_w, y, head, true, {});
  y += CERT_ROW_H;
  for (int i = from; i < to; ++i) {
    const int k = i - from;
    const CapRun& run = r.runs[i];
    const bool missing = !run.reading_milli;
    // The quotient picks the column and the remainder the row: the entry at offset 60 goes to
    // column 1, row 8, both counted from 0.
    row(CERT_MARGIN + (k / RUN_ROWS) * col_w, y + (k % RUN_ROWS) * CERT_ROW_H,
        {QString::number(run.no), run.time.toString(QStringLiteral("HH:mm:ss")), run_adc_text(run),
         missing ? tr_key("CAP_MISSING") : run.reading},
        false, missing ? QColor(0xb0, 0x60, 0x00) : QColor());
  }
}

}  // namespace

// `page` counts from 0, and the number of pages is returned. The painter's state is saved and
// restored around the drawing, so the caller's pen, font and coordinates survive it.
int draw_cap_report_page(QPainter& p, const CapStudyRecord& r, const QRectF& rect, int page, QStringList* texts) {
  const int pages = pages_of(r);
  const CapStats st = cap_record_stats(r);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Viewport and window together map the logical page onto `rect`, so the layout below is the same
  // at any output resolution.
  p.setViewport(rect.toRect());
  p.setWindow(0, 0, int(CERT_PAGE_W), int(CERT_PAGE_H));
  p.fillRect(QRectF(0, 0, CERT_PAGE_W, CERT_PAGE_H), Qt::white);
  p.setPen(Qt::black);
  CertPen pen{p, texts};
  double y = records::draw_cert_header(pen, tr_key("CAP_REPORT"), r.header, r.tool, page, pages);
  if (page == 0) {
    y = records::draw_cert_heading(pen, tr_key("CAP_STUDY"), y);
    const QString limits = QStringLiteral("Cm ≥ %1, Cmk ≥ %2").arg(r.limits.cm_min, r.limits.cmk_min);
    y = records::draw_cert_pairs(
        pen,
        {{tr_key("CAP_TARGET"), records::milli_text(r.target_milli)},
         {tr_key("CAP_TOL"), QStringLiteral("±%1 %").arg(r.tol_pct)},
         {QStringLiteral("LSL"), QStringLiteral("%1 N·m").arg(cap_nm_text(st.lsl))},
         {QStringLiteral("USL"), QStringLiteral("%1 N·m").arg(cap_nm_text(st.usl))},
         {tr_key("CAP_RUNS"), QStringLiteral("%1 / %2").arg(r.runs.size()).arg(r.planned)},
         {tr_key("SP"), QString::number(r.rpm)},
         {tr_key("CAP_STARTED"), records::cert_time_text(r.started)},
         {tr_key("CAP_ENDED"), records::cert_time_text(r.ended)},
         {tr_key("CAP_LIMITS"), limits},
         {tr_key("CAP_END"), fent(QString::fromLatin1(cap_end_key(r.end)), {{QStringLiteral("err"), r.fault}})}},
        y);
    y = records::draw_cert_heading(pen, tr_key("CAP_RESULTS"), y);
    y = records::draw_cert_pairs(
        pen,
        {{tr_key("CAP_N"), QString::number(st.n)},
         {tr_key("CAP_MEAN"), cap_nm_text(st.mean)},
         {tr_key("CAP_S"), cap_nm_text(st.s)},
         {tr_key("CAP_MIN_MAX"), QStringLiteral("%1 / %2").arg(cap_nm_text(st.min, 3), cap_nm_text(st.max, 3))},
         {QStringLiteral("Cm"), cap_index_text(st.cm)},
         {QStringLiteral("Cmk"), cap_index_text(st.cmk)}},
        y);
    y = draw_verdict(pen, r, st, y);
    const double chart_w = (CERT_PAGE_W - 2 * CERT_MARGIN - 80) / 2;
    pen.font(CERT_TEXT_PX, true);
    pen.text(QRectF(CERT_MARGIN, y, chart_w, CERT_ROW_H), tr_key("CAP_HISTOGRAM"));
    pen.text(QRectF(CERT_MARGIN + chart_w + 80, y, chart_w, CERT_ROW_H), tr_key("CAP_RUN_CHART"));
    y += CERT_ROW_H * 1.2;
    // The charts take the height left above the bottom margin after five rows are set aside for
    // the signatures, but no more than 900 units.
    const double chart_h = std::min(900.0, CERT_PAGE_H - CERT_MARGIN - y - CERT_ROW_H * 5);
    draw_cap_histogram(pen, QRectF(CERT_MARGIN, y, chart_w, chart_h), r, st, CERT_TEXT_PX);
    draw_cap_run_chart(pen, QRectF(CERT_MARGIN + chart_w + 80, y, chart_w, chart_h), r, st, CERT_TEXT_PX);
    y += chart_h + CERT_ROW_H / 2;
    records::draw_cert_signatures(pen, r.header, y);
  } else {
    y = records::draw_cert_heading(pen, tr_key("CAP_READINGS"), y);
    // With 157 runs, page 2 starts at index 156 and the upper bound is cut to 157, so it lists one
    // run. Without runs both bounds are 0 and the table has no rows.
    const int from = (page - 1) * RUN_COLS * RUN_ROWS;
    draw_runs(pen, r, from, std::min(int(r.runs.size()), from + RUN_COLS * RUN_ROWS), y);
  }
  p.restore();
  return pages;
}

// `simplified()` closes the double space that an empty report number would leave in the title. The
// page count comes from the same function the page routine uses, so the printed total agrees with
// the pages written.
bool write_cap_report_pdf(const CapStudyRecord& r, const QString& path, QString* error, QStringList* texts) {
  const QString title =
      QStringLiteral("%1 %2 %3").arg(fent(QStringLiteral("CAP_REPORT")), r.header.report_no, r.tool.sn).simplified();
  return records::write_cert_pdf(
      path, title, pages_of(r),
      [&](QPainter& p, const QRectF& rect, int page) { draw_cap_report_page(p, r, rect, page, texts); }, error);
}

QImage cap_report_page_image(const CapStudyRecord& r, int width, int page) {
  return records::cert_page_image(
      width, page, [&](QPainter& p, const QRectF& rect, int pg) { draw_cap_report_page(p, r, rect, pg); });
}

}  // namespace quality

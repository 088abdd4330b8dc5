#include "records/calreport.h"

#include "i18n/lang.h"
#include "utils/safefile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

std::optional<qint64> milli_of(const QString& text) {
  static const QRegularExpression re(QStringLiteral("^([+-]?)(\\d{1,9})(?:\\.(\\d*))?$"));
  const auto m = re.match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  QString frac = m.captured(3);
  while (frac.size() > 3 && frac.endsWith(QLatin1Char('0'))) frac.chop(1);
  if (frac.size() > 3) return std::nullopt;  // the report shows what was typed, never a rounded value
  while (frac.size() < 3) frac.append(QLatin1Char('0'));
  const qint64 v = m.captured(2).toLongLong() * 1000 + frac.toLongLong();
  return m.captured(1) == QLatin1String("-") ? -v : v;
}

QString milli_text(qint64 milli) {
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
  const Wide q = std::floor((wide_abs(num) * 2 + den) / (den * 2));
#endif
  const Wide top = Wide(std::numeric_limits<qint64>::max());
  const qint64 c = q > top ? std::numeric_limits<qint64>::max() : qint64(q);
  return num < 0 ? -c : c;
}

// Hundredths as a signed text with 2 decimals ("+0.50", "-1.25", "0.00").
QString signed_centi_text(qint64 centi) {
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
  r.target = milli_text(*target);
  r.torques = in.torques;
  // The exact mean as a double, shown like the window's average.
  r.mean_nm = double(sum) / double(n * 1000);
  r.mean = QString::asprintf("%.3f", r.mean_nm);
  r.range = milli_text(*hi - *lo);
  // (mean - target) / target, all in whole thousandths: no rounding before the end.
  const Wide diff = sum - n * *target;
  const Wide base = n * *target;
  r.deviation = signed_centi_text(round_div(diff * 10000, base));
  r.pass = wide_abs(diff) * 100 * 1000 <= Wide(tol_milli_pct) * base;
  r.adcs = in.adcs;
  r.avg_adc = in.avg_adc;
  r.target_nm = double(*target) / 1000;
  return r;
}

CalReport build_cal_report(const CalReportInput& in) {
  CalReport r;
  r.in = in;
  const auto tol = milli_of(in.tol_pct);
  const qint64 tol_milli = tol && *tol >= 0 ? *tol : *milli_of(QString::fromLatin1(CAL_TOL_PCT_DEFAULT));
  r.tol_pct = QString::number(double(tol_milli) / 1000, 'g', 6);
  for (const CalPointInput& p : in.points)
    if (const auto row = cal_point_row(p, tol_milli)) r.points.append(*row);
  std::stable_sort(r.points.begin(), r.points.end(),
                   [](const CalPointRow& a, const CalPointRow& b) { return a.point > b.point; });
  return r;
}

// ---- drawing ---------------------------------------------------------------------
//
// The page is drawn in tenths of a millimetre of an A4 sheet (2100 x 2970),
// whatever the device: the PDF and the PNG come from the same strokes.

namespace {

constexpr double PAGE_W = 2100;
constexpr double PAGE_H = 2970;
constexpr double MARGIN = 150;
constexpr double ROW_H = 44;
constexpr double TEXT_PX = 30;
// Runs listed on the first page (three columns) and on each further page.
constexpr int RUN_COLS = 3;
constexpr int RUN_ROWS_FIRST = 9;
constexpr int RUN_ROWS_MORE = 55;

QString font_family() {
  // Noto Sans CJK has Latin letters too; each Chinese variant its own glyphs.
  return current_lang().id == 1 ? QStringLiteral("Noto Sans CJK TC") : QStringLiteral("Noto Sans CJK SC");
}

struct Pen {
  QPainter& p;
  QStringList* texts;
  void font(double px, bool bold = false) {
    QFont f(font_family());
    f.setPixelSize(int(px));
    f.setBold(bold);
    p.setFont(f);
  }
  void text(const QRectF& r, const QString& s, int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine) {
    p.drawText(r, flags, s);
    if (texts) texts->append(s);
  }
};

QString tr_key(const char* key) { return fent(QString::fromLatin1(key)); }

QString run_step_text(const CalRunStep& s) {
  return s.err == 0 ? QString::number(s.adc) : QStringLiteral("err(%1)").arg(s.err);
}

int run_pages(const CalReport& r) {
  const int n = r.in.run ? int(r.in.run->runs.size()) : 0;
  const int first = RUN_COLS * RUN_ROWS_FIRST;
  const int more = RUN_COLS * RUN_ROWS_MORE;
  return n <= first ? 1 : 1 + (n - first + more - 1) / more;
}

// Runs [from, to) in columns of `rows` rows from `top`.
double draw_runs(Pen& pen, const CalRunInput& run, int from, int to, double top, int rows) {
  const double col_w = (PAGE_W - 2 * MARGIN) / RUN_COLS;
  pen.font(TEXT_PX);
  for (int i = from; i < to; ++i) {
    const int k = i - from;
    const double x = MARGIN + (k / rows) * col_w;
    const double y = top + (k % rows) * ROW_H;
    pen.text(QRectF(x, y, 160, ROW_H), QStringLiteral("%1").arg(i + 1));
    pen.text(QRectF(x + 160, y, col_w - 180, ROW_H), run_step_text(run.runs[i]));
  }
  return top + std::min(rows, to - from) * ROW_H;
}

void draw_plot(Pen& pen, const CalReport& r, const QRectF& box) {
  QPainter& p = pen.p;
  double top = 0;
  for (const CalPointRow& row : r.points) top = std::max({top, row.target_nm, row.mean_nm});
  top = top > 0 ? top * 1.15 : 1;
  const QRectF area = box.adjusted(150, 20, -20, -110);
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
  p.drawLine(at(0, 0), at(top / (1 + tol), top));
  p.drawLine(at(0, 0), at(top, top * (1 - tol)));
  for (const CalPointRow& row : r.points) {
    const QPointF c = at(row.target_nm, row.mean_nm);
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(row.pass ? QColor(0x20, 0x60, 0xd0) : QColor(0xd0, 0x20, 0x20));
    p.drawEllipse(c, 14, 14);
    p.setBrush(Qt::NoBrush);
    pen.text(QRectF(c.x() + 18, c.y() - 40, 200, 40), QStringLiteral("No. %1").arg(row.point));
  }
  p.setPen(Qt::black);
  pen.font(TEXT_PX * 0.85);
  pen.text(QRectF(area.left(), area.bottom() + 50, area.width(), 50), tr_key("REPORT_PLOT_X"), Qt::AlignCenter);
  p.save();
  p.translate(box.left() + 10, area.center().y());
  p.rotate(-90);
  pen.text(QRectF(-area.height() / 2, 0, area.height(), 50), tr_key("REPORT_PLOT_Y"), Qt::AlignCenter);
  p.restore();
}

double draw_heading(Pen& pen, const QString& text, double y) {
  pen.p.setPen(Qt::black);
  pen.font(TEXT_PX * 1.2, true);
  pen.text(QRectF(MARGIN, y, PAGE_W - 2 * MARGIN, ROW_H * 1.3), text);
  pen.p.setPen(QPen(Qt::black, 2));
  pen.p.drawLine(QPointF(MARGIN, y + ROW_H * 1.35), QPointF(PAGE_W - MARGIN, y + ROW_H * 1.35));
  return y + ROW_H * 1.6;
}

double draw_identity(Pen& pen, const CalReport& r, double y) {
  const CalReportInput& in = r.in;
  const QString series = in.series ? QStringLiteral("%1：%2").arg(*in.series).arg(in.series_name) : QString();
  const QString range = in.tor_lo.isEmpty() ? QString() : QStringLiteral("%1 ~ %2 N.m").arg(in.tor_lo, in.tor_hi);
  const std::pair<QString, QString> items[] = {
      {tr_key("SN"), in.sn},
      {tr_key("MODEL"), in.model},
      {tr_key("SERIES"), series},
      {tr_key("REPORT_TOR_RNG"), range},
      {tr_key("PCB_VER"), in.firmware},
      {tr_key("LCD_VER"), in.lcd},
      {tr_key("REPORT_MAC"), in.mac},
      {tr_key("REPORT_DATE"), in.date.toString(QStringLiteral("yyyy-MM-dd HH:mm"))},
      {tr_key("REPORT_ROLE"), in.role},
      {tr_key("REPORT_TOL"), QStringLiteral("±%1 %").arg(r.tol_pct)},
  };
  const double col_w = (PAGE_W - 2 * MARGIN) / 2;
  int k = 0;
  for (const auto& [label, value] : items) {
    const double x = MARGIN + (k % 2) * col_w;
    const double yy = y + (k / 2) * ROW_H;
    pen.font(TEXT_PX, true);
    pen.text(QRectF(x, yy, 330, ROW_H), label);
    pen.font(TEXT_PX);
    pen.text(QRectF(x + 330, yy, col_w - 340, ROW_H), value);
    ++k;
  }
  return y + ((k + 1) / 2) * ROW_H + ROW_H / 2;
}

double draw_points(Pen& pen, const CalReport& r, double y) {
  const QString heads[] = {tr_key("CALI_NO"),
                           tr_key("SP"),
                           tr_key("TAR_TOR"),
                           fent(QStringLiteral("MEAS_TOR_NO"), {{QStringLiteral("no"), 1}}),
                           fent(QStringLiteral("MEAS_TOR_NO"), {{QStringLiteral("no"), 2}}),
                           fent(QStringLiteral("MEAS_TOR_NO"), {{QStringLiteral("no"), 3}}),
                           tr_key("REPORT_MEAN"),
                           tr_key("REPORT_RANGE"),
                           tr_key("REPORT_DEV"),
                           tr_key("REPORT_RESULT"),
                           tr_key("REPORT_ADC"),
                           tr_key("REPORT_AVG_ADC")};
  const double widths[] = {110, 150, 140, 135, 135, 135, 140, 125, 150, 125, 240, 165};
  QPainter& p = pen.p;
  double table_w = 0;
  for (double w : widths) table_w += w;
  // The head's texts may take two lines; the values one.
  const auto row_cells = [&](const QStringList& cells, double yy, double h, bool head,
                             const QList<QColor>& colors = {}) {
    double x = MARGIN;
    pen.font(TEXT_PX * (head ? 0.8 : 0.9), head);
    for (int i = 0; i < cells.size(); ++i) {
      p.setPen(i < colors.size() && colors[i].isValid() ? colors[i] : QColor(Qt::black));
      pen.text(QRectF(x + 4, yy, widths[i] - 8, h), cells[i],
               Qt::AlignCenter | (head ? Qt::TextWordWrap : Qt::TextSingleLine));
      x += widths[i];
    }
    p.setPen(QPen(QColor(0x99, 0x99, 0x99), 1));
    p.drawLine(QPointF(MARGIN, yy + h), QPointF(x, yy + h));
  };
  QStringList head;
  for (const QString& h : heads) head.append(h);
  const double head_h = ROW_H * 1.7;
  p.fillRect(QRectF(MARGIN, y, table_w, head_h), QColor(0xe8, 0xec, 0xf8));
  row_cells(head, y, head_h, true);
  y += head_h;
  for (const CalPointRow& row : r.points) {
    QStringList cells{QStringLiteral("No. %1").arg(row.point), QString::number(row.speed), row.target};
    for (int i = 0; i < 3; ++i) cells.append(i < row.torques.size() ? row.torques[i] : QString());
    cells << row.mean << row.range << row.deviation + QStringLiteral(" %")
          << tr_key(row.pass ? "REPORT_PASS" : "REPORT_FAIL");
    QStringList adcs;
    for (const QString& a : row.adcs)
      if (!a.isEmpty()) adcs.append(a);
    cells << adcs.join(QStringLiteral(" / ")) << row.avg_adc;
    QList<QColor> colors(12);
    colors[9] = row.pass ? QColor(0x10, 0x80, 0x10) : QColor(0xc0, 0x10, 0x10);
    row_cells(cells, y, ROW_H, false, colors);
    y += ROW_H;
  }
  return y + ROW_H / 2;
}

double draw_run_head(Pen& pen, const CalRunInput& run, double y) {
  const QString count = run.count > 0 ? QString::number(run.count) : tr_key("NOLIM");
  const QString line = QStringLiteral("%1  %2 · %3: %4 · %5: %6 N.m · %7: %8 · %9: %10")
                           .arg(run.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), tr_key("HIST_PARAMS"),
                                tr_key("PROC_CNT"), count, tr_key("FASN_TOR"), run.torque, tr_key("SP"))
                           .arg(run.speed)
                           .arg(tr_key("REPORT_RESULT"), run.result);
  pen.font(TEXT_PX);
  pen.text(QRectF(MARGIN, y, PAGE_W - 2 * MARGIN, ROW_H), line);
  y += ROW_H;
  const double col_w = (PAGE_W - 2 * MARGIN) / RUN_COLS;
  pen.font(TEXT_PX, true);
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
  p.setViewport(rect.toRect());
  p.setWindow(0, 0, int(PAGE_W), int(PAGE_H));
  p.fillRect(QRectF(0, 0, PAGE_W, PAGE_H), Qt::white);
  p.setPen(Qt::black);
  Pen pen{p, texts};

  double y = MARGIN;
  pen.font(TEXT_PX * 1.8, true);
  pen.text(QRectF(MARGIN, y, PAGE_W - 2 * MARGIN, 90), tr_key("CALI_REPORT"));
  pen.font(TEXT_PX * 0.8);
  pen.text(QRectF(MARGIN, y, PAGE_W - 2 * MARGIN, 90), QStringLiteral("%1 / %2").arg(page + 1).arg(pages),
           Qt::AlignRight | Qt::AlignVCenter);
  y += 110;

  if (page == 0) {
    y = draw_identity(pen, r, y);
    y = draw_heading(pen, tr_key("REPORT_POINTS"), y);
    y = draw_points(pen, r, y);
    y = draw_heading(pen, tr_key("REPORT_PLOT"), y);
    draw_plot(pen, r, QRectF(MARGIN + 250, y, 1300, 900));
    y += 920;
    y = draw_heading(pen, tr_key("REPORT_LAST_RUN"), y);
    if (!r.in.run) {
      pen.font(TEXT_PX);
      pen.text(QRectF(MARGIN, y, PAGE_W - 2 * MARGIN, ROW_H), tr_key("REPORT_NO_RUN"));
    } else {
      y = draw_run_head(pen, *r.in.run, y);
      const int n = int(r.in.run->runs.size());
      draw_runs(pen, *r.in.run, 0, std::min(n, RUN_COLS * RUN_ROWS_FIRST), y, RUN_ROWS_FIRST);
    }
  } else if (r.in.run) {
    const int n = int(r.in.run->runs.size());
    const int from = RUN_COLS * RUN_ROWS_FIRST + (page - 1) * RUN_COLS * RUN_ROWS_MORE;
    y = draw_heading(pen, tr_key("REPORT_LAST_RUN"), y);
    draw_runs(pen, *r.in.run, from, std::min(n, from + RUN_COLS * RUN_ROWS_MORE), y, RUN_ROWS_MORE);
  }
  p.restore();
  return pages;
}

bool write_cal_report_pdf(const CalReport& r, const QString& path, QString* error, QStringList* texts) {
  const auto fail = [&](const QString& why) {
    if (error) *error = QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(path), why);
    return false;
  };
  // Drawn in memory first: the file is opened only as our own regular file.
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  {
    QPdfWriter pdf(&out);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setResolution(300);
    pdf.setTitle(fent(QStringLiteral("CALI_REPORT")) + QLatin1Char(' ') + r.in.sn);
    pdf.setCreator(QStringLiteral("Vantor"));
    QPainter p;
    if (!p.begin(&pdf)) return fail(QStringLiteral("the PDF cannot be drawn"));
    const QRectF page(0, 0, pdf.width(), pdf.height());
    const int pages = draw_cal_report_page(p, r, page, 0, texts);
    for (int i = 1; i < pages; ++i) {
      pdf.newPage();
      draw_cal_report_page(p, r, page, i, texts);
    }
    p.end();
  }
  // QPdfWriter reports no error of its own: an empty document is one.
  if (out.data().isEmpty()) return fail(QStringLiteral("the PDF cannot be drawn"));
  QFile f;
  QString why;
  if (!utils::open_private_file(f, path, QIODevice::WriteOnly | QIODevice::Truncate, &why)) return fail(why);
  if (f.write(out.data()) != out.data().size() || !f.flush()) return fail(f.errorString());
  f.close();
  return true;
}

QImage cal_report_page_image(const CalReport& r, int width) {
  const int height = int(std::lround(width * PAGE_H / PAGE_W));
  QImage img(width, height, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  draw_cal_report_page(p, r, QRectF(0, 0, width, height), 0);
  p.end();
  return img;
}

}  // namespace records

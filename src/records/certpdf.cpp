#include "records/certpdf.h"

#include "i18n/lang.h"

#include <QBuffer>
#include <QFileInfo>
#include <QHash>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QSaveFile>

#include <cmath>

namespace records {

namespace {

QString tr_key(const char* key) { return fent(QString::fromLatin1(key)); }

// The Latin font first: Qt then takes the CJK font only for the characters
// the Latin one lacks. Digits and letters drawn with the CJK font come out
// of its Latin-script substitutions, which the text layer cannot name.
QString cjk_family() {
  return current_lang().id == 1 ? QStringLiteral("Noto Sans CJK TC") : QStringLiteral("Noto Sans CJK SC");
}
QStringList font_families() { return {QStringLiteral("DejaVu Sans"), cjk_family()}; }

// The radicals (Kangxi and the supplement) that the CJK font draws with the
// glyph of an ideograph, and that ideograph: as the font itself has it.
QHash<char16_t, char16_t> radical_ideographs(const QString& family) {
  QHash<char16_t, char16_t> out;
  const QRawFont raw = QRawFont::fromFont(QFont(family));
  if (!raw.isValid()) return out;
  QString radicals, ideographs;
  for (char16_t u = 0x2E80; u <= 0x2FDF; ++u) radicals.append(QChar(u));
  for (char16_t u = 0x4E00; u <= 0x9FFF; ++u) ideographs.append(QChar(u));
  const QList<quint32> rg = raw.glyphIndexesForString(radicals);
  const QList<quint32> ig = raw.glyphIndexesForString(ideographs);
  QHash<quint32, char16_t> by_glyph;
  for (qsizetype i = ig.size() - 1; i >= 0; --i)
    if (ig[i] != 0) by_glyph.insert(ig[i], char16_t(0x4E00 + i));  // the lowest ideograph of a glyph
  for (qsizetype i = 0; i < rg.size(); ++i)
    if (rg[i] != 0)
      if (const auto it = by_glyph.constFind(rg[i]); it != by_glyph.constEnd()) out.insert(char16_t(0x2E80 + i), *it);
  return out;
}

const QHash<char16_t, char16_t>& radicals_of_current_font() {
  static QHash<QString, QHash<char16_t, char16_t>> cache;
  const QString family = cjk_family();
  auto it = cache.find(family);
  if (it == cache.end()) it = cache.insert(family, radical_ideographs(family));
  return *it;
}

struct LevelKey {
  int permit;
  const char* key;
};
constexpr LevelKey LEVEL_KEYS[] = {
    {10, "LEVEL_SUPER"},
    {8, "LEVEL_CONFIG"},
    {5, "LEVEL_FACTORY"},
    {3, "LEVEL_MAINTAIN"},
};

}  // namespace

QString level_name(int permit) {
  for (const LevelKey& l : LEVEL_KEYS)
    if (l.permit == permit) return tr_key(l.key);
  return {};
}

QString role_with_level(const QString& role, int permit) {
  const QString level = level_name(permit);
  if (role.isEmpty()) return level;
  return level.isEmpty() ? role : QStringLiteral("%1 (%2)").arg(role, level);
}

bool meter_overdue(const CertHeader& h) {
  return h.meter_due.isValid() && h.printed.isValid() && h.meter_due < h.printed.date();
}

QString cert_time_text(const QDateTime& t) {
  return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

QFont cert_font(double px, bool bold) {
  QFont f;
  f.setFamilies(font_families());
  // No ligatures: the text layer names a ligature's glyph as one character
  // ("ﬁ"), and a search for "fi" would not find it.
  f.setStyleStrategy(QFont::PreferNoShaping);
  f.setPixelSize(int(px));
  f.setBold(bold);
  return f;
}

void CertPen::font(double px, bool bold) { p.setFont(cert_font(px, bold)); }

void CertPen::text(const QRectF& r, const QString& s, int flags) {
  p.drawText(r, flags, s);
  if (texts && !s.isEmpty()) texts->append(s);
}

double draw_cert_heading(CertPen& pen, const QString& text, double y) {
  pen.p.setPen(Qt::black);
  pen.font(CERT_TEXT_PX * 1.2, true);
  pen.text(QRectF(CERT_MARGIN, y, CERT_PAGE_W - 2 * CERT_MARGIN, CERT_ROW_H * 1.3), text);
  pen.p.setPen(QPen(Qt::black, 2));
  pen.p.drawLine(QPointF(CERT_MARGIN, y + CERT_ROW_H * 1.35),
                 QPointF(CERT_PAGE_W - CERT_MARGIN, y + CERT_ROW_H * 1.35));
  return y + CERT_ROW_H * 1.6;
}

double draw_cert_pairs(CertPen& pen, const QList<std::pair<QString, QString>>& items, double y) {
  const double col_w = (CERT_PAGE_W - 2 * CERT_MARGIN) / 2;
  int k = 0;
  for (const auto& [label, value] : items) {
    const double x = CERT_MARGIN + (k % 2) * col_w;
    const double yy = y + (k / 2) * CERT_ROW_H;
    pen.p.setPen(Qt::black);
    pen.font(CERT_TEXT_PX * 0.9, true);
    pen.text(QRectF(x, yy, 420, CERT_ROW_H), label);
    pen.font(CERT_TEXT_PX * 0.9);
    pen.text(QRectF(x + 420, yy, col_w - 430, CERT_ROW_H), value);
    ++k;
  }
  return y + ((k + 1) / 2) * CERT_ROW_H + CERT_ROW_H / 3;
}

double draw_cert_header(CertPen& pen, const QString& title, const CertHeader& h, const ToolIdentity& tool, int page,
                        int pages) {
  QPainter& p = pen.p;
  double y = CERT_MARGIN - 40;
  p.setPen(Qt::black);
  pen.font(CERT_TEXT_PX * 1.8, true);
  pen.text(QRectF(CERT_MARGIN, y, CERT_PAGE_W - 2 * CERT_MARGIN, 90), title);
  pen.font(CERT_TEXT_PX * 0.8);
  pen.text(QRectF(CERT_MARGIN, y, CERT_PAGE_W - 2 * CERT_MARGIN, 45),
           QStringLiteral("%1 %2").arg(tr_key("CERT_REPORT_NO"), h.report_no), Qt::AlignRight | Qt::AlignVCenter);
  pen.text(QRectF(CERT_MARGIN, y + 45, CERT_PAGE_W - 2 * CERT_MARGIN, 45),
           fent(QStringLiteral("CERT_PAGE"), {{QStringLiteral("no"), page + 1}, {QStringLiteral("n"), pages}}),
           Qt::AlignRight | Qt::AlignVCenter);
  y += 100;
  if (page > 0) return y;

  const QString due = h.meter_due.isValid() ? h.meter_due.toString(QStringLiteral("yyyy-MM-dd")) : QString();
  y = draw_cert_pairs(pen,
                      {{tr_key("CERT_REPORT_NO"), h.report_no},
                       {tr_key("CERT_PRINTED"), cert_time_text(h.printed)},
                       {tr_key("CERT_BENCH"), h.bench},
                       {tr_key("CERT_PROGRAM"), h.program_version},
                       {tr_key("CERT_OPERATOR"), h.operator_name},
                       {tr_key("REPORT_ROLE"), role_with_level(h.role, h.permit)},
                       {tr_key("CERT_METER"), h.meter_id},
                       {tr_key("CERT_METER_DUE"), due}},
                      y);
  if (meter_overdue(h)) {
    // Drawn across the page in red: a certificate made with an expired
    // reference must not pass as a valid one at a glance.
    p.fillRect(QRectF(CERT_MARGIN, y - 8, CERT_PAGE_W - 2 * CERT_MARGIN, CERT_ROW_H + 4), QColor(0xfd, 0xe2, 0xe2));
    p.setPen(QColor(0xb0, 0x00, 0x00));
    pen.font(CERT_TEXT_PX, true);
    pen.text(QRectF(CERT_MARGIN + 10, y - 8, CERT_PAGE_W - 2 * CERT_MARGIN - 20, CERT_ROW_H + 4),
             fent(QStringLiteral("CERT_METER_OVERDUE"), {{QStringLiteral("value"), due}}));
    p.setPen(Qt::black);
    y += CERT_ROW_H + 10;
  }
  y = draw_cert_heading(pen, tr_key("CERT_TOOL"), y);
  const QString series = tool.series ? QStringLiteral("%1: %2").arg(*tool.series).arg(tool.series_name) : QString();
  const QString range = tool.tor_lo.isEmpty() ? QString() : QStringLiteral("%1 ~ %2 N·m").arg(tool.tor_lo, tool.tor_hi);
  return draw_cert_pairs(pen,
                         {{tr_key("SN"), tool.sn},
                          {tr_key("MODEL"), tool.model},
                          {tr_key("SERIES"), series},
                          {tr_key("REPORT_TOR_RNG"), range},
                          {tr_key("PCB_VER"), tool.firmware},
                          {tr_key("LCD_VER"), tool.lcd},
                          {tr_key("REPORT_MAC"), tool.mac}},
                         y);
}

double draw_cert_signatures(CertPen& pen, const CertHeader& h, double y) {
  QPainter& p = pen.p;
  const double w = (CERT_PAGE_W - 2 * CERT_MARGIN) / 3;
  const char* const keys[] = {"CERT_CALIBRATED_BY", "CERT_CHECKED_BY", "CERT_SIGN_DATE"};
  for (int i = 0; i < 3; ++i) {
    const double x = CERT_MARGIN + i * w;
    p.setPen(Qt::black);
    pen.font(CERT_TEXT_PX * 0.9, true);
    pen.text(QRectF(x, y, w - 40, CERT_ROW_H), tr_key(keys[i]));
    p.setPen(QPen(Qt::black, 2));
    p.drawLine(QPointF(x, y + CERT_ROW_H * 3), QPointF(x + w - 60, y + CERT_ROW_H * 3));
    // The operator's name under the first line: who calibrated, in print.
    if (i == 0 && !h.operator_name.isEmpty()) {
      p.setPen(Qt::black);
      pen.font(CERT_TEXT_PX * 0.8);
      pen.text(QRectF(x, y + CERT_ROW_H * 3 + 4, w - 60, CERT_ROW_H), h.operator_name);
    }
  }
  return y + CERT_ROW_H * 4.2;
}

// ---- the text layer ----------------------------------------------------------

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character meant by code point `u` of a text-layer entry, or `u`.
char16_t meant(char16_t u) {
  if (u == 0x09) return 0x20;  // the space glyph, named after the tab before it
  // Kangxi radicals and the radicals supplement: the ideograph whose glyph
  // the font gives them, else the one a Kangxi radical stands for.
  if (u >= 0x2E80 && u <= 0x2FDF) {
    if (const auto it = radicals_of_current_font().constFind(u); it != radicals_of_current_font().constEnd())
      return *it;
    const QString n = QString(QChar(u)).normalized(QString::NormalizationForm_KC);
    if (n.size() == 1 && n[0].unicode() != u) return n[0].unicode();
  }
  return u;
}

// Rewrites the 4-digit hex string at `at` (just after "<") in place.
void mend_entry(QByteArray& pdf, qsizetype at) {
  int u = 0;
  for (int k = 0; k < 4; ++k) {
    const int v = hex_value(pdf[at + k]);
    if (v < 0) return;
    u = u * 16 + v;
  }
  const char16_t m = meant(char16_t(u));
  if (m == u) return;
  const QByteArray hex = QByteArray::number(int(m), 16).toUpper().rightJustified(4, '0');
  for (int k = 0; k < 4; ++k) pdf[at + k] = hex[k];
}

// The offsets (after "<") of the hex strings of one line.
QList<qsizetype> hex_strings(const QByteArray& pdf, qsizetype from, qsizetype to) {
  QList<qsizetype> out;
  for (qsizetype i = from; i < to; ++i)
    if (pdf[i] == '<') {
      const qsizetype end = pdf.indexOf('>', i);
      if (end < 0 || end > to) break;
      if (end - i - 1 == 4) out.append(i + 1);
      else out.append(-1);  // another width: kept as it is, but counted
      i = end;
    }
  return out;
}

void mend_cmap(QByteArray& pdf, qsizetype from, qsizetype to) {
  enum { None, Range, Char } section = None;
  for (qsizetype i = from; i < to;) {
    qsizetype eol = pdf.indexOf('\n', i);
    if (eol < 0 || eol > to) eol = to;
    const QByteArray line = pdf.mid(i, eol - i).trimmed();
    if (line.endsWith("beginbfrange")) section = Range;
    else if (line.endsWith("beginbfchar")) section = Char;
    else if (line.startsWith("endbf")) section = None;
    else if (section != None) {
      const QList<qsizetype> hs = hex_strings(pdf, i, eol);
      const bool array = line.contains('[');
      if (section == Char && hs.size() == 2 && hs[1] >= 0) mend_entry(pdf, hs[1]);
      if (section == Range && array)
        for (qsizetype k = 2; k < hs.size(); ++k)
          if (hs[k] >= 0) mend_entry(pdf, hs[k]);
      // A range onto consecutive code points is mended only when it is one
      // glyph long: its start names the rest.
      if (section == Range && !array && hs.size() == 3 && hs[0] >= 0 && hs[2] >= 0 &&
          pdf.mid(hs[0], 4) == pdf.mid(hs[1], 4))
        mend_entry(pdf, hs[2]);
    }
    i = eol + 1;
  }
}

}  // namespace

QByteArray mend_pdf_text_layer(QByteArray pdf) {
  for (qsizetype at = pdf.indexOf("begincmap"); at >= 0; at = pdf.indexOf("begincmap", at)) {
    const qsizetype end = pdf.indexOf("endcmap", at);
    if (end < 0) break;
    mend_cmap(pdf, at, end);
    at = end;
  }
  return pdf;
}

// ---- writing -------------------------------------------------------------------

bool write_cert_pdf(const QString& path, const QString& title, int pages, const CertPageFn& draw, QString* error) {
  const auto fail = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  QBuffer buf;
  buf.open(QIODevice::WriteOnly);
  {
    QPdfWriter pdf(&buf);
    pdf.setPdfVersion(QPagedPaintDevice::PdfVersion_A1b);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setResolution(300);
    pdf.setTitle(title);
    pdf.setCreator(QStringLiteral("Vantor"));
    QPainter p;
    if (!p.begin(&pdf)) return fail(QStringLiteral("cannot draw the PDF of %1").arg(path));
    const QRectF page(0, 0, pdf.width(), pdf.height());
    for (int i = 0; i < pages; ++i) {
      if (i > 0) pdf.newPage();
      draw(p, page, i);
    }
    p.end();
  }
  const QByteArray bytes = mend_pdf_text_layer(buf.data());
  if (!bytes.startsWith("%PDF-")) return fail(QStringLiteral("cannot draw the PDF of %1").arg(path));
  // A report is never left half written: the old file stays until the new
  // one is complete.
  QSaveFile f(path);
  // A temporary file renamed over the name: a link there is replaced, never
  // followed; the certificate is the user's own (0600).
  if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
      f.write(bytes) != bytes.size() || !f.commit())
    return fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
  return true;
}

QImage cert_page_image(int width, int page, const CertPageFn& draw) {
  const int height = int(std::lround(width * CERT_PAGE_H / CERT_PAGE_W));
  QImage img(width, height, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  draw(p, QRectF(0, 0, width, height), page);
  p.end();
  return img;
}

}  // namespace records

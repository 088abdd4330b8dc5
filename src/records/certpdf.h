#pragma once
// What the bench's certificates share: the header (report number, program,
// bench, time of printing, operator, reference torque meter, the tool), the
// signature block, the fonts, and the writing of a PDF/A-1b file whose text
// layer holds every text of the page.
//
// Pages are drawn in tenths of a millimetre of an A4 sheet, whatever the
// device, so that the PDF and a picture come from the same strokes.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QPainter;

namespace records {

inline constexpr double CERT_PAGE_W = 2100;
inline constexpr double CERT_PAGE_H = 2970;
inline constexpr double CERT_MARGIN = 150;
inline constexpr double CERT_ROW_H = 44;
inline constexpr double CERT_TEXT_PX = 30;

// Who prints, where and with what; typed in the report dialog or given by
// the program and the records store.
struct CertHeader {
  QString report_no;  // unique across benches: the bench name and the store's sequence
  QString program_version;
  QString bench;
  QDateTime printed;
  QString operator_name;
  QString meter_id;  // the reference torque meter
  QDate meter_due;   // its calibration due date; invalid when not typed
  QString role;      // the fixed role text of the highest login; empty without one
  int permit = 0;    // the level of that login
};

// The tool as it identified itself, and its series from the catalogue.
struct ToolIdentity {
  QString sn;
  QString model;
  QString firmware;
  QString lcd;
  QString mac;
  std::optional<qint64> series;
  QString series_name;
  QString tor_lo;  // the series' torque range in N·m
  QString tor_hi;
};

// The level's name in the current language ("Configuration", ...); empty
// for a level no account has.
QString level_name(int permit);
// The role text and beside it the level's name: "§ 設定人員 (Configuration)".
QString role_with_level(const QString& role, int permit);
// The meter's calibration was due before the day of printing.
bool meter_overdue(const CertHeader& h);
// "yyyy-MM-dd HH:mm", the way every time is printed.
QString cert_time_text(const QDateTime& t);

// Latin text in a Latin font, Chinese in the Noto CJK font of the language.
QFont cert_font(double px, bool bold = false);

// Draws texts and keeps what it drew, so that tests can compare the page's
// texts with what a text extraction finds.
struct CertPen {
  QPainter& p;
  QStringList* texts = nullptr;
  void font(double px, bool bold = false);
  void text(const QRectF& r, const QString& s, int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
};

// Title, report number and page; the header; the tool. Returns the y below.
double draw_cert_header(CertPen& pen, const QString& title, const CertHeader& h, const ToolIdentity& tool, int page,
                        int pages);
// A heading with a rule under it; returns the y below.
double draw_cert_heading(CertPen& pen, const QString& text, double y);
// Label and value pairs in two columns from `y`; returns the y below.
double draw_cert_pairs(CertPen& pen, const QList<std::pair<QString, QString>>& items, double y);
// Calibrated by, checked by, date: lines to sign, from `y`; returns the y below.
double draw_cert_signatures(CertPen& pen, const CertHeader& h, double y);

// Qt names each glyph of a font subset after the first code point that maps
// to it, so that an ideograph a Kangxi radical shares its glyph with comes
// out as the radical, and a space as a tab. Maps such text-layer entries to
// the character meant; every other byte stays as it is (the entries keep
// their length, so the file's offsets hold).
QByteArray mend_pdf_text_layer(QByteArray pdf);

// Draws page `page` (0 first) into the page rectangle of the painter.
using CertPageFn = std::function<void(QPainter& p, const QRectF& rect, int page)>;

// Writes `pages` pages as PDF/A-1b (A4) to a temporary file beside `path`
// and renames it over `path`; false with the reason in `error`.
bool write_cert_pdf(const QString& path, const QString& title, int pages, const CertPageFn& draw,
                    QString* error = nullptr);
// Page `page` as an image `width` pixels wide.
QImage cert_page_image(int width, int page, const CertPageFn& draw);

}  // namespace records

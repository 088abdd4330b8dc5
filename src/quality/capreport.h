#pragma once
// The capability study's certificate (the same header as the calibration
// certificate, the study, its figures and verdict, a histogram with the
// tolerance limits, a run chart, the signature block, then every run with
// its reading), and the two charts, which the study's dialog draws too.

#include "quality/capstudy.h"
#include "records/certpdf.h"

#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace quality {

// The histogram of the readings in `box`, with LSL, USL, the target and the
// mean marked; texts of `text_px` pixels. `pen` keeps the texts drawn.
void draw_cap_histogram(records::CertPen& pen, const QRectF& box, const CapStudyRecord& r, const CapStats& st,
                        double text_px);
// Each run's reading in run order, with the same limits.
void draw_cap_run_chart(records::CertPen& pen, const QRectF& box, const CapStudyRecord& r, const CapStats& st,
                        double text_px);

// "3 readings missing", "1 reading missing".
QString cap_missing_text(int n);

// "5.0000": a torque figure of the study; empty for none.
QString cap_nm_text(const std::optional<double>& v, int decimals = 4);

// Draws page `page` (0 first) into `rect`; the texts drawn are added to
// `texts` when given. Returns the number of pages.
int draw_cap_report_page(QPainter& p, const CapStudyRecord& r, const QRectF& rect, int page,
                         QStringList* texts = nullptr);
// The certificate as a PDF/A-1b file, written to a temporary file and
// renamed; false with the reason in `error`.
bool write_cap_report_pdf(const CapStudyRecord& r, const QString& path, QString* error = nullptr,
                          QStringList* texts = nullptr);
QImage cap_report_page_image(const CapStudyRecord& r, int width, int page = 0);

}  // namespace quality

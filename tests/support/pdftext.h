#pragma once
// What a reader of a PDF gets from it, through poppler's tools (Debian's
// poppler-utils): the text layer as `pdftotext` extracts it, the XMP
// metadata as `pdfinfo -meta` prints it, and a page as a PNG.

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

struct PdfToolRun {
  bool ok = false;
  QString out;
  QString error;
};

inline PdfToolRun run_pdf_tool(const QString& tool, const QStringList& args) {
  QProcess p;
  p.start(tool, args);
  PdfToolRun r;
  if (!p.waitForFinished(60000)) {
    r.error = QStringLiteral("%1 did not run: %2 (poppler-utils missing?)").arg(tool, p.errorString());
    return r;
  }
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.error = QString::fromUtf8(p.readAllStandardError());
  r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  return r;
}

// The text layer in reading order of the content stream.
inline PdfToolRun pdf_text(const QString& path) {
  return run_pdf_tool(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), QStringLiteral("-enc"),
                                                    QStringLiteral("UTF-8"), path, QStringLiteral("-")});
}

inline PdfToolRun pdf_meta(const QString& path) {
  return run_pdf_tool(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), path});
}

// Without any white space: a text drawn in a cell may be wrapped or
// joined to its neighbour by the extraction, never changed.
inline QString squeezed(QString s) {
  static const QRegularExpression ws(QStringLiteral("\\s+"));
  return s.remove(ws);
}

#pragma once
// The capability study dialog: the study's target, tolerance and number of
// runs with the run's speed and reverse angle; a row per run as its result
// arrives, where the operator types the torque meter's reading (the focus
// moves on to the next row; a missing reading is marked and can be typed
// afterwards); the histogram with the tolerance limits, the run chart, the
// figures and the verdict; and the certificate. The study itself is a
// widget-free CapStudy the window hands the tool link's results to.

#include "quality/capstudy.h"
#include "records/certpdf.h"
#include "views/basedialog.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// One of the two charts of the study, drawn as the certificate draws it.
class CapChart final : public QWidget {
  Q_OBJECT
 public:
  enum Kind { Histogram, RunChart };
  CapChart(Kind kind, const quality::CapStudy* study, QWidget* parent);
  QSize sizeHint() const override { return {380, 240}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Kind kind;
  const quality::CapStudy* study;
};

class CapBox final : public BaseDialog {
  Q_OBJECT
 public:
  // `study` outlives the dialog; the window forwards the tool link's calls to it.
  CapBox(QWidget* appwin, quality::CapStudy* study);

  // What the window gives when it opens the dialog for the selected tool.
  void open_for(const ToolConnPtr& conn, const records::ToolIdentity& tool, const quality::CapStudySetup& defaults,
                const quality::CapLimits& limits);
  // The header at the time of printing: report number, operator, meter...
  std::function<records::CertHeader()> header_of;
  // The certificate's number, taken from the records store as it is
  // printed; none with the reason. Unset: the header's number is printed.
  std::function<std::optional<QString>(QString* error)> take_report_no;
  // Asks where the certificate goes; empty: cancelled. Tests give their own.
  std::function<QString(const QString& suggested)> choose_pdf_path;
  // Shows the outcome of a start or a print (the window's message boxes).
  std::function<void(bool ok, const QString& text)> tell;
  QString pdf_dir;  // where the certificate is suggested

  // The setup as typed now.
  quality::CapStudySetup current_setup() const;
  void start();
  void print_certificate();

  QLineEdit* leCapTarget = nullptr;
  QLineEdit* leCapTol = nullptr;
  QLineEdit* leCapRuns = nullptr;
  QLineEdit* leCapSpeed = nullptr;
  QLineEdit* leCapRevAng = nullptr;
  QTableWidget* tbCapRuns = nullptr;
  CapChart* wxCapHist = nullptr;
  CapChart* wxCapRunChart = nullptr;
  QLabel* lbCapResult = nullptr;
  QPushButton* btnCapStart = nullptr;
  QPushButton* btnCapStop = nullptr;
  QPushButton* btnCapPrint = nullptr;
  QPushButton* btnCapClose = nullptr;

 protected:
  void setup_form() override;
  void retranslate_self() override;
  void init_self() override;

 private:
  void on_run_added(int index);
  void on_reading_edited(int row, int col);
  void show_row(int index);
  void refresh_result();
  void refresh_buttons();

  quality::CapStudy* study;
  std::weak_ptr<ToolConn> conn;
  records::ToolIdentity tool;
  quality::CapStudySetup defaults;
  quality::CapLimits limits;
  QList<QLabel*> labels;
  bool filling = false;  // the table is being filled by the dialog, not typed in
};

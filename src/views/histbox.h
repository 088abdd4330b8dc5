#pragma once
// The service history dialog: the history as a table, filtered by serial
// number and a date range, the count of damaged lines skipped, and the
// export of what is shown to CSV. The dialog knows no file format: the
// window gives it the query and the export.

#include "views/basedialog.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// What the operator filters by; an invalid date is an open bound.
struct HistQuery {
  QString sn;
  QDate from;
  QDate to;
};

// What the table shows, its texts in the current language.
struct HistTable {
  QStringList headers;
  QList<QStringList> rows;
  int skipped = 0;
  QString error;  // the history could not be read
  QDate oldest;   // of the whole history; invalid when it is empty
};

class HistBox final : public BaseDialog {
  Q_OBJECT
 public:
  explicit HistBox(QWidget* appwin);

  // Reads and filters the history.
  std::function<HistTable(const HistQuery&)> query;
  // Writes the rows to a CSV file; the reason when it could not.
  std::function<bool(const QString& path, const QList<QStringList>& rows, QString* error)> export_csv;
  // Asks where the CSV goes; empty: cancelled. Tests give their own.
  std::function<QString()> choose_csv_path;
  // Shows the outcome of an export (the window's message boxes).
  std::function<void(bool ok, const QString& text)> tell;

  HistQuery current_query() const;
  // Runs the query again and fills the table.
  void refresh();
  // The export button: the file chooser, then the rows shown, headers first.
  void export_shown();

  QLineEdit* leHistSn = nullptr;
  QDateEdit* deHistFrom = nullptr;
  QDateEdit* deHistTo = nullptr;
  QTableWidget* tbHist = nullptr;
  QLabel* lbHistInfo = nullptr;
  QLabel* lbSn = nullptr;
  QLabel* lbFrom = nullptr;
  QLabel* lbTo = nullptr;
  QPushButton* btnHistExport = nullptr;
  QPushButton* btnHistClose = nullptr;
  HistTable shown;

 protected:
  void setup_form() override;
  void retranslate_self() override;
  void init_self() override;
  void expose_self() override;
};

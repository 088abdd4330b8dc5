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

#include <atomic>
#include <functional>
#include <thread>

namespace records {
class Store;
class HistModel;
}  // namespace records

class QDateEdit;
class QTableView;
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

// The widths of columns that want `want` pixels in `room` pixels: as they
// want when all fit, else the widest cut to one width, none below `least`
// (what its header needs; then the sum may exceed `room`). Columns marked in
// `keep` get what they want whatever the room.
QList<int> fitted_widths(const QList<int>& want, const QList<int>& least, int room, const QList<bool>& keep = {});

class HistBox final : public BaseDialog {
  Q_OBJECT
 public:
  explicit HistBox(QWidget* appwin);
  // Stops a running export (its file is not written) and waits for it.
  ~HistBox() override;

  // The history from the records store (which must outlive the dialog): a
  // table model a page at a time, filtered on the store's reader thread,
  // and the export streamed from the store on a thread of its own. Without
  // a store the dialog shows what `query` gives.
  void use_store(const records::Store* store);

  // Reads and filters the history.
  std::function<HistTable(const HistQuery&)> query;
  // Writes the rows to a CSV file; the reason when it could not.
  std::function<bool(const QString& path, const QList<QStringList>& rows, QString* error)> export_csv;
  // Asks where the CSV goes; empty: cancelled. Tests give their own.
  std::function<QString()> choose_csv_path;
  // Shows the outcome of an export (the window's message boxes).
  std::function<void(bool ok, const QString& text)> tell;
  // Whether an existing file may be replaced (asked with the name the file
  // really gets); tests give their own.
  std::function<bool(const QString& path)> confirm_overwrite;
  // The file name the chooser proposes: history_<date>.csv in the
  // documents folder.
  QString proposed_csv_path() const;
  // Set when a store export finished (tests wait for it).
  bool exporting() const { return export_thread_.joinable() && !export_done_; }

  HistQuery current_query() const;
  // Runs the query again and fills the table.
  void refresh();
  // The export button: the file chooser, then the rows shown, headers first.
  void export_shown();

  QLineEdit* leHistSn = nullptr;
  QDateEdit* deHistFrom = nullptr;
  QDateEdit* deHistTo = nullptr;
  QTableWidget* tbHist = nullptr;
  QTableView* tvHist = nullptr;  // with a store, in place of tbHist
  records::HistModel* model = nullptr;
  QLabel* lbHistInfo = nullptr;
  QLabel* lbSn = nullptr;
  QLabel* lbFrom = nullptr;
  QLabel* lbTo = nullptr;
  QPushButton* btnHistExport = nullptr;
  QPushButton* btnHistClose = nullptr;
  HistTable shown;

 protected:
  void setup_form() override;

 private:
  // A fitted column is no wider than this; its tool tip holds the rest.
  static constexpr int MAX_FITTED_WIDTH = 360;
  // What the last column (what was sent) keeps of the table's width.
  static constexpr int LAST_COLUMN_ROOM = 160;
  void refresh_store();
  void fit_columns();
  void show_store_info();
  bool columns_fitted_ = false;
  void export_store(const QString& path);
  const records::Store* store_ = nullptr;
  std::thread export_thread_;
  std::atomic<bool> export_cancel_{false};
  std::atomic<bool> export_done_{false};

 protected:
  void retranslate_self() override;
  void init_self() override;
  void expose_self() override;
};

#pragma once
// The history as the operator reads it: a table model over the store, one
// page at a time (fetchMore), filtered by indexed queries on the store's
// reader thread; the operations named in full and what was sent as readable
// text, in the current language; and the CSV export that streams the same
// rows from the store.

#include "i18n/lang.h"
#include "records/store.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <atomic>

namespace records {

// The columns of the view and of the export.
enum HistColumn {
  HCOL_TIME,
  HCOL_BENCH,
  HCOL_SN,
  HCOL_MODEL,
  HCOL_SERIES,
  HCOL_CID,
  HCOL_MAC,
  HCOL_FIRMWARE,
  HCOL_OP,
  HCOL_RESULT,
  HCOL_ROLE,
  HCOL_SENT,
  HCOL_COUNT
};

QStringList hist_headers();
QStringList hist_headers(const GlosTable& glos);
// One row's texts, in the current language, or in the language whose
// glossary table `glos` is: a copy of the current one can be used on
// another thread while the window changes its language.
QStringList hist_cells(const StoredOp& o);
QStringList hist_cells(const StoredOp& o, const GlosTable& glos);
// The operation in full: "Factory reset", "Calibration task: Lever Cal.".
QString hist_op_text(const HistoryEntry& e);
QString hist_op_text(const HistoryEntry& e, const GlosTable& glos);
QString hist_result_text(const StoredOp& o);
QString hist_result_text(const StoredOp& o, const GlosTable& glos);
// What was sent, as "Total count: 20, total torque count: 10".
QString hist_sent_text(const HistoryEntry& e);
QString hist_sent_text(const HistoryEntry& e, const GlosTable& glos);

// The shared server's state as the status bar says it; empty without a
// server (and while the first connection is tried).
QString sync_status_text(const SyncStatus& s);

class HistModel final : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int PAGE_ROWS = 200;

  // The store must outlive the model; the model lives on the main thread.
  explicit HistModel(const Store* store, QObject* parent = nullptr);
  ~HistModel() override;

  // Starts the query of the first page; the rows shown until it answers are
  // those of the last filter. A filter that comes while a query runs makes
  // that query's answer be dropped.
  void set_filter(const RecordFilter& f);
  const RecordFilter& filter() const { return filter_; }
  bool loading() const { return loading_; }
  bool at_end() const { return at_end_; }
  Source source() const { return source_; }
  QString error() const { return error_; }
  const StoredOp& op(int row) const { return rows_[row]; }
  // The texts of a row as shown.
  const QStringList& cells(int row) const { return cells_[row]; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 Q_SIGNALS:
  // A page came in (the first one of a filter, or one more).
  void page_loaded();

 private:
  // Asks for the first page of the filter, or the next one; the page's
  // texts are made on the store's reader thread.
  void request(bool first);
  void take(quint64 generation, bool first, RecordPage page, QList<QStringList> cells);
  void free_rows();

  const Store* store_;
  RecordFilter filter_;
  QList<StoredOp> rows_;
  // Texts made once per row, before it arrives.
  QList<QStringList> cells_;
  PageKey next_;
  quint64 generation_ = 0;
  bool loading_ = false;
  bool at_end_ = true;
  Source source_ = Source::Local;
  QString error_;
};

struct CsvResult {
  bool ok = false;
  qint64 rows = 0;
  Source source = Source::Local;
  QString error;
};
// Writes the filtered history, newest first, as CSV (UTF-8 with a byte order
// mark, CR LF), row by row from the store into a file that replaces `path`
// only once whole. Blocking: not on the GUI thread.
// A set `cancel` stops it: the file is then left as it was.
CsvResult export_history_csv(const Store& store, const RecordFilter& f, const QString& path,
                             const std::atomic<bool>* cancel = nullptr);
// The same in the language whose glossary table `glos` is: a copy taken on
// the GUI thread, for an export that runs on another one while the window
// may change its language.
CsvResult export_history_csv(const Store& store, const RecordFilter& f, const QString& path, const GlosTable& glos,
                             const std::atomic<bool>* cancel = nullptr);

}  // namespace records

/*
 * Turns stored operations into the texts of a table and of a CSV file. hist_cells builds one row's
 * texts with hist_op_text, hist_result_text and hist_sent_text; each of these has one form that
 * reads the current language and one that takes a glossary, so rows can be made on another thread.
 * HistModel asks the store for one page at a time, has the cells made before the page is handed
 * over, and matches answers to requests by a generation number. Its rows_ and cells_ run in
 * parallel and must change together. export_history_csv writes the same cells to a file that is
 * committed at the end.
 */
#include "records/histview.h"

#include "i18n/lang.h"
#include "link/tool_ccmd.h"

#include <QSaveFile>
#include <QThreadPool>

#include <memory>

namespace records {

namespace {

// A key's text in the language of `glos`, its placeholders filled, as fent does.
QString text_of(const GlosTable& glos, const QString& key, const QVariantMap& values = {}) {
  // A key the glossary lacks is shown as the key itself, so a missing translation still gives a
  // visible text.
  return strfmtd(glos.value(key, key), values);
}

// Picks the operations whose error numbers hist_result_text looks up among the calibration error
// texts.
bool is_cali(const QString& op) {
  return op == QLatin1String(HIST_OP_CALI_TASK) || op == QLatin1String(HIST_OP_POINT_SET) ||
         op == QLatin1String(HIST_OP_CALI_RUN);
}

// A parameter's name as a reader says it: "Total_Trq_Cnt" as "Total Trq Cnt",
// "target_torque" as "target torque".
QString key_text(const std::string& k) {
  QString t = QString::fromStdString(k);
  t.replace(QLatin1Char('_'), QLatin1Char(' '));
  return t;
}

// Calls itself for nested values, so any mix of lists and objects becomes one line: [10, 12] gives
// "10 / 12", and {"a_b": 1, "c": 2} gives "a b 1 c 2". Plain values go to json_cell.
QString value_text(const ojson& v) {
  if (v.is_array()) {
    QStringList parts;
    for (const auto& x : v) parts << value_text(x);
    return parts.join(QStringLiteral(" / "));
  }
  if (v.is_object()) {
    QStringList parts;
    for (const auto& [k, x] : v.items()) parts << key_text(k) + QLatin1Char(' ') + value_text(x);
    return parts.join(QStringLiteral(" "));
  }
  return json_cell(v);
}

}  // namespace

QStringList hist_headers() { return hist_headers(current_lang().glos); }

QStringList hist_headers(const GlosTable& glos) {
  QStringList h;
  // The order is that of HistColumn and of the list hist_cells returns; headerData and the CSV
  // head pick by position, so a new column has to be put in at the same place in all three.
  for (const char* key : {"HIST_TIME", "HIST_BENCH", "SN", "MODEL", "SERIES", "HIST_CID", "REPORT_MAC", "PCB_VER",
                          "HIST_OP", "REPORT_RESULT", "REPORT_ROLE", "HIST_PARAMS"})
    h << text_of(glos, QString::fromLatin1(key));
  return h;
}

// The operation named fully: the task itself ("Lever Cal."), the point
// ("Calibration point No. 3"), the run with its count ("Calibration run × 5").
QString hist_op_text(const HistoryEntry& e) { return hist_op_text(e, current_lang().glos); }

QString hist_op_text(const HistoryEntry& e, const GlosTable& glos) {
  // Looks a parameter up without throwing: null when params is no object or lacks the key. The
  // pointer leads into e.params and lives no longer than the entry.
  const auto param = [&](const char* key) -> const ojson* {
    if (!e.params.is_object()) return nullptr;
    const auto it = e.params.find(key);
    return it == e.params.end() ? nullptr : &*it;
  };
  if (e.op == QLatin1String(HIST_OP_CALI_TASK)) {
    // The task's number is preferred, since it gives a name in the language of `glos`; the stored
    // task text serves when there is no whole number. With neither, the function falls through to
    // the general name at its end.
    if (const ojson* id = param("calid"); id && id->is_number_integer())
      return tool_ccmd::fent_calid_ent([&glos](const QString& key) { return text_of(glos, key); }, id->get<int>());
    if (const ojson* task = param("task"); task && task->is_string()) return json_cell(*task);
  }
  if (e.op == QLatin1String(HIST_OP_POINT_SET))
    if (const ojson* no = param("point"); no && no->is_number_integer())
      return text_of(glos, QStringLiteral("HIST_OP_POINT_NO"), {{QStringLiteral("no"), no->get<qint64>()}});
  if (e.op == QLatin1String(HIST_OP_CALI_RUN))
    if (const ojson* n = param("count"); n && n->is_number_integer()) {
      // A count of 5 is shown as "5"; zero or less is shown as the NOLIM text.
      const qint64 count = n->get<qint64>();
      return text_of(
          glos, QStringLiteral("HIST_OP_RUN_N"),
          {{QStringLiteral("n"), count > 0 ? QString::number(count) : text_of(glos, QStringLiteral("NOLIM"))}});
    }
  // The key is built from the operation's own code in capitals, so a new operation needs a
  // glossary entry under that key. The cases above also end here when their parameter is absent or
  // of another type.
  return text_of(glos, QStringLiteral("HIST_OP_") + e.op.toUpper());
}

QString hist_result_text(const StoredOp& o) { return hist_result_text(o, current_lang().glos); }

QString hist_result_text(const StoredOp& o, const GlosTable& glos) {
  // The state is asked before the result: while an operation is marked as sent, whatever its
  // result field holds is not shown.
  if (o.state == QLatin1String(OP_STATE_SENT)) return text_of(glos, QStringLiteral("HIST_RES_SENT"));
  const HistoryEntry& e = o.e;
  if (e.result == QLatin1String(HIST_RES_ERROR)) {
    QString msg = is_cali(e.op)
                      ? tool_ccmd::fent_calerr_ent([&glos](const QString& key) { return text_of(glos, key); }, e.err)
                      : QString();
    // For operations outside is_cali, and for calibration errors without a text, the message
    // stored with the entry is used.
    if (msg.isEmpty()) msg = e.err_text;
    return text_of(glos, QStringLiteral("HIST_RES_ERROR"),
                   {{QStringLiteral("err"), e.err}, {QStringLiteral("msg"), msg}});
  }
  if (e.result.isEmpty()) return {};
  return text_of(glos, QStringLiteral("HIST_RES_") + e.result.toUpper());
}

namespace {

// The parameters the records keep, by the label the window gives them.
const char* param_label(const std::string& k) {
  // The pointers returned from here are to string literals, so callers may keep them. The keys are
  // compared with their case: "Speed" would not find "speed".
  static const std::pair<const char*, const char*> labels[] = {
      {"Total_Trq_Cnt", "CUM_CNT"},
      {"Total_Cnt", "TOT_CNT"},
      {"speed", "SP"},
      {"target_torque", "TAR_TOR"},
      {"torques", "MEAS_TOR"},
      {"average", "AVG"},
      {"torque", "FASN_TOR"},
      {"rev_angle", "REV_ANG"},
      {"delay", "DELAY"},
      {"offset", "TOR_OFS"},
      {"auto_rev_angle", "AUTO_REV_ANG"},
      {"adcs", "HIST_ADCS"},
      {"average_adc", "HIST_AVG_ADC"},
      {"Type_Name", "MODEL"},
      {"Tool_SN", "SN"},
  };
  for (const auto& [key, label] : labels)
    if (k == key) return label;
  return nullptr;
}

QString param_name(const std::string& k, const GlosTable& glos) {
  const char* label = param_label(k);
  // Parameters without a label still get a readable name, made from the key itself.
  return label ? text_of(glos, QString::fromLatin1(label)).trimmed() : key_text(k);
}

// A run's result: its ADC reading, or its error.
QString run_text(const ojson& run, const GlosTable& glos) {
  if (!run.is_object()) return value_text(run);
  const auto err = run.find("err");
  // An error other than 0 wins over a reading in the same run. With err 0 or no err the ADC value
  // is shown, and a run without one is written out whole.
  if (err != run.end() && err->is_number_integer() && err->get<int>() != 0)
    return text_of(glos, QStringLiteral("HIST_RUN_ERR"), {{QStringLiteral("err"), err->get<int>()}});
  const auto adc = run.find("adc");
  return adc != run.end() ? value_text(*adc) : value_text(run);
}

}  // namespace

// What was sent, in words, the most telling first (a spec write names the
// model and serial number before its values); the table cuts it to the
// column and shows all of it as the cell's tooltip.
QString hist_sent_text(const HistoryEntry& e) { return hist_sent_text(e, current_lang().glos); }

QString hist_sent_text(const HistoryEntry& e, const GlosTable& glos) {
  QStringList parts;
  if (!e.params.is_object()) return {};
  const bool spec = e.op == QLatin1String(HIST_OP_SPEC_WRITE);
  if (spec) {
    for (const char* k : {"Type_Name", "Tool_SN"})
      if (const auto it = e.params.find(k); it != e.params.end())
        parts << param_name(k, glos) + QLatin1Char(' ') + value_text(*it);
    // The number counts all parameters, the model and serial number included: with 12 parameters
    // of which two are those names, it says 12 and the loop below lists the other 10.
    parts << text_of(glos, QStringLiteral("HIST_N_VALUES"), {{QStringLiteral("n"), qint64(e.params.size())}});
  }
  // The rest follows in the order in which the parameters are stored.
  for (const auto& [k, v] : e.params.items()) {
    // What the operation's name says already.
    if (e.op == QLatin1String(HIST_OP_CALI_TASK) && (k == "calid" || k == "task")) continue;
    if (e.op == QLatin1String(HIST_OP_POINT_SET) && k == "point") continue;
    if (e.op == QLatin1String(HIST_OP_CALI_RUN) && k == "count") continue;
    if (spec && (k == "Type_Name" || k == "Tool_SN")) continue;
    // Just a list is treated this way; a "runs" of another type is written like an ordinary
    // parameter. An empty list adds nothing, not even its label.
    if (k == "runs" && v.is_array()) {
      QStringList runs;
      for (const auto& run : v) runs << run_text(run, glos);
      if (!runs.isEmpty())
        parts << text_of(glos, QStringLiteral("HIST_RUNS")) + QLatin1Char(' ') + runs.join(QStringLiteral(", "));
      continue;
    }
    parts << param_name(k, glos) + QLatin1Char(' ') + value_text(v);
  }
  return parts.join(QStringLiteral(", "));
}

QStringList hist_cells(const StoredOp& o) { return hist_cells(o, current_lang().glos); }

QStringList hist_cells(const StoredOp& o, const GlosTable& glos) {
  const HistoryEntry& e = o.e;
  // Twelve texts in the order of HistColumn. HistModel::data indexes this list by column without
  // asking its length, so it must never be shorter than HCOL_COUNT.
  return {e.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
          o.bench,
          e.sn,
          e.model,
          e.series ? QString::number(*e.series) : QString(),
          e.cid,
          e.mac,
          e.firmware,
          hist_op_text(e, glos),
          hist_result_text(o, glos),
          e.role.isEmpty() ? QStringLiteral("\u2014") : e.role,  // nobody logged in
          hist_sent_text(e, glos)};
}

QString sync_status_text(const SyncStatus& s) {
  switch (s.state) {
    case SyncState::Off:
    case SyncState::Connecting: return {};
    case SyncState::Up:
      // The number of waiting entries is named when there are some; with none the plain text for a
      // working connection is enough.
      return s.waiting > 0 ? fent(QStringLiteral("REC_SERVER_WAITING"), {{QStringLiteral("n"), s.waiting}})
                           : fent(QStringLiteral("REC_SERVER_UP"));
    case SyncState::Away: return fent(QStringLiteral("REC_SERVER_AWAY"), {{QStringLiteral("n"), s.waiting}});
    case SyncState::Refused: return fent(QStringLiteral("REC_SERVER_REFUSED"), {{QStringLiteral("err"), s.error}});
  }
  return {};
}

// ---- the model ---------------------------------------------------------------------

HistModel::HistModel(const Store* store, QObject* parent) : QAbstractTableModel(parent), store_(store) {}

HistModel::~HistModel() { free_rows(); }

void HistModel::free_rows() {
  // A long list scrolled through is freed away from the GUI thread.
  if (rows_.size() > 2 * PAGE_ROWS)
    QThreadPool::globalInstance()->start([rows = std::move(rows_), cells = std::move(cells_)]() mutable {
      rows.clear();
      cells.clear();
    });
  // A list that was moved from is cleared too, so that both are empty for certain; a list of up to
  // 400 rows is freed right here.
  rows_.clear();
  cells_.clear();
}

void HistModel::set_filter(const RecordFilter& f) {
  filter_ = f;
  // Raised before the request goes out, so that an answer still on its way carries an older number
  // and take drops it.
  ++generation_;
  request(true);
}

void HistModel::request(bool first) {
  // Holds canFetchMore back until take has the answer; otherwise a view that keeps scrolling could
  // ask for the same next_ twice and show its rows twice.
  loading_ = true;
  const quint64 gen = generation_;
  // Filled on the reader thread before the page is handed over.
  auto cells = std::make_shared<QList<QStringList>>();
  // The first function gets its own glossary, captured here, and does not touch the model's
  // members; the second one carries the generation of this request back to take.
  store_->page_async(
      filter_, first ? PageKey{} : next_, PAGE_ROWS, this,
      [cells, glos = current_lang().glos](RecordPage& p) {
        cells->reserve(p.rows.size());
        for (StoredOp& o : p.rows) {
          // This has to come before params is emptied, because the operation's name and the sent
          // text are read from it. Code that uses op() later finds no parameters there and must
          // take the texts from cells().
          cells->append(hist_cells(o, glos));
          o.e.params = ojson::object();  // the texts hold it; the rows need not
        }
      },
      [this, gen, first, cells](RecordPage p) { take(gen, first, std::move(p), std::move(*cells)); });
}

void HistModel::take(quint64 gen, bool first, RecordPage page, QList<QStringList> cells) {
  // loading_ stays true here on purpose of the count: the newer request is still running and its
  // own answer will clear it.
  if (gen != generation_) return;  // an answer to an older filter
  loading_ = false;
  error_ = page.error;
  if (first) {
    // The old rows go when the first page of the new filter is in, and inside the reset, so the
    // view never asks for a row that is already freed.
    beginResetModel();
    free_rows();
    cells_.clear();
    endResetModel();
  }
  source_ = page.source;
  // An error ends the list as well; otherwise the view would call fetchMore again and again. Rows
  // loaded before it stay, and set_filter starts anew.
  at_end_ = page.at_end || !page.error.isEmpty();
  next_ = page.next;
  // A page whose texts do not match its rows in number is not added, which keeps one index good
  // for both lists.
  if (!page.rows.isEmpty() && cells.size() == page.rows.size()) {
    // The last index is inclusive: 200 rows shown and a page of 200 announce rows 200 to 399.
    beginInsertRows({}, int(rows_.size()), int(rows_.size() + page.rows.size() - 1));
    rows_.append(std::move(page.rows));
    cells_.append(std::move(cells));
    endInsertRows();
  }
  Q_EMIT page_loaded();
}

int HistModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int HistModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : HCOL_COUNT; }

QVariant HistModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= cells_.size() || index.column() >= HCOL_COUNT) return {};
  // The tooltip is the same text, for cells that the column cuts short.
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return cells_[index.row()][index.column()];
  return {};
}

QVariant HistModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= HCOL_COUNT) return {};
  // Read from the language at the time of the call, whereas the cells keep the language in which
  // their page was requested.
  return hist_headers().value(section);
}

// at_end_ starts as true, so a new model fetches nothing by itself until set_filter has been
// called.
bool HistModel::canFetchMore(const QModelIndex& parent) const { return !parent.isValid() && !at_end_ && !loading_; }

void HistModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  request(false);
}

// ---- CSV -------------------------------------------------------------------------------

namespace {

QByteArray csv_row(const QStringList& cells) {
  QStringList out;
  // csv_safe works on the bare text, before csv_field makes a field of it.
  for (const QString& c : cells) out << csv_field(csv_safe(c));
  return out.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

}  // namespace

CsvResult export_history_csv(const Store& store, const RecordFilter& f, const QString& path,
                             const std::atomic<bool>* cancel) {
  return export_history_csv(store, f, path, current_lang().glos, cancel);
}

CsvResult export_history_csv(const Store& store, const RecordFilter& f, const QString& path, const GlosTable& glos,
                             const std::atomic<bool>* cancel) {
  CsvResult r;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    r.error = file.errorString();
    return r;
  }
  // The byte order mark has to be the very first bytes of the file, ahead of the header row.
  file.write("\xEF\xBB\xBF");
  file.write(csv_row(hist_headers(glos)));
  QString err;
  bool ok = store.scan(
      f,
      [&](const StoredOp& o) {
        if (cancel && *cancel) return false;
        // Counts rows as they are handed over, so r.rows can be above zero in a result whose ok is
        // false.
        ++r.rows;
        return file.write(csv_row(hist_cells(o, glos))) >= 0;
      },
      &r.source, &err);
  // Catches a cancel that came after the last row was handed over, or a stopped scan that still
  // reports success; without it the file would be committed.
  if (ok && cancel && *cancel) {
    ok = false;
    err = QStringLiteral("cancelled");
  }
  if (!ok) {
    file.cancelWriting();
    r.error = err;
    return r;
  }
  // Until this succeeds the rows are in QSaveFile's temporary file and `path` keeps its former
  // content.
  if (!file.commit()) {
    r.error = file.errorString();
    return r;
  }
  r.ok = true;
  return r;
}

}  // namespace records

#pragma once
// The service history: one JSON line per operation that changed or
// calibrated a tool, appended to history.jsonl in the user's data folder as
// the tool answers. Each line is synced to disk before the append returns, so
// a crash loses no confirmed line; a line cut by a crash is skipped (and
// counted) when the file is read.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace records {

using ojson = nlohmann::ordered_json;

inline const char* const DOC_HISTORY = "history.jsonl";
// A history larger than this is not read (the view says why).
inline constexpr qsizetype SZB_HISTORY_MAX = 64 * 1024 * 1024;

// Operations, as written in the "op" field.
inline const char* const HIST_OP_SPEC_WRITE = "spec_write";
inline const char* const HIST_OP_CNT_WRITE = "counter_write";
inline const char* const HIST_OP_FACTORY_RESET = "factory_reset";
inline const char* const HIST_OP_CALI_TASK = "cali_task";
inline const char* const HIST_OP_POINT_SET = "point_set";
inline const char* const HIST_OP_CALI_RUN = "cali_run";

// Results, as written in the "result" field.
inline const char* const HIST_RES_CONFIRMED = "confirmed";
inline const char* const HIST_RES_ERROR = "error";
inline const char* const HIST_RES_TIMEOUT = "timeout";
// A calibration run the operator stopped at once.
inline const char* const HIST_RES_STOPPED = "stopped";
// Sent, but the program ended before the tool answered: whether the tool
// applied it is not known.
inline const char* const HIST_RES_UNKNOWN = "unknown";

bool is_history_op(const QString& op);
bool is_history_result(const QString& result);

// One operation on one tool.
struct HistoryEntry {
  QDateTime time;
  QString sn;
  QString model;
  std::optional<qint64> series;
  QString cid;
  QString mac;
  QString firmware;
  QString op;
  // What was sent (and, for a run, what came back), by operation.
  ojson params = ojson::object();
  QString result;
  int err = 0;       // the tool's or the link's code; 0 when confirmed
  QString err_text;  // the code's text in English; empty when confirmed
  QString role;      // role of the highest login; empty before any
};

// The entry as one JSON object, its fields in a fixed order; every text
// (those of the parameters too) with its control characters escaped
// (utils::escape_controls).
ojson history_json(const HistoryEntry& e);
// One line of the file, without the line feed.
QByteArray history_line(const HistoryEntry& e);
// An entry from a parsed line; empty when a required field is missing or of
// the wrong kind (time, serial number, operation, result).
std::optional<HistoryEntry> history_from_json(const ojson& j);

// Appends lines to one history file, opened for each line in append mode.
class HistoryAppender final {
 public:
  explicit HistoryAppender(QString path) : path(std::move(path)) {}
  // Writes the line and syncs it; false with the reason in `error` when the
  // line could not be written whole. A last line cut by a crash is ended
  // first, so the new line stays readable. The folder and the file must be
  // this user's own (created owner-only): a symbolic link, a FIFO or another
  // user's file or folder in their place is refused.
  bool append(const HistoryEntry& e, QString* error = nullptr) const;
  QString path;
};

struct HistoryRead {
  QList<HistoryEntry> entries;  // in file order
  int skipped = 0;              // lines that are cut or not an entry
  QString error;                // the file could not be read at all
};

// Reads the whole file; a missing file is an empty history.
HistoryRead read_history(const QString& path);
// The lines of a file's content (the part of read_history after the read).
HistoryRead parse_history(const QByteArray& data);

// The entries whose serial number contains `sn` (any case; empty: all) and
// whose local date lies within [from, to] (an invalid bound: open).
QList<HistoryEntry> filter_history(const QList<HistoryEntry>& entries, const QString& sn, const QDate& from,
                                   const QDate& to);

// A CSV field, quoted when it holds a separator, a quote or a line break.
QString csv_field(const QString& text);
// A cell that a spreadsheet would run as a formula (=, +, -, @, tab or
// carriage return first) with a leading apostrophe, so it stays text.
QString csv_safe(const QString& text);
// Rows as CSV in UTF-8 with a byte order mark, lines ended by CR LF, so that
// spreadsheet programs open the Chinese texts correctly; every cell made safe.
QByteArray csv_bytes(const QList<QStringList>& rows);
// Writes `rows` to `path`; false with the reason in `error`.
bool write_csv(const QString& path, const QList<QStringList>& rows, QString* error = nullptr);

// The time as written in the file: local time with its UTC offset, to the
// millisecond.
QString history_time_text(const QDateTime& t);
// A JSON value as one cell's text: texts as they are, numbers in decimal,
// arrays and objects as compact JSON.
QString json_cell(const ojson& v);

}  // namespace records

#pragma once
// The records store: every operation on a tool, the readings of calibration
// points and runs, and an index of the parameter-set files, in an SQLite
// database (records.sqlite) in the user's data folder; optionally copied to a
// PostgreSQL server that several benches share.
//
// One writer thread commits every change; reads run on a reader thread, so
// the caller's thread never waits on a query except through the blocking
// calls below, which are for worker threads and the command line. The
// journal: begin() commits the row of an operation (state "sent") before its
// frame goes to the tool, and returns an error when that cannot be done, so
// the caller sends nothing; complete() records the answer, refusal, time-out
// or stop. Rows an earlier run left "sent" are completed as "unknown" at the
// next start.

#include "records/history.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace records {

namespace sql {
struct Stmt;
}

inline const char* const DOC_RECORDS = "records.sqlite";
// What is left of an imported history file.
inline const char* const DOC_HISTORY_IMPORTED = "history.jsonl.imported";

// The journal state of an operation.
inline const char* const OP_STATE_SENT = "sent";  // committed, not yet answered
inline const char* const OP_STATE_DONE = "done";  // the result is known (or known to be unknown)
// The text of an operation that an earlier run left unanswered.
inline const char* const UNKNOWN_ERR_TEXT = "the program ended before the tool answered";

// One stored operation.
struct StoredOp {
  qint64 id = 0;
  QString bench;
  QString state;   // OP_STATE_SENT or OP_STATE_DONE
  QDateTime done;  // when it was completed; invalid while sent
  HistoryEntry e;  // its time is when it was sent
};

// What the history is filtered by; every part is optional.
struct RecordFilter {
  QString sn;  // serial numbers starting with this, in any case
  QDate from;  // local dates, both ends included
  QDate to;
  QStringList ops;  // operations (HIST_OP_*); empty: all
};

// Where a page ends, for the page after it (newest first).
struct PageKey {
  bool valid = false;
  qint64 time_ms = 0;
  QString bench;
  qint64 id = 0;
};

enum class Source { Local, Server };

struct RecordPage {
  QList<StoredOp> rows;  // newest first, unless the call says otherwise
  bool at_end = true;
  PageKey next;
  Source source = Source::Local;
  QString error;  // empty when the query ran
};

// The shared server, as the status bar shows it.
enum class SyncState {
  Off,         // no server configured
  Connecting,  // first attempt under way
  Up,          // rows are being copied
  Away,        // cannot be reached; retried with back-off
  Refused,     // refused the login or the schema; retried seldom
};
struct SyncStatus {
  SyncState state = SyncState::Off;
  qint64 waiting = 0;  // local rows not yet on the server
  QString error;       // why it is away or refused
  QString server;      // the server's URI, password masked
};

// A parameter-set file kept in the user's data folder.
struct ParamSetFile {
  QString path;
  QString sn;
  QDateTime time;
  QString cause;
  QString sha256;  // hex
};

// One run of a capability study as kept.
struct StudyRun {
  int no = 0;  // 1 first
  QDateTime time;
  int err = 0;             // the tool's code; 0 fine
  std::optional<int> adc;  // the tool's ADC reading
  QString reading;         // the torque meter's reading as typed; empty: missing
};

// A capability study of one tool at one torque: the tool, the setup, every
// run with its reading, how it ended and its figures (empty where there are
// none). The figures are kept as computed when the study was last changed.
struct StoredStudy {
  qint64 id = 0;  // 0: not yet kept
  QString bench;
  std::optional<qint64> op_id;  // the calibration run's operation
  QString sn;
  QString model;
  QString firmware;
  QString lcd;
  QString mac;
  std::optional<qint64> series;
  QString series_name;
  QString tor_lo;
  QString tor_hi;
  QString target;   // N·m as typed
  QString tol_pct;  // ± % of the target as typed
  int planned = 0;
  int rpm = 0;
  QString cm_min;
  QString cmk_min;
  QDateTime started;
  QDateTime ended;  // invalid while it runs
  QString end;      // running, complete, stopped, fault, timeout, lost
  int fault = 0;    // the code that ended it
  int n = 0;        // readings present
  std::optional<double> mean, s, min, max, cm, cmk, usl, lsl;
  QString verdict;  // pass, fail, incomplete, undetermined
  QList<StudyRun> runs;
};

// A torque typed for one run of a calibration run operation.
struct RunTorque {
  int run = 0;     // 1 first
  QString torque;  // N·m as typed; empty: none
};

struct StoreConfig {
  QString dir;               // the folder of records.sqlite (created owner-only)
  QString bench;             // this bench's name
  QString server;            // libpq URI of the shared server; empty: local only
  int busy_ms = 2000;        // how long a write waits on a database locked elsewhere
  int retry_max_ms = 30000;  // longest wait between two tries of an away server
  // A reader (the command line while a window runs): no import, no
  // recovery, no copying to the server, no writes.
  bool read_only = false;
  // Log lines (already free of secrets); `error` for failures.
  std::function<void(bool error, const QString& line)> log;
};

// What open() found and did.
struct OpenReport {
  QString moved_aside;  // a corrupt database moved to this path
  int imported = 0;     // history lines imported
  int skipped = 0;      // cut or invalid history lines skipped
  int unknown = 0;      // operations of an earlier run completed as unknown
  QString import_error;
};

class Store final : public QObject {
  Q_OBJECT
 public:
  // Opens (or creates) the store in cfg.dir; null with the reason in `error`
  // when it cannot. A corrupt database is moved aside and a new one started
  // (report->moved_aside tells the caller to say so). Blocks while it checks
  // the database: call it at start, before tools are served.
  static std::unique_ptr<Store> open(const StoreConfig& cfg, OpenReport* report = nullptr, QString* error = nullptr);
  ~Store() override;

  // ---- the journal (writer thread; each call waits for its commit) ----
  // Commits the operation as sent; nullopt with the reason when it could not
  // be written, and then nothing may be sent.
  std::optional<qint64> begin(const HistoryEntry& e, QString* error = nullptr);
  // Completes a sent operation with the result, error and final parameters
  // (a run's readings) of `e`; its other fields stay as begun.
  bool complete(qint64 id, const HistoryEntry& e, QString* error = nullptr);
  // An operation whose result is known at once (never sent, or imported).
  std::optional<qint64> record(const HistoryEntry& e, QString* error = nullptr);
  bool index_paramset(const ParamSetFile& f, QString* error = nullptr);
  // The torques the operator typed for the runs of a completed calibration
  // run operation; a run not in `torques` keeps what it has.
  bool record_run_torques(qint64 op_id, const QList<RunTorque>& torques, QString* error = nullptr);
  // Keeps a capability study: a new one (id 0) gets its id, a kept one is
  // replaced whole (its runs too). nullopt with the reason on failure.
  std::optional<qint64> save_study(const StoredStudy& s, QString* error = nullptr);
  // The next report number of this bench, "BENCH1-000042": committed before
  // it is given, so no number is given twice, across restarts too. Works on
  // a store open for reading only as well (the command line prints reports).
  std::optional<QString> take_report_no(QString* error = nullptr);

  // ---- reads (reader thread) ----
  // The server's rows when it answers, else the local ones; page.source
  // says which. Blocking: not on the GUI thread.
  RecordPage page(const RecordFilter& f, const PageKey& after, int limit) const;
  // The same, handed to `done` on the application's main thread unless
  // `ctx` (an object of that thread) is gone by then.
  void page_async(const RecordFilter& f, const PageKey& after, int limit, QObject* ctx,
                  std::function<void(RecordPage)> done) const;
  // The same, with `prepare` run on the page on the reader thread first:
  // what the caller would otherwise do to it on the main thread.
  void page_async(const RecordFilter& f, const PageKey& after, int limit, QObject* ctx,
                  std::function<void(RecordPage&)> prepare, std::function<void(RecordPage)> done) const;
  // Every operation of one serial number (exact, any case), oldest first:
  // the calibration report's data.
  RecordPage tool_ops(const QString& sn) const;
  // Every filtered row, newest first, handed to `sink` page by page without
  // keeping them (false from `sink` stops). False with `error` on failure.
  bool scan(const RecordFilter& f, const std::function<bool(const StoredOp&)>& sink, Source* source = nullptr,
            QString* error = nullptr) const;
  QList<ParamSetFile> paramsets(const QString& sn) const;
  // The latest capability study of a serial number (exact, any case), the
  // server's when it answers; nullopt with `error` empty when there is none.
  std::optional<StoredStudy> latest_study(const QString& sn, Source* source = nullptr, QString* error = nullptr) const;

  // ---- the shared server ----
  SyncStatus sync_status() const;
  // Waits up to `ms` until no row waits for the server; false when some
  // still do (or no server is configured).
  bool wait_synced(int ms) const;

  QString path() const;
  const StoreConfig& config() const;

 Q_SIGNALS:
  // From the sender's thread, whenever the state or the waiting count changes.
  void sync_status_changed(const records::SyncStatus& status);

 private:
  struct Impl;
  explicit Store(std::unique_ptr<Impl> impl);
  // The page statement for a source, made on the reader thread.
  std::function<sql::Stmt(Source)> page_maker(const RecordFilter& f, const PageKey& after, int limit) const;
  std::unique_ptr<Impl> d;
};

// The text of a sync state for the log ("up", "away", ...).
QString sync_state_name(SyncState s);

// The bench name: `configured` when not empty, else the host name.
QString bench_name(const QString& configured);

}  // namespace records

Q_DECLARE_METATYPE(records::SyncStatus)

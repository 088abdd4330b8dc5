#pragma once
// The capability study of one tool at one torque: it runs the tool's
// calibration run N times (N at least 5) and keeps, per run, the tool's
// result (error code, ADC reading) and the torque meter's reading typed by
// the operator, which may come later than the run. A stop, a hardware fault
// (a code above 9), the link's time-out or a lost tool end the study
// incomplete. No widgets: the dialog shows it, the window hands it the
// tool link's results, the records store keeps its record.

#include "link/tool_conn_fwd.h"
#include "quality/capstats.h"
#include "records/certpdf.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace quality {

inline constexpr int CAP_RUNS_DEFAULT = 25;
inline constexpr int CAP_RUNS_MIN = 5;
inline constexpr int CAP_RUNS_MAX = 500;
// Codes above this are hardware faults: the run is stopped at once.
inline constexpr int CAP_LAST_SOFT_ERR = 9;

// What the operator sets, as typed: the study's target and tolerance, and
// the run's own entries (the window's run parameters).
struct CapStudySetup {
  QString target;   // N·m, at most 3 decimals
  QString tol_pct;  // ± % of the target, at most 3 decimals
  int runs = CAP_RUNS_DEFAULT;
  QString speed;         // rpm
  QString rev_ang;       // degrees
  QString delay;         // s, 1 decimal; empty: 0
  QString offset;        // N·m, 3 decimals; empty: 0
  QString auto_rev_ang;  // empty: 0
};

// What start_tool_cali_proc is given, converted as the window's run is.
struct CapProcArgs {
  int cnt = 0;
  int rev_ang = 0;
  int rpm = 0;
  qint64 tor = 0;  // N·m x 1000
  int delay = 0;   // tenths of a second
  qint64 ofs = 0;  // N·m x 1000
  int auto_rev_ang = 0;
};

// The arguments, or why not: the glossary key of the entry at fault.
std::optional<CapProcArgs> cap_proc_args(const CapStudySetup& s, QString* bad_key = nullptr);

// One run of the study.
struct CapRun {
  int no = 0;  // 1 first
  QDateTime time;
  int err = 0;             // the tool's code; 0 fine
  std::optional<int> adc;  // the tool's ADC reading
  QString reading;         // the meter's reading as typed; empty: missing
  std::optional<qint64> reading_milli;
};

enum class CapEnd {
  Running,
  Complete,  // N results arrived
  Stopped,   // the operator stopped it
  Fault,     // a hardware fault code
  TimedOut,  // the link gave up waiting for a result
  Lost,      // the tool's connection went
};
// Glossary key of an end: CAP_END_RUNNING, ...
const char* cap_end_key(CapEnd e);

// What the store keeps and the certificate is drawn from.
struct CapStudyRecord {
  records::CertHeader header;
  records::ToolIdentity tool;
  QString target;  // N·m as typed
  qint64 target_milli = 0;
  QString tol_pct;
  qint64 tol_milli_pct = 0;
  int planned = 0;
  int rpm = 0;
  CapLimits limits;
  QDateTime started;
  QDateTime ended;
  QList<CapRun> runs;
  CapEnd end = CapEnd::Running;
  int fault = 0;  // the code that ended it (Fault, TimedOut)
};

// The figures of a record: one reading per planned run, missing ones and
// runs not made empty; an ended study that is not complete is incomplete.
CapStats cap_record_stats(const CapStudyRecord& r);

class CapStudy final : public QObject {
  Q_OBJECT
 public:
  explicit CapStudy(QObject* parent = nullptr);

  // The time of each run; the system's clock unless a test sets another.
  std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
  // How the run is sent and stopped: by the window's services, which put
  // the run on record before its frame goes out (a throw: nothing was
  // sent); straight to the link when not set.
  std::function<void(const ToolConnPtr& conn, const CapProcArgs& a)> send_run;
  std::function<void(const ToolConnPtr& conn)> send_stop;
  // Why the last start sent nothing when send_run refused it (bad_key is
  // then "REC_NOT_WRITTEN").
  QString send_error;

  // Sends the run of N to the tool. False, with the glossary key of the
  // entry at fault in `bad_key`, when the setup cannot be sent as typed or
  // a study is running; nothing is sent then.
  bool start(const ToolConnPtr& conn, const CapStudySetup& setup, const records::CertHeader& header,
             const records::ToolIdentity& tool, const CapLimits& limits, QString* bad_key = nullptr);
  // Whether the results of `conn` are this study's.
  bool watches(const ToolConnPtr& conn) const;
  bool running() const { return rec.end == CapEnd::Running && tool.lock() != nullptr; }

  // From the tool link, through the window: a result before the last
  // (count_cali_proc), the last one or the link's time-out of the run
  // (finish_cali_task of CALI_PROC), the tool's connection gone.
  void on_run_result(const ToolConnPtr& conn, int err, int adc);
  void on_final_result(const ToolConnPtr& conn, int err, std::optional<int> adc);
  void on_tool_lost(const ToolConnPtr& conn);
  // The operator's stop: the tool stops at once, the study is incomplete.
  void stop();

  // The meter's reading of run `index` (0 first), typed now or later;
  // empty clears it. False, and nothing kept, for a run not made or a text
  // that is not a torque with at most 3 decimals.
  bool set_reading(int index, const QString& text);
  // The first run made without a reading; -1 when none.
  int next_missing() const;

  const CapStudyRecord& record() const { return rec; }
  CapStats stats() const { return cap_record_stats(rec); }

 Q_SIGNALS:
  void signal_started();
  void signal_run_added(int index);
  void signal_reading_changed(int index);
  void signal_ended(quality::CapEnd end);

 private:
  void add_run(int err, std::optional<int> adc);
  void end(CapEnd e, int code = 0);
  void stop_tool(const ToolConnPtr& conn);

  CapStudyRecord rec;
  std::weak_ptr<ToolConn> tool;
};

}  // namespace quality

#pragma once
// The service history of the tools as a journal: an operation is on record
// (as sent) before its frame goes out, kept in the tool's model with its
// row id until the tool answers; the answer (a confirmation, a refusal, a
// time-out, a stop, the connection lost) completes the row. An operation
// that cannot be put on record is not sent.

#include "records/history.h"
#include "records/store.h"
#include "tool/tool_model.h"

#include <functional>
#include <stdexcept>

namespace tool {

// What Set sent for a calibration point.
struct PointSent {
  int point = 0;
  qint64 speed = 0;
  QString target_torque;
  QStringList torques;
  QString average;
  QStringList adcs;
  QString average_adc;
};

// What Start sent for a calibration run.
struct RunSent {
  qint64 count = 0;
  QString torque;
  qint64 speed = 0;
  qint64 rev_angle = 0;
  QString delay;
  QString offset;
  qint64 auto_rev_angle = 0;
};

// The operation a refused request stood for; null for reads and for the
// calibration-mode requests of every admission.
const char* refused_op(const QString& reqid);

// An operation that could not be put on record: nothing was sent.
struct NotRecorded : std::runtime_error {
  explicit NotRecorded(const QString& why) : std::runtime_error(why.toStdString()), why(why) {}
  QString why;
};

// Where the history goes: `begin` commits a sent operation (its row id, or
// none with the reason), `complete` gives a row its result, `record` writes
// an operation whose result is known at once.
struct Journal {
  std::function<std::optional<qint64>(const records::HistoryEntry& e, QString* error)> begin;
  std::function<bool(qint64 id, const records::HistoryEntry& e, QString* error)> complete;
  std::function<std::optional<qint64>(const records::HistoryEntry& e, QString* error)> record;
  // The torques typed for the runs of a completed calibration run.
  std::function<bool(qint64 id, const QList<records::RunTorque>& torques, QString* error)> run_torques;
};

// The run whose reading fills slot `slot` (0 to 2) of the point after a run
// of `runs` runs (runs 1, 2, 3, 4, ... fill slots 0, 1, 2, 0, ...): the
// last one that did; 0 when none.
int run_of_slot(int runs, int slot);

class HistoryService final {
 public:
  HistoryService(Journal journal, std::function<QString()> role);

  // An entry for `op` with the tool's identity and the highest login's role.
  records::HistoryEntry entry(const ToolModel& m, const QString& op) const;

  // Each puts the operation on record before it is sent; NotRecorded when
  // it cannot be (then nothing may be sent).
  void spec_sent(ToolModel& m, const MdMap& spec);
  void counters_sent(ToolModel& m, qint64 cum, qint64 tot);
  void reset_sent(ToolModel& m);
  void task_sent(ToolModel& m, int calid);
  void point_sent(ToolModel& m, const PointSent& p);
  void run_sent(ToolModel& m, const RunSent& r);
  // The request could not be queued after all (a value the record cannot
  // encode): the operation just begun is completed as refused.
  void not_sent(ToolModel& m, const QString& op, const QString& why);
  // One run's reading of the run under way.
  void run_result(ToolModel& m, int err, int adc);
  // Stopped at once: a hardware fault that caused the stop is the result.
  void run_stopped(ToolModel& m);
  // A task the operator stopped with Stop Motor.
  void task_stopped(ToolModel& m);

  void answered(ToolModel& m, const QString& op);
  void write_failed(ToolModel& m, const QString& reqid, int err);
  void cali_result(ToolModel& m, int calid, int err, std::optional<int> adc);
  // The operator typed the torque of slot `slot` (0 to 2) of the point the
  // last run filled: it goes to that run's record. False when no completed
  // run is on record for it (nothing to write).
  bool run_torque_typed(ToolModel& m, int slot, const QString& torque);
  // The tool is gone: what it left unanswered is written as timed out, so a
  // write the tool may have taken is on record.
  void conn_lost(ToolModel& m);

  // After each write: whether it worked and why not.
  std::function<void(bool ok, const QString& error)> on_written;

 private:
  void begin(ToolModel& m, records::HistoryEntry e);
  // Completes what was sent (`kept`), or records `e` when nothing was.
  void finish(const std::optional<SentOp>& kept, const records::HistoryEntry& e);
  void report(bool ok, const QString& error);
  Journal journal;
  std::function<QString()> role;
};

}  // namespace tool

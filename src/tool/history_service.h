#pragma once
// The service history of the tools: what was sent to a tool is kept in its
// model until the tool answers; the answer (a confirmation, a refusal, a
// time-out, a stop, the connection lost) completes it and the entry is
// handed to the records.

#include "records/history.h"
#include "tool/tool_model.h"

#include <functional>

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

class HistoryService final {
 public:
  // Writes one completed entry; false with the reason when it could not.
  using Append = std::function<bool(const records::HistoryEntry& e, QString* error)>;
  HistoryService(Append append, std::function<QString()> role);

  // An entry for `op` with the tool's identity and the highest login's role.
  records::HistoryEntry entry(const ToolModel& m, const QString& op) const;

  void spec_sent(ToolModel& m, const MdMap& spec);
  void counters_sent(ToolModel& m, qint64 cum, qint64 tot);
  void reset_sent(ToolModel& m);
  void task_sent(ToolModel& m, int calid);
  void point_sent(ToolModel& m, const PointSent& p);
  void run_sent(ToolModel& m, const RunSent& r);
  // One run's reading of the run under way.
  void run_result(ToolModel& m, int err, int adc);
  // Stopped at once: a hardware fault that caused the stop is the result.
  void run_stopped(ToolModel& m);
  // A task the operator stopped with Stop Motor.
  void task_stopped(ToolModel& m);

  void answered(ToolModel& m, const QString& op);
  void write_failed(ToolModel& m, const QString& reqid, int err);
  void cali_result(ToolModel& m, int calid, int err, std::optional<int> adc);
  // The tool is gone: what it left unanswered is written as timed out, so a
  // write the tool may have taken is on record.
  void conn_lost(ToolModel& m);

  // After each write: whether it worked and why not.
  std::function<void(bool ok, const QString& error)> on_written;

 private:
  void write(const records::HistoryEntry& e);
  Append append;
  std::function<QString()> role;
};

}  // namespace tool

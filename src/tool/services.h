#pragma once
// The workflow services: each acts on one tool's model and its connection,
// takes values and gives values (never widgets), and keeps the model true to
// what the tool was asked and what it answered. The window asks them, shows
// boxes and binds widgets.

#include "catalogue/speccfg.h"
#include "records/paramset.h"
#include "tool/history_service.h"
#include "tool/tool_model.h"

#include <functional>
#include <optional>

namespace tool {

// ---- spec and factory reset --------------------------------------------------

// Why a factory reset is refused now.
enum class ResetRefusal {
  None,
  NotRead,   // the tool's block was not read
  Mismatch,  // the selected series is not the tool's
  NoWrite,   // no spec write confirmed on this connection
};

class SpecService final {
 public:
  explicit SpecService(HistoryService& history) : history(history) {}
  // Every spec read goes here, so the model knows a read waits.
  void read(ToolModel& m, bool readback);
  // The tool answered a read: the block is the model's.
  void on_read(ToolModel& m);
  // Sends the spec; an encoding fault throws and nothing is queued.
  void write(ToolModel& m, const MdMap& spec);
  void on_written(ToolModel& m);
  void factory_reset(ToolModel& m);
  void on_reset(ToolModel& m);

  // The tool's series differs from the selected one (none selected: no mismatch).
  static bool mismatch(const ToolModel& m, std::optional<qint64> selected_type_num);
  // Factory reset: a block read of the selected series, and a spec write
  // the tool confirmed on this connection.
  static ResetRefusal reset_refusal(const ToolModel& m, std::optional<qint64> selected_type_num);
  static bool reset_allowed(const ToolModel& m, std::optional<qint64> selected_type_num) {
    return reset_refusal(m, selected_type_num) == ResetRefusal::None;
  }
  // The serial number a write would give the tool differs from its own.
  static bool changes_serial(const ToolModel& m, const QString& serial);

 private:
  HistoryService& history;
};

// ---- fastening counters ----------------------------------------------------------

enum class CounterRefusal {
  None,
  NotWritable,    // no login that may write them
  NotRead,        // this tool's counters were not read (or changed since)
  Invalid,        // an entry is not a count
  CumAboveTotal,  // the count since maintenance would exceed the total
};

class CounterService final {
 public:
  explicit CounterService(HistoryService& history) : history(history) {}
  void read(ToolModel& m);
  // Why a write of these entries is refused now, or None.
  static CounterRefusal refusal(const ToolModel& m, std::optional<qint64> cum, std::optional<qint64> tot,
                                bool writable);
  // A maintainer's write reads the tool's own total first; a higher level
  // sends both counts as typed.
  void write(ToolModel& m, qint64 cum, qint64 tot, bool maintainer);
  // A read answered. For the maintainer's write the count goes out with the
  // total just read, when the rule still holds; what it gives back is the
  // refusal (None when sent or when no write waited).
  CounterRefusal on_read(ToolModel& m, bool reread_to_write);
  void on_written(ToolModel& m);

 private:
  void send(ToolModel& m, qint64 cum, qint64 tot);
  HistoryService& history;
};

// ---- calibration tasks, points and runs --------------------------------------------

// What Set sends: the point number and the four converted values.
struct MeasPoint {
  int cali_no = 0;
  int rpm = 0;
  qint64 tor = 0;
  qint64 meas_tor = 0;
  int meas_adc = 0;
};

// What Start sends, converted.
struct ProcArgs {
  int cnt = 0;
  int rev_ang = 0;
  int rpm = 0;
  qint64 tor = 0;
  int delay = 0;
  qint64 ofs = 0;
  int auto_rev_ang = 0;
};

class CaliService final {
 public:
  explicit CaliService(HistoryService& history) : history(history) {}
  void start_task(ToolModel& m, int calid);
  // An encoding fault throws and nothing is queued.
  void set_point(ToolModel& m, const MeasPoint& p, const PointSent& what);
  void start_run(ToolModel& m, const ProcArgs& a, const RunSent& what);
  void stop_run(ToolModel& m, int mode);
  // The tool took the point's values; its result follows.
  void on_point_conf(ToolModel& m);
  // A task, point or end-of-run result (or the link's time-out of one):
  // false when nobody asked for it, and then nothing changes.
  bool on_result(ToolModel& m, int calid, int err, std::optional<int> adc);
  // One run's intermediate result; false when no run of the tool is watched.
  bool on_count(ToolModel& m, int err, int adc);
  // Runs 1, 2, 3, 4, ... fill the ADC readings 1, 2, 3, 1, ... of the
  // current point: the index (0 to 2) of the reading run `run_no` filled.
  static int put_run_reading(ToolModel& m, int run_no, int err, int adc);

 private:
  HistoryService& history;
};

// ---- parameter-set backup ------------------------------------------------------------

class BackupService final {
 public:
  struct Env {
    std::function<QString()> data_dir;
    std::function<QString()> role;
    std::function<const SpecCfg&()> specs;
    std::function<QString()> version;
  };
  using Send = std::function<void(ToolModel& m, const QString& saved)>;
  BackupService(SpecService& spec, Env env) : spec(spec), env(std::move(env)) {}

  // Saves the tool's block as last read (`cause`: what for), then runs
  // `send`. A block never read, or changed since its read, is read first
  // and the change goes on when it is in; a change while another is held
  // replaces it. A failed save sends nothing (`on_failed`).
  void backup_then_send(ToolModel& m, const QString& cause, Send send);
  // The block is in: the held change goes on when the tool is still the
  // selected one and the read came within `max_wait_ms`; else it is dropped.
  void on_block_read(ToolModel& m, bool selected, qint64 max_wait_ms);
  void drop(ToolModel& m) { m.held.reset(); }
  paramset::Saved save(ToolModel& m, const QString& cause) const;

  std::function<void(ToolModel& m, const QString& cause, const paramset::Saved& saved)> on_failed;
  std::function<void(ToolModel& m, const QString& cause, bool late)> on_dropped;
  std::function<void(const QString& msg)> log;

 private:
  SpecService& spec;
  Env env;
};

}  // namespace tool

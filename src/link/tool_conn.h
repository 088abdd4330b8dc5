#pragma once
// One connected tool: its TCP connection, what is known of it, the state of
// the calibration work running on it, and the operations that queue
// requests to it. Nothing here writes to the socket: every operation puts
// one request into the manager's queue for this connection.

#include "link/conn.h"
#include "link/mctimer.h"
#include "link/mdata.h"
#include "link/tool_conn_fwd.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class ToolConnManager;

inline constexpr double SECS_START_COMM_DELAY = 0.5;
inline constexpr double SECS_COMMOM_TIMEOUT = 5;
inline constexpr double SECS_CALI_TASK_TIMEOUT = 3;
inline constexpr double SECS_CALI_PWM_TIMEOUT = 25;
inline constexpr double SECS_CALI_PROC_TIMEOUT = 25;

// One kind of request: its log name, message id, body and answer reader.
struct CommReq {
  QString name;
  int msgid = 0;
  // The body; empty when the caller supplies it. Called when queued, so a
  // body made of the time of day is fresh.
  std::function<QByteArray()> data;
  // The record decoded from frame offset 5, or null when `reader` is used.
  std::function<MemData&()> md;
  // Reads the whole answer frame; used when `md` is null.
  std::function<MdMap(const QByteArray& frame)> reader;
};

// Request kinds keyed by request id ("SpecReq", "MtReq", ...).
const std::map<QString, CommReq>& comm_reqs();

// Not empty, no "?" (a damaged field decodes with "?"), ASCII only.
bool is_valid_sn(const QString& text);

class ToolConn final : public DumpableConn, public std::enable_shared_from_this<ToolConn> {
 public:
  ToolConn(const ToolConn&) = delete;
  ToolConn& operator=(const ToolConn&) = delete;
  ToolConn(ToolConnManager* mngr, QString cid, std::unique_ptr<NetSock> sock);
  QString class_name() const override { return QStringLiteral("ToolConn"); }

  // Server side: arms the start delay; cancels the pending timer.
  void start() override;
  void close() override;

  void start_comm();
  void request_tool_info();
  void request_tool_verinfo();
  void request_tool_mtinfo(bool after_to_write = false);
  void request_tool_specinfo(bool readback = false);
  // cum: the cumulative count (Total_Trq_Cnt); tot: the total (Total_Cnt).
  void update_tool_mtinfo(qint64 cum, qint64 tot);
  void update_tool_specinfo(const MdMap& spec);
  void start_tool_cali_task(int calid);
  void conf_tool_cali_meas(int cali_no, int rpm, qint64 tor, qint64 meas_tor, int meas_adc);
  void start_tool_cali_proc(int cnt, int revang, int rpm, qint64 tor, int delay, qint64 ofs, int autorev);
  void stop_tool_cali_proc(int mode);
  void close_cali_mode();
  void factory_reset();

  // Watchdogs of the calibration work (armed by the manager's handlers).
  void arm_cali_task_watchdog(int calid);
  void arm_cali_proc_watchdog();
  void handle_tool_cali_task_timeout();
  void handle_tool_cali_proc_timeout();
  void cancel_timer();

  ToolConnManager& manager() const { return *mngr; }

  QString comm_name = QStringLiteral("inited");
  McTimerPtr timer;
  bool cali_mode_on = false;
  std::optional<int> wait_task;
  bool cali_proc_finish_req = false;
  // The run was stopped at once: what still comes of it is logged and changes nothing.
  bool cali_proc_stopped = false;
  int cali_proc_countdown = 0;
  int cali_proc_cnt = 0;
  // Run watchdog: SECS_CALI_PROC_TIMEOUT plus the run's delay between runs.
  double cali_proc_wait_secs = SECS_CALI_PROC_TIMEOUT;
  bool lever_full_cali_done = false;
  bool lever_loosen_cali_done = false;
  bool push_full_cali_done = false;
  int spec_update_cnt = 0;
  std::optional<MdMap> spec;
  std::optional<MdMap> mtcnt;
  std::optional<MdMap> auth;
  std::optional<QString> mac;

 private:
  void arm_timer(const QString& fname, double delay, void (ToolConn::*handler)());
  ToolConnManager* mngr;
};

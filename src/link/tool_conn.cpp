/*
 * Implements what one connected tool can be asked to do. Each operation builds a body, mostly
 * through a message record shared by all connections, and hands it to the manager's queue with the
 * handler to run on the answer; results come back through that handler, not as return values. The
 * connection holds one timer, used first for the start delay and later as the watchdog of
 * calibration work, so arming it for one purpose ends the other. Run state is set here when a run
 * is queued, then advanced by the manager as results arrive.
 */
#include "link/tool_conn.h"

#include "link/tcpserv.h"
#include "link/tool_ccmd.h"
#include "link/tool_conn_manager.h"
#include "link/tool_mdata.h"

using namespace tool_ccmd;

namespace {

// The record is shared, but dumps() turns it into bytes at once, so a later call with another id
// does not alter a body already queued.
QByteArray task_body(int calid) {
  MemData& md = cali_task_md();
  md.set(QStringLiteral("cali_id"), calid);
  return md.dumps();
}

QString quoted(const QString& s) { return QLatin1Char('\'') + s + QLatin1Char('\''); }

}  // namespace

// Built on first use and constant afterwards, so queued entries can keep a pointer to their row. A
// row without a body function relies on the caller for the body, and each row has either a record
// or a reader for the answer: the two block reads use the reader, the rest decode a record.
const std::map<QString, CommReq>& comm_reqs() {
  static const std::map<QString, CommReq> table = [] {
    auto rec = [](MemData& (*f)()) { return std::function<MemData&()>(f); };
    // Wraps the getter, not its result: the prebuilt body is made when the first such request is
    // queued, and the returned reference is copied into a value.
    auto fixed = [](const QByteArray& (*f)()) { return std::function<QByteArray()>([f] { return f(); }); };
    // make_authen_data is overloaded, so a lambda picks the form without arguments; the time is
    // then taken at each call.
    auto authen = std::function<QByteArray()>([] { return make_authen_data(); });
    auto read_rsp = std::function<MdMap(const QByteArray&)>(parse_c_read_rsp);
    std::map<QString, CommReq> t;
    t["SpecReq"] = {QStringLiteral("請求起子參數(ID2_Sys)"), CMSG_C_READ, fixed(id2_sys_req), {}, read_rsp};
    t["MtReq"] = {QStringLiteral("請求維護參數(ID6_Mt)"), CMSG_C_READ, fixed(id6_mt_req), {}, read_rsp};
    t["VerReq"] = {QStringLiteral("請求版本資訊(連線識別)"), CMSG_AUTHEN, authen, rec(authen_md), {}};
    t["MtUpdate"] = {QStringLiteral("設定維護參數(ID6_Mt)"), CMSG_C_WRITE, {}, rec(c_write_rsp_md), {}};
    t["SpecUpdate"] = {QStringLiteral("設定起子參數(ID2_Sys)"), CMSG_C_WRITE, {}, rec(c_write_rsp_md), {}};
    t["FactoryReset"] = {QStringLiteral("重置出廠設定"), CMSG_CTRL, fixed(factory_reset_req), rec(ctrl_md), {}};
    t["CaliTaskSet"] = {QStringLiteral("起始校正項目"), CMSG_CALI, {}, rec(cali_task_md), {}};
    t["CaliProcSet"] = {QStringLiteral("起始校正行程"), CMSG_CALI, {}, rec(cali_proc_md), {}};
    t["CaliProcStop"] = {QStringLiteral("停止校正行程"), CMSG_CALI, {}, rec(cali_proc_stop_md), {}};
    t["CaliMeasSet"] = {QStringLiteral("設定校正計算"), CMSG_CALI, {}, rec(cali_meas_md), {}};
    return t;
  }();
  return table;
}

// The manager compares serials between connections only when this holds, so that two tools with
// damaged or empty serials are not reported as the same one.
bool is_valid_sn(const QString& text) {
  if (text.isEmpty() || text.contains(QLatin1Char('?'))) return false;
  for (QChar c : text)
    if (c.unicode() > 127) return false;
  return true;
}

ToolConn::ToolConn(ToolConnManager* m, QString cid_, std::unique_ptr<NetSock> sock_)
    : DumpableConn(m, std::move(cid_), std::move(sock_)), mngr(m) {}

// Replaces whatever timer is pending. Handlers take no arguments, so what they need, such as the
// awaited task, is read from the connection when they run.
void ToolConn::arm_timer(const QString& fname, double delay, void (ToolConn::*handler)()) {
  cancel_timer();
  // A weak pointer keeps a pending timer from holding the connection alive; once it is gone the
  // callback does nothing. The object must already be owned by a shared_ptr here, so arming from
  // the constructor would give a timer that never reaches its handler.
  std::weak_ptr<ToolConn> self = weak_from_this();
  timer = serv->tmrque.add_timeout(TimerFunc(QStringLiteral("ToolConn.") + fname,
                                             [self, handler] {
                                               if (auto c = self.lock()) ((*c).*handler)();
                                             }),
                                   delay);
}

void ToolConn::cancel_timer() {
  if (timer) timer->cancel();
  timer.reset();
}

void ToolConn::start() { arm_timer(QStringLiteral("start_comm"), SECS_START_COMM_DELAY, &ToolConn::start_comm); }

// Ends the timer only. The registration and any queued requests are dropped later by the manager's
// kick-out.
void ToolConn::close() {
  cancel_timer();
  debug(QStringLiteral("連線關閉完成"));
}

// The first request opens calibration mode. Its answer leads to admit_conn, which makes the tool
// known to the worker and queues the information reads.
void ToolConn::start_comm() {
  timer.reset();
  debug(QStringLiteral("連線通訊開始"));
  mngr->add_conn_comm(*this, QStringLiteral("CaliTaskSet"), task_body(CALI_MODE), SECS_COMMOM_TIMEOUT, std::nullopt,
                      QStringLiteral("開啟校正模式"), &ToolConnManager::admit_conn);
}

// Called from admit_conn, after the tool has answered the opening of calibration mode, which is
// why the flag can be set here. The three reads leave in this order, each after the answer to the
// one before.
void ToolConn::request_tool_info() {
  cali_mode_on = true;
  request_tool_verinfo();
  request_tool_mtinfo();
  request_tool_specinfo();
}

void ToolConn::request_tool_verinfo() {
  // Cleared when the read is queued, so an old identity is not taken for the new one while the
  // answer is pending. The counters and spec below are handled alike.
  auth.reset();
  mngr->add_conn_comm(*this, QStringLiteral("VerReq"), std::nullopt, SECS_COMMOM_TIMEOUT, std::nullopt, std::nullopt,
                      &ToolConnManager::on_conn_verinfo_fetched);
}

// The flag travels with the request and is given to the worker with the counters once they are
// read.
void ToolConn::request_tool_mtinfo(bool after_to_write) {
  mtcnt.reset();
  mngr->add_conn_comm(*this, QStringLiteral("MtReq"), std::nullopt, SECS_COMMOM_TIMEOUT, std::nullopt, std::nullopt,
                      &ToolConnManager::on_conn_mtinfo_fetched, {after_to_write, {}});
}

void ToolConn::request_tool_specinfo(bool readback) {
  spec.reset();
  mngr->add_conn_comm(*this, QStringLiteral("SpecReq"), std::nullopt, SECS_COMMOM_TIMEOUT, std::nullopt, std::nullopt,
                      &ToolConnManager::on_conn_specinfo_fetched, {readback, {}});
}

// The written values reach `mtcnt` only when the tool confirms the write
// (on_conn_mtinfo_update), so a rejected write leaves what was read.
void ToolConn::update_tool_mtinfo(qint64 cum, qint64 tot) {
  const MdMap counters{{QStringLiteral("Total_Cnt"), tot}, {QStringLiteral("Total_Trq_Cnt"), cum}};
  debug(QStringLiteral("update_tool_mtinfo: ") + counters.dump());
  MemData& md = tool_mdata::id6_mt_md();
  // Keeps the record's values so that a failed dump can be undone; other connections use the same
  // record.
  const MdMap before = md.to_map();
  md.update(counters);
  QByteArray data;
  try {
    data = md.dumps();
  } catch (...) {
    md.update(before);  // a value that does not fit queues nothing and leaves the record as it was
    throw;
  }
  mngr->add_conn_comm(*this, QStringLiteral("MtUpdate"),
                      make_c_write_req(BLOCK_ID6_MT, 0, tool_mdata::BLK_MT_SIZE, data), SECS_COMMOM_TIMEOUT,
                      std::nullopt, std::nullopt, &ToolConnManager::on_conn_mtinfo_update, {false, counters});
}

void ToolConn::update_tool_specinfo(const MdMap& values) {
  debug(QStringLiteral("update_tool_specinfo: ") + values.dump());
  MemData& md = tool_mdata::spec_md();
  // The record is shared by all tools, so what it last held may be another
  // tool's spec: keys the map lacks are this tool's own values from its last
  // read, and without a read the map must hold the whole spec.
  MdMap full;
  // Example: with a spec read and a map of one key, that key comes from the map and the rest from
  // this tool's last read. With no read, the first key absent from the map throws, before the
  // shared record is touched.
  for (const QString& key : md.keys()) {
    if (spec && spec->contains(key)) full.insert(key, spec->value(key));
    else if (!values.contains(key))
      throw MdError(QStringLiteral("update_tool_specinfo: %1 not given and not read from the tool").arg(key));
  }
  // Merged last, so given values win over those read.
  full.merge(values);
  const MdMap before = md.to_map();
  md.update(full);
  QByteArray data;
  try {
    data = md.dumps();
  } catch (...) {
    md.update(before);
    throw;
  }
  // Only the caller's values go along as written, so the confirmation changes just those keys in
  // the stored spec.
  mngr->add_conn_comm(*this, QStringLiteral("SpecUpdate"),
                      make_c_write_req(BLOCK_ID2_SYS, 0, tool_mdata::BLK_SPEC_SIZE, data), SECS_COMMOM_TIMEOUT,
                      std::nullopt, std::nullopt, &ToolConnManager::on_conn_specinfo_update, {false, values});
}

// Neither the awaited task nor the watchdog is set here: both wait for the tool's answer, so time
// spent in the queue does not count against the task.
void ToolConn::start_tool_cali_task(int calid) {
  mngr->add_conn_comm(*this, QStringLiteral("CaliTaskSet"), task_body(calid), SECS_COMMOM_TIMEOUT, std::nullopt,
                      get_calid_name(calid), &ToolConnManager::on_conn_calitask_started);
}

void ToolConn::conf_tool_cali_meas(int cali_no, int rpm, qint64 tor, qint64 meas_tor, int meas_adc) {
  MemData& md = cali_meas_md();
  md.update({{QStringLiteral("cali_no"), cali_no},
             {QStringLiteral("rpm"), rpm},
             {QStringLiteral("tor"), tor},
             {QStringLiteral("meas_tor"), meas_tor},
             {QStringLiteral("meas_adc"), meas_adc}});
  mngr->add_conn_comm(*this, QStringLiteral("CaliMeasSet"), md.dumps(), SECS_COMMOM_TIMEOUT, std::nullopt, std::nullopt,
                      &ToolConnManager::on_conn_calimeas_conf);
}

// `cnt` is the number of results expected. With 3, the first leaves 2, the second leaves 1 and
// queues a counted stop, and the third finishes the run. With 1 the stop is queued as soon as the
// start is answered. A count of 0 goes to -1 and passes by the test for 1, so it leads to no
// counted stop.
void ToolConn::start_tool_cali_proc(int cnt, int revang, int rpm, qint64 tor, int delay, qint64 ofs, int autorev) {
  MemData& md = cali_proc_md();
  md.update({{QStringLiteral("rev_ang"), revang},
             {QStringLiteral("rpm"), rpm},
             {QStringLiteral("tor"), tor},
             {QStringLiteral("delay"), delay},
             {QStringLiteral("tor_ofs"), ofs},
             {QStringLiteral("auto_rev_ang"), autorev}});
  const QByteArray body = md.dumps();  // a value that does not fit leaves the run state alone
  cali_proc_countdown = cnt;
  cali_proc_cnt = 0;
  cali_proc_finish_req = false;
  cali_proc_stopped = false;
  // The tool waits `delay` tenths of a second between runs, so a result may
  // come that much later than the run itself.
  cali_proc_wait_secs = SECS_CALI_PROC_TIMEOUT + delay / 10.0;
  mngr->add_conn_comm(*this, QStringLiteral("CaliProcSet"), body, SECS_COMMOM_TIMEOUT, std::nullopt, std::nullopt,
                      &ToolConnManager::on_conn_caliproc_started);
}

// A counted stop lets one more result through, which then finishes the run; an immediate stop
// makes the manager ignore later run results.
void ToolConn::stop_tool_cali_proc(int mode) {
  cancel_timer();
  cali_proc_finish_req = (mode == CALI_STOP_COUNT);
  if (mode == CALI_STOP_IMMED) {
    // The run is over: a result crossing the stop on the wire must not
    // start a counted stop or a new wait for the run's end.
    cali_proc_stopped = true;
    if (wait_task == CALI_PROC) wait_task.reset();
  }
  MemData& md = cali_proc_stop_md();
  md.set(QStringLiteral("stop_mode"), mode);
  mngr->add_conn_comm(*this, QStringLiteral("CaliProcStop"), md.dumps(), SECS_COMMOM_TIMEOUT, std::nullopt,
                      std::nullopt, &ToolConnManager::on_conn_caliproc_stopped);
  // After a counted stop one more result is due: keep watching for it.
  if (cali_proc_finish_req && wait_task == CALI_PROC) arm_cali_proc_watchdog();
}

void ToolConn::close_cali_mode() {
  mngr->add_conn_comm(*this, QStringLiteral("CaliTaskSet"), task_body(CALI_MODE_END), SECS_COMMOM_TIMEOUT, std::nullopt,
                      QStringLiteral("關閉校正模式"), &ToolConnManager::on_conn_cali_mode_closed);
}

void ToolConn::factory_reset() {
  mngr->add_conn_comm(*this, QStringLiteral("FactoryReset"), std::nullopt, SECS_COMMOM_TIMEOUT, std::nullopt,
                      std::nullopt, &ToolConnManager::on_conn_factory_reset);
}

// The PWM task gets 25 seconds, the others 3.
void ToolConn::arm_cali_task_watchdog(int calid) {
  const double secs = calid == CALI_PWM ? SECS_CALI_PWM_TIMEOUT : SECS_CALI_TASK_TIMEOUT;
  arm_timer(QStringLiteral("handle_tool_cali_task_timeout"), secs, &ToolConn::handle_tool_cali_task_timeout);
}

// The wait was worked out when the run was queued: a delay of 30 tenths gives 25 + 3 = 28 seconds.
void ToolConn::arm_cali_proc_watchdog() {
  arm_timer(QStringLiteral("handle_tool_cali_proc_timeout"), cali_proc_wait_secs,
            &ToolConn::handle_tool_cali_proc_timeout);
}

void ToolConn::handle_tool_cali_task_timeout() {
  timer.reset();
  // Copied before it is cleared, because the log and the worker still need the id. The state is
  // cleared first so that the worker is told when nothing is awaited any more.
  const std::optional<int> task = wait_task;
  wait_task.reset();
  const int calid = task.value_or(0);
  error(QStringLiteral("校正項目 task=%1 等待結果逾時").arg(quoted(get_calid_name(calid))));
  mngr->work().finish_cali_task(shared_from_this(), calid, ERR_CALI_TASK_TIMEOUT, std::nullopt);
}

void ToolConn::handle_tool_cali_proc_timeout() {
  timer.reset();
  // The id falls back to the run itself when no task is recorded.
  const int calid = wait_task.value_or(CALI_PROC);
  wait_task.reset();
  error(QStringLiteral("校正行程等待結果逾時"));
  mngr->work().finish_cali_task(shared_from_this(), calid, ERR_CALI_PROC_TIMEOUT, std::nullopt);
}

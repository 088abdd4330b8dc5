// The window as the tool link's worker: the tool link reports every event of
// a tool through these calls, on the GUI thread inside one server cycle. The
// window keeps the admitted tools in `conns`; what each workflow shows for a
// report is built on top of these entry points.

#include "mainwin.h"

#include "link/tool_conn.h"

void MainWin::log_worker_call(const QString& call, const ToolConnPtr& conn, const QString& more) const {
  if (!logr) return;
  const QString cid = conn ? conn->cid : QStringLiteral("-");
  logr->debug(
      QStringLiteral("worker %1(%2)%3").arg(call, cid, more.isEmpty() ? QString() : QStringLiteral(" ") + more));
}

void MainWin::add_tool_conn(const ToolConnPtr& conn) {
  log_worker_call(QStringLiteral("add_tool_conn"), conn);
  conns.insert(conn->cid, conn);
}

void MainWin::remove_tool_conn(const ToolConnPtr& conn) {
  log_worker_call(QStringLiteral("remove_tool_conn"), conn);
  conns.remove(conn->cid);
  // A shutdown waiting for confirmations also completes when the last tool
  // still in calibration mode goes away without confirming.
  if (serv_open() && !btnShutdown->isEnabled() && !serv_shutdown) {
    for (const auto& c : std::as_const(conns))
      if (c->cali_mode_on) return;
    serv_shutdown = true;
  }
}

void MainWin::update_tool_conn_vers(const ToolConnPtr& conn) {
  log_worker_call(QStringLiteral("update_tool_conn_vers"), conn);
}

void MainWin::update_tool_conn_mtcnt(const ToolConnPtr& conn, bool reread_to_write_cum) {
  log_worker_call(QStringLiteral("update_tool_conn_mtcnt"), conn,
                  QStringLiteral("reread_to_write_cum=%1").arg(reread_to_write_cum));
}

void MainWin::update_tool_conn_spec(const ToolConnPtr& conn, bool readback) {
  log_worker_call(QStringLiteral("update_tool_conn_spec"), conn, QStringLiteral("readback=%1").arg(readback));
}

void MainWin::on_tool_conn_mtcnt_update(const ToolConnPtr& conn) {
  log_worker_call(QStringLiteral("on_tool_conn_mtcnt_update"), conn);
}

void MainWin::on_tool_conn_spec_update(const ToolConnPtr& conn) {
  log_worker_call(QStringLiteral("on_tool_conn_spec_update"), conn);
}

void MainWin::on_tool_conn_meas_conf(const ToolConnPtr& conn) {
  log_worker_call(QStringLiteral("on_tool_conn_meas_conf"), conn);
}

void MainWin::count_cali_proc(const ToolConnPtr& conn, int calid, int err, int adc) {
  log_worker_call(QStringLiteral("count_cali_proc"), conn,
                  QStringLiteral("calid=%1 err=%2 adc=%3").arg(calid).arg(err).arg(adc));
}

void MainWin::finish_cali_task(const ToolConnPtr& conn, int calid, int err, std::optional<int> adc) {
  log_worker_call(QStringLiteral("finish_cali_task"), conn,
                  QStringLiteral("calid=%1 err=%2 adc=%3")
                      .arg(calid)
                      .arg(err)
                      .arg(adc ? QString::number(*adc) : QStringLiteral("none")));
}

void MainWin::on_tool_conn_factory_reset(const ToolConnPtr& conn) {
  log_worker_call(QStringLiteral("on_tool_conn_factory_reset"), conn);
}

void MainWin::post_serv_conn_limit_reached(const QString& cid, int limit) {
  if (logr) logr->debug(QStringLiteral("worker post_serv_conn_limit_reached(%1, %2)").arg(cid).arg(limit));
}

void MainWin::on_tool_conn_comm_failed(const ToolConnPtr& conn, const QString& reqid, int err) {
  log_worker_call(QStringLiteral("on_tool_conn_comm_failed"), conn, QStringLiteral("%1 err=%2").arg(reqid).arg(err));
}

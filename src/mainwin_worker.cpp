// The window as the tool link's worker: the tool link reports every event of
// a tool through these calls, on the GUI thread inside one server cycle. Each
// workflow handles its own reports in its own file; what stays here are the
// reports of the calibration work, which only log until that workflow is
// built on them.

#include "mainwin.h"

#include "link/tool_conn.h"

void MainWin::log_worker_call(const QString& call, const ToolConnPtr& conn, const QString& more) const {
  if (!logr) return;
  const QString cid = conn ? conn->cid : QStringLiteral("-");
  logr->debug(
      QStringLiteral("worker %1(%2)%3").arg(call, cid, more.isEmpty() ? QString() : QStringLiteral(" ") + more));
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

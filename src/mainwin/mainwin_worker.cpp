// The window as the tool link's worker: the tool link reports every event of
// a tool through these calls, on the GUI thread inside one server cycle. Each
// workflow handles its own reports in its own file (the calibration results
// in mainwin_calitask, mainwin_calimeas and mainwin_caliproc); what stays
// here is the log line each of them writes.

#include "mainwin/mainwin.h"

#include "link/tool_conn.h"

void MainWin::log_worker_call(const QString& call, const ToolConnPtr& conn, const QString& more) const {
  if (!logr) return;
  const QString cid = conn ? conn->cid : QStringLiteral("-");
  logr->debug(
      QStringLiteral("worker %1(%2)%3").arg(call, cid, more.isEmpty() ? QString() : QStringLiteral(" ") + more));
}

// The service history and the calibration report: one line appended to the
// user's history file as the tool answers each operation that changes or
// calibrates it (what was sent is kept until then), the status-bar warning
// when the file cannot be written (the operation goes on), the history
// dialog and the report of the selected tool, both from the spec table's
// context menu.

#include "mainwin/mainwin.h"
#include "mainwin/mainwin_guard.h"
#include "mainwin/mainwin_tools.h"

#include "base/env.h"
#include "base/secrets.h"
#include "base/vertag.h"
#include "catalogue/speccfg.h"
#include "i18n/lang.h"
#include "link/tool_ccmd.h"
#include "link/tool_conn.h"
#include "link/tool_mdata.h"
#include "qtx/spinner.h"
#include "records/calreport.h"
#include "records/histview.h"
#include "records/store.h"
#include "records/storeconf.h"
#include "utils/safefile.h"
#include "utils/utils.h"
#include "views/histbox.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QStatusBar>
#include <QSysInfo>
#include <QTimer>

using namespace records;
using tool_ccmd::CALI_MEAS;
using tool_ccmd::CALI_PROC;

namespace {

QString op_text(const QString& op) { return fent(QStringLiteral("HIST_OP_") + op.toUpper()); }

// The result as the view shows it, in the current language.
QString result_text(const HistoryEntry& e) {
  if (e.result == QLatin1String(HIST_RES_ERROR)) {
    const bool cali = e.op == QLatin1String(HIST_OP_CALI_TASK) || e.op == QLatin1String(HIST_OP_POINT_SET) ||
                      e.op == QLatin1String(HIST_OP_CALI_RUN);
    QString msg = cali ? tool_ccmd::fent_calerr_ent([](const QString& k) { return fent(k); }, e.err) : QString();
    if (msg.isEmpty()) msg = e.err_text;
    return fent(QStringLiteral("HIST_RES_ERROR"), {{QStringLiteral("err"), e.err}, {QStringLiteral("msg"), msg}});
  }
  return fent(QStringLiteral("HIST_RES_") + e.result.toUpper());
}

}  // namespace

// ---- the file ------------------------------------------------------------------

QString MainWin::history_path() const {
  const QString dir = user_data_dir();
  return dir.isEmpty() ? QString() : QDir(dir).filePath(QString::fromLatin1(DOC_HISTORY));
}

void MainWin::open_records() {
  const QString dir = user_data_dir();
  if (dir.isEmpty()) {
    records_problem = QStringLiteral("no user data folder");
    log_error(QStringLiteral("records store not opened: %1").arg(records_problem));
    return;
  }
  QString problem;
  records::StoreConfig cfg =
      records::store_config(dir, opts.deploy_path.value_or(env().PATH_DEPLOY),
                            conf->get_text(QStringLiteral("bench_name")).value_or(QString()), &problem);
  if (!problem.isEmpty()) log_error(problem);
  const Logr log = logr;
  cfg.log = [log](bool error, const QString& line) {
    if (!log) return;
    if (error) log->error(line);
    else log->debug(line);
  };
  records::OpenReport report;
  QString error;
  store = records::Store::open(cfg, &report, &error);
  if (!store) {
    records_problem = error;
    log_error(QStringLiteral("records store not opened: %1").arg(error));
    return;
  }
  // Once the form is up; at the first opening the constructor does it then.
  if (lbCurrTime) show_records_state();
  if (!report.moved_aside.isEmpty()) {
    // Told once the window is up.
    const QString moved = report.moved_aside;
    QTimer::singleShot(0, this, [this, moved] {
      open_errbox(fent(QStringLiteral("REC_MOVED_ASIDE"), {{QStringLiteral("path"), moved.toHtmlEscaped()}}),
                  fent(QStringLiteral("ERROR")), 0);
    });
  }
}

void MainWin::show_records_state() {
  if (!store || store->config().server.trimmed().isEmpty()) {
    if (lbRecords) lbRecords->clear();
    return;
  }
  // The shared server's state and the rows waiting for it, as they change.
  // Made after the form, whose status bar replaces the one before it (and
  // every label in that).
  if (!lbRecords) {
    lbRecords = new QLabel(this);
    lbRecords->setObjectName(QStringLiteral("lbRecords"));
    lbRecords->setTextFormat(Qt::PlainText);
    lbRecords->setContentsMargins(0, 0, 16, 0);
    statusBar()->insertPermanentWidget(0, lbRecords);
  }
  lbRecords->setText(records::sync_status_text(store->sync_status()));
  connect(store.get(), &records::Store::sync_status_changed, lbRecords,
          [this](const records::SyncStatus& st) { lbRecords->setText(records::sync_status_text(st)); });
}

void MainWin::tell_not_sent(const std::exception& ex) {
  if (loading) loading->stop();
  if (const auto* nr = dynamic_cast<const tool::NotRecorded*>(&ex)) {
    open_errbox(fent(QStringLiteral("REC_NOT_WRITTEN"), {{QStringLiteral("err"), nr->why.toHtmlEscaped()}}),
                fent(QStringLiteral("ERROR")), 0);
    return;
  }
  open_errbox(fent(QStringLiteral("WRITE_ERR")) + QStringLiteral(":\n") + QString::fromUtf8(ex.what()).toHtmlEscaped());
}

void MainWin::on_history_written(bool ok, const QString& error) {
  if (ok) {
    if (history_failing) status_msg(QString());
    history_failing = false;
    return;
  }
  log_error(QStringLiteral("service history not written: %1").arg(error));
  history_failing = true;
  status_msg(fent(QStringLiteral("HIST_NOT_KEPT"), {{QStringLiteral("err"), error}}));
}

// ---- the menu, the dialog and the report -----------------------------------------

void MainWin::setup_history_menu() {
  actHistory = spec_menu->addAction(QString());
  actHistory->setObjectName(QStringLiteral("actHistory"));
  actCaliReport = spec_menu->addAction(QString());
  actCaliReport->setObjectName(QStringLiteral("actCaliReport"));
  connect(actHistory, &QAction::triggered, this, guard_void(this, "open_history", [this] { open_history(); }));
  connect(actCaliReport, &QAction::triggered, this,
          guard_void(this, "on_cali_report_clicked", [this] { on_cali_report_clicked(); }));
  connect(spec_menu, &QMenu::aboutToShow, this, [this] { retranslate_history_menu(); });
  retranslate_history_menu();
  setup_quality_menu();
}

void MainWin::retranslate_history_menu() {
  actHistory->setText(fent(QStringLiteral("ACT_HISTORY")));
  actCaliReport->setText(fent(QStringLiteral("ACT_CALI_REPORT")));
  actCaliReport->setEnabled(selected_conn() != nullptr);
}

void MainWin::open_history() {
  if (!histbox) {
    histbox = new HistBox(this);
    histbox->query = [this](const HistQuery& q) { return history_table(q); };
    if (store) histbox->use_store(store.get());
    histbox->export_csv = [](const QString& path, const QList<QStringList>& rows, QString* error) {
      return write_csv(path, rows, error);
    };
    histbox->tell = [this](bool ok, const QString& text) {
      if (ok) open_infobox(text);
      else open_errbox(text, fent(QStringLiteral("ERROR")));
    };
  }
  histbox->show();
  histbox->raise();
}

const HistoryRead& MainWin::history_read() const {
  const QString path = history_path();
  const QFileInfo info(path);
  const qint64 size = info.exists() ? info.size() : -1;
  const QDateTime mtime = info.exists() ? info.lastModified() : QDateTime();
  if (path != hist_cache.path || size != hist_cache.size || mtime != hist_cache.mtime || size < 0)
    hist_cache = HistCache{path, size, mtime, read_history(path)};
  return hist_cache.read;
}

HistTable MainWin::history_table(const HistQuery& q) const {
  HistTable t;
  for (const char* key : {"HIST_TIME", "SN", "MODEL", "SERIES", "HIST_CID", "REPORT_MAC", "PCB_VER", "HIST_OP",
                          "REPORT_RESULT", "REPORT_ROLE", "HIST_PARAMS"})
    t.headers.append(fent(QString::fromLatin1(key)));
  const HistoryRead& r = history_read();
  t.skipped = r.skipped;
  for (const HistoryEntry& e : r.entries)
    if (!t.oldest.isValid() || e.time.toLocalTime().date() < t.oldest) t.oldest = e.time.toLocalTime().date();
  if (!r.error.isEmpty()) t.error = fent(QStringLiteral("HIST_READ_ERR"), {{QStringLiteral("err"), r.error}});
  const QList<HistoryEntry> shown = filter_history(r.entries, q.sn, q.from, q.to);
  // The newest first.
  for (auto it = shown.crbegin(); it != shown.crend(); ++it) {
    const HistoryEntry& e = *it;
    t.rows.append({e.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), e.sn, e.model,
                   e.series ? QString::number(*e.series) : QString(), e.cid, e.mac, e.firmware, op_text(e.op),
                   result_text(e), e.role, json_cell(e.params)});
  }
  return t;
}

CalReportInput MainWin::cali_report_input(const ToolConnPtr& conn) const {
  CalReportInput in;
  const tool::ToolModel* m = model_of(conn);
  if (!m) return in;
  in.header = cert_header();
  in.tool = cert_tool(*m);
  // The identity as the records keep it (control bytes escaped).
  const HistoryEntry id = history->entry(*m, QString());
  in.tool.sn = id.sn;
  in.tool.model = id.model;
  if (in.tool.series)
    if (const SpecRecord* row = specs.find(*in.tool.series)) {
      const qint64 n = row->value(QStringLiteral("Total_Cal_Num")).toInt();
      for (qint64 i = 0; i < n && i < MAX_RNG_CAL_NUM; ++i) in.series_points.append(int(MAX_RNG_CAL_NUM - i));
    }
  // The tolerance belongs to the installation, not to the settings.
  in.tol_pct = deploy->limits().tol_pct;

  // The last confirmed set of each point, and the last run, of this tool,
  // from the records (the shared server's when it answers).
  QList<HistoryEntry> entries;
  if (!store) {
    in.read_error = records_problem;
  } else {
    const records::RecordPage ops = store->tool_ops(in.tool.sn);
    in.read_error = ops.error;
    for (const records::StoredOp& op : ops.rows)
      if (op.state != QLatin1String(records::OP_STATE_SENT)) entries.append(op.e);
  }
  pick_cal_history(in, entries, result_text);
  return in;
}

void MainWin::on_cali_report_clicked() {
  const ToolConnPtr conn = selected_conn();
  if (!conn) return;
  CalReport report = build_cal_report(cali_report_input(conn));
  if (!report.in.read_error.isEmpty()) {
    // Unreadable is not the same as empty: the operator must not be told
    // the tool has no measurements.
    open_errbox(fent(QStringLiteral("HIST_READ_ERR"), {{QStringLiteral("err"), report.in.read_error.toHtmlEscaped()}}));
    return;
  }
  if (report.points.isEmpty()) {
    open_infobox(fent(QStringLiteral("REPORT_NO_MEAS"), {{QStringLiteral("sn"), report.in.tool.sn.toHtmlEscaped()}}),
                 std::nullopt, 5000);
    return;
  }
  const QString dir = reports_dir();
  QString name = QStringLiteral("calreport_%1_%2.pdf")
                     .arg(report.in.tool.sn, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
  name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
  const QString suggested = QDir(dir).filePath(name);
  const QString path = choose_report_path ? choose_report_path(suggested)
                                          : QFileDialog::getSaveFileName(this, fent(QStringLiteral("CALI_REPORT")),
                                                                         suggested, QStringLiteral("PDF (*.pdf)"));
  if (path.isEmpty()) return;
  QString error;
  // Taken only now: a cancelled report uses no number.
  const auto no = take_report_no(&error);
  if (no) report.in.header.report_no = *no;
  if (no && write_cal_report_pdf(report, path, &error)) {
    open_infobox(fent(QStringLiteral("REPORT_SAVED"), {{QStringLiteral("path"), path.toHtmlEscaped()}}), std::nullopt,
                 5000);
  } else {
    open_errbox(fent(QStringLiteral("REPORT_ERR"), {{QStringLiteral("err"), error.toHtmlEscaped()}}),
                fent(QStringLiteral("ERROR")), 0);
  }
}

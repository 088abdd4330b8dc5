// The service history and the calibration report: one line appended to the
// user's history file as the tool answers each operation that changes or
// calibrates it (what was sent is kept until then), the status-bar warning
// when the file cannot be written (the operation goes on), the history
// dialog and the report of the selected tool, both from the spec table's
// context menu.

#include "mainwin/mainwin.h"
#include "mainwin/mainwin_guard.h"
#include "mainwin/mainwin_tools.h"

#include "base/secrets.h"
#include "base/vertag.h"
#include "catalogue/speccfg.h"
#include "i18n/lang.h"
#include "link/tool_ccmd.h"
#include "link/tool_conn.h"
#include "link/tool_mdata.h"
#include "records/calreport.h"
#include "views/histbox.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QRegularExpression>
#include <QSysInfo>

using namespace records;
using tool_ccmd::CALI_MEAS;
using tool_ccmd::CALI_PROC;
using tool_ccmd::ERR_CALI_PROC_TIMEOUT;
using tool_ccmd::ERR_CALI_TASK_TIMEOUT;

namespace {

// The file keeps its texts in English, whatever the language of the moment;
// the view shows them in the current one.
QString english(const QString& key) {
  static const GlosTable en = build_glos(current_lang().glossrc, 0);
  return en.value(key, key);
}

std::string utf8(const QString& s) { return s.toStdString(); }

QString pending_key(const ToolConnPtr& conn, const QString& op) { return conn->cid + QLatin1Char('|') + op; }
QString pending_key(const ToolConnPtr& conn, const char* op) { return pending_key(conn, QString::fromLatin1(op)); }

// Keeps what was sent until the answer; what tools that are gone left
// unanswered is dropped on the way.
void keep_pending(QHash<QString, MainWin::HistPending>& pending, const ToolConnPtr& conn, const char* op,
                  const HistoryEntry& e) {
  for (auto it = pending.begin(); it != pending.end();) it = it->conn.expired() ? pending.erase(it) : std::next(it);
  pending.insert(pending_key(conn, op), {conn, e});
}

// What was kept of `op` of this tool, taken out; an entry left under the
// same connection id by a tool that has gone is dropped.
std::optional<HistoryEntry> take_pending(QHash<QString, MainWin::HistPending>& pending, const ToolConnPtr& conn,
                                         const QString& op) {
  const auto it = pending.find(pending_key(conn, op));
  if (it == pending.end()) return std::nullopt;
  std::optional<HistoryEntry> e;
  if (it->conn.lock() == conn) e = it->entry;
  pending.erase(it);
  return e;
}

// The entry's result from a calibration code: 0 confirmed, 255 and 254 the
// link's time-outs, any other the tool's error with its text.
void set_cali_result(HistoryEntry& e, int err) {
  e.err = err;
  if (err == 0) {
    e.result = QString::fromLatin1(HIST_RES_CONFIRMED);
  } else if (err == ERR_CALI_TASK_TIMEOUT || err == ERR_CALI_PROC_TIMEOUT) {
    e.result = QString::fromLatin1(HIST_RES_TIMEOUT);
    e.err_text = QStringLiteral("Timeout");
  } else {
    e.result = QString::fromLatin1(HIST_RES_ERROR);
    e.err_text = tool_ccmd::fent_calerr_ent(english, err);
  }
}

qint64 int_or_zero(const QLineEdit* le) { return le->text().trimmed().toLongLong(); }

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

// A member of a line's parameters, of whatever kind a hand-edited file gave
// it: null when absent; a number only when it is a whole number.
ojson member(const ojson& o, const char* key) {
  if (!o.is_object()) return nullptr;
  const auto it = o.find(key);
  return it == o.end() ? ojson(nullptr) : *it;
}
qint64 whole(const ojson& o, const char* key) {
  const ojson v = member(o, key);
  return v.is_number_integer() ? v.get<qint64>() : 0;
}

QString tor_text(qint64 cfg) { return QString::number(double(cfg) / CFG_TOR_UNIT_BASE, 'g', 6); }

}  // namespace

// ---- the file ------------------------------------------------------------------

QString MainWin::history_path() const {
  const QString dir = user_data_dir();
  return dir.isEmpty() ? QString() : QDir(dir).filePath(QString::fromLatin1(DOC_HISTORY));
}

void MainWin::append_history(const HistoryEntry& e) {
  QString error;
  bool ok = false;
  try {
    const QString path = history_path();
    if (path.isEmpty()) {
      error = QStringLiteral("no user data folder");
    } else if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
      error = QStringLiteral("cannot create %1").arg(QFileInfo(path).absolutePath());
    } else {
      ok = HistoryAppender(path).append(e, &error);
    }
  } catch (const std::exception& ex) {
    error = QString::fromUtf8(ex.what());
  }
  if (ok) {
    if (history_failing) status_msg(QString());
    history_failing = false;
    return;
  }
  log_error(QStringLiteral("service history not written: %1").arg(error));
  history_failing = true;
  status_msg(fent(QStringLiteral("HIST_NOT_KEPT"), {{QStringLiteral("err"), error}}));
}

HistoryEntry MainWin::history_entry(const ToolConnPtr& conn, const QString& op) const {
  HistoryEntry e;
  e.time = QDateTime::currentDateTime();
  e.op = op;
  e.result = QString::fromLatin1(HIST_RES_CONFIRMED);
  e.role = highest_role();
  if (!conn) return e;
  const ToolShown shown = tool_shown(*conn);
  e.cid = conn->cid;
  e.sn = shown.serial;
  e.model = shown.model;
  if (conn->spec) {
    bool ok = false;
    const qint64 series = conn->spec->value(QStringLiteral("Type_Num")).toInt(&ok);
    if (ok) e.series = series;
  }
  e.mac = shown.mac;
  e.firmware = shown.fw_ver;
  return e;
}

// ---- what was sent -------------------------------------------------------------

void MainWin::history_spec_sent(const ToolConnPtr& conn, const MdMap& spec) {
  HistoryEntry e = history_entry(conn, QString::fromLatin1(HIST_OP_SPEC_WRITE));
  for (const auto& [k, v] : spec) e.params[utf8(k)] = v.toJson();
  if (const MdValue* num = spec.find(QStringLiteral("Type_Num"))) e.series = num->toInt();
  keep_pending(hist_pending, conn, HIST_OP_SPEC_WRITE, e);
}

void MainWin::history_mtcnt_sent(const ToolConnPtr& conn, qint64 cum, qint64 tot) {
  HistoryEntry e = history_entry(conn, QString::fromLatin1(HIST_OP_CNT_WRITE));
  e.params["Total_Trq_Cnt"] = cum;
  e.params["Total_Cnt"] = tot;
  keep_pending(hist_pending, conn, HIST_OP_CNT_WRITE, e);
}

void MainWin::history_reset_sent(const ToolConnPtr& conn) {
  keep_pending(hist_pending, conn, HIST_OP_FACTORY_RESET,
               history_entry(conn, QString::fromLatin1(HIST_OP_FACTORY_RESET)));
}

// The measurement group as Set sent it.
void MainWin::history_point_sent(const ToolConnPtr& conn) {
  HistoryEntry e = history_entry(conn, QString::fromLatin1(HIST_OP_POINT_SET));
  e.params["point"] = MAX_RNG_CAL_NUM - cbxCaliNo->currentIndex();
  e.params["speed"] = int_or_zero(leTarSp);
  e.params["target_torque"] = utf8(leTarTor->text());
  e.params["torques"] = ojson::array();
  for (const QLineEdit* le : {leMeasTor1, leMeasTor2, leMeasTor3}) e.params["torques"].push_back(utf8(le->text()));
  e.params["average"] = utf8(leAvgTor->text());
  e.params["adcs"] = ojson::array();
  for (const QLineEdit* le : {leMeasAdc1, leMeasAdc2, leMeasAdc3}) e.params["adcs"].push_back(utf8(le->text()));
  e.params["average_adc"] = utf8(leAvgAdc->text());
  keep_pending(hist_pending, conn, HIST_OP_POINT_SET, e);
}

// The run's entries as Start sent them; each run's reading is added as it comes.
void MainWin::history_run_started(const ToolConnPtr& conn) {
  HistoryEntry e = history_entry(conn, QString::fromLatin1(HIST_OP_CALI_RUN));
  e.params["count"] = int_or_zero(leProcCnt);
  e.params["torque"] = utf8(leProcTor->text());
  e.params["speed"] = int_or_zero(leProcSp);
  e.params["rev_angle"] = int_or_zero(leProcRevAng);
  e.params["delay"] = utf8(leProcDelay->text());
  e.params["offset"] = utf8(leProcTorOfs->text());
  e.params["auto_rev_angle"] = int_or_zero(leProcAutoRevAng);
  e.params["runs"] = ojson::array();
  keep_pending(hist_pending, conn, HIST_OP_CALI_RUN, e);
}

void MainWin::history_run_result(const ToolConnPtr& conn, int err, int adc) {
  if (!conn) return;
  const auto it = hist_pending.find(pending_key(conn, HIST_OP_CALI_RUN));
  if (it == hist_pending.end() || it->conn.lock() != conn) return;
  it->entry.params["runs"].push_back(ojson{{"err", err}, {"adc", adc}});
}

// Stopped at once: no final result comes; a hardware fault that caused the
// stop is the run's result.
void MainWin::history_run_stopped(const ToolConnPtr& conn) {
  if (!conn) return;
  const auto kept = take_pending(hist_pending, conn, QString::fromLatin1(HIST_OP_CALI_RUN));
  if (!kept) return;
  HistoryEntry e = *kept;
  const ojson& runs = e.params["runs"];
  const int last_err = runs.empty() ? 0 : int(whole(runs.back(), "err"));
  if (last_err != 0) {
    set_cali_result(e, last_err);
  } else {
    e.result = QString::fromLatin1(HIST_RES_STOPPED);
  }
  e.time = QDateTime::currentDateTime();
  append_history(e);
}

// ---- the answers ----------------------------------------------------------------

void MainWin::history_answered(const ToolConnPtr& conn, const QString& op) {
  if (!conn) return;
  HistoryEntry e = history_entry(conn, op);
  if (const auto kept = take_pending(hist_pending, conn, op)) {
    e.params = kept->params;
    if (kept->series) e.series = kept->series;
  }
  append_history(e);
}

// The operation of a refused request that changes or calibrates the tool;
// null for reads, and for the calibration-mode requests of every admission.
const char* refused_op(const QString& reqid) {
  if (reqid == QLatin1String("SpecUpdate")) return HIST_OP_SPEC_WRITE;
  if (reqid == QLatin1String("MtUpdate")) return HIST_OP_CNT_WRITE;
  if (reqid == QLatin1String("FactoryReset")) return HIST_OP_FACTORY_RESET;
  if (reqid == QLatin1String("CaliMeasSet")) return HIST_OP_POINT_SET;
  if (reqid == QLatin1String("CaliProcSet")) return HIST_OP_CALI_RUN;
  return nullptr;
}

void MainWin::history_write_failed(const ToolConnPtr& conn, const QString& reqid, int err) {
  if (!conn) return;
  const char* op = refused_op(reqid);
  if (!op) return;
  HistoryEntry e = history_entry(conn, QString::fromLatin1(op));
  if (const auto kept = take_pending(hist_pending, conn, QString::fromLatin1(op))) e.params = kept->params;
  e.result = QString::fromLatin1(HIST_RES_ERROR);
  e.err = err;
  e.err_text = english(err < 0 ? QStringLiteral("READ_ERR") : QStringLiteral("WRITE_ERR"));
  append_history(e);
}

void MainWin::history_conn_lost(const ToolConnPtr& conn) {
  if (!conn) return;
  const QString prefix = conn->cid + QLatin1Char('|');
  for (auto it = hist_pending.begin(); it != hist_pending.end();) {
    if (!it.key().startsWith(prefix) || it->conn.lock() != conn) {
      ++it;
      continue;
    }
    HistoryEntry e = it->entry;
    it = hist_pending.erase(it);
    e.time = QDateTime::currentDateTime();
    e.result = QString::fromLatin1(HIST_RES_TIMEOUT);
    e.err_text = QStringLiteral("No answer: the connection was closed");
    append_history(e);
  }
}

void MainWin::history_cali_result(const ToolConnPtr& conn, int calid, int err, std::optional<int> adc) {
  if (!conn) return;
  const char* op = calid == CALI_MEAS ? HIST_OP_POINT_SET : calid == CALI_PROC ? HIST_OP_CALI_RUN : HIST_OP_CALI_TASK;
  HistoryEntry e = history_entry(conn, QString::fromLatin1(op));
  if (const auto kept = take_pending(hist_pending, conn, QString::fromLatin1(op))) e.params = kept->params;
  if (calid == CALI_PROC && adc) {
    if (!e.params.contains("runs")) e.params["runs"] = ojson::array();
    e.params["runs"].push_back(ojson{{"err", err}, {"adc", *adc}});
  }
  if (calid != CALI_MEAS && calid != CALI_PROC) {
    e.params["calid"] = calid;
    e.params["task"] = utf8(tool_ccmd::fent_calid_ent(english, calid));
  }
  set_cali_result(e, err);
  append_history(e);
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
  const HistoryEntry id = history_entry(conn, QString());
  in.tool.sn = id.sn;
  in.tool.model = id.model;
  in.tool.firmware = id.firmware;
  in.tool.mac = id.mac;
  in.tool.series = id.series;
  in.header.role = id.role;
  in.header.permit = useracc->permit;
  in.header.program_version = app_version();
  in.header.bench = QSysInfo::machineHostName();
  in.header.printed = QDateTime::currentDateTime();
  if (conn) in.tool.lcd = tool_shown(*conn).lcd_ver;
  if (in.tool.series)
    if (const SpecRecord* row = specs.find(*in.tool.series)) {
      in.tool.series_name = row->value(QStringLiteral("Series_Name")).toText();
      in.tool.tor_lo = tor_text(row->value(QStringLiteral("Min_Torque")).toInt());
      in.tool.tor_hi = tor_text(row->value(QStringLiteral("Max_Torque")).toInt());
      const qint64 n = row->value(QStringLiteral("Total_Cal_Num")).toInt();
      for (qint64 i = 0; i < n && i < MAX_RNG_CAL_NUM; ++i) in.series_points.append(int(MAX_RNG_CAL_NUM - i));
    }
  // The tolerance belongs to the installation, not to the settings.
  in.tol_pct = deploy->limits().tol_pct;

  // The last confirmed set of each point, and the last run, of this tool.
  const HistoryRead& r = history_read();
  in.read_error = r.error;
  pick_cal_history(in, r.entries, result_text);
  return in;
}

void MainWin::on_cali_report_clicked() {
  const ToolConnPtr conn = selected_conn();
  if (!conn) return;
  const CalReport report = build_cal_report(cali_report_input(conn));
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
  const QString dir =
      user_data_dir().isEmpty() ? QDir::homePath() : QDir(user_data_dir()).filePath(QStringLiteral("reports"));
  QDir().mkpath(dir);
  QString name = QStringLiteral("calreport_%1_%2.pdf")
                     .arg(report.in.tool.sn, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
  name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
  const QString suggested = QDir(dir).filePath(name);
  const QString path = choose_report_path ? choose_report_path(suggested)
                                          : QFileDialog::getSaveFileName(this, fent(QStringLiteral("CALI_REPORT")),
                                                                         suggested, QStringLiteral("PDF (*.pdf)"));
  if (path.isEmpty()) return;
  QString error;
  if (write_cal_report_pdf(report, path, &error)) {
    open_infobox(fent(QStringLiteral("REPORT_SAVED"), {{QStringLiteral("path"), path.toHtmlEscaped()}}), std::nullopt,
                 5000);
  } else {
    open_errbox(fent(QStringLiteral("REPORT_ERR"), {{QStringLiteral("err"), error.toHtmlEscaped()}}),
                fent(QStringLiteral("ERROR")), 0);
  }
}

// The connected tools panel: the list of admitted tools, the selected tool,
// its versions, its MAC address from the PC's neighbour table (a tool that
// reconnects from a new port pushes out its stale connection), and what the
// window does when a tool comes, goes, or a request of it fails.

#include "mainwin/connsel.h"
#include "mainwin/mainwin.h"

#include "catalogue/speclist.h"
#include "i18n/lang.h"
#include "link/tcpserv.h"
#include "link/tool_conn.h"
#include "link/tool_conn_manager.h"
#include "mainwin/mainwin_tools.h"
#include "qtx/spinner.h"
#include "qtx/task.h"
#include "qtx/utils.h"
#include "utils/utils.h"
#include "views/calibox.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

// ---- versions and the MAC look-up ----------------------------------------------

bool is_ipv4_text(const QString& ip) {
  static const QRegularExpression re(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
  const auto m = re.match(ip);
  if (!m.hasMatch()) return false;
  for (int i = 1; i <= 4; ++i)
    if (m.captured(i).toInt() > 255) return false;
  return true;
}

std::optional<QString> well_formed_mac(const QString& text) {
  static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]{2}([:-])[0-9A-Fa-f]{2}(\\1[0-9A-Fa-f]{2}){4}$"));
  if (!re.match(text).hasMatch()) return std::nullopt;
  const QString mac = text.toLower();
  for (QChar c : mac)
    if (c != QLatin1Char('0') && c != QLatin1Char(':') && c != QLatin1Char('-')) return mac;
  return std::nullopt;  // 00:00:00:00:00:00 is what an unresolved entry shows
}

namespace {

// ATF_COM: the entry is complete.
constexpr unsigned NEIGH_FLAG_COMPLETE = 0x2;

QStringList blank_fields(const QString& line) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  return line.trimmed().split(blanks, Qt::SkipEmptyParts);
}

}  // namespace

std::optional<QString> neigh_table_mac(const QString& table_text, const QString& ip) {
  const QStringList lines = table_text.split(QLatin1Char('\n'));
  for (qsizetype i = 1; i < lines.size(); ++i) {  // line 0 holds the column names
    const QStringList f = blank_fields(lines[i]);
    if (f.size() < 4 || f[0] != ip) continue;
    bool ok = false;
    const unsigned flags = f[2].toUInt(&ok, 16);
    if (!ok || !(flags & NEIGH_FLAG_COMPLETE)) return std::nullopt;
    return well_formed_mac(f[3]);
  }
  return std::nullopt;
}

std::optional<QString> arp_output_mac(const QString& output, const QString& ip, bool windows) {
  const QString head = ip + QLatin1Char(' ');
  for (const QString& line : output.split(QLatin1Char('\n'))) {
    QString t = line;
    t.replace(QLatin1Char('\t'), QLatin1Char(' '));
    if (!t.trimmed().startsWith(head)) continue;
    const QStringList f = blank_fields(t);
    const qsizetype at = windows ? 1 : 2;
    return f.size() > at ? well_formed_mac(f[at]) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<QString> lookup_neigh_table(const QString& path, const QString& ip) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
  // The table is a few lines per neighbour; a bound keeps a strange file harmless.
  return neigh_table_mac(QString::fromLatin1(f.read(1 << 20)), ip);
}

std::optional<QString> arp_program_mac(const QString& program, const QStringList& args, const QString& ip,
                                       bool windows) {
  QProcess p;
  p.setProgram(program);
  p.setArguments(args);
  p.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
  p.setCreateProcessArgumentsModifier(
      [](QProcess::CreateProcessArguments* a) { a->flags |= 0x08000000; });  // CREATE_NO_WINDOW
#endif
  p.start();
  if (!p.waitForStarted(3000)) return std::nullopt;
  if (!p.waitForFinished(5000)) {
    p.kill();
    p.waitForFinished(1000);
    return std::nullopt;
  }
  return arp_output_mac(QString::fromLocal8Bit(p.readAllStandardOutput()), ip, windows);
}

std::optional<QString> get_arp_mac(const QString& ip) {
  if (!is_ipv4_text(ip) || ip.startsWith(QLatin1String("127."))) return std::nullopt;
#if defined(Q_OS_LINUX)
  return lookup_neigh_table(QString::fromLatin1(PATH_NEIGH_TABLE), ip);
#elif defined(Q_OS_WIN)
  QString root = qEnvironmentVariable("SystemRoot");
  if (root.isEmpty()) root = QStringLiteral("C:\\Windows");
  return arp_program_mac(root + QStringLiteral("\\System32\\arp.exe"), {QStringLiteral("-a"), ip}, ip, true);
#else
  const QString program =
      QFile::exists(QStringLiteral("/usr/sbin/arp")) ? QStringLiteral("/usr/sbin/arp") : QStringLiteral("/sbin/arp");
  return arp_program_mac(program, {QStringLiteral("-e"), QStringLiteral("-n"), ip}, ip, false);
#endif
}

// ---- the list of tools -------------------------------------------------------

ToolConnPtr MainWin::selected_conn() const {
  if (ui->cbxConnSel->currentIndex() < 0) return nullptr;
  return ui->cbxConnSel->currentData().value<ToolConnPtr>();
}

bool MainWin::is_selected(const ToolConnPtr& conn) const { return conn && selected_conn() == conn; }

int MainWin::conn_item_index(const ToolConn* conn) const {
  for (int i = 0; i < ui->cbxConnSel->count(); ++i)
    if (ui->cbxConnSel->itemData(i).value<ToolConnPtr>().get() == conn) return i;
  return -1;
}

void MainWin::add_tool_conn(const ToolConnPtr& conn) {
  log_worker_call(QStringLiteral("add_tool_conn"), conn);
  conns.insert(conn->cid, conn);
  models.add(conn);
  // The first item becomes current by itself, which runs on_connsel_changed.
  ui->cbxConnSel->addItem(conn->cid, QVariant::fromValue(conn));
  fit_conn_sel_width(ui->cbxConnSel);
  enable_conn_wxs(true);

  // Shutdown mend: a tool admitted while the others are being asked to leave
  // calibration mode is asked too, or the shutdown would wait for it for ever.
  if (shutdown_pending() && !serv_shutdown) conn->close_cali_mode();

  const QString cid = conn->cid;
  const QString ip = cid.left(cid.lastIndexOf(QLatin1Char(':')));
  const ArpLookup lookup = opts.arp_lookup ? opts.arp_lookup : ArpLookup(get_arp_mac);
  auto* task = new SimpTask(
      [lookup, ip]() -> QVariant {
        const std::optional<QString> mac = lookup(ip);
        return mac ? QVariant(*mac) : QVariant();
      },
      [this, cid](const QVariant& mac) {
        update_tool_conn_mac(cid, mac.isValid() ? std::optional<QString>(mac.toString()) : std::nullopt);
      },
      {}, this);
  task->start();
}

void MainWin::update_tool_conn_mac(const QString& cid, const std::optional<QString>& mac) {
  if (!mac || mac->isEmpty()) return;
  const ToolConnPtr conn = conns.value(cid);
  if (!conn) return;  // gone while the look-up ran
  for (const auto& other : std::as_const(conns)) {
    if (other == conn || other->mac != mac) continue;
    if (serv)
      serv->close_conn_later(other,
                             QStringLiteral("強制關閉相同 MAC[%1] 舊連線 %2 by 新連線 %3").arg(*mac, other->cid, cid));
  }
  conn->mac = mac;
  show_tool_item(conn);
}

// "127.0.0.1:41626 (02:a0:b0:c0:d0:01) · SIM00001": the connection, its MAC
// once looked up, and the serial number the operator knows the tool by.
QString tool_item_text(const ToolConn& conn) {
  QString t = conn.cid;
  if (conn.mac) t += QStringLiteral(" (%1)").arg(*conn.mac);
  const QString sn = conn.auth ? conn.auth->value(QStringLiteral("sn")).toText() : QString();
  if (!sn.isEmpty()) t += QStringLiteral(" · ") + utils::escape_controls(sn);
  return t;
}

void MainWin::show_tool_item(const ToolConnPtr& conn) {
  const int at = conn ? conn_item_index(conn.get()) : -1;
  if (at >= 0) ui->cbxConnSel->setItemText(at, tool_item_text(*conn));
  fit_conn_sel_width(ui->cbxConnSel);
}

void MainWin::on_connsel_changed(int index) {
  if (index < 0) return;
  show_selected_model();
}

tool::ToolModel* MainWin::selected_model() const { return models.find(selected_conn()); }

namespace {

// The text of a count, or empty.
QString count_text(const std::optional<qint64>& n) { return n ? QString::number(*n) : QString(); }

}  // namespace

void MainWin::show_selected_model() {
  tool::ToolModel* m = selected_model();
  binding_view = true;
  // The tool's series (its set-up shows the tool's readings and run
  // entries), and the set-up for this tool also when the series stays.
  const int current = ui->cbxSeries->currentIndex();
  const int at =
      m && m->spec ? ui->cbxSeries->findData(QVariant::fromValue<qint64>(m->series().value_or(-1))) : current;
  if (at != current) ui->cbxSeries->setCurrentIndex(at);
  else show_tool_entries();
  if (m) {
    show_tool_block(*m);
    const auto own = [&](const char* key) {
      return m->spec ? m->spec->value(QString::fromLatin1(key)).toText() : QString();
    };
    ui->leModel->setText(m->model_entry.value_or(own("Type_Name")));
    ui->leSn->setText(m->serial_entry.value_or(own("Tool_SN")));
    // A text that did not change sent no signal: the spec column takes it here.
    if (speclist) {
      speclist->update_spec_field(QStringLiteral("Type_Name"), ui->leModel->text());
      speclist->update_spec_field(QStringLiteral("Tool_SN"), ui->leSn->text());
    }
    ui->leTotCnt->setText(m->tot_entry.value_or(count_text(m->counter("Total_Cnt"))));
    ui->leCumCnt->setText(m->cum_entry.value_or(count_text(m->counter("Total_Trq_Cnt"))));
    const ToolConnPtr conn = m->conn();
    const tool::ToolIdent id = m->ident();
    ui->lePcbVer->setText(conn && conn->auth ? id.fw_ver : QString());
    ui->leLcdVer->setText(conn && conn->auth ? id.lcd_ver : QString());
  } else {
    ui->btnToolReset->hide();
    ui->lbConnInfo->clear();
    if (speclist) speclist->update_specs(MdMap(), true);
    for (QLineEdit* le : {ui->leModel, ui->leSn, static_cast<QLineEdit*>(ui->leCumCnt),
                          static_cast<QLineEdit*>(ui->leTotCnt), ui->lePcbVer, ui->leLcdVer})
      le->clear();
  }
  binding_view = false;
  show_last_result();
  activate_spec_write_btn();
  activate_fasncnt_write_btn();
  activate_tool_reset_btn();
  activate_meas_set_btn();
  activate_proc_act_btn();
  if (const ToolConnPtr conn = selected_conn()) update_cali_task_btns(conn);
  update_records_menu();
}

void MainWin::enable_conn_wxs(bool enable) {
  for (QWidget* w : {static_cast<QWidget*>(ui->wxFasnCntBtns), static_cast<QWidget*>(ui->btnVerRead),
                     static_cast<QWidget*>(ui->wxSpecBtns), static_cast<QWidget*>(ui->gbCaliTask),
                     static_cast<QWidget*>(ui->btnMotorStop)})
    show_rule(w, enable ? Why::allowed() : Why{QStringLiteral("WHY_NO_TOOL")});
  activate_meas_set_btn();
  activate_proc_act_btn();
}

void MainWin::remove_tool_conn(const ToolConnPtr& conn) {
  log_worker_call(QStringLiteral("remove_tool_conn"), conn);
  const QString name = tool_name(conn);
  if (tool::ToolModel* m = model_of(conn)) {
    history->conn_lost(*m);
    backup_svc->drop(*m);
  }
  if (capstudy) capstudy->on_tool_lost(conn);
  if (is_selected(conn)) {
    bool interrupted = false;
    if (loading && loading->running > 0) {
      loading->stop();
      interrupted = true;
    }
    if (calibox && calibox->isVisible()) {
      calibox->close();
      interrupted = true;
    }
    // At the orderly end every tool goes with the server: no box then.
    if (interrupted && !finished)
      open_warnbox(fent(QStringLiteral("CONN_DISCONNECTED"), {{QStringLiteral("conn"), name}}), std::nullopt, 5000,
                   [this](const MsgBoxResult&) { reset_adc_vivid(); });
  }
  // The model goes first: the tool selected next (the change of the current
  // item runs on_connsel_changed) is shown from its own model only.
  models.remove(conn);
  const int at = conn_item_index(conn.get());
  if (at >= 0) {
    const bool current = at == ui->cbxConnSel->currentIndex();
    ui->cbxConnSel->removeItem(at);
    fit_conn_sel_width(ui->cbxConnSel);
    if (ui->cbxConnSel->count() == 0) {
      enable_conn_wxs(false);
      if (current) show_selected_model();  // nothing selected: the panel empties
    }
  }
  conns.remove(conn->cid);

  // A shutdown waiting for confirmations also completes when the last tool
  // still in calibration mode goes away without confirming.
  if (shutdown_pending() && !serv_shutdown) {
    for (const auto& c : std::as_const(conns))
      if (c->cali_mode_on) return;
    serv_shutdown = true;
  }
}

void MainWin::update_tool_conn_vers(const ToolConnPtr& conn) {
  log_worker_call(QStringLiteral("update_tool_conn_vers"), conn);
  show_tool_item(conn);
  if (!is_selected(conn) || !conn->auth) return;
  const tool::ToolIdent id = tool::tool_ident(*conn);
  ui->lePcbVer->setText(id.fw_ver);
  ui->leLcdVer->setText(id.lcd_ver);
  stop_loading();
}

void MainWin::on_ver_read_clicked() {
  const ToolConnPtr conn = selected_conn();
  if (!conn) return;
  loading->start(fent(QStringLiteral("READING")));
  conn->request_tool_verinfo();
}

// The manager has refused a tool because the limit is reached; the operator
// learns it from the status bar, the other tools go on.
void MainWin::post_serv_conn_limit_reached(const QString& cid, int limit) {
  if (logr) logr->debug(QStringLiteral("worker post_serv_conn_limit_reached(%1, %2)").arg(cid).arg(limit));
  status_msg(fent(QStringLiteral("CONN_LIMIT"), {{QStringLiteral("limit"), limit}, {QStringLiteral("conn"), cid}}),
             SECS_CONN_LIMIT_MSG * 1000);
}

namespace {

// Whether the closing of calibration mode is still queued for the tool.
bool closing_queued(ToolConnManager& host, const ToolConn& conn) {
  const ConnReg* reg = host.find_reg(conn.cid);
  if (!reg) return false;
  for (const CommEntry& e : reg->comm_queue)
    if (e.callback == &ToolConnManager::on_conn_cali_mode_closed) return true;
  return false;
}

}  // namespace

// A request ended without its completion: the tool rejected a write (`err`
// its error byte) or answered with another message id (`err` -1).
void MainWin::on_tool_conn_comm_failed(const ToolConnPtr& conn, const QString& reqid, int err) {
  log_worker_call(QStringLiteral("on_tool_conn_comm_failed"), conn, QStringLiteral("%1 err=%2").arg(reqid).arg(err));
  if (!conn || !conns.contains(conn->cid)) return;  // never admitted
  // A change that waited for a read of this tool is never sent later.
  tool::ToolModel* m = model_of(conn);
  if (m) {
    backup_svc->drop(*m);
    history->write_failed(*m, reqid, err);
  }
  // Shutdown mend: a closing of calibration mode that the tool refused or
  // answered wrongly counts as done, so the shutdown does not wait for it.
  if (shutdown_pending() && reqid == QLatin1String("CaliTaskSet") && host && !closing_queued(*host, *conn)) {
    conn->cali_mode_on = false;
    close_cali_mode(conn);
    return;
  }
  if (!is_selected(conn)) return;
  if (loading) loading->stop();
  const QString what = fent(err < 0 ? QStringLiteral("READ_ERR") : QStringLiteral("WRITE_ERR"));
  open_errbox(what + QLatin1Char('\n') + fent(QStringLiteral("TOOL")) + QLatin1Char(' ') +
              (m ? m->display_name() : conn->cid).toHtmlEscaped());
}

QString MainWin::tool_name(const ToolConnPtr& conn) const {
  if (!conn) return {};
  const tool::ToolModel* m = model_of(conn);
  return (m ? m->display_name() : conn->cid).toHtmlEscaped();
}

void MainWin::note_result(tool::ToolModel& m, const QString& what, int err) {
  m.last_result_at = QDateTime::currentDateTime();
  const QVariantMap vals{
      {QStringLiteral("tool"), utils::escape_controls(m.ident().serial.isEmpty() ? m.cid : m.ident().serial)},
      {QStringLiteral("what"), what},
      {QStringLiteral("err"), err},
      {QStringLiteral("time"), m.last_result_at.toString(QStringLiteral("HH:mm:ss"))}};
  m.last_result = fent(err == 0 ? QStringLiteral("LAST_RESULT_OK") : QStringLiteral("LAST_RESULT_ERR"), vals);
  show_last_result();
}

void MainWin::clear_result(tool::ToolModel& m) {
  m.last_result.clear();
  show_last_result();
}

void MainWin::show_last_result() {
  const tool::ToolModel* m = selected_model();
  if (lbLastResult) lbLastResult->setText(m ? m->last_result : QString());
}

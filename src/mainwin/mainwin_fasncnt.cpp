// The fastening counters of the selected tool: the total count (Total_Cnt)
// and the count since the last maintenance (Total_Trq_Cnt). Anyone may read
// them; a maintainer may reset the count since maintenance, a production
// operator may also set the total. Every write is confirmed and read back.

#include "mainwin/mainwin.h"
#include "mainwin/mainwin_spec.h"

#include "i18n/lang.h"
#include "link/tool_conn.h"
#include "qtx/spinner.h"
#include "views/pwdbox.h"

namespace {

// The value of an entry that holds acceptable input, else none.
std::optional<qint64> count_of(const QLineEdit* le) {
  if (le->text().isEmpty() || !le->hasAcceptableInput()) return std::nullopt;
  bool ok = false;
  const qint64 n = le->text().toLongLong(&ok);
  return ok ? std::optional<qint64>(n) : std::nullopt;
}

}  // namespace

void MainWin::activate_fasncnt_write_btn() {
  const auto cum = count_of(ui->leCumCnt);
  const auto tot = count_of(ui->leTotCnt);
  ui->btnFasnCntWrite->setEnabled(fasncnt_writable && cum && tot && *cum <= *tot);
}

void MainWin::on_cumcnt_changed(const QString&) { activate_fasncnt_write_btn(); }

void MainWin::on_totcnt_changed(const QString&) { activate_fasncnt_write_btn(); }

// A click on a counter that this level may not edit asks for a password.
void MainWin::on_cumcnt_clicked() {
  if (useracc->permit < PERM_MAINTAIN) pwdbox->open();
}

void MainWin::on_totcnt_clicked() {
  if (useracc->permit < PERM_FACTORY) pwdbox->open();
}

void MainWin::on_fasncnt_read_clicked() {
  const ToolConnPtr conn = selected_conn();
  if (!conn) return;
  loading->start(fent(QStringLiteral("READING")));
  conn->request_tool_mtinfo(false);
}

void MainWin::update_tool_conn_mtcnt(const ToolConnPtr& conn, bool reread_to_write_cum) {
  log_worker_call(QStringLiteral("update_tool_conn_mtcnt"), conn,
                  QStringLiteral("reread_to_write_cum=%1").arg(reread_to_write_cum));
  if (!is_selected(conn) || !conn->mtcnt) return;
  const qint64 tot = conn->mtcnt->value(QStringLiteral("Total_Cnt")).toInt();
  ui->leTotCnt->setText(QString::number(tot));
  if (reread_to_write_cum) {
    // The maintainer's count since maintenance with the tool's own total
    // as just read, so fastenings made since the last read are not lost.
    const auto cum = count_of(ui->leCumCnt);
    if (!cum) {
      stop_loading();
      return;
    }
    write_tool_mtcnt(conn, *cum, tot);
    return;
  }
  ui->leCumCnt->setText(QString::number(conn->mtcnt->value(QStringLiteral("Total_Trq_Cnt")).toInt()));
  stop_loading();
}

void MainWin::on_fasncnt_write_clicked() {
  const ToolConnPtr conn = selected_conn();
  if (!conn) return;
  const auto cum = count_of(ui->leCumCnt);
  const auto tot = count_of(ui->leTotCnt);
  if (!fasncnt_writable || !cum || !tot || *cum > *tot) return;  // the button's own rule
  loading->start(fent(QStringLiteral("WRITING")));
  if (useracc->permit == PERM_MAINTAIN) {
    conn->request_tool_mtinfo(true);  // the total comes from the tool, not from the entry
    return;
  }
  write_tool_mtcnt(conn, *cum, *tot);
}

void MainWin::write_tool_mtcnt(const ToolConnPtr& conn, qint64 cum, qint64 tot) {
  if (loading->running <= 0) loading->start(fent(QStringLiteral("WRITING")));
  try {
    conn->update_tool_mtinfo(cum, tot);
    history_mtcnt_sent(conn, cum, tot);
  } catch (const std::exception& ex) {
    loading->stop();
    open_errbox(fent(QStringLiteral("WRITE_ERR")) + QStringLiteral(":\n") +
                QString::fromUtf8(ex.what()).toHtmlEscaped());
  }
}

void MainWin::on_tool_conn_mtcnt_update(const ToolConnPtr& conn) {
  log_worker_call(QStringLiteral("on_tool_conn_mtcnt_update"), conn);
  history_answered(conn, QString::fromLatin1(records::HIST_OP_CNT_WRITE));
  if (loading) loading->stop();
  if (!is_selected(conn)) return;
  const QString data = first_upper(fent(QStringLiteral("FASN_CNT")));
  std::weak_ptr<ToolConn> weak = conn;
  open_infobox(fent(QStringLiteral("DATA_UPDATE_OK"), {{QStringLiteral("data"), data}}), std::nullopt, 2000,
               [this, weak](const MsgBoxResult&) {
                 const ToolConnPtr c = weak.lock();
                 if (c && conns.value(c->cid) == c) c->request_tool_mtinfo(false);
               });
}

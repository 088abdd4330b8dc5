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

// Write needs this tool's counters as read (another tool's never stand in
// for them), a login that may write them, and cumulative <= total.
void MainWin::activate_fasncnt_write_btn() {
  const Why why =
      rules::counter_write(selected_model(), count_of(ui->leCumCnt), count_of(ui->leTotCnt), fasncnt_writable);
  show_rule(ui->btnFasnCntWrite, why);
  if (lbFasnCntWhy) show_reason_line(lbFasnCntWhy, why);
}

void MainWin::on_cumcnt_changed(const QString& text) {
  if (tool::ToolModel* m = selected_model(); m && !binding_view) m->cum_entry = text;
  activate_fasncnt_write_btn();
}

void MainWin::on_totcnt_changed(const QString& text) {
  if (tool::ToolModel* m = selected_model(); m && !binding_view) m->tot_entry = text;
  activate_fasncnt_write_btn();
}

// A click on a counter that this level may not edit asks for a password.
void MainWin::on_cumcnt_clicked() {
  if (useracc->permit < PERM_MAINTAIN) pwdbox->open_for(QStringLiteral("PWD_FOR_CNT_WRITE"), PERM_MAINTAIN);
}

void MainWin::on_totcnt_clicked() {
  if (useracc->permit < PERM_FACTORY) pwdbox->open_for(QStringLiteral("PWD_FOR_TOT_WRITE"), PERM_FACTORY);
}

void MainWin::on_fasncnt_read_clicked() {
  tool::ToolModel* m = selected_model();
  if (!m) return;
  loading->start(fent(QStringLiteral("READING")));
  cnt_svc->read(*m);
}

void MainWin::update_tool_conn_mtcnt(const ToolConnPtr& conn, bool reread_to_write_cum) {
  log_worker_call(QStringLiteral("update_tool_conn_mtcnt"), conn,
                  QStringLiteral("reread_to_write_cum=%1").arg(reread_to_write_cum));
  tool::ToolModel* m = model_of(conn);
  if (!m) return;
  const std::optional<qint64> cum = m->cum_to_write;
  tool::CounterRefusal refused = tool::CounterRefusal::None;
  try {
    refused = cnt_svc->on_read(*m, reread_to_write_cum);
  } catch (const std::exception& ex) {
    tell_not_sent(ex);
    return;
  }
  const bool selected = selected_model() == m;
  if (selected) {
    binding_view = true;
    ui->leTotCnt->setText(QString::number(m->counter("Total_Cnt").value_or(0)));
    if (!reread_to_write_cum) ui->leCumCnt->setText(QString::number(m->counter("Total_Trq_Cnt").value_or(0)));
    binding_view = false;
    activate_fasncnt_write_btn();
  }
  if (refused != tool::CounterRefusal::None) {
    // The total the tool holds now is below the count to write: refused
    // as the tool would refuse it.
    if (loading) loading->stop();
    open_errbox(
        fent(QStringLiteral("WRITE_ERR")) + QLatin1Char('\n') +
        fent(QStringLiteral("CNT_WRITE_REFUSED"),
             {{QStringLiteral("cum"), cum.value_or(0)}, {QStringLiteral("tot"), m->counter("Total_Cnt").value_or(0)}}) +
        QLatin1Char('\n') + fent(QStringLiteral("TOOL")) + QLatin1Char(' ') + m->display_name().toHtmlEscaped());
    return;
  }
  if (reread_to_write_cum && cum) return;  // the write is under way: its answer ends the spinner
  if (selected) stop_loading();
}

void MainWin::on_fasncnt_write_clicked() {
  tool::ToolModel* m = selected_model();
  if (!m) return;
  const auto cum = count_of(ui->leCumCnt);
  const auto tot = count_of(ui->leTotCnt);
  // The button's own rule, once more for the tool it acts on.
  if (!rules::counter_write(m, cum, tot, fasncnt_writable).ok()) return;
  loading->start(fent(QStringLiteral("WRITING")));
  clear_result(*m);
  try {
    cnt_svc->write(*m, *cum, *tot, useracc->permit == PERM_MAINTAIN);
  } catch (const std::exception& ex) {
    tell_not_sent(ex);
  }
}

void MainWin::on_tool_conn_mtcnt_update(const ToolConnPtr& conn) {
  log_worker_call(QStringLiteral("on_tool_conn_mtcnt_update"), conn);
  tool::ToolModel* m = model_of(conn);
  if (m) {
    cnt_svc->on_written(*m);
    note_result(*m, first_upper(fent(QStringLiteral("FASN_CNT"))));
  }
  if (loading) loading->stop();
  if (!m || selected_model() != m) return;
  activate_fasncnt_write_btn();
  const QString data = first_upper(fent(QStringLiteral("FASN_CNT")));
  std::weak_ptr<ToolConn> weak = conn;
  open_infobox(fent(QStringLiteral("DATA_UPDATE_OK"), {{QStringLiteral("data"), data}}), std::nullopt, 2000,
               [this, weak](const MsgBoxResult&) {
                 const ToolConnPtr c = weak.lock();
                 tool::ToolModel* mm = c && conns.value(c->cid) == c ? model_of(c) : nullptr;
                 if (mm) cnt_svc->read(*mm);
               });
}

// Access levels and the factory reset: what a confirmed login unlocks (for
// the rest of the run; levels never drop) and the reset of the selected tool
// to its factory settings, guarded by a warning box.

#include "mainwin/mainwin.h"

#include "base/secrets.h"
#include "i18n/lang.h"
#include "link/tool_conn.h"
#include "qtx/msgbtn.h"
#include "qtx/spinner.h"
#include "qtx/utils.h"
#include "records/paramset.h"

// The account's role only; the entered password never leaves the dialog.
void MainWin::on_pwdbox_confirmed(const Acc& acc) {
  log_debug(QStringLiteral("account confirmed: %1 (level %2)").arg(acc.role).arg(acc.permit));
  ui->lbUser->setText(acc.role);

  if (acc.permit >= PERM_CONFIG) {
    ui->btnSpecOpen->setStyleSheet(QString());
    ui->btnSpecReload->setEnabled(true);
    // The first configuration-or-higher login of the run opens the full layout.
    if (ui->btnSpecReload->isHidden()) {
      // Narrower than the full layout before its panel widens the window.
      const QRect before = geometry();
      const bool narrow = before.width() < 1200;
      for (QLineEdit* le : {ui->leMeasAdc1, ui->leMeasAdc2, ui->leMeasAdc3}) {
        le->setReadOnly(false);
        qtx::refresh_style(le);
      }
      ui->btnSpecReload->show();
      ui->wxMainSpec->show();
      ui->btnSpecOpen->setText(fent(QStringLiteral("OPEN_SPEC")));
      // Grown about its centre, or (already wide) only kept on its screen now
      // that the spec panel widened it.
      grow_about_centre(before, narrow ? QSize(1200, 800) : before.size());
      const bool top = useracc->permit == PERM_SUPER;
      conf->set(QStringLiteral("testmode"), deploy->testmode_setting(top));
      if (top) {
        Spinner* old = loading;
        loading = create_loading(this, true);
        if (old) {
          old->stop();
          old->deleteLater();
        }
      }
    }
    activate_proc_act_btn();
  }
  if (acc.permit >= PERM_FACTORY) {
    ui->leTotCnt->setReadOnly(false);
    qtx::refresh_style(ui->leTotCnt);
  }
  if (acc.permit >= PERM_MAINTAIN) {
    ui->leCumCnt->setReadOnly(false);
    qtx::refresh_style(ui->leCumCnt);
    fasncnt_writable = true;
    activate_fasncnt_write_btn();
  }
  update_records_menu();
  show_level_tips();
}

void MainWin::on_factory_reset_clicked(bool warn) {
  const ToolConnPtr conn = selected_conn();
  const tool::ToolModel* m = model_of(conn);
  if (!m || !rules::factory_reset(m, selected_series()).ok()) return;
  if (!warn) {
    send_factory_reset(conn);
    return;
  }
  reset_warned_conn = conn;
  MsgBoxOptions o;
  o.mode = QString::fromLatin1(MB_WARN);
  o.pos = {0.5, 0.45};
  // Enter never resets a tool.
  o.default_btn = QStringLiteral("cancel");
  o.resultcb = [this](const MsgBoxResult& r) { on_factory_reset_warn_check(r); };
  auto* box =
      new MsgBox(msgbox_mngr,
                 fent(QStringLiteral("FACTORY_RESET_WARN")) + QStringLiteral("\n\n") + fent(QStringLiteral("TOOL")) +
                     QLatin1Char(' ') + m->display_name().toHtmlEscaped(),
                 QString(), {relabel_btn(MBB_CONFIRM, QStringLiteral("FACTORY_RESET")), MBB_CANCEL}, std::move(o));
  box->show();
}

// Only a confirmation resets, and only the tool the warning was about while
// it is still the selected one and its reset rule still holds: a tool that
// left while the box was open must not hand its reset to the tool selected
// after it.
void MainWin::on_factory_reset_warn_check(const MsgBoxResult& result) {
  const ToolConnPtr warned = reset_warned_conn.lock();
  reset_warned_conn.reset();
  if (result.name != QLatin1String("confirm")) return;
  if (!warned || !is_selected(warned)) return;
  on_factory_reset_clicked(false);
}

QString MainWin::highest_role() const {
  for (const Acc& a : useracc->accounts())
    if (useracc->permit > 0 && a.permit == useracc->permit) return a.role;
  return {};
}

void MainWin::send_factory_reset(const ToolConnPtr& conn) {
  loading->start(fent(QStringLiteral("FACTORY_RESET")));
  if (tool::ToolModel* m = model_of(conn)) clear_result(*m);
  // What the tool holds is saved first; without that backup nothing is sent.
  backup_then_send(conn, QString::fromLatin1(paramset::PSET_CAUSE_FACTORY_RESET),
                   [this](tool::ToolModel& m, const QString&) {
                     try {
                       spec_svc->factory_reset(m);
                     } catch (const std::exception& ex) {
                       tell_not_sent(ex);
                     }
                   });
}

void MainWin::on_tool_conn_factory_reset(const ToolConnPtr& conn) {
  log_worker_call(QStringLiteral("on_tool_conn_factory_reset"), conn);
  tool::ToolModel* m = model_of(conn);
  if (m) {
    spec_svc->on_reset(*m);
    note_result(*m, fent(QStringLiteral("FACTORY_RESET")));
  }
  if (loading) loading->stop();
  if (m && selected_model() == m) {
    activate_fasncnt_write_btn();
    open_infobox(fent(QStringLiteral("FACTORY_RESET_OK")));
  }
}

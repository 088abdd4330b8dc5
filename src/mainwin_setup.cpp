// Start-up pieces of the window: the dialogs it keeps for the whole run.

#include "mainwin.h"

#include "catalogue/speccfg.h"
#include "catalogue/speclist.h"
#include "env.h"
#include "views/calibox.h"
#include "views/meastors.h"
#include "views/pwdbox.h"

void MainWin::setup_dialogs() {
  speclist = new SpecList(this, tbSpec);
  calibox = new CaliBox(this);
  connect(calibox, &CaliBox::signal_stop, this, &MainWin::on_caliproc_stop);
  connect(calibox, &CaliBox::signal_meas_changed, this, &MainWin::on_caliproc_meas_changed);
  pwdbox = new PwdBox(this, &useracc());
  connect(pwdbox, &PwdBox::signal_confirmed, this, &MainWin::on_pwdbox_confirmed);
  meastorser = new MeasTors(this, MAX_RNG_CAL_NUM, QString::fromLatin1(std_tor_patn),
                            [this](const MeasTors::Recs& recs) { update_meas_tors(recs); });
}

void MainWin::on_caliproc_stop(int mode) { log_debug(QStringLiteral("calibration run stop asked, mode %1").arg(mode)); }

void MainWin::on_caliproc_meas_changed(int no, const QString& text) {
  log_debug(QStringLiteral("calibration run measurement %1: %2").arg(no).arg(text));
}

// The account's role only; the entered password never leaves the dialog.
void MainWin::on_pwdbox_confirmed(const Acc& acc) {
  log_debug(QStringLiteral("account confirmed: %1 (level %2)").arg(acc.role).arg(acc.permit));
}

void MainWin::update_meas_tors(const QList<QStringList>& recs) {
  log_debug(QStringLiteral("measured torques handed back: %1 points").arg(recs.size()));
}

QString MainWin::env_speccfg_path() const { return opts.speccfg_path.value_or(env().PATH_SPECCFG); }

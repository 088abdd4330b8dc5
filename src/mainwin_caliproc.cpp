// Calibration run. What is here is what the tools panel and the logins call
// of it: the Start button's rule.

#include "mainwin.h"

#include "link/tool_conn.h"

namespace {

bool acceptable(const QLineEdit* le) { return !le->text().isEmpty() && le->hasAcceptableInput(); }
bool empty_or_acceptable(const QLineEdit* le) { return le->text().isEmpty() || le->hasAcceptableInput(); }

}  // namespace

// Start needs a tool that has done its lever release (or a level above
// production), the three required entries and the optional ones empty or
// acceptable; decimal texts the conversions cannot read keep it disabled.
void MainWin::activate_proc_act_btn() {
  const ToolConnPtr conn = selected_conn();
  bool on = conn && (useracc->permit > PERM_FACTORY || conn->lever_loosen_cali_done);
  on = on && acceptable(leProcRevAng) && acceptable(leProcSp) && acceptable(leProcTor) &&
       trans_to_comm_tor(leProcTor->text()).has_value();
  for (const QLineEdit* le : {leProcDelay, leProcTorOfs, leProcAutoRevAng, leProcCnt})
    on = on && empty_or_acceptable(le);
  on = on && (leProcDelay->text().isEmpty() || trans_float_to_int(leProcDelay->text(), 1).has_value());
  on = on && (leProcTorOfs->text().isEmpty() || trans_to_comm_tor(leProcTorOfs->text()).has_value());
  btnProcAct->setEnabled(on);
}

// Torque calibration points. What is here is what the tools and spec panels
// call of it: the Set button's rule and the marks of the ADC entries.

#include "mainwin.h"

#include "qtx/utils.h"

namespace {

bool acceptable(const QLineEdit* le) { return !le->text().isEmpty() && le->hasAcceptableInput(); }
bool empty_or_acceptable(const QLineEdit* le) { return le->text().isEmpty() || le->hasAcceptableInput(); }

}  // namespace

// Set needs a tool, the targets, and averages of entries that are each empty
// or acceptable; torque texts the conversion cannot read keep it disabled,
// so a click never sends what cannot be converted.
void MainWin::activate_meas_set_btn() {
  bool on = selected_conn() && acceptable(leTarSp) && acceptable(leTarTor) && trans_to_comm_tor(leTarTor->text()) &&
            !leAvgTor->text().isEmpty() && trans_to_comm_tor(leAvgTor->text()) && !leAvgAdc->text().isEmpty();
  for (const QLineEdit* le : {leMeasTor1, leMeasTor2, leMeasTor3, leMeasAdc1, leMeasAdc2, leMeasAdc3})
    on = on && empty_or_acceptable(le);
  btnMeasSet->setEnabled(on);
}

void MainWin::reset_adc_vivid() {
  for (QLineEdit* le : {leMeasAdc1, leMeasAdc2, leMeasAdc3}) qtx::refresh_style_prop(le, "vivid", false);
}

// The main window's form: building it and re-setting its texts.
#include "mainwin.h"

void MainWin::setup_form() {
  setupUi(this);
  // setupUi ran the form's own (empty) text step; the window's replaces it.
  retranslateUi(this);
}

void MainWin::retranslateUi(QMainWindow* /*wxSelf*/) {
  btnToolReset->hide();
  btnLeverLoosen->hide();
  btnPushLoosen->hide();
}

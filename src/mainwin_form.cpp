// The main window's form: building it and re-setting its texts.
#include "mainwin.h"

// Outside any namespace, as Qt's resource initialiser requires.
static void init_icon_resources() { Q_INIT_RESOURCE(resources); }

void MainWin::init_resources() {
  static const bool done = (init_icon_resources(), true);
  (void)done;
}

void MainWin::setup_form() {
  init_resources();
  setupUi(this);
  // setupUi ran the form's own (empty) text step; the window's replaces it.
  retranslateUi(this);
}

void MainWin::retranslateUi(QMainWindow* /*wxSelf*/) {
  btnToolReset->hide();
  btnLeverLoosen->hide();
  btnPushLoosen->hide();
}

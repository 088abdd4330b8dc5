// Start-up pieces of the window: the dialogs and the spec catalogue.

#include "mainwin.h"

void MainWin::setup_dialogs() {}

void MainWin::setup_series_specs() {}

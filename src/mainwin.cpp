/*
 * Constructs the main window and titles it with the version.
 */
#include "mainwin.h"

#include "vertag.h"

#include <QApplication>

MainWin::MainWin(QApplication* app_, Logr logr_) : app(app_), logr(std::move(logr_)) {
  setWindowTitle(QStringLiteral("Vantor v") + app_version());
}

#pragma once
// The main window: owns the settings, the language, the form, the dialogs,
// the spinner, the message boxes and the tool link, and runs the 1 ms loop.

#include "noter.h"

#include <QMainWindow>

class QApplication;

class MainWin : public QMainWindow {
  Q_OBJECT
 public:
  MainWin(QApplication* app, Logr logr);

  QApplication* app = nullptr;
  Logr logr;

  // ---- form and translation ----
  // ---- end of form and translation ----
};

#pragma once
// The main window: owns the settings, the language, the form, the dialogs,
// the spinner, the message boxes and the tool link, and runs the 1 ms loop.

#include "noter.h"

#include <QMainWindow>

#include "ui_mainwin.h"

class QApplication;

class MainWin : public QMainWindow, public Ui_MainWin {
  Q_OBJECT
 public:
  MainWin(QApplication* app, Logr logr);

  QApplication* app = nullptr;
  Logr logr;

  // ---- form and translation ----
  // Builds the widgets of the form and ends with the window's own text step.
  void setup_form();
  // Fixed set-up of the entries (validators, lengths, placeholders, hidden
  // buttons), then every text from the glossary. Hides the form's own step.
  void retranslateUi(QMainWindow* wxSelf);
  // Registers the compiled images (":/icons/..."); safe to call again.
  static void init_resources();
  // ---- end of form and translation ----
};

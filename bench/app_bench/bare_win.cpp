// The reference for the program's idle cost: the main window's form
// (Ui_MainWin) in a plain QMainWindow, shown at the program's size, without
// the tool link, the logger or any timer of the program.

#include <QApplication>
#include <QMainWindow>

#include "ui_mainwin.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow win;
  Ui_MainWin ui;
  ui.setupUi(&win);
  win.resize(900, 600);
  win.show();
  return app.exec();
}

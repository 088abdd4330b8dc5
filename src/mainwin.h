#pragma once

#include "noter.h"

#include <QMainWindow>

class QApplication;

class MainWin : public QMainWindow {
  Q_OBJECT
 public:
  MainWin(QApplication* app, Logr logr);
  QApplication* app = nullptr;
  Logr logr;
};

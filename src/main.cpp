#include "mainwin.h"

#include "dumper.h"
#include "env.h"

#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  env_init(QString::fromLocal8Bit(argv[0]));
  MainWin win(&app, {});
  win.show();
  return app.exec();
}

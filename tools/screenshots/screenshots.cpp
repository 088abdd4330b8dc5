// vantor-screenshots OUTDIR: saves pictures of the main window in the three
// languages, of a warning box over it, and of each dialog.

#include "env.h"
#include "i18n/lang.h"
#include "jsonconf.h"
#include "mainwin.h"
#include "noter.h"
#include "secrets.h"
#include "views/calibox.h"
#include "views/debugcon.h"
#include "views/meastors.h"
#include "views/peekcon.h"
#include "views/pwdbox.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdio>

namespace {

void settle(int ms = 300) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The screen area of `w`, so that boxes stacked over it show as well.
bool save_screen_area(QWidget* w, const QString& path) {
  settle();
  QScreen* screen = w->screen();
  const QRect r = w->frameGeometry();
  QPixmap pm = screen->grabWindow(0, r.x(), r.y(), r.width(), r.height());
  if (pm.isNull()) pm = w->grab();
  const bool ok = pm.save(path);
  std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  env_init(QString::fromLocal8Bit(argv[0]));
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
  QDir().mkpath(out);
  QTemporaryDir tmp;

  // A throw-away deployment whose test-mode token is in the settings, so the
  // window shows its full layout with the spec panel.
  Deployment deploy;
  deploy.set_hash(QString::fromLatin1(SECRET_TESTMODE), hash_secret(QStringLiteral("shots-only")));
  deploy.save(tmp.filePath(QStringLiteral("deploy.json")));
  {
    JsonConf conf(tmp.filePath(QStringLiteral("config.json")));
    conf.set(QStringLiteral("testmode"), deploy.testmode_token().toStdString());
  }

  MainWinOptions o;
  o.tool_port = 0;
  o.config_path = tmp.filePath(QStringLiteral("config.json"));
  o.capture_stdio = false;
  o.delete_on_finish = false;
  o.deploy_path = tmp.filePath(QStringLiteral("deploy.json"));
  o.speccfg_path = QStringLiteral(VANTOR_SOURCE_DIR "/assets/speccfg/spec.cfg");
  MainWin win(&app, get_logger(QStringLiteral("shots")), o);
  win.move(0, 0);
  bool ok = true;

  static const char* names[] = {"en", "zh_tw", "zh_cn"};
  for (int id = 0; id < TOTAL_LANGS; ++id) {
    win.change_lang(id);
    ok &= save_screen_area(&win, QDir(out).filePath(QStringLiteral("mainwin_%1.png").arg(names[id])));
  }
  win.change_lang(0);

  win.open_warnbox(fent(QStringLiteral("SPEC_NUM_MISMATCH")), QStringLiteral("WARNING"), 0);
  ok &= save_screen_area(&win, QDir(out).filePath(QStringLiteral("warnbox.png")));

  win.calibox->show();
  ok &= save_screen_area(win.calibox, QDir(out).filePath(QStringLiteral("calibox.png")));
  win.calibox->hide();

  win.meastorser->open();
  ok &= save_screen_area(win.meastorser, QDir(out).filePath(QStringLiteral("meastors.png")));
  win.meastorser->hide();

  win.pwdbox->show();
  ok &= save_screen_area(win.pwdbox, QDir(out).filePath(QStringLiteral("pwdbox.png")));
  win.pwdbox->hide();

  win.open_debugcon();
  if (win.debugcon) {
    win.debugcon->execute_command(QStringLiteral("w.windowTitle"));
    win.debugcon->execute_command(QStringLiteral("meas?"));
    ok &= save_screen_area(win.debugcon, QDir(out).filePath(QStringLiteral("debugcon.png")));
  }
  win.open_peekcon();
  ok &= save_screen_area(win.peekcon, QDir(out).filePath(QStringLiteral("peekcon.png")));
  return ok ? 0 : 1;
}

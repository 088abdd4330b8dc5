// Entry point: the Qt application with its tooltip style, the in-coding
// logger, the main window and the event loop.

#include "dumper.h"
#include "env.h"
#include "i18n/glosjson.h"
#include "mainwin.h"
#include "secrets.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProxyStyle>

#include <csignal>
#include <cstring>

namespace {

// Tooltips appear after 200 ms instead of the platform's longer delay.
class AppToolTipStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == QStyle::SH_ToolTip_WakeUpDelay) return 200;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

// A console Ctrl+C must not end a bench session.
const bool sigint_ignored = [] {
  std::signal(SIGINT, SIG_IGN);
  return true;
}();

// The names the platform's per-user folders are made from (the data folder
// becomes ~/.local/share/brelmo/vantor on Linux), the same for every build.
void set_app_identity() {
  QCoreApplication::setOrganizationName(QStringLiteral("brelmo"));
  QCoreApplication::setApplicationName(QStringLiteral("vantor"));
}

// Command-line jobs that run without a window: exporting the glossary and
// writing a deployment secret. Returns -1 when the arguments ask for none.
int run_command_line(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dump-glossary") == 0) {
      QCoreApplication core(argc, argv);
      return dump_glossary_main();
    }
    if (std::strcmp(argv[i], "--set-secret") == 0) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "usage: %s --set-secret NAME   (the secret is read from standard input)\n", argv[0]);
        return 2;
      }
      QCoreApplication core(argc, argv);
      set_app_identity();
      env_init(QString::fromLocal8Bit(argv[0]));
      return run_set_secret(QString::fromLocal8Bit(argv[i + 1]), stdin, env().PATH_DEPLOY);
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  (void)sigint_ignored;
  QElapsedTimer since_start;
  since_start.start();
  if (const int rc = run_command_line(argc, argv); rc >= 0) return rc;

  QApplication app(argc, argv);
  set_app_identity();
  env_init(QString::fromLocal8Bit(argv[0]));

  app.setStyle(new AppToolTipStyle);
  app.setStyleSheet(QStringLiteral("QToolTip{border:1px solid #aaa;padding:5px;font-size:14px;}"));

  Logr logr;
  if (env().ENV_IN_CODING) {
    NoterOptions opts;
    Noter noter(QStringLiteral("app"), env().app_temp_usable ? env().DPO_APP_LOGS : QString(), opts);
    logr = noter.logr;
    Dumper::default_logr = logr;
  }

  int code = 0;
  {
    auto* win = new MainWin(&app, logr);
    Q_UNUSED(win);  // deletes itself after closing (finish schedules it)
    if (Dumper::default_logr)
      Dumper::default_logr->debug(QStringLiteral("window up %1 ms after start").arg(since_start.elapsed()));
    code = app.exec();
  }
  if (logr) logr->debug(QStringLiteral("app exit %1").arg(code));
  else if (Dumper::default_logr) Dumper::default_logr->debug(QStringLiteral("app exit %1").arg(code));
  return code;
}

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
#include <cstdio>
#include <cstdlib>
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

const char* const usage_text =
    "usage: vantor [option]\n"
    "  --dump-glossary      print the glossary (every text in the three languages) as JSON\n"
    "  --set-secret NAME    write the deployment secret NAME (testmode, super, config, factory,\n"
    "                       maintain); the secret is read from standard input\n"
    "  --help               this text\n"
    "developer and benchmark options:\n"
    "  --tool-port PORT     listen for the tools on PORT instead of 5000 (bench/app_bench runs\n"
    "                       the program on a port of its own)\n";

// The tool port asked for with --tool-port, 0 when none is; -1 for a bad value.
int tool_port_arg(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tool-port") != 0) continue;
    if (i + 1 >= argc) return -1;
    char* end = nullptr;
    const long port = std::strtol(argv[i + 1], &end, 10);
    return (end && *end == '\0' && port >= 1 && port <= 65535) ? int(port) : -1;
  }
  return 0;
}

// Command-line jobs that run without a window: exporting the glossary and
// writing a deployment secret. Returns -1 when the arguments ask for none.
int run_command_line(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage_text, stdout);
      return 0;
    }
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
  const int tool_port = tool_port_arg(argc, argv);
  if (tool_port < 0) {
    std::fprintf(stderr, "vantor: --tool-port takes a port number from 1 to 65535\n");
    return 2;
  }

  QApplication app(argc, argv);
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
    MainWinOptions opts;
    if (tool_port > 0) opts.tool_port = tool_port;
    auto* win = new MainWin(&app, logr, opts);
    Q_UNUSED(win);  // deletes itself after closing (finish schedules it)
    if (Dumper::default_logr)
      Dumper::default_logr->debug(QStringLiteral("window up %1 ms after start").arg(since_start.elapsed()));
    code = app.exec();
  }
  if (logr) logr->debug(QStringLiteral("app exit %1").arg(code));
  else if (Dumper::default_logr) Dumper::default_logr->debug(QStringLiteral("app exit %1").arg(code));
  return code;
}

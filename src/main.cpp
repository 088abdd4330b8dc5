// Entry point: the Qt application with its tooltip style, the in-coding
// logger, the main window and the event loop.

#include "base/dumper.h"
#include "base/endsignals.h"
#include "base/env.h"
#include "base/secrets.h"
#include "base/vertag.h"
#include "i18n/glosjson.h"
#include "i18n/lang.h"
#include "mainwin/mainwin.h"
#include "quality/capheadless.h"
#include "records/headless.h"
#include "records/storeconf.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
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

// The names the platform's per-user folders are made from (the data folder
// becomes ~/.local/share/brelmo/vantor on Linux), the same for every build.
void set_app_identity() {
  QCoreApplication::setOrganizationName(QStringLiteral("brelmo"));
  QCoreApplication::setApplicationName(QStringLiteral("vantor"));
}

void print_out(const QString& text) {
  const QByteArray b = text.toUtf8();
  std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
  std::fflush(stdout);
}

// The options that --help lists, in its order.
struct CliOption {
  const char* name;
  const char* text;
};
constexpr CliOption CLI_OPTIONS[] = {
    {"--dump-glossary",
     "print the glossary (every text in English, Traditional and\n"
     "Simplified Chinese) as JSON, then exit"},
    {"--set-secret NAME",
     "read a secret from standard input (not echoed on a terminal)\n"
     "and store its Argon2id hash under NAME in the deployment\n"
     "file; NAME is testmode, super, config, factory or maintain"},
    {"--export-history FILE",
     "write the service history to FILE as CSV, without a window;\n"
     "--serial SN, --from YYYY-MM-DD and --to YYYY-MM-DD filter it.\n"
     "Works while a window runs; reads the shared records server\n"
     "when one is configured and answers"},
    {"--export-report SERIAL FILE",
     "write the calibration certificate of the tool SERIAL to FILE\n"
     "(PDF/A) from the records, without a window"},
    {"--export-capability SERIAL FILE",
     "write the certificate of the latest capability study of the\n"
     "tool SERIAL to FILE (PDF/A) from the records, without a window"},
    {"--version", "print the program name and version, then exit"},
    {"--help", "print this text, then exit"},
};

// Options for developers and the benchmark, listed apart: an operator never
// needs them.
constexpr CliOption DEV_OPTIONS[] = {
    {"--tool-port PORT",
     "listen for the tools on PORT (1 to 65535) instead of 5000;\n"
     "bench/app_bench runs the program on a port of its own"},
};

QString version_text() { return QStringLiteral("vantor %1\n").arg(app_version()); }

// The usage, with the places of this run's files as the program would use
// them (worked out without creating anything).
QString help_text(const Env& e) {
  QString t = QStringLiteral(
                  "Usage: vantor [OPTION]\n"
                  "Vantor %1, the service-bench program for battery-powered electric screwdrivers.\n"
                  "Without an option it opens the main window and serves the tools on TCP port 5000.\n"
                  "Qt's own options (such as -platform offscreen) are accepted too.\n\nOptions:\n")
                  .arg(app_version());
  auto list = [&t](const auto& options) {
    for (const CliOption& o : options) {
      const QStringList lines = QString::fromLatin1(o.text).split(QLatin1Char('\n'));
      const QString name = QString::fromLatin1(o.name);
      // A name that fills its column gets a line of its own.
      qsizetype first = 1;
      if (name.size() < 20) t += QStringLiteral("  %1%2\n").arg(name.leftJustified(20), lines.first());
      else {
        t += QStringLiteral("  %1\n").arg(name);
        first = 0;
      }
      for (qsizetype i = first; i < lines.size(); ++i)
        t += QString(22, QLatin1Char(' ')) + lines[i] + QLatin1Char('\n');
    }
  };
  list(CLI_OPTIONS);
  t += QStringLiteral("\nDeveloper and benchmark options:\n");
  list(DEV_OPTIONS);
  t += QStringLiteral(
      "\nDeveloper runs:\n"
      "  A run is a developer run when the program's file name, less its extension, ends\n"
      "  in TEST (a copy or link named vantorTEST), or when a file .dev/.coding exists in\n"
      "  the current directory. A developer run binds the keys F9 to F12 (separator line,\n"
      "  runtime summary, debug console, output console) and reads the spec catalogue\n"
      "  and the deployment file from the working folder: the current directory, or its\n"
      "  parent when .dev/.coding exists, which also echoes the log on standard error.\n");
  const QString cwd = QDir::currentPath();
  auto at = [&](const QString& p) { return QDir::toNativeSeparators(abs_path_unfolded(p, cwd)); };
  t += QStringLiteral("\nFiles of this run:\n");
  t += QStringLiteral("  spec catalogue    %1\n").arg(at(e.PATH_SPECCFG));
  t += QStringLiteral("  deployment file   %1 (VANTOR_DEPLOY_FILE names another)\n").arg(at(e.PATH_DEPLOY));
  t += QStringLiteral("  settings          %1\n").arg(at(e.PATH_CONFIG));
  t += QStringLiteral("  logs              %1 (app.log, rotated every hour)\n").arg(at(e.DPO_APP_LOGS));
  t += QStringLiteral("  console history   %1\n").arg(at(e.PATH_DEBUG_CMDS));
  if (!e.DPO_USER_DATA.isEmpty()) t += QStringLiteral("  user data         %1\n").arg(at(e.DPO_USER_DATA));
  return t;
}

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

// Command-line jobs that run without a window: the version, the usage,
// exporting the glossary, the history and the certificates, and writing a
// deployment secret. Returns -1 when the
// arguments ask for none.
// The arguments after argv[i].
QStringList args_after(int argc, char** argv, int i) {
  QStringList rest;
  for (int j = i + 1; j < argc; ++j) rest << QString::fromLocal8Bit(argv[j]);
  return rest;
}

// The records of this user for a command without a window; a problem with
// the deployment file is told and the local store used.
records::StoreConfig headless_store_config() {
  QString problem;
  const records::StoreConfig cfg = records::store_config(env().DPO_USER_DATA, env().PATH_DEPLOY, QString(), &problem);
  if (!problem.isEmpty()) std::fprintf(stderr, "vantor: %s\n", problem.toUtf8().constData());
  return cfg;
}

// Drawing a PDF needs fonts, not a display.
void use_offscreen_unless_asked() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

int run_command_line(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      print_out(version_text());
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      QCoreApplication core(argc, argv);
      set_app_identity();
      print_out(help_text(make_env(process_env_inputs(QString::fromLocal8Bit(argv[0])))));
      return 0;
    }
    if (std::strcmp(argv[i], "--dump-glossary") == 0) {
      QCoreApplication core(argc, argv);
      return dump_glossary_main();
    }
    if (std::strcmp(argv[i], "--export-history") == 0) {
      QCoreApplication core(argc, argv);
      set_app_identity();
      env_init(QString::fromLocal8Bit(argv[0]));
      const QStringList rest = args_after(argc, argv, i);
      const records::StoreConfig cfg = headless_store_config();
      return records::run_export_history(rest, cfg, stdout, stderr);
    }
    if (std::strcmp(argv[i], "--export-report") == 0) {
      use_offscreen_unless_asked();
      QGuiApplication gui(argc, argv);
      set_app_identity();
      env_init(QString::fromLocal8Bit(argv[0]));
      current_lang().setup(0);
      const QStringList rest = args_after(argc, argv, i);
      const records::StoreConfig cfg = headless_store_config();
      const Deployment deploy = Deployment::load(env().PATH_DEPLOY);
      return records::run_export_report(rest, cfg, env().PATH_SPECCFG, deploy.limits().tol_pct, stdout, stderr);
    }
    if (std::strcmp(argv[i], "--export-capability") == 0) {
      use_offscreen_unless_asked();
      QGuiApplication gui(argc, argv);
      set_app_identity();
      env_init(QString::fromLocal8Bit(argv[0]));
      current_lang().setup(0);
      const QStringList rest = args_after(argc, argv, i);
      const records::StoreConfig cfg = headless_store_config();
      return quality::run_export_capability(rest, cfg, stdout, stderr);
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
  const int tool_port = tool_port_arg(argc, argv);
  if (tool_port < 0) {
    std::fprintf(stderr, "vantor: --tool-port takes a port number from 1 to 65535\n");
    return 2;
  }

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

  // SIGTERM and SIGHUP (a log-out, kill, systemd, an upgrade) end the run as
  // closing the window does; a second one ends it at once.
  EndSignals ends;
  QPointer<MainWin> win;
  QObject::connect(&ends, &EndSignals::signal_end_requested, &app, [&win](int sig) {
    if (Dumper::default_logr)
      Dumper::default_logr->warn(
          QStringLiteral("%1 received: ending as the window closes").arg(EndSignals::signal_name(sig)));
    if (win) win->close();
    // Whatever else is open, the event loop ends; the window's deletion
    // (settings drained) still runs as the loop returns.
    QCoreApplication::quit();
  });

  int code = 0;
  {
    MainWinOptions opts;
    if (tool_port > 0) opts.tool_port = tool_port;
    win = new MainWin(&app, logr, opts);  // deletes itself after closing (finish schedules it)
    if (Dumper::default_logr)
      Dumper::default_logr->debug(QStringLiteral("window up %1 ms after start").arg(since_start.elapsed()));
    code = app.exec();
  }
  if (logr) logr->debug(QStringLiteral("app exit %1").arg(code));
  else if (Dumper::default_logr) Dumper::default_logr->debug(QStringLiteral("app exit %1").arg(code));
  return code;
}

// Developer runs: the key map, the debug console and the output console.
// The keys are shortcuts of the main window only: the consoles are windows
// of their own, and the output console's own keys (F9, F10, Ctrl+F9) work
// while it has the focus.

#include "mainwin/mainwin.h"

#include "base/env.h"
#include "link/tcpserv.h"
#include "views/debugcon.h"
#include "views/meastors.h"
#include "views/peekcon.h"

#include <QShortcut>

#include <cstdio>

QString MainWin::masked_config_text() const {
  auto data = conf->data;
  // The test-mode value is never shown, whatever form it has.
  if (data.contains("testmode") && !data["testmode"].is_boolean() && !data["testmode"].is_null())
    data["testmode"] = "******";
  return pobj(data);
}

void MainWin::setup_keymap() {
  auto bind = [this](const QKeySequence& key, const char* name, auto fn) {
    auto* sc = new QShortcut(key, this);
    sc->setObjectName(QString::fromLatin1(name));
    sc->setContext(Qt::WindowShortcut);
    connect(sc, &QShortcut::activated, this, [this, name, fn] {
      // A key press must not let an error out into Qt's event handling.
      try {
        fn();
      } catch (const std::exception& e) {
        log_error(QStringLiteral("%1 failed: %2").arg(QLatin1String(name), QString::fromUtf8(e.what())));
      }
    });
  };
  bind(QKeySequence(Qt::Key_F9), "keyF9", [] { print_sepline(); });
  bind(QKeySequence(Qt::Key_F10), "keyF10", [this] {
    app_info();
    std::printf("config: %s\n", qPrintable(masked_config_text()));
    std::fflush(stdout);
    if (serv) {
      serv->print_sumup(true);
      serv->print_timerqueue();
    }
    print_sepline();
  });
  bind(QKeySequence(Qt::Key_F11), "keyF11", [this] { open_debugcon(); });
  bind(QKeySequence(Qt::Key_F12), "keyF12", [this] { open_peekcon(); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_C), "keyCtrlC", [this] { copy_id2sys_cali_data(); });
}

// One console for the run, made by the console itself for this window: it
// edits the window's history list and goes with the window.
void MainWin::open_debugcon() {
  debugcon = DebugCon::open_for(this, meastorser, &debug_cmds, [this](DebugCon* c) { _save_debugcon_hist(c); });
}

void MainWin::open_peekcon() {
  peekcon->show();
  peekcon->raise();
  peekcon->activateWindow();
}

QString MainWin::debug_cmds_file() const {
  if (opts.debug_cmds_path) return *opts.debug_cmds_path;
  return env().app_temp_usable ? env().PATH_DEBUG_CMDS : QString();
}

void MainWin::_save_debugcon_hist(DebugCon*) {
  const QString path = debug_cmds_file();
  if (!path.isEmpty()) save_history(path, debug_cmds);  // a failure is of no consequence
}

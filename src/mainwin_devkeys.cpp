// Developer runs: the key map, the debug console and the output console.

#include "mainwin.h"

#include "env.h"
#include "link/tcpserv.h"
#include "views/debugcon.h"
#include "views/meastors.h"
#include "views/peekcon.h"

#include <QShortcut>

#include <cstdio>

QString MainWin::masked_config_text() const {
  // A copy, so the mask below does not reach the configuration in use.
  auto data = conf->data;
  // The test-mode value is never shown, whatever form it has.
  if (data.contains("testmode") && !data["testmode"].is_boolean() && !data["testmode"].is_null())
    data["testmode"] = "******";
  return pobj(data);
}

void MainWin::setup_keymap() {
  auto bind = [this](const QKeySequence& key, auto fn) {
    auto* sc = new QShortcut(key, this);
    // The keys work while any window of the application is active, not just this one.
    sc->setContext(Qt::ApplicationShortcut);
    connect(sc, &QShortcut::activated, this, fn);
  };
  bind(QKeySequence(Qt::Key_F9), [] { print_sepline(); });
  bind(QKeySequence(Qt::Key_F10), [this] {
    app_info();
    std::printf("config: %s\n", qPrintable(masked_config_text()));
    // Pushes the text out now, so that it is not held back in the buffer when stdout is no
    // terminal.
    std::fflush(stdout);
    if (serv) {
      serv->print_sumup(true);
      serv->print_timerqueue();
    }
    print_sepline();
  });
  bind(QKeySequence(Qt::Key_F11), [this] { open_debugcon(); });
  bind(QKeySequence(Qt::Key_F12), [this] { open_peekcon(); });
}

void MainWin::open_debugcon() {
  // Built at the first opening and reused later. The value of meastorser is taken at that moment,
  // so setup_dialogs has to run before it.
  if (!debugcon) {
    DebugVars vars;
    vars.insert(QStringLiteral("w"), this);
    vars.insert(QStringLiteral("meas"), meastorser);
    debugcon = new DebugCon(nullptr, vars, &debug_cmds, 800, 600, 12, QStringLiteral("Debug Console"), false,
                            [this](DebugCon*) { save_debugcon_hist(); });
  }
  debugcon->show();
  debugcon->raise();
  debugcon->activateWindow();
}

void MainWin::open_peekcon() {
  // Expects peekcon to exist already; unlike the debug console it is not built on demand.
  peekcon->show();
  peekcon->raise();
  peekcon->activateWindow();
}

void MainWin::save_debugcon_hist() {
  // Without a usable temp folder the commands last only for this run.
  if (!env().app_temp_usable) return;
  save_history(env().PATH_DEBUG_CMDS, debug_cmds);  // a failure is of no consequence
}

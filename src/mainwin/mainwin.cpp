// The main window's life: construction in its fixed order, the main loop
// that drives the tool server, the shutdown button and the orderly end.
//
// The loop sleeps while nothing is to be done: a pass runs when a socket of
// the server is ready (SockWatch), when the next timer of the link is due
// (the start delay, the request time-outs, the watchdogs, the idle sweep),
// and at once for every change it reacts to (a request queued, the
// shutdown button, a server that closed or must be retried).

#include "mainwin/mainwin.h"

#include "base/debug.h"
#include "base/dumper.h"
#include "base/env.h"
#include "base/secrets.h"
#include "base/vertag.h"
#include "catalogue/speclist.h"
#include "i18n/lang.h"
#include "link/sockwatch.h"
#include "link/tcpserv.h"
#include "link/tool_conn.h"
#include "link/tool_conn_manager.h"
#include "qtx/modal.h"
#include "qtx/spinner.h"
#include "records/store.h"
#include "views/debugcon.h"
#include "views/peekcon.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QStatusBar>
#include <QTime>

#include <algorithm>
#include <cmath>

JsonConf::json mainwin_config_defaults() {
  JsonConf::json d = JsonConf::json::object();
  d["series"] = nullptr;
  return d;
}

MainWin::MainWin(QApplication* app_, Logr logr_, MainWinOptions opts_)
    : QMainWindow(nullptr),
      ui(std::make_unique<Ui::MainWin>()),
      app(app_),
      logr(std::move(logr_)),
      opts(std::move(opts_)) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  const Env& e = env();

  // Settings, then test mode from the deployment's code.
  const QString conf_path = opts.config_path.value_or(e.app_temp_usable ? e.PATH_CONFIG : QString());
  conf = std::make_unique<JsonConf>(conf_path, mainwin_config_defaults());
  // One reading of the deployment serves the test mode and the passwords.
  QString deploy_error;
  deploy =
      std::make_shared<const Deployment>(Deployment::load(opts.deploy_path.value_or(e.PATH_DEPLOY), &deploy_error));
  testmode = deploy->is_testmode_value(conf->get(QStringLiteral("testmode")));
  useracc = std::make_unique<UserAcc>(deployment_finder(deploy));

  open_records();
  // The services of the tools' models; the window only shows their outcome.
  tool::Journal journal;
  journal.begin = [this](const records::HistoryEntry& e, QString* error) -> std::optional<qint64> {
    if (store) return store->begin(e, error);
    if (error) *error = records_problem;
    return std::nullopt;
  };
  journal.complete = [this](qint64 id, const records::HistoryEntry& e, QString* error) {
    if (store) return store->complete(id, e, error);
    if (error) *error = records_problem;
    return false;
  };
  journal.record = [this](const records::HistoryEntry& e, QString* error) -> std::optional<qint64> {
    if (store) return store->record(e, error);
    if (error) *error = records_problem;
    return std::nullopt;
  };
  history = std::make_unique<tool::HistoryService>(std::move(journal), [this] { return highest_role(); });
  history->on_written = [this](bool ok, const QString& error) { on_history_written(ok, error); };
  spec_svc = std::make_unique<tool::SpecService>(*history);
  cnt_svc = std::make_unique<tool::CounterService>(*history);
  cali_svc = std::make_unique<tool::CaliService>(*history);
  backup_svc = std::make_unique<tool::BackupService>(
      *spec_svc, tool::BackupService::Env{[this] { return user_data_dir(); }, [this] { return highest_role(); },
                                          [this]() -> const SpecCfg& { return specs; }, [] { return app_version(); }});
  setup_backup_service();

  // A child of the window with its own top-level frame: the window deletes it.
  peekcon = new PeekCon(this);
  peekcon->hide();

  // Logging: a normal run sends printed output and the log's console echo
  // into the output console; an in-coding run was given its logger by main.
  if (!logr) {
    if (opts.capture_stdio) peekcon->console->start_capture();
    NoterOptions nopts;
    nopts.disp = NoterDisp::to(stdout);
    nopts.keep_hours = 72;
    Noter noter(QStringLiteral("app"), e.app_temp_usable ? e.DPO_APP_LOGS : QString(), nopts);
    logr = noter.logr;
    Dumper::default_logr = logr;
    PeekFrame::use_logr(logr);
  }
  if (e.ENV_IN_CODING) app_info();
  else log_debug(QStringLiteral("======== AppWin started ========"));
  if (!deploy_error.isEmpty() && logr) logr->warn(deploy_error);  // the path and entry names only

  // Language: the saved key, else the system locale's name.
  lang = &current_lang();
  {
    QString lng = conf->get_text(QStringLiteral("lang")).value_or(QString());
    if (lng.isEmpty()) lng = QLocale::system().name();
    lang->setup(lng);
    conf->set(QStringLiteral("lang"), lang->key.toStdString());
  }

  // The first pass runs once the event loop does; each pass arms the next.
  mainloop_timer = new QTimer(this);
  mainloop_timer->setTimerType(Qt::PreciseTimer);
  connect(mainloop_timer, &QTimer::timeout, this, &MainWin::run_mainloop);
  mainloop_timer->start(0);

  setWindowTitle(QStringLiteral("Vantor v") + app_version());
  init_resources();
  setWindowIcon(QIcon(QStringLiteral(":/icons/drill")));

  setup_form();
  ui->btnSpecReload->hide();

  if (!testmode) {
    resize(900, 600);
    ui->wxMainSpec->hide();
  } else {
    for (QLineEdit* le : {ui->leMeasAdc1, ui->leMeasAdc2, ui->leMeasAdc3}) {
      le->setReadOnly(false);
      qtx::refresh_style(le);
    }
  }

  // The selected tool's last result stays in view until its next operation.
  lbLastResult = new QLabel(this);
  lbLastResult->setObjectName(QStringLiteral("lbLastResult"));
  lbLastResult->setTextFormat(Qt::PlainText);
  lbLastResult->setContentsMargins(0, 0, 16, 0);  // apart from the clock
  statusBar()->addPermanentWidget(lbLastResult);
  lbCurrTime = new QLabel(this);
  lbCurrTime->setObjectName(QStringLiteral("lbCurrTime"));
  statusBar()->addPermanentWidget(lbCurrTime);

  connect(ui->btnLang, &QPushButton::clicked, this, [this] { change_lang((lang->id + 1) % TOTAL_LANGS); });
  connect(ui->btnShutdown, &QPushButton::clicked, this, &MainWin::shutdown);

  // The debug console's history: an empty list when the file is missing or unreadable.
  if (const QString hist = debug_cmds_file(); !hist.isEmpty()) debug_cmds = load_history(hist);

  loading = create_loading(this, testmode);
  s1timer = new QTimer(this);
  s1timer->setInterval(1000);
  connect(s1timer, &QTimer::timeout, this, &MainWin::routine_1s);
  s1timer->start();

  msgbox_mngr = new WindowModalManager(this);
  setup_dialogs();

  wire_signals();
  setup_spec_menu();
  status_msg(QStringLiteral("Ready"));
  setup_series_specs();

  // Tool link: the manager is the server's only host; this window is the
  // extension object through which the manager reports.
  host = std::make_shared<ToolConnManager>(std::nullopt, opts.tool_port);
  TcpServerOptions sopts;
  sopts.ext = this;
  sopts.conn_idle_timeout = SECS_TOOL_CONN_IDLE;
  sopts.clock = opts.link_clock;
  sopts.wake = [this] { schedule_mainloop(); };
  serv = std::make_unique<TcpServer>(std::vector<ConnDumperPtr>{host}, Logr{}, sopts);
  sockwatch = std::make_unique<SockWatch>(serv->sel, [this] { post_mainloop(); });
  serv->open();

  ui->btnShutdown->setText(QStringLiteral("X"));
  enable_conn_wxs(false);  // no tool yet: the controls say so
  activate_spec_write_btn();
  update_curtime();

  if (e.ENV_FOR_DEV) setup_keymap();

  restore_place();
  {
    const QSize least = minimumSizeHint().expandedTo(minimumSize());
    log_debug(QStringLiteral("window least size %1x%2").arg(least.width()).arg(least.height()));
  }

  inited = true;
  if (opts.show) {
    show();
    speclist->adjust_col_widths();
    setFocus();
  }
}

MainWin::~MainWin() {
  // A window destroyed without closing (tests, a failed start) still lets
  // go of its sockets; its deletion is already under way.
  opts.delete_on_finish = false;
  finish();
  // The descriptors go back before the console (a child) is deleted.
  if (peekcon) peekcon->console->stop_capture();
}

void MainWin::log_debug(const QString& msg) const {
  if (logr) logr->debug(msg);
}

void MainWin::log_error(const QString& msg) const {
  if (logr) logr->error(msg);
}

bool MainWin::serv_open() const { return serv && serv->is_open(); }

bool MainWin::shutdown_pending() const { return serv_open() && !ui->btnShutdown->isEnabled(); }

void MainWin::show_serv_stopped() {
  ui->btnShutdown->setText(QStringLiteral("O"));
  ui->btnShutdown->setEnabled(true);
  ui->btnShutdown->setFocus();
}

// One tick: open, close or poll the tool server as the shutdown state asks.
void MainWin::mainloop() {
  if (!serv) return;
  if (!serv->is_open()) {
    if (!serv_shutdown) {
      serv->open();
      ui->btnShutdown->setText(QStringLiteral("X"));
    }
    return;
  }
  if (serv_shutdown) {
    serv->close();
    show_serv_stopped();
    return;
  }
  const bool was_pending = !ui->btnShutdown->isEnabled();
  try {
    serv->select(0);
  } catch (const std::exception& ex) {
    // The server has logged the error and closed itself; the next tick
    // reopens it since no shutdown was asked for.
    log_error(QStringLiteral("tool server cycle failed: ") + QString::fromUtf8(ex.what()));
  } catch (...) {
    log_error(QStringLiteral("tool server cycle failed"));
  }
  if (!serv->is_open()) {
    // Shutdown mend: a server that closed itself (a cycle error, an exit)
    // while a shutdown was pending has done what the shutdown asked for.
    // Reopening it would leave the button disabled on "X" with no tool left
    // to confirm; the shutdown ends in the stopped state instead.
    if (was_pending || !ui->btnShutdown->isEnabled()) {
      serv_shutdown = true;
      show_serv_stopped();
    }
    return;
  }
  if (serv->pool.isEmpty() && !ui->btnShutdown->isEnabled()) serv_shutdown = true;
}

void MainWin::run_mainloop() {
  mainloop_posted = false;
  if (!mainloop_timer || !mainloop_timer->isActive() || in_mainloop) return;
  mainloop_armed_at.reset();
  if (serv) mainloop_pass_at = serv->now();
  in_mainloop = true;
  try {
    const NoterPass pass(logr);  // the records of one pass go to the file together
    ++mainloop_passes;
    mainloop();
  } catch (const std::exception& ex) {
    log_error(QStringLiteral("main loop pass failed: ") + QString::fromUtf8(ex.what()));
  } catch (...) {
    log_error(QStringLiteral("main loop pass failed"));
  }
  in_mainloop = false;
  if (sockwatch) sockwatch->sync_output();
  schedule_mainloop();
}

void MainWin::post_mainloop() {
  if (mainloop_posted || in_mainloop || !mainloop_timer || !mainloop_timer->isActive()) return;
  mainloop_posted = true;
  // Queued: readiness of several sockets in one turn of the event loop makes one pass.
  QMetaObject::invokeMethod(this, &MainWin::run_mainloop, Qt::QueuedConnection);
}

std::optional<double> MainWin::mainloop_due() const {
  if (!serv) return std::nullopt;
  if (!serv->is_open()) {
    if (serv_shutdown) return std::nullopt;  // stopped: the button reopens it
    if (serv->open_fail_total > 0 && serv->open_tried_at) return *serv->open_tried_at + SECS_SERV_OPEN_RETRY;
    return serv->now();  // reopening, or closed itself after a failed cycle
  }
  if (serv_shutdown) return serv->now();  // shutting down: closes in the next pass
  return serv->next_due();
}

void MainWin::schedule_mainloop() {
  // Inside a pass the pass itself schedules the next when it ends.
  if (in_mainloop || !mainloop_timer || !mainloop_timer->isActive()) return;
  const double now = serv ? serv->now() : mono_now();
  const std::optional<double> due = mainloop_due();
  // Due now: a pass at once, unless the link's clock has not moved since the
  // last pass (a test's frozen clock): the pump runs only once it has, so
  // passing again at once would only spin.
  if (due && *due <= now && !(mainloop_pass_at && now <= *mainloop_pass_at)) {
    post_mainloop();
    return;
  }
  const double at = due ? *due : now + SECS_MAINLOOP_MAX_SLEEP;
  // Armed for about the same time already: left alone (no restart per pass).
  if (mainloop_armed_at && std::abs(*mainloop_armed_at - at) < 0.0005) return;
  const double ms = std::clamp(std::ceil((at - now) * 1000.0), 1.0, SECS_MAINLOOP_MAX_SLEEP * 1000.0);
  mainloop_timer->start(int(ms));
  mainloop_armed_at = at;
}

void MainWin::routine_1s() { update_curtime(); }

void MainWin::update_curtime() { lbCurrTime->setText(QTime::currentTime().toString(QStringLiteral("hh:mm:ss"))); }

void MainWin::shutdown() {
  if (serv_open()) {
    ui->btnShutdown->setEnabled(false);
    if (conns.isEmpty()) {
      serv_shutdown = true;
    } else {
      for (const auto& conn : std::as_const(conns)) conn->close_cali_mode();
    }
  } else {
    serv_shutdown = false;
  }
  schedule_mainloop();
}

void MainWin::close_cali_mode(const ToolConnPtr& conn) {
  log_worker_call(QStringLiteral("close_cali_mode"), conn);
  for (const auto& c : std::as_const(conns))
    if (c->cali_mode_on) return;
  serv_shutdown = true;
  schedule_mainloop();
}

void MainWin::close_conns() {
  if (conns.isEmpty() || !host) return;
  for (const auto& conn : std::as_const(conns)) conn->close_cali_mode();
  host->manage_conn_comms();
}

void MainWin::closeEvent(QCloseEvent* event) {
  if (!finished) save_place();
  finish();
  event->accept();
}

void MainWin::finish() {
  if (finished) return;
  finished = true;
  if (mainloop_timer) mainloop_timer->stop();
  try {
    close_conns();
    if (serv) serv->close();
  } catch (const std::exception& ex) {
    log_error(QStringLiteral("closing the tool server failed: ") + QString::fromUtf8(ex.what()));
  } catch (...) {
    log_error(QStringLiteral("closing the tool server failed"));
  }
  if (s1timer) s1timer->stop();
  if (peekcon) peekcon->close();
  if (debugcon) debugcon->close();
  if (opts.delete_on_finish) deleteLater();
  if (env().ENV_IN_CODING) print_sepline();
  else log_debug(QStringLiteral("======== AppWin finished ========"));
}

#pragma once
// The main window: owns the settings, the language, the form, the dialogs,
// the spinner, the message boxes and the tool link, and runs the main loop
// that drives the link (woken by socket readiness and the link's timers).

#include "base/jsonconf.h"
#include "base/noter.h"
#include "catalogue/speccfg.h"
#include "link/mctimer.h"
#include "link/worker.h"
#include "mainwin/rules.h"
#include "qtx/msgbox.h"
#include "quality/capstudy.h"
#include "records/certpdf.h"
#include "records/history.h"
#include "tool/services.h"
#include "tool/tool_model.h"
#include "tool/tordec.h"
#include "views/useracc.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui_mainwin.h"

class QApplication;
class QDialog;
class QIntValidator;
class QLabel;
class QStdFloatValidator;
class Deployment;
class Lang;
class PeekCon;
class Spinner;
class WindowModalManager;
class TcpServer;
class ToolConnManager;
class SockWatch;
class DebugCon;
class SpecList;
class CaliBox;
class PwdBox;
class MeasTors;
class HistBox;
class CapBox;
class CertInfoBox;
class QAction;
class QMenu;
class QToolButton;
class QScrollArea;
struct HistQuery;
struct HistTable;
namespace records {
struct CalReportInput;
class Store;
}  // namespace records
class PsetDiffBox;
namespace paramset {
struct Saved;
}

// Port on which the tools connect; tests give 0 for an ephemeral one.
inline constexpr int TOOL_SERVER_PORT = 5000;
// Connections quiet for this long are closed by the server's idle sweep.
inline constexpr double SECS_TOOL_CONN_IDLE = 120;
// A server that failed to open (the port is taken) is tried again this much later.
inline constexpr double SECS_SERV_OPEN_RETRY = 0.1;
// Longest sleep of the main loop when nothing is due at all.
inline constexpr double SECS_MAINLOOP_MAX_SLEEP = 60;
// How long the status bar tells of a tool refused at the connection limit.
inline constexpr int SECS_CONN_LIMIT_MSG = 10;
// A change held for a read of its tool's block is dropped (and the operator
// told) when the block comes later than this: a few requests queued ahead
// of the read may each take up to their 5 s time-out, but a change much
// older than that is no longer what the operator is doing.
inline constexpr int SECS_HELD_CHANGE_MAX = 30;
// The counters are read this long after each calibration result.
inline constexpr int MS_CNT_READ_DELAY = 300;

inline const char* const std_tor_patn = "%.3f";
inline const char* const tor_rng_patn = "%g ~ %g";
inline const char* const NM_SUFFIX = " N.m";

// Defaults handed to the settings object.
JsonConf::json mainwin_config_defaults();

// Whole numbers typed as plain digits: a locale's group separator ("1,000")
// would pass the check but not the reading of the text as a number.
QIntValidator* plain_int_validator(int bottom, int top, QObject* parent);

// The MAC address of a dotted IPv4 address, looked up off the GUI thread.
using ArpLookup = std::function<std::optional<QString>(const QString& ip)>;

struct MainWinOptions {
  int tool_port = TOOL_SERVER_PORT;
  // Settings file; empty: the process's PATH_CONFIG (none when the temp
  // folder was refused).
  std::optional<QString> config_path{};
  // Spec catalogue; empty: the process's PATH_SPECCFG.
  std::optional<QString> speccfg_path{};
  // Deployment file; empty: the process's PATH_DEPLOY.
  std::optional<QString> deploy_path{};
  bool show = true;
  // Send standard output and standard error into the output console (a
  // normal run; tests keep their own output).
  bool capture_stdio = true;
  // The orderly end schedules the window's deletion (it was made with new).
  bool delete_on_finish = true;
  // Clock of the tool link (start delay, request time-outs, idle sweep); the
  // real monotonic clock when empty.
  MonoClock link_clock{};
  // The MAC look-up of a new tool, run on the worker pool; get_arp_mac when empty.
  ArpLookup arp_lookup{};
  // The debug console's history file; empty: the process's PATH_DEBUG_CMDS
  // (none when the temp folder was refused).
  std::optional<QString> debug_cmds_path{};
  // The user's data folder (parameter sets, service history); empty: the
  // process's DPO_USER_DATA.
  std::optional<QString> user_data_dir{};
  // The file of the window's place between runs; empty: "window.json" in
  // the user's config folder.
  std::optional<QString> window_place_path{};
  // Asks the operator for a parameter-set file in folder `dir`; an empty
  // result is a cancel. A file dialog when empty.
  std::function<QString(QWidget* parent, const QString& title, const QString& dir)> paramset_chooser{};
};

class MainWin final : public QMainWindow, public ToolWorker {
  Q_OBJECT
 public:
  MainWin(QApplication* app, Logr logr, MainWinOptions opts = {});
  ~MainWin() override;

  // The form's widgets; the window shows the selected tool's model in them.
  std::unique_ptr<Ui::MainWin> ui;

  QApplication* app = nullptr;
  Logr logr;
  MainWinOptions opts;
  bool inited = false;
  bool serv_shutdown = false;
  // The counters may be written: set by the first maintainer-or-higher login.
  bool fasncnt_writable = false;
  std::unique_ptr<JsonConf> conf;
  // The deployment file of this run: the test-mode code and the passwords.
  std::shared_ptr<const Deployment> deploy;
  bool testmode = false;
  // The run's account state, checked against `deploy`; its level only rises.
  std::unique_ptr<UserAcc> useracc;
  PeekCon* peekcon = nullptr;
  Lang* lang = nullptr;
  QTimer* mainloop_timer = nullptr;
  QTimer* s1timer = nullptr;
  QLabel* lbCurrTime = nullptr;
  QLabel* lbLastResult = nullptr;
  // The last result of an operation on the tool ("SIM00001 · Lever Cal. OK ·
  // 00:04:52"), kept in its model and shown while it is selected; a new
  // operation on the tool clears it.
  void note_result(tool::ToolModel& m, const QString& what, int err = 0);
  void clear_result(tool::ToolModel& m);
  void show_last_result();
  Spinner* loading = nullptr;
  WindowModalManager* msgbox_mngr = nullptr;
  std::shared_ptr<ToolConnManager> host;
  std::unique_ptr<TcpServer> serv;
  // After `serv`: goes first, while the selector it watches is still there.
  std::unique_ptr<SockWatch> sockwatch;
  QMap<QString, ToolConnPtr> conns;
  QStringList debug_cmds;
  QPointer<DebugCon> debugcon;
  // Dialogs created once at start and reused.
  SpecList* speclist = nullptr;
  CaliBox* calibox = nullptr;
  PwdBox* pwdbox = nullptr;
  MeasTors* meastorser = nullptr;
  // What the program knows of each admitted tool, and the services that act
  // on it; the window shows the selected tool's model.
  tool::ToolModels models;
  std::unique_ptr<tool::HistoryService> history;
  std::unique_ptr<tool::SpecService> spec_svc;
  std::unique_ptr<tool::CounterService> cnt_svc;
  std::unique_ptr<tool::CaliService> cali_svc;
  std::unique_ptr<tool::BackupService> backup_svc;
  // The model of the selected tool, or null.
  tool::ToolModel* selected_model() const;
  tool::ToolModel* model_of(const ToolConnPtr& conn) const { return models.find(conn); }
  // Shows exactly the selected tool's model: what it does not know shows
  // empty, and every action is re-evaluated for it.
  void show_selected_model();
  // Set while the window writes a model's values into the widgets, so the
  // entries' handlers do not take them for the operator's typing.
  bool binding_view = false;

  // ---- main loop and shutdown ----
  // One pass of the loop (tests step it by hand after stopping
  // `mainloop_timer`, which is active exactly while the loop drives itself).
  void mainloop();
  // A pass as the loop runs it: records written together, then the next
  // wake-up armed.
  void run_mainloop();
  // Arms `mainloop_timer` for the next due time, or runs a pass at once
  // when something is due now. Called after each pass and for every change
  // the loop reacts to (a socket ready, a request queued, the button).
  void schedule_mainloop();
  void post_mainloop();
  // When the loop next has work without a socket becoming ready, on the
  // link's clock; nothing when it waits for the operator only.
  std::optional<double> mainloop_due() const;
  long long mainloop_passes = 0;
  void routine_1s();
  void update_curtime();
  void shutdown();
  void close_conns();
  void finish();
  // Whether the tool server is open (listening).
  bool serv_open() const;
  // The shutdown button was clicked and the tools' confirmations are awaited.
  bool shutdown_pending() const;

  // ---- services for the workflows ----
  MsgBox* open_msgbox(const QString& msg, MsgBoxOptions options);
  MsgBox* open_infobox(const QString& msg, std::optional<QString> heading = std::nullopt, int timeout_ms = 2000,
                       MsgBoxResultCb resultcb = {});
  MsgBox* open_errbox(const QString& msg, std::optional<QString> heading = std::nullopt, int timeout_ms = 5000,
                      MsgBoxResultCb resultcb = {});
  MsgBox* open_warnbox(const QString& msg, std::optional<QString> heading = std::nullopt, int timeout_ms = 5000,
                       MsgBoxResultCb resultcb = {});
  MsgBox* open_quesbox(const QString& msg, std::optional<QString> heading = std::nullopt, MsgBoxResultCb resultcb = {});
  void status_msg(const QString& msg, int timeout_ms = 0);
  void stop_loading(double delay = 0.3);
  Spinner* create_loading(QWidget* parent, bool bigmode = false);
  static QString pobj(const JsonConf::json& value, bool sort = false);
  void app_info() const;

  // ---- developer keys and consoles ----
  void setup_keymap();
  void open_debugcon();
  void open_peekcon();
  // The console's close callback: writes `debug_cmds` to the history file.
  void _save_debugcon_hist(DebugCon* console);
  // The history file of this run; empty when there is none.
  QString debug_cmds_file() const;
  // The settings as text with the test-mode value masked.
  QString masked_config_text() const;

  // ---- connected tools ----
  // The tool of the current item of cbxConnSel, or null.
  ToolConnPtr selected_conn() const;
  bool is_selected(const ToolConnPtr& conn) const;
  // The item of the tool in cbxConnSel (by identity), or -1.
  int conn_item_index(const ToolConn* conn) const;
  void on_connsel_changed(int index);
  void on_ver_read_clicked();
  void enable_conn_wxs(bool enable = true);
  void update_tool_conn_mac(const QString& cid, const std::optional<QString>& mac);
  // The tool's item in the tool list, from what is known of it now.
  void show_tool_item(const ToolConnPtr& conn);

  // ---- series and spec ----
  SpecCfg specs;
  void setup_series_specs();
  void on_series_changed(int index);
  // The selected tool's readings and run entries for the selected series.
  void show_tool_entries();
  void on_model_changed(const QString& text);
  void on_sn_changed(const QString& text);
  void activate_spec_write_btn();
  void enable_spec_wxs(bool enable);
  void on_specopen_clicked();
  void on_spec_read_clicked();
  void on_spec_write_clicked();
  void on_spec_copy_clicked();
  void check_spec_matched(const ToolConnPtr& conn);
  // The read column, the connection label and the reset button of the tool.
  void show_tool_block(const tool::ToolModel& m);
  // The Type_Num of the selected series; none when no series is selected.
  std::optional<qint64> selected_series() const;
  // Factory Reset follows the selected tool's model and the selected series.
  void activate_tool_reset_btn();
  // The spec table's context menu: the tool's records (parameter sets,
  // service history, calibration report) without a change to the fixed
  // layout. Each feature adds its actions in setup_spec_menu and sets their
  // texts on the menu's aboutToShow, so they follow the language.
  QMenu* spec_menu = nullptr;
  void setup_spec_menu();
  // ---- parameter sets ----
  // Adds the menu's save, compare and restore actions (called from setup_spec_menu).
  void setup_paramset_menu();
  // Texts in the current language; enabled while a tool is selected.
  void update_paramset_menu();
  void on_paramset_save();
  void on_paramset_compare();
  void on_paramset_restore();
  void on_paramset_restore_confirmed();
  QAction* actParamSetSave = nullptr;
  QAction* actParamSetCompare = nullptr;
  QAction* actParamSetRestore = nullptr;
  PsetDiffBox* psetdiffbox = nullptr;
  // Saves the tool's block (read first when not fresh), then runs `send`;
  // a failed save opens an error box and sends nothing.
  void backup_then_send(const ToolConnPtr& conn, const QString& cause, tool::BackupService::Send send);
  // The window's boxes for the backups that failed or were dropped.
  void setup_backup_service();
  // The tool's folder of parameter sets.
  QString paramset_dir(const ToolConnPtr& conn) const;
  // Every spec read of the window goes here.
  void read_tool_spec(const ToolConnPtr& conn, bool readback);
  // The restore the open confirmation is about.
  struct PendingRestore {
    std::weak_ptr<ToolConn> conn;
    QString path;
    MdMap spec;
    qint64 type_num = 0;
  };
  std::optional<PendingRestore> pending_restore;
  // The calibration part of the read column as "key=value" lines; also on
  // the clipboard.
  QString copy_id2sys_cali_data();
  // The one place a spec write goes to the tool: a serial number other than
  // the tool's own is asked for first (default No).
  void write_tool_spec(const ToolConnPtr& conn, const MdMap& spec);
  // The backup, then the write.
  void send_tool_spec(const ToolConnPtr& conn, const MdMap& spec);
  // The catalogue file of this run (a test may point elsewhere).
  QString env_speccfg_path() const;
  // The user's data folder of this run; empty when the platform has none.
  QString user_data_dir() const;
  // Ranges of the speed and torque entries, set at each series change.
  QIntValidator* sp_validator = nullptr;
  QStdFloatValidator* tor_validator = nullptr;
  QStdFloatValidator* meas_tor_validator = nullptr;
  QStdFloatValidator* ofs_validator = nullptr;

  // ---- fastening counters ----
  void on_fasncnt_read_clicked();
  void on_fasncnt_write_clicked();
  void on_cumcnt_clicked();
  void on_totcnt_clicked();
  void on_cumcnt_changed(const QString& text);
  void on_totcnt_changed(const QString& text);
  void activate_fasncnt_write_btn();
  // The line under the counters' and the tool's group: why Write is off.
  QLabel* lbFasnCntWhy = nullptr;
  // The panels below the top bar, scrolling when the window is smaller
  // than they are.
  QScrollArea* saMain = nullptr;
  QLabel* lbSpecWhy = nullptr;

  // ---- access levels and factory reset ----
  void on_pwdbox_confirmed(const Acc& acc);
  // The role of the highest level confirmed in this run (levels never
  // drop); empty before any login. The records name it.
  QString highest_role() const;
  void on_factory_reset_clicked(bool warn = true);
  void on_factory_reset_warn_check(const MsgBoxResult& result);
  // The one place a factory reset goes to the tool.
  void send_factory_reset(const ToolConnPtr& conn);
  // The tool the open factory reset warning is about.
  std::weak_ptr<ToolConn> reset_warned_conn;

  // ---- trigger and motor calibration tasks ----
  // A task button, or a confirmed guided box (`warn` false).
  void on_cali_task_btn_clicked(int calid, bool warn = true);
  // Result callback of the two guided boxes of the lever sequence.
  void on_cali_task_warn_check(const MsgBoxResult& result, int calid);
  void update_cali_task_btns(const ToolConnPtr& conn);
  // The one place a calibration task goes to the tool.
  void start_cali_task(const ToolConnPtr& conn, int calid);
  // The spinner of a task tells its seconds: "Speed PWM 7 s / 25 s".
  void show_task_wait();
  QTimer* task_wait_timer = nullptr;
  QElapsedTimer task_wait_since;
  int task_wait_calid = 0;
  // The result box of a task, a torque point or a run's end, and the
  // counter read that follows every result.
  void report_cali_result(const ToolConnPtr& conn, int calid, int err);
  // Reads the tool's counters MS_CNT_READ_DELAY from now.
  void read_fasncnt_later(const ToolConnPtr& conn);
  // The tool as boxes name it: "SIM00001 (127.0.0.1:41626)", plain text.
  QString tool_name(const ToolConnPtr& conn) const;
  // The tool the open guided box is about.
  std::weak_ptr<ToolConn> cali_warned_conn;

  // ---- torque calibration points ----
  void on_cali_no_changed(int index);
  void on_meas_tor1_changed(const QString& text);
  void on_meas_tor2_changed(const QString& text);
  void on_meas_tor3_changed(const QString& text);
  void on_meas_adc1_changed(const QString& text);
  void on_meas_adc2_changed(const QString& text);
  void on_meas_adc3_changed(const QString& text);
  void on_tar_sp_changed(const QString& text);
  void on_tar_tor_changed(const QString& text);
  void update_avg_meas_tor();
  void update_avg_meas_adc();
  void activate_meas_set_btn();
  void on_calimeas_set();
  void update_meas_tors(const QList<QStringList>& recs);
  void on_meas_fig_show();
  // The "#" button: the measured-torques dialog on the current record.
  void on_meas_edit_clicked();
  void reset_adc_vivid();
  // Stores the selected tool's measurement record under the series' family
  // key (the settings keep the last one typed per series).
  void store_meas_rec();
  // The point's entries from the selected tool's model.
  void show_meas_point();
  void on_meas_changed(int pos, QLineEdit* le, const QString& text);
  // The figure dialog while it is open ("?"), else null.
  QPointer<QDialog> meas_fig;

  // ---- calibration run ----
  void on_proc_revang_changed(const QString& text);
  void on_proc_sp_changed(const QString& text);
  void on_proc_tor_changed(const QString& text);
  void on_proc_delay_changed(const QString& text);
  void on_proc_torofs_changed(const QString& text);
  void on_proc_cnt_changed(const QString& text);
  void on_proc_autorevang_changed(const QString& text);
  void activate_proc_act_btn();
  // Start's rule for the selected tool and the entries as they are.
  Why proc_start_rule() const;
  void on_caliproc_start();
  void on_caliproc_stop(int mode);
  void on_caliproc_meas_changed(int no, const QString& text);
  void update_adc_values(const ToolConnPtr& conn, int err, int adc);
  // The end of the run the dialog watches: its last reading, the dialog closed.
  void end_cali_proc(const ToolConnPtr& conn, int err, std::optional<int> adc);
  // The focus after the run dialog closes.
  void focus_next_reading();
  // The tool whose run the run dialog shows; empty when none is watched.
  std::weak_ptr<ToolConn> proc_conn;
  // Whether `conn` is the tool of the run the open dialog watches.
  bool is_proc_watched(const ToolConnPtr& conn) const;

  // ---- service history and calibration report ----
  // history.jsonl in the user's data folder.
  QString history_path() const;
  // The records store of this run (the journal of every operation), opened
  // at start; null with `records_problem` when it could not be: then no
  // operation is sent.
  std::unique_ptr<records::Store> store;
  QString records_problem;
  void open_records();
  // The shared records server's state in the status bar (only with one).
  QLabel* lbRecords = nullptr;
  // The box of an operation that was not sent: its record could not be
  // written, or the link could not encode it.
  void tell_not_sent(const std::exception& ex);
  // After each write: a failure warns in the status bar, the operation goes on.
  void on_history_written(bool ok, const QString& error);
  // The status bar tells that the history is not being kept.
  bool history_failing = false;
  // The context menu's two actions.
  QAction* actHistory = nullptr;
  QAction* actCaliReport = nullptr;
  void setup_history_menu();
  void retranslate_history_menu();
  HistBox* histbox = nullptr;
  void open_history();
  HistTable history_table(const HistQuery& q) const;
  // The history file as read last, read again only when its size or time
  // changed: the dialog's filter asks at every keystroke.
  const records::HistoryRead& history_read() const;
  struct HistCache {
    QString path;
    qint64 size = -1;
    QDateTime mtime;
    records::HistoryRead read;
  };
  mutable HistCache hist_cache;
  // The report of the selected tool from its history; a tool without
  // measurements gets a box and no file.
  void on_cali_report_clicked();
  records::CalReportInput cali_report_input(const ToolConnPtr& conn) const;
  // Where the report goes (given the suggested path); empty: cancelled.
  // A file chooser unless a test gives its own.
  std::function<QString(const QString& suggested)> choose_report_path;

  // ---- quality records ----
  // The header of a certificate printed now.
  records::CertHeader cert_header() const;
  records::ToolIdentity cert_tool(const tool::ToolModel& m) const;
  // The spec table menu's capability study and certificate details.
  void setup_quality_menu();
  void retranslate_quality_menu();
  void open_cap_study();
  void open_cert_info();
  // The study the capability dialog runs; the link's run results of the
  // tool it watches go to it.
  std::unique_ptr<quality::CapStudy> capstudy;
  CapBox* capbox = nullptr;
  CertInfoBox* certinfobox = nullptr;
  QAction* actCapStudy = nullptr;
  QAction* actCertInfo = nullptr;

  // ---- the records menu of the top bar ----
  QToolButton* btnRecords = nullptr;
  QMenu* menuRecords = nullptr;
  void setup_records_menu();
  // Texts and enable rules (levels) of the button and its entries.
  void update_records_menu();
  std::vector<std::pair<QAction*, rules::RecordsAct>> records_actions() const;

  // ---- tool link worker ----
  void add_tool_conn(const ToolConnPtr& conn) override;
  void remove_tool_conn(const ToolConnPtr& conn) override;
  void update_tool_conn_vers(const ToolConnPtr& conn) override;
  void update_tool_conn_mtcnt(const ToolConnPtr& conn, bool reread_to_write_cum) override;
  void update_tool_conn_spec(const ToolConnPtr& conn, bool readback) override;
  void on_tool_conn_mtcnt_update(const ToolConnPtr& conn) override;
  void on_tool_conn_spec_update(const ToolConnPtr& conn) override;
  void on_tool_conn_meas_conf(const ToolConnPtr& conn) override;
  void count_cali_proc(const ToolConnPtr& conn, int calid, int err, int adc) override;
  void finish_cali_task(const ToolConnPtr& conn, int calid, int err, std::optional<int> adc) override;
  void close_cali_mode(const ToolConnPtr& conn) override;
  void on_tool_conn_factory_reset(const ToolConnPtr& conn) override;
  void post_serv_conn_limit_reached(const QString& cid, int limit) override;
  void on_tool_conn_comm_failed(const ToolConnPtr& conn, const QString& reqid, int err) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 public:
  // ---- the window's place ----
  // The file of this run; empty when the platform has no config folder.
  QString window_place_path() const;
  // The place of the last close, on its screen if that is still there.
  void restore_place();
  void save_place() const;
  // Gives the window `size` about its centre, kept inside the available
  // area of the screen that shows it (title bar and frame included).
  void grow_about_centre(const QRect& before, QSize size);
  // Moves (and if need be shrinks) the window back inside its screen's
  // available area.
  void keep_on_screen();
  // Set for a moment after the configuration login's growth.
  bool hold_on_screen = false;
  static constexpr int MS_HOLD_ON_SCREEN = 1500;

 private:
  void log_debug(const QString& msg) const;
  void log_error(const QString& msg) const;
  void log_worker_call(const QString& call, const ToolConnPtr& conn, const QString& more = {}) const;
  void setup_dialogs();
  void wire_signals();
  // The server is closed and stays closed: "O", enabled, focused.
  void show_serv_stopped();
  bool finished = false;
  bool in_mainloop = false;
  bool mainloop_posted = false;
  std::optional<double> mainloop_armed_at;
  std::optional<double> mainloop_pass_at;  // the link's clock at the last pass

 public:
  // ---- form and translation ----
  // Builds the widgets of the form and ends with the window's own text step.
  void setup_form();
  // Fixed set-up of the entries (validators, lengths, placeholders, hidden
  // buttons), then every text from the glossary, in place of the form's own
  // (empty) text step.
  void retranslateUi(QMainWindow* wxSelf);
  // Registers the compiled images (":/icons/..."); safe to call again.
  static void init_resources();
  // Sets every glossary text of the window in the current language.
  void retranslate_self();
  // Switches to language number `lang` (modulo TOTAL_LANGS), saves its key
  // in the settings, re-sets the texts and tells the dialogs.
  void change_lang(int lang);
  void show_level_tips();

 Q_SIGNALS:
  void signal_lang_changed();

 public:
  // ---- end of form and translation ----
};

// Start-up pieces of the window: the dialogs it keeps for the whole run and
// the wiring of the form's widgets to the workflows.

#include "mainwin/mainwin.h"
#include "mainwin/mainwin_guard.h"

#include "base/env.h"
#include "catalogue/speccfg.h"
#include "catalogue/speclist.h"
#include "link/tool_ccmd.h"
#include "qtx/xlineedit.h"
#include "views/calibox.h"
#include "views/meastors.h"
#include "views/pwdbox.h"

#include <QMenu>

#include <exception>
#include <functional>

// The run dialog's reports reach the window through the same guard as the
// widgets; the measured-torques dialog catches its own write-back.
void MainWin::setup_dialogs() {
  using Stop = std::function<void(int)>;
  using Meas = std::function<void(int, const QString&)>;
  // These dialogs are built before any series is known; on_series_changed later hands them the
  // ranges and the validators.
  speclist = new SpecList(this, ui->tbSpec);
  calibox = new CaliBox(this);
  connect(calibox, &CaliBox::signal_stop, this,
          guard(this, "on_caliproc_stop", Stop([this](int mode) { on_caliproc_stop(mode); })));
  connect(calibox, &CaliBox::signal_meas_changed, this,
          guard(this, "on_caliproc_meas_changed",
                Meas([this](int no, const QString& text) { on_caliproc_meas_changed(no, text); })));
  // The dialog gets a plain pointer to the account, so useracc must exist before this runs and
  // must not be replaced while the dialog lives.
  pwdbox = new PwdBox(this, useracc.get());
  connect(pwdbox, &PwdBox::signal_confirmed, this, &MainWin::on_pwdbox_confirmed);
  // Built for the largest number of calibration points; on_series_changed narrows it to the
  // series' own count. The dialog hands its records back through the callback, which passes them
  // to update_meas_tors.
  meastorser = new MeasTors(this, MAX_RNG_CAL_NUM, QString::fromLatin1(std_tor_patn),
                            [this](const MeasTors::Recs& recs) { update_meas_tors(recs); });
}

// Every widget of the form to its workflow.
void MainWin::wire_signals() {
  using Void = std::function<void()>;
  using Index = std::function<void(int)>;
  using Text = std::function<void(const QString&)>;
  // `clicked` carries a checked flag; Void takes no argument, so the flag is dropped here and the
  // handlers don't see it.
  auto click = [this](QAbstractButton* btn, const char* what, Void fn) {
    connect(btn, &QAbstractButton::clicked, this, guard(this, what, std::move(fn)));
  };

  connect(ui->cbxConnSel, &QComboBox::currentIndexChanged, this,
          guard(this, "on_connsel_changed", Index([this](int i) { on_connsel_changed(i); })));
  // Qt sends this for changes made by code too, but not when the index stays the same. That is why
  // setup_series_specs fills the list under a signal blocker and then calls on_series_changed
  // itself.
  connect(ui->cbxSeries, &QComboBox::currentIndexChanged, this,
          guard(this, "on_series_changed", Index([this](int i) { on_series_changed(i); })));
  // textChanged also fires on setText, so an entry filled by code passes through the handler as
  // typed text does. on_model_changed and on_sn_changed check binding_view before they store the
  // text as the selected tool's own entry.
  connect(ui->leModel, &QLineEdit::textChanged, this,
          guard(this, "on_model_changed", Text([this](const QString& t) { on_model_changed(t); })));
  connect(ui->leSn, &QLineEdit::textChanged, this,
          guard(this, "on_sn_changed", Text([this](const QString& t) { on_sn_changed(t); })));
  click(ui->btnSpecOpen, "on_specopen_clicked", [this] { on_specopen_clicked(); });
  // Reads the catalogue again and rebuilds the series list. If loading fails the list ends up
  // empty, and on_series_changed then disables the calibration groups.
  click(ui->btnSpecReload, "setup_series_specs", [this] { setup_series_specs(); });

  // `clicked` comes from XLineEdit, as a plain QLineEdit has no such signal; the text changes
  // below use the base class signal.
  connect(ui->leCumCnt, &XLineEdit::clicked, this,
          guard(this, "on_cumcnt_clicked", Void([this] { on_cumcnt_clicked(); })));
  connect(ui->leCumCnt, &QLineEdit::textChanged, this,
          guard(this, "on_cumcnt_changed", Text([this](const QString& t) { on_cumcnt_changed(t); })));
  connect(ui->leTotCnt, &XLineEdit::clicked, this,
          guard(this, "on_totcnt_clicked", Void([this] { on_totcnt_clicked(); })));
  connect(ui->leTotCnt, &QLineEdit::textChanged, this,
          guard(this, "on_totcnt_changed", Text([this](const QString& t) { on_totcnt_changed(t); })));
  click(ui->btnFasnCntRead, "on_fasncnt_read_clicked", [this] { on_fasncnt_read_clicked(); });
  click(ui->btnFasnCntWrite, "on_fasncnt_write_clicked", [this] { on_fasncnt_write_clicked(); });

  click(ui->btnVerRead, "on_ver_read_clicked", [this] { on_ver_read_clicked(); });
  click(ui->btnSpecRead, "on_spec_read_clicked", [this] { on_spec_read_clicked(); });
  // The click only starts the write: the handler checks the values first, asks when the serial
  // number would change, and has a backup taken before anything is sent.
  click(ui->btnSpecWrite, "on_spec_write_clicked", [this] { on_spec_write_clicked(); });
  click(ui->btnSpecCopy, "on_spec_copy_clicked", [this] { on_spec_copy_clicked(); });

  // With its warning: the click's own "checked" flag must not reach `warn`.
  click(ui->btnToolReset, "on_factory_reset_clicked", [this] { on_factory_reset_clicked(true); });

  // Calibration tasks, each with its warning where it has one.
  const std::pair<QPushButton*, int> tasks[] = {
      {ui->btnLeverLoosen, tool_ccmd::CALI_LEVER_LOOSEN},
      {ui->btnLeverFull, tool_ccmd::CALI_LEVER_FULL},
      {ui->btnPushLoosen, tool_ccmd::CALI_PUSH_LOOSEN},
      {ui->btnPushFull, tool_ccmd::CALI_PUSH_FULL},
      {ui->btnMotor, tool_ccmd::CALI_PWM},
  };
  // `calid = calid` makes a copy in the lambda: a structured binding can't be captured by its
  // plain name in C++17, and a reference would dangle once this function returns.
  for (const auto& [btn, calid] : tasks)
    click(btn, "on_cali_task_btn_clicked", [this, calid = calid] { on_cali_task_btn_clicked(calid, true); });
  // Ends in the same handler as the run dialog's stop signal, but with the mode fixed to the
  // immediate stop.
  click(ui->btnMotorStop, "on_caliproc_stop", [this] { on_caliproc_stop(tool_ccmd::CALI_STOP_IMMED); });

  // Torque calibration points.
  auto text = [this](QLineEdit* le, const char* what, void (MainWin::*fn)(const QString&)) {
    // The handler comes as a member pointer, so one helper serves all the entries whose slot takes
    // just the new text; `fn` is copied into the lambda because it outlives this call.
    connect(le, &QLineEdit::textChanged, this,
            guard(this, what, Text([this, fn](const QString& t) { (this->*fn)(t); })));
  };
  click(ui->btnMeasFig, "on_meas_fig_show", [this] { on_meas_fig_show(); });
  click(ui->btnMeasEdit, "on_meas_edit_clicked", [this] { on_meas_edit_clicked(); });
  text(ui->leTarSp, "on_tar_sp_changed", &MainWin::on_tar_sp_changed);
  text(ui->leTarTor, "on_tar_tor_changed", &MainWin::on_tar_tor_changed);
  text(ui->leMeasTor1, "on_meas_tor1_changed", &MainWin::on_meas_tor1_changed);
  text(ui->leMeasTor2, "on_meas_tor2_changed", &MainWin::on_meas_tor2_changed);
  text(ui->leMeasTor3, "on_meas_tor3_changed", &MainWin::on_meas_tor3_changed);
  text(ui->leMeasAdc1, "on_meas_adc1_changed", &MainWin::on_meas_adc1_changed);
  text(ui->leMeasAdc2, "on_meas_adc2_changed", &MainWin::on_meas_adc2_changed);
  text(ui->leMeasAdc3, "on_meas_adc3_changed", &MainWin::on_meas_adc3_changed);
  // on_series_changed and show_tool_entries set this list under a signal blocker, so a refill does
  // not count as a choice. Without a series the list is cleared unblocked, and the handler can get
  // index -1. The items count down: index 0 is the point numbered MAX_RNG_CAL_NUM.
  connect(ui->cbxCaliNo, &QComboBox::currentIndexChanged, this,
          guard(this, "on_cali_no_changed", Index([this](int i) { on_cali_no_changed(i); })));
  click(ui->btnMeasSet, "on_calimeas_set", [this] { on_calimeas_set(); });

  // Calibration run.
  text(ui->leProcRevAng, "on_proc_revang_changed", &MainWin::on_proc_revang_changed);
  // show_tool_entries fills the run entries with setText and no blocker, so these handlers also
  // run when another tool or series is shown, not only while the operator types.
  text(ui->leProcSp, "on_proc_sp_changed", &MainWin::on_proc_sp_changed);
  text(ui->leProcTor, "on_proc_tor_changed", &MainWin::on_proc_tor_changed);
  text(ui->leProcDelay, "on_proc_delay_changed", &MainWin::on_proc_delay_changed);
  text(ui->leProcTorOfs, "on_proc_torofs_changed", &MainWin::on_proc_torofs_changed);
  text(ui->leProcCnt, "on_proc_cnt_changed", &MainWin::on_proc_cnt_changed);
  text(ui->leProcAutoRevAng, "on_proc_autorevang_changed", &MainWin::on_proc_autorevang_changed);
  click(ui->btnProcAct, "on_caliproc_start", [this] { on_caliproc_start(); });
}

// A path given in the options wins over the environment's, even an empty one, since value_or only
// asks whether it is set.
QString MainWin::env_speccfg_path() const { return opts.speccfg_path.value_or(env().PATH_SPECCFG); }

QString MainWin::user_data_dir() const { return opts.user_data_dir.value_or(env().DPO_USER_DATA); }

void MainWin::setup_spec_menu() {
  // Created before the set-ups below, as the window's actions are added to this menu;
  // setup_quality_menu, for one, uses it without a check.
  spec_menu = new QMenu(this);
  spec_menu->setObjectName(QStringLiteral("menuSpec"));
  ui->tbSpec->setContextMenuPolicy(Qt::CustomContextMenu);
  // Qt sends this signal only under the custom policy set above. For a scroll area the position is
  // relative to the viewport, so it is mapped from there; mapping from the table itself would
  // shift the menu by the headers. popup returns without waiting for a choice.
  connect(ui->tbSpec, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { spec_menu->popup(ui->tbSpec->viewport()->mapToGlobal(pos)); });
  setup_paramset_menu();
  setup_history_menu();
  // Stays last: it puts existing actions such as actHistory and actParamSetSave into the top bar's
  // menu and at once updates their texts and rules, so they must have been created by then.
  setup_records_menu();
}

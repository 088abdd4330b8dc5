// Calibration run: the run parameters (remembered per series), the Start
// button, the run dialog that counts the runs and takes the measured
// torques, each run's ADC reading cycling through the three ADC entries, and
// the two ways of stopping.

#include "mainwin/mainwin.h"

#include "i18n/lang.h"
#include "link/tool_ccmd.h"
#include "link/tool_conn.h"
#include "qtx/spinner.h"
#include "qtx/utils.h"
#include "views/calibox.h"

#include <array>

using tool_ccmd::CALI_PROC;
using tool_ccmd::CALI_STOP_IMMED;
using tool_ccmd::ERR_CALI_PROC_TIMEOUT;

namespace {

// Codes above this are the hardware faults (temperatures, currents, dead
// lock, supply voltage, run fault): the run is stopped at once.
constexpr int LAST_SOFT_CALI_ERR = 9;

bool acceptable(const QLineEdit* le) { return !le->text().isEmpty() && le->hasAcceptableInput(); }
bool empty_or_acceptable(const QLineEdit* le) { return le->text().isEmpty() || le->hasAcceptableInput(); }

// An optional entry: 0 when empty.
std::optional<qint64> int_or_zero(const QLineEdit* le) {
  if (le->text().isEmpty()) return 0;
  bool ok = false;
  const qint64 v = le->text().toLongLong(&ok);
  return ok ? std::optional<qint64>(v) : std::nullopt;
}
std::optional<qint64> exact_or_zero(const QLineEdit* le, int dp) {
  if (le->text().isEmpty()) return 0;
  return exact_float_to_int(le->text(), dp);
}

using tool::ProcArgs;

// The run Start would send now, when the entries allow it and each value
// can be read exactly; empty otherwise.
std::optional<ProcArgs> proc_args(const MainWin& w) {
  for (const QLineEdit* le : {w.ui->leProcRevAng, w.ui->leProcSp, w.ui->leProcTor})
    if (!acceptable(le)) return std::nullopt;
  for (const QLineEdit* le : {w.ui->leProcDelay, w.ui->leProcTorOfs, w.ui->leProcAutoRevAng, w.ui->leProcCnt})
    if (!empty_or_acceptable(le)) return std::nullopt;
  bool ok_rev = false, ok_sp = false;
  const int rev = w.ui->leProcRevAng->text().toInt(&ok_rev);
  const int rpm = w.ui->leProcSp->text().toInt(&ok_sp);
  const auto tor = exact_float_to_int(w.ui->leProcTor->text(), APP_TOR_UNIT_DP);
  const auto delay = exact_or_zero(w.ui->leProcDelay, 1);
  const auto ofs = exact_or_zero(w.ui->leProcTorOfs, APP_TOR_UNIT_DP);
  const auto autorev = int_or_zero(w.ui->leProcAutoRevAng);
  const auto cnt = int_or_zero(w.ui->leProcCnt);
  if (!ok_rev || !ok_sp || !tor || !delay || !ofs || !autorev || !cnt) return std::nullopt;
  return ProcArgs{int(*cnt), rev, rpm, *tor, int(*delay), *ofs, int(*autorev)};
}

// An entry of the run changed: the Start rule, its mark, the mirror into the
// measurement group, and its text under the series.
void proc_changed(MainWin& w, QLineEdit* le, const char* key, bool required, QLineEdit* mirror, const QString& text) {
  w.activate_proc_act_btn();
  qtx::refresh_style_prop(le, "valid", required ? acceptable(le) : empty_or_acceptable(le));
  if (mirror) mirror->setText(text);
  if (tool::ToolModel* m = w.selected_model(); m && !w.binding_view)
    m->run_entries.insert(QString::fromLatin1(key), text);
  if (!w.conf->fam.isEmpty()) w.conf->fset(QString::fromLatin1(key), text.toStdString());
}

}  // namespace

void MainWin::on_proc_revang_changed(const QString& text) {
  proc_changed(*this, ui->leProcRevAng, "caliproc_revang", true, nullptr, text);
}
void MainWin::on_proc_sp_changed(const QString& text) {
  proc_changed(*this, ui->leProcSp, "caliproc_sp", true, ui->leTarSp, text);
}
void MainWin::on_proc_tor_changed(const QString& text) {
  proc_changed(*this, ui->leProcTor, "caliproc_tor", true, ui->leTarTor, text);
}
void MainWin::on_proc_delay_changed(const QString& text) {
  proc_changed(*this, ui->leProcDelay, "caliproc_delay", false, nullptr, text);
}
void MainWin::on_proc_torofs_changed(const QString& text) {
  proc_changed(*this, ui->leProcTorOfs, "caliproc_ofs", false, nullptr, text);
}
void MainWin::on_proc_cnt_changed(const QString& text) {
  proc_changed(*this, ui->leProcCnt, "caliproc_cnt", false, nullptr, text);
}
void MainWin::on_proc_autorevang_changed(const QString& text) {
  proc_changed(*this, ui->leProcAutoRevAng, "caliproc_autorevang", false, nullptr, text);
}

// Start needs a tool that has done its lever release (or a level above
// production), the three required entries and the optional ones empty or
// acceptable; a value the conversions cannot read exactly keeps it disabled.
Why MainWin::proc_start_rule() const {
  const ToolConnPtr conn = selected_conn();
  const tool::ToolModel* m = conn ? model_of(conn) : nullptr;
  return rules::proc_start(m, useracc->permit, conn && conn->lever_loosen_cali_done, proc_args(*this).has_value());
}

void MainWin::activate_proc_act_btn() { show_rule(ui->btnProcAct, proc_start_rule()); }

void MainWin::on_caliproc_start() {
  const ToolConnPtr conn = selected_conn();
  tool::ToolModel* m = model_of(conn);
  if (!m || !proc_start_rule().ok()) return;
  const auto a = proc_args(*this);
  if (!a) return;
  tool::RunSent what;
  what.count = a->cnt;
  what.torque = ui->leProcTor->text();
  what.speed = a->rpm;
  what.rev_angle = a->rev_ang;
  what.delay = ui->leProcDelay->text();
  what.offset = ui->leProcTorOfs->text();
  what.auto_rev_angle = a->auto_rev_ang;
  clear_result(*m);
  try {
    cali_svc->start_run(*m, *a, what);
  } catch (const std::exception& ex) {
    // Not on record, or a value the link cannot encode: nothing was queued.
    tell_not_sent(ex);
    return;
  }
  proc_conn = conn;
  // Their handlers store the empty texts in the tool's current point.
  // A run gives new readings: its torques are typed again in the run
  // dialog, so no earlier torque is paired with its ADC readings.
  for (QLineEdit* le : {ui->leMeasTor1, ui->leMeasTor2, ui->leMeasTor3, ui->leMeasAdc1, ui->leMeasAdc2, ui->leMeasAdc3})
    le->clear();
  reset_adc_vivid();
  calibox->open(1);
}

bool MainWin::is_proc_watched(const ToolConnPtr& conn) const {
  return conn && calibox && calibox->isVisible() && proc_conn.lock() == conn;
}

// The stop goes to the tool whose run the dialog watches, else (Stop Motor)
// to the selected tool.
void MainWin::on_caliproc_stop(int mode) {
  ToolConnPtr conn = proc_conn.lock();
  if (!conn || !calibox->isVisible()) conn = selected_conn();
  tool::ToolModel* m = model_of(conn);
  if (!m) return;
  cali_svc->stop_run(*m, mode);
  if (mode == CALI_STOP_IMMED) {
    // The wait of a task ends with the motor.
    if (loading && loading->running > 0 && !calibox->isVisible()) loading->stop();
    // The dialog lets go of the run: results still coming change nothing,
    // so the stop goes out once.
    proc_conn.reset();
    reset_adc_vivid();
    calibox->close();
    focus_next_reading();
    read_fasncnt_later(conn);
  } else {
    calibox->freeze(fent(QStringLiteral("STOPPING")));
  }
}

void MainWin::on_caliproc_meas_changed(int no, const QString& text) {
  const std::array<QLineEdit*, 3> les{ui->leMeasTor1, ui->leMeasTor2, ui->leMeasTor3};
  if (no >= 1 && no <= 3) les[no - 1]->setText(text);
}

// Runs 1, 2, 3, 4, ... fill the ADC readings 1, 2, 3, 1, ... of the run's
// tool; the entry just filled is marked.
void MainWin::update_adc_values(const ToolConnPtr& conn, int err, int adc) {
  tool::ToolModel* m = model_of(conn);
  if (!m) return;
  const int n = tool::CaliService::put_run_reading(*m, calibox->cnt, err, adc);
  if (selected_model() != m) return;
  const std::array<QLineEdit*, 3> les{ui->leMeasAdc1, ui->leMeasAdc2, ui->leMeasAdc3};
  const bool binding = std::exchange(binding_view, true);
  les[n]->setText(m->current_point() ? (*m->current_point())[3 + n] : QString());
  binding_view = binding;
  store_meas_rec();
  for (int i = 0; i < 3; ++i) qtx::refresh_style_prop(les[i], "vivid", i == n);
}

// One run's result, all but the last. Only the run the dialog watches
// counts; after an immediate stop, results still under way change nothing.
void MainWin::count_cali_proc(const ToolConnPtr& conn, int calid, int err, int adc) {
  log_worker_call(QStringLiteral("count_cali_proc"), conn,
                  QStringLiteral("calid=%1 err=%2 adc=%3").arg(calid).arg(err).arg(adc));
  if (capstudy && capstudy->watches(conn)) {
    capstudy->on_run_result(conn, err, adc);
    return;
  }
  tool::ToolModel* m = model_of(conn);
  if (!m || !is_proc_watched(conn) || !cali_svc->on_count(*m, err, adc)) return;
  update_adc_values(conn, err, adc);
  if (err != 0) {
    const QString msg = err == ERR_CALI_PROC_TIMEOUT
                            ? QStringLiteral("Timeout")
                            : tool_ccmd::fent_calerr_ent([](const QString& k) { return fent(k); }, err);
    const QString name = tool_ccmd::fent_calid_ent([](const QString& k) { return fent(k); }, CALI_PROC);
    open_errbox(fent(QStringLiteral("CALI_FAIL"), {{QStringLiteral("tool"), tool_name(conn)},
                                                   {QStringLiteral("task"), name},
                                                   {QStringLiteral("err"), err},
                                                   {QStringLiteral("msg"), msg}}),
                fent(QStringLiteral("ERROR")), 5000);
    if (err > LAST_SOFT_CALI_ERR) {
      on_caliproc_stop(CALI_STOP_IMMED);
      return;
    }
  }
  calibox->inc_cnt();
}

// The end of the watched run: the last reading into the entry of the current
// count, and the dialog closes. The box and the counter read follow in
// finish_cali_task.
void MainWin::end_cali_proc(const ToolConnPtr& conn, int err, std::optional<int> adc) {
  if (!is_proc_watched(conn)) return;
  if (adc) update_adc_values(conn, err, *adc);
  proc_conn.reset();
  calibox->close();
  focus_next_reading();
}

// After the run dialog: the measured torque still missing, else Set; never
// the tool list, where the next typed reading would change the tool.
void MainWin::focus_next_reading() {
  for (QLineEdit* le : {ui->leMeasTor1, ui->leMeasTor2, ui->leMeasTor3})
    if (le->text().isEmpty()) {
      le->setFocus(Qt::OtherFocusReason);
      return;
    }
  ui->btnMeasSet->setFocus(Qt::OtherFocusReason);
}

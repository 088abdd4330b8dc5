// Trigger and motor calibration tasks: the lever calibration, guarded by a
// warning and followed by the guided lever release, the motor speed PWM,
// and the result box of every calibration result (a task, a torque point,
// the end of a calibration run), each followed by a counter read.

#include "mainwin/mainwin.h"

#include "i18n/lang.h"
#include "link/tool_ccmd.h"
#include "link/tool_conn.h"
#include "qtx/msgbtn.h"
#include "qtx/spinner.h"

#include <QTimer>

using tool_ccmd::CALI_LEVER_FULL;
using tool_ccmd::CALI_LEVER_LOOSEN;
using tool_ccmd::CALI_PROC;
using tool_ccmd::ERR_CALI_PROC_TIMEOUT;
using tool_ccmd::ERR_CALI_TASK_TIMEOUT;

namespace {

// Where the two guided boxes of the lever sequence stand over the window.
const qtx::SizePair GUIDED_BOX_POS{0.5, 0.45};

QString task_name(int calid) {
  return tool_ccmd::fent_calid_ent([](const QString& key) { return fent(key); }, calid);
}

bool is_timeout(int err) { return err == ERR_CALI_TASK_TIMEOUT || err == ERR_CALI_PROC_TIMEOUT; }

}  // namespace

void MainWin::on_cali_task_btn_clicked(int calid, bool warn) {
  const ToolConnPtr conn = selected_conn();
  if (!conn) return;
  if (warn && calid == CALI_LEVER_FULL) {
    // The torque zero point is taken with the lever calibration: nothing
    // may press on the bit.
    cali_warned_conn = conn;
    MsgBoxOptions o;
    o.mode = QString::fromLatin1(MB_WARN);
    o.pos = GUIDED_BOX_POS;
    o.resultcb = [this](const MsgBoxResult& r) { on_cali_task_warn_check(r, CALI_LEVER_FULL); };
    auto* box = new MsgBox(msgbox_mngr, fent(QStringLiteral("LEVER_FULL_WARN")), QString(),
                           {relabel_btn(MBB_CONFIRM, QStringLiteral("DO_LEVER_FULL")), MBB_CANCEL}, std::move(o));
    box->show();
    return;
  }
  start_cali_task(conn, calid);
}

// Only a confirmation goes on, and only for the tool the box was about while
// it is still the selected one: a tool that left while the box was open must
// not hand its step to the tool selected after it.
void MainWin::on_cali_task_warn_check(const MsgBoxResult& result, int calid) {
  const ToolConnPtr warned = cali_warned_conn.lock();
  cali_warned_conn.reset();
  if (result.name != QLatin1String("confirm")) return;
  if (!warned || !is_selected(warned)) return;
  on_cali_task_btn_clicked(calid, false);
}

void MainWin::start_cali_task(const ToolConnPtr& conn, int calid) {
  // A new start: whatever result comes now is this task's.
  if (auto it = cali_timed_out.find(conn.get()); it != cali_timed_out.end()) it->remove(calid);
  loading->start(task_name(calid) + QLatin1Char('\n') + fent(QStringLiteral("CALIBRATING")) + QStringLiteral("..."));
  conn->start_tool_cali_task(calid);
}

// Of the task buttons only the lever full press and the motor speed task are
// offered: the lever release runs as the guided step after a lever
// calibration, the push tasks not at all.
void MainWin::update_cali_task_btns(const ToolConnPtr& conn) {
  if (!is_selected(conn)) return;
  for (QPushButton* b : {ui->btnPushFull, ui->btnLeverLoosen, ui->btnPushLoosen}) b->setEnabled(false);
}

bool MainWin::is_late_cali_result(const ToolConnPtr& conn, int calid, int err) const {
  if (!conn || is_timeout(err)) return false;
  const auto it = cali_timed_out.constFind(conn.get());
  return it != cali_timed_out.cend() && it->contains(calid);
}

// Every result of a task, of a torque point and of a run's end comes here,
// and the link's own time-outs (255 for a task, 254 for a run). A result the
// tool sends after the link gave up on it was already reported as a
// time-out: it gets no second box and no second counter read.
void MainWin::finish_cali_task(const ToolConnPtr& conn, int calid, int err, std::optional<int> adc) {
  log_worker_call(QStringLiteral("finish_cali_task"), conn,
                  QStringLiteral("calid=%1 err=%2 adc=%3")
                      .arg(calid)
                      .arg(err)
                      .arg(adc ? QString::number(*adc) : QStringLiteral("none")));
  if (!conn) return;
  if (is_late_cali_result(conn, calid, err)) {
    log_debug(QStringLiteral("late calibration result ignored: %1 calid=%2 err=%3").arg(conn->cid).arg(calid).arg(err));
    return;
  }
  if (is_timeout(err)) cali_timed_out[conn.get()].insert(calid);
  history_cali_result(conn, calid, err, adc);
  if (calid == CALI_PROC) end_cali_proc(conn, err, adc);
  report_cali_result(conn, calid, err);
}

void MainWin::report_cali_result(const ToolConnPtr& conn, int calid, int err) {
  const QString name = task_name(calid);
  if (err != 0) {
    const QString msg = is_timeout(err) ? QStringLiteral("Timeout")
                                        : tool_ccmd::fent_calerr_ent([](const QString& k) { return fent(k); }, err);
    open_errbox(fent(QStringLiteral("CALI_FAIL"), {{QStringLiteral("tool"), conn->cid},
                                                   {QStringLiteral("task"), name},
                                                   {QStringLiteral("err"), err},
                                                   {QStringLiteral("msg"), msg}}),
                fent(QStringLiteral("ERROR")), 5000, [this](const MsgBoxResult&) { reset_adc_vivid(); });
  } else {
    update_cali_task_btns(conn);
    activate_proc_act_btn();  // a lever release may unlock the run
    const QString msg =
        fent(QStringLiteral("CALI_DONE"), {{QStringLiteral("tool"), conn->cid}, {QStringLiteral("task"), name}});
    if (calid == CALI_LEVER_FULL) {
      // The guided second step: the lever released, then its calibration.
      cali_warned_conn = conn;
      MsgBoxOptions o;
      o.mode = QString::fromLatin1(MB_INFO);
      o.pos = GUIDED_BOX_POS;
      o.resultcb = [this](const MsgBoxResult& r) { on_cali_task_warn_check(r, CALI_LEVER_LOOSEN); };
      auto* box =
          new MsgBox(msgbox_mngr, msg + QStringLiteral("\n\n") + fent(QStringLiteral("LEVER_FULL_GOON")), QString(),
                     {relabel_btn(MBB_CONFIRM, QStringLiteral("DO_LEVER_LOOSEN")), MBB_CANCEL}, std::move(o));
      box->show();
    } else {
      open_infobox(msg, std::nullopt, 2000, [this](const MsgBoxResult&) { reset_adc_vivid(); });
    }
  }
  // Its read also ends the spinner of the task.
  read_fasncnt_later();
}

// One single-shot timer per result, each a child of the window, so that a
// closed window reads nothing.
void MainWin::read_fasncnt_later() {
  auto* t = new QTimer(this);
  t->setObjectName(QStringLiteral("cntReadTimer"));
  t->setSingleShot(true);
  t->setInterval(MS_CNT_READ_DELAY);
  connect(t, &QTimer::timeout, this, [this, t] {
    t->deleteLater();
    try {
      on_fasncnt_read_clicked();
    } catch (const std::exception& e) {
      log_error(QStringLiteral("counter read failed: ") + QString::fromUtf8(e.what()));
    }
  });
  t->start();
}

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

#include <QScrollArea>
#include <QTimer>

using tool_ccmd::CALI_LEVER_FULL;
using tool_ccmd::CALI_LEVER_LOOSEN;
using tool_ccmd::CALI_PROC;
using tool_ccmd::CALI_PWM;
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
  tool::ToolModel* m = model_of(conn);
  if (!m) return;
  loading->start(task_name(calid) + QLatin1Char('\n') + fent(QStringLiteral("CALIBRATING")) + QStringLiteral("..."));
  clear_result(*m);
  try {
    cali_svc->start_task(*m, calid);
  } catch (const std::exception& ex) {
    tell_not_sent(ex);
    return;
  }
  // The motor runs: Stop Motor (and Escape) stays reachable above the
  // spinner, scrolled into view first, and the wait counts its seconds.
  if (saMain) saMain->ensureWidgetVisible(ui->btnMotorStop);
  loading->set_live(ui->btnMotorStop);
  task_wait_since.start();
  task_wait_calid = calid;
  show_task_wait();
  if (!task_wait_timer) {
    task_wait_timer = new QTimer(this);
    task_wait_timer->setObjectName(QStringLiteral("taskWaitTimer"));
    task_wait_timer->setInterval(500);  // the shown second lags by half a second at most
    connect(task_wait_timer, &QTimer::timeout, this, [this] { show_task_wait(); });
  }
  task_wait_timer->start();
}

void MainWin::show_task_wait() {
  const tool::ToolModel* m = selected_model();
  if (!loading || loading->running <= 0 || !m || !m->awaited_task || *m->awaited_task != task_wait_calid) {
    if (task_wait_timer) task_wait_timer->stop();
    return;
  }
  const int max = int(task_wait_calid == CALI_PWM ? SECS_CALI_PWM_TIMEOUT : SECS_CALI_TASK_TIMEOUT);
  const qint64 secs = std::min<qint64>(task_wait_since.elapsed() / 1000, max);
  loading->set_text(fent(QStringLiteral("CALI_WAIT"), {{QStringLiteral("task"), task_name(task_wait_calid)},
                                                       {QStringLiteral("secs"), secs},
                                                       {QStringLiteral("max"), max}}) +
                    QLatin1Char('\n') + fent(QStringLiteral("CALIBRATING")) + QStringLiteral("..."));
  loading->layout();
}

// Of the task buttons only the lever full press and the motor speed task are
// offered: the lever release runs as the guided step after a lever
// calibration, the push tasks not at all.
void MainWin::update_cali_task_btns(const ToolConnPtr& conn) {
  if (!is_selected(conn)) return;
  for (QPushButton* b : {ui->btnPushFull, ui->btnLeverLoosen, ui->btnPushLoosen}) b->setEnabled(false);
}

// Every result of a task, of a torque point and of a run's end comes here,
// and the link's own time-outs (255 for a task, 254 for a run). Only a
// result the tool's model waits for counts: one the tool sends after the
// link gave up on it, or that nobody asked for, gets no box, no counter
// read and no history line.
void MainWin::finish_cali_task(const ToolConnPtr& conn, int calid, int err, std::optional<int> adc) {
  log_worker_call(QStringLiteral("finish_cali_task"), conn,
                  QStringLiteral("calid=%1 err=%2 adc=%3")
                      .arg(calid)
                      .arg(err)
                      .arg(adc ? QString::number(*adc) : QStringLiteral("none")));
  tool::ToolModel* m = model_of(conn);
  if (!m) return;
  if (calid == CALI_PROC && capstudy && capstudy->watches(conn)) {
    // The end of a capability study's run: the study reports it.
    capstudy->on_final_result(conn, err, adc);
    return;
  }
  if (!cali_svc->on_result(*m, calid, err, adc)) {
    if (m->may_log_unexpected())
      log_debug(QStringLiteral("calibration result nobody asked for ignored: %1 calid=%2 err=%3 (%4 so far)")
                    .arg(m->cid)
                    .arg(calid)
                    .arg(err)
                    .arg(m->unexpected_results));
    return;
  }
  if (calid == CALI_PROC) end_cali_proc(conn, err, adc);
  report_cali_result(conn, calid, err);
}

void MainWin::report_cali_result(const ToolConnPtr& conn, int calid, int err) {
  const QString name = task_name(calid);
  if (tool::ToolModel* m = model_of(conn)) note_result(*m, name, err);
  if (err != 0) {
    const QString msg = is_timeout(err) ? QStringLiteral("Timeout")
                                        : tool_ccmd::fent_calerr_ent([](const QString& k) { return fent(k); }, err);
    open_errbox(fent(QStringLiteral("CALI_FAIL"), {{QStringLiteral("tool"), tool_name(conn)},
                                                   {QStringLiteral("task"), name},
                                                   {QStringLiteral("err"), err},
                                                   {QStringLiteral("msg"), msg}}),
                fent(QStringLiteral("ERROR")), 5000, [this](const MsgBoxResult&) { reset_adc_vivid(); });
  } else {
    update_cali_task_btns(conn);
    activate_proc_act_btn();  // a lever release may unlock the run
    const QString msg =
        fent(QStringLiteral("CALI_DONE"), {{QStringLiteral("tool"), tool_name(conn)}, {QStringLiteral("task"), name}});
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
  read_fasncnt_later(conn);
}

// One single-shot timer per result, each a child of the window, so that a
// closed window reads nothing.
void MainWin::read_fasncnt_later(const ToolConnPtr& conn) {
  auto* t = new QTimer(this);
  std::weak_ptr<ToolConn> weak = conn;
  t->setObjectName(QStringLiteral("cntReadTimer"));
  t->setSingleShot(true);
  t->setInterval(MS_CNT_READ_DELAY);
  connect(t, &QTimer::timeout, this, [this, t, weak] {
    t->deleteLater();
    try {
      // The counters of the tool that gave the result, not of whichever is
      // selected by then; the selected one's read also ends the spinner.
      tool::ToolModel* m = model_of(weak.lock());
      if (!m) return;
      if (selected_model() == m) loading->start(fent(QStringLiteral("READING")));
      cnt_svc->read(*m);
    } catch (const std::exception& e) {
      log_error(QStringLiteral("counter read failed: ") + QString::fromUtf8(e.what()));
    }
  });
  t->start();
}

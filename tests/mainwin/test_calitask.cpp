// The calibration tasks against emulated tools on the link's manual clock:
// the lever warning and the guided lever release, the result boxes of
// success, error codes and time-outs, the one counter read 300 ms after each
// result, late results after a time-out, the task buttons and Stop Motor.

#include "i18n/lang.h"
#include "link/tool_ccmd.h"
#include "support/testmain.h"
#include "winrig.h"

using namespace tool_ccmd;
using toolsim::SimTool;
using toolsim::ToolFaults;

namespace {

// The lever box as the operator sees it: confirmed or not.
void answer_lever_warning(WinRig& rig, const QString& answer) {
  MsgBox* box = rig.box();
  QVERIFY(box);
  if (answer == QLatin1String("close")) box->close();
  else QVERIFY(rig.answer(box, answer));
  QCoreApplication::processEvents();
}

}  // namespace

class TestCaliTask : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }

  // Lever Cal. opens its warning; only a confirmation sends the task.
  void lever_warning_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("sent");
    QTest::newRow("confirmed") << "confirm" << true;
    QTest::newRow("cancelled") << "cancel" << false;
    QTest::newRow("closed") << "close" << false;
  }
  void lever_warning() {
    QFETCH(QString, answer);
    QFETCH(bool, sent);
    WinRig rig({}, ToolClock::Link);
    SimTool& t = rig.tool();
    QVERIFY(rig.admit(t));
    const qsizetype from = t.received.size();
    rig.win->ui->btnLeverFull->click();
    MsgBox* box = rig.box();
    QVERIFY(box);
    QCOMPARE(box->msg, fent(QStringLiteral("LEVER_FULL_WARN")));
    QCOMPARE(box->mode_ent, QStringLiteral("MB_WARN"));
    QCOMPARE(box->windowTitle(), QStringLiteral("Warning"));
    QCOMPARE(rig.btn_names(box), (QStringList{"confirm", "cancel"}));
    QCOMPARE(box->buttons().first()->text(), QStringLiteral("Do Lever-Full"));
    const MsgBtn confirm = box->btns.value(box->buttons().first());
    QCOMPARE(confirm.code, 2);
    QCOMPARE(confirm.color, QStringLiteral("#fff"));
    QCOMPARE(confirm.bg, QStringLiteral("#90a0df"));
    QVERIFY(std::get<QStyle::StandardPixmap>(confirm.icon) == QStyle::SP_DialogApplyButton);
    QVERIFY(!box->timer);
    QCOMPARE(box->pos(), qtx::calc_move_xy(box, rig.win.get(), {0.5, 0.45}));
    rig.settle();
    QCOMPARE(cali_ids_from(t, from), QList<int>());  // nothing before the answer

    answer_lever_warning(rig, answer);
    rig.settle();
    QCOMPARE(cali_ids_from(t, from), sent ? QList<int>{CALI_LEVER_FULL} : QList<int>());
    QCOMPARE(rig.win->loading->running > 0, sent);
    if (sent) QCOMPARE(rig.win->loading->text->text(), QStringLiteral("Lever Cal. 0 s / 3 s\nCalibrating..."));
  }

  // The whole sequence: warning confirmed, the combined success box, the
  // guided release confirmed, its success; or the release cancelled.
  void lever_sequence_data() {
    QTest::addColumn<QString>("second");
    QTest::newRow("release confirmed") << "confirm";
    QTest::newRow("release cancelled") << "cancel";
  }
  void lever_sequence() {
    QFETCH(QString, second);
    WinRig rig({}, ToolClock::Link);
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    const qsizetype from = t.received.size();
    rig.win->ui->btnLeverFull->click();
    answer_lever_warning(rig, QStringLiteral("confirm"));
    rig.settle();
    QVERIFY(rig.boxes().isEmpty());
    rig.advance(0.3);  // the tool's result
    QVERIFY(c->lever_full_cali_done);

    MsgBox* box = rig.box();
    QVERIFY(box);
    QCOMPARE(box->mode_ent, QStringLiteral("MB_INFO"));
    QCOMPARE(box->msg, QStringLiteral("<h3>SUCCESS</h3>Tool %1\n[Lever Cal.] calibration finished.\n\n"
                                      "Loosen the lever before continuing.")
                           .arg(rig.win->tool_name(c)));
    QCOMPARE(rig.btn_names(box), (QStringList{"confirm", "cancel"}));
    QCOMPARE(box->buttons().first()->text(), QStringLiteral("Do Lever-Loosen"));
    QVERIFY(!box->timer);
    QCOMPARE(box->pos(), qtx::calc_move_xy(box, rig.win.get(), {0.5, 0.45}));

    QVERIFY(rig.answer(box, second));
    rig.settle();
    if (second == QLatin1String("cancel")) {
      QCOMPARE(cali_ids_from(t, from), QList<int>{CALI_LEVER_FULL});
      QVERIFY(rig.boxes().isEmpty());
      QVERIFY(!c->lever_loosen_cali_done);
      return;
    }
    QCOMPARE(cali_ids_from(t, from), (QList<int>{CALI_LEVER_FULL, CALI_LEVER_LOOSEN}));
    QCOMPARE(rig.win->loading->text->text(), QStringLiteral("Lever Loosen 0 s / 3 s\nCalibrating..."));
    rig.advance(0.3);
    QVERIFY(c->lever_loosen_cali_done);
    box = rig.box();
    QVERIFY(box);
    QCOMPARE(
        box->msg,
        QStringLiteral("<h3>SUCCESS</h3>Tool %1\n[Lever Loosen] calibration finished.").arg(rig.win->tool_name(c)));
    QCOMPARE(rig.box_timeout(box), 2000);
    QCOMPARE(rig.btn_names(box), QStringList{"ok"});
    // The tool keeps what it calibrated; a spec read shows it.
    QCOMPARE(tool_block2(t).value("AD_Trigger_Press").toInt(), 1771);
    QCOMPARE(tool_block2(t).value("AD_Trigger_Release").toInt(), 1521);
  }

  // Every result gets its box and, 300 ms later, exactly one counter read,
  // which also ends the task's spinner.
  void result_boxes_data() {
    QTest::addColumn<int>("calid");
    QTest::addColumn<ToolFaults>("faults");
    QTest::addColumn<double>("wait");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("msg");  // %1: the tool's connection id
    QTest::addColumn<QString>("heading");
    QTest::addColumn<int>("timeout");
    QTest::newRow("PWM done") << CALI_PWM << ToolFaults{} << 1.0 << "MB_INFO"
                              << "<h3>SUCCESS</h3>Tool %1\n[Speed PWM] calibration finished."
                              << "Information" << 2000;
    QTest::newRow("lever error 5")
        << CALI_LEVER_FULL << ToolFaults{.task_err = {{CALI_LEVER_FULL, 5}}} << 0.3 << "MB_ALERT"
        << "<h3>ERRL：5</h3>CalPntErr_PRESS_500_3500\nTool %1\n[Lever Cal.] calibration failed."
        << "ERROR" << 5000;
    // A code the table lacks: an empty error line, the code in the heading line.
    QTest::newRow("PWM error 30") << CALI_PWM << ToolFaults{.task_err = {{CALI_PWM, 30}}} << 1.0 << "MB_ALERT"
                                  << "<h3>ERRL：30</h3>\nTool %1\n[Speed PWM] calibration failed."
                                  << "ERROR" << 5000;
    QTest::newRow("lever time-out") << CALI_LEVER_FULL << ToolFaults{.drop_results = {CALI_LEVER_FULL}}
                                    << SECS_CALI_TASK_TIMEOUT << "MB_ALERT"
                                    << "<h3>ERRL：255</h3>Timeout\nTool %1\n[Lever Cal.] calibration failed."
                                    << "ERROR" << 5000;
    QTest::newRow("PWM time-out") << CALI_PWM << ToolFaults{.drop_results = {CALI_PWM}} << SECS_CALI_PWM_TIMEOUT
                                  << "MB_ALERT"
                                  << "<h3>ERRL：255</h3>Timeout\nTool %1\n[Speed PWM] calibration failed."
                                  << "ERROR" << 5000;
  }
  void result_boxes() {
    QFETCH(int, calid);
    QFETCH(ToolFaults, faults);
    QFETCH(double, wait);
    QFETCH(QString, mode);
    QFETCH(QString, msg);
    QFETCH(QString, heading);
    QFETCH(int, timeout);
    WinRig rig({}, ToolClock::Link);
    SimTool& t = rig.tool(faults);
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    const qsizetype from = t.received.size();
    rig.win->on_cali_task_btn_clicked(calid, false);
    rig.settle();
    QCOMPARE(cali_ids_from(t, from), QList<int>{calid});
    rig.advance(wait - 0.05);
    QVERIFY(rig.boxes().isEmpty());  // not before the result or the time-out
    rig.advance(0.1);

    MsgBox* box = rig.box();
    QVERIFY(box);
    QCOMPARE(box->mode_ent, mode);
    QCOMPARE(box->msg, msg.arg(rig.win->tool_name(c)));
    QCOMPARE(box->windowTitle(), heading);
    QCOMPARE(rig.box_timeout(box), timeout);
    QVERIFY(rig.win->loading->running > 0);  // until the counters are read

    const QList<QTimer*> reads = rig.cnt_read_timers();
    QCOMPARE(reads.size(), 1);
    QCOMPARE(reads.first()->interval(), 300);
    QVERIFY(reads.first()->isSingleShot());
    rig.settle();
    QCOMPARE(block_reads(t, from, 6), 0);
    rig.fire_cnt_reads();
    QCOMPARE(block_reads(t, from, 6), 1);
    QVERIFY(rig.spinner_down());
    rig.advance(1);
    QCOMPARE(block_reads(t, from, 6), 1);
    QVERIFY(rig.cnt_read_timers().isEmpty());
  }

  // A box of a result clears the yellow mark of the ADC entries when it ends.
  void result_box_end_clears_the_adc_marks() {
    WinRig rig({}, ToolClock::Link);
    SimTool& t = rig.tool();
    QVERIFY(rig.admit(t));
    rig.win->on_cali_task_btn_clicked(CALI_PWM, false);
    rig.settle();
    rig.advance(1.01);
    qtx::refresh_style_prop(rig.win->ui->leMeasAdc2, "vivid", true);
    MsgBox* box = rig.box();
    QVERIFY(box);
    rig.time_out(box);
    QCOMPARE(rig.win->ui->leMeasAdc2->property("vivid").toBool(), false);
  }

  // The link gave up on the task (255) and said so; the tool's result that
  // still comes gets no second box and no second counter read. The next
  // start of the task is answered normally.
  void late_result_after_a_timeout_is_ignored() {
    WinRig rig({}, ToolClock::Link);
    SimTool& t = rig.tool(ToolFaults{.drop_results = {CALI_PWM}});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    const qsizetype from = t.received.size();
    rig.win->on_cali_task_btn_clicked(CALI_PWM, false);
    rig.settle();
    rig.advance(SECS_CALI_PWM_TIMEOUT + 0.05);
    QVERIFY(rig.box());
    QVERIFY(rig.box()->msg.contains(QStringLiteral("Timeout")));
    rig.fire_cnt_reads();
    QCOMPARE(block_reads(t, from, 6), 1);
    rig.close_all_boxes();

    t.send_cali_result(rig.sim->now(), CALI_PWM, 0, 1501);
    rig.settle();
    QVERIFY(rig.boxes().isEmpty());
    QVERIFY(rig.cnt_read_timers().isEmpty());
    rig.advance(1);
    QCOMPARE(block_reads(t, from, 6), 1);

    // Started again: its result is this start's.
    t.faults.drop_results.clear();
    rig.win->on_cali_task_btn_clicked(CALI_PWM, false);
    rig.settle();
    rig.advance(1.01);
    QVERIFY(rig.box());
    QCOMPARE(rig.box()->mode_ent, QStringLiteral("MB_INFO"));
    QCOMPARE(rig.cnt_read_timers().size(), 1);
  }

  // The push tasks are not offered and the release only as the guided step:
  // whenever a tool is selected, and after a task.
  void only_lever_and_motor_are_offered() {
    WinRig rig({}, ToolClock::Link);
    SimTool& a = rig.tool();
    SimTool& b = rig.tool();
    QVERIFY(rig.admit(a));
    QVERIFY(rig.admit(b));
    auto offered = [&] {
      QStringList on;
      for (QPushButton* btn : rig.win->ui->gbCaliTask->findChildren<QPushButton*>())
        if (btn->isEnabled()) on.append(btn->objectName());
      on.sort();
      return on;
    };
    const QStringList want{"btnLeverFull", "btnMotor"};
    QCOMPARE(offered(), want);
    QVERIFY(rig.win->ui->btnLeverLoosen->isHidden());
    QVERIFY(rig.win->ui->btnPushLoosen->isHidden());
    rig.win->ui->btnPushFull->setEnabled(true);  // whatever set it, a selection clears it
    rig.win->ui->cbxConnSel->setCurrentIndex(1);
    QCOMPARE(offered(), want);
    rig.win->ui->btnMotor->click();
    rig.settle();
    rig.advance(1.01);
    QCOMPARE(offered(), want);
    QVERIFY(!rig.win->ui->btnPushFull->isEnabled());
  }

  // A result of a tool other than the selected one names that tool.
  void result_of_another_tool_names_it() {
    WinRig rig({}, ToolClock::Link);
    SimTool& a = rig.tool();
    SimTool& b = rig.tool(ToolFaults{.task_err = {{CALI_PWM, 8}}});
    QVERIFY(rig.admit(a));
    const ToolConnPtr cb = rig.admit(b);
    QVERIFY(cb);
    QVERIFY(!rig.win->is_selected(cb));
    rig.win->start_cali_task(cb, CALI_PWM);
    rig.settle();
    rig.advance(1.01);
    QVERIFY(rig.box());
    QCOMPARE(rig.box()->msg,
             QStringLiteral("<h3>ERRL：8</h3>CalPntErr_PWM_HWErr\nTool %1\n[Speed PWM] calibration failed.")
                 .arg(rig.win->tool_name(cb)));
  }

  // Stop Motor sends the immediate stop, and the counters are read 300 ms later.
  void stop_motor_sends_the_immediate_stop() {
    WinRig rig({}, ToolClock::Link);
    SimTool& t = rig.tool();
    QVERIFY(rig.admit(t));
    const qsizetype from = t.received.size();
    rig.win->ui->btnMotorStop->click();
    rig.settle();
    const QList<QByteArray> cali = bodies_from(t, from, CMSG_CALI);
    QCOMPARE(cali.size(), 1);
    QCOMPARE(int(uchar(cali[0][0])), CALI_PROC_STOP);
    QCOMPARE(int(uchar(cali[0][1])), CALI_STOP_IMMED);
    QCOMPARE(rig.cnt_read_timers().size(), 1);
    rig.fire_cnt_reads();
    QCOMPARE(block_reads(t, from, 6), 1);
  }

  // The tool goes while its task runs: the warning, no result box.
  void tool_lost_during_a_task() {
    WinRig rig({}, ToolClock::Link);
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    rig.win->on_cali_task_btn_clicked(CALI_PWM, false);
    rig.settle();
    QVERIFY(rig.win->loading->running > 0);
    const QString name = rig.win->tool_name(c);
    rig.sim->disconnect_tool(t);
    QVERIFY(rig.pump([&] { return rig.win->conns.isEmpty(); }));
    QCOMPARE(rig.win->loading->running, 0.0);
    QVERIFY(rig.box());
    QCOMPARE(rig.box()->msg, QStringLiteral("Tool %1 is disconnected").arg(name));
    rig.advance(SECS_CALI_PWM_TIMEOUT + 1);
    QCOMPARE(rig.boxes().size(), 1);
  }
};
VANTOR_TEST(TestCaliTask)
#include "test_calitask.moc"

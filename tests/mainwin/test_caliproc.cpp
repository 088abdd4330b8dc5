// The calibration run against emulated tools on the link's manual clock: the
// Start rule by level and lever sequence, the entries' mirror and storage,
// what Start sends, the run dialog counting and filling the ADC entries, the
// error codes, the normal and the immediate stop, a late result after the
// run's time-out, and a tool lost during a run.

#include "base/jsonconf.h"
#include "i18n/lang.h"
#include "link/tool_ccmd.h"
#include "records/store.h"
#include "support/testmain.h"
#include "views/calibox.h"
#include "winrig.h"

using namespace tool_ccmd;
using records::ojson;
using toolsim::SimTool;
using toolsim::ToolFaults;

namespace {

// The settings as they are on disk once the saves handed to the background
// writer so far have landed (a load of the same file waits for them).
JsonConf::json read_config(const QString& path) { return JsonConf(path).data; }

// The run entries, in the order of the form.
void fill_run(MainWin& w, const QString& cnt, const QString& delay = {}, const QString& ofs = {},
              const QString& autorev = {}) {
  w.ui->leProcRevAng->setText(QStringLiteral("360"));
  w.ui->leProcSp->setText(QStringLiteral("800"));
  w.ui->leProcTor->setText(QStringLiteral("5"));
  w.ui->leProcDelay->setText(delay);
  w.ui->leProcTorOfs->setText(ofs);
  w.ui->leProcAutoRevAng->setText(autorev);
  w.ui->leProcCnt->setText(cnt);
}

QStringList adc_texts(const MainWin& w) {
  return {w.ui->leMeasAdc1->text(), w.ui->leMeasAdc2->text(), w.ui->leMeasAdc3->text()};
}

// The ADC entry with the yellow mark: 1 to 3, 0 for none.
int vivid_adc(const MainWin& w) {
  int n = 0;
  const QLineEdit* les[] = {w.ui->leMeasAdc1, w.ui->leMeasAdc2, w.ui->leMeasAdc3};
  for (int i = 0; i < 3; ++i)
    if (les[i]->property("vivid").toBool()) {
      if (n) return -1;  // more than one
      n = i + 1;
    }
  return n;
}

// The stop modes of the stop records the tool got since `from`.
QList<int> stop_modes(const SimTool& t, qsizetype from) {
  QList<int> out;
  for (const QByteArray& b : bodies_from(t, from, CMSG_CALI))
    if (uchar(b[0]) == CALI_PROC_STOP) out.append(uchar(b[1]));
  return out;
}

// A tool admitted, a configuration login (Start needs no lever sequence
// then), the run entries filled and Start clicked.
struct Run {
  WinRig rig{{}, ToolClock::Link};
  SimTool* t = nullptr;
  ToolConnPtr c;
  qsizetype from = 0;

  explicit Run(ToolFaults faults = {}) {
    t = &rig.tool(faults);
    c = rig.admit(*t);
    rig.login(PERM_CONFIG);
  }
  bool start(const QString& cnt) {
    fill_run(*rig.win, cnt);
    if (!rig.win->ui->btnProcAct->isEnabled()) return false;
    from = t->received.size();
    rig.win->ui->btnProcAct->click();
    rig.settle();
    return rig.win->calibox->isVisible();
  }
  // One run of the tool (0.3 s).
  void next() { rig.advance(0.3); }
  CaliBox& box() const { return *rig.win->calibox; }
};

}  // namespace

class TestCaliProc : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }

  // Start: at production level only after the lever sequence on this tool;
  // above it at once.
  void start_rule_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("lever");
    QTest::addColumn<bool>("before");
    QTest::addColumn<bool>("after");
    QTest::newRow("no login") << 0 << true << false << true;
    QTest::newRow("production") << int(PERM_FACTORY) << true << false << true;
    QTest::newRow("production, lever cancelled") << int(PERM_FACTORY) << false << false << false;
    QTest::newRow("configuration") << int(PERM_CONFIG) << false << true << true;
  }
  void start_rule() {
    QFETCH(int, level);
    QFETCH(bool, lever);
    QFETCH(bool, before);
    QFETCH(bool, after);
    WinRig rig({}, ToolClock::Link);
    SimTool& t = rig.tool();
    QVERIFY(rig.admit(t));
    if (level) rig.login(level);
    fill_run(*rig.win, QStringLiteral("3"));
    QCOMPARE(rig.win->ui->btnProcAct->isEnabled(), before);

    rig.win->ui->btnLeverFull->click();
    QVERIFY(rig.answer(rig.box(), QStringLiteral("confirm")));
    rig.settle();
    rig.advance(0.3);
    QVERIFY(rig.box());
    QVERIFY(rig.answer(rig.box(), lever ? QStringLiteral("confirm") : QStringLiteral("cancel")));
    rig.settle();
    rig.advance(0.3);
    QCOMPARE(rig.win->ui->btnProcAct->isEnabled(), after);
  }

  // Each entry: its mark, its mirror into the measurement group, its text
  // under the series in the settings file.
  void entries_mirror_and_store_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("mirror");
    QTest::addColumn<bool>("valid");
    QTest::newRow("speed 800") << "leProcSp"
                               << "s0_caliproc_sp"
                               << "800"
                               << "leTarSp" << true;
    QTest::newRow("torque 5.5") << "leProcTor"
                                << "s0_caliproc_tor"
                                << "5.5"
                                << "leTarTor" << true;
    QTest::newRow("speed empty") << "leProcSp"
                                 << "s0_caliproc_sp"
                                 << ""
                                 << "leTarSp" << false;
    QTest::newRow("delay 2.5") << "leProcDelay"
                               << "s0_caliproc_delay"
                               << "2.5"
                               << "" << true;
    QTest::newRow("delay empty") << "leProcDelay"
                                 << "s0_caliproc_delay"
                                 << ""
                                 << "" << true;
    QTest::newRow("offset -1.5") << "leProcTorOfs"
                                 << "s0_caliproc_ofs"
                                 << "-1.5"
                                 << "" << true;
    QTest::newRow("rev. angle") << "leProcRevAng"
                                << "s0_caliproc_revang"
                                << "360"
                                << "" << true;
    QTest::newRow("auto rev. angle") << "leProcAutoRevAng"
                                     << "s0_caliproc_autorevang"
                                     << "90"
                                     << "" << true;
    QTest::newRow("count") << "leProcCnt"
                           << "s0_caliproc_cnt"
                           << "3"
                           << "" << true;
  }
  void entries_mirror_and_store() {
    QFETCH(QString, entry);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, mirror);
    QFETCH(bool, valid);
    WinRig rig;
    auto* le = rig.win->findChild<QLineEdit*>(entry);
    QVERIFY(le);
    le->setText(QStringLiteral("1"));  // so that each row's text is a change
    le->setText(text);
    QCOMPARE(le->property("valid").toBool(), valid);
    if (!mirror.isEmpty()) QCOMPARE(rig.win->findChild<QLineEdit*>(mirror)->text(), text);
    const auto conf = read_config(*rig.win->opts.config_path);
    QVERIFY(conf.contains(key.toStdString()));
    QCOMPARE(QString::fromStdString(conf[key.toStdString()].get<std::string>()), text);
  }

  // Start sends the run converted: delay in tenths, offset in thousandths
  // and signed, empty optional entries as 0; the count goes to the link.
  void start_sends_the_run_data() {
    QTest::addColumn<QString>("delay");
    QTest::addColumn<QString>("ofs");
    QTest::addColumn<QString>("autorev");
    QTest::addColumn<QString>("cnt");
    QTest::addColumn<int>("want_delay");
    QTest::addColumn<int>("want_ofs");
    QTest::addColumn<int>("want_autorev");
    QTest::addColumn<int>("want_cnt");
    QTest::newRow("all given") << "2.5"
                               << "-1.5"
                               << "90"
                               << "3" << 25 << -1500 << 90 << 3;
    QTest::newRow("optional empty") << ""
                                    << ""
                                    << ""
                                    << "" << 0 << 0 << 0 << 0;
    QTest::newRow("top delay") << "25.5"
                               << "12"
                               << "30600"
                               << "10000" << 255 << 12000 << 30600 << 10000;
  }
  void start_sends_the_run() {
    QFETCH(QString, delay);
    QFETCH(QString, ofs);
    QFETCH(QString, autorev);
    QFETCH(QString, cnt);
    QFETCH(int, want_delay);
    QFETCH(int, want_ofs);
    QFETCH(int, want_autorev);
    QFETCH(int, want_cnt);
    Run run;
    QVERIFY(run.c);
    fill_run(*run.rig.win, cnt, delay, ofs, autorev);
    // Readings of an earlier run: Start empties them all, torques too, so
    // Set never pairs yesterday's torques with today's ADC readings.
    for (QLineEdit* le : {run.rig.win->ui->leMeasTor1, run.rig.win->ui->leMeasTor2, run.rig.win->ui->leMeasAdc1})
      le->setText(le == run.rig.win->ui->leMeasAdc1 ? QStringLiteral("1800") : QStringLiteral("5.000"));
    QVERIFY(run.rig.win->ui->btnProcAct->isEnabled());
    const qsizetype from = run.t->received.size();
    run.rig.win->ui->btnProcAct->click();
    run.rig.settle();
    for (QLineEdit* le : {run.rig.win->ui->leMeasTor1, run.rig.win->ui->leMeasTor2, run.rig.win->ui->leMeasAdc1})
      QVERIFY2(le->text().isEmpty(), qPrintable(le->objectName()));
    QCOMPARE(run.rig.win->selected_model()->current_point()->join(QString()), QString());
    const QList<QByteArray> sent = bodies_from(*run.t, from, CMSG_CALI);
    QVERIFY(!sent.isEmpty());
    const QByteArray& b = sent[0];
    QCOMPARE(int(uchar(b[0])), CALI_PROC);
    QCOMPARE(body_u(b, 1, 2), 360);
    QCOMPARE(body_u(b, 3, 2), 800);
    QCOMPARE(body_u(b, 5, 4), 5000);
    QCOMPARE(body_u(b, 9, 1), want_delay);
    QCOMPARE(body_i32(b, 10), want_ofs);
    QCOMPARE(body_u(b, 14, 2), want_autorev);
    QCOMPARE(run.c->cali_proc_countdown, want_cnt);
    QVERIFY(run.box().isVisible());
    QCOMPARE(run.box().lbCnt->text(), QStringLiteral("1"));
    QCOMPARE(run.rig.win->loading->running, 0.0);  // no spinner during a run
  }

  // Values that cannot be sent as shown keep Start disabled.
  void start_disabled_for_values_it_cannot_send_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("text");
    QTest::newRow("delay 25.55") << "leProcDelay"
                                 << "25.55";
    QTest::newRow("delay above 25.5") << "leProcDelay"
                                      << "25.6";
    QTest::newRow("torque with 4 decimals") << "leProcTor"
                                            << "5.0005";
    QTest::newRow("offset with 4 decimals") << "leProcTorOfs"
                                            << "-1.0005";
    QTest::newRow("count above 10000") << "leProcCnt"
                                       << "10001";
    QTest::newRow("no rev. angle") << "leProcRevAng"
                                   << "";
  }
  void start_disabled_for_values_it_cannot_send() {
    QFETCH(QString, entry);
    QFETCH(QString, text);
    Run run;
    QVERIFY(run.c);
    fill_run(*run.rig.win, QStringLiteral("3"));
    QVERIFY(run.rig.win->ui->btnProcAct->isEnabled());
    run.rig.win->findChild<QLineEdit*>(entry)->setText(text);  // as a stored value comes in
    QVERIFY(!run.rig.win->ui->btnProcAct->isEnabled());
    const qsizetype from = run.t->received.size();
    run.rig.win->on_caliproc_start();
    run.rig.settle();
    QCOMPARE(cali_ids_from(*run.t, from), QList<int>());
    QVERIFY(!run.box().isVisible());
  }

  // Run count 3: the first two results count and fill ADC entries 1 and 2;
  // the third fills entry 3, closes the dialog and shows the success box.
  void run_of_three() {
    Run run;
    QVERIFY(run.c);
    MainWin& w = *run.rig.win;
    w.ui->leMeasAdc1->setText(QStringLiteral("999"));
    QVERIFY(run.start(QStringLiteral("3")));
    QCOMPARE(adc_texts(w), (QStringList{"", "", ""}));  // emptied at the start
    QCOMPARE(run.box().lbCnt->text(), QStringLiteral("1"));
    run.next();
    QCOMPARE(run.box().lbCnt->text(), QStringLiteral("2"));
    QCOMPARE(adc_texts(w), (QStringList{"1801", "", ""}));
    QCOMPARE(vivid_adc(w), 1);
    run.next();
    QCOMPARE(run.box().lbCnt->text(), QStringLiteral("3"));
    QCOMPARE(adc_texts(w), (QStringList{"1801", "1802", ""}));
    QCOMPARE(vivid_adc(w), 2);
    QVERIFY(run.rig.boxes().isEmpty());
    run.next();
    QVERIFY(!run.box().isVisible());
    QCOMPARE(adc_texts(w), (QStringList{"1801", "1802", "1803"}));
    QCOMPARE(vivid_adc(w), 3);
    QCOMPARE(w.ui->leAvgAdc->text(), QStringLiteral("1802"));
    QCOMPARE(w.selected_model()->meas_rec[0].mid(3), (QStringList{"1801", "1802", "1803"}));
    QVERIFY(run.rig.box());
    QCOMPARE(run.rig.box()->msg, QStringLiteral("<h3>SUCCESS</h3>Tool %1\n[Cal. Process] calibration finished.")
                                     .arg(run.rig.win->tool_name(run.c)));
    QCOMPARE(stop_modes(*run.t, run.from), QList<int>{CALI_STOP_COUNT});
    QCOMPARE(run.rig.cnt_read_timers().size(), 1);
    run.rig.time_out(run.rig.box());
    QCOMPARE(vivid_adc(w), 0);  // the box's end clears the mark
  }

  // Run count 1: the first result is already the last.
  void run_of_one() {
    Run run;
    QVERIFY(run.c);
    QVERIFY(run.start(QStringLiteral("1")));
    QCOMPARE(stop_modes(*run.t, run.from), QList<int>{CALI_STOP_COUNT});  // at once
    run.next();
    QVERIFY(!run.box().isVisible());
    QCOMPARE(adc_texts(*run.rig.win), (QStringList{"1801", "", ""}));
    QVERIFY(run.rig.box());
    QCOMPARE(run.rig.cnt_read_timers().size(), 1);
  }

  // No count: the dialog counts on; the fourth result goes to entry 1 again;
  // the immediate stop closes the dialog and reads the counters.
  void run_without_limit_and_immediate_stop() {
    Run run;
    QVERIFY(run.c);
    MainWin& w = *run.rig.win;
    QVERIFY(run.start(QString()));
    for (int i = 0; i < 4; ++i) run.next();
    QCOMPARE(run.box().lbCnt->text(), QStringLiteral("5"));
    QCOMPARE(adc_texts(w), (QStringList{"1804", "1802", "1803"}));
    QCOMPARE(vivid_adc(w), 1);
    QVERIFY(run.box().isVisible());
    QCOMPARE(stop_modes(*run.t, run.from), QList<int>());

    run.box().btnImmedStop->click();
    run.rig.settle();
    QCOMPARE(stop_modes(*run.t, run.from), QList<int>{CALI_STOP_IMMED});
    QVERIFY(!run.box().isVisible());
    QCOMPARE(vivid_adc(w), 0);
    const qsizetype reads = block_reads(*run.t, run.from, 6);
    QCOMPARE(run.rig.cnt_read_timers().size(), 1);
    QCOMPARE(run.rig.cnt_read_timers().first()->interval(), 300);
    run.rig.fire_cnt_reads();
    QCOMPARE(block_reads(*run.t, run.from, 6), reads + 1);
    run.next();  // nothing more comes, and nothing would count
    QVERIFY(run.rig.boxes().isEmpty());
  }

  // A normal stop during run 2 freezes the dialog; the next result closes it.
  void normal_stop_freezes_until_the_last_result() {
    Run run;
    QVERIFY(run.c);
    QVERIFY(run.start(QString()));
    run.next();
    QCOMPARE(run.box().lbCnt->text(), QStringLiteral("2"));
    run.box().btnNormStop->click();
    run.rig.settle();
    QCOMPARE(stop_modes(*run.t, run.from), QList<int>{CALI_STOP_COUNT});
    QCOMPARE(run.box().lbMsg->text(), QStringLiteral("Stopping..."));
    QCOMPARE(run.box().lbCnt->text(), QStringLiteral("2"));
    QVERIFY(!run.box().btnNormStop->isEnabled());
    QVERIFY(run.box().btnImmedStop->isEnabled());
    QVERIFY(run.box().isVisible());
    run.next();
    QVERIFY(!run.box().isVisible());
    QCOMPARE(adc_texts(*run.rig.win), (QStringList{"1801", "1802", ""}));
    QVERIFY(run.rig.box());
    QCOMPARE(run.rig.box()->mode_ent, QStringLiteral("MB_INFO"));
  }

  // Codes 1 to 9 are shown and the run goes on; above 9 it stops at once.
  void run_error_codes_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("goes_on");
    QTest::addColumn<QString>("msg");
    QTest::newRow("5 goes on") << 5 << true << "CalPntErr_PRESS_500_3500";
    QTest::newRow("9 goes on") << 9 << true << "CalPntErr_BattTemp";
    QTest::newRow("10 stops") << 10 << false << "CalPntErr_MotorTemp";
    QTest::newRow("12 stops") << 12 << false << "CalPntErr_CurrHigh";
  }
  void run_error_codes() {
    QFETCH(int, code);
    QFETCH(bool, goes_on);
    QFETCH(QString, msg);
    Run run(ToolFaults{.run_err = {{2, code}}});
    QVERIFY(run.c);
    MainWin& w = *run.rig.win;
    QVERIFY(run.start(QString()));
    run.next();
    run.next();
    QCOMPARE(w.ui->leMeasAdc2->text(), QStringLiteral("err(%1)").arg(code));
    QCOMPARE(w.ui->leAvgAdc->text(), QStringLiteral("Error"));
    QVERIFY(run.rig.box());
    QCOMPARE(run.rig.box()->msg, QStringLiteral("<h3>ERRL：%1</h3>%2\nTool %3\n[Cal. Process] calibration failed.")
                                     .arg(code)
                                     .arg(msg, run.rig.win->tool_name(run.c)));
    QCOMPARE(run.rig.box_timeout(run.rig.box()), 5000);
    QCOMPARE(run.box().isVisible(), goes_on);
    if (goes_on) {
      QCOMPARE(run.box().lbCnt->text(), QStringLiteral("3"));
      QCOMPARE(stop_modes(*run.t, run.from), QList<int>());
      QVERIFY(run.rig.cnt_read_timers().isEmpty());
      run.next();
      QCOMPARE(w.ui->leMeasAdc3->text(), QStringLiteral("1803"));
    } else {
      QCOMPARE(stop_modes(*run.t, run.from), QList<int>{CALI_STOP_IMMED});
      QCOMPARE(vivid_adc(w), 0);
      QCOMPARE(run.rig.cnt_read_timers().size(), 1);
    }
  }

  // Results with a hardware fault that arrive together, before the tool has
  // stopped: the immediate stop goes out once, with one box.
  void hardware_fault_stop_is_sent_once() {
    Run run;
    QVERIFY(run.c);
    QVERIFY(run.start(QString()));
    run.t->running = false;  // the test sends the results itself
    const double now = run.rig.sim->now();
    for (int i = 0; i < 3; ++i) run.t->send_cali_result(now, CALI_PROC, 13, 1900 + i);
    run.rig.settle();
    QCOMPARE(stop_modes(*run.t, run.from), QList<int>{CALI_STOP_IMMED});
    QCOMPARE(run.rig.boxes().size(), 1);
    QCOMPARE(run.rig.cnt_read_timers().size(), 1);
    QCOMPARE(run.rig.win->ui->leMeasAdc1->text(), QStringLiteral("err(13)"));
    QCOMPARE(run.rig.win->ui->leMeasAdc2->text(), QString());
  }

  // The run's time-out (254) closes the dialog with "Timeout"; the tool's
  // result that still comes is ignored: no second box, no second read.
  void late_result_after_the_run_timed_out() {
    Run run(ToolFaults{.drop_results = {CALI_PROC}});
    QVERIFY(run.c);
    QVERIFY(run.start(QStringLiteral("1")));
    run.rig.advance(SECS_CALI_PROC_TIMEOUT + 0.05);
    QVERIFY(!run.box().isVisible());
    QVERIFY(run.rig.box());
    QCOMPARE(run.rig.box()->msg,
             QStringLiteral("<h3>ERRL：254</h3>Timeout\nTool %1\n[Cal. Process] calibration failed.")
                 .arg(run.rig.win->tool_name(run.c)));
    run.rig.fire_cnt_reads();
    run.rig.close_all_boxes();
    const int reads = block_reads(*run.t, run.from, 6);

    run.t->send_cali_result(run.rig.sim->now(), CALI_PROC, 0, 1801);
    run.rig.settle();
    QVERIFY(run.rig.boxes().isEmpty());
    QVERIFY(run.rig.cnt_read_timers().isEmpty());
    QCOMPARE(run.rig.win->ui->leMeasAdc1->text(), QString());
    QCOMPARE(block_reads(*run.t, run.from, 6), reads);
  }

  // The torques typed in the run dialog go to the measurement group.
  void run_dialog_torques_reach_the_window() {
    Run run;
    QVERIFY(run.c);
    QVERIFY(run.start(QString()));
    run.box().leMeas2->setText(QStringLiteral("5.020"));
    QCOMPARE(run.rig.win->ui->leMeasTor2->text(), QStringLiteral("5.020"));
    QCOMPARE(run.rig.win->selected_model()->meas_rec[0][1], QStringLiteral("5.020"));
    run.box().leMeas1->setText(QStringLiteral("30"));  // out of range: passed on all the same
    QCOMPARE(run.rig.win->ui->leMeasTor1->text(), QStringLiteral("30"));
    QCOMPARE(run.rig.win->ui->leAvgTor->text(), QStringLiteral("Error"));
  }

  // The torques typed for a run, in its dialog while it goes or in the
  // window once its operation is completed, are kept with that run's
  // record; once the operator moves to another point they are not.
  void typed_torques_reach_the_records() {
    Run run;
    QVERIFY(run.c);
    MainWin& w = *run.rig.win;
    QVERIFY(run.start(QStringLiteral("4")));
    run.box().leMeas2->setText(QStringLiteral("5.020"));  // before run 2 is in
    for (int i = 0; i < 4; ++i) run.next();
    QVERIFY(!run.box().isVisible());
    run.rig.close_all_boxes();
    const QString sn = w.model_of(run.c)->ident().serial;
    const auto run_record = [&]() -> ojson {
      for (const records::StoredOp& o : w.store->tool_ops(sn).rows)
        if (o.e.op == QLatin1String(records::HIST_OP_CALI_RUN)) return o.e.params["runs"];
      return ojson();
    };
    const auto torque_of = [&](int no) {
      const ojson runs = run_record();
      if (!runs.is_array() || runs.size() < size_t(no)) return QStringLiteral("no run");
      const auto it = runs[size_t(no) - 1].find("torque");
      return it == runs[size_t(no) - 1].end() ? QString() : QString::fromStdString(it->get<std::string>());
    };
    QCOMPARE(run_record().size(), size_t(4));
    QCOMPARE(torque_of(2), QStringLiteral("5.020"));  // with the operation as it completed
    // Typed afterwards: runs 4, 2 and 3 filled slots 1, 2 and 3.
    w.ui->leMeasTor1->setText(QStringLiteral("5.010"));
    w.ui->leMeasTor3->setText(QStringLiteral("4.990"));
    QCOMPARE(torque_of(4), QStringLiteral("5.010"));
    QCOMPARE(torque_of(3), QStringLiteral("4.990"));
    QCOMPARE(torque_of(1), QString());
    w.ui->leMeasTor3->clear();
    QCOMPARE(torque_of(3), QString());
    // Another point: what is typed there is not this run's.
    w.ui->cbxCaliNo->setCurrentIndex(w.ui->cbxCaliNo->currentIndex() == 0 ? 1 : 0);
    w.ui->leMeasTor3->setText(QStringLiteral("4.980"));
    QCOMPARE(torque_of(3), QString());
    QVERIFY(run.rig.boxes().isEmpty());
  }

  // The tool goes during a run: the dialog closes and the warning shows.
  void tool_lost_during_a_run() {
    Run run;
    QVERIFY(run.c);
    QVERIFY(run.start(QString()));
    run.next();
    const QString name = run.rig.win->tool_name(run.c);
    run.rig.sim->disconnect_tool(*run.t);
    QVERIFY(run.rig.pump([&] { return run.rig.win->conns.isEmpty(); }));
    QVERIFY(!run.box().isVisible());
    QVERIFY(run.rig.box());
    QCOMPARE(run.rig.box()->msg, QStringLiteral("Tool %1 is disconnected").arg(name));
  }
};
VANTOR_TEST(TestCaliProc)
#include "test_caliproc.moc"

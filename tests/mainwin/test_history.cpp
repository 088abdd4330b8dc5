// The service history and the calibration report against emulated tools:
// one line per operation as the tool answers, with the emulated tool's own
// identity and values (spec write, counter write, factory reset, calibration
// task, point set, calibration run, a refused write, a time-out, an
// immediate stop); a history folder that cannot be written warns in the
// status bar while the operations go on; the menu's actions; the dialog's
// filter, skipped lines and export; the report of a tool with and without
// measurements.

#include "i18n/lang.h"
#include "link/tool_ccmd.h"
#include "records/calreport.h"
#include "records/history.h"
#include "support/testmain.h"
#include "views/calibox.h"
#include "views/histbox.h"
#include "winrig.h"

#include <QAction>
#include "records/histview.h"
#include "records/store.h"

#include <QDateEdit>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QTableWidget>

using namespace tool_ccmd;
using namespace records;
using toolsim::SimTool;
using toolsim::ToolFaults;

namespace {

// The operations in the records store whose result is in, in the order
// they were completed.
QList<HistoryEntry> lines(const WinRig& rig) {
  QList<StoredOp> done;
  if (!rig.win->store) return {};
  rig.win->store->scan({}, [&](const StoredOp& op) {
    if (op.state == QLatin1String(OP_STATE_DONE)) done.append(op);
    return true;
  });
  std::stable_sort(done.begin(), done.end(), [](const StoredOp& a, const StoredOp& b) {
    return a.done != b.done ? a.done < b.done : a.id < b.id;
  });
  QList<HistoryEntry> out;
  for (const StoredOp& op : done) out.append(op.e);
  return out;
}

// The last line, which must be of `op`.
std::optional<HistoryEntry> last_of(const WinRig& rig, const char* op) {
  const auto all = lines(rig);
  if (all.isEmpty() || all.last().op != QLatin1String(op)) return std::nullopt;
  return all.last();
}

// The identity the emulated tool gave of itself.
void check_identity(const HistoryEntry& e, const SimTool& t, const ToolConnPtr& c) {
  QCOMPARE(e.sn, t.profile.sn);
  QCOMPARE(e.model, t.profile.model);
  QCOMPARE(e.cid, c->cid);
  QCOMPARE(e.firmware, QStringLiteral("%1.%2").arg(t.profile.fwv / 1000).arg(t.profile.fwv % 1000, 3, 10, QChar('0')));
  QCOMPARE(e.mac, QString::fromLatin1(t.profile.mac.toHex(':')));
  QVERIFY(qAbs(e.time.secsTo(QDateTime::currentDateTime())) < 60);
}

void fill_point(MainWin& w) {
  w.ui->leTarSp->setText(QStringLiteral("800"));
  w.ui->leTarTor->setText(QStringLiteral("5"));
  w.ui->leMeasTor1->setText(QStringLiteral("5.1"));
  w.ui->leMeasTor2->setText(QStringLiteral("4.95"));
  w.ui->leMeasTor3->clear();
  w.ui->leMeasAdc1->setText(QStringLiteral("1200"));
  w.ui->leMeasAdc2->setText(QStringLiteral("1211"));
  w.ui->leMeasAdc3->clear();
}

void fill_run(MainWin& w, const QString& cnt) {
  w.ui->leProcRevAng->setText(QStringLiteral("360"));
  w.ui->leProcSp->setText(QStringLiteral("800"));
  w.ui->leProcTor->setText(QStringLiteral("5"));
  w.ui->leProcDelay->clear();
  w.ui->leProcTorOfs->clear();
  w.ui->leProcAutoRevAng->clear();
  w.ui->leProcCnt->setText(cnt);
}

// A tool admitted and a configuration login (the run needs no lever sequence then).
struct Bench {
  WinRig rig;
  SimTool* t = nullptr;
  ToolConnPtr c;
  explicit Bench(ToolFaults faults = {}, const WinRig::Tweak& tweak = {},
                 std::optional<toolsim::ToolProfile> profile = std::nullopt)
      : rig(tweak, ToolClock::Link) {
    t = &rig.tool(faults, {}, profile);
    c = rig.admit(*t);
    rig.login(PERM_CONFIG);
  }
  bool set_point() {
    fill_point(*rig.win);
    if (!rig.win->ui->btnMeasSet->isEnabled()) return false;
    rig.win->ui->btnMeasSet->click();
    rig.settle();
    rig.advance(0.2);  // the tool's result of the point
    rig.close_all_boxes();
    return true;
  }
  bool run(const QString& cnt) {
    fill_run(*rig.win, cnt);
    if (!rig.win->ui->btnProcAct->isEnabled()) return false;
    rig.win->ui->btnProcAct->click();
    rig.settle();
    for (int i = 0; i < cnt.toInt() && rig.win->calibox->isVisible(); ++i) rig.advance(0.35);
    rig.close_all_boxes();
    return !rig.win->calibox->isVisible();
  }
};

}  // namespace

class TestHistoryWin : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }

  // Each operation leaves its line when the tool answers, with the values
  // the tool got and its own identity; nothing before the answer.
  void lines_per_operation() {
    Bench b;
    QVERIFY(b.c);
    MainWin& w = *b.rig.win;
    QVERIFY(lines(b.rig).isEmpty());  // reads leave no line

    // Spec write.
    w.ui->leModel->setText(QStringLiteral("BSD-25"));
    w.ui->leSn->setText(QStringLiteral("SN-0042"));
    b.rig.click_spec_write();
    QVERIFY(lines(b.rig).isEmpty());  // sent, not yet answered
    QVERIFY(b.rig.pump([&] { return b.c->spec_update_cnt == 1; }));
    auto e = last_of(b.rig, HIST_OP_SPEC_WRITE);
    QVERIFY(e);
    check_identity(*e, *b.t, b.c);
    QCOMPARE(e->result, QString::fromLatin1(HIST_RES_CONFIRMED));
    QCOMPARE(e->params.value("Tool_SN", ""), std::string("SN-0042"));
    QCOMPARE(e->params.value("Type_Name", ""), std::string("BSD-25"));
    const qint64 series = w.ui->cbxSeries->currentData().toLongLong();
    QCOMPARE(e->params.value("Type_Num", qint64(-1)), series);
    QCOMPARE(e->series, std::optional<qint64>(series));
    QCOMPARE(e->role, account_of(PERM_CONFIG).role);
    b.rig.close_all_boxes();
    b.rig.settle();

    // Counter write.
    w.ui->leTotCnt->setText(QStringLiteral("1500"));
    w.ui->leCumCnt->setText(QStringLiteral("7"));
    w.ui->btnFasnCntWrite->click();
    QVERIFY(b.rig.pump([&] { return b.t->count_since_maint() == 7; }));
    b.rig.settle();
    e = last_of(b.rig, HIST_OP_CNT_WRITE);
    QVERIFY(e);
    QCOMPARE(e->params.value("Total_Cnt", -1), 1500);
    QCOMPARE(e->params.value("Total_Trq_Cnt", -1), 7);
    QCOMPARE(e->result, QString::fromLatin1(HIST_RES_CONFIRMED));
    b.rig.close_all_boxes();
    b.rig.settle();

    // Calibration task: the lever calibration.
    w.ui->btnLeverFull->click();
    QVERIFY(b.rig.answer(b.rig.box(), QStringLiteral("confirm")));
    b.rig.settle();
    b.rig.advance(0.35);
    e = last_of(b.rig, HIST_OP_CALI_TASK);
    QVERIFY(e);
    QCOMPARE(e->params.value("calid", 0), CALI_LEVER_FULL);
    QCOMPARE(e->params.value("task", ""), std::string("Lever Cal."));
    QCOMPARE(e->result, QString::fromLatin1(HIST_RES_CONFIRMED));
    b.rig.close_all_boxes();
    b.rig.fire_cnt_reads();

    // Point set: the measurement group as sent, once the tool took the point.
    QVERIFY(b.set_point());
    e = last_of(b.rig, HIST_OP_POINT_SET);
    QVERIFY(e);
    QCOMPARE(e->result, QString::fromLatin1(HIST_RES_CONFIRMED));
    QCOMPARE(e->params.value("point", 0), 4);
    QCOMPARE(e->params.value("speed", 0), 800);
    QCOMPARE(e->params.value("target_torque", ""), std::string("5"));
    QVERIFY(e->params["torques"] == ojson({"5.1", "4.95", ""}));
    QCOMPARE(e->params.value("average", ""), std::string("5.025"));
    QVERIFY(e->params["adcs"] == ojson({"1200", "1211", ""}));
    QCOMPARE(e->params.value("average_adc", ""), std::string("1205"));
    b.rig.fire_cnt_reads();

    // Calibration run of 3: its parameters and the three readings received.
    const int before = int(lines(b.rig).size());
    QVERIFY(b.run(QStringLiteral("3")));
    QCOMPARE(int(lines(b.rig).size()), before + 1);
    e = last_of(b.rig, HIST_OP_CALI_RUN);
    QVERIFY(e);
    QCOMPARE(e->result, QString::fromLatin1(HIST_RES_CONFIRMED));
    QCOMPARE(e->params.value("count", 0), 3);
    QCOMPARE(e->params.value("torque", ""), std::string("5"));
    QCOMPARE(e->params.value("speed", 0), 800);
    QCOMPARE(e->params["runs"].size(), size_t(3));
    QStringList adcs{w.ui->leMeasAdc1->text(), w.ui->leMeasAdc2->text(), w.ui->leMeasAdc3->text()};
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(e->params["runs"][i].value("err", -1), 0);
      QCOMPARE(QString::number(e->params["runs"][i].value("adc", -1)), adcs[i]);
    }
    b.rig.fire_cnt_reads();

    // Factory reset, after the confirmed spec write enabled it.
    QVERIFY(w.ui->btnToolReset->isEnabled());
    w.ui->btnToolReset->click();
    QVERIFY(b.rig.answer(b.rig.box(), QStringLiteral("confirm")));
    QVERIFY(b.rig.pump([&] { return last_of(b.rig, HIST_OP_FACTORY_RESET).has_value(); }));
    e = last_of(b.rig, HIST_OP_FACTORY_RESET);
    check_identity(*e, *b.t, b.c);
    QCOMPARE(e->result, QString::fromLatin1(HIST_RES_CONFIRMED));

    // The view names each operation and result in words, not by its key.
    w.open_history();
    const HistModel* model = w.histbox->model;
    QVERIFY(b.rig.pump([&] { return model->rowCount() == 6; }));
    QStringList ops;
    for (int r = 0; r < model->rowCount(); ++r) {
      ops.append(model->data(model->index(r, HCOL_OP)).toString());
      QCOMPARE(model->data(model->index(r, HCOL_RESULT)).toString(), QStringLiteral("Confirmed"));
    }
    QCOMPARE(ops, (QStringList{"Factory reset", "Calibration run × 3", "Calibration point No. 4", "Lever Cal.",
                               "Counter write", "Spec write"}));
    w.histbox->close();
  }

  // Errors and time-outs are results too: the code and its text.
  void failures() {
    {
      Bench b(ToolFaults{.reject_writes = 5});
      b.rig.win->ui->leCumCnt->setText(QStringLiteral("0"));
      b.rig.win->ui->btnFasnCntWrite->click();
      QVERIFY(b.rig.pump([&] { return last_of(b.rig, HIST_OP_CNT_WRITE).has_value(); }));
      const auto e = last_of(b.rig, HIST_OP_CNT_WRITE);
      QCOMPARE(e->result, QString::fromLatin1(HIST_RES_ERROR));
      QCOMPARE(e->err, 5);
      QCOMPARE(e->err_text, QStringLiteral("Write failed"));
    }
    {
      Bench b(ToolFaults{.task_err = {{CALI_MEAS, 3}}});
      QVERIFY(b.set_point());
      const auto e = last_of(b.rig, HIST_OP_POINT_SET);
      QVERIFY(e);
      QCOMPARE(e->result, QString::fromLatin1(HIST_RES_ERROR));
      QCOMPARE(e->err, 3);
      QCOMPARE(e->err_text, QStringLiteral("CalPntErr_MoreThanPre"));
      QCOMPARE(e->params.value("point", 0), 4);
    }
    {
      Bench b(ToolFaults{.no_results = true});
      b.rig.win->ui->btnMotor->click();
      b.rig.settle();
      b.rig.advance(SECS_CALI_PWM_TIMEOUT + 0.1);
      const auto e = last_of(b.rig, HIST_OP_CALI_TASK);
      QVERIFY(e);
      QCOMPARE(e->result, QString::fromLatin1(HIST_RES_TIMEOUT));
      QCOMPARE(e->err, int(ERR_CALI_TASK_TIMEOUT));
      QCOMPARE(e->params.value("calid", 0), CALI_PWM);
    }
  }

  void unanswered_change_when_the_tool_is_lost_data() {
    QTest::addColumn<bool>("reset");
    QTest::newRow("spec write") << false;
    QTest::newRow("factory reset") << true;
  }
  // A write or a reset the tool never answers: the link drops the tool, and
  // the line is written with the time-out result and what was sent.
  void unanswered_change_when_the_tool_is_lost() {
    QFETCH(bool, reset);
    Bench b;
    MainWin& w = *b.rig.win;
    const char* op = reset ? HIST_OP_FACTORY_RESET : HIST_OP_SPEC_WRITE;
    w.ui->leModel->setText(QStringLiteral("M1"));
    w.ui->leSn->setText(QStringLiteral("S1"));
    b.t->faults.never_answer = true;
    if (reset) w.send_factory_reset(b.c);
    else b.rig.click_spec_write();
    b.rig.settle();
    QVERIFY(!last_of(b.rig, op));  // nothing before the answer
    b.rig.advance(SECS_COMMOM_TIMEOUT + 0.5);
    QVERIFY(b.rig.pump([&] { return w.conns.isEmpty(); }));
    const auto e = last_of(b.rig, op);
    QVERIFY(e);
    QCOMPARE(e->result, QString::fromLatin1(HIST_RES_TIMEOUT));
    if (!reset) QCOMPARE(e->params.value("Tool_SN", std::string()), std::string("S1"));
    QCOMPARE(lines(b.rig).size(), 1);
  }

  // An immediate stop ends the run's line; a hardware fault that stopped it
  // is its result.
  void run_stopped_data() {
    QTest::addColumn<int>("run_err");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("err");
    QTest::newRow("operator") << 0 << QString::fromLatin1(HIST_RES_STOPPED) << 0;
    QTest::newRow("code 12") << 12 << QString::fromLatin1(HIST_RES_ERROR) << 12;
  }
  void run_stopped() {
    QFETCH(int, run_err);
    QFETCH(QString, result);
    QFETCH(int, err);
    ToolFaults f;
    if (run_err) f.run_err = {{2, run_err}};
    Bench b(f);
    MainWin& w = *b.rig.win;
    fill_run(w, QString());
    w.ui->btnProcAct->click();
    b.rig.settle();
    b.rig.advance(0.35);
    b.rig.advance(0.35);
    if (!run_err) {
      QVERIFY(w.calibox->isVisible());
      w.calibox->btnImmedStop->click();
    }
    b.rig.settle();
    QVERIFY(!w.calibox->isVisible());
    const auto e = last_of(b.rig, HIST_OP_CALI_RUN);
    QVERIFY(e);
    QCOMPARE(e->result, result);
    QCOMPARE(e->err, err);
    QCOMPARE(e->params["runs"].size(), size_t(2));
    QCOMPARE(e->params["runs"][1].value("err", -1), run_err);
  }

  // Records that cannot be written: nothing is sent, a box says why, the
  // status bar warns; once the store is back the next operation lands and
  // the warning goes.
  void records_not_writable() {
    Bench b;
    QVERIFY(b.c);
    MainWin& w = *b.rig.win;
    w.store.reset();
    w.records_problem = QStringLiteral("disk full");
    w.ui->leModel->setText(QStringLiteral("M1"));
    const qsizetype from = b.t->received.size();
    b.rig.click_spec_write();
    QVERIFY(b.rig.pump([&] { return b.rig.box() != nullptr; }));
    QCOMPARE(b.rig.box()->msg,
             fent(QStringLiteral("REC_NOT_WRITTEN"), {{QStringLiteral("err"), QStringLiteral("disk full")}}));
    b.rig.settle();
    QVERIFY(bodies_from(*b.t, from, CMSG_C_WRITE).isEmpty());
    QVERIFY(w.statusBar()->currentMessage().startsWith(QStringLiteral("The service history is not being kept")));
    QVERIFY(w.history_failing);
    QCOMPARE(w.loading->running, 0.0);
    b.rig.close_all_boxes();

    w.open_records();
    QVERIFY(w.store);
    QVERIFY(b.set_point());
    QVERIFY(!w.history_failing);
    QVERIFY(w.statusBar()->currentMessage().isEmpty());
    QCOMPARE(lines(b.rig).last().op, QString::fromLatin1(HIST_OP_POINT_SET));
  }

  // The menu's two actions, their texts in the language, the report's
  // action only with a tool selected.
  void menu_actions() {
    WinRig rig({}, ToolClock::Link);
    MainWin& w = *rig.win;
    auto* hist = w.findChild<QAction*>(QStringLiteral("actHistory"));
    auto* report = w.findChild<QAction*>(QStringLiteral("actCaliReport"));
    QVERIFY(hist && report);
    QVERIFY(w.spec_menu->actions().contains(hist));
    QVERIFY(w.spec_menu->actions().contains(report));
    emit w.spec_menu->aboutToShow();
    QCOMPARE(hist->text(), QStringLiteral("Service History..."));
    QVERIFY(!report->isEnabled());
    w.change_lang(1);
    emit w.spec_menu->aboutToShow();
    QCOMPARE(report->text(), QStringLiteral("校正報告..."));
    w.change_lang(0);
    SimTool& t = rig.tool();
    QVERIFY(rig.admit(t));
    emit w.spec_menu->aboutToShow();
    QVERIFY(report->isEnabled());
  }

  // The dialog over the records store: the operations newest first, the
  // filter by serial number as an indexed query.
  void dialog() {
    Bench b;
    MainWin& w = *b.rig.win;
    QVERIFY(b.set_point());
    QVERIFY(b.run(QStringLiteral("1")));
    // Another tool's old operation.
    HistoryEntry old;
    old.time = QDateTime::currentDateTime().addDays(-40);
    old.sn = QStringLiteral("OTHER-1");
    old.op = QString::fromLatin1(HIST_OP_FACTORY_RESET);
    old.result = QString::fromLatin1(HIST_RES_CONFIRMED);
    QVERIFY(w.store->record(old));
    w.findChild<QAction*>(QStringLiteral("actHistory"))->trigger();
    QVERIFY(w.histbox && w.histbox->isVisible());
    HistBox& h = *w.histbox;
    QVERIFY(h.tvHist && h.tvHist->isVisible());
    QVERIFY(b.rig.pump([&] { return h.model->rowCount() == 3; }));
    h.leHistSn->setText(b.t->profile.sn.toLower());
    QVERIFY(b.rig.pump([&] { return h.model->rowCount() == 2; }));
    h.leHistSn->setText(QStringLiteral("OTHER"));
    QVERIFY(b.rig.pump([&] { return h.model->rowCount() == 1; }));
    h.close();
  }

  // The report of the selected tool from its history: without measurements
  // a box says so and no file is written; with them the PDF is written.
  // A serial number with control bytes is stored escaped, and the report
  // still finds the tool's points under it.
  void control_bytes_in_the_serial() {
    toolsim::ToolProfile prof = toolsim::make_profile(1);
    prof.sn = QString::fromUtf8(
        "SIM\x01\x1b"
        "7",
        6);
    Bench b({}, {}, prof);
    QVERIFY(b.set_point());
    QCOMPARE(lines(b.rig).last().sn, QStringLiteral("SIM\\x01\\x1b7"));
    const auto in = b.rig.win->cali_report_input(b.c);
    QCOMPARE(in.tool.sn, QStringLiteral("SIM\\x01\\x1b7"));
    QCOMPARE(in.points.size(), 1);
  }

  void report() {
    Bench b;
    MainWin& w = *b.rig.win;
    const QString pdf = b.rig.dir.filePath(QStringLiteral("report.pdf"));
    int asked = 0;
    QString suggested;
    w.choose_report_path = [&](const QString& s) {
      ++asked;
      suggested = s;
      return pdf;
    };
    auto* act = w.findChild<QAction*>(QStringLiteral("actCaliReport"));
    emit w.spec_menu->aboutToShow();  // as the menu opens
    act->trigger();
    QCOMPARE(asked, 0);
    QVERIFY(!QFileInfo::exists(pdf));
    QVERIFY(b.rig.box());
    QVERIFY(b.rig.box()->msg.contains(b.t->profile.sn));
    QVERIFY(b.rig.box()->msg.contains(QStringLiteral("no report was written")));
    b.rig.close_all_boxes();

    QVERIFY(b.set_point());
    QVERIFY(b.run(QStringLiteral("2")));
    // Operations of this tool whose parameters are nonsense (a hand-edited
    // import) are passed over.
    for (const char* params :
         {R"({"point":"x","speed":"fast","torques":5})", R"({"point":9,"target_torque":"2","torques":["2"]})"}) {
      HistoryEntry e;
      e.time = QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
      e.sn = b.t->profile.sn;
      e.op = QString::fromLatin1(HIST_OP_POINT_SET);
      e.result = QString::fromLatin1(HIST_RES_CONFIRMED);
      e.params = ojson::parse(params);
      QVERIFY(w.store->record(e));
    }
    const auto in = w.cali_report_input(b.c);
    QCOMPARE(in.points.size(), 1);
    QCOMPARE(in.points[0].point, 4);
    QCOMPARE(in.points[0].target, QStringLiteral("5"));
    QVERIFY(in.run);
    QCOMPARE(in.run->runs.size(), 2);
    QCOMPARE(in.tool.sn, b.t->profile.sn);
    QCOMPARE(in.tol_pct, QStringLiteral("5"));
    QCOMPARE(in.series_points.size(), 4);  // the shipped series have four points
    QCOMPARE(in.points[0].time.date(), QDate::currentDate());
    // The tolerance belongs to the installation: a settings value, which
    // any user can change, is not read; the deployment's is.
    QVERIFY(build_cal_report(in).points[0].pass);
    w.conf->set(QStringLiteral("calreport_tol_pct"), 0.1);
    QCOMPARE(w.cali_report_input(b.c).tol_pct, QStringLiteral("5"));
    {
      auto tight = std::make_shared<Deployment>(*w.deploy);
      QVERIFY(tight->set_limit(QString::fromLatin1(LIMIT_TOL_PCT), QStringLiteral("0.1")));
      const auto saved = w.deploy;
      w.deploy = tight;
      QCOMPARE(w.cali_report_input(b.c).tol_pct, QStringLiteral("0.1"));
      QVERIFY(!build_cal_report(w.cali_report_input(b.c)).points[0].pass);
      w.deploy = saved;
    }
    // A factory reset puts the calibration back: the points before it no
    // longer make a report.
    w.send_factory_reset(b.c);
    QVERIFY(b.rig.pump([&] { return last_of(b.rig, HIST_OP_FACTORY_RESET).has_value(); }));
    b.rig.close_all_boxes();
    QVERIFY(w.cali_report_input(b.c).points.isEmpty());
    QVERIFY(!w.cali_report_input(b.c).run);
    QVERIFY(b.set_point());
    QCOMPARE(w.cali_report_input(b.c).points.size(), 1);
    act->trigger();
    QCOMPARE(asked, 1);
    QVERIFY(suggested.startsWith(w.user_data_dir()));
    QVERIFY(suggested.endsWith(QStringLiteral(".pdf")));
    QVERIFY(QFileInfo(pdf).size() > 10000);
    QVERIFY(b.rig.box());
    QVERIFY(b.rig.box()->msg.startsWith(QStringLiteral("Calibration report saved")));
  }
};

VANTOR_TEST(TestHistoryWin)
#include "test_history.moc"

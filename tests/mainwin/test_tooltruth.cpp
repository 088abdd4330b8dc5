// The window shows the selected tool's model and acts on that tool only:
// nothing of another tool shows or goes out, identity is never carried
// over, a reset after a calibration backs up the calibrated block, and
// results nobody asked for change nothing.

#include "base/vertag.h"
#include "i18n/lang.h"
#include "link/tool_ccmd.h"
#include "records/paramset.h"
#include "records/store.h"
#include "support/testmain.h"
#include "winrig.h"

#include <QDir>
#include <QRegularExpression>

using namespace tool_ccmd;
using toolsim::SimTool;
using toolsim::ToolFaults;

namespace {

int frames_of(const SimTool& t, qsizetype from, int msgid) { return int(bodies_from(t, from, msgid).size()); }

// The tool's parameter sets, oldest first.
QStringList set_files(WinRig& rig, const ToolConnPtr& c) {
  const QDir dir(rig.win->paramset_dir(c));
  QStringList out;
  for (const QString& f : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) out << dir.filePath(f);
  return out;
}

// A spec write to the selected tool with its own serial, confirmed; what
// enables its factory reset.
void confirmed_write(WinRig& rig) {
  const ToolConnPtr c = rig.win->selected_conn();
  QVERIFY(c);
  rig.win->ui->leModel->setText(QStringLiteral("M1"));
  rig.win->ui->btnSpecWrite->click();
  QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
  QCOMPARE(rig.box()->msg, QStringLiteral("Spec update successful"));
  rig.answer(rig.box(), QStringLiteral("ok"));
  QVERIFY(rig.pump([&] { return rig.win->model_of(c)->spec_fresh(); }));
  rig.settle();
}

}  // namespace

class TestToolTruth : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }

  // Tool B is selected while its reads are still coming: the panel shows
  // none of A's values, and neither a production-level counter write nor a
  // factory reset can send A's data or A's permission to B.
  void another_tool_selected_during_its_reads() {
    WinRig rig({}, ToolClock::Link);
    SimTool& a = rig.tool();
    a.set_counters(1500, 420);
    const ToolConnPtr ca = rig.admit(a);
    QVERIFY(ca);
    rig.login(PERM_FACTORY);
    rig.win->ui->btnFasnCntRead->click();
    QVERIFY(rig.pump([&] { return rig.win->ui->leTotCnt->text() == QLatin1String("1500"); }));
    confirmed_write(rig);
    QVERIFY(rig.win->ui->btnToolReset->isEnabled());
    QCOMPARE(rig.win->ui->lbConnInfo->text(), QStringLiteral("SIM00001 (M1)"));

    // B's answers come only as the clock moves: it is admitted, its reads wait.
    SimTool& b = rig.tool(ToolFaults{.answer_delay = 0.2});
    const QString cid_b = rig.cid_of(b);
    QVERIFY(rig.pump([&] { return rig.win->serv->pool.contains(cid_b); }));
    rig.advance(SECS_START_COMM_DELAY + 0.01);
    QVERIFY(rig.pump([&] {
      rig.advance(0.05);
      const ToolConnPtr c = rig.win->conns.value(cid_b);
      return c && c->auth && !c->mtcnt;
    }));
    const ToolConnPtr cb = rig.win->conns.value(cid_b);
    rig.win->ui->cbxConnSel->setCurrentIndex(rig.win->conn_item_index(cb.get()));
    QVERIFY(rig.win->is_selected(cb));
    for (QLineEdit* le : {static_cast<QLineEdit*>(rig.win->ui->leTotCnt),
                          static_cast<QLineEdit*>(rig.win->ui->leCumCnt), rig.win->ui->leSn, rig.win->ui->leModel})
      QVERIFY2(le->text().isEmpty(), qPrintable(le->objectName() + QLatin1Char('=') + le->text()));
    QVERIFY(rig.win->ui->lbConnInfo->text().isEmpty());
    QVERIFY(!rig.win->ui->btnToolReset->isEnabled());
    // Typed counts are not enough either: B's own counters must be in.
    rig.win->ui->leTotCnt->setText(QStringLiteral("1500"));
    rig.win->ui->leCumCnt->setText(QStringLiteral("420"));
    QVERIFY(!rig.win->ui->btnFasnCntWrite->isEnabled());
    const qsizetype from = b.received.size();
    rig.win->on_fasncnt_write_clicked();
    rig.win->on_factory_reset_clicked(false);
    for (int i = 0; i < 40; ++i) rig.advance(0.05);
    QCOMPARE(frames_of(b, from, CMSG_C_WRITE), 0);
    QCOMPARE(b.resets, 0);
    // Once B's own reads are in, the panel shows B's values.
    QVERIFY(rig.pump([&] {
      rig.advance(0.05);
      return cb->mtcnt && cb->spec && rig.win->model_of(cb)->spec_fresh();
    }));
    rig.settle();
    QCOMPARE(rig.win->ui->leSn->text(), QStringLiteral("SIM00002"));
    QCOMPARE(rig.win->ui->leTotCnt->text(), QStringLiteral("0"));
    // Back on A: A's values again, its reset still allowed.
    rig.win->ui->cbxConnSel->setCurrentIndex(rig.win->conn_item_index(ca.get()));
    QCOMPARE(rig.win->ui->leTotCnt->text(), QStringLiteral("1500"));
    QCOMPARE(rig.win->ui->leSn->text(), QStringLiteral("SIM00001"));
    QVERIFY(rig.win->ui->btnToolReset->isEnabled());
  }

  // Model and Serial No are the selected tool's own; a Write that would give
  // a tool another serial asks first, with No as the default.
  void serial_of_another_tool_is_asked_for() {
    WinRig rig;
    SimTool& a = rig.tool();
    SimTool& b = rig.tool();
    const ToolConnPtr ca = rig.admit(a);
    const ToolConnPtr cb = rig.admit(b);
    QVERIFY(ca && cb);
    rig.win->ui->leSn->setText(QStringLiteral("SIM00002"));
    rig.win->ui->cbxConnSel->setCurrentIndex(rig.win->conn_item_index(cb.get()));
    QCOMPARE(rig.win->ui->leSn->text(), QStringLiteral("SIM00002"));  // B's own
    rig.win->ui->cbxConnSel->setCurrentIndex(rig.win->conn_item_index(ca.get()));
    QCOMPARE(rig.win->ui->leSn->text(), QStringLiteral("SIM00002"));  // what was typed for A

    const qsizetype from = a.received.size();
    rig.win->ui->btnSpecWrite->click();
    MsgBox* box = rig.box();
    QVERIFY(box);
    QCOMPARE(box->msg, QStringLiteral("Change the serial number of SIM00001 to SIM00002?"));
    QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()), box->buttons().last());
    QCOMPARE(rig.btn_names(box).last(), QStringLiteral("cancel"));
    QTest::keyClick(box, Qt::Key_Return);
    rig.settle();
    QVERIFY(rig.boxes().isEmpty());
    QCOMPARE(frames_of(a, from, CMSG_C_WRITE), 0);
    QCOMPARE(tool_block2(a).value("Tool_SN").toText(), QStringLiteral("SIM00001"));

    // Said yes to: the write goes out.
    rig.win->ui->btnSpecWrite->click();
    QVERIFY(rig.answer(rig.box(), QStringLiteral("confirm")));
    QVERIFY(rig.pump([&] { return frames_of(a, from, CMSG_C_WRITE) == 1; }));
    QVERIFY(rig.pump([&] { return tool_block2(a).value("Tool_SN").toText() == QLatin1String("SIM00002"); }));
  }

  // A factory reset after a calibration that changed the tool's block (a
  // task, or within the 2 s box after a torque point) backs up the block as
  // the tool holds it now, not as read before: the calibrated values are
  // the ones the reset is about to wipe.
  void reset_after_calibration_backs_up_the_calibrated_block_data() {
    QTest::addColumn<int>("calid");
    QTest::newRow("lever") << CALI_LEVER_FULL;
    QTest::newRow("speed PWM") << CALI_PWM;
    QTest::newRow("torque point") << CALI_MEAS;
  }
  void reset_after_calibration_backs_up_the_calibrated_block() {
    QFETCH(int, calid);
    WinRig rig({}, ToolClock::Link);
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    confirmed_write(rig);
    const MdMap before = tool_block2(t);
    if (calid == CALI_MEAS) {
      rig.win->ui->leTarSp->setText(QStringLiteral("800"));
      rig.win->ui->leTarTor->setText(QStringLiteral("5"));
      rig.win->ui->leMeasTor1->setText(QStringLiteral("5.000"));
      rig.win->ui->leMeasAdc1->setText(QStringLiteral("1800"));
      QVERIFY(rig.win->ui->btnMeasSet->isEnabled());
      rig.win->ui->btnMeasSet->click();
      // The box of the point is still open when the reset is asked for.
      QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
    } else {
      rig.win->start_cali_task(c, calid);
      rig.settle();
      rig.advance(calid == CALI_PWM ? 1.1 : 0.4);
      QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
      rig.close_all_boxes();
    }
    QVERIFY(paramset::diff_fields(before, tool_block2(t), paramset::block_keys()).size() > 0);
    const qsizetype from = t.received.size();
    rig.win->send_factory_reset(c);
    QVERIFY(rig.pump([&] { return t.resets == 1; }));
    QCOMPARE(block_reads(t, from, BLOCK_ID2_SYS), 1);  // read before the backup
    const QStringList files = set_files(rig, c);
    const paramset::Checked last = paramset::read_file(files.last(), app_version());
    QVERIFY(last.set);
    QCOMPARE(last.set->cause, QString::fromLatin1(paramset::PSET_CAUSE_FACTORY_RESET));
    // The calibrated values, as they were just before the reset.
    const MdMap calibrated = last.set->block;
    QVERIFY(paramset::diff_fields(calibrated, before, paramset::block_keys()).size() > 0);
  }

  // The last result of each tool stays in the status bar while that tool is
  // selected, until its next operation.
  void last_result_stays_per_tool() {
    WinRig rig({}, ToolClock::Link);
    SimTool& a = rig.tool();
    SimTool& b = rig.tool();
    const ToolConnPtr ca = rig.admit(a);
    const ToolConnPtr cb = rig.admit(b);
    QVERIFY(ca && cb);
    MainWin& w = *rig.win;
    QVERIFY(w.is_selected(ca));
    w.start_cali_task(ca, CALI_PWM);
    rig.settle();
    rig.advance(1.1);
    QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
    rig.close_all_boxes();
    const QRegularExpression shown(QStringLiteral("^SIM00001 · Speed PWM OK · \\d\\d:\\d\\d:\\d\\d$"));
    QVERIFY2(shown.match(w.lbLastResult->text()).hasMatch(), qPrintable(w.lbLastResult->text()));
    w.ui->cbxConnSel->setCurrentIndex(w.conn_item_index(cb.get()));
    QVERIFY(w.lbLastResult->text().isEmpty());
    w.ui->cbxConnSel->setCurrentIndex(w.conn_item_index(ca.get()));
    QVERIFY(shown.match(w.lbLastResult->text()).hasMatch());
    w.start_cali_task(ca, CALI_LEVER_FULL);
    QVERIFY(w.lbLastResult->text().isEmpty());
  }

  // A tool sending calibration results nobody started (any admitted tool,
  // selected or not) opens no box, reads no counters and writes no history.
  void results_nobody_asked_for_change_nothing() {
    WinRig rig({}, ToolClock::Link);
    SimTool& a = rig.tool();
    SimTool& b = rig.tool();
    QVERIFY(rig.admit(a));
    const ToolConnPtr cb = rig.admit(b);
    QVERIFY(cb);
    const qsizetype from_a = a.received.size();
    const qsizetype from_b = b.received.size();
    for (int i = 0; i < 1000; ++i) b.send_cali_result(*rig.clk.t, i % 2 ? CALI_LEVER_FULL : CALI_PWM, 0, 0);
    for (int i = 0; i < 50; ++i) rig.settle();
    rig.advance(double(MS_CNT_READ_DELAY) / 1000 + 0.1);
    QVERIFY(rig.boxes().isEmpty());
    QCOMPARE(rig.win->model_of(cb)->unexpected_results, 1000);
    QCOMPARE(block_reads(a, from_a, BLOCK_ID6_MT) + block_reads(b, from_b, BLOCK_ID6_MT), 0);
    QVERIFY(rig.win->findChildren<QTimer*>(QStringLiteral("cntReadTimer")).isEmpty());
    int recorded = 0;
    QVERIFY(rig.win->store);
    rig.win->store->scan({}, [&](const records::StoredOp&) {
      ++recorded;
      return true;
    });
    QCOMPARE(recorded, 0);
  }
};

VANTOR_TEST(TestToolTruth)
#include "test_tooltruth.moc"

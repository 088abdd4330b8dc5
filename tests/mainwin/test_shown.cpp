// What only a shown window tells: what the mouse reaches under the busy
// spinner, where the keys go while it runs, and where the focus lands
// after it and after the run dialog. Driven by input events on the
// window, as the window system delivers them (hit-testing included).

#include "i18n/lang.h"
#include "link/tool_ccmd.h"
#include "support/testmain.h"
#include "views/calibox.h"
#include "winrig.h"

#include <QScrollArea>
#include <QWindow>

using namespace tool_ccmd;
using toolsim::SimTool;
using toolsim::ToolTiming;

namespace {

// A click at the centre of `w`, sent to the window so that the window finds
// the widget under the mouse itself.
// The panels scroll on a small window: the operator scrolls to the control first.
void click_at(MainWin& win, QWidget* w) {
  if (auto* area = win.findChild<QScrollArea*>(QStringLiteral("saMain")); area && area->widget()->isAncestorOf(w))
    area->ensureWidgetVisible(w);
  QCoreApplication::processEvents();
  const QPoint at = w->mapTo(&win, w->rect().center());
  QTest::mouseClick(win.windowHandle(), Qt::LeftButton, {}, at);
}

void key(MainWin& win, Qt::Key k) { QTest::keyClick(win.windowHandle(), k); }

// The immediate stops the tool got since frame `from`.
int immediate_stops(const SimTool& t, qsizetype from) {
  int n = 0;
  for (const QByteArray& b : bodies_from(t, from, CMSG_CALI))
    if (static_cast<unsigned char>(b[0]) == CALI_PROC_STOP && static_cast<unsigned char>(b[1]) == CALI_STOP_IMMED) ++n;
  return n;
}

struct ShownRig {
  WinRig rig{{}, ToolClock::Link};
  SimTool* t = nullptr;
  ToolConnPtr c;
  ShownRig() {
    t = &rig.tool({}, ToolTiming{.pwm_secs = 8});
    c = rig.admit(*t);
    rig.win->resize(900, 640);
    rig.win->show();
    rig.win->activateWindow();
    if (!QTest::qWaitForWindowExposed(rig.win.get())) qWarning("window not exposed");
    rig.settle();
  }
};

}  // namespace

class TestSafeHandsShown : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }

  // During Speed PWM the spinner covers the window but Stop Motor: the
  // mouse reaches it (and nothing else), it stops the tool at once, ends
  // the wait and the spinner; the wait counts its seconds.
  void stop_motor_reachable_during_a_task() {
    ShownRig s;
    QVERIFY(s.c);
    MainWin& w = *s.rig.win;
    click_at(w, w.ui->btnMotor);
    s.rig.settle();
    QVERIFY(w.loading->running > 0);
    QCOMPARE(w.loading->text->text(), QStringLiteral("Speed PWM 0 s / 25 s\nCalibrating..."));
    const qsizetype from = s.t->received.size();
    click_at(w, w.ui->btnSpecRead);  // covered: nothing goes out
    s.rig.settle();
    QCOMPARE(block_reads(*s.t, from, BLOCK_ID2_SYS), 0);
    click_at(w, w.ui->btnMotorStop);
    s.rig.settle();
    QCOMPARE(immediate_stops(*s.t, from), 1);
    QCOMPARE(w.loading->running, 0.0);
    QVERIFY(!w.model_of(s.c)->awaited_task);
    // The task's result, should the tool still send one, changes nothing.
    s.rig.advance(9);
    QVERIFY(s.rig.boxes().isEmpty());
  }

  // Escape is Stop Motor's key while a task waits.
  void escape_stops_the_motor() {
    ShownRig s;
    QVERIFY(s.c);
    MainWin& w = *s.rig.win;
    click_at(w, w.ui->btnMotor);
    s.rig.settle();
    const qsizetype from = s.t->received.size();
    key(w, Qt::Key_Escape);
    s.rig.settle();
    QCOMPARE(immediate_stops(*s.t, from), 1);
    QCOMPARE(w.loading->running, 0.0);
  }

  // One click, one request: while the spinner runs, Space, Return and the
  // arrow keys reach nothing under it (not the button just clicked, not
  // the tool list), and the focus comes back where it was afterwards.
  void one_click_one_request() {
    ShownRig s;
    QVERIFY(s.c);
    SimTool& b = s.rig.tool();
    QVERIFY(s.rig.admit(b));
    MainWin& w = *s.rig.win;
    const int item = w.ui->cbxConnSel->currentIndex();
    const qsizetype from = s.t->received.size();
    click_at(w, w.ui->btnSpecRead);
    QVERIFY(w.loading->running > 0);
    for (Qt::Key k : {Qt::Key_Space, Qt::Key_Space, Qt::Key_Return, Qt::Key_Down, Qt::Key_Tab, Qt::Key_Space})
      key(w, k);
    QVERIFY(s.rig.pump([&] { return w.loading->running <= 0; }));
    s.rig.settle();
    QCOMPARE(block_reads(*s.t, from, BLOCK_ID2_SYS), 1);
    QCOMPARE(w.ui->cbxConnSel->currentIndex(), item);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.ui->btnSpecRead));
    // The focus on the tool list: an arrow key during a request changes no tool.
    w.ui->cbxConnSel->setFocus();
    w.on_spec_read_clicked();
    key(w, Qt::Key_Down);
    QCOMPARE(w.ui->cbxConnSel->currentIndex(), item);
    QVERIFY(s.rig.pump([&] { return w.loading->running <= 0; }));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.ui->cbxConnSel));
  }

  // When the run dialog closes, the focus goes to the first measured torque
  // still missing, else to Set: the next typed reading never lands on the
  // tool list.
  void focus_after_the_run_dialog() {
    ShownRig s;
    QVERIFY(s.c);
    MainWin& w = *s.rig.win;
    s.rig.login(PERM_CONFIG);
    w.ui->leProcRevAng->setText(QStringLiteral("360"));
    w.ui->leProcSp->setText(QStringLiteral("800"));
    w.ui->leProcTor->setText(QStringLiteral("5"));
    w.ui->leProcCnt->setText(QStringLiteral("3"));
    w.ui->cbxConnSel->setFocus();
    QVERIFY(w.ui->btnProcAct->isEnabled());
    click_at(w, w.ui->btnProcAct);
    QVERIFY(w.calibox->isVisible());
    w.calibox->leMeas1->setText(QStringLiteral("5.010"));  // one of three typed in the dialog
    for (int i = 0; i < 4; ++i) s.rig.advance(0.35);
    QVERIFY(s.rig.pump([&] { return !w.calibox->isVisible(); }));
    s.rig.close_all_boxes();
    // The window's focus child (the window itself is active again once the
    // window system says so).
    QCOMPARE(w.focusWidget(), static_cast<QWidget*>(w.ui->leMeasTor2));
  }
};

VANTOR_TEST(TestSafeHandsShown)
#include "test_shown.moc"

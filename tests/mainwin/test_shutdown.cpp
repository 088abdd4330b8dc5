// The shutdown button never hangs: a server that closes itself during a
// pending shutdown ends it in the stopped state, a tool admitted meanwhile is
// asked to leave calibration mode too, and a closing the tool answers wrongly
// counts as done.

#include "i18n/lang.h"
#include "link/tool_ccmd.h"
#include "support/testmain.h"
#include "winrig.h"

#include <stdexcept>

using toolsim::SimTool;
using toolsim::ToolFaults;

namespace {

// Whether the tool was told to leave calibration mode (task record, id 99).
bool told_to_leave(const SimTool& t) {
  for (const QByteArray& f : t.received)
    if (f.size() > 5 && static_cast<unsigned char>(f[2]) == tool_ccmd::CMSG_CALI &&
        static_cast<unsigned char>(f[5]) == tool_ccmd::CALI_MODE_END)
      return true;
  return false;
}

}  // namespace

class TestShutdown : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }

  // The server fails a cycle (it logs, closes itself and every tool goes)
  // while the shutdown waits for a silent tool: the shutdown ends there, in
  // the stopped state, and "O" opens the link again.
  void server_failing_during_a_pending_shutdown_ends_stopped() {
    WinRig rig;
    SimTool& a = rig.tool();
    QVERIFY(rig.admit(a));
    a.faults.never_answer = true;
    rig.win->ui->btnShutdown->click();
    QVERIFY(!rig.win->ui->btnShutdown->isEnabled());
    rig.settle();
    QVERIFY(rig.win->serv_open());
    QVERIFY(told_to_leave(a));

    rig.win->serv->tmrque.add_timeout(
        TimerFunc(QStringLiteral("test.fail"), [] { throw std::runtime_error("cycle failure"); }), 0);
    rig.step();
    QVERIFY(!rig.win->serv_open());
    QVERIFY(rig.win->conns.isEmpty());
    QCOMPARE(rig.win->ui->cbxConnSel->count(), 0);
    QCOMPARE(rig.win->ui->btnShutdown->text(), QStringLiteral("O"));
    QVERIFY(rig.win->ui->btnShutdown->isEnabled());
    QVERIFY(rig.win->serv_shutdown);
    rig.settle();
    QVERIFY(!rig.win->serv_open());  // stays stopped: no tool can come back meanwhile

    rig.win->ui->btnShutdown->click();
    rig.step();
    QVERIFY(rig.win->serv_open());
    QCOMPARE(rig.win->ui->btnShutdown->text(), QStringLiteral("X"));
    QVERIFY(rig.win->ui->btnShutdown->isEnabled());
    rig.sim->port = rig.port();  // an ephemeral port again
    SimTool& b = rig.tool();
    QVERIFY(rig.admit(b));
  }

  // Without a pending shutdown the same failure only reopens the link.
  void server_failing_while_running_reopens() {
    WinRig rig;
    rig.win->serv->tmrque.add_timeout(
        TimerFunc(QStringLiteral("test.fail"), [] { throw std::runtime_error("cycle failure"); }), 0);
    rig.step();
    QVERIFY(!rig.win->serv_open());
    QVERIFY(!rig.win->serv_shutdown);
    rig.step();
    QVERIFY(rig.win->serv_open());
    QCOMPARE(rig.win->ui->btnShutdown->text(), QStringLiteral("X"));
    QVERIFY(rig.win->ui->btnShutdown->isEnabled());
  }

  // A tool admitted while the others are asked to leave calibration mode is
  // asked too; once the silent one is dropped, the shutdown completes.
  void tool_admitted_during_a_pending_shutdown_is_asked_too() {
    WinRig rig;
    SimTool& a = rig.tool();
    QVERIFY(rig.admit(a));
    a.faults.never_answer = true;
    rig.win->ui->btnShutdown->click();
    rig.settle();
    SimTool& b = rig.tool();
    const ToolConnPtr cb = rig.admit(b);
    QVERIFY(cb);
    QVERIFY(rig.pump([&] { return told_to_leave(b) && !cb->cali_mode_on; }));
    QVERIFY(!b.cali_mode);
    QVERIFY(rig.win->serv_open());  // the silent tool still holds it
    QVERIFY(!rig.win->ui->btnShutdown->isEnabled());

    rig.advance(SECS_COMMOM_TIMEOUT + 0.1);  // the silent tool's closing times out
    QVERIFY(rig.pump([&] { return !rig.win->serv_open(); }));
    QCOMPARE(rig.win->ui->btnShutdown->text(), QStringLiteral("O"));
    QVERIFY(rig.win->ui->btnShutdown->isEnabled());
    QVERIFY(rig.boxes().isEmpty());
  }

  void closing_answered_wrongly_counts_as_done_data() {
    QTest::addColumn<int>("tools");
    QTest::newRow("one tool") << 1;
    QTest::newRow("with one that confirms") << 2;
  }
  // A closing of calibration mode answered with another message id counts
  // as done for that tool, so the shutdown completes without waiting.
  void closing_answered_wrongly_counts_as_done() {
    QFETCH(int, tools);
    WinRig rig;
    SimTool& a = rig.tool();
    const ToolConnPtr ca = rig.admit(a);
    QVERIFY(ca);
    if (tools == 2) {
      SimTool& b = rig.tool();
      QVERIFY(rig.admit(b));
    }
    a.faults.wrong_answer_id = tool_ccmd::CMSG_CALI;
    rig.win->ui->btnShutdown->click();
    QVERIFY(rig.pump([&] { return !rig.win->serv_open(); }));
    QCOMPARE(rig.win->ui->btnShutdown->text(), QStringLiteral("O"));
    QVERIFY(rig.win->ui->btnShutdown->isEnabled());
    QVERIFY(rig.boxes().isEmpty());  // the shutdown's own closing is no operator's read
  }
};
VANTOR_TEST(TestShutdown)
#include "test_shutdown.moc"

#include "base/noter.h"
#include "link/netsock.h"
#include "link/tcpserv.h"
#include "link/tool_ccmd.h"
#include "link/tool_conn.h"
#include "link/tool_conn_manager.h"
#include "mainwin/mainwin.h"
#include "support/testmain.h"
#include "toolsim/toolsim_engine.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace tool_ccmd;

namespace {

// A clock the test moves; every read moves it by a microsecond, as a real
// one moves between two passes.
struct StepClock {
  std::shared_ptr<double> t = std::make_shared<double>(1000.0);
  MonoClock fn() const {
    return [t = t] { return *t += 1e-6; };
  }
  void advance(double secs) const { *t += secs; }
  double now() const { return *t; }
};

int msgid_of(const QByteArray& frame) { return frame.size() > 2 ? uchar(frame[2]) : -1; }

}  // namespace

// The main loop as it runs by itself: passes on socket readiness, on the
// link's due timers and on the changes it reacts to, and none otherwise.
class TestMainLoop : public QObject {
  Q_OBJECT

  QTemporaryDir dir;
  std::unique_ptr<MainWin> make_win(MonoClock clock = {}, int port = 0) {
    MainWinOptions o;
    o.tool_port = port;
    o.config_path = dir.filePath("config.json");
    o.deploy_path = dir.filePath("deploy.json");
    o.speccfg_path = QStringLiteral(VANTOR_SOURCE_DIR "/assets/speccfg/spec.cfg");
    o.show = false;
    o.capture_stdio = false;
    o.delete_on_finish = false;
    o.link_clock = std::move(clock);
    return std::make_unique<MainWin>(qApp, get_logger("test"), o);
  }
  int port_of(MainWin& win) { return *win.serv->bound_port(*win.host); }

  // The emulated tools, stepped from the event loop like any other client.
  struct SimDriver {
    toolsim::ToolSim sim;
    QTimer timer;
    SimDriver() {
      timer.setInterval(1);
      QObject::connect(&timer, &QTimer::timeout, [this] { sim.step(0); });
      timer.start();
    }
  };

 private Q_SLOTS:
  // With nothing to do the loop sleeps: no pass every millisecond.
  void idle_loop_sleeps() {
    auto win = make_win();
    QTest::qWait(50);  // the first pass after start
    const long long before = win->mainloop_passes;
    QTest::qWait(400);
    QVERIFY(win->serv_open());
    QVERIFY2(win->mainloop_passes - before <= 3, qPrintable(QString::number(win->mainloop_passes - before)));
    QVERIFY(win->mainloop_timer->isActive());  // armed for the next due time
  }

  // The button on the running loop: X closes the server, O reopens it.
  void shutdown_and_reopen_on_the_running_loop() {
    auto win = make_win();
    win->ui->btnShutdown->click();
    QTRY_VERIFY_WITH_TIMEOUT(!win->serv_open(), 2000);
    QCOMPARE(win->ui->btnShutdown->text(), QStringLiteral("O"));
    QVERIFY(win->ui->btnShutdown->isEnabled());
    const long long stopped = win->mainloop_passes;
    QTest::qWait(200);
    QVERIFY(win->mainloop_passes - stopped <= 1);  // stopped: waits for the operator
    win->ui->btnShutdown->click();
    QTRY_VERIFY_WITH_TIMEOUT(win->serv_open(), 2000);
    QCOMPARE(win->ui->btnShutdown->text(), QStringLiteral("X"));
  }

  // The 0.5 s start delay, then one request at a time: each request goes out
  // only after the answer to the one before.
  void start_delay_then_one_request_at_a_time() {
    auto win = make_win();
    SimDriver d;
    toolsim::ToolFaults slow;
    slow.answer_delay = 0.05;
    auto& tool = d.sim.add_tool(std::nullopt, slow);
    std::vector<std::pair<double, int>> arrivals;  // (seconds after connect, message id)
    double connected_at = 0;
    QObject::connect(&d.timer, &QTimer::timeout, [&] {
      while (arrivals.size() < size_t(tool.received.size()))
        arrivals.emplace_back(mono_now() - connected_at, msgid_of(tool.received[qsizetype(arrivals.size())]));
    });
    connected_at = mono_now();
    d.sim.connect_all(QStringLiteral("127.0.0.1"), port_of(*win));
    QTRY_VERIFY_WITH_TIMEOUT(arrivals.size() >= 4, 5000);
    QCOMPARE(arrivals[0].second, CMSG_CALI);  // opening of calibration mode
    QVERIFY2(arrivals[0].first >= SECS_START_COMM_DELAY, qPrintable(QString::number(arrivals[0].first)));
    QVERIFY2(arrivals[0].first < SECS_START_COMM_DELAY + 0.25, qPrintable(QString::number(arrivals[0].first)));
    QCOMPARE(arrivals[1].second, CMSG_AUTHEN);
    QCOMPARE(arrivals[2].second, CMSG_C_READ);
    QCOMPARE(arrivals[3].second, CMSG_C_READ);
    for (size_t i = 1; i < 4; ++i)  // never before the previous answer, which comes 50 ms late
      QVERIFY2(arrivals[i].first - arrivals[i - 1].first >= 0.045, qPrintable(QString::number(i)));
    QTRY_COMPARE_WITH_TIMEOUT(win->conns.size(), qsizetype(1), 2000);
  }

  // A request not answered is given 5 s from its sending on the link's
  // clock: not closed just before, closed just after. The loop wakes for the
  // deadline it reports.
  void request_timeout_on_the_links_clock() {
    StepClock clk;
    auto win = make_win(clk.fn());
    SimDriver d;
    toolsim::ToolFaults mute;
    mute.never_answer = true;
    auto& tool = d.sim.add_tool(std::nullopt, mute);
    d.sim.connect_all(QStringLiteral("127.0.0.1"), port_of(*win));
    QTRY_COMPARE_WITH_TIMEOUT(win->serv->pool.size(), qsizetype(1), 2000);
    // The start delay on the same clock.
    QTest::qWait(30);
    QCOMPARE(tool.received.size(), qsizetype(0));
    clk.advance(SECS_START_COMM_DELAY + 0.001);
    win->schedule_mainloop();
    QTRY_COMPARE_WITH_TIMEOUT(tool.received.size(), qsizetype(1), 2000);
    const double sent = clk.now();
    const auto due = win->serv->next_due();
    QVERIFY(due.has_value());
    QVERIFY2(std::abs(*due - (sent + SECS_COMMOM_TIMEOUT)) < 0.01, qPrintable(QString::number(*due - sent)));
    clk.advance(SECS_COMMOM_TIMEOUT - 0.05);
    win->schedule_mainloop();
    QTest::qWait(50);
    QCOMPARE(win->serv->pool.size(), qsizetype(1));
    clk.advance(0.1);
    win->schedule_mainloop();
    QTRY_COMPARE_WITH_TIMEOUT(win->serv->pool.size(), qsizetype(0), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!tool.connected(), 2000);
    QVERIFY(win->host->conns.empty());  // kicked out in the same pass
  }

  // The idle sweep keeps its schedule (every 300 s from the start) while the
  // loop sleeps, and closes a tool quiet for more than 120 s.
  void idle_sweep_on_the_links_clock() {
    StepClock clk;
    const double start = clk.now();
    auto win = make_win(clk.fn());
    SimDriver d;
    auto& tool = d.sim.add_tool();
    d.sim.connect_all(QStringLiteral("127.0.0.1"), port_of(*win));
    QTRY_COMPARE_WITH_TIMEOUT(win->serv->pool.size(), qsizetype(1), 2000);
    clk.advance(SECS_START_COMM_DELAY + 0.001);
    win->schedule_mainloop();
    QTRY_COMPARE_WITH_TIMEOUT(win->conns.size(), qsizetype(1), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(win->conns.first()->spec.has_value(), 3000);  // admission done, then quiet
    const auto due = win->serv->next_due();
    QVERIFY(due.has_value());
    QVERIFY2(std::abs(*due - (start + SECS_CONN_IDLE_TO_CLOSE)) < 0.01, qPrintable(QString::number(*due - start)));
    *clk.t = start + SECS_CONN_IDLE_TO_CLOSE - 1;
    win->schedule_mainloop();
    QTest::qWait(50);
    QCOMPARE(win->serv->pool.size(), qsizetype(1));
    *clk.t = start + SECS_CONN_IDLE_TO_CLOSE + 0.01;
    win->schedule_mainloop();
    QTRY_COMPARE_WITH_TIMEOUT(win->serv->pool.size(), qsizetype(0), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!tool.connected(), 2000);
    QVERIFY(win->conns.isEmpty());
  }

  // The tail of a frame waits 1 s on the link's clock for the rest: joined
  // within it, dropped after it.
  void fragment_expiry_on_the_links_clock() {
    StepClock clk;
    auto win = make_win(clk.fn());
    SimDriver d;
    auto& tool = d.sim.add_tool();
    d.sim.connect_all(QStringLiteral("127.0.0.1"), port_of(*win));
    QTRY_COMPARE_WITH_TIMEOUT(win->serv->pool.size(), qsizetype(1), 2000);
    // Admitted first, so that nothing else travels on the stream meanwhile.
    clk.advance(SECS_START_COMM_DELAY + 0.001);
    win->schedule_mainloop();
    QTRY_VERIFY_WITH_TIMEOUT(!win->conns.isEmpty() && win->conns.first()->spec.has_value(), 3000);
    const QByteArray ka = make_ccmd(CMSG_TOOLREQ, QByteArray(1, char(TOOLREQ_KEEPALIVE)) + QByteArray("kkkk"));
    const ConnPtr conn = win->serv->pool.first();
    tool.send_raw(ka.left(6));
    QTRY_VERIFY_WITH_TIMEOUT(conn->frag.has_value(), 2000);
    clk.advance(SECS_PACKET_FRAG_JOIN_EXPIRY - 0.1);
    tool.send_raw(ka.mid(6));
    QTRY_COMPARE_WITH_TIMEOUT(tool.received.count(ka), qsizetype(1), 2000);  // joined and echoed

    tool.send_raw(ka.left(6));
    QTRY_VERIFY_WITH_TIMEOUT(conn->frag.has_value(), 2000);
    clk.advance(SECS_PACKET_FRAG_JOIN_EXPIRY + 0.1);
    tool.send_raw(ka.mid(6));
    QTRY_VERIFY_WITH_TIMEOUT(!conn->frag.has_value(), 2000);  // the rest came and was read
    QTest::qWait(50);
    QCOMPARE(tool.received.count(ka), qsizetype(1));  // the stale tail was dropped: no second echo
    QCOMPARE(win->serv->pool.size(), qsizetype(1));   // and the tool stays
  }

  // A calibration task queued from the window (outside a pass) goes out at
  // once; its 3 s watchdog ends the wait when no result comes.
  void task_watchdog_on_the_links_clock() {
    StepClock clk;
    auto win = make_win(clk.fn());
    SimDriver d;
    toolsim::ToolFaults no_result;
    no_result.no_results = true;
    auto& tool = d.sim.add_tool(std::nullopt, no_result);
    d.sim.connect_all(QStringLiteral("127.0.0.1"), port_of(*win));
    QTRY_COMPARE_WITH_TIMEOUT(win->serv->pool.size(), qsizetype(1), 2000);
    clk.advance(SECS_START_COMM_DELAY + 0.001);
    win->schedule_mainloop();
    QTRY_VERIFY_WITH_TIMEOUT(!win->conns.isEmpty() && win->conns.first()->spec.has_value(), 3000);
    const ToolConnPtr conn = win->conns.first();
    const qsizetype before = tool.received.size();
    conn->start_tool_cali_task(CALI_LEVER_FULL);
    QTRY_COMPARE_WITH_TIMEOUT(tool.received.size(), before + 1, 2000);  // sent without a tick to pick it up
    QTRY_VERIFY_WITH_TIMEOUT(conn->wait_task == CALI_LEVER_FULL, 2000);
    clk.advance(SECS_CALI_TASK_TIMEOUT - 0.1);
    win->schedule_mainloop();
    QTest::qWait(50);
    QVERIFY(conn->wait_task == CALI_LEVER_FULL);
    clk.advance(0.2);
    win->schedule_mainloop();
    QTRY_VERIFY_WITH_TIMEOUT(!conn->wait_task.has_value(), 2000);
    QVERIFY(!conn->timer);
    QCOMPARE(win->serv->pool.size(), qsizetype(1));  // the tool stays
  }

  // A taken port is tried again on a schedule, not on every turn of the
  // event loop, and the server comes up once the port is free.
  void taken_port_is_retried() {
    auto blocker = NetSock::bind_tcp(QStringLiteral("0.0.0.0"), 0);
    blocker->listen();
    const int port = blocker->local_port();
    auto win = make_win({}, port);
    QTest::qWait(350);
    QVERIFY(!win->serv_open());
    QCOMPARE(win->ui->btnShutdown->text(), QStringLiteral("X"));
    QVERIFY(win->serv->open_fail_total >= 1);
    QVERIFY2(win->serv->open_fail_total <= 10, qPrintable(QString::number(win->serv->open_fail_total)));
    blocker.reset();
    QTRY_VERIFY_WITH_TIMEOUT(win->serv_open(), 3000);
    QCOMPARE(*win->serv->bound_port(*win->host), port);
  }

  // Stopping the timer hands the loop to the caller: nothing runs by itself,
  // not even for a ready socket or a queued request.
  void stopped_timer_leaves_the_stepping_to_the_caller() {
    auto win = make_win();
    win->mainloop_timer->stop();
    const long long before = win->mainloop_passes;
    auto client = NetSock::connect_tcp(QStringLiteral("127.0.0.1"), port_of(*win));
    QTest::qWait(100);
    QCOMPARE(win->mainloop_passes, before);
    QCOMPARE(win->serv->pool.size(), qsizetype(0));
    win->mainloop();
    QCOMPARE(win->serv->pool.size(), qsizetype(1));
  }
};
VANTOR_TEST(TestMainLoop)
#include "test_mainloop.moc"

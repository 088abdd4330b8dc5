/*
 * Drives single timers and timer queues with a clock that the tests advance by hand, so expiry can
 * be checked to a fraction of a second without waiting. A test builds a timer, moves the clock,
 * calls rundone on the timer or digest or poll on its queue, then compares run counts, the done
 * reason and the queue's length. A digest makes a pass over the queue, while poll steps one timer
 * and keeps a cursor between calls. Several tests call back into the queue from a running
 * callback, where adding, removing and clearing follow stricter rules than outside a pass.
 */
#include "link/mctimer.h"
#include "support/manualclock.h"
#include "support/testmain.h"

#include <QTest>

#include <memory>

namespace {

// The run count goes through a raw pointer, so the caller's int must outlive the timers that hold
// this callback. With the default empty result the timer picks its own done reason: "timeout" for
// a one-shot, "endcount" for a repeat that has used up its count.
TimerFunc counting(const QString& name, int* runs, TimerResult result = std::nullopt) {
  return {name, [runs, result]() -> TimerResult {
            ++*runs;
            return result;
          }};
}

}  // namespace

// Qt Test runs the private slots as tests, except that a slot ending in _data fills the rows for
// the slot of the same name without the suffix. Clocks, queues and timers are locals, so no state
// passes between tests. The expected expiries count from a clock that starts at 1000.
class TestMcTimer : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Right after the add, clock and expiry are equal, and a timer is due only once the clock is
  // past its expiry. Without that strict test a zero delay would fire in the first digest.
  void delay_zero_needs_clock_to_move() {
    ManualClock clk;
    McTimerQueue q(clk.fn());
    int runs = 0;
    auto t = q.add_timeout(counting("f", &runs), 0);
    QVERIFY(q.digest().empty());
    QCOMPARE(runs, 0);
    clk.advance(0.001);
    const auto done = q.digest();
    QCOMPARE(done.size(), size_t(1));
    QCOMPARE(runs, 1);
    QCOMPARE(t->done, TimerResult("timeout"));
    QCOMPARE(q.length(), 0);
  }

  // The expiry is 1000.5, so the timer holds still at 1000.5 and runs at 1000.51. The later call
  // returns the stored reason without running the callback again.
  void one_shot_result_becomes_done() {
    ManualClock clk;
    int runs = 0;
    auto t = McTimer::timeout(counting("f", &runs, QStringLiteral("answered")), 0.5, {}, clk.fn());
    clk.advance(0.5);
    QVERIFY(!t->rundone());  // due strictly after expiry
    clk.advance(0.01);
    QCOMPARE(t->rundone(), TimerResult("answered"));
    clk.advance(1);
    QCOMPARE(t->rundone(), TimerResult("answered"));
    QCOMPARE(runs, 1);
  }

  void counted_repeat_data() {
    QTest::addColumn<int>("cnt");  // -2: none given
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("want_runs");
    QTest::addColumn<QString>("want_done");
    QTest::newRow("once") << 1 << 5 << 1 << "endcount";
    QTest::newRow("three") << 3 << 5 << 3 << "endcount";
    QTest::newRow("zero endless") << 0 << 20 << 20 << "";
    QTest::newRow("none endless") << -2 << 20 << 20 << "";
  }
  // Each step of 1.5 passes the interval of 1, so a live timer runs once per digest. With a count
  // of 3 it finishes in the third step, leaves the queue, and the last two steps find nothing to
  // run.
  void counted_repeat() {
    QFETCH(int, cnt);
    QFETCH(int, steps);
    QFETCH(int, want_runs);
    QFETCH(QString, want_done);
    ManualClock clk;
    McTimerQueue q(clk.fn());
    int runs = 0;
    auto t = q.add_repeat(counting("f", &runs), 1, cnt == -2 ? std::nullopt : std::optional<int>(cnt));
    for (int i = 0; i < steps; ++i) {
      clk.advance(1.5);
      q.digest();
    }
    QCOMPARE(runs, want_runs);
    // An empty string stands for "not done" here, which is why the endless rows expect "" and a
    // queue that still holds the timer.
    QCOMPARE(t->done.value_or(QString()), want_done);
    QCOMPARE(q.length(), want_done.isEmpty() ? 1 : 0);
  }

  void repeat_stopped_by_its_callback() {
    ManualClock clk;
    McTimerQueue q(clk.fn());
    int runs = 0;
    auto t = q.add_repeat(
        {"stopper", [&]() -> TimerResult { return ++runs == 2 ? TimerResult("enough") : std::nullopt; }}, 1);
    for (int i = 0; i < 5; ++i) {
      clk.advance(2);
      q.digest();
    }
    QCOMPARE(runs, 2);
    QCOMPARE(t->done, TimerResult("enough"));
    QCOMPARE(q.length(), 0);
  }

  // The next expiry is counted from the moment of the run, not from the missed due time. The run
  // at 1005.5 sets it to 1006.5, so 1006.4 is still too early.
  void late_step_shifts_later_ones() {
    ManualClock clk;
    int runs = 0;
    auto t = McTimer::repeat(counting("f", &runs), 1, std::nullopt, {}, clk.fn());
    clk.advance(5.5);  // five intervals missed
    t->rundone();
    QCOMPARE(runs, 1);  // not made up
    QCOMPARE(t->expiry, 1005.5 + 1);
    clk.advance(0.9);
    t->rundone();
    QCOMPARE(runs, 1);
  }

  // Cancelling only records a reason, and the first one stands: the bare cancel on a does not
  // replace "tool gone" with the default "canceled". The next digest reports both timers as done
  // and drops them without calling their callbacks.
  void cancel_reasons() {
    ManualClock clk;
    McTimerQueue q(clk.fn());
    int runs = 0;
    auto a = q.add_timeout(counting("a", &runs), 1);
    auto b = q.add_timeout(counting("b", &runs), 1);
    a->cancel(QStringLiteral("tool gone"));
    a->cancel();
    b->cancel();
    QCOMPARE(a->done, TimerResult("tool gone"));
    QCOMPARE(b->done, TimerResult("canceled"));
    QCOMPARE(q.length(), 2);  // cancelling does not take it out
    clk.advance(5);
    const auto done = q.digest();
    QCOMPARE(done.size(), size_t(2));
    QCOMPARE(runs, 0);
    QCOMPARE(q.length(), 0);
    // A finished timer keeps its first reason.
    auto c = McTimer::timeout(counting("c", &runs), 0, {}, clk.fn());
    clk.advance(1);
    c->rundone();
    c->cancel(QStringLiteral("late"));
    QCOMPARE(c->done, TimerResult("timeout"));
  }

  // A defer counts from the current clock, 1002, and leaves the repeat count alone. Zero or no
  // argument means the timer's own delay, giving 1002 + 3 = 1005, while 0.25 gives 1002.25.
  void defer_uses_own_delay() {
    ManualClock clk;
    auto t = McTimer::repeat({"f", [] {}}, 3, 2, {}, clk.fn());
    clk.advance(2);
    t->defer(0);
    QCOMPARE(t->expiry, 1005.0);
    t->defer();
    QCOMPARE(t->expiry, 1005.0);
    t->defer(0.25);
    QCOMPARE(t->expiry, 1002.25);
    QCOMPARE(t->repeating, 2);
    QVERIFY(!t->done);
  }

  // A timer added while digest runs is parked in the silo, so the list being walked does not
  // change. At the end of the pass it joins the back of the queue, after finished timers have
  // gone: first leaves, other stays, late follows.
  void added_during_pass_waits_in_silo() {
    ManualClock clk;
    McTimerQueue q(clk.fn());
    int late_runs = 0;
    McTimerPtr late;
    auto first = q.add_timeout({"adder",
                                [&] {
                                  // QCOMPARE returns from the enclosing function on failure, so
                                  // this callback has to return void.
                                  QCOMPARE(q.flushing, QStringLiteral("digest"));
                                  late = q.add_timeout(counting("late", &late_runs), 0);
                                  QCOMPARE(q.length(), 2);  // still holds first + other
                                  QCOMPARE(q.silo.size(), size_t(1));
                                }},
                               0);
    auto other = q.add_repeat({"other", [] {}}, 0);
    clk.advance(1);
    q.digest();
    QCOMPARE(late_runs, 0);
    QCOMPARE(q.length(), 2);
    QCOMPARE(q.timers.back(), late);
    QVERIFY(q.silo.empty());
    QVERIFY(q.flushing.isEmpty());
    clk.advance(1);
    q.digest();
    QCOMPARE(late_runs, 1);
  }

  // After a steps, the cursor is at index 1. Removing b there moves c into index 1, so the cursor
  // must not advance or c would lose its turn. After c it wraps round to a.
  void poll_round_robin() {
    ManualClock clk;
    McTimerQueue q(clk.fn());
    QVERIFY(!q.poll());
    QCOMPARE(q.polling_cnt, 0);
    QStringList stepped;
    auto make = [&](const QString& name, bool finish) {
      return q.add_repeat({name,
                           [&stepped, name, finish]() -> TimerResult {
                             stepped << name;
                             return finish ? TimerResult("finished") : std::nullopt;
                           }},
                          0);
    };
    auto a = make("a", false);
    auto b = make("b", true);
    auto c = make("c", false);
    clk.advance(1);
    QCOMPARE(q.poll(), a);
    QCOMPARE(q.poll(), b);  // done: removed, cursor stays
    QCOMPARE(q.length(), 2);
    clk.advance(1);
    QCOMPARE(q.poll(), c);
    clk.advance(1);
    QCOMPARE(q.poll(), a);
    QCOMPARE(stepped, QStringList({"a", "b", "c", "a"}));
    QCOMPARE(q.timers, std::vector<McTimerPtr>({a, c}));  // order kept
  }

  // A refused add must leave the queue as it was, so the length is checked again after the error.
  void capacity() {
    McTimerQueue q;
    for (int i = 0; i < MAX_TIMERQUEUE_TIMERS; ++i) q.add_timeout({"f", [] {}}, 10);
    try {
      q.add_timeout({"f", [] {}}, 10);
      QFAIL("the 257th timer was accepted");
    } catch (const TimerQueueError& e) {
      QCOMPARE(e.text(), QStringLiteral("McTimerQueue 已滿"));
    }
    QCOMPARE(q.length(), MAX_TIMERQUEUE_TIMERS);
  }

  void removal_refused_during_pass_data() {
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("want");
    QTest::newRow("remove") << 0 << "remove McTimer(self, False, 0, -1) during queue flushing";
    QTest::newRow("remove_many") << 1 << "remove_many during queue flushing";
    QTest::newRow("remove_done") << 2 << "remove_done during queue flushing";
  }
  // The error escapes digest before the pass can close, so the flushing mark stays set and a later
  // add still goes to the silo. The next pass that runs to its end clears the mark and brings the
  // silo in.
  void removal_refused_during_pass() {
    QFETCH(int, op);
    QFETCH(QString, want);
    ManualClock clk;
    McTimerQueue q(clk.fn());
    McTimerPtr self;
    bool fail = true;
    // The callback captures self by reference because it is assigned only when add_repeat returns,
    // before the first digest reads it.
    self = q.add_repeat({"self",
                         [&] {
                           if (!fail) return;
                           if (op == 0) q.remove(self);
                           if (op == 1) q.remove_many({self});
                           if (op == 2) q.remove_done();
                         }},
                        0);
    clk.advance(1);
    try {
      q.digest();
      QFAIL("removal during a pass was accepted");
    } catch (const TimerQueueError& e) {
      QCOMPARE(e.text(), want);
    }
    // Left mid-pass; the next complete pass recovers.
    QCOMPARE(q.flushing, QStringLiteral("digest"));
    auto waiting = q.add_timeout({"waiting", [] {}}, 5);
    QCOMPARE(q.silo.size(), size_t(1));
    // The callback must stop asking for removal, or it could throw again and leave this pass open
    // as well.
    fail = false;
    clk.advance(1);
    q.digest();
    QVERIFY(q.flushing.isEmpty());
    QVERIFY(q.contains(waiting));
    q.remove(self);
    QCOMPARE(q.length(), 1);
  }

  // Outside a pass removal works at once, without a digest, but removing a timer that the queue
  // does not hold is an error.
  void remove_outside_pass() {
    McTimerQueue q;
    auto a = q.add_timeout({"a", [] {}}, 1);
    auto stray = McTimer::timeout({"stray", [] {}}, 1);
    QVERIFY_THROWS_EXCEPTION(TimerQueueError, q.remove(stray));
    a->cancel();
    q.remove_done();
    QCOMPARE(q.length(), 0);
  }

  void callback_error_reaches_caller() {
    ManualClock clk;
    McTimerQueue q(clk.fn());
    int after = 0;
    q.add_timeout({"boom", []() -> TimerResult { throw std::runtime_error("boom"); }}, 0);
    q.add_timeout(counting("after", &after), 0);
    clk.advance(1);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, q.digest());
    QCOMPARE(after, 0);  // the pass stopped at the failing timer
    // The aborted pass left its mark set; clear resets it along with the timers.
    q.clear();
    QVERIFY(q.flushing.isEmpty());
    QCOMPARE(q.length(), 0);
  }

  // Both counting timers share one counter: 0 after the first pass shows that neither ran, and 1
  // after the second that just the fresh one did. The pass still reports closer, although the
  // queue was emptied under it.
  void clear_during_pass_stops_it() {
    ManualClock clk;
    McTimerQueue q(clk.fn());
    int after = 0;
    auto closer = q.add_timeout({"closer",
                                 [&] {
                                   q.clear();
                                   q.add_timeout(counting("fresh", &after), 0);  // the reopened owner's timer
                                 }},
                                0);
    q.add_timeout(counting("stale", &after), 0);
    clk.advance(1);
    QCOMPARE(q.digest(), std::vector<McTimerPtr>({closer}));
    QCOMPARE(after, 0);  // the stale timer of the emptied queue never ran
    QCOMPARE(q.length(), 1);
    clk.advance(1);
    q.digest();
    QCOMPARE(after, 1);
  }

  void callback_rearms_its_own_timer() {
    ManualClock clk;
    McTimerQueue q(clk.fn());
    QStringList seen;
    McTimerPtr t;
    const QString tag = QStringLiteral("first run, still readable after the re-arm");
    // The new callback keeps its run count in its own state.
    const auto second = [&seen, runs = 0]() mutable -> TimerResult {
      seen << QStringLiteral("second");
      return ++runs == 2 ? TimerResult("second done") : std::nullopt;
    };
    t = q.add_repeat({"first",
                      [&t, &seen, tag, second] {
                        t->set_repeat({"second", second}, 2);
                        seen << tag;  // the running callback's own state, after it was replaced
                      }},
                     1);
    clk.advance(1.5);
    q.digest();
    QCOMPARE(t->func.name, QStringLiteral("second"));
    QCOMPARE(t->expiry, 1003.5);
    // The re-arm at 1001.5 gives 1003.5. Of the steps at 1003, 1004.5, 1006 and 1007.5, the second
    // and fourth are due, since the run at 1004.5 moves the expiry to 1006.5.
    for (int i = 0; i < 4; ++i) {
      clk.advance(1.5);
      q.digest();
    }
    QCOMPARE(seen, QStringList({tag, "second", "second"}));
    QCOMPARE(t->done, TimerResult("second done"));
    QCOMPARE(q.length(), 0);
  }

  // The cursor belongs to the old list, so it must go back to 0 when a callback empties the queue.
  // Kept at 1 or 2, the next poll would pass over x.
  void poll_restarts_after_callback_empties_queue() {
    ManualClock clk;
    McTimerQueue q(clk.fn());
    QStringList stepped;
    const auto step = [&stepped](const QString& name) {
      return TimerFunc(name, [&stepped, name] { stepped << name; });
    };
    q.add_repeat(step("a"), 0);
    q.add_repeat({"closer",
                  [&] {
                    stepped << "closer";
                    q.clear();  // the owner closed and opened again
                    for (const char* n : {"x", "y", "z"}) q.add_repeat(step(n), 0);
                  }},
                 0);
    q.add_repeat(step("b"), 0);
    clk.advance(1);
    q.poll();
    q.poll();
    QCOMPARE(q.polling_cnt, 0);
    QVERIFY(q.flushing.isEmpty());
    for (int i = 0; i < 3; ++i) {
      clk.advance(1);
      q.poll();
    }
    QCOMPARE(stepped, QStringList({"a", "closer", "x", "y", "z"}));
  }

  void text_form_data() {
    QTest::addColumn<bool>("fired");
    QTest::addColumn<bool>("with_args");
    QTest::addColumn<double>("delay");
    QTest::addColumn<QString>("want");
    QTest::newRow("pending") << false << false << 0.5 << "McTimer(ToolConn.start_comm, False, 0.5, 0)";
    QTest::newRow("fired args") << true << true << 0.5
                                << "McTimer(ToolConn.start_comm, 'timeout', 0.5, 0, 6, 'x', cid='1.2.3.4:5')";
    // The delay as it was set: no rounding to six digits, no exponent.
    QTest::newRow("fine delay") << false << false << 0.1234567 << "McTimer(ToolConn.start_comm, False, 0.1234567, 0)";
    QTest::newRow("long delay") << false << false << 2592000.0 << "McTimer(ToolConn.start_comm, False, 2592000, 0)";
  }
  void text_form() {
    QFETCH(bool, fired);
    QFETCH(bool, with_args);
    QFETCH(double, delay);
    QFETCH(QString, want);
    ManualClock clk;
    TimerArgs args;
    // The first group holds positional arguments, the second named ones. The texts appear in repr
    // as given, so a string argument brings its own quotes.
    if (with_args) args = {{"6", "'x'"}, {{"cid", "'1.2.3.4:5'"}}};
    auto t = McTimer::timeout({"ToolConn.start_comm", [] {}}, delay, args, clk.fn());
    if (fired) {
      clk.advance(1);
      t->rundone();
    }
    QCOMPARE(t->repr(), want);
  }
};
VANTOR_TEST(TestMcTimer)
#include "test_mctimer.moc"

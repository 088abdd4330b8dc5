/*
 * Runs jobs on the global thread pool and checks that results and exceptions come back to the GUI
 * thread through the callbacks. The callbacks arrive as queued events, so a test either polls with
 * QTRY or calls drain() before it looks at the outcome. Many of them write to locals by reference,
 * so they must have run or been dropped before the test function returns.
 */
#include "support/testmain.h"

#include "qtx/task.h"

#include <QPointer>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace {
// Lets every started task finish and its queued signals arrive.
void drain() {
  // The order matters: the workers finish first, then the signals they queued are delivered, and
  // last the objects marked with deleteLater() go, which a plain sendPostedEvents() can leave
  // pending outside an event loop.
  QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
}  // namespace

class TestTask : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void cleanup() { drain(); }

  void raising_job_reaches_onerror_on_gui_thread() {
    int finished = 0;
    QString what;
    QThread* error_thread = nullptr;
    // Atomic because the worker writes it while the GUI thread reads it; the other locals are
    // written by callbacks on the GUI thread.
    std::atomic<QThread*> job_thread = nullptr;
    auto* task = new SimpTask(
        [&job_thread]() -> QVariant {
          job_thread = QThread::currentThread();
          throw std::runtime_error("arp failed");
        },
        [&finished](const QVariant&) { ++finished; },
        [&](const std::exception_ptr& e) {
          error_thread = QThread::currentThread();
          try {
            std::rethrow_exception(e);
          } catch (const std::runtime_error& ex) {
            what = QString::fromUtf8(ex.what());
          }
        });
    task->start();
    QTRY_COMPARE(what, QString("arp failed"));
    QCOMPARE(error_thread, QCoreApplication::instance()->thread());
    QVERIFY(job_thread.load() != QCoreApplication::instance()->thread());
    // Gives a wrongly sent result time to arrive before the count is checked.
    drain();
    QCOMPARE(finished, 0);
  }

  void raising_job_without_onerror_is_silent() {
    int finished = 0;
    std::atomic<bool> ran = false;
    start_task(new SimpTask(
        [&ran]() -> QVariant {
          ran = true;
          throw std::runtime_error("dropped");
        },
        [&finished] { ++finished; }));
    drain();
    QVERIFY(ran.load());
    QCOMPARE(finished, 0);
  }

  void results_of_jobs_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QVariant>("want");
    QTest::newRow("nothing: empty result") << 0 << QVariant();
    QTest::newRow("two positional arguments") << 1 << QVariant(QString("ababab"));
    QTest::newRow("pair of values") << 2 << QVariant(QStringList({"10.0.0.5:4001", "aa:bb"}));
  }
  void results_of_jobs() {
    QFETCH(int, kind);
    QFETCH(QVariant, want);
    SimpTask::Job job;
    if (kind == 0) job = SimpTask::bind([] {});
    if (kind == 1) job = SimpTask::bind([](int n, const QString& s) { return s.repeated(n); }, 3, QString("ab"));
    if (kind == 2)
      job = SimpTask::bind(
          [](const QString& cid, const QString& mac) {
            return QStringList{cid, mac};
          },
          QString("10.0.0.5:4001"), QString("aa:bb"));
    // The optional tells "no result yet" from the empty QVariant that a job without a return value
    // delivers.
    std::optional<QVariant> got;
    QThread* where = nullptr;
    (new SimpTask(job, [&](const QVariant& v) {
      got = v;
      where = QThread::currentThread();
    }))->start();
    QTRY_VERIFY(got.has_value());
    QCOMPARE(*got, want);
    QCOMPARE(where, QCoreApplication::instance()->thread());
  }

  void dropped_when_context_goes_first() {
    // The gate holds the job until the context is gone. Without it the job could finish first and
    // the test would prove nothing; without the release, drain() would run into its timeout.
    QSemaphore gate;
    int finished = 0;
    auto context = std::make_unique<QObject>();
    (new SimpTask(
         [&gate]() -> QVariant {
           gate.acquire();
           return 1;
         },
         [&finished] { ++finished; }, {}, context.get()))
        ->start();
    context.reset();
    gate.release();
    drain();
    QCOMPARE(finished, 0);
  }

  void unstarted_task_cleans_up() {
    auto task = std::make_unique<SimpTask>([] { return QVariant(1); }, [] {});
    // A QPointer turns null when its object is destroyed, which shows that a task that was not
    // started takes its signal object with it.
    QPointer<TaskSignals> sig = task->task_signals;
    task.reset();
    QVERIFY(!sig);
  }

  void base_task_runs_override() {
    // The inherited constructor takes the callback, and the value returned by run_task() reaches
    // it as a QVariant.
    struct Doubler : BaseTask {
      using BaseTask::BaseTask;
      QVariant run_task() override { return 21 * 2; }
    };
    int got = 0;
    (new Doubler([&got](const QVariant& v) { got = v.toInt(); }))->start();
    QTRY_COMPARE(got, 42);
  }
};
VANTOR_TEST(TestTask)
#include "test_task.moc"

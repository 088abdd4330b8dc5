#include "qtx/task.h"

#include "base/debug.h"

#include <QThreadPool>

namespace {
// Callbacks run from the GUI event loop; their failures must not escape into Qt.
template <typename Fn, typename V>
void deliver(const Fn& cb, const V& v) {
  try {
    cb(v);
  } catch (const std::exception& e) {
    peekerr(QStringLiteral("task callback failed:"), QString::fromUtf8(e.what()));
  } catch (...) {
    peekerr(QStringLiteral("task callback failed"));
  }
}
}  // namespace

BaseTask::BaseTask(TaskFinished onfinished_, TaskError onerror_, QObject* context)
    : task_signals(new TaskSignals), onfinished(std::move(onfinished_)), onerror(std::move(onerror_)) {
  static const bool registered = [] {
    qRegisterMetaType<std::exception_ptr>();
    return true;
  }();
  (void)registered;
  setAutoDelete(true);
  QObject* receiver = context ? context : task_signals;
  if (onfinished)
    QObject::connect(task_signals, &TaskSignals::finished, receiver,
                     [cb = onfinished.fn](const QVariant& v) { deliver(cb, v); });
  if (onerror)
    QObject::connect(task_signals, &TaskSignals::error, receiver,
                     [cb = onerror.fn](const std::exception_ptr& e) { deliver(cb, e); });
}

void BaseTask::start() { start_task(this); }

BaseTask::~BaseTask() {
  if (!ran_) delete task_signals;  // never started: nothing was posted for it
}

void BaseTask::run() {
  ran_ = true;
  // Nothing may escape a pool thread: an exception becomes the error signal.
  try {
    QVariant result = run_task();
    if (onfinished) emit task_signals->finished(result);
  } catch (...) {
    if (onerror) emit task_signals->error(std::current_exception());
  }
  // Posted after the signal, so the GUI thread delivers the result first.
  task_signals->deleteLater();
}

void start_task(QRunnable* task) { QThreadPool::globalInstance()->start(task); }

#pragma once
// Slow, blocking jobs on Qt's global worker pool. The job only computes and
// returns a value; its result or exception reaches the GUI thread through a
// queued signal, so the callbacks always run there, from its event loop.

#include <QObject>
#include <QRunnable>
#include <QVariant>

#include <concepts>
#include <exception>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

Q_DECLARE_METATYPE(std::exception_ptr)

// Lives on the thread that builds the task (the GUI thread).
class TaskSignals : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
 Q_SIGNALS:
  void finished(const QVariant& result);
  void error(const std::exception_ptr& error);
};

// Callables a TaskCallback<T> accepts: one taking the value, or one taking none.
template <typename F, typename T>
concept TakesValue = std::invocable<F&, const T&>;
template <typename F, typename T>
concept TakesNothing = std::invocable<F&> && !std::invocable<F&, const T&>;

// A callback that takes the value, or none.
template <typename T>
struct TaskCallback {
  std::function<void(const T&)> fn;
  TaskCallback() = default;
  TaskCallback(std::nullptr_t) {}
  template <TakesValue<T> F>
  TaskCallback(F f) : fn(std::move(f)) {}
  template <TakesNothing<T> F>
  TaskCallback(F f) : fn([g = std::move(f)](const T&) mutable { g(); }) {}
  explicit operator bool() const { return bool(fn); }
};
using TaskFinished = TaskCallback<QVariant>;
using TaskError = TaskCallback<std::exception_ptr>;

class BaseTask : public QRunnable {
 public:
  // A given callback is connected at once. With a `context`, a callback is
  // dropped when that object is destroyed before the result arrives.
  explicit BaseTask(TaskFinished onfinished = {}, TaskError onerror = {}, QObject* context = nullptr);
  ~BaseTask() override;

  // The job; its return value is the result. Runs on a pool thread.
  virtual QVariant run_task() { return {}; }
  // Hands the task to the global pool, which owns and deletes it.
  void start();
  void run() final;

  TaskSignals* task_signals = nullptr;  // "signals" is a Qt keyword
  TaskFinished onfinished;
  TaskError onerror;

 private:
  bool ran_ = false;
};

// A task around any callable and its positional arguments; a job that
// returns nothing delivers an empty result.
class SimpTask : public BaseTask {
 public:
  using Job = std::function<QVariant()>;
  SimpTask(Job callback, TaskFinished onfinished = {}, TaskError onerror = {}, QObject* context = nullptr)
      : BaseTask(std::move(onfinished), std::move(onerror), context), callback(std::move(callback)) {}

  // `callback` called with `args` as positional arguments.
  template <typename F, typename... Args>
  static Job bind(F f, Args... args) {
    return [f = std::move(f), tup = std::make_tuple(std::move(args)...)]() mutable -> QVariant {
      using R = decltype(std::apply(f, tup));
      if constexpr (std::is_void_v<R>) {
        std::apply(f, tup);
        return {};
      } else if constexpr (std::is_same_v<std::decay_t<R>, QVariant>) {
        return std::apply(f, tup);
      } else {
        return QVariant::fromValue(std::apply(f, tup));
      }
    };
  }

  QVariant run_task() override { return callback ? callback() : QVariant(); }

  Job callback;
};

// Hands any runnable to the global pool.
void start_task(QRunnable* task);

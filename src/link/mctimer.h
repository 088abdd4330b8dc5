#pragma once
// Timers stepped by their owner's loop instead of operating-system timers.
// The TCP server keeps two queues: the main one, digested every cycle, and
// the idle one, of which one timer is polled per cycle without activity.

#include <QList>
#include <QString>
#include <QStringList>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

// Seconds on a clock that never jumps with the wall clock.
using MonoClock = std::function<double()>;
double mono_now();               // the process's real monotonic clock
MonoClock default_mono_clock();  // a MonoClock that reads mono_now()

// What a step reports: nullopt while the timer is pending, else why it ended.
// An empty reason counts as "not done", so a callback cannot end a timer
// with a blank reason by mistake.
using TimerResult = std::optional<QString>;
inline bool timer_done(const TimerResult& r) { return r.has_value() && !r->isEmpty(); }

// A callable a timer can run: called as it is held, with no arguments.
template <typename F>
concept CallableAsTimer = std::invocable<F&>;

// A callback with the qualified name shown in diagnostics. A callable that
// returns nothing is treated as one that never ends its timer by itself.
// The callable is held once and shared by copies of `call`, so a copy made
// to run it keeps it alive and sees the same state.
struct TimerFunc {
  QString name;
  std::function<TimerResult()> call;

  TimerFunc() = default;
  template <CallableAsTimer F>
  TimerFunc(QString n, F f) : name(std::move(n)) {
    auto held = std::make_shared<F>(std::move(f));
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      call = [held]() -> TimerResult {
        (*held)();
        return std::nullopt;
      };
    } else {
      call = [held]() -> TimerResult { return TimerResult((*held)()); };
    }
  }
};

// Texts of the arguments bound into the callback, for the text form only.
struct TimerArgs {
  QStringList pos;
  QList<std::pair<QString, QString>> named;
};

// Internal faults of the timer queue (capacity, removal during a pass, ...).
class TimerQueueError : public std::logic_error {
 public:
  explicit TimerQueueError(const QString& msg) : std::logic_error(msg.toStdString()) {}
  QString text() const { return QString::fromUtf8(what()); }
};

class McTimer;
using McTimerPtr = std::shared_ptr<McTimer>;

class McTimer final {
 public:
  McTimer(const McTimer&) = delete;
  McTimer& operator=(const McTimer&) = delete;
  explicit McTimer(MonoClock clock = {});

  static McTimerPtr timeout(TimerFunc func, double delay, TimerArgs args = {}, MonoClock clock = {});
  static McTimerPtr repeat(TimerFunc func, double delay, std::optional<int> cnt = std::nullopt, TimerArgs args = {},
                           MonoClock clock = {});

  McTimer& set_timeout(TimerFunc func, double delay, TimerArgs args = {});
  McTimer& set_repeat(TimerFunc func, double delay, std::optional<int> cnt = std::nullopt, TimerArgs args = {});
  // Pushes the due time to now + delay; no delay (or 0) means the timer's own.
  void defer(std::optional<double> delay = std::nullopt);
  // The first reason sticks; the owning queue drops the timer in its next pass.
  void cancel(std::optional<QString> reason = std::nullopt);
  TimerResult rundone();
  QString repr() const;
  bool is_done() const { return timer_done(done); }
  // When the timer next has work: `expiry`, or what `due_fn` says for a
  // timer that runs in every pass but only has work now and then (the
  // request pump); nothing for a timer that is done or has nothing to do.
  std::optional<double> next_due() const;

  TimerFunc func;
  double delay = 0;
  TimerArgs args;
  TimerResult done;
  double expiry = 0;
  int repeating = 0;  // 0 one-shot, -1 endless, n > 0 runs left
  MonoClock clock;
  std::function<std::optional<double>()> due_fn;
};

inline constexpr int MAX_TIMERQUEUE_TIMERS = 256;

class McTimerQueue final {
 public:
  McTimerQueue(const McTimerQueue&) = delete;
  McTimerQueue& operator=(const McTimerQueue&) = delete;
  explicit McTimerQueue(MonoClock clock = {});

  void clear();
  int length() const { return int(timers.size()); }
  const McTimerPtr& add(const McTimerPtr& timer);
  McTimerPtr add_timeout(TimerFunc func, double delay, TimerArgs args = {});
  McTimerPtr add_repeat(TimerFunc func, double delay, std::optional<int> cnt = std::nullopt, TimerArgs args = {});
  void remove(const McTimerPtr& timer);
  void remove_many(const std::vector<McTimerPtr>& list);
  void remove_done();
  void rundone();
  std::vector<McTimerPtr> digest(bool remove_done = true);
  McTimerPtr poll(bool remove_done = true);
  bool contains(const McTimerPtr& timer) const;
  // The earliest time at which a pending timer (or one waiting in the silo)
  // has work; nothing when none has. An owner that sleeps between passes
  // wakes for it instead of stepping the queue all the time.
  std::optional<double> next_due() const;

  // Told of every timer added, so that an owner asleep can wake for it.
  std::function<void()> on_add;

  std::vector<McTimerPtr> timers;
  std::vector<McTimerPtr> silo;
  QString flushing;  // empty while no pass runs, else "rundone", "digest" or "poll"
  int polling_cnt = 0;
  MonoClock clock;  // given to the timers that add_timeout/add_repeat build

 private:
  // Bumped by clear(): a pass that finds it changed stops, since a callback
  // emptied the queue (its owner closed) and the rest of the pass is void.
  unsigned clear_gen_ = 0;
  void merge_silo();
  void refuse_during_pass(const QString& what) const;
};

/*
 * Runs callbacks at due times read from a monotonic clock, with no thread or system timer: a timer
 * acts only when its owner steps it, directly or through a queue's rundone, digest or poll. A
 * queue pass sets flushing, so timers added by callbacks wait in silo and join timers after the
 * pass, and removal is refused meanwhile. A callback may still call clear(), which changes
 * clear_gen_; the running pass compares it with its own copy and steps no further timers.
 */
#include "link/mctimer.h"

#include <QLocale>

#include <algorithm>
#include <chrono>

double mono_now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

MonoClock default_mono_clock() {
  return [] { return mono_now(); };
}

// ---- McTimer ---------------------------------------------------------------

McTimer::McTimer(MonoClock c) : clock(c ? std::move(c) : default_mono_clock()) {}

McTimerPtr McTimer::timeout(TimerFunc func, double delay, TimerArgs args, MonoClock clock) {
  auto t = std::make_shared<McTimer>(std::move(clock));
  t->set_timeout(std::move(func), delay, std::move(args));
  return t;
}

McTimerPtr McTimer::repeat(TimerFunc func, double delay, std::optional<int> cnt, TimerArgs args, MonoClock clock) {
  auto t = std::make_shared<McTimer>(std::move(clock));
  t->set_repeat(std::move(func), delay, cnt, std::move(args));
  return t;
}

// Arms the timer afresh: done is wiped, so a finished or canceled timer can be used again, and the
// due time counts from this call.
McTimer& McTimer::set_timeout(TimerFunc f, double d, TimerArgs a) {
  func = std::move(f);
  delay = d;
  args = std::move(a);
  done.reset();
  repeating = 0;
  expiry = clock() + delay;
  return *this;
}

// Goes through set_timeout first because that resets repeating to 0. A missing or zero cnt means
// endless (-1), while cnt 3 allows three runs.
McTimer& McTimer::set_repeat(TimerFunc f, double d, std::optional<int> cnt, TimerArgs a) {
  set_timeout(std::move(f), d, std::move(a));
  repeating = (cnt && *cnt != 0) ? *cnt : -1;
  return *this;
}

// Moves the due time only. A timer that is done stays done.
void McTimer::defer(std::optional<double> d) {
  const double by = (d && *d != 0) ? *d : delay;
  expiry = clock() + by;
}

// A blank reason is replaced by "canceled", since a blank one would leave the timer pending.
void McTimer::cancel(std::optional<QString> reason) {
  if (is_done()) return;
  done = (reason && !reason->isEmpty()) ? *reason : QStringLiteral("canceled");
}

// Steps the timer once and returns why it ended, or nothing while it is pending. The comparison is
// strict: with expiry 5.0 a step at exactly 5.0 does nothing, and the next later one runs the
// callback.
TimerResult McTimer::rundone() {
  if (is_done()) return done;
  const double t = clock();
  if (!(t > expiry)) return done;
  // A copy runs: a callback may re-arm its own timer with set_timeout or
  // set_repeat, which replaces func while the old one is still executing.
  // The copy shares the callable, so it costs no copy of its state.
  const std::function<TimerResult()> call = func.call;
  if (repeating != 0) {
    // Counted down before the call, so during its last run the timer already reads as done with
    // "endcount". A reason returned by the callback replaces that text.
    if (repeating > 0 && --repeating == 0) done = QStringLiteral("endcount");
    TimerResult r = call ? call() : std::nullopt;
    if (timer_done(r)) done = std::move(r);
    // The next run is counted from this step, not from the missed due time, so a late owner causes
    // no burst of runs: with delay 2 and expiry 10, a step at 13 sets 15.
    if (!is_done()) expiry = t + delay;
  } else {
    TimerResult r = call ? call() : std::nullopt;
    done = timer_done(r) ? std::move(r) : TimerResult(QStringLiteral("timeout"));
  }
  return done;
}

// When due_fn is set its answer replaces expiry entirely, even if it answers nothing.
std::optional<double> McTimer::next_due() const {
  if (is_done()) return std::nullopt;
  return due_fn ? due_fn() : std::optional<double>(expiry);
}

QString McTimer::repr() const {
  QString s = QStringLiteral("McTimer(") + (func.name.isEmpty() ? QStringLiteral("<callback>") : func.name);
  s += QStringLiteral(", ") + (is_done() ? QLatin1Char('\'') + *done + QLatin1Char('\'') : QStringLiteral("False"));
  // Shortest exact form: a delay such as 0.1234567 or 2592000 is shown as set.
  s += QStringLiteral(", ") + QString::number(delay, 'g', QLocale::FloatingPointShortest) + QStringLiteral(", ") +
       QString::number(repeating);
  if (!args.pos.isEmpty()) s += QStringLiteral(", ") + args.pos.join(QStringLiteral(", "));
  if (!args.named.isEmpty()) {
    QStringList kv;
    for (const auto& [k, v] : args.named) kv << k + QLatin1Char('=') + v;
    s += QStringLiteral(", ") + kv.join(QStringLiteral(", "));
  }
  return s + QLatin1Char(')');
}

// ---- McTimerQueue ----------------------------------------------------------

McTimerQueue::McTimerQueue(MonoClock c) : clock(c ? std::move(c) : default_mono_clock()) {}

// Also empties flushing, so a callback that clears the queue and then adds timers puts them
// straight into timers rather than silo.
void McTimerQueue::clear() {
  timers.clear();
  silo.clear();
  flushing.clear();
  polling_cnt = 0;
  ++clear_gen_;
}

bool McTimerQueue::contains(const McTimerPtr& timer) const {
  return std::find(timers.begin(), timers.end(), timer) != timers.end();
}

const McTimerPtr& McTimerQueue::add(const McTimerPtr& timer) {
  if (!timer) throw TimerQueueError(QStringLiteral("McTimerQueue add: no timer"));
  if (int(timers.size()) >= MAX_TIMERQUEUE_TIMERS) throw TimerQueueError(QStringLiteral("McTimerQueue 已滿"));
  (flushing.isEmpty() ? timers : silo).push_back(timer);
  if (on_add) on_add();
  return timer;
}

// The silo is searched too, so that a call made during a pass sees timers added by callbacks.
std::optional<double> McTimerQueue::next_due() const {
  std::optional<double> soonest;
  for (const auto* list : {&timers, &silo})
    for (const auto& t : *list)
      if (const auto due = t->next_due(); due && (!soonest || *due < *soonest)) soonest = due;
  return soonest;
}

McTimerPtr McTimerQueue::add_timeout(TimerFunc func, double delay, TimerArgs args) {
  return add(McTimer::timeout(std::move(func), delay, std::move(args), clock));
}

McTimerPtr McTimerQueue::add_repeat(TimerFunc func, double delay, std::optional<int> cnt, TimerArgs args) {
  return add(McTimer::repeat(std::move(func), delay, cnt, std::move(args), clock));
}

// A callback that wants a timer gone cancels it instead; digest then reports it as finished and
// can drop it.
void McTimerQueue::refuse_during_pass(const QString& what) const {
  if (!flushing.isEmpty()) throw TimerQueueError(what + QStringLiteral(" during queue flushing"));
}

void McTimerQueue::remove(const McTimerPtr& timer) {
  refuse_during_pass(QStringLiteral("remove ") + (timer ? timer->repr() : QStringLiteral("None")));
  auto it = std::find(timers.begin(), timers.end(), timer);
  if (it == timers.end())
    throw TimerQueueError(QStringLiteral("remove ") + (timer ? timer->repr() : QStringLiteral("None")) +
                          QStringLiteral(" not in queue"));
  timers.erase(it);
}

// Removes one by one, so a timer that is not queued throws after those before it are already gone.
void McTimerQueue::remove_many(const std::vector<McTimerPtr>& list) {
  refuse_during_pass(QStringLiteral("remove_many"));
  for (const auto& t : list) remove(t);
}

void McTimerQueue::remove_done() {
  refuse_during_pass(QStringLiteral("remove_done"));
  std::erase_if(timers, [](const McTimerPtr& t) { return t->is_done(); });
}

void McTimerQueue::merge_silo() {
  // Moved out first: a timer that joins may not be stepped in the pass that added it.
  std::vector<McTimerPtr> joining;
  joining.swap(silo);
  timers.insert(timers.end(), joining.begin(), joining.end());
}

// Steps every timer but leaves the finished ones queued until remove_done or a digest takes them
// out.
void McTimerQueue::rundone() {
  flushing = QStringLiteral("rundone");
  // A snapshot, so that the walk survives a callback that changes the queue.
  const std::vector<McTimerPtr> pass = timers;
  const unsigned gen = clear_gen_;
  for (const auto& t : pass) {
    if (clear_gen_ != gen) return;
    t->rundone();
  }
  flushing.clear();
  merge_silo();
}

// Returns the timers that are done after the step, including those canceled before the pass. If a
// callback clears the queue, the list holds those found so far.
std::vector<McTimerPtr> McTimerQueue::digest(bool remove_done_) {
  flushing = QStringLiteral("digest");
  const std::vector<McTimerPtr> pass = timers;
  std::vector<McTimerPtr> finished;
  const unsigned gen = clear_gen_;
  for (const auto& t : pass) {
    if (clear_gen_ != gen) return finished;
    if (timer_done(t->rundone())) finished.push_back(t);
  }
  flushing.clear();
  // Matched by pointer, not position, since the last callback may have cleared and refilled the
  // queue.
  if (remove_done_ && !finished.empty())
    std::erase_if(
        timers, [&](const McTimerPtr& t) { return std::find(finished.begin(), finished.end(), t) != finished.end(); });
  merge_silo();
  return finished;
}

// Steps one timer per call in turn and returns it whether or not it was due; an empty queue gives
// null.
McTimerPtr McTimerQueue::poll(bool remove_done_) {
  if (timers.empty()) return {};
  // The remainder keeps the cursor in range after other calls have shortened the queue.
  const int idx = polling_cnt % int(timers.size());
  flushing = QStringLiteral("poll");
  McTimerPtr t = timers[size_t(idx)];
  const unsigned gen = clear_gen_;
  const bool finished = timer_done(t->rundone());
  // A callback that emptied the queue also reset the cursor; what it may
  // have added since starts its round robin from the front.
  if (clear_gen_ != gen) return t;
  if (finished && remove_done_) {
    if (size_t(idx) < timers.size() && timers[size_t(idx)] == t) timers.erase(timers.begin() + idx);
    // The next timer has moved into the freed slot, so the cursor stays. With three timers and idx
    // 1, erasing leaves 1, the former third timer; keeping the timer moves on to 2.
    polling_cnt = idx;
  } else {
    polling_cnt = idx + 1;
  }
  flushing.clear();
  merge_silo();
  return t;
}

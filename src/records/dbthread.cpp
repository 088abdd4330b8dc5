/*
 * Runs jobs one at a time on a worker thread, from a queue sorted by due time and guarded by one
 * mutex. The worker releases the mutex while a job runs, so a job may itself post. The destructor
 * joins the worker and so must run on another thread.
 */
#include "records/dbthread.h"

#include <algorithm>

namespace records {

DbThread::DbThread(QString name) : name_(std::move(name)) {
  worker_ = std::thread([this] { run(); });
}

DbThread::~DbThread() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

void DbThread::post(Job job, std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(mu_);
    Item item{std::chrono::steady_clock::now() + delay, std::move(job)};
    // upper_bound lands behind equal due times, which keeps posting order: with 10, 20, 20 queued,
    // a new 20 goes last and a new 15 goes second.
    const auto at =
        std::upper_bound(queue_.begin(), queue_.end(), item.due, [](auto due, const Item& i) { return due < i.due; });
    queue_.insert(at, std::move(item));
  }
  cv_.notify_all();
}

void DbThread::set_at_exit(Job job) {
  std::lock_guard lock(mu_);
  at_exit_ = std::move(job);
}

void DbThread::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stop_) break;
      cv_.wait(lock);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (queue_.front().due > now) {
      if (stop_) {
        // What was due later is not waited for; what is due now still runs.
        queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [now](const Item& i) { return i.due > now; }),
                     queue_.end());
        continue;
      }
      // A post may wake this early with a job due sooner, so the loop looks at the front again.
      cv_.wait_until(lock, queue_.front().due);
      continue;
    }
    Job job = std::move(queue_.front().job);
    queue_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  Job last = std::move(at_exit_);
  lock.unlock();
  if (last) last();
}

}  // namespace records

#pragma once
// One thread that owns database connections and runs jobs on them in order.
// Qt SQL connections belong to the thread that opened them, so every job that
// touches a connection of this thread is posted here.

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace records {

class DbThread final {
 public:
  using Job = std::function<void()>;

  explicit DbThread(QString name);
  // Runs what is queued (jobs due later are dropped), then the `at_exit`
  // job, then ends the thread.
  ~DbThread();
  DbThread(const DbThread&) = delete;
  DbThread& operator=(const DbThread&) = delete;

  // Runs `job` on the thread, after those posted before it; a delay makes it
  // wait at least that long first.
  void post(Job job, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Runs `f` on the thread and waits for its value.
  template <class F>
  auto call(F f) -> decltype(f()) {
    using R = decltype(f());
    std::packaged_task<R()> task(std::move(f));
    std::future<R> fut = task.get_future();
    auto shared = std::make_shared<std::packaged_task<R()>>(std::move(task));
    post([shared] { (*shared)(); });
    return fut.get();
  }
  // The last job before the thread ends (closing its connections).
  void set_at_exit(Job job);
  bool on_thread() const { return std::this_thread::get_id() == worker_.get_id(); }
  const QString& name() const { return name_; }

 private:
  struct Item {
    std::chrono::steady_clock::time_point due;
    Job job;
  };
  void run();

  QString name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;  // ordered by due time, then posting order
  Job at_exit_;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace records

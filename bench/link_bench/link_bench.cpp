// link_bench: round trips of the tool link under load, against a plain
// poll() server doing the same work.
//
// (a) The TCP server and the tool connection manager driven by a 1 ms Qt
//     timer as the main window drives them, frames logged at INFO to a log
//     file; 40 emulated tools (another thread) that keep one keep-alive in
//     flight each, while the PC keeps one spec read in flight per tool.
// (b) A plain poll() server that echoes keep-alives and keeps one spec read
//     in flight per tool, with the same 40 emulated tools.
//
// Also measured: the time from 40 tools connecting at once to all of them
// admitted with both blocks read (start delay of 0.5 s included).

#include "base/debug.h"
#include "base/dumper.h"
#include "base/noter.h"
#include "link/tcpserv.h"
#include "link/tool_ccmd.h"
#include "link/tool_conn.h"
#include "link/tool_conn_manager.h"
#include "link/worker.h"
#include "support/bench_support.h"
#include "toolsim/toolsim_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace {

constexpr int TOOLS = 40;
// A minimum, not the exact span: the loops test it between other work, so rates divide by the time
// really measured in Result::secs.
constexpr double RUN_SECS = 4.0;

using bench::Stats;
using bench::stats_of;

// The emulated tools in a thread of their own, each keeping one keep-alive in flight.
class ToolThread {
 public:
  // The simulator is created, stepped and emptied on the new thread alone, and the main thread
  // steers it through the two atomic flags. rtts_ needs no lock because it is written before the
  // thread ends and read after join().
  ToolThread(int port, int count, double think) {
    th_ = std::thread([this, port, count, think] {
      toolsim::ToolSim sim;
      for (int i = 0; i < count; ++i) {
        toolsim::ToolTiming t;
        t.keepalive_loop = true;
        t.keepalive_think = think;
        sim.add_tool(std::nullopt, {}, t).record_frames = false;
      }
      sim.connect_all(QStringLiteral("127.0.0.1"), port);
      while (!measuring_.load()) sim.step(0.0005);
      for (auto& t : sim.tools) t->keepalive_rtts.clear();  // admission is over: count from here
      while (!stop_.load()) sim.step(0.0005);
      for (auto& t : sim.tools) rtts_.insert(rtts_.end(), t->keepalive_rtts.begin(), t->keepalive_rtts.end());
    });
  }
  // Must come before finish(): the thread leaves its first loop only when measuring_ is set, and
  // tests stop_ after that.
  void start_measuring() { measuring_ = true; }
  // Returns the round trips gathered since start_measuring(). Call it once, and before the object
  // is destroyed: join() throws on a thread already joined, and destroying a std::thread that is
  // still joinable ends the program.
  std::vector<double> finish() {
    stop_ = true;
    th_.join();
    return rtts_;
  }

 private:
  std::atomic<bool> measuring_{false}, stop_{false};
  std::vector<double> rtts_;
  std::thread th_;
};

// The window's part in (a): counts admissions and keeps a spec read in flight per tool.
class BenchWorker : public ToolWorker {
 public:
  void add_tool_conn(const ToolConnPtr&) override {}
  void remove_tool_conn(const ToolConnPtr&) override { ++removed; }
  void update_tool_conn_vers(const ToolConnPtr&) override {}
  void update_tool_conn_mtcnt(const ToolConnPtr&, bool) override {}
  // A tool's first call counts as its admission, since issued has no entry for it yet; a later
  // call closes a round trip. With looping set, the call then books the next read, which keeps one
  // in flight per tool. With think = 0.010 and an answer at t = 2.000, due becomes 2.010, and the
  // first timer tick at or after that sends the request.
  void update_tool_conn_spec(const ToolConnPtr& c, bool) override {
    const double t = mono_now();
    auto it = issued.find(c.get());
    if (it == issued.end()) {
      if (++admitted == TOOLS) all_admitted_at = t;
    } else if (measuring) {
      rtts.push_back(t - it->second);
    }
    if (!looping) return;
    issued[c.get()] = t;  // replaced when the request goes out
    due[c] = t + think;
    // Without think time the read goes out here rather than on the next timer tick: due equals t,
    // which send_due() lets pass.
    if (think <= 0) send_due(t);
  }
  // Sends the spec reads whose think time is over.
  void send_due(double t) {
    for (auto it = due.begin(); it != due.end();) {
      if (it->second > t) {
        ++it;
        continue;
      }
      // A copy, because erase() destroys the map node that holds the key. erase() also returns the
      // next iterator, which keeps the loop valid.
      const ToolConnPtr c = it->first;
      it = due.erase(it);
      issued[c.get()] = t;
      c->request_tool_specinfo(true);
    }
  }
  void on_tool_conn_mtcnt_update(const ToolConnPtr&) override {}
  void on_tool_conn_spec_update(const ToolConnPtr&) override {}
  void on_tool_conn_meas_conf(const ToolConnPtr&) override {}
  void count_cali_proc(const ToolConnPtr&, int, int, int) override {}
  void finish_cali_task(const ToolConnPtr&, int, int, std::optional<int>) override {}
  void close_cali_mode(const ToolConnPtr&) override {}
  void on_tool_conn_factory_reset(const ToolConnPtr&) override {}
  void post_serv_conn_limit_reached(const QString&, int) override { ++refused; }
  void on_tool_conn_comm_failed(const ToolConnPtr&, const QString&, int) override { ++failed; }

  std::map<ToolConn*, double> issued;
  std::map<ToolConnPtr, double> due;
  double think = 0;
  std::vector<double> rtts;
  int admitted = 0, removed = 0, refused = 0, failed = 0;
  double all_admitted_at = 0;
  bool looping = true, measuring = false;
};

// One run's figures. After run_plain() the log and main loop fields stay 0, and admit_secs means
// less there: 40 accepted connections, not 40 tools with both blocks read.
struct Result {
  Stats keepalive, spec;
  double secs = 0;
  double admit_secs = 0;
  qint64 log_bytes = 0;
  double busy = 0, cycle_us = 0, cycles_per_sec = 0;  // of the main loop in (a)
};

Result run_link(double think, bool log_file = true) {
  // Declared first and so destroyed last: the directory is removed only after the noter that logs
  // into it is gone.
  QTemporaryDir dir;
  NoterOptions nopts;
  nopts.disp = NoterDisp::none();
  nopts.level = LogLevel::Info;
  Noter noter(log_file ? QStringLiteral("linkbench") : QStringLiteral("linkbench-nofile"),
              log_file ? dir.path() : QString(), nopts);
  PeekFrame::use_logr(noter.logr);

  // serv gets a pointer to it through o.ext, so it is declared before serv and outlives it.
  BenchWorker worker;
  worker.think = think;
  auto mngr = std::make_shared<ToolConnManager>(std::nullopt, 0, noter.logr);
  TcpServerOptions o;
  o.ext = &worker;
  o.conn_idle_timeout = 120;
  o.ip = QStringLiteral("127.0.0.1");
  o.bind_addr = QStringLiteral("127.0.0.1");
  TcpServer serv({mngr}, noter.logr, o);
  if (!serv.open()) {
    std::fprintf(stderr, "cannot open the server\n");
    std::exit(1);
  }
  const int port = serv.bound_port(*mngr).value_or(0);

  QTimer mainloop;
  mainloop.setInterval(1);
  double busy = 0, busy_from = 0;
  long long cycles = 0;
  QObject::connect(&mainloop, &QTimer::timeout, [&] {
    const double t = mono_now();
    worker.send_due(t);
    serv.select(0);
    // busy_from stays 0 until all tools are admitted, which keeps the admission out of the load
    // figures.
    if (busy_from > 0) {
      busy += mono_now() - t;
      ++cycles;
    }
  });
  mainloop.start();

  const double t0 = mono_now();
  ToolThread tools(port, TOOLS, think);
  double measure_from = 0;
  Result r;
  QEventLoop loop;
  QTimer watch;
  watch.setInterval(10);
  // Looks at the progress every 10 ms. The first tick after the 40th admission switches on the
  // worker's samples, the tool thread's samples and the cycle count together, so that they cover
  // the same span.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const double t = mono_now();
    if (measure_from == 0 && worker.admitted == TOOLS) {
      // Uses the time noted at the admission itself, so the 10 ms grid of this timer adds nothing.
      r.admit_secs = worker.all_admitted_at - t0;
      measure_from = t;
      worker.measuring = true;
      tools.start_measuring();
      busy_from = t;
    }
    if ((measure_from > 0 && t - measure_from >= RUN_SECS) || t - t0 > 30) {
      r.secs = t - measure_from;
      worker.looping = false;
      loop.quit();
    }
  });
  watch.start();
  loop.exec();
  mainloop.stop();
  r.keepalive = stats_of(tools.finish());
  r.spec = stats_of(worker.rtts);
  std::printf("%s\n", qPrintable(serv.sumup()));
  serv.close();
  // With busy = 1.2 s, 3600 cycles and secs = 4, the loop is busy 0.30 of the time, at 333 us per
  // cycle and 900 cycles/s.
  r.busy = busy / r.secs;
  r.cycle_us = cycles ? busy / double(cycles) * 1e6 : 0;
  r.cycles_per_sec = double(cycles) / r.secs;
  r.log_bytes = QFileInfo(dir.filePath(QStringLiteral("linkbench.log"))).size();
  if (worker.failed || worker.refused)
    std::printf("warning: %d failed requests, %d refused\n", worker.failed, worker.refused);
  return r;
}

// (b): keep-alives echoed and one spec read in flight per tool, event-driven by poll().
Result run_plain(double think) {
  // Port 0 lets the system pick a free port. The socket listens before the tool thread starts, so
  // early connections wait in its backlog until srv accepts them.
  auto lsock = NetSock::bind_tcp(QStringLiteral("127.0.0.1"), 0);
  lsock->listen();
  const int port = lsock->local_port();
  ToolThread tools(port, TOOLS, think);
  bench::PlainServerOptions po;
  po.spec_loop = true;
  po.think = think;
  bench::PlainServer srv(std::move(lsock), po);
  const double t0 = mono_now();
  double measure_from = 0;
  Result r;
  for (;;) {
    srv.step(think > 0 ? 1 : 10);
    const double t = mono_now();
    // po.admit stays false, so a tool counts as admitted once it is accepted. compare() prints the
    // admission time of run_link() only.
    if (measure_from == 0 && srv.peers() == size_t(TOOLS)) {
      measure_from = t;
      r.admit_secs = t - t0;
      srv.measuring = true;
      tools.start_measuring();
    }
    if (measure_from > 0 && t - measure_from >= RUN_SECS) {
      r.secs = t - measure_from;
      break;
    }
  }
  r.keepalive = stats_of(tools.finish());
  r.spec = stats_of(srv.spec_rtts);
  return r;
}

void print(const char* title, const Result& r) {
  std::printf("%s\n", title);
  std::printf("  keep-alive echo : median %.3f ms  p99 %.3f ms  (%zu round trips, %.0f/s)\n", r.keepalive.median_ms,
              r.keepalive.p99_ms, r.keepalive.n, double(r.keepalive.n) / r.secs);
  std::printf("  spec read       : median %.3f ms  p99 %.3f ms  (%zu round trips, %.0f/s)\n", r.spec.median_ms,
              r.spec.p99_ms, r.spec.n, double(r.spec.n) / r.secs);
}

void compare(const char* what, double think) {
  std::printf("== %s\n", what);
  const Result a = run_link(think);
  const Result b = run_plain(think);
  print("(a) TcpServer + ToolConnManager, 1 ms main loop, INFO frame log to file", a);
  std::printf("  40 tools admitted with both blocks read in %.3f s (0.5 s start delay included)\n", a.admit_secs);
  std::printf("  log file written: %.1f MB\n", double(a.log_bytes) / 1e6);
  std::printf("  main loop: %.0f cycles/s, %.1f us per cycle, busy %.0f%% of the time\n", a.cycles_per_sec, a.cycle_us,
              a.busy * 100);
  print("(b) plain poll() server", b);
  // Gives 0 instead of dividing by zero when (b) has no samples. A median of 2.0 ms against 0.5 ms
  // prints as 4.00.
  auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
  std::printf(
      "ratios (a)/(b): keep-alive median %.2f, p99 %.2f, throughput %.2f; spec read median %.2f, p99 %.2f, "
      "throughput %.2f\n",
      ratio(a.keepalive.median_ms, b.keepalive.median_ms), ratio(a.keepalive.p99_ms, b.keepalive.p99_ms),
      ratio(double(a.keepalive.n) / a.secs, double(b.keepalive.n) / b.secs), ratio(a.spec.median_ms, b.spec.median_ms),
      ratio(a.spec.p99_ms, b.spec.p99_ms), ratio(double(a.spec.n) / a.secs, double(b.spec.n) / b.secs));
  // Judges (a) alone, and all three limits must hold. The start delay leaves less than 0.5 s for
  // the rest of the admission. The verdict is only printed; the exit code stays 0.
  const bool ok = a.admit_secs < 1.0 && a.keepalive.median_ms < 1.5 && a.keepalive.p99_ms < 4.0;
  std::printf("goals (admitted < 1 s, keep-alive median < 1.5 ms, p99 < 4 ms): %s\n\n", ok ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // In milliseconds, while the run functions take seconds, hence the divisions by 1000 below.
  // atof() gives 0 for text that is no number, which makes the paced runs saturated too.
  const double think_ms = argc > 1 ? std::atof(argv[1]) : 10;
  std::printf("link_bench: %d tools, %.0f s of closed-loop keep-alives and spec reads per run\n\n", TOOLS, RUN_SECS);
  compare("saturated: each tool sends its next keep-alive and the PC its next spec read at once", 0);
  char title[160];
  std::snprintf(title, sizeof title, "paced: %.1f ms from each reply to the next keep-alive or spec read", think_ms);
  compare(title, think_ms / 1000);
  const Result c = run_link(think_ms / 1000, false);
  print("(a') as (a) paced, but without the log file (texts built, records neither formatted nor written)", c);
  std::printf("  main loop: %.0f cycles/s, %.1f us per cycle, busy %.0f%% of the time\n", c.cycles_per_sec, c.cycle_us,
              c.busy * 100);
  return 0;
}

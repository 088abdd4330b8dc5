// The TCP server on its own: a plain host on 5677 that logs what it gets, an
// echo host on 5678 and the tool connection manager on 5000 with a worker
// that logs each call, logging to standard error until SIGINT or SIGTERM.

#include "base/dumper.h"
#include "base/noter.h"
#include "link/conn.h"
#include "link/tcpserv.h"
#include "link/tool_conn.h"
#include "link/tool_conn_manager.h"
#include "link/worker.h"

#include <csignal>
#include <cstdio>
#include <exception>

namespace {

// The handler does nothing but set this flag, since little else may be done inside a signal
// handler; sig_atomic_t makes the write indivisible and volatile makes the loop read it afresh.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_signal(int) { interrupted = 1; }

// Stands in for the main window: tells what the tool link reports.
class LogWorker : public ToolWorker {
 public:
  void add_tool_conn(const ToolConnPtr& c) override { say(c, QStringLiteral("add_tool_conn")); }
  void remove_tool_conn(const ToolConnPtr& c) override { say(c, QStringLiteral("remove_tool_conn")); }
  void update_tool_conn_vers(const ToolConnPtr& c) override {
    say(c, QStringLiteral("update_tool_conn_vers ") + (c->auth ? c->auth->dump() : QString()));
  }
  void update_tool_conn_mtcnt(const ToolConnPtr& c, bool after_to_write) override {
    say(c, QStringLiteral("update_tool_conn_mtcnt after_to_write=%1 %2")
               .arg(after_to_write)
               .arg(c->mtcnt ? c->mtcnt->dump() : QString()));
  }
  void update_tool_conn_spec(const ToolConnPtr& c, bool readback) override {
    say(c, QStringLiteral("update_tool_conn_spec readback=%1").arg(readback));
  }
  void on_tool_conn_mtcnt_update(const ToolConnPtr& c) override { say(c, QStringLiteral("on_tool_conn_mtcnt_update")); }
  void on_tool_conn_spec_update(const ToolConnPtr& c) override { say(c, QStringLiteral("on_tool_conn_spec_update")); }
  void on_tool_conn_meas_conf(const ToolConnPtr& c) override { say(c, QStringLiteral("on_tool_conn_meas_conf")); }
  void count_cali_proc(const ToolConnPtr& c, int calid, int err, int adc) override {
    say(c, QStringLiteral("count_cali_proc calid=%1 err=%2 adc=%3").arg(calid).arg(err).arg(adc));
  }
  void finish_cali_task(const ToolConnPtr& c, int calid, int err, std::optional<int> adc) override {
    // A missing reading is logged as None, so it can't be mistaken for a measured 0.
    say(c, QStringLiteral("finish_cali_task calid=%1 err=%2 adc=%3")
               .arg(calid)
               .arg(err)
               .arg(adc ? QString::number(*adc) : QStringLiteral("None")));
  }
  void close_cali_mode(const ToolConnPtr& c) override { say(c, QStringLiteral("close_cali_mode")); }
  void on_tool_conn_factory_reset(const ToolConnPtr& c) override {
    say(c, QStringLiteral("on_tool_conn_factory_reset"));
  }
  // This report comes with a connection id and no ToolConnPtr, so it can't go through say() and
  // builds its own line.
  void post_serv_conn_limit_reached(const QString& cid, int limit) override {
    log.info(QStringLiteral("post_serv_conn_limit_reached %1 %2").arg(cid).arg(limit));
  }
  void on_tool_conn_comm_failed(const ToolConnPtr& c, const QString& reqid, int err) override {
    say(c, QStringLiteral("on_tool_conn_comm_failed %1 err=%2").arg(reqid).arg(err));
  }

 private:
  // c is dereferenced without a check, so a report must come with a non-null connection.
  void say(const ToolConnPtr& c, const QString& what) const { log.info(c->cid + QLatin1Char(' ') + what); }
  Dumper log{QStringLiteral("MainWorker")};
};

}  // namespace

int main() {
  NoterOptions opts;
  opts.disp = NoterDisp::to(stderr);
  Noter noter(QStringLiteral("tcpserv"), QString(), opts);
  // Set before the worker and the hosts are built, so no Dumper of theirs is constructed ahead of
  // the default logger.
  Dumper::default_logr = noter.logr;

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  // Declared outside the try block because the server is given a plain pointer to it: serv is
  // destroyed first, both on a normal exit and when an exception unwinds.
  LogWorker worker;
  std::vector<ConnDumperPtr> hosts{std::make_shared<ConnDumper>(), std::make_shared<EchoDumper>(),
                                   std::make_shared<ToolConnManager>()};

  try {
    TcpServerOptions sopts;
    sopts.ext = &worker;
    TcpServer serv(hosts, {}, sopts);
    if (!serv.open()) return 1;
    // The flag goes in by address; a copy taken here would stay 0 whatever the handler did later.
    serv.run(0.005, &interrupted);
    serv.close();
  } catch (const std::exception& e) {
    // By now serv has been destroyed by the unwinding, so what is left is to tell the reason and
    // exit with 1, the same status as a failed open().
    std::fprintf(stderr, "vantor-tcpserv: %s\n", e.what());
    return 1;
  }
  return 0;
}

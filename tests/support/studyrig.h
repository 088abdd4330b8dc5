#pragma once
// A capability study against emulated tools without a window: the real
// server and connection manager on an ephemeral loopback port, a worker
// that hands the calibration run's results and a lost tool to the study as
// the window does, emulated tools whose runs take a second, and a manual
// clock for the link, the tools and the study's times. For tests that link
// the tool link and the emulator's engine.

#include "link/tcpserv.h"
#include "link/tool_ccmd.h"
#include "link/tool_conn.h"
#include "link/tool_conn_manager.h"
#include "link/worker.h"
#include "quality/capstudy.h"
#include "support/loglines.h"
#include "support/manualclock.h"
#include "toolsim/toolsim_engine.h"

#include <QDateTime>

#include <functional>
#include <memory>
#include <vector>

// What the window does with the tool link's calls while a study runs.
class StudyWorker : public ToolWorker {
 public:
  quality::CapStudy* study = nullptr;
  std::vector<ToolConnPtr> admitted;
  int specs = 0;
  void add_tool_conn(const ToolConnPtr& c) override { admitted.push_back(c); }
  void remove_tool_conn(const ToolConnPtr& c) override { study->on_tool_lost(c); }
  void update_tool_conn_vers(const ToolConnPtr&) override {}
  void update_tool_conn_mtcnt(const ToolConnPtr&, bool) override {}
  void update_tool_conn_spec(const ToolConnPtr&, bool) override { ++specs; }
  void on_tool_conn_mtcnt_update(const ToolConnPtr&) override {}
  void on_tool_conn_spec_update(const ToolConnPtr&) override {}
  void on_tool_conn_meas_conf(const ToolConnPtr&) override {}
  void count_cali_proc(const ToolConnPtr& c, int, int err, int adc) override { study->on_run_result(c, err, adc); }
  void finish_cali_task(const ToolConnPtr& c, int calid, int err, std::optional<int> adc) override {
    if (calid == tool_ccmd::CALI_PROC) study->on_final_result(c, err, adc);
  }
  void close_cali_mode(const ToolConnPtr&) override {}
  void on_tool_conn_factory_reset(const ToolConnPtr&) override {}
  void post_serv_conn_limit_reached(const QString&, int) override {}
  void on_tool_conn_comm_failed(const ToolConnPtr&, const QString&, int) override {}
};

struct StudyRig {
  ManualClock clk;
  LogLines log;
  quality::CapStudy study;
  StudyWorker worker;
  std::shared_ptr<ToolConnManager> mngr = std::make_shared<ToolConnManager>(std::nullopt, 0);
  std::unique_ptr<TcpServer> serv;
  std::unique_ptr<toolsim::ToolSim> sim;
  double fake_secs = 0;  // the study's clock: each run a second apart

  StudyRig() {
    worker.study = &study;
    study.now = [this] { return QDateTime(QDate(2026, 12, 18), QTime(9, 0)).addSecs(qint64(fake_secs)); };
    mngr->use_sinks(log.sinks());
    TcpServerOptions o;
    o.ext = &worker;
    o.clock = clk.fn();
    o.ip = QStringLiteral("127.0.0.1");
    o.bind_addr = QStringLiteral("127.0.0.1");
    o.print = [](const QString&) {};
    serv = std::make_unique<TcpServer>(std::vector<ConnDumperPtr>{mngr}, Logr{}, o);
    serv->use_sinks(log.sinks());
    serv->open();
    sim = std::make_unique<toolsim::ToolSim>(clk.fn());
    sim->host = QStringLiteral("127.0.0.1");
    sim->port = serv->bound_port(*mngr).value_or(-1);
  }
  ~StudyRig() {
    sim.reset();
    serv->close();
  }
  void cycle(double wait = 0.001) {
    clk.advance(1e-6);
    serv->select(0);
    sim->step(wait);
  }
  bool pump(const std::function<bool()>& done, int cycles = 400) {
    for (int i = 0; i < cycles; ++i) {
      if (done()) return true;
      cycle();
    }
    return done();
  }
  void settle(int cycles = 12) {
    for (int i = 0; i < cycles; ++i) cycle(0.0005);
  }
  void advance(double secs) {
    clk.advance(secs);
    fake_secs += secs;
    settle();
  }
  // A tool whose runs take a second each.
  toolsim::SimTool& tool_add(toolsim::ToolFaults f = {}) {
    toolsim::SimTool& s = sim->add_tool(std::nullopt, f, toolsim::ToolTiming{.run_secs = 1.0});
    sim->connect_tool(s);
    return s;
  }
  ToolConnPtr admit(toolsim::SimTool& t) {
    if (!pump([&] { return serv->pool.size() == int(mngr->conns.size()) && mngr->conns.size() >= size_t(t.index); }))
      return nullptr;
    advance(SECS_START_COMM_DELAY + 0.01);
    if (!pump([&] { return worker.specs > 0; })) return nullptr;
    return worker.admitted.back();
  }
};

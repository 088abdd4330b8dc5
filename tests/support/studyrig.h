#pragma once
// A capability study against emulated tools without a window: the real
// server and connection manager on an ephemeral loopback port, a worker
// that hands the calibration run's results and a lost tool to the study as
// the window does, emulated tools whose runs take a second, and a manual
// clock for the link, the tools and the study's times. For tests that link
// the tool link and the emulator's engine.

#include "link/tool_ccmd.h"
#include "quality/capstudy.h"
#include "support/linkrig.h"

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

struct StudyRig : LinkRig {
  quality::CapStudy study;
  StudyWorker worker;
  double fake_secs = 0;  // the study's clock: each run a second apart

  StudyRig() {
    worker.study = &study;
    start(worker);
    study.now = [this] { return QDateTime(QDate(2026, 12, 18), QTime(9, 0)).addSecs(qint64(fake_secs)); };
  }
  // The server closes its connections (calling the worker) while the
  // worker is still there.
  ~StudyRig() { hang_up(); }
  void settle(int cycles = 12) { LinkRig::settle(cycles); }
  void advance(double secs) {
    clk.advance(secs);
    fake_secs += secs;
    settle();
  }
  // A tool whose runs take a second each.
  toolsim::SimTool& tool_add(toolsim::ToolFaults f = {}) { return add_tool(f, toolsim::ToolTiming{.run_secs = 1.0}); }
  ToolConnPtr admit(toolsim::SimTool& t) {
    if (!pump([&] { return registered(size_t(t.index)); }, 400)) return nullptr;
    advance(SECS_START_COMM_DELAY + 0.01);
    if (!pump([&] { return worker.specs > 0; }, 400)) return nullptr;
    return worker.admitted.back();
  }
};

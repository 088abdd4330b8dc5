#pragma once
// The tool link on a loopback port for tests below the window: the real
// server and connection manager on an ephemeral port, the given worker
// behind them, emulated tools, and one manual clock for the link and the
// tools. For tests that link the tool link and the emulator's engine.

#include "link/tcpserv.h"
#include "link/tool_conn.h"
#include "link/tool_conn_manager.h"
#include "link/worker.h"
#include "support/loglines.h"
#include "support/manualclock.h"
#include "toolsim/toolsim_engine.h"

#include <functional>
#include <memory>
#include <vector>

struct LinkRig {
  ManualClock clk;
  LogLines log;
  std::shared_ptr<ToolConnManager> mngr = std::make_shared<ToolConnManager>(std::nullopt, 0);
  std::unique_ptr<TcpServer> serv;
  std::unique_ptr<toolsim::ToolSim> sim;

  LinkRig() = default;
  // Opens the server for `worker`, once the worker is built (the manager
  // looks at it as the server opens).
  void start(ToolWorker& worker) {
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
  ~LinkRig() { hang_up(); }
  // The tools hang up first, then the server closes; a second call does nothing.
  void hang_up() {
    sim.reset();
    if (serv) serv->close();
    serv.reset();
  }
  LinkRig(const LinkRig&) = delete;
  LinkRig& operator=(const LinkRig&) = delete;

  toolsim::SimTool& add_tool(toolsim::ToolFaults f = {}, toolsim::ToolTiming t = {}) {
    toolsim::SimTool& s = sim->add_tool(std::nullopt, f, t);
    sim->connect_tool(s);
    return s;
  }
  // A cycle takes a microsecond of clock time: the pump, a timer of delay 0,
  // runs only in passes in which the clock has moved.
  void cycle(double wait = 0.001) {
    clk.advance(1e-6);
    serv->select(0);
    sim->step(wait);
  }
  bool pump(const std::function<bool()>& done, int cycles = 600) {
    for (int i = 0; i < cycles; ++i) {
      if (done()) return true;
      cycle();
    }
    return done();
  }
  // Lets what is in flight arrive and be answered without time passing.
  void settle(int cycles = 20) {
    for (int i = 0; i < cycles; ++i) cycle(0.0005);
  }
  void advance(double secs) {
    clk.advance(secs);
    settle();
  }
  // Whether `count` connections are registered, each in the server's pool.
  bool registered(size_t count) const {
    return serv->pool.size() == int(mngr->conns.size()) && mngr->conns.size() >= count;
  }
};

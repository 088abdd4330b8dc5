#pragma once
// The tool models and services without a window: the real server and
// connection manager on a loopback port, emulated tools, one manual clock,
// and a worker that does what the window does with the link's reports (a
// model per admitted tool, each report handed to its service), recording
// the history entries instead of writing a file.

#include "base/jsonconf.h"
#include "catalogue/speccfg.h"
#include "link/tool_ccmd.h"
#include "link/tool_mdata.h"
#include "support/linkrig.h"
#include "tool/services.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

inline QString shipped_speccfg() { return QStringLiteral(VANTOR_SOURCE_DIR "/assets/speccfg/spec.cfg"); }

// The link's reports, handed to the services as the window hands them.
class ModelWorker final : public ToolWorker {
 public:
  ModelWorker()
      : history(journal(), [] { return QStringLiteral("Producer"); }),
        spec(history),
        counters(history),
        cali(history),
        backup(spec, {[this] { return data.path(); }, [] { return QStringLiteral("Producer"); },
                      [this]() -> const SpecCfg& { return specs; }, [] { return QStringLiteral("1.0"); }}) {
    specs = load_speccfg_csv(shipped_speccfg());
    backup.on_failed = [this](tool::ToolModel&, const QString& cause, const paramset::Saved& s) {
      failed << cause + QLatin1Char(':') + s.error;
    };
    backup.on_dropped = [this](tool::ToolModel&, const QString& cause, bool) { dropped << cause; };
  }

  void add_tool_conn(const ToolConnPtr& c) override { models.add(c); }
  void remove_tool_conn(const ToolConnPtr& c) override {
    if (tool::ToolModel* m = models.find(c)) history.conn_lost(*m);
    models.remove(c);
  }
  void update_tool_conn_vers(const ToolConnPtr&) override {}
  void update_tool_conn_mtcnt(const ToolConnPtr& c, bool w) override {
    if (tool::ToolModel* m = models.find(c)) refusals.push_back(counters.on_read(*m, w));
  }
  void update_tool_conn_spec(const ToolConnPtr& c, bool) override {
    if (tool::ToolModel* m = models.find(c)) {
      spec.on_read(*m);
      backup.on_block_read(*m, true, 30000);
    }
  }
  void on_tool_conn_mtcnt_update(const ToolConnPtr& c) override {
    if (tool::ToolModel* m = models.find(c)) counters.on_written(*m);
  }
  void on_tool_conn_spec_update(const ToolConnPtr& c) override {
    if (tool::ToolModel* m = models.find(c)) spec.on_written(*m);
  }
  void on_tool_conn_meas_conf(const ToolConnPtr& c) override {
    if (tool::ToolModel* m = models.find(c)) cali.on_point_conf(*m);
  }
  void count_cali_proc(const ToolConnPtr& c, int, int err, int adc) override {
    if (tool::ToolModel* m = models.find(c)) counted += cali.on_count(*m, err, adc) ? 1 : 0;
  }
  void finish_cali_task(const ToolConnPtr& c, int calid, int err, std::optional<int> adc) override {
    tool::ToolModel* m = models.find(c);
    if (!m) return;
    if (cali.on_result(*m, calid, err, adc)) ++results;
    else ++ignored;
  }
  void close_cali_mode(const ToolConnPtr&) override {}
  void on_tool_conn_factory_reset(const ToolConnPtr& c) override {
    if (tool::ToolModel* m = models.find(c)) spec.on_reset(*m);
  }
  void post_serv_conn_limit_reached(const QString&, int) override {}
  void on_tool_conn_comm_failed(const ToolConnPtr& c, const QString& reqid, int err) override {
    if (tool::ToolModel* m = models.find(c)) {
      backup.drop(*m);
      history.write_failed(*m, reqid, err);
    }
  }

  // The journal in memory: rows begun (as sent), and the completed entries
  // in the order they were completed. `refuse` makes every begin fail.
  tool::Journal journal() {
    tool::Journal j;
    j.begin = [this](const records::HistoryEntry& e, QString* error) -> std::optional<qint64> {
      if (refuse) {
        if (error) *error = QStringLiteral("disk full");
        return std::nullopt;
      }
      begun.push_back(e);
      return qint64(begun.size());
    };
    j.complete = [this](qint64, const records::HistoryEntry& e, QString*) {
      entries.push_back(e);
      return true;
    };
    j.record = [this](const records::HistoryEntry& e, QString*) -> std::optional<qint64> {
      entries.push_back(e);
      return qint64(entries.size());
    };
    return j;
  }
  bool refuse = false;
  std::vector<records::HistoryEntry> begun;
  // The last entry of `op`, or none.
  std::optional<records::HistoryEntry> last(const char* op) const {
    for (auto it = entries.crbegin(); it != entries.crend(); ++it)
      if (it->op == QLatin1String(op)) return *it;
    return std::nullopt;
  }

  QTemporaryDir data;
  SpecCfg specs;
  tool::ToolModels models;
  tool::HistoryService history;
  tool::SpecService spec;
  tool::CounterService counters;
  tool::CaliService cali;
  tool::BackupService backup;
  std::vector<records::HistoryEntry> entries;
  std::vector<tool::CounterRefusal> refusals;
  QStringList failed;
  QStringList dropped;
  int results = 0;
  int ignored = 0;
  int counted = 0;
};

struct ToolRig : LinkRig {
  ModelWorker worker;

  ToolRig() { start(worker); }
  // The server closes its connections (calling the worker) while the
  // worker is still there.
  ~ToolRig() { hang_up(); }

  toolsim::SimTool& tool(toolsim::ToolFaults f = {}, toolsim::ToolTiming t = {}) { return add_tool(f, t); }
  // Waits until the next tool is admitted and its block and counters are in
  // its model; its model.
  tool::ToolModel* admit() {
    const size_t n = worker.models.all().size();
    if (!pump([&] { return registered(n + 1); })) return nullptr;
    advance(SECS_START_COMM_DELAY + 0.01);
    auto model = [&]() -> tool::ToolModel* {
      return worker.models.all().size() > n ? worker.models.all().back().get() : nullptr;
    };
    if (!pump([&] { return model() && model()->spec_fresh() && model()->counters_fresh(); })) return nullptr;
    return model();
  }
  // A result of a task, a point or a run, or a run's count, as it follows a
  // request: the emulator's timers run on the clock.
  void let_results_come(double secs = 2) {
    for (int i = 0; i < 20; ++i) advance(secs / 20);
  }
};

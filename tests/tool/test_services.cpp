// The workflow services on the models of emulated tools, with no window:
// freshness of the block after every change the tool confirms, the rules
// that are evaluated from the model, the backup that reads a changed block
// first, results nobody asked for, and the history of what was sent.

#include "records/paramset.h"
#include "support/testmain.h"
#include "toolrig.h"

#include <QDir>
#include <QFile>

using namespace tool_ccmd;
using tool::CounterRefusal;
using tool::Fresh;
using tool::ToolModel;

Q_DECLARE_METATYPE(CounterRefusal)

namespace {

// The changes the tool confirms, each as the window starts it.
enum class Change { SpecWrite, FactoryReset, LeverCal, SpeedPwm, PointSet, Run };

void start(ToolRig& rig, ToolModel& m, Change c) {
  ModelWorker& w = rig.worker;
  switch (c) {
    case Change::SpecWrite: {
      MdMap spec;
      for (const QString& k : paramset::spec_keys()) spec.insert(k, m.spec->value(k));
      spec.insert(QStringLiteral("Pgain"), 9);
      w.spec.write(m, spec);
      break;
    }
    case Change::FactoryReset: w.spec.factory_reset(m); break;
    case Change::LeverCal: w.cali.start_task(m, CALI_LEVER_FULL); break;
    case Change::SpeedPwm: w.cali.start_task(m, CALI_PWM); break;
    case Change::PointSet: w.cali.set_point(m, {4, 800, 5000, 5010, 1800}, {}); break;
    case Change::Run: w.cali.start_run(m, {2, 0, 800, 5000, 0, 0, 0}, {}); break;
  }
}

// The saved sets of the tool, newest last.
QStringList set_files(const ToolRig& rig, const ToolModel& m) {
  const QDir dir(paramset::tool_dir(rig.worker.data.path(), m.ident().serial));
  QStringList out;
  for (const QString& f : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) out << dir.filePath(f);
  return out;
}

MdMap tool_block(const toolsim::SimTool& t) {
  MemData sys(tool_mdata::ID2_Sys_fldd());
  sys.loads(t.block2);
  return sys.to_map();
}

}  // namespace

class TestToolServices : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Every change the tool confirms leaves the model's block stale until it
  // is read again: a backup made then reads the tool first, and the set it
  // saves holds what the tool holds after the change (the calibrated values
  // of a task, not the block read before it).
  void changes_make_the_block_stale_data() {
    QTest::addColumn<Change>("change");
    QTest::newRow("spec write") << Change::SpecWrite;
    QTest::newRow("factory reset") << Change::FactoryReset;
    QTest::newRow("lever calibration") << Change::LeverCal;
    QTest::newRow("speed PWM") << Change::SpeedPwm;
    QTest::newRow("calibration point") << Change::PointSet;
    QTest::newRow("calibration run") << Change::Run;
  }
  void changes_make_the_block_stale() {
    QFETCH(Change, change);
    ToolRig rig;
    toolsim::SimTool& t = rig.tool();
    ToolModel* m = rig.admit();
    QVERIFY(m);
    QCOMPARE(m->spec_state, Fresh::Fresh);
    start(rig, *m, change);
    rig.let_results_come(change == Change::SpeedPwm || change == Change::Run ? 3 : 1);
    QCOMPARE(fresh_name(m->spec_state), fresh_name(Fresh::Stale));

    const qsizetype from = t.received.size();
    bool sent = false;
    rig.worker.backup.backup_then_send(*m, QString::fromLatin1(paramset::PSET_CAUSE_FACTORY_RESET),
                                       [&](ToolModel&, const QString&) { sent = true; });
    QVERIFY(!sent);  // not on the old block
    QVERIFY(m->held.has_value());
    QVERIFY(rig.pump([&] { return sent; }));
    int reads = 0;
    for (qsizetype i = from; i < t.received.size(); ++i)
      if (static_cast<unsigned char>(t.received[i][2]) == CMSG_C_READ) ++reads;
    QCOMPARE(reads, 1);
    const QStringList files = set_files(rig, *m);
    QVERIFY(!files.isEmpty());
    const paramset::Checked c = paramset::read_file(files.last(), QStringLiteral("1.0"));
    QVERIFY(c.set);
    QVERIFY(paramset::diff_fields(c.set->block, tool_block(t), paramset::block_keys()).empty());
  }

  // Factory reset: a read block of the selected series and a spec write
  // confirmed on this connection.
  void reset_rule_data() {
    QTest::addColumn<int>("writes");
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("selected");  // -1: no series selected
    QTest::addColumn<bool>("allowed");
    QTest::newRow("no write") << 0 << true << 0 << false;
    QTest::newRow("written") << 1 << true << 0 << true;
    QTest::newRow("written, no series selected") << 1 << true << -1 << true;
    QTest::newRow("other series") << 1 << true << 2 << false;
    QTest::newRow("never read") << 1 << false << 0 << false;
  }
  void reset_rule() {
    QFETCH(int, writes);
    QFETCH(bool, read);
    QFETCH(int, selected);
    QFETCH(bool, allowed);
    ToolModel m(nullptr);
    m.confirmed_spec_writes = writes;
    if (read) m.spec_read_answered({{QStringLiteral("Type_Num"), 0}});
    const std::optional<qint64> series = selected < 0 ? std::nullopt : std::optional<qint64>(selected);
    QCOMPARE(tool::SpecService::reset_allowed(m, series), allowed);
  }

  // A write whose serial differs from the tool's own is asked for first.
  void serial_change_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("changes");
    QTest::newRow("its own") << "SIM00001" << false;
    QTest::newRow("another") << "SIM00002" << true;
    QTest::newRow("case differs") << "sim00001" << true;
  }
  void serial_change() {
    QFETCH(QString, serial);
    QFETCH(bool, changes);
    ToolRig rig;
    rig.tool();
    ToolModel* m = rig.admit();
    QVERIFY(m);
    QCOMPARE(m->ident().serial, QStringLiteral("SIM00001"));
    QCOMPARE(tool::SpecService::changes_serial(*m, serial), changes);
  }

  // The counter write's rule, from the model: its own counters read, a
  // login that may write them, cumulative <= total.
  void counter_refusal_data() {
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("cum");
    QTest::addColumn<QString>("tot");
    QTest::addColumn<CounterRefusal>("refusal");
    QTest::newRow("ok") << true << true << "90"
                        << "100" << CounterRefusal::None;
    QTest::newRow("equal") << true << true << "100"
                           << "100" << CounterRefusal::None;
    QTest::newRow("above") << true << true << "101"
                           << "100" << CounterRefusal::CumAboveTotal;
    QTest::newRow("not read") << false << true << "1"
                              << "2" << CounterRefusal::NotRead;
    QTest::newRow("no login") << true << false << "1"
                              << "2" << CounterRefusal::NotWritable;
    QTest::newRow("empty") << true << true << ""
                           << "2" << CounterRefusal::Invalid;
  }
  void counter_refusal() {
    QFETCH(bool, read);
    QFETCH(bool, writable);
    QFETCH(QString, cum);
    QFETCH(QString, tot);
    QFETCH(CounterRefusal, refusal);
    ToolModel m(nullptr);
    if (read) m.counters_read_answered({{QStringLiteral("Total_Cnt"), 5}, {QStringLiteral("Total_Trq_Cnt"), 1}});
    auto num = [](const QString& s) { return s.isEmpty() ? std::nullopt : std::optional<qint64>(s.toLongLong()); };
    QCOMPARE(tool::CounterService::refusal(m, num(cum), num(tot), writable), refusal);
  }

  // The maintainer's write reads the tool's own total first, and checks the
  // rule again with it: a tool whose total is now below the count is not written.
  void maintainer_write_rechecks_the_fresh_total_data() {
    QTest::addColumn<quint32>("total");
    QTest::addColumn<bool>("written");
    QTest::newRow("total above") << quint32(500) << true;
    QTest::newRow("total below") << quint32(100) << false;
  }
  void maintainer_write_rechecks_the_fresh_total() {
    QFETCH(quint32, total);
    QFETCH(bool, written);
    ToolRig rig;
    toolsim::SimTool& t = rig.tool();
    ToolModel* m = rig.admit();
    QVERIFY(m);
    t.set_counters(total, 50);
    rig.worker.counters.write(*m, 200, 1000, true);
    QVERIFY(rig.pump([&] { return !rig.worker.refusals.empty() && m->cnt_state != Fresh::Reading; }));
    rig.settle();
    QCOMPARE(rig.worker.refusals.back() == CounterRefusal::None, written);
    QCOMPARE(t.total_count(), total);  // the total is never the entry's
    QCOMPARE(rig.worker.last(records::HIST_OP_CNT_WRITE).has_value(), written);
  }

  // Results nobody asked for (a tool sending them on its own, a result after
  // the link's time-out) change nothing: no history line, no change of the
  // block's freshness; a thousand of them keep nothing.
  void results_nobody_asked_for_change_nothing() {
    ToolRig rig;
    toolsim::SimTool& t = rig.tool();
    ToolModel* m = rig.admit();
    QVERIFY(m);
    for (int i = 0; i < 1000; ++i) t.send_cali_result(*rig.clk.t, CALI_LEVER_FULL, 0, 0);
    QVERIFY(rig.pump([&] { return rig.worker.ignored == 1000; }, 5000));
    QCOMPARE(rig.worker.results, 0);
    QVERIFY(rig.worker.entries.empty());
    QCOMPARE(m->spec_state, Fresh::Fresh);
    QVERIFY(m->sent.empty());

    // A task that timed out: its late result is one nobody waits for.
    t.faults.drop_results = {CALI_PWM};
    rig.worker.cali.start_task(*m, CALI_PWM);
    rig.settle();
    rig.advance(SECS_CALI_PWM_TIMEOUT + 1);
    QCOMPARE(rig.worker.results, 1);  // the link's time-out, which was awaited
    QCOMPARE(rig.worker.last(records::HIST_OP_CALI_TASK)->result, QString::fromLatin1(records::HIST_RES_TIMEOUT));
    t.send_cali_result(*rig.clk.t, CALI_PWM, 0, 0);
    QVERIFY(rig.pump([&] { return rig.worker.ignored == 1001; }));
    QCOMPARE(rig.worker.results, 1);
  }

  // An operation that cannot be put on record is not sent: the tool gets
  // no frame of it and the model waits for nothing.
  void not_on_record_not_sent_data() { changes_make_the_block_stale_data(); }
  void not_on_record_not_sent() {
    QFETCH(Change, change);
    ToolRig rig;
    toolsim::SimTool& t = rig.tool();
    ToolModel* m = rig.admit();
    QVERIFY(m);
    rig.worker.refuse = true;
    const qsizetype from = t.received.size();
    bool refused = false;
    try {
      start(rig, *m, change);
    } catch (const tool::NotRecorded& e) {
      refused = e.why == QLatin1String("disk full");
    }
    QVERIFY(refused);
    rig.settle();
    QCOMPARE(t.received.size(), from);
    QVERIFY(m->sent.empty());
    QVERIFY(!m->awaited_task && !m->run_active);
  }

  // What was sent stays in the model until the tool answers; a tool that
  // goes leaves it on record as timed out.
  void history_of_what_was_sent() {
    ToolRig rig;
    toolsim::SimTool& t = rig.tool();
    ToolModel* m = rig.admit();
    QVERIFY(m);
    rig.worker.counters.write(*m, 3, 40, false);
    QCOMPARE(m->sent.size(), size_t(1));
    QVERIFY(rig.pump([&] { return rig.worker.last(records::HIST_OP_CNT_WRITE).has_value(); }));
    const auto e = rig.worker.last(records::HIST_OP_CNT_WRITE);
    QCOMPARE(e->result, QString::fromLatin1(records::HIST_RES_CONFIRMED));
    QCOMPARE(e->params.value("Total_Cnt", 0), 40);
    QCOMPARE(e->sn, QStringLiteral("SIM00001"));
    QCOMPARE(e->role, QStringLiteral("Producer"));
    QVERIFY(m->sent.empty());

    t.faults.never_answer = true;
    rig.worker.spec.factory_reset(*m);
    rig.settle();
    rig.sim->disconnect_tool(t);
    QVERIFY(rig.pump([&] { return rig.worker.models.all().empty(); }));
    const auto lost = rig.worker.last(records::HIST_OP_FACTORY_RESET);
    QVERIFY(lost);
    QCOMPARE(lost->result, QString::fromLatin1(records::HIST_RES_TIMEOUT));
  }
};

VANTOR_TEST(TestToolServices)
#include "test_services.moc"

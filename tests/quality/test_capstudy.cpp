// The capability study against emulated tools, without a window (the
// study rig: the real server and connection manager, a worker that hands
// the run's results to the study as the window does, a manual clock).
// A complete study of N runs, readings typed late, a soft error, a
// hardware fault, the operator's stop, a lost tool, the link's time-out,
// and setups refused before anything is sent.

#include "link/tool_ccmd.h"
#include "quality/capstudy.h"
#include "support/studyrig.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

using namespace quality;
using namespace tool_ccmd;
using toolsim::SimTool;
using toolsim::ToolFaults;
using toolsim::ToolTiming;

using CodeMap = std::map<int, int>;
Q_DECLARE_METATYPE(CodeMap)

namespace {

CapStudySetup setup_of(int runs) {
  CapStudySetup s;
  s.target = QStringLiteral("5");
  s.tol_pct = QStringLiteral("5");
  s.runs = runs;
  s.speed = QStringLiteral("800");
  s.rev_ang = QStringLiteral("360");
  s.delay = QStringLiteral("0.5");
  s.offset = QStringLiteral("-0.25");
  return s;
}

records::ToolIdentity identity_of(const SimTool& t) {
  records::ToolIdentity id;
  id.sn = t.profile.sn;
  id.model = t.profile.model;
  return id;
}

// The run frame the tool got: count, reverse angle, speed, torque, delay, offset.
QByteArray run_frame(const SimTool& t) {
  for (const QByteArray& f : t.received)
    if (f.size() > 6 && uchar(f[2]) == CMSG_CALI && uchar(f[5]) == CALI_PROC) return f;
  return {};
}

}  // namespace

class TestCapStudy : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // N runs: a row per result as it arrives, with its time and ADC reading;
  // the readings typed as they come, one typed afterwards; the figures.
  void complete_study() {
    StudyRig rig;
    SimTool& t = rig.tool_add();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    QSignalSpy added(&rig.study, &CapStudy::signal_run_added);
    QSignalSpy ended(&rig.study, &CapStudy::signal_ended);
    QVERIFY(rig.study.start(c, setup_of(5), {}, identity_of(t), {}));
    QVERIFY(rig.study.running());
    rig.settle();
    QVERIFY(!run_frame(t).isEmpty());
    const char* const typed[] = {"5.01", "4.99", "", "5.02", "4.98"};
    for (int run = 0; run < 5; ++run) {
      rig.advance(1.01);
      QCOMPARE(added.size(), run + 1);
      QVERIFY(rig.study.set_reading(run, QString::fromLatin1(typed[run])));
    }
    QCOMPARE(ended.size(), 1);
    QCOMPARE(rig.study.record().end, CapEnd::Complete);
    QCOMPARE(rig.study.record().runs.size(), 5);
    for (const CapRun& r : rig.study.record().runs) {
      QCOMPARE(r.err, 0);
      QVERIFY(r.adc && *r.adc > 0);
    }
    QVERIFY(rig.study.record().runs[1].time > rig.study.record().runs[0].time);
    // The missing reading is marked and typed afterwards.
    QCOMPARE(rig.study.next_missing(), 2);
    QCOMPARE(int(rig.study.stats().verdict), int(CapVerdict::Incomplete));
    QVERIFY(!rig.study.set_reading(2, QStringLiteral("5.0001")));
    QVERIFY(!rig.study.set_reading(5, QStringLiteral("5")));  // no sixth run
    QVERIFY(rig.study.set_reading(2, QStringLiteral("5.00")));
    QCOMPARE(rig.study.next_missing(), -1);
    const CapStats st = rig.study.stats();
    QCOMPARE(st.n, 5);
    QVERIFY(std::abs(*st.mean - 5.0) < 1e-9);
    QVERIFY(std::abs(*st.s - 0.0158114) < 1e-6);
    QCOMPARE(int(st.verdict), int(CapVerdict::Pass));  // Cm 5.27, Cmk 5.27
    // A result after the end changes nothing.
    rig.study.on_run_result(c, 0, 1234);
    QCOMPARE(rig.study.record().runs.size(), 5);
  }

  // The run as the window sends it: count N, the same conversions.
  void run_sent_as_the_window_sends_it() {
    const auto a = cap_proc_args(setup_of(25));
    QVERIFY(a);
    QCOMPARE(a->cnt, 25);
    QCOMPARE(a->rev_ang, 360);
    QCOMPARE(a->rpm, 800);
    QCOMPARE(a->tor, qint64(5000));
    QCOMPARE(a->delay, 5);
    QCOMPARE(a->ofs, qint64(-250));
    QCOMPARE(a->auto_rev_ang, 0);
  }

  void setup_refused_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("runs");
    QTest::addColumn<QString>("key");
    QTest::newRow("4 runs") << ""
                            << "" << 4 << "CAP_RUNS";
    QTest::newRow("target with 4 decimals") << "target"
                                            << "5.0001" << 25 << "CAP_TARGET";
    QTest::newRow("target 0") << "target"
                              << "0" << 25 << "CAP_TARGET";
    QTest::newRow("no tolerance") << "tol"
                                  << "" << 25 << "CAP_TOL";
    QTest::newRow("speed empty") << "speed"
                                 << "" << 25 << "CAP_SPEED";
    QTest::newRow("delay 2 decimals") << "delay"
                                      << "0.25" << 25 << "CAP_DELAY";
  }
  void setup_refused() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(int, runs);
    QFETCH(QString, key);
    CapStudySetup s = setup_of(runs);
    if (field == "target") s.target = text;
    if (field == "tol") s.tol_pct = text;
    if (field == "speed") s.speed = text;
    if (field == "delay") s.delay = text;
    StudyRig rig;
    SimTool& t = rig.tool_add();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    QString bad;
    QVERIFY(!rig.study.start(c, s, {}, identity_of(t), {}, &bad));
    QCOMPARE(bad, key);
    rig.settle();
    QVERIFY(run_frame(t).isEmpty());  // nothing sent
    QVERIFY(!rig.study.running());
  }

  // What ends a study early: each leaves it incomplete, with what it had.
  void ended_early_data() {
    QTest::addColumn<CodeMap>("run_err");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("runs");
    QTest::newRow("hardware fault in run 3") << CodeMap{{3, 12}} << "" << int(CapEnd::Fault) << 12 << 3;
    QTest::newRow("operator's stop") << CodeMap{} << "stop" << int(CapEnd::Stopped) << 0 << 2;
    QTest::newRow("tool lost") << CodeMap{} << "lost" << int(CapEnd::Lost) << 0 << 2;
    QTest::newRow("results stop coming") << CodeMap{} << "silent" << int(CapEnd::TimedOut) << ERR_CALI_PROC_TIMEOUT
                                         << 2;
  }
  void ended_early() {
    QFETCH(CodeMap, run_err);
    QFETCH(QString, how);
    QFETCH(int, end);
    QFETCH(int, code);
    QFETCH(int, runs);
    StudyRig rig;
    ToolFaults f;
    f.run_err = run_err;
    SimTool& t = rig.tool_add(f);
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    QSignalSpy ended(&rig.study, &CapStudy::signal_ended);
    QVERIFY(rig.study.start(c, setup_of(8), {}, identity_of(t), {}));
    rig.settle();
    for (int i = 0; i < runs && ended.isEmpty(); ++i) {
      rig.advance(1.01);
      rig.study.set_reading(rig.study.record().runs.size() - 1, QStringLiteral("5"));
    }
    if (how == QLatin1String("stop")) {
      rig.study.stop();
      rig.settle();
    }
    if (how == QLatin1String("lost")) {
      rig.sim->disconnect_tool(t);
      QVERIFY(rig.pump([&] { return !ended.isEmpty(); }));
    }
    if (how == QLatin1String("silent")) {
      t.faults.no_results = true;
      rig.advance(1.01);
      rig.advance(SECS_CALI_PROC_TIMEOUT + 1);
    }
    QCOMPARE(ended.size(), 1);
    QCOMPARE(int(rig.study.record().end), end);
    QCOMPARE(rig.study.record().fault, code);
    QCOMPARE(int(rig.study.record().runs.size()), runs);
    QCOMPARE(int(rig.study.stats().verdict), int(CapVerdict::Incomplete));
    QVERIFY(!rig.study.running());
    QVERIFY(rig.study.record().ended.isValid());
    if (end == int(CapEnd::Fault) || how == QLatin1String("stop")) {
      // The tool was told to stop at once.
      bool stop_sent = false;
      for (const QByteArray& fr : t.received)
        if (fr.size() > 6 && uchar(fr[2]) == CMSG_CALI && uchar(fr[5]) == CALI_PROC_STOP &&
            uchar(fr[6]) == CALI_STOP_IMMED)
          stop_sent = true;
      QVERIFY(stop_sent);
    }
    // Nothing more is taken after the end.
    rig.advance(1.01);
    QCOMPARE(int(rig.study.record().runs.size()), runs);
  }

  // A soft error (1 to 9) is marked on its run, and the study goes on.
  void soft_error_goes_on() {
    StudyRig rig;
    ToolFaults f;
    f.run_err = {{2, 5}};
    SimTool& t = rig.tool_add(f);
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    QVERIFY(rig.study.start(c, setup_of(5), {}, identity_of(t), {}));
    rig.settle();
    for (int i = 0; i < 5; ++i) rig.advance(1.01);
    QCOMPARE(rig.study.record().end, CapEnd::Complete);
    QCOMPARE(rig.study.record().runs[1].err, 5);
    QVERIFY(!rig.study.record().runs[1].adc);
    QCOMPARE(rig.study.record().runs[2].err, 0);
  }
};

VANTOR_TEST(TestCapStudy)
#include "test_capstudy.moc"

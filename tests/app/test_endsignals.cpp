// The program ended by the system: SIGTERM or SIGHUP, while a tool is
// connected and the settings have just been written, ends the run as closing
// the window does (the tool told to leave calibration mode, the settings
// complete on disk, the end in the log, exit code 0); a second signal ends
// it at once; the interrupt signal is still ignored.
#include "support/procs.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <csignal>
#include <functional>

namespace {

// One run of the program in folders of its own, with one emulated tool.
struct Run {
  QTemporaryDir root;
  QProcess app;
  QProcess sim;
  int port = free_port();

  QString log_path() const { return root.filePath(QStringLiteral("tmp/@brelmo/vantor/logs/app.log")); }
  QString config_path() const { return root.filePath(QStringLiteral("tmp/@brelmo/vantor/config.json")); }
  QByteArray log() const { return read_file(log_path()); }

  bool start() {
    for (const char* d : {"home", "tmp", "run"})
      if (!QDir(root.path()).mkpath(QString::fromLatin1(d))) return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "VANTOR_DEPLOY_FILE"})
      env.remove(QString::fromLatin1(v));
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("TMPDIR"), root.filePath(QStringLiteral("tmp")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VANTOR_DEPLOY_FILE"), root.filePath(QStringLiteral("deploy.json")));  // none
    app.setProcessEnvironment(env);
    app.setWorkingDirectory(root.filePath(QStringLiteral("run")));
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(VANTOR_PROGRAM), {QStringLiteral("--tool-port"), QString::number(port)});
    if (!app.waitForStarted(10000)) return false;
    // The window is up, its tool server listening.
    if (!wait_for([this] { return log().contains(" after start"); })) return false;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(QStringLiteral(VANTOR_TOOLSIM),
              {QStringLiteral("--port"), QString::number(port), QStringLiteral("--keepalive"), QStringLiteral("1")});
    if (!sim.waitForStarted(10000)) return false;
    // Admitted and read (the window has saved the tool's series), and idle
    // again: a keep-alive of the tool came in after the last read. A tool
    // still answering a read is not asked to leave calibration mode when the
    // window closes; its request would wait behind the read.
    return wait_for([this] {
      const QByteArray l = log();
      const qsizetype read = l.indexOf("worker update_tool_conn_vers");
      return l.contains("worker update_tool_conn_spec") && read >= 0 && l.indexOf("[3b,2c,0b,", read) > read;
    });
  }

  void signal(int sig) const { ::kill(pid_t(app.processId()), sig); }

  ~Run() {
    for (QProcess* p : {&app, &sim})
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
  }
};

}  // namespace

class TestEndSignals : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void ends_as_the_window_closes_data() {
    QTest::addColumn<int>("sig");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
    QTest::newRow("SIGHUP") << int(SIGHUP) << "SIGHUP";
  }
  void ends_as_the_window_closes() {
    QFETCH(int, sig);
    QFETCH(QString, name);
    Run run;
    QVERIFY2(run.start(), run.log().right(2000).constData());
    run.signal(sig);
    QVERIFY(run.app.waitForFinished(30000));
    QCOMPARE(run.app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.app.exitCode(), 0);
    const QByteArray log = run.log();
    const qsizetype got = log.indexOf((name + QStringLiteral(" received: ending as the window closes")).toUtf8());
    const qsizetype finished = log.indexOf("======== AppWin finished ========");
    QVERIFY2(got >= 0 && finished > got, log.right(2000).constData());
    QVERIFY(log.indexOf("app exit 0") > finished);
    // The tool was asked to leave calibration mode before the link closed.
    QVERIFY(run.sim.waitForFinished(10000));
    const QByteArray said = run.sim.readAll();
    QVERIFY2(said.contains("told to leave calibration mode"), (said + log.right(3000)).constData());
    // The settings are whole and hold what the tool's admission saved.
    const QByteArray conf = read_file(run.config_path());
    const auto doc = nlohmann::ordered_json::parse(conf.constData(), conf.constData() + conf.size(), nullptr, false);
    QVERIFY2(doc.is_object(), conf.constData());
    QVERIFY(doc.contains("lang"));
    QVERIFY(doc.contains("series") && doc["series"] == 0);
    QVERIFY(doc.contains("s0_meas_rec"));
    QVERIFY(QDir(QFileInfo(run.config_path()).path()).entryList({QStringLiteral("config.json.tmp-*")}).isEmpty());
  }

  // A second request while the first is still pending ends the process at
  // once, by the signal's own default action. The process is stopped while
  // both are sent, so both are pending when it goes on.
  void second_signal_ends_at_once() {
    Run run;
    QVERIFY2(run.start(), run.log().right(2000).constData());
    run.signal(SIGSTOP);
    run.signal(SIGTERM);
    run.signal(SIGHUP);
    run.signal(SIGCONT);
    QVERIFY(run.app.waitForFinished(30000));
    QCOMPARE(run.app.exitStatus(), QProcess::CrashExit);
    QVERIFY(!run.log().contains("======== AppWin finished ========"));
  }

  void interrupt_still_ignored() {
    Run run;
    QVERIFY2(run.start(), run.log().right(2000).constData());
    run.signal(SIGINT);
    QVERIFY(!run.app.waitForFinished(1000));
    QCOMPARE(run.app.state(), QProcess::Running);
    run.signal(SIGTERM);
    QVERIFY(run.app.waitForFinished(30000));
    QCOMPARE(run.app.exitCode(), 0);
  }
};
VANTOR_TEST(TestEndSignals)
#include "test_endsignals.moc"

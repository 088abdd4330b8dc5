// Two programs, each in a home of its own with its own tool port, sharing
// one records server (a throwaway PostgreSQL cluster) through
// VANTOR_RECORDS: each imports the old history file of its own home at its
// first start and copies it to the server, and the command-line export of
// either home, while both windows run, holds the operations of both
// benches, each under its own bench name.

#include "records/history.h"
#include "support/pgcluster.h"
#include "support/procs.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <csignal>
#include <functional>

namespace {

// The day is used twice, as the day of March 2026 and as the counter values: day 2 gives
// Total_Trq_Cnt 2 and Total_Cnt 102. Only sn, time and counters differ between entries, so the sn
// alone tells the rows apart later.
records::HistoryEntry old_entry(const QString& sn, int day) {
  records::HistoryEntry e;
  e.time = QDateTime(QDate(2026, 3, day), QTime(10, 0));
  e.sn = sn;
  e.model = QStringLiteral("VT-110");
  e.series = 0;
  e.cid = QStringLiteral("192.0.2.7:40000");
  e.mac = QStringLiteral("02:a0:b0:c0:d0:01");
  e.firmware = QStringLiteral("1.023");
  e.op = QString::fromLatin1(records::HIST_OP_CNT_WRITE);
  e.params = records::ojson{{"Total_Trq_Cnt", day}, {"Total_Cnt", 100 + day}};
  e.role = QStringLiteral("Maintainer");
  e.result = QString::fromLatin1(records::HIST_RES_CONFIRMED);
  return e;
}

// One bench: the program in a home of its own, its deployment naming the bench.
struct Bench {
  QString name;
  // Declared before app, so it is destroyed after it: the program has ended by the time its home
  // folder is removed.
  QTemporaryDir root;
  QProcess app;
  // Picked when the Bench is constructed, before any program runs; the test compares both ports
  // before the first start.
  int port = free_port();

  QString home() const { return root.filePath(QStringLiteral("home")); }
  // Has to match where the program looks with HOME set and XDG_DATA_HOME absent, since start()
  // puts the old history file here for it to find.
  QString data_dir() const { return QDir(home()).filePath(QStringLiteral(".local/share/brelmo/vantor")); }
  // Follows from the TMPDIR that env() sets; the two have to change together.
  QString log_path() const { return root.filePath(QStringLiteral("tmp/@brelmo/vantor/logs/app.log")); }
  QByteArray log() const { return read_file(log_path()); }

  // Used for the window and for the export alike, so both see the same home, deployment file and
  // records server.
  QProcessEnvironment env(const QString& uri) const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // An XDG folder inherited from the session would win over HOME, and both benches would then
    // share one data folder.
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "DISPLAY"})
      e.remove(QString::fromLatin1(v));
    e.insert(QStringLiteral("HOME"), home());
    e.insert(QStringLiteral("TMPDIR"), root.filePath(QStringLiteral("tmp")));
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    e.insert(QStringLiteral("VANTOR_DEPLOY_FILE"), root.filePath(QStringLiteral("deploy.json")));
    e.insert(QStringLiteral("VANTOR_RECORDS"), uri);
    return e;
  }

  // The old history of this bench, then the program.
  bool start(const QString& uri, const QList<records::HistoryEntry>& history) {
    // The program's working directory "run" has to exist beforehand, or QProcess cannot start it.
    for (const char* d : {"home", "tmp", "run"})
      if (!QDir(root.path()).mkpath(QString::fromLatin1(d))) return false;
    if (!QDir().mkpath(data_dir())) return false;
    QFile deploy(root.filePath(QStringLiteral("deploy.json")));
    if (!deploy.open(QIODevice::WriteOnly)) return false;
    // The name goes into the JSON text as it is, so it must hold no quote or backslash. BENCH-A
    // gives {"bench": "BENCH-A"}.
    deploy.write(QStringLiteral("{\"bench\": \"%1\"}").arg(name).toUtf8());
    deploy.close();
    QFile h(QDir(data_dir()).filePath(QString::fromLatin1(records::DOC_HISTORY)));
    if (!h.open(QIODevice::WriteOnly)) return false;
    for (const records::HistoryEntry& e : history) h.write(records::history_line(e) + '\n');
    // Closing flushes the buffered lines; the import at the first start needs the complete file.
    h.close();
    app.setProcessEnvironment(env(uri));
    app.setWorkingDirectory(root.filePath(QStringLiteral("run")));
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(VANTOR_PROGRAM), {QStringLiteral("--tool-port"), QString::number(port)});
    if (!app.waitForStarted(10000)) return false;
    // Polls the log file, which log() reads afresh each time. False means the text did not appear
    // within 60 seconds; the process may still run then, and the destructor ends it.
    return wait_for([this] { return log().contains(" after start"); }, 60000);
  }

  // The code stays -1 when the command did not start or finish in time, so a check for 0 fails
  // without a separate flag.
  struct Export {
    int code = -1;
    QString said;
    QByteArray csv;
  };
  // vantor --export-history from this bench's home, while its window runs.
  Export export_history(const QString& uri) const {
    QProcess p;
    p.setProcessEnvironment(env(uri));
    p.setWorkingDirectory(root.filePath(QStringLiteral("run")));
    const QString csv = root.filePath(QStringLiteral("export.csv"));
    p.start(QStringLiteral(VANTOR_PROGRAM), {QStringLiteral("--export-history"), csv});
    Export out;
    if (!p.waitForFinished(60000)) return out;
    out.code = p.exitCode();
    // The two channels are read one after the other: all of standard output comes first, then
    // standard error, whatever order they were written in.
    out.said = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    out.csv = read_file(csv);
    return out;
  }

  // Also runs when a failed check leaves the test early, so no program outlives it. SIGTERM gives
  // it 20 seconds to end by itself before it is killed; a bench the test has already stopped is
  // passed over.
  ~Bench() {
    if (app.state() != QProcess::NotRunning) {
      ::kill(pid_t(app.processId()), SIGTERM);
      if (!app.waitForFinished(20000)) {
        app.kill();
        app.waitForFinished(5000);
      }
    }
  }
};

}  // namespace

// One cluster serves the whole class: initTestCase starts it, the test makes its own database in
// it, and it lives as long as the test object.
class TestTwoBenches : public QObject {
  Q_OBJECT
  PgCluster pg;

 private Q_SLOTS:
  // A skip or a failure here keeps the test below from running at all, so it can rely on a started
  // cluster.
  void initTestCase() {
    QString error;
    if (!pg.start(&error)) {
      if (PgCluster::may_skip()) QSKIP(qPrintable(QStringLiteral("no PostgreSQL: ") + error));
      QFAIL(qPrintable(error));
    }
  }

  void each_home_exports_both_benches() {
    const QString uri = pg.create_db(QStringLiteral("twobenches"));
    QVERIFY(!uri.isEmpty());
    Bench a, b;
    a.name = QStringLiteral("BENCH-A");
    b.name = QStringLiteral("BENCH-B");
    QVERIFY(a.port != b.port);
    // The first bench has finished its start before the second begins, so the two first starts do
    // not overlap.
    QVERIFY2(a.start(uri, {old_entry(QStringLiteral("SN-A-1"), 2), old_entry(QStringLiteral("SN-A-2"), 3)}),
             a.log().right(2000).constData());
    QVERIFY2(b.start(uri, {old_entry(QStringLiteral("SN-B-1"), 4)}), b.log().right(2000).constData());
    // Each imported its own history once, and copied it to the server.
    for (const Bench* bench : {&a, &b})
      QVERIFY(QFile::exists(QDir(bench->data_dir()).filePath(QStringLiteral("history.jsonl.imported"))));
    // The rows may arrive after the start is logged, hence the wait. The sum is 2 from the first
    // bench and 1 from the second, and the match is exact, so a missing row fails it.
    QVERIFY2(wait_for(
                 [&] {
                   return pg.scalar(QStringLiteral("twobenches"), QStringLiteral("SELECT count(*) FROM operations")) ==
                          3;
                 },
                 60000),
             (a.log().right(1500) + b.log().right(1500)).constData());
    // The filter leaves two possible names, so a count of 2 means each bench has at least one row
    // under its own name.
    QCOMPARE(pg.scalar(QStringLiteral("twobenches"),
                       QStringLiteral("SELECT count(DISTINCT bench) FROM operations WHERE bench IN "
                                      "('BENCH-A', 'BENCH-B')")),
             2);
    for (const Bench* bench : {&a, &b}) {
      // Without this check the export could pass beside a window that had already ended.
      QVERIFY(bench->app.state() == QProcess::Running);
      const Bench::Export e = bench->export_history(uri);
      QVERIFY2(e.code == 0, qPrintable(e.said));
      QVERIFY2(e.said.contains(QStringLiteral("all benches")), qPrintable(e.said));
      const QList<QByteArray> lines = e.csv.split('\n');
      // Gives the first line holding the text, or an empty one, which then fails the check and
      // prints the whole export. It is a plain substring search: SN-A-1 would also find SN-A-10,
      // so new entries need names that do not contain each other.
      const auto line_of = [&](const char* sn) {
        for (const QByteArray& l : lines)
          if (l.contains(sn)) return l;
        return QByteArray();
      };
      QVERIFY2(line_of("SN-A-1").contains("BENCH-A"), e.csv.constData());
      QVERIFY2(line_of("SN-A-2").contains("BENCH-A"), e.csv.constData());
      QVERIFY2(line_of("SN-B-1").contains("BENCH-B"), e.csv.constData());
    }
    // What the store did is in each program's log once it has ended.
    for (Bench* bench : {&a, &b}) {
      ::kill(pid_t(bench->app.processId()), SIGTERM);
      QVERIFY(bench->app.waitForFinished(30000));
    }
    // The numbers are the lengths of the lists given to start(): two entries for the first bench,
    // one for the second.
    QVERIFY2(a.log().contains("imported: 2 operations"), a.log().right(3000).constData());
    QVERIFY2(b.log().contains("imported: 1 operations"), b.log().right(3000).constData());
    QVERIFY(a.log().contains("records server"));
  }
};

VANTOR_TEST(TestTwoBenches)
#include "test_twobenches.moc"

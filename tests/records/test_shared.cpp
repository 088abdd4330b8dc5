// The records shared by several benches on a real PostgreSQL server (a
// throwaway cluster of the test's own): two benches seeing each other's
// operations, the server going away and coming back with nothing lost or
// doubled, a login the server refuses, and the password kept out of the log.

#include "records/store.h"
#include "support/pgcluster.h"
#include "support/testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace records;

namespace {

// The minute fills two fields: entry("SN1", 1) is stamped 09:01 and carries Total_Cnt 1. It must
// stay within 0 to 59, since QTime(9, 60) is invalid. The fixed date and differing minutes make
// the order of the rows predictable.
HistoryEntry entry(const QString& sn, int minute, const char* op = HIST_OP_CNT_WRITE) {
  HistoryEntry e;
  e.time = QDateTime(QDate(2026, 4, 1), QTime(9, minute));
  e.sn = sn;
  e.model = QStringLiteral("VT-12");
  e.op = QString::fromLatin1(op);
  e.params = ojson{{"Total_Cnt", minute}};
  e.result = QString::fromLatin1(HIST_RES_CONFIRMED);
  return e;
}

// Collects log lines that may come from another thread, so both the writing and the reading side
// take the mutex. Copies of a Log share one list, because both members are shared pointers.
struct Log {
  std::shared_ptr<QMutex> mu = std::make_shared<QMutex>();
  std::shared_ptr<QStringList> lines = std::make_shared<QStringList>();
  std::function<void(bool, const QString&)> sink() const {
    // The lambda holds its own shared pointers instead of this, so a store may still log after the
    // Log object itself has gone.
    return [mu = mu, lines = lines](bool, const QString& l) {
      QMutexLocker lock(mu.get());
      lines->append(l);
    };
  }
  QString all() const {
    QMutexLocker lock(mu.get());
    return lines->join(QLatin1Char('\n'));
  }
};

// Polls cond until it holds or ms have passed. QTest::qWait runs the event loop between tries, so
// queued signals and timers of this thread still get through, which a plain sleep would block. The
// condition is tested before the clock, so one that turns true during the last pause still counts.
bool wait_for(const std::function<bool()>& cond, int ms) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QTest::qWait(20);
  }
  return true;
}

}  // namespace

// One server and one temporary directory serve all the tests. They are kept apart by the database
// each one creates and by the bench name, which picks the local directory.
class TestSharedStore : public QObject {
  Q_OBJECT
  PgCluster pg;
  QTemporaryDir home;

  // The name serves as both the bench and its directory under home, so opening the same name again
  // finds the rows left by the earlier store. Returns null after a warning when the store can't be
  // opened, so callers check the pointer first.
  std::unique_ptr<Store> open_bench(const QString& name, const QString& uri, Log* log = nullptr) {
    StoreConfig c;
    c.dir = QDir(home.path()).filePath(name);
    c.bench = name;
    c.server = uri;
    c.retry_max_ms = 500;
    if (log) c.log = log->sink();
    QString error;
    auto s = Store::open(c, nullptr, &error);
    if (!s) qWarning("open %s: %s", qPrintable(name), qPrintable(error));
    return s;
  }

 private Q_SLOTS:
  // Qt runs this once before the other tests, and a skip or failure here keeps all of them from
  // running. QSKIP returns from the function, so QFAIL is reached only where a missing server may
  // not be passed over.
  void initTestCase() {
    QString error;
    if (!pg.start(&error)) {
      if (PgCluster::may_skip()) QSKIP(qPrintable(QStringLiteral("no PostgreSQL: ") + error));
      QFAIL(qPrintable(error));
    }
  }

  void two_benches_see_each_other() {
    const QString uri = pg.create_db(QStringLiteral("two"));
    QVERIFY(!uri.isEmpty());
    auto a = open_bench(QStringLiteral("bench-a"), uri);
    auto b = open_bench(QStringLiteral("bench-b"), uri);
    QVERIFY(a && b);
    QVERIFY(a->record(entry(QStringLiteral("SN1"), 1)));
    HistoryEntry point = entry(QStringLiteral("SN1"), 2, HIST_OP_POINT_SET);
    point.params = ojson{{"point", 1}, {"torques", {"1.0", "1.1", "1.2"}}, {"adcs", {"700", "710", "720"}}};
    QVERIFY(b->record(point));
    QVERIFY(b->record(entry(QStringLiteral("SN2"), 3)));
    // Both benches have to be synced before either one reads, or a page could lack the rows of the
    // other.
    QVERIFY(a->wait_synced(20000));
    QVERIFY(b->wait_synced(20000));
    for (Store* s : {a.get(), b.get()}) {
      const RecordPage p = s->page({}, {}, 50);
      QVERIFY2(p.error.isEmpty(), qPrintable(p.error));
      QCOMPARE(p.source, Source::Server);
      QCOMPARE(p.rows.size(), 3);
      // The page runs from newest to oldest: minute 3 is row 0, the point at minute 2 from bench-b
      // is row 1, and minute 1 from bench-a is row 2.
      QCOMPARE(p.rows[2].bench, QStringLiteral("bench-a"));
      QCOMPARE(p.rows[1].bench, QStringLiteral("bench-b"));
      // The serial is asked for in lower case and still has to match SN1. Here the order is oldest
      // first, the reverse of the page, so the point at minute 2 is row 1.
      const RecordPage tool = s->tool_ops(QStringLiteral("sn1"));
      QCOMPARE(tool.source, Source::Server);
      QCOMPARE(tool.rows.size(), 2);
      QCOMPARE(tool.rows[1].e.params["adcs"][2].get<std::string>(), std::string("720"));
    }
    // 700 + 710 + 720 = 2130. A reading that was lost or copied twice would change the sum.
    QCOMPARE(pg.scalar(QStringLiteral("two"), QStringLiteral("SELECT sum(adc) FROM readings WHERE kind = 'point'")),
             2130);
    QCOMPARE(a->sync_status().state, SyncState::Up);
    QCOMPARE(a->sync_status().waiting, 0);
  }

  // The bench goes on while the server is away; when it is back every row
  // arrives once, with its final state.
  void server_away_and_back() {
    const QString uri = pg.create_db(QStringLiteral("away"));
    Log log;
    auto s = open_bench(QStringLiteral("bench-away"), uri, &log);
    QVERIFY(s);
    // The spy records only signals emitted after it is made, so it is set up before the first
    // operation.
    QSignalSpy status(s.get(), &Store::sync_status_changed);
    for (int i = 0; i < 5; ++i) QVERIFY(s->record(entry(QStringLiteral("SN%1").arg(i), i)));
    // Begun but not completed, so it reaches the server in state 'sent', the only one of the six
    // rows there that does. Completing it later, with the server down, tests a change to a row
    // that was already copied.
    const auto early = s->begin(entry(QStringLiteral("SN-OPEN"), 10));
    QVERIFY(early);
    QVERIFY(s->wait_synced(20000));
    QCOMPARE(pg.scalar(QStringLiteral("away"), QStringLiteral("SELECT count(*) FROM operations WHERE state = 'sent'")),
             1);

    QVERIFY(pg.stop());
    QString error;
    // Minutes 20 to 39 stay clear of the earlier entries and within the hour.
    for (int i = 0; i < 20; ++i) {
      const auto id = s->begin(entry(QStringLiteral("SN-AWAY"), 20 + i), &error);
      QVERIFY2(id, qPrintable(error));  // the bench works on
      QVERIFY(s->complete(*id, entry(QStringLiteral("SN-AWAY"), 20 + i), &error));
    }
    QVERIFY(s->complete(*early, entry(QStringLiteral("SN-OPEN"), 10)));
    QVERIFY(wait_for([&] { return s->sync_status().state == SyncState::Away; }, 20000));
    // 20 new operations plus SN-OPEN, which changed after its copy, make 21. Beginning and
    // completing the same operation counts as one waiting row, not two.
    QVERIFY(wait_for([&] { return s->sync_status().waiting == 21; }, 20000));
    QVERIFY(!s->sync_status().error.isEmpty());
    // Reads fall back on the local rows, and say so.
    const RecordPage local = s->page({}, {}, 100);
    QCOMPARE(local.source, Source::Local);
    // 5 recorded, 1 begun early and 20 made while the server was down give 26.
    QCOMPARE(local.rows.size(), 26);
    QVERIFY(!status.isEmpty());

    QVERIFY(pg.restart());
    QVERIFY(s->wait_synced(30000));
    QVERIFY(wait_for([&] { return s->sync_status().state == SyncState::Up; }, 20000));
    // The total and the count of distinct ids must both be 26: a lost row would lower the first,
    // and a doubled one would set the two apart. One bench alone writes here, so the id is enough
    // to tell rows apart.
    QCOMPARE(pg.scalar(QStringLiteral("away"), QStringLiteral("SELECT count(*) FROM operations")), 26);
    QCOMPARE(pg.scalar(QStringLiteral("away"), QStringLiteral("SELECT count(DISTINCT id) FROM operations")), 26);
    QCOMPARE(pg.scalar(QStringLiteral("away"), QStringLiteral("SELECT count(*) FROM operations WHERE state = 'sent'")),
             0);
    QCOMPARE(s->page({}, {}, 100).source, Source::Server);
    QVERIFY(log.all().contains(QStringLiteral("away")));
  }

  // A bench that restarts copies again only what changed: the server keeps
  // one row per (bench, id).
  void copies_are_idempotent() {
    const QString uri = pg.create_db(QStringLiteral("again"));
    {
      // The inner block closes the store before the test opens its SQLite file directly.
      auto s = open_bench(QStringLiteral("bench-again"), uri);
      QVERIFY(s);
      for (int i = 0; i < 3; ++i) QVERIFY(s->record(entry(QStringLiteral("SN%1").arg(i), i)));
      QVERIFY(s->wait_synced(20000));
    }
    // As if the marks had been lost after the copy: everything goes again.
    const QString db = QDir(home.path()).filePath(QStringLiteral("bench-again/records.sqlite"));
    {
      // The connection and the query live in their own block because Qt wants no object still
      // using a connection when removeDatabase is called on it.
      QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("mark"));
      c.setDatabaseName(db);
      QVERIFY(c.open());
      QSqlQuery q(c);
      QVERIFY(q.exec(QStringLiteral("UPDATE operations SET dirty = 1")));
      c.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("mark"));
    auto s = open_bench(QStringLiteral("bench-again"), uri);
    QVERIFY(s);
    QVERIFY(s->wait_synced(20000));
    QCOMPARE(pg.scalar(QStringLiteral("again"), QStringLiteral("SELECT count(*) FROM operations")), 3);
  }

  // The %1 in each URI is filled with the port in login_refused. The second column is the text the
  // error must mention, and it also ends the bench name, so each row gets a local directory of its
  // own.
  void login_refused_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("named");
    QTest::newRow("unknown role") << QStringLiteral("postgresql://intruder@127.0.0.1:%1/postgres?sslmode=disable")
                                  << QStringLiteral("intruder");
    QTest::newRow("no such database") << QStringLiteral("postgresql://vantor@127.0.0.1:%1/nothere?sslmode=disable")
                                      << QStringLiteral("nothere");
  }
  void login_refused() {
    QFETCH(QString, uri);
    QFETCH(QString, named);
    Log log;
    auto s = open_bench(QStringLiteral("bench-refused-") + named, uri.arg(pg.port), &log);
    // Opening succeeds even though the login will be refused; the refusal only shows later,
    // through sync_status.
    QVERIFY(s);
    QVERIFY(wait_for([&] { return s->sync_status().state == SyncState::Refused; }, 20000));
    QVERIFY2(s->sync_status().error.contains(named), qPrintable(s->sync_status().error));
    QVERIFY(log.all().contains(QStringLiteral("refused")));
    // The bench goes on locally.
    QVERIFY(s->record(entry(QStringLiteral("SN1"), 1)));
    QCOMPARE(s->page({}, {}, 10).source, Source::Local);
  }

  // Two programs with their own homes and one VANTOR_RECORDS: the export of
  // each holds the operations of both.
  void two_homes_export_each_others() {
    const QString uri = pg.create_db(QStringLiteral("homes"));
    QTemporaryDir home_a, home_b;
    // Has to match the place where the program started below looks for its data when HOME is set
    // and XDG_DATA_HOME is not.
    const auto data_dir = [](const QTemporaryDir& h) {
      return QDir(h.path()).filePath(QStringLiteral(".local/share/brelmo/vantor"));
    };
    for (const auto& [home, sn] : {std::pair{&home_a, "SN-FROM-A"}, std::pair{&home_b, "SN-FROM-B"}}) {
      StoreConfig c;
      c.dir = data_dir(*home);
      // The last letter of the serial becomes the bench name: "SN-FROM-A" gives "A". The two
      // stores need different names to share one server.
      c.bench = QString::fromLatin1(sn).right(1);
      c.server = uri;
      auto s = Store::open(c);
      QVERIFY(s);
      QVERIFY(s->record(entry(QString::fromLatin1(sn), 1)));
      // The row must be on the server before the store closes at the end of this pass, since the
      // export from the other home can get it only from there.
      QVERIFY(s->wait_synced(20000));
    }
    for (const QTemporaryDir* home : {&home_a, &home_b}) {
      QProcess p;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("HOME"), home->path());
      // XDG_DATA_HOME would take precedence over HOME and lead the program away from the test's
      // directory. With the two display variables removed as well, the export has to work without
      // a screen.
      env.remove(QStringLiteral("XDG_DATA_HOME"));
      env.remove(QStringLiteral("DISPLAY"));
      env.remove(QStringLiteral("QT_QPA_PLATFORM"));
      env.insert(QStringLiteral("VANTOR_RECORDS"), uri);
      p.setProcessEnvironment(env);
      p.setWorkingDirectory(home->path());
      const QString csv = QDir(home->path()).filePath(QStringLiteral("out.csv"));
      p.start(QStringLiteral(VANTOR_BIN), {QStringLiteral("--export-history"), csv});
      // Also false when the program could not be started at all, not only when it runs past a
      // minute.
      QVERIFY(p.waitForFinished(60000));
      const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
      QVERIFY2(p.exitCode() == 0, qPrintable(out));
      QVERIFY2(out.contains(QStringLiteral("all benches")), qPrintable(out));
      QFile f(csv);
      QVERIFY(f.open(QIODevice::ReadOnly));
      const QByteArray text = f.readAll();
      QVERIFY(text.contains("SN-FROM-A"));
      QVERIFY(text.contains("SN-FROM-B"));
    }
  }

  // A capability study and the torques typed for a run reach the server;
  // the other bench finds that study there, and a change of either is
  // copied once more, not doubled.
  void studies_and_run_torques_shared() {
    const QString uri = pg.create_db(QStringLiteral("studies"));
    // These names were used in two_benches_see_each_other too, so the local directories may
    // already hold operations from there. The counts below therefore look at studies and run
    // readings, not at all operations.
    auto a = open_bench(QStringLiteral("bench-a"), uri);
    auto b = open_bench(QStringLiteral("bench-b"), uri);
    QVERIFY(a && b);
    HistoryEntry run = entry(QStringLiteral("SN-S"), 1, HIST_OP_CALI_RUN);
    run.params = ojson{{"count", 2}, {"runs", {{{"err", 0}, {"adc", 1801}}, {{"err", 0}, {"adc", 1802}}}}};
    const auto op = a->record(run);
    QVERIFY(op);
    StoredStudy st;
    st.op_id = op;
    st.sn = QStringLiteral("SN-S");
    st.model = QStringLiteral("VT-12");
    st.target = QStringLiteral("5");
    st.tol_pct = QStringLiteral("10");
    st.planned = 2;
    st.started = QDateTime(QDate(2026, 4, 1), QTime(9, 0));
    st.end = QStringLiteral("running");
    // The first save holds one of the two planned runs, as a study still under way would.
    st.runs = {{1, st.started.addSecs(1), 0, 1801, QStringLiteral("5.01")}};
    QString error;
    const auto id = a->save_study(st, &error);
    QVERIFY2(id, qPrintable(error));
    // Syncing between the two saves makes the second one a change to a study the server already
    // has, instead of letting both go out as one copy.
    QVERIFY(a->wait_synced(20000));
    // The id ties the next save to the study already stored; the counts on the server below depend
    // on it.
    st.id = *id;
    st.runs.append({2, st.started.addSecs(2), 0, 1802, QStringLiteral("4.99")});
    st.end = QStringLiteral("complete");
    st.n = 2;
    st.mean = 5.0;
    st.verdict = QStringLiteral("pass");
    QVERIFY(a->save_study(st, &error));
    // The torques are keyed by run number, counted from 1, and belong to the operation, apart from
    // the runs kept in the study.
    QVERIFY2(a->record_run_torques(*op, {{1, QStringLiteral("5.01")}, {2, QStringLiteral("4.99")}}, &error),
             qPrintable(error));
    QVERIFY(a->wait_synced(20000));
    // The other bench reads the server once its sender has found it up.
    QVERIFY(wait_for([&] { return b->sync_status().state == SyncState::Up; }, 20000));
    // Starts as Local so that the check for Server passes only if the call sets it.
    Source src = Source::Local;
    const auto found = b->latest_study(QStringLiteral("sn-s"), &src, &error);
    QVERIFY2(found, qPrintable(error));
    QCOMPARE(src, Source::Server);
    QCOMPARE(found->bench, QStringLiteral("bench-a"));
    QCOMPARE(found->op_id, op);
    QCOMPARE(found->end, QStringLiteral("complete"));
    QCOMPARE(found->runs.size(), 2);
    QCOMPARE(found->runs[1].reading, QStringLiteral("4.99"));
    QCOMPARE(pg.scalar(QStringLiteral("studies"), QStringLiteral("SELECT count(*) FROM studies")), 1);
    // Run 1 was in both saves and run 2 only in the second, so two rows show that run 1 was not
    // doubled.
    QCOMPARE(pg.scalar(QStringLiteral("studies"), QStringLiteral("SELECT count(*) FROM study_runs")), 2);
    QCOMPARE(pg.scalar(QStringLiteral("studies"),
                       QStringLiteral("SELECT count(*) FROM readings WHERE kind = 'run' AND torque = '4.99'")),
             1);
    // Finding no study is not a failure: the result is empty and so is the error, which is how a
    // caller tells it from a read that went wrong.
    QVERIFY(!b->latest_study(QStringLiteral("SN-NONE"), &src, &error));
    QVERIFY(error.isEmpty());
  }

  // Two stores under one bench name (two homes on one host, or a store
  // started anew) would write over each other's rows, which are keyed by
  // the bench and the store's own row ids: the second is refused and says
  // why, and the first one's rows stay as they are.
  void one_bench_name_two_stores() {
    const QString uri = pg.create_db(QStringLiteral("samename"));
    QTemporaryDir other;
    auto first = open_bench(QStringLiteral("bench-same"), uri);
    QVERIFY(first);
    QVERIFY(first->record(entry(QStringLiteral("SN-FIRST"), 1)));
    // The first store must have reached the server under this name before the second one tries, so
    // that it is certain which of them is refused.
    QVERIFY(first->wait_synced(20000));
    // Built by hand because open_bench would give the same name the same directory, and so the
    // same store instead of a second one.
    StoreConfig c;
    c.dir = other.path();
    c.bench = QStringLiteral("bench-same");
    c.server = uri;
    c.retry_max_ms = 500;
    Log log;
    c.log = log.sink();
    auto second = Store::open(c);
    QVERIFY(second);
    QVERIFY(second->record(entry(QStringLiteral("SN-SECOND"), 2)));
    QVERIFY(wait_for([&] { return second->sync_status().state == SyncState::Refused; }, 20000));
    QVERIFY2(second->sync_status().error.contains(QStringLiteral("bench-same")),
             qPrintable(second->sync_status().error));
    QVERIFY(log.all().contains(QStringLiteral("a name of its own")));
    // Kept, for when it has a name.
    QVERIFY(wait_for([&] { return second->sync_status().waiting == 1; }, 10000));
    QVERIFY(!second->wait_synced(1000));
    // Two checks are needed: a total of 1 rules out an added row, and the filter on SN-FIRST rules
    // out that the second store wrote over the one there.
    QCOMPARE(pg.scalar(QStringLiteral("samename"), QStringLiteral("SELECT count(*) FROM operations")), 1);
    QCOMPARE(
        pg.scalar(QStringLiteral("samename"), QStringLiteral("SELECT count(*) FROM operations WHERE sn = 'SN-FIRST'")),
        1);
    // The first one goes on as before, a restart of it included.
    first.reset();
    first = open_bench(QStringLiteral("bench-same"), uri);
    QVERIFY(first);
    QVERIFY(first->record(entry(QStringLiteral("SN-FIRST"), 3)));
    QVERIFY(first->wait_synced(20000));
    QVERIFY(wait_for([&] { return first->sync_status().state == SyncState::Up; }, 10000));
  }

  // A password written into the URI is neither used nor logged.
  void password_in_uri_masked() {
    const QString uri = pg.create_db(QStringLiteral("masked"));
    Log log;
    // Relies on the URI from create_db containing "vantor@"; without it nothing would be replaced,
    // and the check for the mask below would fail.
    const QString with_pw = QString(uri).replace(QStringLiteral("vantor@"), QStringLiteral("vantor:hunter2@"));
    auto s = open_bench(QStringLiteral("bench-masked"), with_pw, &log);
    QVERIFY(s);
    QVERIFY(s->record(entry(QStringLiteral("SN1"), 1)));
    QVERIFY(s->wait_synced(20000));  // the password came from PGPASSFILE
    QVERIFY(!log.all().contains(QStringLiteral("hunter2")));
    // Shows that the URI was logged with its password masked. Without this, the check above would
    // pass on an empty log as well.
    QVERIFY(log.all().contains(QStringLiteral("***")));
    QVERIFY(!s->sync_status().server.contains(QStringLiteral("hunter2")));
  }
};
// The moc include that follows is needed because a class with Q_OBJECT is defined in this .cpp and
// not in a header.
VANTOR_TEST(TestSharedStore)
#include "test_shared.moc"

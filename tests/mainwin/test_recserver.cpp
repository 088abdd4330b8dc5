// The shared records server as the window shows it: the status bar names
// its state (connected, away with the rows waiting) as it changes.

#include "i18n/lang.h"
#include "records/store.h"
#include "records/storeconf.h"
#include "support/pgcluster.h"
#include "support/testmain.h"
#include "winrig.h"

#include <QLabel>

// Takes one PostgreSQL cluster through running, stopped and running again, and checks the status
// bar label after each change. The cluster is started once for the class. The test creates a
// database on it and hands its URI over in the environment before the window is built, and cleanup
// removes that variable again.
class TestRecServerWin : public QObject {
  Q_OBJECT
  PgCluster pg;

 private Q_SLOTS:
  void initTestCase() {
    current_lang().setup(0);
    QString error;
    if (!pg.start(&error)) {
      // A cluster that does not start skips the tests only where PgCluster allows it; otherwise
      // the run fails.
      if (PgCluster::may_skip()) QSKIP(qPrintable(QStringLiteral("no PostgreSQL: ") + error));
      QFAIL(qPrintable(error));
    }
  }
  void cleanup() { qunsetenv(records::ENV_RECORDS); }

  void state_in_the_status_bar() {
    const QString uri = pg.create_db(QStringLiteral("win"));
    QVERIFY(!uri.isEmpty());
    qputenv(records::ENV_RECORDS, uri.toUtf8());
    WinRig rig;
    MainWin& w = *rig.win;
    QVERIFY(w.store);
    QVERIFY(w.lbRecords);
    const QString up = fent(QStringLiteral("REC_SERVER_UP"));
    QVERIFY2(rig.pump([&] { return w.lbRecords->text() == up; }, 20000), qPrintable(w.lbRecords->text()));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.lbRecords->isVisible());
    // A clipped label would still compare equal by its text, so the width is measured too.
    QVERIFY2(w.lbRecords->width() >= w.lbRecords->fontMetrics().horizontalAdvance(up),
             qPrintable(QString::number(w.lbRecords->width())));
    QVERIFY(w.statusBar()->rect().contains(w.lbRecords->geometry()));
    QVERIFY(pg.stop());
    records::HistoryEntry e;
    e.time = QDateTime::currentDateTime();
    e.sn = QStringLiteral("SN-AWAY");
    e.op = QString::fromLatin1(records::HIST_OP_CNT_WRITE);
    e.result = QString::fromLatin1(records::HIST_RES_CONFIRMED);
    QString error;
    // The server is stopped here, yet record must succeed and leave the row waiting.
    QVERIFY2(w.store->record(e, &error), qPrintable(error));
    // Only the opening words and the difference from the connected text are checked.
    QVERIFY2(rig.pump(
                 [&] {
                   return w.lbRecords->text().startsWith(QStringLiteral("Records server")) && w.lbRecords->text() != up;
                 },
                 20000),
             qPrintable(w.lbRecords->text()));
    QVERIFY(pg.restart());
    QVERIFY2(rig.pump([&] { return w.lbRecords->text() == up; }, 30000), qPrintable(w.lbRecords->text()));
  }
};
VANTOR_TEST(TestRecServerWin)
#include "test_recserver.moc"

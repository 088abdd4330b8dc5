// The tool list's closed box beside the login label: as wide as its item
// needs, so a login never cuts it; cut in the middle only when its room is
// smaller all the same, its popup showing items whole.

#include "i18n/lang.h"
#include "mainwin/connsel.h"
#include "support/testmain.h"
#include "winrig.h"

#include <QAbstractItemView>
#include <QLabel>

using toolsim::SimTool;

class TestConnSel : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }

  void a_login_never_cuts_the_item_data() {
    QTest::addColumn<int>("level");
    QTest::newRow("Maintainer") << int(PERM_MAINTAIN);
    QTest::newRow("top level, the longest role") << int(PERM_SUPER);
  }
  void a_login_never_cuts_the_item() {
    // (The bar wide enough: the whole item. Crowded: cut in the middle.)
    QFETCH(int, level);
    WinRig rig([](MainWinOptions& o) {
      o.arp_lookup = [](const QString&) { return std::optional<QString>(QStringLiteral("02:a0:b0:c0:d0:01")); };
    });
    MainWin& w = *rig.win;
    w.resize(900, 600);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    QVERIFY(rig.pump([&] { return w.ui->cbxConnSel->itemText(0).contains(QStringLiteral("02:a0")); }));
    const QString item = w.ui->cbxConnSel->itemText(0);
    QCOMPARE(item, c->cid + QStringLiteral(" (02:a0:b0:c0:d0:01) · SIM00001"));
    rig.login(level);
    QVERIFY(!w.ui->lbUser->text().isEmpty());
    QCoreApplication::processEvents();
    w.centralWidget()->layout()->activate();
    w.ui->wxNavbar->layout()->activate();
    // Whole when the bar has the room; else cut in the middle, never below
    // its least width, both ends in view.
    QComboBox* cbx = w.ui->cbxConnSel;
    QVERIFY(cbx->width() >= CONN_SEL_LEAST_WIDTH);
    const QString shown = conn_sel_shown_text(cbx);
    if (cbx->width() >= cbx->sizeHint().width()) QCOMPARE(shown, item);
    QVERIFY2(shown == item || (shown.contains(QChar(0x2026)) && shown.startsWith(c->cid.left(10)) &&
                               shown.endsWith(QStringLiteral("SIM00001"))),
             qPrintable(shown));
    // The role is shown whole beside it.
    QVERIFY(w.ui->lbUser->width() >= w.ui->lbUser->sizeHint().width());
    QCOMPARE(w.ui->cbxConnSel->view()->textElideMode(), Qt::ElideNone);
    w.close();
  }

  // With less room than the item needs, both ends stay: the connection's
  // start and the serial number.
  void narrower_than_the_item_cuts_its_middle() {
    WinRig rig;
    MainWin& w = *rig.win;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    QComboBox* cbx = w.ui->cbxConnSel;
    const QString item = cbx->itemText(0);
    QVERIFY(item.endsWith(QStringLiteral("SIM00001")));
    // At its least width a short item still shows whole.
    QVERIFY(cbx->minimumWidth() <= CONN_SEL_LEAST_WIDTH);
    cbx->resize(cbx->minimumWidth(), cbx->height());
    if (cbx->minimumWidth() < CONN_SEL_LEAST_WIDTH) QCOMPARE(conn_sel_shown_text(cbx), item);
    cbx->setMaximumWidth(150);
    fit_conn_sel_width(cbx);
    QCOMPARE(cbx->minimumWidth(), 150);
    cbx->resize(150, cbx->height());
    const QString shown = conn_sel_shown_text(cbx);
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY2(shown.startsWith(QStringLiteral("127.")), qPrintable(shown));
    QVERIFY2(shown.endsWith(item.right(2)), qPrintable(shown));
    QVERIFY(shown.size() < item.size());
  }
};
VANTOR_TEST(TestConnSel)
#include "test_connsel.moc"

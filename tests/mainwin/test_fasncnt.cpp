// The fastening counters against emulated tools: reading, the write rule,
// the maintainer's write that keeps the tool's own total, the production
// operator's direct write, the password dialog on a locked counter, the 2 s
// box and its read-back, and a rejected write.

#include "i18n/lang.h"
#include "support/testmain.h"
#include "views/pwdbox.h"
#include "winrig.h"

using toolsim::SimTool;
using toolsim::ToolFaults;

namespace {

// The counters of the write frames the tool got since `from`: (total, since maintenance).
QList<std::pair<quint32, quint32>> counter_writes(const SimTool& t, qsizetype from) {
  QList<std::pair<quint32, quint32>> out;
  for (qsizetype i = from; i < t.received.size(); ++i) {
    const QByteArray& f = t.received[i];
    if (f.size() < 18 || static_cast<unsigned char>(f[2]) != 4 || f[5] != 6) continue;  // write of block 6
    auto u32 = [&](int at) {
      quint32 v = 0;
      for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(f[at + k]);
      return v;
    };
    out.append({u32(10), u32(14)});
  }
  return out;
}

int counter_reads(const SimTool& t, qsizetype from) {
  int n = 0;
  for (qsizetype i = from; i < t.received.size(); ++i)
    if (t.received[i].size() > 5 && static_cast<unsigned char>(t.received[i][2]) == 3 && t.received[i][5] == 6) ++n;
  return n;
}

}  // namespace

class TestFasnCnt : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }

  // Maintainer logged in, the tool's total shows 1500, the tool fastens 3
  // more times, the maintainer types 0 and writes: the tool gets 0 and 1503.
  void maintainer_write_keeps_the_tools_total() {
    WinRig rig(with_deployment({{account_secret_name(PERM_MAINTAIN), QStringLiteral("mt-3")}}));
    SimTool& t = rig.tool();
    t.set_counters(1500, 420);
    QVERIFY(rig.admit(t));
    QCOMPARE(rig.win->ui->leTotCnt->text(), QStringLiteral("1500"));
    QCOMPARE(rig.win->ui->leCumCnt->text(), QStringLiteral("420"));
    QVERIFY(!rig.win->ui->btnFasnCntWrite->isEnabled());

    // The login, through the dialog as the operator makes it.
    rig.win->show();
    QTest::mouseClick(rig.win->ui->leCumCnt, Qt::LeftButton);
    QVERIFY(rig.win->pwdbox->isVisible());
    QTest::keyClicks(rig.win->pwdbox->lePwd, QStringLiteral("mt-3"));
    QTest::keyClick(rig.win->pwdbox->lePwd, Qt::Key_Return);
    QVERIFY(rig.pump([&] { return !rig.win->pwdbox->isVisible(); }, 10000));
    QCOMPARE(rig.win->ui->lbUser->text(), QStringLiteral("Maintainer"));
    QVERIFY(!rig.win->ui->leCumCnt->isReadOnly());
    QVERIFY(rig.win->ui->leTotCnt->isReadOnly());
    QVERIFY(rig.win->ui->btnFasnCntWrite->isEnabled());  // 420 <= 1500

    t.fasten(3);
    rig.win->ui->leCumCnt->setText(QStringLiteral("0"));
    const qsizetype from = t.received.size();
    rig.win->ui->btnFasnCntWrite->click();
    QCOMPARE(rig.win->loading->text->text(), QStringLiteral("Writing"));
    QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
    QCOMPARE(counter_reads(t, from), 1);  // the total was read first
    QCOMPARE(counter_writes(t, from), (QList<std::pair<quint32, quint32>>{{1503, 0}}));
    QCOMPARE(t.total_count(), quint32(1503));
    QCOMPARE(t.count_since_maint(), quint32(0));
    QCOMPARE(rig.win->loading->running, 0.0);

    // The box closes by itself after 2 s and the counters are read again.
    MsgBox* box = rig.box();
    QCOMPARE(box->msg, QStringLiteral("Fastening count update successful"));
    QCOMPARE(rig.box_timeout(box), 2000);
    QCOMPARE(box->mode_ent, QStringLiteral("MB_INFO"));
    t.fasten(2);
    rig.time_out(box);
    QVERIFY(rig.pump([&] { return rig.win->ui->leTotCnt->text() == QStringLiteral("1505"); }));
    QCOMPARE(rig.win->ui->leCumCnt->text(), QStringLiteral("2"));
    QCOMPARE(counter_reads(t, from), 2);
  }

  void write_rule_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("cum");
    QTest::addColumn<QString>("tot");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("no login") << 0 << "5"
                              << "10" << false;
    QTest::newRow("production 100 > 90") << PERM_FACTORY << "100"
                                         << "90" << false;
    QTest::newRow("production 90 <= 100") << PERM_FACTORY << "90"
                                          << "100" << true;
    QTest::newRow("equal") << PERM_FACTORY << "90"
                           << "90" << true;
    QTest::newRow("top of the range") << PERM_FACTORY << "60000000"
                                      << "60000000" << true;
    QTest::newRow("over the range") << PERM_FACTORY << "0"
                                    << "60000001" << false;
    QTest::newRow("empty") << PERM_MAINTAIN << ""
                           << "10" << false;
    QTest::newRow("maintainer") << PERM_MAINTAIN << "0"
                                << "10" << true;
  }
  void write_rule() {
    QFETCH(int, level);
    QFETCH(QString, cum);
    QFETCH(QString, tot);
    QFETCH(bool, enabled);
    WinRig rig;
    const ToolConnPtr c = rig.admit(rig.tool());
    QVERIFY(c);
    // The tool's own counters are read: another tool's never stand in for them.
    rig.win->ui->btnFasnCntRead->click();
    QVERIFY(rig.pump([&] { return rig.win->model_of(c)->counters_fresh(); }));
    if (level) rig.login(level);
    rig.win->ui->leTotCnt->setText(tot);
    rig.win->ui->leCumCnt->setText(cum);
    // The button's own state: its container follows the tool list.
    QCOMPARE(rig.win->ui->btnFasnCntWrite->isEnabledTo(rig.win->ui->wxFasnCntBtns), enabled);
  }

  // Above the maintainer level both typed values go to the tool at once.
  void production_write_sends_both_values() {
    WinRig rig;
    SimTool& t = rig.tool();
    t.set_counters(1500, 420);
    QVERIFY(rig.admit(t));
    rig.login(PERM_FACTORY);
    QVERIFY(!rig.win->ui->leTotCnt->isReadOnly());
    rig.win->ui->leTotCnt->setText(QStringLiteral("100"));
    rig.win->ui->leCumCnt->setText(QStringLiteral("90"));
    const qsizetype from = t.received.size();
    rig.win->ui->btnFasnCntWrite->click();
    QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
    QCOMPARE(counter_reads(t, from), 0);
    QCOMPARE(counter_writes(t, from), (QList<std::pair<quint32, quint32>>{{100, 90}}));
    rig.answer(rig.box(), QStringLiteral("ok"));
    QVERIFY(rig.pump([&] { return counter_reads(t, from) == 1; }));
  }

  // A click on a counter that is locked at this level asks for a password.
  void locked_counter_click_asks_for_a_password() {
    WinRig rig;
    rig.win->show();
    for (XLineEdit* le : {rig.win->ui->leCumCnt, rig.win->ui->leTotCnt}) {
      QTest::mouseClick(le, Qt::LeftButton);
      QVERIFY2(rig.win->pwdbox->isVisible(), qPrintable(le->objectName()));
      rig.win->pwdbox->close();
    }
    rig.login(PERM_MAINTAIN);
    QTest::mouseClick(rig.win->ui->leCumCnt, Qt::LeftButton);
    QVERIFY(!rig.win->pwdbox->isVisible());
    QTest::mouseClick(rig.win->ui->leTotCnt, Qt::LeftButton);
    QVERIFY(rig.win->pwdbox->isVisible());
    rig.win->pwdbox->close();
    rig.login(PERM_FACTORY);
    QTest::mouseClick(rig.win->ui->leTotCnt, Qt::LeftButton);
    QVERIFY(!rig.win->pwdbox->isVisible());
  }

  // A rejected write: "Write failed" and the spinner stops; the counters
  // keep what was read.
  void rejected_write_stops_the_spinner() {
    WinRig rig;
    SimTool& t = rig.tool(ToolFaults{.reject_writes = 5});
    t.set_counters(30, 3);
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    rig.login(PERM_CONFIG);
    rig.win->ui->leCumCnt->setText(QStringLiteral("0"));
    rig.win->ui->btnFasnCntWrite->click();
    QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
    QCOMPARE(rig.win->loading->running, 0.0);
    QCOMPARE(rig.box()->msg, QStringLiteral("Write failed\nTool ") + rig.win->tool_name(c));
    QCOMPARE(t.count_since_maint(), quint32(3));
    QCOMPARE(c->mtcnt->value("Total_Trq_Cnt").toInt(), 3);
  }

  // Read shows what the tool counts now; only the selected tool is shown.
  void read_shows_the_current_counters() {
    WinRig rig;
    SimTool& a = rig.tool();
    SimTool& b = rig.tool();
    QVERIFY(rig.admit(a));
    const ToolConnPtr cb = rig.admit(b);
    QVERIFY(cb);
    a.fasten(7);
    b.fasten(9);
    rig.win->ui->btnFasnCntRead->click();
    QCOMPARE(rig.win->loading->text->text(), QStringLiteral("Reading"));
    QVERIFY(rig.pump([&] { return rig.win->ui->leTotCnt->text() == QStringLiteral("7"); }));
    cb->request_tool_mtinfo();  // another tool's read changes nothing on screen
    QVERIFY(rig.pump([&] { return cb->mtcnt.has_value(); }));
    rig.settle();
    QCOMPARE(rig.win->ui->leTotCnt->text(), QStringLiteral("7"));
    QVERIFY(rig.spinner_down());
  }
};
VANTOR_TEST(TestFasnCnt)
#include "test_fasncnt.moc"

// Why a control is off: each enable rule gives its reason (empty when the
// control may be used), the control shows it as its tooltip and, for the
// Write buttons, as the line under their group; the password dialog says
// what it opened for; the records menu follows the levels.

#include "i18n/lang.h"
#include "mainwin/rules.h"
#include "support/testmain.h"
#include "winrig.h"

#include <QMenu>
#include <QToolButton>

using rules::RecordsAct;
using toolsim::SimTool;

namespace {

// A model of a tool whose blocks were read: its series `series`, counters
// fresh, `writes` spec writes confirmed.
std::unique_ptr<tool::ToolModel> read_model(qint64 series = 1, int writes = 0) {
  // Nothing is read over a link: the fields the rules look at are set by hand. The counter map
  // stays empty because counter_write gets both counts as arguments and asks the model only
  // whether its counters are fresh.
  auto m = std::make_unique<tool::ToolModel>(nullptr);
  MdMap spec;
  // The series that factory_reset compares with the selected one: a model of series 1 asked about
  // series 2 gives WHY_SERIES_MISMATCH.
  spec.insert(QStringLiteral("Type_Num"), MdValue(series));
  m->spec = spec;
  m->spec_state = tool::Fresh::Fresh;
  m->counters = MdMap();
  m->cnt_state = tool::Fresh::Fresh;
  m->confirmed_spec_writes = writes;
  return m;
}

// One row of the rule table. The rule is a callable, so it runs inside the loop and gets the two
// shared models as plain pointers. Rows that need another model capture it by reference, so that
// model has to outlive the loop.
struct RuleCase {
  const char* name;
  std::function<Why(const tool::ToolModel* read, const tool::ToolModel* unread)> rule;
  QString key;  // empty: allowed
};

}  // namespace

// Tests the enable rules first as plain functions over hand-made models, then as texts in three
// languages, and last through the controls of a window with a simulated tool. The window tests
// look at tooltips, the lines under the groups, the password dialog and the menus, which must
// agree with what the rules return.
class TestRules : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }
  // The language is shared by the whole process and some tests switch it. Resetting it here also
  // covers a test that stopped early at a failed check; otherwise the English texts expected by
  // the next one would not match.
  void cleanup() { current_lang().setup(0); }

  // Every rule, case by case: the reason it gives, and allowed exactly when
  // there is none.
  void rule_gives_its_reason() {
    const auto read = read_model(1, 0);
    const auto written = read_model(1, 1);
    auto unread = std::make_unique<tool::ToolModel>(nullptr);
    // Read once and then marked as changed, so it has counters that are no longer fresh. The rule
    // must refuse it with the same key as a model that was never read.
    auto stale = read_model(1, 0);
    stale->counters_changed();
    // Refused rows are paired with allowed ones to pin down the limits. A cumulative count of 3
    // against a total of 2 is refused while 2 against 2 passes, so equal counts are fine. For the
    // start, PERM_FACTORY without the lever calibration is refused, level 0 with it passes, and
    // PERM_CONFIG passes without it.
    const std::vector<RuleCase> cases{
        {"counter: no tool", [](auto, auto) { return rules::counter_write(nullptr, 1, 2, true); }, "WHY_NO_TOOL"},
        {"counter: no login", [](auto r, auto) { return rules::counter_write(r, 1, 2, false); }, "WHY_LEVEL"},
        {"counter: cumulative above total", [](auto r, auto) { return rules::counter_write(r, 3, 2, true); },
         "WHY_CUM_ABOVE_TOT"},
        {"counter: equal counts", [](auto r, auto) { return rules::counter_write(r, 2, 2, true); }, ""},
        {"counter: an entry no count", [](auto r, auto) { return rules::counter_write(r, std::nullopt, 2, true); },
         "WHY_CNT_INVALID"},
        {"counter: never read", [](auto, auto u) { return rules::counter_write(u, 1, 2, true); }, "WHY_CNT_NOT_READ"},
        {"counter: changed since read", [&](auto, auto) { return rules::counter_write(stale.get(), 1, 2, true); },
         "WHY_CNT_NOT_READ"},
        {"reset: no tool", [](auto, auto) { return rules::factory_reset(nullptr, 1); }, "WHY_NO_TOOL"},
        {"reset: block not read", [](auto, auto u) { return rules::factory_reset(u, 1); }, "WHY_SPEC_NOT_READ"},
        {"reset: before a confirmed write", [](auto r, auto) { return rules::factory_reset(r, 1); },
         "WHY_NO_SPEC_WRITE"},
        {"reset: other series selected", [&](auto, auto) { return rules::factory_reset(written.get(), 2); },
         "WHY_SERIES_MISMATCH"},
        {"reset: after a confirmed write", [&](auto, auto) { return rules::factory_reset(written.get(), 1); }, ""},
        {"start: no tool", [](auto, auto) { return rules::proc_start(nullptr, PERM_SUPER, true, true); },
         "WHY_NO_TOOL"},
        {"start: before the lever calibration",
         [](auto r, auto) { return rules::proc_start(r, PERM_FACTORY, false, true); }, "WHY_LEVER_FIRST"},
        {"start: lever done", [](auto r, auto) { return rules::proc_start(r, 0, true, true); }, ""},
        {"start: configuration level without lever",
         [](auto r, auto) { return rules::proc_start(r, PERM_CONFIG, false, true); }, ""},
        {"start: entries missing", [](auto r, auto) { return rules::proc_start(r, PERM_CONFIG, true, false); },
         "WHY_RUN_ENTRIES"},
        {"set: entries missing", [](auto r, auto) { return rules::meas_set(r, false); }, "WHY_POINT_ENTRIES"},
        {"set: no tool", [](auto, auto) { return rules::meas_set(nullptr, true); }, "WHY_NO_TOOL"},
        {"spec write: no series", [](auto r, auto) { return rules::spec_write(r, false, true, true); },
         "WHY_NO_SERIES"},
        {"spec write: model", [](auto r, auto) { return rules::spec_write(r, true, false, true); }, "WHY_MODEL_NAME"},
        {"spec write: serial", [](auto r, auto) { return rules::spec_write(r, true, true, false); }, "WHY_SN_NAME"},
        {"spec write: all there", [](auto r, auto) { return rules::spec_write(r, true, true, true); }, ""},
        {"level: below", [](auto, auto) { return rules::level(PERM_MAINTAIN, PERM_FACTORY); }, "WHY_LEVEL"},
        {"level: reached", [](auto, auto) { return rules::level(PERM_CONFIG, PERM_FACTORY); }, ""},
        {"records: no login", [](auto r, auto) { return rules::records(RecordsAct::Menu, r, 0); }, "WHY_LEVEL"},
        {"records: restore at production",
         [](auto r, auto) { return rules::records(RecordsAct::ParamSetRestore, r, PERM_FACTORY); }, "WHY_LEVEL"},
        {"records: report without a tool",
         [](auto, auto) { return rules::records(RecordsAct::CaliReport, nullptr, PERM_SUPER); }, "WHY_NO_TOOL"},
        {"records: history without a tool",
         [](auto, auto) { return rules::records(RecordsAct::History, nullptr, PERM_MAINTAIN); }, ""},
    };
    for (const RuleCase& c : cases) {
      const Why why = c.rule(read.get(), unread.get());
      // The first row that fails ends the test, so the message carries the row's name and the key
      // it really gave.
      QVERIFY2(why.key == c.key, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name), why.key)));
      QVERIFY2(why.ok() == c.key.isEmpty(), c.name);
      QVERIFY2(why.text().isEmpty() == c.key.isEmpty(), c.name);
      if (!why.ok()) QVERIFY2(why.text() != why.key, c.name);  // a glossary text, not the bare key
    }
  }

  // The level's name stays "Producer" in all three languages; only the sentence around it is
  // translated.
  void reason_texts_data() {
    QTest::addColumn<int>("lang");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("cum");
    QTest::newRow("English") << 0 << "Needs the Producer level"
                             << "The cumulative count is above the total count";
    QTest::newRow("Traditional Chinese") << 1 << "需要Producer等級"
                                         << "累計次數大於總次數";
    QTest::newRow("Simplified Chinese") << 2 << "需要Producer等级"
                                        << "累计次数大于总次数";
  }
  // The level asked about is one that falls short, PERM_MAINTAIN against PERM_FACTORY, so the text
  // has to name the level needed and not the one held. The language must be set before the rules
  // are asked for their text.
  void reason_texts() {
    QFETCH(int, lang);
    QFETCH(QString, level);
    QFETCH(QString, cum);
    current_lang().setup(lang);
    QCOMPARE(rules::level(PERM_MAINTAIN, PERM_FACTORY).text(), level);
    QCOMPARE(rules::counter_refusal(tool::CounterRefusal::CumAboveTotal).text(), cum);
  }

  // The window's controls carry their rule's reason: the counter Write when
  // the cumulative count is above the total (and the line under the group),
  // Start before the lever calibration, Factory Reset before a confirmed
  // write; and they lose it once the rule holds.
  void controls_show_their_reason() {
    WinRig rig;
    MainWin& w = *rig.win;
    QCOMPARE(w.ui->btnVerRead->toolTip(), QStringLiteral("No tool selected"));
    QVERIFY(!w.ui->btnVerRead->isEnabled());
    // No tool is selected here either, but this button depends on the login, so the level is the
    // reason it gives.
    QCOMPARE(w.ui->btnSpecOpen->toolTip(), QStringLiteral("Needs the § 設定人員 level"));
    SimTool& t = rig.tool();
    QVERIFY(rig.admit(t));
    rig.settle();
    QVERIFY(w.ui->btnVerRead->toolTip().isEmpty());

    // The tool has been admitted and settled, which leaves the missing login as the reason.
    QCOMPARE(w.ui->btnFasnCntWrite->toolTip(), QStringLiteral("Needs the Maintainer level"));
    rig.login(PERM_FACTORY);
    QVERIFY(w.ui->btnFasnCntWrite->isEnabled());
    QVERIFY(w.ui->btnFasnCntWrite->toolTip().isEmpty());
    // isHidden reports the label's own state. isVisible would also be false whenever a parent is
    // not shown, and would prove nothing here.
    QVERIFY(w.findChild<QLabel*>("lbFasnCntWhy")->isHidden());
    // One more than whatever total the tool reported, so a total of 10 would give 11. This breaks
    // the rule without the test knowing the simulated counts.
    w.ui->leCumCnt->setText(QString::number(w.ui->leTotCnt->text().toLongLong() + 1));
    QVERIFY(!w.ui->btnFasnCntWrite->isEnabled());
    QCOMPARE(w.ui->btnFasnCntWrite->toolTip(), QStringLiteral("The cumulative count is above the total count"));
    auto* line = w.findChild<QLabel*>("lbFasnCntWhy");
    QVERIFY(!line->isHidden());
    QCOMPARE(line->text(), w.ui->btnFasnCntWrite->toolTip());
    // A language change says it again in the new language.
    w.change_lang(1);
    QCOMPARE(w.ui->btnFasnCntWrite->toolTip(), QStringLiteral("累計次數大於總次數"));
    QCOMPARE(line->text(), QStringLiteral("累計次數大於總次數"));
    // Back to English, because the tooltips compared further down are written out in English.
    w.change_lang(0);

    // All three run entries are filled in first, so that the lever calibration is the only thing
    // still missing at the Producer level.
    w.ui->leProcRevAng->setText(QStringLiteral("360"));
    w.ui->leProcSp->setText(QStringLiteral("800"));
    w.ui->leProcTor->setText(QStringLiteral("5"));
    QVERIFY(!w.ui->btnProcAct->isEnabled());
    QCOMPARE(w.ui->btnProcAct->toolTip(), QStringLiteral("Run the lever calibration (press, then release) first"));
    // The level is raised next, and PERM_CONFIG may start without the lever calibration. With the
    // torque cleared, the missing entry is then the one reason left, and typing it again must
    // enable the button.
    w.ui->leProcTor->clear();
    rig.login(PERM_CONFIG);
    QCOMPARE(w.ui->btnProcAct->toolTip(), fent(QStringLiteral("WHY_RUN_ENTRIES")));
    w.ui->leProcTor->setText(QStringLiteral("5"));
    QVERIFY(w.ui->btnProcAct->isEnabled());
    QVERIFY(w.ui->btnProcAct->toolTip().isEmpty());

    // The level is high enough by now, but no spec write has been confirmed, so the reset stays
    // off until the write at the end of this test.
    QVERIFY(!w.ui->btnToolReset->isEnabled());
    QCOMPARE(w.ui->btnToolReset->toolTip(), QStringLiteral("Needs a spec write the tool confirmed"));
    // An empty serial number blocks the spec write, and the line under the group has to say the
    // same as the button's tooltip.
    w.ui->leSn->clear();
    QCOMPARE(w.ui->btnSpecWrite->toolTip(), fent(QStringLiteral("WHY_SN_NAME")));
    QCOMPARE(w.findChild<QLabel*>("lbSpecWhy")->text(), fent(QStringLiteral("WHY_SN_NAME")));
    w.ui->leModel->setText(QStringLiteral("M1"));
    w.ui->leSn->setText(QStringLiteral("S1"));
    QVERIFY(w.findChild<QLabel*>("lbSpecWhy")->isHidden());
    rig.click_spec_write();
    QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
    rig.answer(rig.box(), QStringLiteral("ok"));
    // The tool's confirmation enables the reset and does not come at once, so the event loop is
    // run until the button changes.
    QVERIFY(rig.pump([&] { return w.ui->btnToolReset->isEnabled(); }));
    QVERIFY(w.ui->btnToolReset->toolTip().isEmpty());
  }

  // Each place that asks for a password says what for and which level.
  void password_dialog_says_what_for_data() {
    QTest::addColumn<int>("lang");
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("text");
    QTest::newRow("count since maintenance") << 0 << "cum"
                                             << "Counter write needs the Maintainer level";
    QTest::newRow("total count") << 0 << "tot"
                                 << "Total count write needs the Producer level";
    QTest::newRow("spec catalogue") << 0 << "spec"
                                    << "Editing the spec catalogue needs the § 設定人員 level";
    QTest::newRow("total count, Traditional") << 1 << "tot"
                                              << "寫入總次數需要Producer等級";
    QTest::newRow("spec catalogue, Simplified") << 2 << "spec"
                                                << "编辑规格设定档需要§ 設定人員等级";
  }
  // Calls the window's own slots with nobody logged in, so each one has to open the password
  // dialog with its purpose. The same dialog is then used for a wrong password and for an opening
  // without a purpose.
  void password_dialog_says_what_for() {
    QFETCH(int, lang);
    QFETCH(QString, where);
    QFETCH(QString, text);
    WinRig rig;
    MainWin& w = *rig.win;
    w.change_lang(lang);
    if (where == "cum") w.on_cumcnt_clicked();
    else if (where == "tot") w.on_totcnt_clicked();
    else w.on_specopen_clicked();
    QVERIFY(w.pwdbox->isVisible());
    QCOMPARE(w.pwdbox->lbPwdFor->text(), text);
    QVERIFY(!w.pwdbox->lbPwdFor->isHidden());
    // A wrong password still closes it without a message.
    QTest::keyClicks(w.pwdbox->lePwd, QStringLiteral("wrong"));
    w.pwdbox->btnConfirm->click();
    // The password check may finish after the click has returned, so the dialog is given time to
    // close before the permit is read.
    QTRY_VERIFY_WITH_TIMEOUT(!w.pwdbox->isVisible(), 10000);
    QCOMPARE(w.useracc->permit, 0);
    QVERIFY(rig.boxes().isEmpty());
    // Opened without a purpose, the line is gone.
    w.pwdbox->open();
    // The dialog object is reused, so the purpose of the earlier opening must not be left standing
    // in this one.
    QVERIFY(w.pwdbox->lbPwdFor->isHidden());
    w.pwdbox->close();
  }

  // The records menu: from the Maintainer level up; restore and the
  // capability study at the level that edits the spec; the spec table's
  // menu keeps its entries and its own rules.
  void records_menu_by_level_data() {
    // The rows lie on both sides of the two limits tested below, PERM_MAINTAIN for the menu itself
    // and PERM_CONFIG for the restore and the capability study.
    QTest::addColumn<int>("level");
    QTest::newRow("no login") << 0;
    QTest::newRow("Maintainer") << int(PERM_MAINTAIN);
    QTest::newRow("Producer") << int(PERM_FACTORY);
    QTest::newRow("configuration") << int(PERM_CONFIG);
    QTest::newRow("top") << int(PERM_SUPER);
  }
  void records_menu_by_level() {
    QFETCH(int, level);
    WinRig rig;
    MainWin& w = *rig.win;
    SimTool& t = rig.tool();
    QVERIFY(rig.admit(t));
    rig.settle();
    // Level 0 stands for nobody logged in, so no login is made for it.
    if (level) rig.login(level);
    auto* btn = w.findChild<QToolButton*>(QStringLiteral("btnRecords"));
    QVERIFY(btn);
    QCOMPARE(btn->text(), QStringLiteral("Records"));
    QCOMPARE(btn->isEnabled(), level >= PERM_MAINTAIN);
    // The tooltip holds only a reason for being off, so it is empty exactly when the button is
    // enabled.
    QCOMPARE(btn->toolTip().isEmpty(), level >= PERM_MAINTAIN);
    QMenu* menu = btn->menu();
    QVERIFY(menu);
    // The menu is never opened on screen. Sending the signal by hand stands in for that, and the
    // states of its actions are read only afterwards.
    emit menu->aboutToShow();
    const QList<QAction*> acts = menu->actions();
    for (QAction* a : {w.actHistory, w.actCaliReport, w.actParamSetSave, w.actParamSetCompare}) {
      QVERIFY2(acts.contains(a), qPrintable(a->objectName()));
      QCOMPARE(a->isEnabled(), level >= PERM_MAINTAIN);
    }
    // At the Producer level, for example, the four actions above are on while these two are off
    // and name the configuration level as the reason.
    for (QAction* a : {w.actParamSetRestore, w.actCapStudy}) {
      QVERIFY2(acts.contains(a), qPrintable(a->objectName()));
      QCOMPARE(a->isEnabled(), level >= PERM_CONFIG);
      if (!a->isEnabled()) QCOMPARE(a->toolTip(), rules::level(level, PERM_CONFIG).text());
    }
    QCOMPARE(w.actHistory->text(), fent(QStringLiteral("ACT_HISTORY")));

    // The spec table's menu still has every entry, with its own rules.
    emit w.spec_menu->aboutToShow();
    // Both menus share the same action objects, so an action's state depends on which menu was
    // announced last. With no login the records menu has just turned the restore off, and the spec
    // table's menu must turn it on again by its own rules. The two checks after this loop
    // therefore have to follow the second signal, and they hold at every level in the table.
    for (QAction* a : {w.actHistory, w.actCaliReport, w.actCapStudy, w.actCertInfo, w.actParamSetSave,
                       w.actParamSetCompare, w.actParamSetRestore})
      QVERIFY2(w.spec_menu->actions().contains(a), qPrintable(a->objectName()));
    QVERIFY(w.actCaliReport->isEnabled());
    QVERIFY(w.actParamSetRestore->isEnabled());
  }
};
VANTOR_TEST(TestRules)
#include "test_rules.moc"

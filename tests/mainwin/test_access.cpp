// Access levels and the factory reset: what each login unlocks, the first
// configuration login's layout, move and resize and its one write of the
// test-mode setting, and the reset with its warning.

#include "i18n/lang.h"
#include "mainwin/winplace.h"
#include "qtx/utils.h"
#include "support/testmain.h"
#include "views/pwdbox.h"
#include "winrig.h"

#include <QScreen>

using toolsim::SimTool;

namespace {

int frames_with_id(const SimTool& t, qsizetype from, int msgid) {
  int n = 0;
  for (qsizetype i = from; i < t.received.size(); ++i)
    if (t.received[i].size() > 2 && static_cast<unsigned char>(t.received[i][2]) == msgid) ++n;
  return n;
}

}  // namespace

// A spec write to the selected tool, confirmed and read back: what enables
// its factory reset.
void confirmed_write(WinRig& rig) {
  const ToolConnPtr c = rig.win->selected_conn();
  QVERIFY(c);
  rig.win->ui->leModel->setText(QStringLiteral("M1"));
  rig.win->ui->leSn->setText(QStringLiteral("S1"));
  rig.click_spec_write();
  QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
  rig.answer(rig.box(), QStringLiteral("ok"));
  QVERIFY(rig.pump([&] { return rig.win->model_of(c)->spec_fresh(); }));
  rig.settle();
}

// Where the first configuration login puts a window that was at `before`:
// 1200 x 800 about its old centre, kept inside the screen's available area.
static QRect config_place(const MainWin& w, const QRect& before) {
  const QRect want(before.x() - (1200 - before.width()) / 2, before.y() - (800 - before.height()) / 2, 1200, 800);
  return winplace::fit_into(want, w.screen()->availableGeometry(), w.minimumSizeHint().expandedTo(w.minimumSize()));
}

class TestAccess : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }

  void each_level_unlocks_its_functions_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("role");
    QTest::newRow("maintainer") << PERM_MAINTAIN << "Maintainer";
    QTest::newRow("producer") << PERM_FACTORY << "Producer";
    QTest::newRow("configuration") << PERM_CONFIG << QString::fromUtf8("§ 設定人員");
    QTest::newRow("top") << PERM_SUPER << QString::fromUtf8("§ 開發人員");
  }
  void each_level_unlocks_its_functions() {
    QFETCH(int, level);
    QFETCH(QString, role);
    WinRig rig(with_deployment({{QString::fromLatin1(SECRET_TESTMODE), QStringLiteral("tm-code")}}));
    MainWin& w = *rig.win;
    QVERIFY(w.ui->lbUser->text().isEmpty());
    const QRect before = w.geometry();
    rig.login(level);
    QCOMPARE(w.ui->lbUser->text(), role);
    QCOMPARE(w.ui->leCumCnt->isReadOnly(), level < PERM_MAINTAIN);
    QCOMPARE(w.fasncnt_writable, level >= PERM_MAINTAIN);
    QCOMPARE(w.ui->leTotCnt->isReadOnly(), level < PERM_FACTORY);
    const bool config = level >= PERM_CONFIG;
    QCOMPARE(w.ui->wxMainSpec->isHidden(), !config);
    QCOMPARE(w.ui->btnSpecReload->isHidden(), !config);
    QCOMPARE(w.ui->btnSpecReload->isEnabled(), config);
    for (QLineEdit* le : {w.ui->leMeasAdc1, w.ui->leMeasAdc2, w.ui->leMeasAdc3}) QCOMPARE(le->isReadOnly(), !config);
    QCOMPARE(w.ui->btnSpecOpen->text(), config ? QStringLiteral("Edit Config") : QString::fromUtf8("？"));
    QCOMPARE(w.ui->btnSpecOpen->styleSheet().isEmpty(), config);
    QCOMPARE(w.geometry(), config ? config_place(w, before) : before);
    const JsonConf saved(rig.dir.filePath("config.json"));
    if (!config) QVERIFY(!saved.contains("testmode"));
    if (level == PERM_CONFIG) QVERIFY(saved.get("testmode") == JsonConf::json(false));
    if (level == PERM_SUPER)
      QCOMPARE(QString::fromStdString(saved.get("testmode").get<std::string>()), w.deploy->testmode_token());
    QCOMPARE(w.loading->line_length, level == PERM_SUPER ? 40 : 24);
    QVERIFY(!QString::fromUtf8(JsonConf::dumps(saved.data)).contains("tm-code"));  // the code is never stored
  }

  // A top-level login makes the next start a test-mode start.
  void top_level_login_turns_test_mode_on_for_the_next_start() {
    const auto deploy = with_deployment({{QString::fromLatin1(SECRET_TESTMODE), QStringLiteral("tm-code")}});
    QTemporaryDir keep;
    QString config;
    {
      WinRig rig(deploy);
      rig.login(PERM_SUPER);
      QVERIFY(rig.win->conf->flush());  // the copy is taken of what is on disk
      QFile::copy(rig.dir.filePath("config.json"), keep.filePath("config.json"));
      QFile::copy(rig.dir.filePath("deploy.json"), keep.filePath("deploy.json"));
    }
    WinRig again([&](MainWinOptions& o) {
      o.config_path = keep.filePath("config.json");
      o.deploy_path = keep.filePath("deploy.json");
    });
    QVERIFY(again.win->testmode);
    QVERIFY(!again.win->ui->wxMainSpec->isHidden());
  }

  // At 900 x 600 and (300, 200) the first configuration login grows the
  // window about its centre towards 1200 x 800 at (150, 100), as far as the
  // screen shows; a second one changes neither the window nor the setting.
  void configuration_login_moves_and_resizes_once() {
    WinRig rig;
    MainWin& w = *rig.win;
    w.move(300, 200);
    QCOMPARE(w.size(), QSize(900, 600));
    const QRect before = w.geometry();
    rig.login(PERM_CONFIG);
    QCOMPARE(w.geometry(), config_place(w, before));
    QVERIFY(w.screen()->availableGeometry().contains(w.geometry()) ||
            w.width() > w.screen()->availableGeometry().width());
    QVERIFY(JsonConf(rig.dir.filePath("config.json")).get("testmode") == JsonConf::json(false));

    w.conf->set("testmode", "kept");
    w.move(400, 300);
    w.resize(1000, 700);
    rig.login(PERM_CONFIG);
    QCOMPARE(w.pos(), QPoint(400, 300));
    QCOMPARE(w.size(), QSize(1000, 700));
    QCOMPARE(JsonConf(rig.dir.filePath("config.json")).get_text("testmode").value_or(""), QStringLiteral("kept"));
  }

  // Outside test mode, a top-level login after a configuration login in the
  // same run leaves the setting false and the spinner small.
  void top_level_after_configuration_keeps_testmode_off() {
    WinRig rig(with_deployment({{QString::fromLatin1(SECRET_TESTMODE), QStringLiteral("tm-code")}}));
    rig.login(PERM_CONFIG);
    Spinner* spinner = rig.win->loading;
    rig.login(PERM_SUPER);
    QVERIFY(JsonConf(rig.dir.filePath("config.json")).get("testmode") == JsonConf::json(false));
    QCOMPARE(rig.win->loading, spinner);
    QCOMPARE(rig.win->loading->line_length, 24);
    QCOMPARE(rig.win->ui->lbUser->text(), QString::fromUtf8("§ 開發人員"));
    // A lower login afterwards changes only the user label.
    rig.login(PERM_MAINTAIN);
    QCOMPARE(rig.win->ui->lbUser->text(), QStringLiteral("Maintainer"));
    QVERIFY(!rig.win->ui->leTotCnt->isReadOnly());
    QVERIFY(!rig.win->ui->wxMainSpec->isHidden());
  }

  void factory_reset_behind_its_warning_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("confirmed") << "confirm";
    QTest::newRow("cancelled") << "cancel";
    QTest::newRow("closed") << "close";
  }
  void factory_reset_behind_its_warning() {
    QFETCH(QString, answer);
    WinRig rig;
    SimTool& t = rig.tool();
    set_tool_block2(t, {{"s32TrqADCAry0", 700}});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    // A confirmed spec write is what enables the button.
    confirmed_write(rig);
    QVERIFY(!rig.win->ui->btnToolReset->isHidden());
    QVERIFY(rig.win->ui->btnToolReset->isEnabled());

    const qsizetype from = t.received.size();
    rig.win->ui->btnToolReset->click();
    MsgBox* box = rig.box();
    QVERIFY(box);
    // The warning names the tool it resets.
    QCOMPARE(box->msg, fent(QStringLiteral("FACTORY_RESET_WARN")) + QStringLiteral("\n\n") +
                           fent(QStringLiteral("TOOL")) + QLatin1Char(' ') + rig.win->tool_name(c));
    QCOMPARE(box->windowTitle(), QStringLiteral("Warning"));  // no heading of its own
    QCOMPARE(box->mode_ent, QStringLiteral("MB_WARN"));
    QCOMPARE(rig.btn_names(box), (QStringList{"confirm", "cancel"}));
    QCOMPARE(box->buttons().first()->text(), QStringLiteral("Factory Reset"));
    // Enter never resets a tool: Cancel is the default.
    QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()), box->buttons().last());
    QCOMPARE(rig.btn_names(box).last(), QStringLiteral("cancel"));
    QVERIFY(!box->timer);
    QCOMPARE(box->pos(), qtx::calc_move_xy(box, rig.win.get(), {0.5, 0.45}));
    rig.settle();
    QCOMPARE(frames_with_id(t, from, 21), 0);  // nothing before the answer

    if (answer == "close") box->close();
    else rig.answer(box, answer);
    if (answer != "confirm") {
      rig.settle();
      QCOMPARE(frames_with_id(t, from, 21), 0);
      QCOMPARE(t.resets, 0);
      QCOMPARE(rig.win->loading->running, 0.0);
      return;
    }
    QCOMPARE(rig.win->loading->text->text(), QStringLiteral("Factory Reset"));
    QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
    QCOMPARE(t.resets, 1);
    QCOMPARE(tool_block2(t).value("s32TrqADCAry0").toInt(), 558);  // back to the factory value
    QCOMPARE(rig.win->loading->running, 0.0);
    QCOMPARE(rig.box()->msg, QStringLiteral("Factory reset done"));
    QCOMPARE(rig.box_timeout(rig.box()), 2000);
    rig.answer(rig.box(), QStringLiteral("ok"));
    rig.settle();
    QCOMPARE(frames_with_id(t, from, 3), 0);  // the tool's data is not read again here
  }

  // A confirmation after the warned tool left must not reset the tool
  // selected in its place.
  void reset_confirmed_after_the_tool_left_resets_nothing() {
    WinRig rig;
    SimTool& a = rig.tool();
    SimTool& b = rig.tool();
    QVERIFY(rig.admit(a));
    QVERIFY(rig.admit(b));
    confirmed_write(rig);
    rig.win->on_factory_reset_clicked(true);
    MsgBox* box = rig.box();
    QVERIFY(box);
    rig.sim->disconnect_tool(a);
    QVERIFY(rig.pump([&] { return rig.win->conns.size() == 1; }));
    const qsizetype from = b.received.size();
    rig.answer(box, QStringLiteral("confirm"));
    rig.settle();
    QCOMPARE(frames_with_id(b, from, 21), 0);
    QCOMPARE(b.resets, 0);
    QCOMPARE(rig.win->loading->running, 0.0);
  }
};
VANTOR_TEST(TestAccess)
#include "test_access.moc"

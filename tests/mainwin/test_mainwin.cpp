#include "base/env.h"
#include "base/jsonconf.h"
#include "base/noter.h"
#include "base/secrets.h"
#include "catalogue/speccfg.h"
#include "link/tcpserv.h"
#include "link/tool_conn_manager.h"
#include "mainwin/mainwin.h"
#include "qtx/spinner.h"
#include "support/capture.h"
#include "support/testmain.h"
#include "toolsim/toolsim_engine.h"

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The window with its own settings file, an ephemeral tool port and no
// capture of the test's output.
class TestMainWin : public QObject {
  Q_OBJECT

  QTemporaryDir dir;
  std::unique_ptr<MainWin> make_win() {
    MainWinOptions o;
    o.tool_port = 0;
    o.config_path = dir.filePath("config.json");
    o.deploy_path = dir.filePath("deploy.json");
    o.speccfg_path = QStringLiteral(VANTOR_SOURCE_DIR "/assets/speccfg/spec.cfg");
    o.show = false;
    o.capture_stdio = false;
    o.delete_on_finish = false;
    auto win = std::make_unique<MainWin>(qApp, get_logger("test"), o);
    win->mainloop_timer->stop();  // the test steps the loop itself
    return win;
  }

 private Q_SLOTS:
  void init() { QFile::remove(dir.filePath("config.json")); }

  void title_clock_and_saved_language() {
    auto win = make_win();
    QCOMPARE(win->windowTitle(), QStringLiteral("Vantor v1.0.1.0"));
    QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(win->lbCurrTime->text()).hasMatch());
    // Start-up writes the chosen language back at once.
    JsonConf saved(dir.filePath("config.json"));
    const auto lang = saved.get_text("lang");
    QVERIFY(lang.has_value());
    QVERIFY(*lang == "en" || *lang == "zh_tw" || *lang == "zh_cn");
  }

  void saved_language_wins_and_unknown_becomes_english_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("want");
    QTest::newRow("zh_cn") << "zh_cn"
                           << "zh_cn";
    QTest::newRow("upper") << "ZH_TW"
                           << "zh_tw";
    QTest::newRow("german") << "de_DE"
                            << "en";
  }
  void saved_language_wins_and_unknown_becomes_english() {
    QFETCH(QString, stored);
    QFETCH(QString, want);
    {
      JsonConf c(dir.filePath("config.json"));
      c.set("lang", stored.toStdString());
    }
    auto win = make_win();
    QCOMPARE(JsonConf(dir.filePath("config.json")).get_text("lang").value_or(""), want);
  }

  void without_testmode_the_window_is_small() {
    auto win = make_win();
    QVERIFY(!win->testmode);
    QCOMPARE(win->size(), QSize(900, 600));
    QVERIFY(win->ui->wxMainSpec->isHidden());
    QVERIFY(win->ui->leMeasAdc1->isReadOnly());
  }

  // X with no tool: disabled, then the server closes and the button shows
  // O, enabled; O reopens the server and shows X again.
  void shutdown_button_states() {
    auto win = make_win();
    QVERIFY(win->serv_open());
    QCOMPARE(win->ui->btnShutdown->text(), QStringLiteral("X"));

    win->ui->btnShutdown->click();
    QVERIFY(!win->ui->btnShutdown->isEnabled());
    QVERIFY(win->serv_shutdown);
    win->mainloop();
    QVERIFY(!win->serv_open());
    QCOMPARE(win->ui->btnShutdown->text(), QStringLiteral("O"));
    QVERIFY(win->ui->btnShutdown->isEnabled());
    win->mainloop();  // stays down while the shutdown holds
    QVERIFY(!win->serv_open());

    win->ui->btnShutdown->click();
    QVERIFY(!win->serv_shutdown);
    win->mainloop();
    QVERIFY(win->serv_open());
    QCOMPARE(win->ui->btnShutdown->text(), QStringLiteral("X"));
    win->mainloop();  // polls
    QVERIFY(win->serv_open());
  }

  // The settings value turns test mode on as the deployment's one-way token
  // or as the code itself; anything else leaves the small window.
  void testmode_from_deployment_data() {
    QTest::addColumn<int>("stored");  // 0 absent, 1 false, 2 other text, 3 code, 4 token
    QTest::addColumn<bool>("on");
    QTest::newRow("absent") << 0 << false;
    QTest::newRow("false") << 1 << false;
    QTest::newRow("other text") << 2 << false;
    QTest::newRow("the code itself") << 3 << true;
    QTest::newRow("the token") << 4 << true;
  }
  void testmode_from_deployment() {
    QFETCH(int, stored);
    QFETCH(bool, on);
    Deployment d;
    QVERIFY(d.set_hash(SECRET_TESTMODE, hash_secret("t3st-code")));
    QVERIFY(d.save(dir.filePath("deploy.json")));
    {
      JsonConf c(dir.filePath("config.json"));
      if (stored == 1) c.set("testmode", false);
      if (stored == 2) c.set("testmode", "guess");
      if (stored == 3) c.set("testmode", "t3st-code");
      if (stored == 4) c.set("testmode", d.testmode_token().toStdString());
    }
    auto win = make_win();
    QFile::remove(dir.filePath("deploy.json"));
    QCOMPARE(win->testmode, on);
    QCOMPARE(win->ui->wxMainSpec->isHidden(), !on);
    QCOMPARE(win->ui->leMeasAdc1->isReadOnly(), !on);
    QCOMPARE(win->size() == QSize(900, 600), !on);
  }

  // A quick answer still shows the spinner for 0.3 s; a late one stops it at once.
  void stop_loading_keeps_the_spinner_up() {
    auto win = make_win();
    double now = 100.0;
    win->loading->clock = [&now] { return now; };
    win->loading->start();
    now += 0.1;
    win->stop_loading();
    QVERIFY(win->loading->running > 0);
    QTRY_VERIFY_WITH_TIMEOUT(win->loading->running == 0, 2000);

    win->loading->start();
    now += 1.0;
    win->stop_loading();
    QCOMPARE(win->loading->running, 0.0);
  }

  // Two tools both confirm the end of calibration mode: the server closes on
  // the tick after the second confirmation.
  void shutdown_waits_for_the_tools() {
    auto win = make_win();
    toolsim::ToolSim sim;
    sim.add_tool();
    sim.add_tool();
    sim.connect_all("127.0.0.1", *win->serv->bound_port(*win->host));
    auto step = [&] {
      sim.step(0);
      win->mainloop();
    };
    QTRY_VERIFY_WITH_TIMEOUT((step(), win->conns.size() == 2), 5000);
    win->ui->btnShutdown->click();
    QVERIFY(!win->ui->btnShutdown->isEnabled());
    QVERIFY(!win->serv_shutdown);
    QTRY_VERIFY_WITH_TIMEOUT((step(), !win->serv_open()), 5000);
    QCOMPARE(win->ui->btnShutdown->text(), QStringLiteral("O"));
    QVERIFY(win->conns.isEmpty());  // every connection was reported removed
  }

  // A tool that never confirms and then drops out no longer holds the
  // shutdown open once the other tool has confirmed.
  void shutdown_completes_when_the_silent_tool_drops() {
    auto win = make_win();
    toolsim::ToolSim sim;
    sim.add_tool();
    auto& silent = sim.add_tool();
    sim.connect_all("127.0.0.1", *win->serv->bound_port(*win->host));
    auto step = [&] {
      sim.step(0);
      win->mainloop();
    };
    QTRY_VERIFY_WITH_TIMEOUT((step(), win->conns.size() == 2), 5000);
    silent.faults.never_answer = true;
    win->ui->btnShutdown->click();
    for (int i = 0; i < 200; ++i) step();
    QVERIFY(win->serv_open());  // still waiting for the silent one
    sim.disconnect_tool(silent);
    QTRY_VERIFY_WITH_TIMEOUT((step(), !win->serv_open()), 5000);
  }

  // The shipped catalogue fills the series list; the saved series is chosen
  // again and the settings family follows it.
  void catalogue_fills_the_series_list() {
    {
      JsonConf c(dir.filePath("config.json"));
      c.set("series", 2);
    }
    auto win = make_win();
    QCOMPARE(win->ui->cbxSeries->count(), 3);
    QCOMPARE(win->ui->cbxSeries->currentData().toLongLong(), 2);
    QVERIFY(win->ui->cbxSeries->currentText().startsWith(QStringLiteral("2：")));
    QCOMPARE(win->conf->fam, QStringLiteral("s2"));
    QVERIFY(!win->ui->leSp->text().isEmpty());
    QVERIFY(win->ui->gbCaliProc->isEnabled());
    QCOMPARE(win->ui->cbxCaliNo->itemText(0), QStringLiteral("No. 4"));
    win->ui->cbxSeries->setCurrentIndex(0);
    QCOMPARE(JsonConf(dir.filePath("config.json")).get_int("series").value_or(-1), 0);
  }

  void missing_catalogue_leaves_an_empty_list() {
    MainWinOptions o;
    o.tool_port = 0;
    o.config_path = dir.filePath("config.json");
    o.speccfg_path = dir.filePath("none.cfg");
    o.show = false;
    o.capture_stdio = false;
    o.delete_on_finish = false;
    MainWin win(qApp, get_logger("test"), o);
    QCOMPARE(win.ui->cbxSeries->count(), 0);
    QVERIFY(!win.ui->gbCaliProc->isEnabled());
    QVERIFY(JsonConf(dir.filePath("config.json")).get("series").is_null());
  }

  // A run's log names the catalogue it loaded, or the failure of the load.
  void catalogue_load_is_logged_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("want");
    const QString shipped = QStringLiteral(VANTOR_SOURCE_DIR "/assets/speccfg/spec.cfg");
    QTest::newRow("shipped") << shipped
                             << QStringLiteral("  DEBUG] spec catalogue %1 loaded: %2 series")
                                    .arg(shipped)
                                    .arg(load_speccfg_csv(shipped).size());
    const QString missing = dir.filePath("none.cfg");
    QTest::newRow("missing") << missing << QStringLiteral("  ERROR] Failed to load spec config %1: ").arg(missing);
    const QString bad = dir.filePath("bad.cfg");
    QVERIFY(write_file(bad, "no catalogue\n"));
    QTest::newRow("bad") << bad << QStringLiteral("  ERROR] Failed to load spec config %1: ").arg(bad);
  }
  void catalogue_load_is_logged() {
    QFETCH(QString, path);
    QFETCH(QString, want);
    CaptureLog log(QStringLiteral("catalogue"));
    MainWinOptions o;
    o.tool_port = 0;
    o.config_path = dir.filePath("config.json");
    o.deploy_path = dir.filePath("deploy.json");
    o.speccfg_path = path;
    o.show = false;
    o.capture_stdio = false;
    o.delete_on_finish = false;
    MainWin win(qApp, log.logr, o);
    QStringList hits;
    for (const QString& l : log.lines())
      if (l.contains(QLatin1String("spec catalogue")) || l.contains(QLatin1String("spec config"))) hits << l;
    QCOMPARE(hits.size(), 1);
    if (want.endsWith(QLatin1String(": "))) {
      // A failure gives the reason after the path.
      QVERIFY2(hits.first().startsWith(want), qPrintable(hits.first()));
      QVERIFY2(hits.first().size() > want.size(), qPrintable(hits.first()));
    } else {
      QCOMPARE(hits.first(), want);
    }
  }

  void pretty_text_of_settings() {
    JsonConf::json j = JsonConf::json::object();
    j["b"] = 1;
    j["a"] = JsonConf::json::array({"x", "y"});
    QCOMPARE(MainWin::pobj(j), QStringLiteral("{\"b\":1,\"a\":[\"x\",\"y\"]}"));
    QCOMPARE(MainWin::pobj(j, true), QStringLiteral("{\"a\":[\"x\",\"y\"],\"b\":1}"));
  }
};
VANTOR_TEST(TestMainWin)
#include "test_mainwin.moc"

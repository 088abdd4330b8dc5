// A login and a start in test mode, as in a real run (the application temp
// folder, the log file, the settings file of this run), then every place the
// program writes to is searched for the typed password and the test-mode
// code: neither may appear.
#include "base/env.h"
#include "base/jsonconf.h"
#include "base/secrets.h"
#include "mainwin/mainwin.h"
#include "support/capture.h"
#include "support/testmain.h"
#include "views/pwdbox.h"
#include "views/useracc.h"

#include <QApplication>
#include <QDirIterator>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <memory>

namespace {

const QString PASSWORD = QStringLiteral("Sup3r-pw!");
const QString WRONG = QStringLiteral("n0t-It#42");
const QString CODE = QStringLiteral("T3st-c0de");

// Everything under `dir`, each file's name and content.
QString all_files(const QString& dir) {
  QString out;
  QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString f = it.next();
    out += QStringLiteral("\n==== ") + f + QLatin1Char('\n') + QString::fromUtf8(read_all(f));
  }
  return out;
}

// The texts of every console and text pane of the window.
QString pane_texts(QWidget* w) {
  QString out;
  for (auto* p : w->findChildren<QPlainTextEdit*>()) out += p->toPlainText() + QLatin1Char('\n');
  for (auto* p : w->findChildren<QTextEdit*>()) out += p->toPlainText() + QLatin1Char('\n');
  return out;
}

}  // namespace

class TestSecretsLeak : public QObject {
  Q_OBJECT
  QTemporaryDir tmp;

  std::unique_ptr<MainWin> make_win() {
    MainWinOptions o;
    o.tool_port = 0;
    o.speccfg_path = QStringLiteral(VANTOR_SOURCE_DIR "/assets/speccfg/spec.cfg");
    o.show = false;
    o.capture_stdio = false;  // the test captures standard output itself
    o.delete_on_finish = false;
    auto win = std::make_unique<MainWin>(qApp, Logr{}, o);
    win->mainloop_timer->stop();
    return win;
  }

 private Q_SLOTS:
  void initTestCase() {
    // A run of its own: temp folder, deployment file with the hashed secrets.
    const QString deploy = tmp.filePath(QStringLiteral("deploy.json"));
    Deployment d;
    QVERIFY(d.set_hash(QStringLiteral("super"), hash_secret(PASSWORD)));
    QVERIFY(d.set_hash(SECRET_TESTMODE, hash_secret(CODE)));
    QVERIFY(d.save(deploy));
    qputenv("TMPDIR", QFile::encodeName(tmp.filePath(QStringLiteral("sys"))));
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("sys"))));
    qputenv("VANTOR_DEPLOY_FILE", QFile::encodeName(deploy));
    env_init(QStringLiteral("vantor"));
    QVERIFY(env().app_temp_usable);
    QCOMPARE(env().PATH_DEPLOY, deploy);
  }

  void login_and_testmode_leave_no_secret() {
    QString printed, panes;
    {
      StdCapture out(stdout);
      StdCapture err(stderr);
      {
        auto win = make_win();
        QVERIFY(!win->testmode);
        for (const QString& typed : {WRONG, PASSWORD}) {
          win->pwdbox->open();
          QTRY_VERIFY(win->pwdbox->isVisible());
          QTest::keyClicks(win->pwdbox->lePwd, typed);
          QTest::mouseClick(win->pwdbox->btnConfirm, Qt::LeftButton);
          QTRY_VERIFY(!win->pwdbox->isVisible());
        }
        // The check may finish later (in the background): wait for its result.
        QTRY_COMPARE(win->pwdbox->permit(), PERM_SUPER);
        panes += pane_texts(win.get());
      }
      // The settings of a run that reached test mode; then a start in test mode.
      {
        JsonConf conf(env().PATH_CONFIG);
        if (!conf.get(QStringLiteral("testmode")).is_string())
          conf.set(QStringLiteral("testmode"), Deployment::load(env().PATH_DEPLOY).testmode_setting(true));
      }
      {
        auto win = make_win();
        QVERIFY(win->testmode);
        panes += pane_texts(win.get());
      }
      printed = err.text();
      printed += out.text();
    }
    const QString files = all_files(env().DPO_APP_TEMP);
    // The places searched hold what this run wrote (so the search means something).
    QVERIFY2(files.contains(QStringLiteral("config.json")) && files.contains(QStringLiteral("app.log")),
             qPrintable(files.left(400)));
    QVERIFY2(files.contains(QStringLiteral("account confirmed")), "the login left no record in the log");
    QVERIFY(printed.contains(QStringLiteral("account confirmed")));  // the log's console echo
    for (const QString& secret : {PASSWORD, WRONG, CODE}) {
      QVERIFY2(!files.contains(secret), qPrintable(QStringLiteral("settings or log hold ") + secret));
      QVERIFY2(!printed.contains(secret), qPrintable(QStringLiteral("console output holds ") + secret));
      QVERIFY2(!panes.contains(secret), qPrintable(QStringLiteral("a console pane holds ") + secret));
    }
  }
};
VANTOR_TEST(TestSecretsLeak)
#include "test_secrets_leak.moc"

#include "base/secrets.h"
#include "support/testmain.h"
#include "views/pwdbox.h"
#include "views/useracc.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <map>

namespace {

// A verifier over clear passwords, for the level rules only.
PwdVerifier table_of(std::map<QString, QString> pwds) {
  // The map is captured by value, so the verifier can outlive the call that made it. An unknown
  // name or an empty password does not match.
  return [pwds](const QString& secret, const QString& pwd) {
    const auto it = pwds.find(secret);
    return it != pwds.end() && !pwd.isEmpty() && it->second == pwd;
  };
}

const QString SUPER = account_secret_name(PERM_SUPER);
const QString CONFIG = account_secret_name(PERM_CONFIG);
const QString FACTORY = account_secret_name(PERM_FACTORY);
const QString MAINTAIN = account_secret_name(PERM_MAINTAIN);

// Key events carrying any character (QTest::keyClicks takes Latin-1 only).
void type_char(QWidget* w, const QString& ch) {
  // The key code is 0 because the entry takes the character from the event's text. sendEvent
  // delivers at once, so the entry has changed when this returns.
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, ch);
  QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, ch);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

}  // namespace

class TestPwdBox : public QObject {
  Q_OBJECT

  QTemporaryDir tmp;
  // Written in initTestCase and only read after that, so the tests do not depend on each other's
  // order.
  QString deploy_path;

 private Q_SLOTS:
  // A deployment file with three of the four passwords, hashed here.
  void initTestCase() {
    QVERIFY(tmp.isValid());
    deploy_path = tmp.filePath(QStringLiteral("deploy.json"));
    Deployment dep;
    QVERIFY(dep.set_hash(CONFIG, hash_secret(QStringLiteral("Cfg#8"))));
    QVERIFY(dep.set_hash(FACTORY, hash_secret(QStringLiteral("prod-5"))));
    QVERIFY(dep.set_hash(MAINTAIN, hash_secret(QStringLiteral("mt 3"))));
    QVERIFY(dep.save(deploy_path));
  }

  void account_table_is_fixed() {
    // The permits fall from row to row, 10, 8, 5, 3. The order matters where two accounts share a
    // password.
    const auto& t = account_table();
    QCOMPARE(t.size(), size_t(4));
    QCOMPARE(t[0].role, QStringLiteral("§ 開發人員"));
    QCOMPARE(t[0].permit, 10);
    QCOMPARE(t[1].role, QStringLiteral("§ 設定人員"));
    QCOMPARE(t[1].permit, 8);
    QCOMPARE(t[2].role, QStringLiteral("Producer"));
    QCOMPARE(t[2].permit, 5);
    QCOMPARE(t[3].role, QStringLiteral("Maintainer"));
    QCOMPARE(t[3].permit, 3);
  }

  void level_only_rises() {
    UserAcc acc(deployment_finder(deploy_path));
    QCOMPARE(acc.permit, 0);
    QCOMPARE(acc.check_pwd(QStringLiteral("mt 3"))->role, QStringLiteral("Maintainer"));
    QCOMPARE(acc.permit, 3);
    QCOMPARE(acc.check_pwd(QStringLiteral("prod-5"))->role, QStringLiteral("Producer"));
    QCOMPARE(acc.permit, 5);
    QCOMPARE(acc.roles, (QStringList{"Maintainer", "Producer"}));
    QCOMPARE(acc.check_pwd(QStringLiteral("Cfg#8"))->permit, PERM_CONFIG);
    QCOMPARE(acc.permit, 8);
    const auto again = acc.check_pwd(QStringLiteral("mt 3"));
    QVERIFY(again.has_value());
    QCOMPARE(again->permit, PERM_MAINTAIN);
    QCOMPARE(acc.permit, 8);
    QCOMPARE(acc.roles.size(), 3);
  }

  void no_match_changes_nothing_data() {
    QTest::addColumn<QString>("pwd");
    QTest::newRow("wrong") << "nope";
    QTest::newRow("empty") << "";
    QTest::newRow("case") << "CFG#8";
    // Differs from the right password by one blank at the end, so the entry must not be trimmed
    // before the check.
    QTest::newRow("longer") << "Cfg#8 ";
  }
  void no_match_changes_nothing() {
    QFETCH(QString, pwd);
    UserAcc acc(deployment_verifier(deploy_path));
    QVERIFY(!acc.check_pwd(pwd).has_value());
    QCOMPARE(acc.permit, 0);
    QVERIFY(acc.roles.isEmpty());
  }

  // An attempt tries only the configured accounts: the file has no super
  // password, so a wrong one costs three computations, not four.
  void attempt_tries_configured_accounts_only() {
    UserAcc acc(deployment_finder(deploy_path));
    const quint64 before = argon2_derivations();
    QVERIFY(!acc.check_pwd(QStringLiteral("nope")).has_value());
    QCOMPARE(argon2_derivations() - before, quint64(3));
  }

  void earlier_account_wins_a_shared_password() {
    // CONFIG stands before FACTORY in the account table, so "same" gives permit 8 and adds one
    // role, not two.
    UserAcc acc(table_of({{CONFIG, "same"}, {FACTORY, "same"}, {MAINTAIN, "other"}}));
    QCOMPARE(acc.check_pwd(QStringLiteral("same"))->role, QStringLiteral("§ 設定人員"));
    QCOMPARE(acc.roles, QStringList{QStringLiteral("§ 設定人員")});
  }

  // The super account has no password in the file: nothing ever matches it,
  // not even an empty entry.
  void unconfigured_account_never_matches() {
    const PwdVerifier verify = deployment_verifier(deploy_path);
    QVERIFY(!verify(SUPER, QString()));
    QVERIFY(!verify(SUPER, QStringLiteral("Cfg#8")));
    // A deployment file that does not exist gives a verifier that matches nothing; building it is
    // no error.
    UserAcc missing(deployment_verifier(tmp.filePath(QStringLiteral("absent.json"))));
    QVERIFY(!missing.check_pwd(QString()).has_value());
    QVERIFY(!missing.check_pwd(QStringLiteral("mt 3")).has_value());
    QCOMPARE(missing.permit, 0);
  }

  void confirm_emits_for_a_match_and_closes_always() {
    QWidget win;
    UserAcc acc(deployment_verifier(deploy_path));
    PwdBox dlg(&win, &acc);
    QSignalSpy confirmed(&dlg, &PwdBox::signal_confirmed);
    dlg.open();
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Confirm"));
    QCOMPARE(dlg.lbPwd->text(), QStringLiteral("Password"));
    QCOMPARE(dlg.btnConfirm->text(), QStringLiteral("Confirm"));
    QCOMPARE(dlg.btnCancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(dlg.lePwd->echoMode(), QLineEdit::Password);
    QCOMPARE(dlg.focusWidget(), dlg.lePwd);
    QTest::keyClicks(dlg.lePwd, QStringLiteral("prod-5"));
    QTest::keyClick(dlg.lePwd, Qt::Key_Return);  // Enter presses Confirm
    // The check runs on the worker pool: the dialog waits, disabled, meanwhile.
    QVERIFY(dlg.checking());
    QVERIFY(!dlg.btnConfirm->isEnabled());
    // Waiting this way keeps the event loop running, which the answer from the worker needs to get
    // through. The time limit is wide because checking a hash is slow.
    QTRY_COMPARE_WITH_TIMEOUT(confirmed.count(), 1, 10000);
    QCOMPARE(confirmed[0][0].value<Acc>().role, QStringLiteral("Producer"));
    QCOMPARE(dlg.permit(), PERM_FACTORY);
    QVERIFY(!dlg.isVisible());

    dlg.open();
    QCOMPARE(dlg.lePwd->text(), QString());  // never offered again
    QVERIFY(dlg.btnConfirm->isEnabled());
    QTest::keyClicks(dlg.lePwd, QStringLiteral("wrong"));
    dlg.btnConfirm->click();
    // A wrong password emits nothing, so the closing of the dialog is the only sign that the check
    // is over.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), 10000);
    QCOMPARE(confirmed.count(), 1);
    QCOMPARE(dlg.permit(), PERM_FACTORY);

    dlg.open();
    // An empty entry closes the dialog within the click itself, which is why nothing is waited for
    // here.
    dlg.btnConfirm->click();  // empty entry
    QCOMPARE(confirmed.count(), 1);
    QVERIFY(!dlg.isVisible());

    dlg.open();
    // A password that would match is typed on purpose: Cancel must drop it without a check, so the
    // count stays at 1.
    QTest::keyClicks(dlg.lePwd, QStringLiteral("mt 3"));
    dlg.btnCancel->click();
    QCOMPARE(confirmed.count(), 1);
    QVERIFY(!dlg.isVisible());
    dlg.open();
    QTest::keyClick(dlg.lePwd, Qt::Key_Escape);
    QVERIFY(!dlg.isVisible());
  }

  // The slow check never runs on the GUI thread, and a dialog closed while it
  // runs drops its answer: no signal, no level.
  void check_runs_off_the_gui_thread_and_cancel_drops_it() {
    QWidget win;
    // Atomic because the verifier writes these on a pool thread while the test reads them on the
    // GUI thread.
    std::atomic<bool> on_gui{false};
    std::atomic<int> calls{0};
    QThread* gui = QThread::currentThread();
    UserAcc acc([&](const QString& secret, const QString& pwd) {
      ++calls;
      if (QThread::currentThread() == gui) on_gui = true;
      return secret == MAINTAIN && pwd == QStringLiteral("mt 3");
    });
    PwdBox dlg(&win, &acc);
    QSignalSpy confirmed(&dlg, &PwdBox::signal_confirmed);
    dlg.open();
    QTest::keyClicks(dlg.lePwd, QStringLiteral("mt 3"));
    dlg.btnConfirm->click();
    QTRY_COMPARE_WITH_TIMEOUT(confirmed.count(), 1, 10000);
    // Without this, on_gui would also stay false if the verifier had not run at all.
    QVERIFY(calls > 0);
    QVERIFY(!on_gui);
    QCOMPARE(acc.permit, PERM_MAINTAIN);

    UserAcc acc2([&](const QString& secret, const QString& pwd) {
      // Keeps the check running long enough for the test to see checking() and press Escape before
      // the answer is there.
      QThread::msleep(50);
      return secret == MAINTAIN && pwd == QStringLiteral("mt 3");
    });
    PwdBox dlg2(&win, &acc2);
    QSignalSpy confirmed2(&dlg2, &PwdBox::signal_confirmed);
    dlg2.open();
    QTest::keyClicks(dlg2.lePwd, QStringLiteral("mt 3"));
    dlg2.btnConfirm->click();
    QVERIFY(dlg2.checking());
    QTest::keyClick(&dlg2, Qt::Key_Escape);
    QVERIFY(!dlg2.isVisible());
    QVERIFY(!dlg2.checking());
    // The dropped check ends and its answer arrives, to no effect.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    // waitForDone ends the worker, but its answer is still queued for this thread. It has to be
    // delivered before the two checks below can show that it had no effect.
    QCoreApplication::processEvents();
    QCOMPARE(confirmed2.count(), 0);
    QCOMPARE(acc2.permit, 0);
  }

  void entry_takes_printable_ascii_up_to_12() {
    QWidget win;
    // No password is known here; the test is only about which characters the entry accepts.
    UserAcc acc(table_of({}));
    PwdBox dlg(&win, &acc);
    dlg.open();
    // Sent one at a time, so a refused character does not take its neighbours with it: the
    // accented letter, the Chinese character and the tab go, and "abcd" stays.
    for (const char* ch : {"a", "b", "\u00e9", "\u4e2d", "c", "\t", "d"}) type_char(dlg.lePwd, QString::fromUtf8(ch));
    QCOMPARE(dlg.lePwd->text(), QStringLiteral("abcd"));
    dlg.lePwd->clear();
    // Thirteen characters are typed and the last one, "C", is dropped.
    QTest::keyClicks(dlg.lePwd, QStringLiteral("0123456789ABC"));
    QCOMPARE(dlg.lePwd->text(), QStringLiteral("0123456789AB"));
  }
};
VANTOR_TEST(TestPwdBox)
#include "test_pwdbox.moc"

/*
 * Checks when a BaseDialog builds, translates and exposes itself. Recorder notes the order in
 * which its virtual hooks run, and FakeWin is the parent whose signal_lang_changed the dialog
 * follows. Nothing is built or connected before the first show or open. After that, a language
 * change translates a visible dialog at once and a hidden one at its next opening, a rule the last
 * test repeats on three real dialogs.
 */
#include "i18n/lang.h"
#include "support/testmain.h"
#include "views/basedialog.h"
#include "views/calibox.h"
#include "views/meastors.h"
#include "views/pwdbox.h"

#include <QLabel>
#include <QTest>

namespace {

class FakeWin : public QWidget {
  Q_OBJECT
 public:
  // receivers() is protected in QObject, so the count has to be handed out from inside the class.
  int listeners() const { return receivers(SIGNAL(signal_lang_changed())); }
 Q_SIGNALS:
  void signal_lang_changed();
};

class Recorder : public BaseDialog {
  Q_OBJECT
 public:
  using BaseDialog::BaseDialog;
  QStringList calls;

 protected:
  void setup_form() override {
    calls << QStringLiteral("setup_form");
    // The dialog is the parent, so findChild can tell whether setup_form has run.
    auto* lb = new QLabel(this);
    lb->setObjectName(QStringLiteral("lbProbe"));
  }
  void init_before_ui_setup() override { calls << QStringLiteral("before"); }
  void retranslate_self() override { calls << QStringLiteral("retranslate"); }
  void init_self() override { calls << QStringLiteral("init"); }
  void expose_self() override { calls << QStringLiteral("expose"); }
};

// Sets a language for one test and puts English back afterwards.
struct LangGuard {
  explicit LangGuard(const char* key) { current_lang().setup(key); }
  // Runs even when a failed QCOMPARE returns early from the test, so later tests still see English
  // texts.
  ~LangGuard() { current_lang().setup("en"); }
};

}  // namespace

class TestBaseDialog : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void never_shown_builds_and_connects_nothing() {
    FakeWin win;
    Recorder dlg(&win);
    Q_EMIT win.signal_lang_changed();
    QVERIFY(dlg.calls.isEmpty());
    QVERIFY(!dlg.findChild<QLabel*>(QStringLiteral("lbProbe")));
    QVERIFY(!dlg._inited);
    QCOMPARE(win.listeners(), 0);
  }

  void first_open_order_then_expose_only() {
    FakeWin win;
    Recorder dlg(&win);
    dlg.open();
    QCOMPARE(dlg.calls, (QStringList{"before", "setup_form", "retranslate", "init", "expose"}));
    QVERIFY(dlg._inited && dlg._transed);
    QCOMPARE(dlg.windowModality(), Qt::WindowModal);
    dlg.close();
    dlg.calls.clear();
    dlg.open();
    // Building, translating and init_self belong to the first opening alone; later ones, by open()
    // or show(), run just expose_self.
    QCOMPARE(dlg.calls, QStringList{"expose"});
    dlg.close();
    dlg.calls.clear();
    dlg.show();
    QCOMPARE(dlg.calls, QStringList{"expose"});
  }

  // Showing or opening a dialog that is already up prepares it again.
  void repeated_show_exposes_each_time() {
    FakeWin win;
    Recorder dlg(&win);
    dlg.show();
    dlg.calls.clear();
    dlg.show();
    dlg.open();
    QCOMPARE(dlg.calls, (QStringList{"expose", "expose"}));
  }

  void hidden_dialog_translates_once_when_shown() {
    FakeWin win;
    Recorder dlg(&win);
    dlg.open();
    dlg.close();
    dlg.calls.clear();
    Q_EMIT win.signal_lang_changed();
    // Two changes while hidden only clear _transed. The next opening then translates once, and
    // does so before expose_self.
    Q_EMIT win.signal_lang_changed();
    QVERIFY(dlg.calls.isEmpty());
    QVERIFY(!dlg._transed);
    dlg.open();
    QCOMPARE(dlg.calls, (QStringList{"retranslate", "expose"}));
    QVERIFY(dlg._transed);
  }

  void visible_dialog_translates_at_once() {
    FakeWin win;
    Recorder dlg(&win);
    dlg.show();
    dlg.calls.clear();
    Q_EMIT win.signal_lang_changed();
    QCOMPARE(dlg.calls, QStringList{"retranslate"});
    QVERIFY(dlg._transed);
  }

  // The real dialogs follow the language: at once when visible, at the
  // next opening when hidden.
  void dialogs_follow_the_language() {
    FakeWin win;
    PwdBox pwd(&win, nullptr);
    CaliBox cali(&win);
    MeasTors meas(&win, 4, QStringLiteral("%.03f"));
    meas.setup(1, nullptr, {}, {});
    pwd.open();
    // Opening and closing first builds the widgets with English texts, so the test can see which
    // of them change later and when.
    cali.open(1);
    cali.close();
    meas.open({});
    meas.close();
    QCOMPARE(pwd.btnCancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(cali.btnNormStop->text(), QStringLiteral("Normal Stop"));
    QCOMPARE(meas.gb1->title(), QStringLiteral("Cal. No. 4"));
    {
      LangGuard zh("zh_tw");
      Q_EMIT win.signal_lang_changed();
      // Comparing with fent alone would also pass if both sides had stayed English, so the next
      // check pins the Chinese text itself.
      QCOMPARE(pwd.btnCancel->text(), fent(QStringLiteral("CANCEL")));
      QCOMPARE(pwd.btnCancel->text(), QStringLiteral("取消"));
      QCOMPARE(cali.btnNormStop->text(), QStringLiteral("Normal Stop"));  // hidden: not yet
      cali.open(1);
      QCOMPARE(cali.btnNormStop->text(), fent(QStringLiteral("NORM_STOP")));
      QCOMPARE(cali.windowTitle(), fent(QStringLiteral("CALI_PROC")));
      meas.open({});
      QCOMPARE(meas.gb1->title(), fent(QStringLiteral("CALI_NO")) + QStringLiteral(" 4"));
      QCOMPARE(meas.lbMeas12->text(), QStringLiteral("量測 2"));
    }
  }
};
VANTOR_TEST(TestBaseDialog)
#include "test_basedialog.moc"

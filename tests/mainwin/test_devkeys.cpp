// The developer keys of the main window: window shortcuts only (the output
// console keeps its own F9, F10 and Ctrl+F9), one debug console made through
// the console's own open_for and gone with the window, its history saved at
// every close and offered at the next start, and Ctrl+C copying the tool's
// calibration values.

#include "base/env.h"
#include "i18n/lang.h"
#include "support/testmain.h"
#include "views/debugcon.h"
#include "views/meastors.h"
#include "views/peekcon.h"
#include "winrig.h"

#include <QClipboard>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QSignalSpy>

namespace {

void enter(HistoryLineEdit* le, const QString& text) {
  le->setText(text);
  QTest::keyClick(le, Qt::Key_Return);
}

QShortcut* shortcut(const MainWin& w, const char* name) { return w.findChild<QShortcut*>(QString::fromLatin1(name)); }

// The window shown and active, so that its shortcuts are in force. (A
// window with a parent counts as active with its parent's window, so the
// application's active window is what tells.)
bool activate(QWidget* w) {
  w->show();
  w->raise();
  w->activateWindow();
  return QTest::qWaitFor([w] { return QApplication::activeWindow() == w; });
}

WinRig::Tweak with_history_file(const QString& path) {
  return [path](MainWinOptions& o) { o.debug_cmds_path = path; };
}

}  // namespace

class TestDevKeys : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }

  // A run that is neither in-coding nor a test build has none of the keys.
  void no_keys_outside_developer_runs() {
    if (env().ENV_FOR_DEV) QSKIP("this test program runs as a developer run");
    WinRig rig;
    QVERIFY(rig.win->findChildren<QShortcut*>().isEmpty());
    QVERIFY(activate(rig.win.get()));
    QTest::keyClick(rig.win.get(), Qt::Key_F11);
    QVERIFY(!DebugCon::of(rig.win.get()));
  }

  void keys_are_shortcuts_of_the_window_only_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QKeySequence>("key");
    QTest::newRow("F9") << "keyF9" << QKeySequence(Qt::Key_F9);
    QTest::newRow("F10") << "keyF10" << QKeySequence(Qt::Key_F10);
    QTest::newRow("F11") << "keyF11" << QKeySequence(Qt::Key_F11);
    QTest::newRow("F12") << "keyF12" << QKeySequence(Qt::Key_F12);
    QTest::newRow("Ctrl+C") << "keyCtrlC" << QKeySequence(Qt::CTRL | Qt::Key_C);
  }
  void keys_are_shortcuts_of_the_window_only() {
    QFETCH(QString, name);
    QFETCH(QKeySequence, key);
    WinRig rig;
    rig.win->setup_keymap();
    QShortcut* sc = shortcut(*rig.win, qPrintable(name));
    QVERIFY(sc);
    QCOMPARE(sc->key(), key);
    QCOMPARE(sc->context(), Qt::WindowShortcut);
    QCOMPARE(sc->parent(), rig.win.get());
  }

  // F11 twice opens one console; closed and opened again it shows its
  // earlier output. It goes with the window.
  void f11_opens_one_console() {
    WinRig rig;
    rig.win->setup_keymap();
    QVERIFY(activate(rig.win.get()));
    QTest::keyClick(rig.win.get(), Qt::Key_F11);
    DebugCon* con = DebugCon::of(rig.win.get());
    QVERIFY(con);
    QCOMPARE(rig.win->debugcon.data(), con);
    QVERIFY(con->isVisible());
    QVERIFY(!con->parent());  // a window of its own
    QCOMPARE(con->windowTitle(), QStringLiteral("Debug Console"));
    enter(con->input_line, QStringLiteral("w.windowTitle"));
    QVERIFY(con->output_area->toPlainText().contains(QStringLiteral("Vantor v")));

    QVERIFY(activate(rig.win.get()));
    QTest::keyClick(rig.win.get(), Qt::Key_F11);
    QCOMPARE(DebugCon::of(rig.win.get()), con);
    con->close();
    QVERIFY(!con->isVisible());
    QVERIFY(activate(rig.win.get()));
    QTest::keyClick(rig.win.get(), Qt::Key_F11);
    QCOMPARE(DebugCon::of(rig.win.get()), con);
    QVERIFY(con->isVisible());
    QVERIFY(con->output_area->toPlainText().contains(QStringLiteral(">>> w.windowTitle")));
    QCOMPARE(rig.win->findChildren<DebugCon*>().size(), 0);
    QCOMPARE(con->vars.value(QStringLiteral("meas")), static_cast<QObject*>(rig.win->meastorser));

    const QPointer<DebugCon> guard = con;
    rig.win.reset();
    QVERIFY(guard.isNull());
  }

  // The history goes to the file at every close of the console, the last
  // one at the window's end, and the next start offers it again.
  void history_is_kept_across_runs() {
    QTemporaryDir keep;
    const QString file = keep.filePath(QStringLiteral("debugcmds.json"));
    QVERIFY(save_history(file, {QStringLiteral("earlier")}));
    {
      WinRig rig(with_history_file(file));
      QCOMPARE(rig.win->debug_cmds, QStringList{"earlier"});
      rig.win->open_debugcon();
      DebugCon* con = rig.win->debugcon;
      QVERIFY(con);
      QCOMPARE(con->input_line->hist, &rig.win->debug_cmds);
      enter(con->input_line, QStringLiteral("1 + 2"));
      con->close();
      QCOMPARE(load_history(file), (QStringList{"earlier", "1 + 2"}));
      rig.win->open_debugcon();
      enter(con->input_line, QStringLiteral("meas.grps"));
      rig.win->finish();  // the window's end closes the console: saved once more
      QCOMPARE(load_history(file), (QStringList{"earlier", "1 + 2", "meas.grps"}));
    }
    WinRig again(with_history_file(file));
    QCOMPARE(again.win->debug_cmds, (QStringList{"earlier", "1 + 2", "meas.grps"}));
    again.win->open_debugcon();
    QTest::keyClick(again.win->debugcon->input_line, Qt::Key_Up);
    QCOMPARE(again.win->debugcon->input_line->text(), QStringLiteral("meas.grps"));
  }

  // A history file that is not JSON: an empty history, overwritten at the
  // next close.
  void unreadable_history_starts_empty() {
    QTemporaryDir keep;
    const QString file = keep.filePath(QStringLiteral("debugcmds.json"));
    {
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("[\"cut off");
    }
    WinRig rig(with_history_file(file));
    QVERIFY(rig.win->debug_cmds.isEmpty());
    rig.win->open_debugcon();
    enter(rig.win->debugcon->input_line, QStringLiteral("2 * 3"));
    rig.win->debugcon->close();
    QCOMPARE(load_history(file), QStringList{"2 * 3"});
  }

  // The output console is a window of its own: while it is active its own
  // F9 and Ctrl+F9 work, and the main window's F9 does not fire.
  void output_console_keeps_its_own_keys() {
    WinRig rig;
    rig.win->setup_keymap();
    QSignalSpy f9(shortcut(*rig.win, "keyF9"), &QShortcut::activated);
    QVERIFY(activate(rig.win.get()));
    QTest::keyClick(rig.win.get(), Qt::Key_F12);
    PeekCon* peek = rig.win->peekcon;
    QVERIFY(peek->isVisible());
    QVERIFY(activate(peek));
    peek->log(QStringLiteral("some output\n"));
    peek->render_held();  // a visible console lays out its writes once a frame
    QTest::keyClick(peek, Qt::Key_F9);
    QCOMPARE(f9.count(), 0);
    QVERIFY(!peek->output->toPlainText().isEmpty());
    QTest::keyClick(peek, Qt::Key_F9, Qt::ControlModifier);
    QVERIFY(peek->output->toPlainText().isEmpty());
    QVERIFY(activate(rig.win.get()));
    QTest::keyClick(rig.win.get(), Qt::Key_F9);
    QCOMPARE(f9.count(), 1);
  }

  // Ctrl+C on the window copies the calibration values of the tool's last
  // read; in an entry it copies the entry's selected text as usual.
  void ctrl_c_copies_the_calibration_values() {
    WinRig rig;
    QVERIFY(rig.admit(rig.tool()));
    rig.win->setup_keymap();
    QVERIFY(activate(rig.win.get()));
    QClipboard* cb = QApplication::clipboard();
    cb->setText(QStringLiteral("before"));
    rig.win->ui->btnLang->setFocus();
    QTest::keyClick(rig.win.get(), Qt::Key_C, Qt::ControlModifier);
    const QString copied = cb->text();
    QVERIFY(copied.startsWith(QStringLiteral("AD_TrqADC_Zero=0\nAD_Trigger_Press=1770\n")));
    QVERIFY(copied.endsWith(QStringLiteral("u16M120PwmCnt5=0")));
    QCOMPARE(copied.count(QLatin1Char('\n')), 38);  // fields 30 to 68 of the block

    rig.win->ui->leModel->setText(QStringLiteral("VT-110"));
    rig.win->ui->leModel->setFocus();
    rig.win->ui->leModel->selectAll();
    QTest::keyClick(rig.win->ui->leModel, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(cb->text(), QStringLiteral("VT-110"));
  }
};
VANTOR_TEST(TestDevKeys)
#include "test_devkeys.moc"

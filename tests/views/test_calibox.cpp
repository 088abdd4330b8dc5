/*
 * Checks the calibration dialog: its counter, its two stop buttons, its three measurement entries
 * and when it may be dismissed. Each test puts a fresh CaliBox on a plain QWidget. open() begins a
 * run and sets up count, message and buttons anew, and close() ends it. The dialog reports
 * outwards through signal_stop and signal_meas_changed, which the tests record with QSignalSpy.
 */
#include "link/tool_ccmd.h"
#include "qtx/res.h"
#include "support/testmain.h"
#include "views/calibox.h"

#include <QCloseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

class TestCaliBox : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void counter_counts_from_the_opening() {
    QWidget win;
    CaliBox dlg(&win);
    dlg.open();
    QCOMPARE(dlg.lbCnt->text(), QStringLiteral("1"));
    // open() without a number starts at 1, so three increments give 4.
    for (int i = 0; i < 3; ++i) dlg.inc_cnt();
    QCOMPARE(dlg.lbCnt->text(), QStringLiteral("4"));
    QCOMPARE(dlg.cnt, 4);
    QCOMPARE(dlg.lbMsg->text(), QStringLiteral("Current Running Proc："));
    dlg.update_cnt(9);
    QCOMPARE(dlg.lbCnt->text(), QStringLiteral("9"));
    dlg.close();
    dlg.open(5);
    QCOMPARE(dlg.lbCnt->text(), QStringLiteral("5"));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Cal. Process"));
    QCOMPARE(dlg.lbMeas3->text(), QStringLiteral("Meas. 3"));
    QCOMPARE(dlg.btnImmedStop->text(), QStringLiteral("Immediately Stop"));
    QVERIFY(!(dlg.windowFlags() & Qt::WindowCloseButtonHint));
    QCOMPARE(dlg.windowModality(), Qt::WindowModal);
    QCOMPARE(dlg.maximumSize(), QSize(480, 320));
  }

  void freeze_keeps_the_count_and_the_immediate_stop() {
    QWidget win;
    CaliBox dlg(&win);
    dlg.open(3);
    dlg.freeze(QStringLiteral("Stopping..."));
    QCOMPARE(dlg.lbMsg->text(), QStringLiteral("Stopping..."));
    QCOMPARE(dlg.lbCnt->text(), QStringLiteral("3"));
    QCOMPARE(dlg.cnt, 3);
    QVERIFY(!dlg.btnNormStop->isEnabled());
    QVERIFY(dlg.btnImmedStop->isEnabled());
    // Without a message, freeze still replaces the displayed number, while cnt keeps the 3 it was
    // opened with.
    dlg.freeze(std::nullopt, 7);
    QCOMPARE(dlg.lbCnt->text(), QStringLiteral("7"));
    QCOMPARE(dlg.cnt, 3);  // shown only
    dlg.close();
    // Opening again undoes the freeze: the normal stop is enabled and the standard message is
    // back.
    dlg.open();
    QVERIFY(dlg.btnNormStop->isEnabled());
    QCOMPARE(dlg.lbMsg->text(), QStringLiteral("Current Running Proc："));
  }

  void buttons_ask_for_their_stop() {
    QWidget win;
    CaliBox dlg(&win);
    QSignalSpy stops(&dlg, &CaliBox::signal_stop);
    dlg.open();
    dlg.btnImmedStop->click();
    dlg.btnNormStop->click();
    QCOMPARE(stops.count(), 2);
    // The spy keeps signals in click order, so entry 0 belongs to the immediate stop and entry 1
    // to the normal one.
    QCOMPARE(stops.at(0).at(0).toInt(), tool_ccmd::CALI_STOP_IMMED);
    QCOMPARE(stops.at(1).at(0).toInt(), tool_ccmd::CALI_STOP_COUNT);
  }

  void entries_are_marked_and_passed_on_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("inside") << "1.500" << true;
    // An empty entry counts as valid although the range starts at 0.8, so an entry not yet filled
    // in is not marked.
    QTest::newRow("empty") << "" << true;
    QTest::newRow("above") << "30.000" << false;
    QTest::newRow("below") << "0.500" << false;
    // 1.0005 lies within 0.8 to 12 but has four decimals where the validator allows three.
    QTest::newRow("too many decimals") << "1.0005" << false;
  }
  void entries_are_marked_and_passed_on() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QWidget win;
    CaliBox dlg(&win);
    QStdFloatValidator validr(0.8, 12.0, 3);
    dlg.setup_meas(&validr, QStringLiteral("0.8 ~ 12"), QStringLiteral("0.8 ~ 12 N.m"));
    QSignalSpy changed(&dlg, &CaliBox::signal_meas_changed);
    dlg.open();
    // QLineEdit sends no change when the new text equals the old, so without this step the "empty"
    // row could leave last() with no signal to read.
    dlg.leMeas2->setText(QStringLiteral("x"));  // a change, whatever `text` is
    dlg.leMeas2->setText(text);
    QCOMPARE(dlg.leMeas2->property("valid").toBool(), valid);
    QCOMPARE(changed.last().at(0).toInt(), 2);
    QCOMPARE(changed.last().at(1).toString(), text);
  }

  void validator_given_before_the_first_opening_applies() {
    QWidget win;
    CaliBox dlg(&win);
    QStdFloatValidator first(0.0, 1.0, 3), newest(0.8, 12.0, 3);
    dlg.setup_meas(&first, QStringLiteral("a"), QStringLiteral("ta"));
    // Settings given before the first opening are kept until the entries are built, and the later
    // call replaces the earlier one.
    dlg.setup_meas(&newest, QStringLiteral("0.8 ~ 12"), QStringLiteral("tip"));
    QVERIFY(!dlg._inited);  // nothing built yet
    QVERIFY(!dlg.findChild<QLineEdit*>());
    dlg.open();
    for (QLineEdit* le : {dlg.leMeas1, dlg.leMeas2, dlg.leMeas3}) {
      QCOMPARE(le->validator(), &newest);
      QCOMPARE(le->placeholderText(), QStringLiteral("0.8 ~ 12"));
      QCOMPARE(le->toolTip(), QStringLiteral("tip"));
    }
  }

  // Enter in an entry neither stops the run nor stays put; Escape does not
  // hide a running calibration.
  void enter_moves_on_and_escape_keeps_the_dialog() {
    QWidget win;
    CaliBox dlg(&win);
    QSignalSpy stops(&dlg, &CaliBox::signal_stop);
    dlg.open();
    dlg.leMeas1->setFocus();
    QTest::keyClick(dlg.leMeas1, Qt::Key_Return);
    // Both keys go to leMeas1, so the focus ends on leMeas2 and not one entry further.
    QTest::keyClick(dlg.leMeas1, Qt::Key_Enter);
    QCOMPARE(stops.count(), 0);
    QCOMPARE(dlg.focusWidget(), dlg.leMeas2);
    // In a QDialog, Enter clicks the default or an auto-default button, which here would stop the
    // run.
    QVERIFY(!dlg.btnImmedStop->isDefault() && !dlg.btnImmedStop->autoDefault());
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QTest::keyClick(dlg.leMeas2, Qt::Key_Escape);
    QVERIFY(dlg.isVisible());
    dlg.close();  // the main window's close still works
    QVERIFY(!dlg.isVisible());
  }

  // Escape and the window system's close keep the dialog only while it
  // watches a run, from open() until the main window closes it.
  void dismissing_is_refused_only_during_a_run() {
    // The window system's close request, as the platform window gets it.
    auto wm_close = [](QWidget* w) {
      // The event goes to the native window instead of through QWidget::close(), because during a
      // run the dialog refuses the first and obeys the second.
      QCloseEvent ev;
      QCoreApplication::sendEvent(w->windowHandle(), &ev);
    };
    QWidget win;
    CaliBox dlg(&win);
    dlg.open();
    QVERIFY(dlg.run_going());
    // A widget has a window handle only once its native window exists, and wm_close needs one.
    QVERIFY(dlg.windowHandle());
    wm_close(&dlg);
    QVERIFY(dlg.isVisible());
    dlg.close();
    QVERIFY(!dlg.run_going());
    dlg.show();  // up without a run
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QVERIFY(!dlg.isVisible());
    dlg.show();
    wm_close(&dlg);
    QVERIFY(!dlg.isVisible());
    // Opening after a plain show() starts a run again, so Escape is refused once more.
    dlg.open(2);
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QVERIFY(dlg.isVisible());
  }
};
VANTOR_TEST(TestCaliBox)
#include "test_calibox.moc"

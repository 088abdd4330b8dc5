/*
 * Checks a message box from construction to its end: how it looks, where it is placed, and which
 * code and name it reports when a button, a close or a time-out finishes it. Most tests open a box
 * on a new manager, pass a callback that collects results, finish the box, then wait for it to be
 * destroyed. Guarded pointers make that destruction visible. Time comes from a replaceable clock,
 * which one test moves by hand and the clean-up puts back.
 */
#include "support/testmain.h"

#include "qtx/modal.h"
#include "qtx/msgbox.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <memory>
#include <stdexcept>

class TestMsgBox : public QObject {
  Q_OBJECT

  std::unique_ptr<QWidget> appwin;
  WindowModalManager* mngr = nullptr;
  QList<MsgBoxResult> results;

  // The callback keeps the whole result, so tests compare code and name together and the list's
  // length shows whether a box reported more than once.
  MsgBoxResultCb record() {
    return [this](const MsgBoxResult& r) { results << r; };
  }

  // Matches the exact text shown on the button and returns nullptr when there is none.
  static QAbstractButton* button_named(MsgBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
      if (b->text() == text) return b;
    return nullptr;
  }

 private Q_SLOTS:
  void init() {
    appwin = std::make_unique<QWidget>();
    // The position test relies on these numbers: its expected centre is counted from x 100, y 50,
    // width 900 and height 600.
    appwin->setGeometry(100, 50, 900, 600);
    appwin->show();
    mngr = new WindowModalManager(appwin.get());
    results.clear();
  }
  void cleanup() {
    // One test installs a clock that refers to its own local variable. QTest runs cleanup after a
    // failed check too, so the real clock is back before the next box reads it.
    MsgBox::clock = qtx::monotonic_ms;
    appwin.reset();
  }

  void info_box_times_out() {
    QPointer<MsgBox> box =
        new MsgBox(mngr, "saved", {}, {MBB_OK}, {.mode = MB_INFO, .resultcb = record(), .timeout = 60});
    QVERIFY(box->isVisible());
    // Not a coarse timer: one that fires early misses the stop time and
    // keeps the box open for a second period.
    QCOMPARE(box->timer->timerType(), Qt::PreciseTimer);
    QCOMPARE(results.size(), 0);
    // A time-out reports -2, apart from the codes of the buttons and from the -1 of a plain close.
    QTRY_COMPARE(results, (QList<MsgBoxResult>{{-2, "timeout"}}));
    QTRY_VERIFY(!box);  // destroyed once it closed
    QVERIFY(mngr->roll.isEmpty());
  }

  void ok_before_timeout_reports_once() {
    QPointer<MsgBox> box =
        new MsgBox(mngr, "saved", {}, {MBB_OK}, {.mode = MB_INFO, .resultcb = record(), .timeout = 80});
    QAbstractButton* ok = button_named(box, "OK");
    QVERIFY(ok);
    ok->click();
    // The result is there as soon as click returns; the destruction of the box comes later and has
    // to be waited for.
    QCOMPARE(results, (QList<MsgBoxResult>{{1, "ok"}}));
    QTRY_VERIFY(!box);
    QTest::qWait(150);  // past the time-out: nothing more arrives
    QCOMPARE(results.size(), 1);
  }

  // The close control and every way the application can finish a box.
  void close_control_reports_close_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("close control") << "close";
    QTest::newRow("reject") << "reject";
    QTest::newRow("accept") << "accept";
    QTest::newRow("done with a code") << "done";
  }
  // All four ways must give the same result. done(2) shows this best: 2 is also the code of the
  // confirm button, yet the box reports -1 and "close", since no button was pressed.
  void close_control_reports_close() {
    QFETCH(QString, how);
    QPointer<MsgBox> box = new MsgBox(mngr, "sure?", {}, {MBB_CONFIRM, MBB_CANCEL},
                                      {.mode = MB_QUES, .resultcb = record(), .timeout = 60});
    if (how == "close") QVERIFY(box->close());
    if (how == "reject") box->reject();
    if (how == "accept") box->accept();
    if (how == "done") box->done(2);
    QCOMPARE(results, (QList<MsgBoxResult>{{-1, "close"}}));
    QTRY_VERIFY(!box);
    QVERIFY(mngr->roll.isEmpty());
    QTest::qWait(100);  // past the time-out: nothing more arrives
    QCOMPARE(results.size(), 1);
  }

  void buttons_in_order_with_labels_and_codes_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("confirm") << "Confirm" << 2 << "confirm";
    QTest::newRow("cancel") << "Cancel" << 0 << "cancel";
    QTest::newRow("delete") << "Delete" << 3 << "delete";
    QTest::newRow("own label") << "Factory Reset" << 2 << "confirm";
  }
  void buttons_in_order_with_labels_and_codes() {
    QFETCH(QString, label);
    QFETCH(int, code);
    QFETCH(QString, name);
    QPointer<MsgBox> box =
        new MsgBox(mngr, "pick", {}, {MBB_CONFIRM, MBB_CANCEL, MBB_DELETE, relabel_btn(MBB_CONFIRM, "FACTORY_RESET")},
                   {.mode = MB_WARN, .resultcb = record()});
    QStringList labels;
    for (QAbstractButton* b : box->buttons()) labels << b->text();
    // The buttons must appear in the order of the list given to the constructor.
    QCOMPARE(labels, QStringList({"Confirm", "Cancel", "Delete", "Factory Reset"}));
    button_named(box, label)->click();
    QCOMPARE(results, (QList<MsgBoxResult>{{code, name}}));
  }

  void empty_button_list_shows_no_button() {
    QPointer<MsgBox> box = new MsgBox(mngr, "busy", {}, {}, {.resultcb = record()});
    QVERIFY(box->isVisible());
    QVERIFY(box->buttons().isEmpty());
    // Lets the event loop run, so that a box without buttons would have the chance to close by
    // itself if it were going to.
    QTest::qWait(20);
    QVERIFY(box);  // no button, no time-out: it stays
    box->close();
    QCOMPARE(results, (QList<MsgBoxResult>{{-1, "close"}}));
  }

  void zero_timeout_never_closes() {
    QPointer<MsgBox> box = new MsgBox(mngr, "stay", {}, {MBB_OK}, {.resultcb = record(), .timeout = 0});
    // A time-out of zero means no time limit: no timer is made at all, rather than one that fires
    // at once.
    QVERIFY(!box->timer);
    QTest::qWait(60);
    QVERIFY(box && box->isVisible());
    QCOMPARE(results.size(), 0);
  }

  void heading_and_paragraph_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("msg");
    // A QString column cannot hold "no alignment", so an empty text stands for it and is turned
    // into nullopt when the box is built.
    QTest::addColumn<QString>("align");  // empty: none
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("kind heading") << "warn"
                                  << ""
                                  << "a" << QString() << "Warning"
                                  << "<p>a</p>";
    QTest::newRow("own heading") << "info"
                                 << "Saved"
                                 << "a" << QString() << "Saved"
                                 << "<p>a</p>";
    QTest::newRow("line feed is a break") << "alert"
                                          << ""
                                          << "one\ntwo" << QString() << "Alert"
                                          << "<p>one<br>two</p>";
    QTest::newRow("aligned") << "ques"
                             << ""
                             << "x" << QString("center") << "Question"
                             << "<p align=\"center\">x</p>";
  }
  void heading_and_paragraph() {
    QFETCH(QString, mode);
    QFETCH(QString, heading);
    QFETCH(QString, msg);
    QFETCH(QString, align);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QPointer<MsgBox> box = new MsgBox(mngr, msg, heading, {MBB_OK},
                                      {.mode = mode, .align = align.isEmpty() ? std::nullopt : std::optional(align)});
    QCOMPARE(box->windowTitle(), title);
    QCOMPARE(box->text(), text);
    QCOMPARE(box->textFormat(), Qt::RichText);
    // nullopt leaves the paragraph as it is while the heading changes, so a caller can replace one
    // without repeating the other.
    box->set_text(std::nullopt, "Later");
    QCOMPARE(box->text(), text);
    QCOMPARE(box->windowTitle(), QString("Later"));
  }

  void kind_icon_and_colours() {
    QPointer<MsgBox> warn = new MsgBox(mngr, "w", {}, {MBB_OK}, {.mode = MB_WARN});
    QCOMPARE(warn->icon(), QMessageBox::Warning);
    QVERIFY(warn->styleSheet().contains("color:#ffb570;"));
    QVERIFY(warn->styleSheet().contains("padding:60px;"));
    // An icon given as an empty QString removes the picture that the info kind would bring. That
    // differs from leaving the option out, as the warning box above does.
    QPointer<MsgBox> plain = new MsgBox(mngr, "n", {}, {MBB_OK}, {.mode = MB_INFO, .icon = QString(), .minw = 240});
    QCOMPARE(plain->icon(), QMessageBox::NoIcon);
    QVERIFY(plain->styleSheet().contains("min-width:240px;"));
    // A mode can be written in place instead of taken from the known kinds. The third value
    // becomes the text colour, the fourth the background, and the last is a key that is looked up
    // for the title: MB_NORM gives "Notification".
    const MsgBoxMode own{QMessageBox::Critical, {}, "#010203", "#fefefe", "MB_NORM"};
    QPointer<MsgBox> custom = new MsgBox(mngr, "c", {}, {}, {.mode = own});
    QCOMPARE(custom->icon(), QMessageBox::Critical);
    QCOMPARE(custom->windowTitle(), QString("Notification"));
    QVERIFY(custom->styleSheet().contains("background:#fefefe;color:#010203;"));
  }

  void centre_goes_to_position() {
    QPointer<MsgBox> box = new MsgBox(mngr, "placed", {}, {MBB_OK}, {.pos = {0.5, 0.45}});
    // Its centre (rounded down) sits at 45 % of the window's height, half its width.
    QCOMPARE(box->x() + box->width() / 2, 100 + 450);
    QCOMPARE(box->y() + box->height() / 2, 50 + 270);
  }

  void first_tick_at_stop_time_closes() {
    qint64 now = 1000;
    // The timer still ticks in real time, every 5 ms, but the box reads this variable as the time.
    // The test can thus hold it one millisecond short of the stop time for as long as it likes.
    MsgBox::clock = [&now] { return now; };
    QList<std::pair<qint64, qint64>> ticks;
    QPointer<MsgBox> box = new MsgBox(
        mngr, "count", {}, {MBB_OK},
        {.resultcb = record(), .timeout = 500, .interval = 5, .timingcb = [&ticks](MsgBox* b, qint64 t, qint64 start) {
           ticks << std::pair{t, start};
           // Shows the remaining tenths of a second, cut off: at 1499 it is (1500 - 1499) / 100 =
           // 0, hence the "<p>0</p>" below.
           b->set_text(QString::number((1500 - t) / 100));
         }});
    QCOMPARE(box->time_start, 1000);
    // The stop time is the start read from the clock plus the time-out: 1000 + 500.
    QCOMPARE(box->time_stop, 1500);
    QCOMPARE(box->timer->interval(), 5);
    now = 1499;
    QTRY_VERIFY(!ticks.isEmpty());
    QCOMPARE(ticks.last(), (std::pair<qint64, qint64>{1499, 1000}));
    QCOMPARE(box->text(), QString("<p>0</p>"));
    QCOMPARE(results.size(), 0);
    // Reaching the stop time exactly is enough to close. The timing callback still gets that tick,
    // as the last entry of 1500 shows.
    now = 1500;
    QTRY_COMPARE(results, (QList<MsgBoxResult>{{-2, "timeout"}}));
    QCOMPARE(ticks.last().first, 1500);
  }

  void throwing_callback_stays_inside() {
    // An exception must not leave the click, as Qt does not support exceptions passing through its
    // event handling. The box must still be destroyed and taken off the roll.
    QPointer<MsgBox> box = new MsgBox(mngr, "x", {}, {MBB_OK},
                                      {.resultcb = [](const MsgBoxResult&) { throw std::runtime_error("boom"); }});
    box->buttons().first()->click();
    QTRY_VERIFY(!box);
    QVERIFY(mngr->roll.isEmpty());
  }

  void box_on_window_without_manager() {
    QPointer<MsgBox> box = new MsgBox(appwin.get(), "direct", {}, {MBB_OK}, {.resultcb = record()});
    QCOMPARE(box->parentWidget(), appwin.get());
    // With a plain widget as parent there is no manager to enrol with, but the result is reported
    // all the same.
    QVERIFY(!box->mngr);
    box->buttons().first()->click();
    QCOMPARE(results, (QList<MsgBoxResult>{{1, "ok"}}));
  }

  void window_without_glossary_shows_keys() {
    // Adds nothing to its two bases, so it supplies no texts for the keys. The title and the
    // button label then fall back to the bare keys instead of staying empty.
    struct KeyWin : QWidget, BaseAppWin {};
    KeyWin win;
    win.resize(400, 300);
    win.show();
    QPointer<MsgBox> box = new MsgBox(&win, "x", {}, {MBB_CONFIRM}, {.mode = MB_WARN});
    QCOMPARE(box->windowTitle(), QString("MB_WARN"));
    QCOMPARE(box->buttons().first()->text(), QString("CONFIRM"));
  }

  void never_blocks_and_is_application_modal() {
    QPointer<MsgBox> box = new MsgBox(mngr, "x", {}, {MBB_OK});
    // Construction returned with the box shown: no nested event loop ran.
    QVERIFY(box->isVisible());
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);
    QVERIFY(box->testAttribute(Qt::WA_DeleteOnClose));
  }

  void button_text_form() {
    // The name is quoted and the label key is not. Unset colours and icon print as None, as the
    // second button shows.
    QCOMPARE(MBB_OK.repr(), QString("MsgBtn(1, 'ok', OK, #8db0f2, #fff, SP_DialogOkButton)"));
    const MsgBtn bare{7, "x", "X", {}, {}, {}};
    QCOMPARE(bare.repr(), QString("MsgBtn(7, 'x', X, None, None, None)"));
  }
};
VANTOR_TEST(TestMsgBox)
#include "test_msgbox.moc"

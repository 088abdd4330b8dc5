#include "support/testmain.h"

#include "base/debug.h"
#include "qtx/modal.h"
#include "qtx/msgbox.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include <memory>

namespace {
// Counts what passes through the manager's application-wide filter.
class CountingManager : public WindowModalManager {
 public:
  using WindowModalManager::WindowModalManager;
  // Compared before and after an event to tell whether the filter is installed on the application.
  // It is raised before the base filter decides, so consumed events count as well.
  int seen = 0;
  bool eventFilter(QObject* watched, QEvent* event) override {
    ++seen;
    return WindowModalManager::eventFilter(watched, event);
  }
};

// Writes "name:show" and "name:hide" for the watched boxes, in order.
class ShowLog : public QObject {
 public:
  QStringList lines;
  // Call this after the box is open: a box shows itself on construction, and that first show would
  // otherwise be logged. The object name serves as the log prefix.
  void watch(QWidget* w, const QString& name) {
    w->setObjectName(name);
    w->installEventFilter(this);
  }
  // Returning false lets the box still handle its own show and hide, so logging does not change
  // what is being tested.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show) lines << o->objectName() + ":show";
    if (e->type() == QEvent::Hide) lines << o->objectName() + ":hide";
    return false;
  }
};

// Goes through sendEvent, so installed filters see the press, and has finished when it returns, so
// the log can be compared at once. The box must have been shown before, since a widget has no
// windowHandle until its platform window exists.
void press_on(QWidget* box) {
  QWindow* win = box->windowHandle();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), win->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(win, &press);
}

// Sends a harmless event to a throwaway object that has no link to any box. Just a filter on the
// application itself can notice it, so a rising count proves that such a filter is installed.
void nudge_application() {
  QObject target;
  QEvent ev(QEvent::User);
  QCoreApplication::sendEvent(&target, &ev);
}
}  // namespace

class TestModal : public QObject {
  Q_OBJECT

  std::unique_ptr<QWidget> appwin;
  CountingManager* mngr = nullptr;
  QStringList results;

  // Reports into results with the name in front: pressing OK in box "b" adds "b:ok", a time-out in
  // "a" adds "a:timeout". Without a timeout argument nullopt is passed on. Callers do not delete
  // the box after it closes.
  MsgBox* open(const QString& name, std::optional<int> timeout = std::nullopt) {
    return new MsgBox(
        mngr, name, {}, {MBB_OK},
        {.resultcb = [this, name](const MsgBoxResult& r) { results << name + ":" + r.name; }, .timeout = timeout});
  }

 private Q_SLOTS:
  void init() {
    appwin = std::make_unique<QWidget>();
    appwin->resize(900, 600);
    appwin->show();
    mngr = new CountingManager(appwin.get());
    // One test object serves all the test functions, so lines left by the previous one must be
    // dropped here.
    results.clear();
  }
  void cleanup() { appwin.reset(); }

  void one_box_stays_enabled_and_presses_pass() {
    MsgBox* a = open("a");
    QCOMPARE(mngr->roll, QList<QWidget*>({a}));
    QCOMPARE(mngr->targets_metawins.value(a), a->windowHandle());
    QVERIFY(a->isEnabled());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // The return value of a direct call is the verdict: false means the press goes on to the box,
    // true that it is swallowed.
    QVERIFY(!mngr->eventFilter(a->windowHandle(), &press));
  }

  void two_boxes_newest_usable_older_reshows() {
    MsgBox* a = open("a");
    MsgBox* b = open("b");
    QVERIFY(!a->isEnabled());
    QVERIFY(b->isEnabled());
    ShowLog log;
    log.watch(a, "a");
    log.watch(b, "b");
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QVERIFY(mngr->eventFilter(a->windowHandle(), &press));  // consumed
    // The newer box is hidden and shown again to bring it back in front. The older box has no
    // line, so it was left as it was.
    QCOMPARE(log.lines, QStringList({"b:hide", "b:show"}));
    QVERIFY(b->isVisible());
    QVERIFY(!a->isEnabled());
    // Finishing b takes it off the roll and enables a within the click itself; the checks below
    // run without a turn of the event loop.
    b->buttons().first()->click();
    QCOMPARE(results, QStringList({"b:ok"}));
    QCOMPARE(mngr->roll, QList<QWidget*>({a}));
    QVERIFY(a->isEnabled());
  }

  void three_boxes_reshow_in_order() {
    MsgBox* a = open("a");
    MsgBox* b = open("b");
    MsgBox* c = open("c");
    QVERIFY(!a->isEnabled() && !b->isEnabled() && c->isEnabled());
    ShowLog log;
    log.watch(a, "a");
    log.watch(b, "b");
    log.watch(c, "c");
    press_on(a);
    // All boxes newer than the pressed one are hidden first, then shown in opening order, so c
    // comes last and ends on top. Pressing b below moves c alone.
    QCOMPARE(log.lines, QStringList({"b:hide", "c:hide", "b:show", "c:show"}));
    log.lines.clear();
    press_on(b);
    QCOMPARE(log.lines, QStringList({"c:hide", "c:show"}));
    log.lines.clear();
    press_on(c);  // the newest: passes on unchanged
    QCOMPARE(log.lines, QStringList());
    QCOMPARE(results, QStringList());
  }

  // QTest's widget presses take the route of a press delivered to the box's
  // widgets rather than to its (blocked) platform window.
  void widget_press_on_older_box_reshows_newer_data() {
    QTest::addColumn<int>("boxes");
    QTest::addColumn<QString>("pressed");  // box name, ".btn" for its button
    QTest::addColumn<QStringList>("shows");
    QTest::newRow("older box") << 2 << "a" << QStringList({"b:hide", "b:show"});
    QTest::newRow("button of older box") << 2 << "a.btn" << QStringList({"b:hide", "b:show"});
    QTest::newRow("oldest of three") << 3 << "a" << QStringList({"b:hide", "c:hide", "b:show", "c:show"});
    QTest::newRow("middle of three") << 3 << "b.btn" << QStringList({"c:hide", "c:show"});
    QTest::newRow("newest passes on") << 3 << "c" << QStringList();
  }
  void widget_press_on_older_box_reshows_newer() {
    QFETCH(int, boxes);
    QFETCH(QString, pressed);
    QFETCH(QStringList, shows);
    QMap<QString, MsgBox*> open_boxes;
    ShowLog log;
    // Opens the first `boxes` names and stops: 2 gives a and b. The map sorts by name, which here
    // equals opening order, so last() is the newest box.
    for (const QString name : {"a", "b", "c"}) {
      if (open_boxes.size() == boxes) break;
      open_boxes[name] = open(name);
    }
    for (auto it = open_boxes.cbegin(); it != open_boxes.cend(); ++it) log.watch(it.value(), it.key());
    // The first letter picks the box and the suffix picks the target: "a.btn" presses the first
    // button of box a, "a" the box itself.
    MsgBox* box = open_boxes.value(pressed.left(1));
    QWidget* target = pressed.endsWith(".btn") ? static_cast<QWidget*>(box->buttons().first()) : box;
    QTest::mousePress(target, Qt::LeftButton);
    QCOMPARE(log.lines, shows);
    // The release completes what would be a click on the button, so the empty results below show
    // that neither half got through.
    QTest::mouseRelease(target, Qt::LeftButton);
    QCOMPARE(results, QStringList());  // the press did not reach the older box's button
    QVERIFY(open_boxes.last()->isVisible() && open_boxes.last()->isEnabled());
  }

  // A click on a blocked box reaches Qt only as the activation that the
  // window system gives it; the newest box must take it back.
  void activating_older_box_returns_to_newest_data() {
    QTest::addColumn<int>("boxes");
    QTest::addColumn<int>("activated");
    QTest::newRow("older of two") << 2 << 0;
    QTest::newRow("oldest of three") << 3 << 0;
    QTest::newRow("middle of three") << 3 << 1;
  }
  void activating_older_box_returns_to_newest() {
    QFETCH(int, boxes);
    QFETCH(int, activated);
    QList<MsgBox*> open_boxes;
    ShowLog log;
    for (int i = 0; i < boxes; ++i) {
      open_boxes << open(QString(QChar('a' + i)));
      log.watch(open_boxes.last(), QString(QChar('a' + i)));
    }
    QWindow* newest = open_boxes.last()->windowHandle();
    // The newest box must have the focus before recording starts, or the change caused by opening
    // it would be counted among the focus changes below.
    QTRY_COMPARE(QGuiApplication::focusWindow(), newest);
    QList<QWindow*> focus;
    // Context object of the connection. It is declared after the list, so it is destroyed first
    // and cuts the connection before the list goes away.
    QObject guard;
    connect(qApp, &QGuiApplication::focusWindowChanged, &guard, [&focus](QWindow* w) { focus << w; });
    open_boxes[activated]->windowHandle()->requestActivate();
    // At least two changes are needed: one to the activated box and one back. With two boxes and
    // index 0 the list runs from a to b.
    QTRY_VERIFY(focus.size() >= 2);
    QCOMPARE(focus.first(), open_boxes[activated]->windowHandle());  // it was activated...
    QCOMPARE(focus.last(), newest);                                  // ...and handed back
    QTest::qWait(20);                                                // and it stays there
    QCOMPARE(QGuiApplication::focusWindow(), newest);
    QCOMPARE(log.lines, QStringList());  // nothing hidden on the way
    QVERIFY(open_boxes.last()->isEnabled());
    QCOMPARE(results, QStringList());
  }

  void older_box_timing_out_leaves_newest_in_front() {
    QPointer<MsgBox> a = open("a", 40);
    MsgBox* b = open("b");
    QTRY_COMPARE(results, QStringList({"a:timeout"}));
    // The result arrives before the box is destroyed, so its end needs a wait of its own. The
    // QPointer turns null at that moment.
    QTRY_VERIFY(!a);
    QCOMPARE(mngr->roll, QList<QWidget*>({b}));
    QVERIFY(b->isEnabled());
    QVERIFY(b->isVisible());
  }

  void filter_installed_exactly_while_enrolled() {
    nudge_application();
    QCOMPARE(mngr->seen, 0);
    MsgBox* a = open("a");
    MsgBox* b = open("b");
    // Taken with both boxes open. The first nudge must raise the count; after b closes, the second
    // must raise it again because a is still enrolled. Closing a empties the roll, and from then
    // on the count must stand still.
    const int before = mngr->seen;
    nudge_application();
    QVERIFY(mngr->seen > before);
    b->close();
    nudge_application();
    QVERIFY(mngr->seen > before + 1);
    a->close();
    QCOMPARE(results, QStringList({"b:close", "a:close"}));
    QVERIFY(mngr->roll.isEmpty());
    QVERIFY(mngr->targets_metawins.isEmpty() && mngr->metawins_targets.isEmpty());
    const int after = mngr->seen;
    nudge_application();
    QTest::qWait(10);
    QCOMPARE(mngr->seen, after);
  }

  void destroyed_box_is_forgotten() {
    MsgBox* a = open("a");
    MsgBox* b = open("b");
    delete b;  // gone without reporting, e.g. with its window
    QCOMPARE(mngr->roll, QList<QWidget*>({a}));
    // Deleting a box has to update the roll as closing does, or a would stay disabled behind a box
    // that no longer exists.
    QVERIFY(a->isEnabled());
    delete a;
    QVERIFY(mngr->roll.isEmpty());
    const int after = mngr->seen;
    nudge_application();
    QCOMPARE(mngr->seen, after);
  }

  void outclick_roster_and_warnings() {
    std::vector<QString> warns;
    const auto old = PeekFrame::print_warn;
    PeekFrame::print_warn = [&warns](const QString& t) { warns.push_back(t); };
    appwin->setObjectName("MainWin");
    WidgetModalService svc(appwin.get());
    svc.setup();
    QCOMPARE(svc.metawin, appwin->windowHandle());
    QStringList calls;
    // Returns true for a press it handled, and the filter passes that on as "consumed". The
    // recorded text, such as "p1@200,10", shows which item was asked and where the press fell.
    auto cb = [&calls](const QString& iid, const QPoint& pos, QMouseEvent*) {
      calls << QString("%1@%2,%3").arg(iid).arg(pos.x()).arg(pos.y());
      return true;
    };
    svc.register_outclick_check("p1", QRect(0, 0, 100, 100), cb);
    svc.register_outclick_check("p2", QRect(0, 0, 50, 50), cb);
    // A second registration under the same id warns and changes nothing: the roster keeps p1 once,
    // in first place, and p1 stays current.
    svc.register_outclick_check("p1", QRect(0, 0, 100, 100), cb);
    QCOMPARE(svc.outclick_roster, QStringList({"p1", "p2"}));
    QCOMPARE(svc.curr_outclick_iid, QString("p1"));
    QCOMPARE(warns, std::vector<QString>({"重覆登錄 outside click item p1"}));
    // Revoking an unknown id also just warns; both entries remain.
    svc.revoke_outclick_check("nope");
    QCOMPARE(warns.back(), QString("註銷不存在的 outside click item nope"));
    QCOMPARE(svc.outclick_roster.size(), 2);

    auto press = [&](int x, int y) {
      QMouseEvent ev(QEvent::MouseButtonPress, QPointF(x, y), QPointF(x, y), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
      return svc.eventFilter(svc.metawin, &ev);
    };
    // A press inside the current rectangle passes on and does not call the callback, which is why
    // calls holds two lines at the end and not three.
    QVERIFY(!press(10, 10));  // inside p1's rectangle
    QVERIFY(press(200, 10));
    svc.revoke_outclick_check("p1");
    QCOMPARE(svc.curr_outclick_iid, QString("p2"));
    // x = 60 lies within p1's old width of 100 but outside p2's 50, so the press is consumed only
    // if p2's rectangle has taken over.
    QVERIFY(press(60, 10));  // outside p2's smaller rectangle
    QCOMPARE(calls, QStringList({"p1@200,10", "p2@60,10"}));
    svc.revoke_outclick_check("p2");
    QVERIFY(svc.outclick_roster.isEmpty());
    QVERIFY(!press(200, 10));
    PeekFrame::print_warn = old;
  }
};
VANTOR_TEST(TestModal)
#include "test_modal.moc"

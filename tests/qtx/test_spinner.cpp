/*
 * Puts a spinner overlay on a shown window of 900 by 600 and compares its timing, geometry, line
 * opacities, painting and click handling with numbers worked out by hand. Each test function and
 * each data row gets a fresh window from init(), so the literals 450 and 300 are that window's
 * centre. The tests set fields such as cnt and clock directly, which fixes the ring position and
 * the time without waiting for the timer. The expected values follow from app_options(), so a
 * change there must be carried into them.
 */
#include "support/testmain.h"

#include "qtx/spinner.h"
#include "utils/utils.h"

#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {
// The main window's spinner.
SpinnerOptions app_options(bool bigmode = false) {
  SpinnerOptions o;
  o.lines = 16;
  // bigmode moves the ring's outer edge from 36 + 24 = 60 to 36 + 40 = 76 pixels from the centre.
  o.line_length = bigmode ? 40 : 24;
  o.line_width = 8;
  // Fade and opacity are percentages: 24 makes the trail threshold the ceiling of 15 * 0.24 = 3.6,
  // so 4 lines, and gives a min_alpha of 0.24.
  o.fade = 24.0;
  o.radius = 36;
  o.rps = 2;
  o.opacity = 24.0;
  o.roundness = 80.0;
  return o;
}

int floor_half(int v) { return utils::floor_div(v, 2); }
}  // namespace

class TestSpinner : public QObject {
  Q_OBJECT

  std::unique_ptr<QWidget> win;

 private Q_SLOTS:
  void init() {
    win = std::make_unique<QWidget>();
    win->resize(900, 600);
    win->show();
  }
  void cleanup() { win.reset(); }

  void derived_state_data() {
    QTest::addColumn<bool>("application");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QRect>("line_rect");
    QTest::addColumn<double>("min_alpha");
    // 16 lines at 2 turns a second give 1000 / 32 = 31 ms per tick, rounded down. The rectangle
    // starts at minus half the line width, so the line lies evenly about its axis.
    QTest::newRow("application") << true << 31 << 4 << QRect(0, -4, 24, 8) << 0.24;
    QTest::newRow("defaults") << false << 39 << 12 << QRect(0, -3, 24, 6) << 0.0314159;
  }
  void derived_state() {
    QFETCH(bool, application);
    QFETCH(int, period);
    QFETCH(int, threshold);
    QFETCH(QRect, line_rect);
    QFETCH(double, min_alpha);
    Spinner sp(win.get(), application ? app_options() : SpinnerOptions{});
    QCOMPARE(sp.period(), period);
    QCOMPARE(sp.timer->interval(), period);
    QCOMPARE(sp.dist_threshold, threshold);
    QCOMPARE(sp.line_rect, line_rect);
    QVERIFY(qAbs(sp.min_alpha - min_alpha) < 1e-6);
    // Construction neither shows the spinner nor records a start time; that is left to start().
    QVERIFY(sp.isHidden());
    QCOMPARE(sp.running, 0.0);
  }

  // The distance behind the leader is (cnt - line) modulo 16. Within the threshold of 4, each step
  // takes off (1.0 - 0.24) / (4 + 1) = 0.152, so distance 1 gives 0.848; from distance 5 on the
  // opacity stays at 0.24.
  void trail_opacities_data() {
    QTest::addColumn<int>("cnt");
    QTest::addColumn<int>("line");
    QTest::addColumn<double>("alpha");
    QTest::addColumn<double>("want");
    QTest::newRow("leader") << 0 << 0 << 1.0 << 1.0;
    QTest::newRow("trail 1") << 0 << 15 << 1.0 << 0.848;
    QTest::newRow("trail 2") << 0 << 14 << 1.0 << 0.696;
    QTest::newRow("trail 3") << 0 << 13 << 1.0 << 0.544;
    QTest::newRow("trail 4") << 0 << 12 << 1.0 << 0.392;
    QTest::newRow("past the trail") << 0 << 11 << 1.0 << 0.24;
    QTest::newRow("ahead of the leader") << 0 << 1 << 1.0 << 0.24;
    QTest::newRow("wrapped leader") << 3 << 3 << 1.0 << 1.0;
    QTest::newRow("wrapped trail 1") << 3 << 2 << 1.0 << 0.848;
    // (3 - 15) modulo 16 is 4, still inside the trail: 1.0 - 4 * 0.152 = 0.392.
    QTest::newRow("wrapped trail 4") << 3 << 15 << 1.0 << 0.392;
    QTest::newRow("wrapped past") << 3 << 14 << 1.0 << 0.24;
    // A half-transparent colour fades from 0.5 to the same floor: the step is 0.26 / 5 = 0.052,
    // hence 0.448.
    QTest::newRow("half-alpha colour") << 0 << 15 << 0.5 << 0.448;
  }
  void trail_opacities() {
    QFETCH(int, cnt);
    QFETCH(int, line);
    QFETCH(double, alpha);
    QFETCH(double, want);
    QVERIFY(qAbs(spinner_line_opacity(line, cnt, 16, 4, alpha, 0.24) - want) < 1e-9);
  }

  void layout_without_and_with_message() {
    Spinner sp(win.get(), app_options());
    sp.start("Reading");
    QVERIFY(sp.isVisible());
    QCOMPARE(sp.geometry(), QRect(0, 0, 900, 600));
    QCOMPARE(std::pair(sp.spin_cx, sp.spin_cy), std::pair(450, 300));
    QCOMPARE(sp.text->text(), QString("Reading"));
    QCOMPARE(sp.text->pos(), QPoint(450 - floor_half(sp.text->width()), 300 - floor_half(sp.text->height())));
    QVERIFY(!sp.has_msg);
    QVERIFY(sp.msg->isHidden());

    sp.start(std::nullopt, "Please wait");
    QVERIFY(sp.has_msg);
    const int mh = sp.msg->height(), mw = sp.msg->width();
    // Ring and message are centred as one block, so the ring moves up by half of the 8 pixel gap
    // plus the message height. The message starts 8 pixels below the ring's edge, which is 60 from
    // the centre.
    QCOMPARE(sp.spin_cy, 300 - floor_half(8 + mh));
    QCOMPARE(sp.msg->pos(), QPoint(450 - floor_half(mw), sp.spin_cy + 60 + 8));
    QCOMPARE(sp.text->pos(), QPoint(450 - floor_half(sp.text->width()), sp.spin_cy - floor_half(sp.text->height())));
    QVERIFY(sp.msg->isVisible());

    // Odd sizes round down, 1001 to 500 and 701 to 350. The labels keep their size, so mh and mw
    // from before the resize still hold.
    win->resize(1001, 701);  // re-centres while running
    QCOMPARE(sp.size(), QSize(1001, 701));
    QCOMPARE(sp.spin_cx, 500);
    QCOMPARE(sp.spin_cy, 350 - floor_half(8 + mh));
    QCOMPARE(sp.msg->pos(), QPoint(500 - floor_half(mw), sp.spin_cy + 60 + 8));
  }

  // A whole number for the centre counts as pixels, a fraction as a share of the window: 0.25 *
  // 600 = 150.
  void centre_from_options() {
    SpinnerOptions o = app_options(true);
    o.cx = 100;
    o.cy = 0.25;
    Spinner sp(win.get(), o);
    sp.start("x");
    QCOMPARE(std::pair(sp.spin_cx, sp.spin_cy), std::pair(100, 150));
  }

  void multiline_text_centred_as_block() {
    Spinner sp(win.get(), app_options());
    sp.start("A");
    // Label heights depend on the font in use, so one line is measured here instead of written as
    // a literal.
    const int one_line = sp.text->height();
    sp.start("Reading\nTool");
    QVERIFY(sp.text->height() > one_line);
    QCOMPARE(sp.text->alignment(), Qt::AlignCenter);
    QCOMPARE(sp.text->pos(), QPoint(450 - floor_half(sp.text->width()), 300 - floor_half(sp.text->height())));
  }

  // running holds the start time, with 0.0 for stopped. A start() during a run changes the text
  // but keeps the time and cnt; the first start() after a stop() takes a new time and sets cnt
  // back to 0.
  void second_start_keeps_first_start_time() {
    Spinner sp(win.get(), app_options());
    double now = 10.0;
    sp.clock = [&now] { return now; };
    sp.start("A");
    QCOMPARE(sp.running, 10.0);
    sp.cnt = 5;
    now = 20.0;
    sp.start("B");
    QCOMPARE(sp.running, 10.0);
    QCOMPARE(sp.cnt, 5);
    QCOMPARE(sp.text->text(), QString("B"));
    sp.stop();
    QCOMPARE(sp.running, 0.0);
    QVERIFY(sp.isHidden());
    QVERIFY(!sp.timer->isActive());
    sp.stop();  // already stopped: nothing changes
    QCOMPARE(sp.running, 0.0);
    QVERIFY(sp.isHidden());
    now = 30.0;
    sp.start();
    QCOMPARE(sp.running, 30.0);
    QCOMPARE(sp.cnt, 0);
  }

  void ticks_advance_and_wrap() {
    SpinnerOptions o = app_options();
    int calls = 0;
    o.timercb = [&calls](Spinner*) { ++calls; };
    Spinner sp(win.get(), o);
    sp.start("x");
    QVERIFY(sp.timer->isActive());
    QTRY_VERIFY(calls >= 2);
    QVERIFY(sp.cnt >= 1 && sp.cnt < 16);
    // Stopped first, so that no real tick can move cnt before the direct call. 15 is the last of
    // the 16 lines, and the next one is 0.
    sp.stop();
    sp.cnt = 15;
    QMetaObject::invokeMethod(sp.timer, "timeout", Qt::DirectConnection);
    QCOMPARE(sp.cnt, 0);
  }

  void setters_and_clamps() {
    Spinner sp(win.get(), app_options());
    sp.cnt = 10;
    // Position 10 does not exist in a ring of 8 lines, so cnt goes back to 0, while 3 fits into 12
    // lines below and is kept. The period becomes 1000 / 16 = 62.
    sp.set_lines(8);
    QCOMPARE(sp.cnt, 0);
    QCOMPARE(sp.period(), 62);
    QCOMPARE(sp.dist_threshold, 2);  // ceiling of 7 * 0.24
    sp.cnt = 3;
    sp.set_lines(12);
    QCOMPARE(sp.cnt, 3);
    sp.set_roundness(150);
    QCOMPARE(sp.roundness, 100.0);
    sp.set_roundness(-5);
    QCOMPARE(sp.roundness, 0.0);
    sp.set_line_width(7);
    // Half of an odd width is rounded down on the negative side: -3.5 becomes -4.
    QCOMPARE(sp.line_rect, QRect(0, -4, 24, 7));
    sp.set_rps(0);  // no period for a standing ring: kept
    QCOMPARE(sp.rps, 2.0);
    sp.set_rps(4);
    QCOMPARE(sp.timer->interval(), 1000 / 48);
    sp.set_lines(0);
    QCOMPARE(sp.lines, 1);
    sp.set_trail_fade_percent(50);
    sp.set_min_trail_opacity(50);
    QCOMPARE(sp.min_alpha, 0.5);
  }

  void paints_bright_leader_and_dim_rest() {
    Spinner sp(win.get(), app_options());
    sp.start();
    sp.cnt = 0;  // line 0 leads; rendering below runs no timer tick
    QImage img(sp.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    sp.render(&img);
    // Lines reach from 36 to 60 pixels, so 48 is the middle of a line, away from its rounded ends.
    const int mid = 36 + 12;                               // along a line, from the centre
    const QColor leader = img.pixelColor(450 + mid, 300);  // line 0 points right
    const QColor far = img.pixelColor(450 - mid, 300);     // line 8 points left
    const QColor trail = img.pixelColor(450, 300 - mid);   // line 12 points up: last of the trail
    const QColor gap = img.pixelColor(450, 300);           // backdrop over the window's background
    // White at opacity `op` over the backdrop pixel.
    auto over_gap = [&gap](double op) { return op + (1 - op) * gap.redF(); };
    QVERIFY(gap.redF() < 0.5);
    QVERIFY(qAbs(leader.redF() - 1.0) < 0.02);
    QVERIFY(qAbs(far.redF() - over_gap(0.24)) < 0.02);
    QVERIFY(qAbs(trail.redF() - over_gap(0.392)) < 0.02);
  }

  void overlay_takes_clicks() {
    auto* btn = new QPushButton("go", win.get());
    btn->setGeometry(10, 10, 80, 30);
    btn->show();
    QSignalSpy clicked(btn, &QPushButton::clicked);
    Spinner sp(win.get(), app_options());
    // The click goes to the window and not to btn, so that Qt itself picks the widget under the
    // point, which is the button's centre. A click sent straight to btn would bypass the overlay.
    QTest::mouseClick(win->windowHandle(), Qt::LeftButton, {}, QPoint(50, 25));
    QCOMPARE(clicked.count(), 1);
    sp.start("busy");
    QTest::mouseClick(win->windowHandle(), Qt::LeftButton, {}, QPoint(50, 25));
    QCOMPARE(clicked.count(), 1);
    sp.stop();
    QTest::mouseClick(win->windowHandle(), Qt::LeftButton, {}, QPoint(50, 25));
    QCOMPARE(clicked.count(), 2);
  }
};
VANTOR_TEST(TestSpinner)
#include "test_spinner.moc"

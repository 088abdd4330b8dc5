// The window on a laptop's screen: its least height, the configuration
// login's growth kept inside the screen, and its place remembered in the
// user's config folder from one run to the next.

#include "i18n/lang.h"
#include "mainwin/winplace.h"
#include "support/testmain.h"
#include "winrig.h"

#include <QDir>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>
#include <QWindow>

using toolsim::SimTool;
using winplace::fit_into;
using winplace::restore_rect;
using winplace::Saved;
using winplace::ScreenArea;

namespace {

QSize least_size(const QWidget& w) { return w.minimumSizeHint().expandedTo(w.minimumSize()); }

// A laptop's screen less a 32 px panel at its foot, and a second one to its right.
const QRect LAPTOP(0, 0, 1366, 736);
const QRect RIGHT(1366, 0, 1920, 1050);

// The most a window may need: a laptop's height less panel and title bar.
constexpr int LEAST_HEIGHT_MAX = 640;

}  // namespace

class TestWinPlace : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }

  void fit_into_keeps_the_rect_inside_data() {
    QTest::addColumn<QRect>("want");
    QTest::addColumn<QRect>("avail");
    QTest::addColumn<QSize>("min");
    QTest::addColumn<QRect>("fit");
    QTest::newRow("inside stays") << QRect(150, 100, 1200, 800) << QRect(0, 0, 1920, 1080) << QSize()
                                  << QRect(150, 100, 1200, 800);
    QTest::newRow("off the top left comes back")
        << QRect(-150, -36, 1200, 800) << QRect(0, 0, 1920, 1080) << QSize() << QRect(0, 0, 1200, 800);
    QTest::newRow("too tall for a laptop shrinks")
        << QRect(-150, -36, 1200, 800) << LAPTOP << QSize() << QRect(0, 0, 1200, 736);
    QTest::newRow("off the right end moves left")
        << QRect(1000, 10, 900, 600) << LAPTOP << QSize() << QRect(466, 10, 900, 600);
    QTest::newRow("off the foot moves up")
        << QRect(100, 600, 900, 600) << LAPTOP << QSize() << QRect(100, 136, 900, 600);
    QTest::newRow("second screen's own origin")
        << QRect(3000, -50, 1200, 800) << RIGHT << QSize() << QRect(2086, 0, 1200, 800);
    QTest::newRow("least size wins over the area")
        << QRect(50, 50, 700, 500) << QRect(0, 0, 800, 400) << QSize(900, 450) << QRect(0, 0, 900, 450);
    QTest::newRow("least size grows a small want")
        << QRect(50, 50, 100, 100) << LAPTOP << QSize(300, 200) << QRect(50, 50, 300, 200);
  }
  void fit_into_keeps_the_rect_inside() {
    QFETCH(QRect, want);
    QFETCH(QRect, avail);
    QFETCH(QSize, min);
    QFETCH(QRect, fit);
    QCOMPARE(fit_into(want, avail, min), fit);
  }

  void restore_rect_on_its_screen_or_the_primary_data() {
    QTest::addColumn<QRect>("geom");
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QRect>("placed");
    QTest::newRow("on the second screen") << QRect(1500, 100, 1200, 800) << "HDMI-1" << QRect(1500, 100, 1200, 800);
    QTest::newRow("its screen gone: centred on the primary")
        << QRect(3500, 100, 1200, 700) << "DP-3" << QRect(83, 18, 1200, 700);
    QTest::newRow("no screen name, none of the named ones: centred on the primary")
        << QRect(100, 100, 900, 600) << "" << QRect(233, 68, 900, 600);
    QTest::newRow("its screen, but larger than it now") << QRect(0, 0, 1600, 1000) << "eDP-1" << QRect(0, 0, 1366, 736);
  }
  void restore_rect_on_its_screen_or_the_primary() {
    QFETCH(QRect, geom);
    QFETCH(QString, screen);
    QFETCH(QRect, placed);
    const QList<ScreenArea> screens{{QStringLiteral("eDP-1"), LAPTOP}, {QStringLiteral("HDMI-1"), RIGHT}};
    Saved s;
    s.geom = geom;
    s.screen = screen;
    QCOMPARE(restore_rect(s, screens, screens[0]), placed);
  }

  // Screens without names (as some platforms give them) are told apart by place.
  void restore_rect_on_a_screen_without_a_name() {
    const QList<ScreenArea> screens{{QString(), LAPTOP}, {QString(), RIGHT}};
    Saved s;
    s.geom = QRect(1500, 100, 1200, 800);
    QCOMPARE(restore_rect(s, screens, screens[0]), QRect(1500, 100, 1200, 800));
    s.geom = QRect(3400, 100, 1200, 700);  // its centre off both
    QCOMPARE(restore_rect(s, screens, screens[0]), QRect(83, 18, 1200, 700));
  }

  void the_file_keeps_the_place_and_refuses_a_damaged_one() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/window.json"));
    Saved s;
    s.geom = QRect(-20, 40, 1000, 620);
    s.screen = QStringLiteral("HDMI-1");
    s.maximized = true;
    s.state = QByteArray("\x00\x01state", 7);
    QVERIFY(winplace::save(path, s));
    const auto back = winplace::load(path);
    QVERIFY(back);
    QCOMPARE(back->geom, s.geom);
    QCOMPARE(back->screen, s.screen);
    QCOMPARE(back->maximized, true);
    QCOMPARE(back->state, s.state);

    for (const char* bad : {"not json", "{\"x\": 1, \"y\": 2, \"width\": 0, \"height\": 500}",
                            "{\"x\": \"1\", \"y\": 2, \"width\": 800, \"height\": 500}",
                            "{\"x\": 1, \"y\": 2, \"width\": 800000000, \"height\": 500}", "[1, 2, 3]"}) {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(bad);
      f.close();
      QVERIFY2(!winplace::load(path), bad);
    }
    QVERIFY(!winplace::load(dir.filePath(QStringLiteral("missing.json"))));
  }

  // The panels scroll, so the window's least height fits a laptop both in
  // the small layout and with the spec panel, in every language.
  void least_height_fits_a_laptop_data() {
    QTest::addColumn<int>("lang");
    QTest::newRow("English") << 0;
    QTest::newRow("Traditional Chinese") << 1;
    QTest::newRow("Simplified Chinese") << 2;
  }
  void least_height_fits_a_laptop() {
    QFETCH(int, lang);
    WinRig rig;
    MainWin& w = *rig.win;
    w.change_lang(lang);
    QVERIFY(w.findChild<QScrollArea*>(QStringLiteral("saMain")));
    QVERIFY2(least_size(w).height() <= LEAST_HEIGHT_MAX, qPrintable(QString::number(least_size(w).height())));
    QVERIFY(least_size(w).width() <= 1366);
    rig.login(PERM_CONFIG);
    QVERIFY(!w.ui->wxMainSpec->isHidden());
    QVERIFY2(least_size(w).height() <= LEAST_HEIGHT_MAX, qPrintable(QString::number(least_size(w).height())));
    QVERIFY(least_size(w).width() <= 1366);
    // The panels keep their natural height inside the area: they scroll, not squeeze.
    QVERIFY(w.ui->wxMain->minimumSizeHint().height() > w.findChild<QScrollArea*>("saMain")->minimumSizeHint().height());
    current_lang().setup(0);
  }

  // Closed at one place, the next run with the same home starts there; the
  // file is in the user's config folder, not in the temporary one.
  void place_restored_after_close_and_reopen_in_a_fresh_home() {
    QTemporaryDir home;
    const QByteArray old_home = qgetenv("HOME");
    const QByteArray old_xdg = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    const auto restore_env = qScopeGuard([&] {
      qputenv("HOME", old_home);
      if (!old_xdg.isEmpty()) qputenv("XDG_CONFIG_HOME", old_xdg);
    });
    const auto in_home = [](MainWinOptions& o) { o.window_place_path.reset(); };
    QRect closed_at;
    QString path;
    {
      WinRig rig(in_home);
      MainWin& w = *rig.win;
      path = w.window_place_path();
      QVERIFY2(path.startsWith(home.path() + QStringLiteral("/.config/")), qPrintable(path));
      const QRect avail = w.screen()->availableGeometry();
      closed_at = fit_into(QRect(avail.topLeft() + QPoint(37, 21), least_size(w)), avail, least_size(w));
      w.setGeometry(closed_at);
      QVERIFY(!QFile::exists(path));
      QVERIFY(w.close());
    }
    QVERIFY(QFile::exists(path));
    WinRig again(in_home);
    QCOMPARE(again.win->geometry(), closed_at);

    // Without a saved place the window keeps its first size.
    QTemporaryDir other;
    qputenv("HOME", other.path().toUtf8());
    WinRig fresh(in_home);
    QCOMPARE(fresh.win->size(), QSize(900, 600));
  }

  // A place saved on a screen that is gone comes back centred on the primary.
  void place_of_a_gone_screen_centred_on_the_primary() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("window.json"));
    QSize least;
    {
      WinRig first([&](MainWinOptions& o) { o.window_place_path = path; });
      least = least_size(*first.win);
    }
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(avail.width() >= least.width() && avail.height() >= least.height());
    Saved s;
    s.geom = QRect(QPoint(5000, 3000), least);
    s.screen = QStringLiteral("no such screen");
    QVERIFY(winplace::save(path, s));
    WinRig rig([&](MainWinOptions& o) { o.window_place_path = path; });
    QCOMPARE(rig.win->size(), least);
    QVERIFY(avail.contains(rig.win->geometry()));
    QVERIFY(qAbs(rig.win->geometry().center().x() - avail.center().x()) <= 1);
    QVERIFY(qAbs(rig.win->geometry().center().y() - avail.center().y()) <= 1);
  }
};
VANTOR_TEST(TestWinPlace)

// Under a real window system at 1366 x 768: the configuration login's growth
// stays on the screen.
class TestWinPlaceShown : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }

  void configuration_login_stays_on_the_screen() {
    WinRig rig([](MainWinOptions& o) {
      o.arp_lookup = [](const QString&) { return std::optional<QString>(QStringLiteral("02:a0:b0:c0:d0:01")); };
    });
    MainWin& w = *rig.win;
    // A tool listed with its MAC and serial: the top bar at its widest.
    SimTool& t = rig.tool();
    QVERIFY(rig.admit(t));
    QVERIFY(rig.pump([&] { return w.ui->cbxConnSel->itemText(0).contains(QStringLiteral("02:a0")); }));
    w.resize(900, 600);
    w.move(100, 50);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QRect avail = w.screen()->availableGeometry();
    QVERIFY2(avail.height() <= 768, "the screen of this test is a laptop's");
    QVERIFY(least_size(w).height() <= LEAST_HEIGHT_MAX);
    rig.login(PERM_CONFIG);
    QTest::qWait(200);
    QVERIFY2(avail.contains(w.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                               .arg(w.frameGeometry().x())
                                                               .arg(w.frameGeometry().y())
                                                               .arg(w.frameGeometry().width())
                                                               .arg(w.frameGeometry().height())));
    QVERIFY(w.width() >= 1200);
    QCOMPARE(w.frameGeometry().height(), avail.height());
    // Nothing of the top bar cut: the catalogue button shows its text whole.
    QVERIFY(w.ui->btnSpecOpen->width() >= w.ui->btnSpecOpen->sizeHint().width());
    QVERIFY(least_size(w).height() <= LEAST_HEIGHT_MAX);
  }
};
VANTOR_TEST(TestWinPlaceShown)
#include "test_winplace.moc"

/*
 * Checks the Qt helpers for sizes, positions, combo box data, styles, validators, timers, layouts
 * and images, mostly by comparing a call with a value worked out by hand. Table-driven tests come
 * in pairs: a slot ending in _data fills rows with inputs and the wanted result, and QtTest runs
 * the slot of the same name once for each row. The other slots build their own widgets or objects
 * and look at them after the call. Output sinks, the default locale and the image folder outlive a
 * single test, so the tests that change them put them back.
 */
#include "support/testmain.h"

#include "base/debug.h"
#include "qtx/bases.h"
#include "qtx/res.h"
#include "qtx/utils.h"
#include "qtx/xlineedit.h"

#include <QBuffer>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <limits>
#include <memory>

#include <stdexcept>

// Lets the two types travel inside a QVariant, which the data columns below need. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(qtx::SizeValue)
Q_DECLARE_METATYPE(qtx::AttachAlign)

namespace {
// Has no operator==. The combo box test stores pointers to it, so two objects with the same id can
// only be told apart, or matched, by address.
struct Conn {
  int id = 0;
};

// Captures the free debugging output while a test runs.
struct PeekCapture {
  QStringList debug, warn, err;
  // The member initializers save the current sinks before the constructor body replaces them.
  PeekFrame::Sink old_print = PeekFrame::print, old_warn = PeekFrame::print_warn, old_err = PeekFrame::print_err;
  PeekCapture() {
    // The sinks hold this, so the capture must stay where it was built, and its destructor has to
    // run before the lists are gone.
    PeekFrame::print = [this](const QString& t) { debug << t; };
    PeekFrame::print_warn = [this](const QString& t) { warn << t; };
    PeekFrame::print_err = [this](const QString& t) { err << t; };
  }
  // Runs on an early return too, so a failed QCOMPARE doesn't leave the sinks pointing at a dead
  // object.
  ~PeekCapture() {
    PeekFrame::print = old_print;
    PeekFrame::print_warn = old_warn;
    PeekFrame::print_err = old_err;
  }
};

// Maps a row's text to a validator, because the data table carries names and not pointers. A name
// other than the first three gets the printable validator, so a misspelt row would test that one.
QValidator* validator_named(const QString& name) {
  if (name == "int") return int_validator();
  if (name == "digits") return digits_validator();
  if (name == "alphanum") return alphanum_validator();
  return printable_validator();
}
}  // namespace

class TestQtxUtils : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void eval_size_rule_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<qtx::SizeValue>("val");
    QTest::addColumn<int>("want");
    // The fallback handed to eval_size. A row that wants it says that the rule can't be used for a
    // size, and none of the usable rows works out to this number.
    const int def = -999;
    QTest::newRow("percent") << 900 << qtx::SizeValue(QString("45%")) << 405;
    QTest::newRow("fraction") << 900 << qtx::SizeValue(0.45) << 405;
    // The type decides, not the value: the int 1 is one pixel, while the double 1.0 in the next
    // row is the whole size.
    QTest::newRow("int one is a pixel") << 900 << qtx::SizeValue(1) << 1;
    QTest::newRow("float one is the size") << 900 << qtx::SizeValue(1.0) << 900;
    // A double is a share of the size and counts only up to 1.0, so 1.5 falls back, while an int
    // such as 1500 passes even when it is larger than the size.
    QTest::newRow("fraction above one") << 900 << qtx::SizeValue(1.5) << def;
    QTest::newRow("big int unchanged") << 900 << qtx::SizeValue(1500) << 1500;
    // Fractions are cut toward zero: 901 * 0.5 = 450.5 gives 450, and -901 gives -450, not -451.
    QTest::newRow("fraction truncated") << 901 << qtx::SizeValue(0.5) << 450;
    QTest::newRow("negative size truncates to zero") << -901 << qtx::SizeValue(0.5) << -450;
    // Percentages round down instead: 7 * 50% = 3.5 gives 3, and -7 gives -3.5 and so -4. The two
    // negative rows keep a change from merging both roundings into one.
    QTest::newRow("percent rounds down") << 7 << qtx::SizeValue(QString("50%")) << 3;
    QTest::newRow("percent rounds to minus infinity") << -7 << qtx::SizeValue(QString("50%")) << -4;
    // From here to the decimal row the text isn't plain digits followed by a percent sign. A sign,
    // a blank, a decimal point or missing digits each lead to the fallback, not to a partly read
    // number.
    QTest::newRow("text without percent") << 900 << qtx::SizeValue(QString("45")) << def;
    QTest::newRow("percent of nothing") << 900 << qtx::SizeValue(QString("x%")) << def;
    QTest::newRow("bare percent sign") << 900 << qtx::SizeValue(QString("%")) << def;
    QTest::newRow("signed percent") << 900 << qtx::SizeValue(QString("-5%")) << def;
    QTest::newRow("plus-signed percent") << 900 << qtx::SizeValue(QString("+5%")) << def;
    QTest::newRow("blank before percent") << 900 << qtx::SizeValue(QString(" 5%")) << def;
    QTest::newRow("decimal percent") << 900 << qtx::SizeValue(QString("4.5%")) << def;
    // The digits overflow an int, yet the rule is well formed, so the result is held at the int
    // limit instead of wrapping or falling back.
    QTest::newRow("huge percent stays an int")
        << 900 << qtx::SizeValue(QString("99999999999999999999%")) << std::numeric_limits<int>::max();
    // The upper bound of 1.0 has no counterpart below zero: a negative fraction is computed, and
    // here held at the smallest int.
    QTest::newRow("huge negative fraction stays an int")
        << 900 << qtx::SizeValue(-1e300) << std::numeric_limits<int>::min();
    // An alignment word means nothing as a size.
    QTest::newRow("center word") << 900 << qtx::SizeValue(QString("center")) << def;
  }
  void eval_size_rule() {
    QFETCH(int, size);
    QFETCH(qtx::SizeValue, val);
    QFETCH(int, want);
    QCOMPARE(qtx::eval_size(size, val, -999), want);
  }

  void attach_xy_data() {
    QTest::addColumn<QRect>("target");
    QTest::addColumn<QSize>("obj");
    QTest::addColumn<QSize>("win");
    QTest::addColumn<qtx::AttachAlign>("align");
    QTest::addColumn<QPoint>("want");
    const QSize win(800, 600);
    auto a = [](const char* s) { return qtx::AttachAlign(QString(s)); };
    // With its left edge at 750 the box would end at 850 in a window of 800. Auto pulls it back to
    // 800 - 100 = 700 and keeps 8 pixels clear, hence 692. The y of 120 is the target's lower
    // edge, 100 + 20.
    QTest::newRow("auto sticks out right: margin")
        << QRect(750, 100, 40, 20) << QSize(100, 50) << win << a("auto") << QPoint(692, 120);
    // The same overflow with a named alignment: the box is pulled in just far enough to touch the
    // edge, at 700.
    QTest::newRow("left sticks out right: no margin")
        << QRect(750, 100, 40, 20) << QSize(100, 50) << win << a("left") << QPoint(700, 120);
    QTest::newRow("left fits") << QRect(300, 100, 200, 20) << QSize(100, 50) << win << a("left") << QPoint(300, 120);
    // The spare width is halved and cut: 300 + (201 - 100) / 2 = 350.
    QTest::newRow("center") << QRect(300, 100, 201, 20) << QSize(100, 50) << win << a("center") << QPoint(350, 120);
    QTest::newRow("right") << QRect(300, 100, 200, 20) << QSize(100, 50) << win << a("right") << QPoint(400, 120);
    // Centres on the window and ignores the target's x: (800 - 101) / 2 = 349. The y still comes
    // from the target, unlike in the wincxy row, where it is (600 - 51) / 2 = 274.
    QTest::newRow("wincx") << QRect(10, 100, 40, 20) << QSize(101, 50) << win << a("wincx") << QPoint(349, 120);
    QTest::newRow("wincxy") << QRect(10, 100, 40, 20) << QSize(100, 51) << win << a("wincxy") << QPoint(350, 274);
    // A box that can't fit is centred so that it sticks out on both sides: (800 - 901) / 2 =
    // -50.5, rounded down to -51.
    QTest::newRow("wider than window") << QRect(10, 100, 40, 20) << QSize(901, 50) << win << a("left")
                                       << QPoint(-51, 120);
    // Below the target the box would end at 580 + 50 = 630, past 600, so it goes above: 560 - 50 =
    // 510.
    QTest::newRow("flips above target") << QRect(100, 560, 40, 20) << QSize(100, 50) << win << a("auto")
                                        << QPoint(100, 510);
    // Below, the box ends at 630, but above it would start at 30 - 50 = -20. With no room on
    // either side it keeps the place below.
    QTest::newRow("no room above: stays below")
        << QRect(100, 30, 40, 550) << QSize(100, 50) << win << a("auto") << QPoint(100, 580);
    QTest::newRow("auto negative x: margin")
        << QRect(-20, 100, 40, 20) << QSize(100, 50) << win << a("auto") << QPoint(8, 120);
    // Only 105 - 100 = 5 pixels are free, too few for the margin of 8, so they are shared between
    // the sides: 5 / 2 = 2.
    QTest::newRow("auto negative x, narrow window")
        << QRect(-20, 100, 40, 20) << QSize(100, 50) << QSize(105, 600) << a("auto") << QPoint(2, 120);
    QTest::newRow("left negative x") << QRect(-20, 100, 40, 20) << QSize(100, 50) << win << a("left") << QPoint(0, 120);
    // A pair places the middle of the box: 900 * 0.5 = 450 less 301 / 2 = 150 gives 300, and 600 *
    // 45% = 270 less 100 gives 170. The box is halved before subtracting, as (900 - 301) / 2 would
    // give 299.
    QTest::newRow("pair") << QRect(0, 0, 1, 1) << QSize(301, 200) << QSize(900, 600)
                          << qtx::AttachAlign(qtx::SizePair{0.5, QString("45%")}) << QPoint(300, 170);
    // Neither 2.5 nor "x" is a usable size, so each axis falls back to half the window: 450 - 150
    // = 300 and 300 - 100 = 200.
    QTest::newRow("pair unusable: halves") << QRect(0, 0, 1, 1) << QSize(300, 200) << QSize(901, 601)
                                           << qtx::AttachAlign(qtx::SizePair{2.5, QString("x")}) << QPoint(300, 200);
  }
  void attach_xy() {
    QFETCH(QRect, target);
    QFETCH(QSize, obj);
    QFETCH(QSize, win);
    QFETCH(qtx::AttachAlign, align);
    QFETCH(QPoint, want);
    QCOMPARE(qtx::calc_attach_xy(target, obj, win, align), want);
  }
  // Pins the exact wording of the debug line. The first call leaves out the alignment and is
  // logged as auto. In the second, 100 * 0.5 - 5 = 45 and 200 * 45% - 10 = 80.
  void attach_xy_debug_line() {
    PeekCapture cap;
    qtx::calc_attach_xy(QRect(750, 100, 40, 20), QSize(100, 50), QSize(800, 600));
    qtx::calc_attach_xy(QRect(1, 2, 3, 4), QSize(10, 20), QSize(100, 200), qtx::SizePair{0.5, QString("45%")});
    QCOMPARE(cap.debug,
             QStringList({
                 "calc_attach_xy align-auto target(750, 100, 40, 20) attobj(100, 50) appwin(800, 600) => (692, 120)",
                 "calc_attach_xy align-(0.5, 45%) target(1, 2, 3, 4) attobj(10, 20) appwin(100, 200) => (45, 80)",
             }));
  }

  void move_xy_centres_box() {
    QWidget win, box;
    win.setGeometry(100, 50, 900, 600);
    box.resize(300, 200);
    // The window's own position is added: 100 + 450 - 150 = 400 and 50 + 270 - 100 = 220.
    QCOMPARE(qtx::calc_move_xy(&box, &win, {0.5, 0.45}), QPoint(400, 220));
    QCOMPARE(qtx::calc_move_xy(&box, &win), QPoint(400, 250));
    // The int 10 is a pixel offset, so x is 100 + 10 - 150 = -40 and isn't pulled back to zero.
    // The unusable text falls back to half the height.
    QCOMPARE(qtx::calc_move_xy(&box, &win, {10, QString("bad")}), QPoint(-40, 250));
  }

  void userdata_identity_and_equality() {
    Conn a{1}, b{1};  // equal ids, distinct objects
    QObject qa;
    QComboBox cbx;
    cbx.addItem("a", QVariant::fromValue(&a));
    cbx.addItem("S1", QString("S1"));
    cbx.addItem("qa", QVariant::fromValue(static_cast<QObject*>(&qa)));
    QCOMPARE(qtx::find_userdata(&cbx, QVariant::fromValue(&a)), 0);
    QCOMPARE(qtx::find_userdata(&cbx, QVariant::fromValue(&b)), -1);
    // Asking for equality doesn't help here, because the values compared are pointers and those
    // differ.
    QCOMPARE(qtx::find_userdata(&cbx, QVariant::fromValue(&b), true), -1);
    QCOMPARE(qtx::find_userdata(&cbx, QVariant::fromValue(static_cast<QObject*>(&qa))), 2);
    // A text equal to the item's but built apart is not the same object.
    QCOMPARE(qtx::find_userdata(&cbx, QString("S1")), -1);
    QCOMPARE(qtx::find_userdata(&cbx, QString("S1"), true), 1);
    QCOMPARE(qtx::set_userdata_index(&cbx, QString("S1"), true), 1);
    QCOMPARE(cbx.currentIndex(), 1);
    // A failed search still acts: it clears the selection that the call before it made.
    QCOMPARE(qtx::set_userdata_index(&cbx, QString("none"), true), -1);
    QCOMPARE(cbx.currentIndex(), -1);
  }

  void style_prop_applies_at_once() {
    QLineEdit le;
    le.setStyleSheet(R"(QLineEdit[valid="false"]{color:#ff0000;})");
    // Set before the first polish, so the style sheet starts from the valid state. After
    // polishing, Qt doesn't evaluate a property selector again by itself, which is why the helper
    // has to do more than set the property.
    le.setProperty("valid", true);
    le.ensurePolished();
    QVERIFY(le.palette().color(QPalette::Text) != QColor("#ff0000"));
    qtx::refresh_style_prop(&le, "valid", false);
    QCOMPARE(le.property("valid").toBool(), false);
    QCOMPARE(le.palette().color(QPalette::Text), QColor("#ff0000"));
    qtx::refresh_style_prop(&le, "valid", true);
    QVERIFY(le.palette().color(QPalette::Text) != QColor("#ff0000"));
  }

  void fonts_are_cached() {
    // Held by reference so that addresses can be compared: the same size must give the same
    // object, not an equal copy.
    const QFont& f1 = fontset[12];
    const QFont& f2 = fontset[12];
    QCOMPARE(&f1, &f2);
    QCOMPARE(f1.pointSize(), 12);
    QCOMPARE(f1.family(), qtx_conf().font_family);
    QVERIFY(&fontset[14] != &f1);
    QCOMPARE(&fontset.metrics(12), &fontset.metrics(12));
    QVERIFY(fontset.metrics(12).height() > 0);
  }

  void backfill_keeps_configured() {
    QVariantMap conf{{"padding", "10px"}};
    backfill_config(conf, QVariantMap{{"padding", "60px"}, {"font_size", "12pt"}});
    QCOMPARE(conf, (QVariantMap{{"padding", "10px"}, {"font_size", "12pt"}}));
    // An entry that is already there wins even though its other fields differ from the default,
    // and a missing key is added whole.
    QMap<QString, MsgBoxMode> kinds{{"info", {QMessageBox::Warning, {}, "#123", {}, "MINE"}}};
    backfill_config(kinds, QMap<QString, MsgBoxMode>{{"info", {QMessageBox::Information, {}, {}, {}, "MB_INFO"}},
                                                     {"ques", {QMessageBox::Question, {}, {}, {}, "MB_QUES"}}});
    QCOMPARE(kinds.size(), 2);
    QCOMPARE(kinds["info"].heading_ent, QString("MINE"));
    QCOMPARE(kinds["ques"].icon, QMessageBox::Question);
  }

  void validators_data() {
    QTest::addColumn<QString>("validator");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("state");
    const int bad = QValidator::Invalid, part = QValidator::Intermediate, ok = QValidator::Acceptable;
    QTest::newRow("int negative") << "int"
                                  << "-12" << ok;
    QTest::newRow("int decimal") << "int"
                                 << "1.5" << bad;
    QTest::newRow("digits") << "digits"
                            << "0123" << ok;
    // Empty input is only Intermediate for digits and printable, so a field can't be submitted
    // blank, but alphanum accepts it.
    QTest::newRow("digits empty") << "digits"
                                  << "" << part;
    QTest::newRow("digits sign") << "digits"
                                 << "-1" << bad;
    QTest::newRow("alphanum") << "alphanum"
                              << "abC9" << ok;
    QTest::newRow("alphanum empty") << "alphanum"
                                    << "" << ok;
    QTest::newRow("alphanum dash") << "alphanum"
                                   << "a-b" << bad;
    QTest::newRow("printable space tilde") << "printable"
                                           << "pass word~" << ok;
    QTest::newRow("printable empty") << "printable"
                                     << "" << part;
    QTest::newRow("printable tab") << "printable"
                                   << "a\tb" << bad;
    QTest::newRow("printable non-ascii") << "printable" << QString::fromUtf8("密碼") << bad;
  }
  void validators() {
    QFETCH(QString, validator);
    QFETCH(QString, input);
    QFETCH(int, state);
    int pos = 0;
    QCOMPARE(int(validator_named(validator)->validate(input, pos)), state);
  }
  void float_validator_standard_notation() {
    // A default-constructed QLocale copies the current default, which is put back once both
    // validators are built and before any check can return early.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QStdFloatValidator v(0, 25.5, 1);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QStdFloatValidator de(0, 25.5, 1);
    QLocale::setDefault(saved);
    int pos = 0;
    QString s = "25.5";
    QCOMPARE(v.validate(s, pos), QValidator::Acceptable);
    // Two decimals where the validator allows one.
    s = "2.55";
    QCOMPARE(v.validate(s, pos), QValidator::Invalid);
    // Would be 10, inside the range, if scientific notation were allowed.
    s = "1e1";
    QCOMPARE(v.validate(s, pos), QValidator::Invalid);
    s = "26";
    // Only acceptance is ruled out, since a number above the range may count as Intermediate or
    // Invalid.
    QVERIFY(v.validate(s, pos) != QValidator::Acceptable);
    // The separator is the one of the default locale when it was built.
    s = "2,5";
    QCOMPARE(de.validate(s, pos), QValidator::Acceptable);
    QCOMPARE(v.notation(), QDoubleValidator::StandardNotation);
  }

  void xlineedit_left_release_clicks() {
    XLineEdit le;
    le.show();
    QSignalSpy spy(&le, &XLineEdit::clicked);
    // A release of another button must not count as a click.
    QTest::mouseRelease(&le, Qt::RightButton);
    QCOMPARE(spy.count(), 0);
    QTest::mouseClick(&le, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    // Pressed on the field, released off it: no click.
    QTest::mousePress(&le, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseRelease(&le, Qt::LeftButton, {}, QPoint(le.width() + 20, 2));
    QCOMPARE(spy.count(), 1);
  }

  void centred_on_available_area() {
    QWidget w;
    w.setMinimumSize(300, 201);
    w.show();
    qtx::adjust_and_center(&w);
    const QRect avail = w.screen()->availableGeometry();
    // Equal room on both sides (the odd pixel of an odd difference on the far side).
    QCOMPARE(w.x() - avail.x(), (avail.width() - w.width()) / 2);
    QCOMPARE(w.y() - avail.y(), (avail.height() - w.height()) / 2);
    QVERIFY(w.width() >= 300 && w.height() >= 201);
  }

  void icons_as_text() {
    // A null icon throws instead of giving an empty text.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, qtx::icon_base64(QNoneIcon));
    QPixmap pm(8, 8);
    pm.fill(Qt::red);
    const QString b64 = qtx::icon_base64(QIcon(pm), 16, 12);
    QVERIFY(!b64.contains('\n'));
    QImage img;
    QVERIFY(img.loadFromData(QByteArray::fromBase64(b64.toLatin1()), "PNG"));
    // QIcon doesn't enlarge a pixmap, so the 8 by 8 source may come back smaller than the size
    // asked for. The colour is therefore read at the middle of whatever arrived.
    QVERIFY(img.width() <= 16 && img.height() <= 12);
    QCOMPARE(QColor(img.pixel(img.width() / 2, img.height() / 2)), QColor(Qt::red));
    const QString url = qtx::icon_url(QIcon(pm));
    QVERIFY(url.startsWith("url(data:image/png;base64,"));
    QVERIFY(url.endsWith(")"));
  }

  void screen_check() {
    const QRect g = QGuiApplication::primaryScreen()->geometry();
    QVERIFY(qtx::screen_contains(g.adjusted(10, 10, -10, -10)));
    // Four equal offsets shift the rectangle without shrinking it, so it leaves the screen by 10
    // pixels on the right and at the bottom.
    QVERIFY(!qtx::screen_contains(g.adjusted(10, 10, 10, 10)));
  }

  void timers_fire_once_in_order() {
    QStringList order;
    // Posted before next_tick, so it must also run first: a tick waits its turn behind events that
    // are already queued.
    QMetaObject::invokeMethod(
        this, [&order] { order << "queued"; }, Qt::QueuedConnection);
    qtx::next_tick([&order] { order << "tick"; });
    int fired = 0;
    qtx::after_msec(15, [&fired] { ++fired; });
    auto context = std::make_unique<QObject>();
    int dropped = 0;
    qtx::after_msec(
        5, [&dropped] { ++dropped; }, context.get());
    // Destroys the context before the 5 ms are over, which must cancel the callback.
    context.reset();
    QTRY_COMPARE(fired, 1);
    // Leaves time for a repeating timer to fire again, so that the next check proves a single
    // shot.
    QTest::qWait(30);
    QCOMPARE(fired, 1);
    QCOMPARE(dropped, 0);
    QCOMPARE(order, QStringList({"queued", "tick"}));
  }

  void layout_helpers() {
    QWidget host;
    auto* lay = new QVBoxLayout(&host);
    QPointer<QLabel> a = new QLabel("a");
    QPointer<QLabel> b = new QLabel("b");
    lay->addWidget(a);
    lay->addSpacing(5);
    lay->addWidget(b);
    QCOMPARE(qtx::get_parents(a), QList<QWidget*>({&host}));
    QCOMPARE(qtx::get_root_parent(a), &host);
    qtx::hide_layout_wxs(lay);
    QVERIFY(a->isHidden() && b->isHidden());
    // Without the second argument a spacer makes the purge throw. Items leave from the front, so
    // label a is already out, and the spacer and label b remain.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, qtx::purge_layout(lay));
    QCOMPARE(lay->count(), 2);  // stopped at the spacer, after taking out the first label
    qtx::purge_layout(lay, true);
    QCOMPARE(lay->count(), 0);
    // The labels are deleted through deferred deletion, which needs this push because no event
    // loop runs here. Only then do the QPointers turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!a && !b);
  }

  void pixmaps_from_image_folder() {
    QTemporaryDir dir;
    QImage img(40, 20, QImage::Format_ARGB32);
    img.fill(Qt::blue);
    QVERIFY(img.save(dir.filePath("wide.png")));
    qtx::set_imgdir(dir.path() + "/");
    auto pm = qtx::load_pixmap("wide.png", QSize(10, 10));
    QVERIFY(pm);
    // Scaled to fit the box with its proportions kept: 40 by 20 becomes 10 by 5. The quarter turn
    // below swaps the sides instead.
    QCOMPARE(pm->size(), QSize(10, 5));
    pm = qtx::load_pixmap("wide.png", std::nullopt, 90);
    QVERIFY(pm);
    QCOMPARE(pm->size(), QSize(20, 40));
    PeekCapture cap;
    QVERIFY(!qtx::load_pixmap("missing.png"));
    QCOMPARE(cap.err, QStringList({"ERROR null pixmap missing.png"}));
    // Puts the configured folder back before dir is deleted.
    qtx::set_imgdir(qtx_conf().imgs_dir);
  }
};
VANTOR_TEST(TestQtxUtils)
#include "test_qtxutils.moc"

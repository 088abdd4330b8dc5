/*
 * Checks the main window's form at two depths. Some tests run setupUi on a plain QMainWindow and
 * compare the bare result with a table of expected widgets and sizes. The others build a whole
 * MainWin through make_win and look at ranges, validators, languages, permissions and style. Those
 * windows share one temporary directory: spec.cfg is written once, while config.json is removed
 * before each test. The language in use outlives a window, so tests that depend on it select it
 * first.
 */
#include "base/jsonconf.h"
#include "base/noter.h"
#include "catalogue/speccfg.h"
#include "catalogue/speclist.h"
#include "i18n/lang.h"
#include "link/tool_mdata.h"
#include "mainwin/mainwin.h"
#include "qtx/utils.h"
#include "qtx/xlineedit.h"
#include "support/testmain.h"
#include "views/useracc.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

namespace {

// Expected state of one widget straight after setupUi, before MainWin has changed anything.
struct WidgetState {
  const char* name;
  // Compared through QObject::inherits, so a subclass passes too. The counters are listed as
  // XLineEdit because plain QLineEdit would not prove that the special class is in place.
  const char* kind;
  // The widget's own flag, apart from its parent's. btnSpecWrite is true here although its
  // container wxSpecBtns is disabled.
  bool enabled;
  // Only looked at for line edits; for other kinds false is just a filler.
  bool read_only;
};

// Every named widget of the form with its kind and its state in the form.
const std::vector<WidgetState>& form_table() {
  // Built once and then addressed by index from form_widgets_data. The check runs from this table
  // to the form, so a widget added to the form needs its own row here to be covered.
  static const std::vector<WidgetState> w{
      {"wxNavbar", "QWidget", true, false},
      {"wxMidNav", "QWidget", true, false},
      {"btnShutdown", "QPushButton", true, false},
      {"lbConnSel", "QLabel", true, false},
      {"cbxConnSel", "QComboBox", true, false},
      {"lbConnInfo", "QLabel", true, false},
      {"btnToolReset", "QPushButton", true, false},
      {"lbUser", "QLabel", true, false},
      {"wxRightNAv", "QWidget", true, false},
      {"btnSpecOpen", "QPushButton", true, false},
      {"btnSpecReload", "QPushButton", false, false},
      {"btnLang", "QPushButton", true, false},
      {"wxMain", "QWidget", true, false},
      {"wxMain0", "QWidget", true, false},
      {"gbTool", "QGroupBox", true, false},
      {"lbSeries", "QLabel", true, false},
      {"cbxSeries", "QComboBox", true, false},
      {"lbModel", "QLabel", true, false},
      {"leModel", "QLineEdit", true, false},
      {"lbSn", "QLabel", true, false},
      {"leSn", "QLineEdit", true, false},
      {"lbSp", "QLabel", true, false},
      {"leSp", "QLineEdit", true, true},
      {"lbTor", "QLabel", true, false},
      {"leTor", "QLineEdit", true, true},
      {"wxSpecBtns", "QWidget", false, false},
      {"btnSpecWrite", "QPushButton", true, false},
      {"btnSpecRead", "QPushButton", true, false},
      {"gbFasnCnt", "QGroupBox", true, false},
      {"lbCumCnt", "QLabel", true, false},
      {"leCumCnt", "XLineEdit", true, true},
      {"lbTotCnt", "QLabel", true, false},
      {"leTotCnt", "XLineEdit", true, true},
      {"wxFasnCntBtns", "QWidget", false, false},
      {"btnFasnCntWrite", "QPushButton", false, false},
      {"btnFasnCntRead", "QPushButton", true, false},
      {"gbVer", "QGroupBox", true, false},
      {"lbPcbVer", "QLabel", true, false},
      {"lePcbVer", "QLineEdit", true, true},
      {"lbLcdVer", "QLabel", true, false},
      {"leLcdVer", "QLineEdit", true, true},
      {"btnVerRead", "QPushButton", false, false},
      {"wxMainSpec", "QWidget", true, false},
      {"gbSpec", "QGroupBox", true, false},
      {"tbSpec", "QTableWidget", true, false},
      {"btnSpecCopy", "QPushButton", true, false},
      {"wxMain2", "QWidget", true, false},
      {"gbCaliTask", "QGroupBox", false, false},
      {"btnLeverFull", "QPushButton", true, false},
      {"btnLeverLoosen", "QPushButton", false, false},
      {"btnPushFull", "QPushButton", true, false},
      {"btnPushLoosen", "QPushButton", false, false},
      {"btnMotor", "QPushButton", true, false},
      {"lbDesc", "QLabel", true, false},
      {"btnMotorStop", "QPushButton", false, false},
      {"wxMain3", "QWidget", true, false},
      {"gbCaliMeas", "QGroupBox", false, false},
      {"lbTarSp", "QLabel", true, false},
      {"leTarSp", "QLineEdit", true, false},
      {"lbTarTor", "QLabel", true, false},
      {"leTarTor", "QLineEdit", true, false},
      {"lbCaliNo", "QLabel", true, false},
      {"cbxCaliNo", "QComboBox", true, false},
      {"btnMeasFig", "QPushButton", true, false},
      {"btnMeasEdit", "QPushButton", true, false},
      {"lbMeasTor1", "QLabel", true, false},
      {"leMeasTor1", "QLineEdit", true, false},
      {"leMeasAdc1", "QLineEdit", true, true},
      {"lbMeasTor2", "QLabel", true, false},
      {"leMeasTor2", "QLineEdit", true, false},
      {"leMeasAdc2", "QLineEdit", true, true},
      {"lbMeasTor3", "QLabel", true, false},
      {"leMeasTor3", "QLineEdit", true, false},
      {"leMeasAdc3", "QLineEdit", true, true},
      {"lbAvgTor", "QLabel", true, false},
      {"leAvgTor", "QLineEdit", true, true},
      {"leAvgAdc", "QLineEdit", true, true},
      {"btnMeasSet", "QPushButton", false, false},
      {"gbCaliProc", "QGroupBox", false, false},
      {"lbProcRevAng", "QLabel", true, false},
      {"leProcRevAng", "QLineEdit", true, false},
      {"lbProcSp", "QLabel", true, false},
      {"leProcSp", "QLineEdit", true, false},
      {"lbProcTor", "QLabel", true, false},
      {"leProcTor", "QLineEdit", true, false},
      {"lbProcDelay", "QLabel", true, false},
      {"leProcDelay", "QLineEdit", true, false},
      {"lbProcOfs", "QLabel", true, false},
      {"leProcTorOfs", "QLineEdit", true, false},
      {"lbProcAutoRevAng", "QLabel", true, false},
      {"leProcAutoRevAng", "QLineEdit", true, false},
      {"lbProcCnt", "QLabel", true, false},
      {"leProcCnt", "QLineEdit", true, false},
      {"btnProcAct", "QPushButton", false, false},
      {"statusbar", "QStatusBar", true, false},
  };
  return w;
}

// Texts that come from the glossary and so differ between the languages.
std::map<QString, QString> glossary_texts(MainWin& w) {
  // Keyed by object name, so that the maps of two languages can be compared entry by entry.
  std::map<QString, QString> t;
  // The search goes through the whole widget tree and also meets unnamed buttons that Qt makes
  // inside its own widgets; these are skipped. The buttons left out by name do not have to change
  // with the language: btnMeasFig and btnMeasEdit hold fixed signs, and btnSpecOpen shows the same
  // mark until the permission is high enough.
  for (auto* btn : w.findChildren<QAbstractButton*>())
    if (!btn->objectName().isEmpty() && btn != w.ui->btnMeasFig && btn != w.ui->btnMeasEdit &&
        btn != w.ui->btnShutdown && btn != w.ui->btnSpecOpen)
      t[btn->objectName()] = btn->text();
  for (auto* gb : w.findChildren<QGroupBox*>())
    if (!gb->objectName().isEmpty()) t[gb->objectName()] = gb->title();
  // The "lb" prefix keeps out labels that are not part of the form's naming. The four labels
  // excluded here would break texts_follow_language, which demands a non-empty text that differs
  // from English for each entry of the map.
  for (auto* lb : w.findChildren<QLabel*>())
    if (lb->objectName().startsWith("lb") && lb != w.ui->lbUser && lb != w.ui->lbConnInfo && lb != w.lbCurrTime &&
        lb != w.lbLastResult)
      t[lb->objectName()] = lb->text();
  // The suffix keeps a placeholder apart from a text stored under the plain object name. These two
  // placeholders are words, such as "No limit", where other entries show a numeric range.
  t["leAvgTor.placeholder"] = w.ui->leAvgTor->placeholderText();
  t["leProcCnt.placeholder"] = w.ui->leProcCnt->placeholderText();
  return t;
}

}  // namespace

// Qt Test runs the private slots: initTestCase once, init before each test and again before each
// data row, and a slot ending in _data to supply the rows of its namesake. The temporary directory
// lives as long as this object, so files in it stay available to each window built here.
class TestForm : public QObject {
  Q_OBJECT

  QTemporaryDir dir;

  // Builds a complete but hidden window whose files all lie in the temporary directory, so a test
  // neither reads nor changes a real configuration. The caller owns the window.
  std::unique_ptr<MainWin> make_win() {
    MainWinOptions o;
    o.tool_port = 0;
    o.config_path = dir.filePath("config.json");
    o.speccfg_path = dir.filePath("spec.cfg");
    o.deploy_path = dir.filePath("deploy.json");
    o.show = false;
    o.capture_stdio = false;
    // The unique_ptr below destroys the window; a window that also deleted itself would be
    // destroyed twice.
    o.delete_on_finish = false;
    auto win = std::make_unique<MainWin>(qApp, get_logger("test"), o);
    // Stopped so that its timeouts cannot change the form while a test runs the event loop, as
    // invalid_entry_shows_red_frame does.
    win->mainloop_timer->stop();
    return win;
  }

 private Q_SLOTS:
  // Must exist before the first make_win, which passes this path on. init leaves it alone, so once
  // is enough.
  void initTestCase() { create_speccfg_csv(dir.filePath("spec.cfg")); }
  // change_lang saves the language in this file; without the removal, one test's choice would
  // reach the next test's window. A file that does not exist yet only makes remove return false.
  void init() { QFile::remove(dir.filePath("config.json")); }

  // The form as built from its description, before any workflow runs.
  void form_widgets_data() {
    // Only the index travels through the data table. The row is tagged with the widget's name, so
    // a failure says which widget it concerns and the other rows still run.
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < form_table().size(); ++i) QTest::newRow(form_table()[i].name) << int(i);
  }
  void form_widgets() {
    QFETCH(int, index);
    const WidgetState& s = ::form_table()[size_t(index)];
    QMainWindow host;
    Ui_MainWin ui;
    ui.setupUi(&host);
    // Searched as a plain QWidget, so a wrong kind is reported by the inherits check with the real
    // class name, and null here means only that the name is missing.
    auto* wx = host.findChild<QWidget*>(s.name);
    QVERIFY2(wx, s.name);
    QVERIFY2(wx->inherits(s.kind), wx->metaObject()->className());
    // isEnabled() would also count disabled ancestors and give false for btnSpecWrite inside
    // wxSpecBtns. Asking relative to the parent gives the widget's own flag.
    QCOMPARE(wx->isEnabledTo(wx->parentWidget()), s.enabled);
    if (auto* le = qobject_cast<QLineEdit*>(wx)) QCOMPARE(le->isReadOnly(), s.read_only);
    // The form carries no texts of its own.
    if (auto* btn = qobject_cast<QAbstractButton*>(wx)) QCOMPARE(btn->text(), QString());
    if (auto* lb = qobject_cast<QLabel*>(wx)) QCOMPARE(lb->text(), QString());
    if (auto* gb = qobject_cast<QGroupBox*>(wx)) QCOMPARE(gb->title(), QString());
  }

  // The host is never shown, so the numbers read are those set by setupUi and not the result of a
  // layout pass.
  void form_geometry() {
    QMainWindow host;
    Ui_MainWin ui;
    ui.setupUi(&host);
    QCOMPARE(host.objectName(), QStringLiteral("MainWin"));
    QCOMPARE(host.size(), QSize(1200, 800));
    QCOMPARE(ui.btnShutdown->minimumSize(), QSize(36, 34));
    QCOMPARE(ui.btnShutdown->maximumSize(), QSize(36, 34));
    QCOMPARE(ui.btnMeasFig->maximumSize(), QSize(34, 34));
    QCOMPARE(ui.btnSpecWrite->maximumSize(), QSize(100, 34));
    QCOMPARE(ui.btnSpecCopy->maximumSize(), QSize(120, 34));
    QCOMPARE(ui.wxMidNav->maximumWidth(), 480);
    QCOMPARE(ui.wxMain0->maximumWidth(), 800);
    QCOMPARE(ui.gbSpec->baseSize().width(), 390);
    QVERIFY(ui.lbDesc->wordWrap());
    QCOMPARE(ui.lbDesc->textFormat(), Qt::RichText);
    // The cast gives null if the layout is of another type, and the check after it stops the test
    // before stretch() is called on null.
    auto* main = qobject_cast<QBoxLayout*>(ui.wxMain->layout());
    QVERIFY(main);
    // The four items share the room in 23 parts. Of 1150 free pixels they would get 300, 400, 150
    // and 300, before minimum and maximum sizes come in.
    QCOMPARE((QList<int>{main->stretch(0), main->stretch(1), main->stretch(2), main->stretch(3)}),
             (QList<int>{6, 8, 3, 6}));
    auto* central = qobject_cast<QBoxLayout*>(host.centralWidget()->layout());
    QCOMPARE(central->stretch(1), 15);
    QCOMPARE(central->spacing(), 0);
  }

  // Covers what MainWin adds to the bare form, in which form_widgets has found the buttons without
  // text.
  void fixed_setup() {
    auto win = make_win();
    // isVisible() would be false for each widget here, since the window is not shown. isHidden()
    // tells whether the widget itself is hidden.
    QVERIFY(win->ui->btnToolReset->isHidden());
    QVERIFY(win->ui->btnLeverLoosen->isHidden());
    QVERIFY(win->ui->btnPushLoosen->isHidden());
    QCOMPARE(win->ui->btnMeasFig->text(), QStringLiteral("?"));
    QCOMPARE(win->ui->btnMeasEdit->text(), QStringLiteral("#"));
    // The range shown to the user has to agree with the validator: entry_validation expects 30601
    // not to be acceptable in this entry.
    QCOMPARE(win->ui->leProcRevAng->placeholderText(), QStringLiteral("0 ~ 30600"));
    QCOMPARE(win->ui->leProcAutoRevAng->toolTip(), QStringLiteral("0 ~ 30600"));
    QCOMPARE(win->ui->leProcDelay->placeholderText(), QStringLiteral("0.0 ~ 25.5"));
    QCOMPARE(win->ui->leProcDelay->toolTip(), QStringLiteral("0.0 ~ 25.5"));
    QCOMPARE(win->ui->leProcCnt->toolTip(), QStringLiteral("0 ~ 10000"));
    QCOMPARE(win->ui->leMeasAdc2->placeholderText(), QStringLiteral("Adc2"));
    QCOMPARE(win->ui->leMeasAdc3->toolTip(), QStringLiteral("1 ~ 4095"));
    QCOMPARE(win->ui->leAvgAdc->placeholderText(), QStringLiteral("Adc"));
    // Longer than the eight digits of 60000000, the largest count accepted, so the range is kept
    // by the validator and not by this length.
    QCOMPARE(win->ui->leCumCnt->maxLength(), 10);
    QVERIFY(qobject_cast<XLineEdit*>(win->ui->leTotCnt));
    // Also after the style sheet has polished the entry, and after a re-polish.
    win->ui->leModel->ensurePolished();
    // The value is in the order alpha, red, green, blue: a light grey (208 each) at alpha 64 of
    // 255, about a quarter opaque.
    QCOMPARE(win->ui->leModel->palette().color(QPalette::PlaceholderText), QColor::fromRgba(0x40d0d0d0));
    qtx::refresh_style_prop(win->ui->leSn, "valid", false);
    QCOMPARE(win->ui->leSn->palette().color(QPalette::PlaceholderText), QColor::fromRgba(0x40d0d0d0));
  }

  void entry_validation_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");
    // Acceptable is a finished value. Intermediate may stand in the entry while typing but is not
    // valid yet. Invalid makes the line edit refuse the keystroke. They are kept as int to fit the
    // column type.
    const int ok = QValidator::Acceptable, part = QValidator::Intermediate, bad = QValidator::Invalid;
    QTest::newRow("model ok") << "leModel"
                              << "BSD-25_v1.2" << ok;
    QTest::newRow("model empty") << "leModel"
                                 << "" << part;
    QTest::newRow("model blank") << "leModel"
                                 << "A B" << bad;
    QTest::newRow("sn chinese") << "leSn" << QString::fromUtf8("工具") << bad;
    // The top of the range is included: 60000000 is acceptable, and one more is only intermediate.
    QTest::newRow("count top") << "leCumCnt"
                               << "60000000" << ok;
    QTest::newRow("count over") << "leTotCnt"
                                << "60000001" << part;
    QTest::newRow("count text") << "leTotCnt"
                                << "12a" << bad;
    QTest::newRow("delay one decimal") << "leProcDelay"
                                       << "25.5" << ok;
    // One decimal is the limit. 2.55 lies well within 0.0 to 25.5 and is refused for its second
    // decimal alone.
    QTest::newRow("delay two decimals") << "leProcDelay"
                                        << "2.55" << bad;
    // The range starts at 1, so 0 is not acceptable, yet it counts as intermediate and not as
    // invalid.
    QTest::newRow("adc zero") << "leMeasAdc1"
                              << "0" << part;
    QTest::newRow("adc top") << "leMeasAdc1"
                             << "4095" << ok;
    QTest::newRow("run count") << "leProcCnt"
                               << "10000" << ok;
    QTest::newRow("rev angle over") << "leProcRevAng"
                                    << "30601" << part;
    // This row and the three after it hold numbers that would be in range without the comma. The
    // comma itself must be refused, even where a locale would read it as a thousands separator.
    QTest::newRow("count grouped") << "leCumCnt"
                                   << "1,000" << bad;
    QTest::newRow("adc grouped") << "leMeasAdc2"
                                 << "4,095" << bad;
    QTest::newRow("run count grouped") << "leProcCnt"
                                       << "1,000" << bad;
    QTest::newRow("auto rev angle grouped") << "leProcAutoRevAng"
                                            << "3,600" << bad;
  }
  void entry_validation() {
    QFETCH(QString, entry);
    QFETCH(QString, text);
    QFETCH(int, state);
    auto win = make_win();
    auto* le = win->findChild<QLineEdit*>(entry);
    QVERIFY(le && le->validator());
    // validate() takes the text and the cursor position by reference and may change them, so both
    // are local variables.
    int pos = 0;
    QCOMPARE(int(le->validator()->validate(text, pos)), state);
  }

  void long_model_cannot_be_typed() {
    auto win = make_win();
    for (QLineEdit* le : {win->ui->leModel, win->ui->leSn}) {
      le->clear();
      // Sent as key events because setText() does not consult the validator. Of the 25 letters
      // typed, the first 20 stay and the rest are dropped.
      QTest::keyClicks(le, QString(25, 'M'));
      QCOMPARE(le->text(), QString(20, 'M'));
    }
  }

  // English, Traditional and Simplified Chinese: every glossary text is set
  // in each and changes with the language; the button shows the language in use.
  void texts_follow_language() {
    auto win = make_win();
    // Done before the spy exists, so that only the three calls in the loop are counted.
    win->change_lang(0);
    QSignalSpy spy(win.get(), &MainWin::signal_lang_changed);
    std::vector<std::map<QString, QString>> texts;
    for (int lng : {0, 1, 2}) {
      win->change_lang(lng);
      QCOMPARE(win->ui->btnLang->text(), LangProps[size_t(lng)].symbol);
      texts.push_back(glossary_texts(*win));
      // A new JsonConf reads the file itself, which shows that the choice is already saved when
      // change_lang returns.
      QCOMPARE(JsonConf(dir.filePath("config.json")).get_text("lang").value_or(""), LANGS[size_t(lng)]);
    }
    // The first pass selects language 0 while it is already in use and still counts, so the signal
    // comes with each of these calls and not only with a real change.
    QCOMPARE(spy.count(), 3);
    QCOMPARE(texts[0]["lbConnSel"], QStringLiteral("Tool Conn"));
    QCOMPARE(texts[0]["lbMeasTor2"], QStringLiteral("Meas. 2"));
    QCOMPARE(texts[0]["leProcCnt.placeholder"], QStringLiteral("No limit"));
    QCOMPARE(texts[0]["gbCaliMeas"], QStringLiteral("Cal. Intercept"));
    // Guards the loop below, which would pass without checking anything if the map were empty.
    QVERIFY(texts[0].size() > 40);
    for (const auto& [name, en] : texts[0]) {
      QVERIFY2(!en.isEmpty(), qPrintable(name));
      // Looking up a missing name in the map adds an empty text, so an entry absent from one
      // language fails here as well.
      QVERIFY2(!texts[1][name].isEmpty(), qPrintable(name));
      QVERIFY2(!texts[2][name].isEmpty(), qPrintable(name));
      // Both Chinese texts are compared with English but not with each other, as many words are
      // written alike in Traditional and Simplified.
      QVERIFY2(texts[1][name] != en, qPrintable(name));
      QVERIFY2(texts[2][name] != en, qPrintable(name));
    }
  }

  void language_button_cycles() {
    auto win = make_win();
    win->change_lang(1);
    const int start = current_lang().id;
    QCOMPARE(win->ui->btnLang->text(), QString::fromUtf8("繁"));
    // With three languages the steps from 1 are 2, 0 and 1 again, so the cycle ends where it
    // began.
    for (int i = 0; i < 3; ++i) win->change_lang((current_lang().id + 1) % TOTAL_LANGS);
    QCOMPARE(current_lang().id, start);
    win->change_lang(4);  // taken modulo the number of languages
    QCOMPARE(current_lang().id, 1);
    win->change_lang(0);
  }

  void spec_open_locked_until_login() {
    auto win = make_win();
    QCOMPARE(win->useracc->permit, 0);  // each window has its own account state
    for (int lng : {0, 1, 2}) {
      win->change_lang(lng);
      QCOMPARE(win->ui->btnSpecOpen->text(), QString::fromUtf8("？"));
    }
    // The level is set directly, without a login, so change_lang is called to have the button's
    // text set anew. PERM_FACTORY is not enough to replace the mark; PERM_CONFIG below is.
    win->useracc->permit = PERM_FACTORY;
    win->change_lang(0);
    QCOMPARE(win->ui->btnSpecOpen->text(), QString::fromUtf8("？"));
    win->useracc->permit = PERM_CONFIG;
    win->change_lang(0);
    QCOMPARE(win->ui->btnSpecOpen->text(), QStringLiteral("Edit Config"));
    win->change_lang(2);
    // fent is asked after the switch, so it gives the text for language 2. The next check makes
    // sure that this is not simply the English text again.
    QCOMPARE(win->ui->btnSpecOpen->text(), fent("OPEN_SPEC"));
    QVERIFY(win->ui->btnSpecOpen->text() != QStringLiteral("Edit Config"));
    win->change_lang(0);
  }

  void spec_table_headers_follow_language() {
    auto win = make_win();
    QVERIFY(win->speclist);
    win->change_lang(0);
    QCOMPARE(win->ui->tbSpec->horizontalHeaderItem(COL_DEF)->text(), QStringLiteral("Setting"));
    win->change_lang(1);
    QCOMPARE(win->ui->tbSpec->horizontalHeaderItem(COL_DEF)->text(), fent("COL_DEF"));
    QVERIFY(win->ui->tbSpec->horizontalHeaderItem(COL_DEF)->text() != QStringLiteral("Setting"));
    win->change_lang(0);
  }

  // The style sheet draws a red frame for valid=false, and clearing the mark
  // restores the normal frame on the same widget.
  void invalid_entry_shows_red_frame() {
    auto win = make_win();
    win->resize(1200, 800);
    win->ui->wxMainSpec->show();
    win->show();
    // The frame is read from drawn pixels, so the window must be on screen, laid out and styled
    // first.
    QVERIFY(QTest::qWaitForWindowExposed(win.get()));
    QLineEdit* le = win->ui->leModel;
    // Reads one pixel near the left edge at half height, where the frame runs straight, away from
    // the corners and the text.
    auto frame_pixel = [le] {
      const QImage img = le->grab().toImage();
      return img.pixelColor(1, img.height() / 2);
    };
    const QColor normal = frame_pixel();
    // A style sheet rule that depends on a property is not evaluated again when the property
    // merely changes; the helper also refreshes the style.
    qtx::refresh_style_prop(le, "valid", false);
    const QColor red = frame_pixel();
    // Wide limits accept any clear red, so a slightly different shade in the style sheet does not
    // fail the test.
    QVERIFY2(red.red() > 200 && red.green() < 80 && red.blue() < 80, qPrintable(red.name()));
    qtx::refresh_style_prop(le, "valid", true);
    QCOMPARE(frame_pixel(), normal);
    // valid is true again by now, so the yellow can only come from vivid.
    qtx::refresh_style_prop(le, "vivid", true);
    const QColor yellow = frame_pixel();
    QVERIFY2(yellow.red() > 200 && yellow.green() > 200 && yellow.blue() < 80, qPrintable(yellow.name()));
    win->hide();
  }

  // The marks of the spec table come from the compiled images.
  void spec_marks_use_images() {
    // No MainWin is built in this test, so the compiled images have to be registered by hand
    // before they are loaded.
    MainWin::init_resources();
    for (const char* res : {":/icons/drill", ":/icons/check", ":/icons/uncheck", ":/icons/cal_pt_fig", ":/icons/logo"})
      QVERIFY2(!QPixmap(QString::fromLatin1(res)).isNull(), res);
    QTableWidget tb;
    SpecList sl(nullptr, &tb);
    QCOMPARE(sl.pix_ok.size(), QSize(15, 15));
    QCOMPARE(sl.pix_err.size(), QSize(15, 15));
    // The empty pixmap is on purpose: it stands for a row without a mark.
    QVERIFY(sl.pix_none.isNull());
    MdMap tool = MemData(tool_mdata::ID2_Sys_fldd()).to_map();
    MdMap series = MemData(tool_mdata::Spec_fldd()).to_map();
    // Both maps start from the initial contents of their field tables. This value makes Max_Torque
    // differ between series and tool, which gives the error mark, while Max_RPM is left as it was
    // and gets the check mark.
    series.insert("Max_Torque", 1199);
    // The series values go in first, so that they are there to compare with when the tool's values
    // follow.
    sl.update_specs(series);
    sl.update_specs(tool, true);
    // Copies of a pixmap share its cache key, so equal keys show which image was set without
    // comparing pixels. The row is looked up by field name and does not depend on the table's
    // order.
    auto mark_of = [&](const char* key) {
      return qobject_cast<QLabel*>(tb.cellWidget(sl.row_of(key), COL_MARK))->pixmap().cacheKey();
    };
    QCOMPARE(mark_of("Max_RPM"), sl.pix_ok.cacheKey());
    QCOMPARE(mark_of("Max_Torque"), sl.pix_err.cacheKey());
    QVERIFY(qobject_cast<QLabel*>(tb.cellWidget(sl.row_of("AD_TrqADC_Zero"), COL_MARK))->pixmap().isNull());
  }
};
// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code is included after
// this line, where the full definition is known.
VANTOR_TEST(TestForm)
#include "test_form.moc"

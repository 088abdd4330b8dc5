// The torque calibration points against emulated tools: exact averages and
// marks, the record per series and point across a restart, the Set rule and
// what Set sends, the 2 s box and the read-back of the recomputed table, the
// measured-torques dialog and the figure.

#include "base/jsonconf.h"
#include "i18n/lang.h"
#include "link/tool_ccmd.h"
#include "mainwin/mainwin_spec.h"
#include "qtx/res.h"
#include "support/testmain.h"
#include "views/calibox.h"
#include "views/meastors.h"
#include "winrig.h"

#include <QDialog>
#include <QFileInfo>
#include <QLabel>

using namespace tool_ccmd;
using toolsim::SimTool;

namespace {

// The settings as they are on disk once the saves handed to the background
// writer so far have landed (a load of the same file waits for them).
JsonConf::json read_config(const QString& path) { return JsonConf(path).data; }

QStringList row_of(const JsonConf::json& conf, const char* key, int row) {
  QStringList out;
  if (!conf.contains(key) || !conf[key].is_array() || int(conf[key].size()) <= row) return out;
  for (const auto& t : conf[key][row]) out.append(QString::fromStdString(t.get<std::string>()));
  return out;
}

// The six entries of the measurement group, in record order.
QStringList entries_of(const MainWin& w) {
  QStringList out;
  for (const QLineEdit* le :
       {w.ui->leMeasTor1, w.ui->leMeasTor2, w.ui->leMeasTor3, w.ui->leMeasAdc1, w.ui->leMeasAdc2, w.ui->leMeasAdc3})
    out.append(le->text());
  return out;
}

void fill(MainWin& w, const QStringList& six) {
  QLineEdit* les[] = {w.ui->leMeasTor1, w.ui->leMeasTor2, w.ui->leMeasTor3,
                      w.ui->leMeasAdc1, w.ui->leMeasAdc2, w.ui->leMeasAdc3};
  for (int k = 0; k < 6; ++k) les[k]->setText(k < six.size() ? six[k] : QString());
}

// A settings file holding a record for series 0 before the window starts.
WinRig::Tweak with_meas_rec(const QList<QStringList>& rows) {
  return [rows](MainWinOptions& o) {
    JsonConf conf(*o.config_path);
    conf.set(QStringLiteral("series"), 0);
    conf.set(QStringLiteral("s0_meas_rec"), meas_rec_json(rows));
  };
}

}  // namespace

class TestCaliMeas : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }

  // Averages in exact decimals with 3 decimals, ADC means rounded down,
  // "Error" for a value that is not acceptable, and the Set rule on top.
  void averages_data() {
    QTest::addColumn<QStringList>("six");
    QTest::addColumn<QString>("avg_tor");
    QTest::addColumn<QString>("avg_adc");
    QTest::addColumn<bool>("set");
    QTest::newRow("1.000 1.001 -> 1.000") << QStringList{"1.000", "1.001", "", "1000", "1001", ""} << "1.000"
                                          << "1000" << true;
    QTest::newRow("1.000 _ 2.000 -> 1.500") << QStringList{"1.000", "", "2.000", "100", "", "101"} << "1.500"
                                            << "100" << true;
    QTest::newRow("2.345 2.346 -> 2.345") << QStringList{"2.345", "2.346", "", "7", "", ""} << "2.345"
                                          << "7" << true;
    QTest::newRow("three means") << QStringList{"1.000", "1.001", "1.001", "1", "2", "2"} << "1.001"
                                 << "1" << true;
    QTest::newRow("20 above 14.4") << QStringList{"20", "1.000", "", "1000", "", ""} << "Error"
                                   << "1000" << false;
    QTest::newRow("0.5 below 0.96") << QStringList{"1.000", "0.5", "", "1000", "", ""} << "Error"
                                    << "1000" << false;
    QTest::newRow("ADC entries cleared") << QStringList{"1.000", "", "", "", "", ""} << "1.000"
                                         << "" << false;
    QTest::newRow("run error text") << QStringList{"1.000", "", "", "1000", "err(5)", ""} << "1.000"
                                    << "Error" << false;
    QTest::newRow("all empty") << QStringList{"", "", "", "", "", ""} << ""
                               << "" << false;
  }
  void averages() {
    QFETCH(QStringList, six);
    QFETCH(QString, avg_tor);
    QFETCH(QString, avg_adc);
    QFETCH(bool, set);
    WinRig rig;
    SimTool& t = rig.tool();
    QVERIFY(rig.admit(t));
    MainWin& w = *rig.win;
    w.ui->leTarSp->setText(QStringLiteral("800"));
    w.ui->leTarTor->setText(QStringLiteral("5"));
    fill(w, six);
    QCOMPARE(w.ui->leAvgTor->text(), avg_tor);
    QCOMPARE(w.ui->leAvgAdc->text(), avg_adc);
    QCOMPARE(w.ui->btnMeasSet->isEnabled(), set);
    // The marks: a red frame exactly where the text is not acceptable.
    QLineEdit* les[] = {w.ui->leMeasTor1, w.ui->leMeasTor2, w.ui->leMeasTor3,
                        w.ui->leMeasAdc1, w.ui->leMeasAdc2, w.ui->leMeasAdc3};
    for (QLineEdit* le : les)
      QCOMPARE(le->property("valid").toBool(), le->text().isEmpty() || le->hasAcceptableInput());
    // Every keystroke is in the record of the point, and so in the settings.
    QCOMPARE(w.selected_model()->meas_rec[0], six);
    QCOMPARE(row_of(read_config(*w.opts.config_path), "s0_meas_rec", 0), six);
  }

  // The Set rule: a tool, the targets, each entry acceptable, and values
  // that convert exactly.
  void set_rule_data() {
    QTest::addColumn<bool>("tool");
    QTest::addColumn<QString>("sp");
    QTest::addColumn<QString>("tor");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("all there") << true << "800"
                               << "5" << true;
    QTest::newRow("no tool") << false << "800"
                             << "5" << false;
    QTest::newRow("no speed") << true << ""
                              << "5" << false;
    QTest::newRow("speed above the series") << true << "941"
                                            << "5" << false;
    QTest::newRow("target above the series") << true << "800"
                                             << "12.001" << false;
    // Only setText (a stored value) can bring 4 decimals in: not sent.
    QTest::newRow("target with 4 decimals") << true << "800"
                                            << "5.0005" << false;
  }
  void set_rule() {
    QFETCH(bool, tool);
    QFETCH(QString, sp);
    QFETCH(QString, tor);
    QFETCH(bool, enabled);
    WinRig rig;
    if (tool) QVERIFY(rig.admit(rig.tool()));
    MainWin& w = *rig.win;
    fill(w, {"5.000", "", "", "2000", "", ""});
    w.ui->leTarSp->setText(sp);
    w.ui->leTarTor->setText(tor);
    QCOMPARE(w.ui->btnMeasSet->isEnabled(), enabled);
    // An empty or wrong target shows its red frame.
    QCOMPARE(w.ui->leTarSp->property("valid").toBool(), !sp.isEmpty() && w.ui->leTarSp->hasAcceptableInput());
    QCOMPARE(w.ui->leTarTor->property("valid").toBool(), w.ui->leTarTor->hasAcceptableInput());
  }

  // Point No. 3 keeps its own texts in row 1 of the tool's readings and of
  // the series' record in the settings; after a restart the record is still
  // in the settings, but no tool is offered readings it did not give.
  void point_rows_kept_per_tool_and_stored_per_series() {
    QTemporaryDir keep;
    const QString kept = keep.filePath(QStringLiteral("config.json"));
    {
      WinRig rig;
      QVERIFY(rig.admit(rig.tool()));
      MainWin& w = *rig.win;
      const QString config = *w.opts.config_path;
      QCOMPARE(w.ui->cbxCaliNo->count(), 4);
      QCOMPARE(w.ui->cbxCaliNo->itemText(1), QStringLiteral("No. 3"));
      w.ui->cbxCaliNo->setCurrentIndex(1);
      fill(w, {"4.000", "4.010", "", "1900", "", ""});
      w.ui->cbxCaliNo->setCurrentIndex(0);
      QCOMPARE(entries_of(w), QStringList(6));
      w.ui->cbxCaliNo->setCurrentIndex(1);
      QCOMPARE(entries_of(w), (QStringList{"4.000", "4.010", "", "1900", "", ""}));
      QCOMPARE(w.ui->leAvgTor->text(), QStringLiteral("4.005"));
      QCOMPARE(row_of(read_config(config), "s0_meas_rec", 1), (QStringList{"4.000", "4.010", "", "1900", "", ""}));
      QCOMPARE(row_of(read_config(config), "s0_meas_rec", 0), QStringList(6));
      QVERIFY(QFile::copy(config, kept));
    }
    WinRig again([&](MainWinOptions& o) { QVERIFY(QFile::copy(kept, *o.config_path)); });
    QVERIFY(again.admit(again.tool()));
    MainWin& w = *again.win;
    QCOMPARE(row_of(read_config(*w.opts.config_path), "s0_meas_rec", 1),
             (QStringList{"4.000", "4.010", "", "1900", "", ""}));
    w.ui->cbxCaliNo->setCurrentIndex(1);
    QCOMPARE(entries_of(w), QStringList(6));
  }

  // Set on the first item sends point 4, on the second point 3, each with
  // the targets and the averages; the 2 s box's end reads the spec, which
  // shows the table the tool recomputed; the tool's result follows.
  void set_sends_the_point() {
    WinRig rig({}, ToolClock::Link);
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    MainWin& w = *rig.win;
    w.ui->leTarSp->setText(QStringLiteral("800"));
    w.ui->leTarTor->setText(QStringLiteral("5"));
    fill(w, {"5.012", "5.010", "", "2100", "2101", ""});
    QVERIFY(w.ui->btnMeasSet->isEnabled());
    qsizetype from = t.received.size();
    w.ui->btnMeasSet->click();
    QCOMPARE(w.loading->text->text(), QStringLiteral("Writing"));
    rig.settle();
    QList<QByteArray> sent = bodies_from(t, from, CMSG_CALI);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(int(uchar(sent[0][0])), CALI_MEAS);
    QCOMPARE(body_u(sent[0], 1, 1), 4);
    QCOMPARE(body_u(sent[0], 2, 2), 800);
    QCOMPARE(body_u(sent[0], 4, 4), 5000);
    QCOMPARE(body_u(sent[0], 8, 4), 5011);
    QCOMPARE(body_u(sent[0], 12, 2), 2100);

    QCOMPARE(w.loading->running, 0.0);
    MsgBox* box = rig.box();
    QVERIFY(box);
    QCOMPARE(box->msg, QStringLiteral("Cal. intercept set successful"));
    QCOMPARE(rig.box_timeout(box), 2000);
    QCOMPARE(block_reads(t, from, 2), 0);
    rig.time_out(box);
    rig.settle();
    QCOMPARE(block_reads(t, from, 2), 1);
    QCOMPARE(c->spec->value("s32TrqAry4").toInt(), 5011);
    QCOMPARE(c->spec->value("s32TrqADCAry4").toInt(), 2100);

    rig.advance(0.1);  // the tool's result of the point
    QVERIFY(rig.box());
    QCOMPARE(
        rig.box()->msg,
        QStringLiteral("<h3>SUCCESS</h3>Tool %1\n[Cal. Intercept] calibration finished.").arg(rig.win->tool_name(c)));
    rig.close_all_boxes();

    w.ui->cbxCaliNo->setCurrentIndex(1);
    QVERIFY(!w.ui->btnMeasSet->isEnabled());  // No. 3 has nothing yet
    fill(w, {"4.000", "", "", "1700", "", ""});
    from = t.received.size();
    w.ui->btnMeasSet->click();
    rig.settle();
    sent = bodies_from(t, from, CMSG_CALI);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(body_u(sent[0], 1, 1), 3);
    QCOMPARE(body_u(sent[0], 8, 4), 4000);
  }

  // The readings belong to the tool they were taken on: the series' record
  // in the settings (another tool's, or another day's) is not offered to a
  // tool, and after tool B of the same series is selected, Set cannot pair
  // A's ADC readings with B; back on A, A's readings are there again.
  void readings_belong_to_their_tool() {
    const QStringList others{"9.000", "", "", "3000", "", ""};
    WinRig rig(with_meas_rec({others, others, others, others}));
    SimTool& a = rig.tool();
    SimTool& b = rig.tool();
    const ToolConnPtr ca = rig.admit(a);
    const ToolConnPtr cb = rig.admit(b);
    QVERIFY(ca && cb);
    MainWin& w = *rig.win;
    QVERIFY(w.is_selected(ca));
    QCOMPARE(entries_of(w), QStringList(6));
    w.ui->leTarSp->setText(QStringLiteral("800"));
    w.ui->leTarTor->setText(QStringLiteral("5"));
    const QStringList mine{"5.000", "5.010", "4.990", "1800", "1801", "1799"};
    fill(w, mine);
    QVERIFY(w.ui->btnMeasSet->isEnabled());
    w.ui->cbxConnSel->setCurrentIndex(w.conn_item_index(cb.get()));
    QCOMPARE(entries_of(w), QStringList(6));
    QVERIFY(!w.ui->btnMeasSet->isEnabled());
    const qsizetype from = b.received.size();
    w.on_calimeas_set();
    QVERIFY(cali_ids_from(b, from).isEmpty());
    w.ui->cbxConnSel->setCurrentIndex(w.conn_item_index(ca.get()));
    QCOMPARE(entries_of(w), mine);
    // The settings keep the last record typed for the series.
    QCOMPARE(row_of(read_config(*w.opts.config_path), "s0_meas_rec", 0), mine);
  }

  // The dialog hands back 2 rows for a series of 4 points: only rows 0 and
  // 1 change, the entries show the current point, the file is saved.
  void dialog_update_with_two_rows() {
    const QList<QStringList> before{{"1.000", "", "", "1000", "", ""},
                                    {"2.000", "", "", "1200", "", ""},
                                    {"3.000", "", "", "1400", "", ""},
                                    {"4.000", "", "", "1600", "", ""}};
    WinRig rig;
    QVERIFY(rig.admit(rig.tool()));
    MainWin& w = *rig.win;
    w.update_meas_tors(before);
    QCOMPARE(w.selected_model()->meas_rec, before);
    const QList<QStringList> back{{"1.100", "1.200", "", "1010", "1020", ""}, {"", "", "", "", "", ""}};
    w.update_meas_tors(back);
    QCOMPARE(w.selected_model()->meas_rec, (QList<QStringList>{back[0], back[1], before[2], before[3]}));
    QCOMPARE(entries_of(w), back[0]);
    QCOMPARE(w.ui->leAvgTor->text(), QStringLiteral("1.150"));
    QVERIFY(w.conf->autosave);
    const auto stored = read_config(*w.opts.config_path);
    for (int r = 0; r < 4; ++r) QCOMPARE(row_of(stored, "s0_meas_rec", r), w.selected_model()->meas_rec[r]);
  }

  // "#" opens the dialog on the record with the series' point count and
  // range; its Update reaches the window.
  void hash_button_opens_the_dialog() {
    WinRig rig([](MainWinOptions& o) {
      const QString cfg = QFileInfo(*o.config_path).dir().filePath(QStringLiteral("spec.cfg"));
      write_speccfg(cfg, {{0, "Total_Cal_Num", "2"}});
      o.speccfg_path = cfg;
    });
    QVERIFY(rig.admit(rig.tool()));
    MainWin& w = *rig.win;
    QCOMPARE(w.ui->cbxCaliNo->count(), 2);
    QCOMPARE(w.meastorser->grps, 2);
    QCOMPARE(w.meastorser->validr.data(), static_cast<QValidator*>(w.meas_tor_validator));
    QCOMPARE(w.calibox->validr.data(), static_cast<QValidator*>(w.meas_tor_validator));
    QCOMPARE(w.meastorser->plh, QStringLiteral("0.96 ~ 14.4"));
    QCOMPARE(w.calibox->tip, QStringLiteral("0.96 ~ 14.4 N.m"));
    fill(w, {"5.000", "", "", "1800", "", ""});

    w.ui->btnMeasEdit->click();
    QVERIFY(w.meastorser->isVisible());
    // The dialog's ADC cells follow the window's ADC lock: without a
    // configuration login they cannot be typed in, with one they can.
    QVERIFY(w.meastorser->leAdc11->isReadOnly());
    QVERIFY(w.meastorser->gb1->isEnabled() && w.meastorser->gb2->isEnabled());
    QVERIFY(!w.meastorser->gb3->isEnabled());
    QCOMPARE(w.meastorser->gb2->title(), QStringLiteral("Cal. No. 3"));
    QCOMPARE(w.meastorser->leMeas11->text(), QStringLiteral("5.000"));
    QCOMPARE(w.meastorser->leAdc11->text(), QStringLiteral("1800"));
    w.meastorser->leMeas12->setText(QStringLiteral("5.100"));
    w.meastorser->leMeas21->setText(QStringLiteral("3.000"));
    w.meastorser->btnUpdate->click();
    QVERIFY(!w.meastorser->isVisible());
    QCOMPARE(w.ui->leMeasTor2->text(), QStringLiteral("5.100"));
    QCOMPARE(w.ui->leAvgTor->text(), QStringLiteral("5.050"));
    QCOMPARE(w.selected_model()->meas_rec[1][0], QStringLiteral("3.000"));
    QCOMPARE(row_of(read_config(*w.opts.config_path), "s0_meas_rec", 1)[0], QStringLiteral("3.000"));
    rig.login(PERM_CONFIG);
    w.ui->btnMeasEdit->click();
    QVERIFY(!w.meastorser->leAdc11->isReadOnly());
  }

  // "?" shows the figure, modal, sized to the picture, until it is closed.
  void question_button_shows_the_figure() {
    WinRig rig;
    MainWin& w = *rig.win;
    w.show();
    QString title;
    QSize size;
    bool modal = false;
    QSize picture;
    QTimer::singleShot(0, &w, [&] {
      QDialog* d = w.meas_fig;
      if (!d) {
        // Whatever runs modally must end, or the click below never returns.
        if (QWidget* m = QApplication::activeModalWidget()) m->close();
        return;
      }
      title = d->windowTitle();
      size = d->size();
      modal = d->isModal();
      picture = d->findChild<QLabel*>()->pixmap().size();
      d->close();
    });
    w.ui->btnMeasFig->click();  // returns once the figure is closed
    QCOMPARE(title, QStringLiteral("Curve Calibration Points Distribution Diagram"));
    QVERIFY(modal);
    QVERIFY(!picture.isEmpty());
    QCOMPARE(size, picture);
    QCoreApplication::processEvents();
    QVERIFY(!w.meas_fig);  // gone once closed
  }
};
VANTOR_TEST(TestCaliMeas)
#include "test_calimeas.moc"

// The spec editor against emulated tools: the read fills the read column
// and selects the tool's series, a confirmed write ends in the 2 s box and a
// read-back whose marks agree, failures stop the spinner with a box, values
// that do not fit are refused before anything is sent, and the series check.

#include "catalogue/speclist.h"
#include "i18n/lang.h"
#include "mainwin/mainwin_spec.h"
#include "support/testmain.h"
#include "views/calibox.h"
#include "views/meastors.h"
#include "views/pwdbox.h"
#include "winrig.h"

#include <QClipboard>
#include <QStatusBar>
#include <QValidator>

using toolsim::SimTool;
using toolsim::ToolFaults;

namespace {

// Frames the tool got from the PC since `from`, by message id.
int frames_with_id(const SimTool& t, qsizetype from, int msgid) {
  int n = 0;
  for (qsizetype i = from; i < t.received.size(); ++i)
    if (t.received[i].size() > 2 && static_cast<unsigned char>(t.received[i][2]) == msgid) ++n;
  return n;
}

bool spec_rows_agree(const SpecList& sl) {
  for (int row = 0; row <= sl.spec_key_end; ++row)
    if (sl.mark(row) != SpecList::Mark::Ok) return false;
  return true;
}

}  // namespace

class TestSpec : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }

  // Admission reads the spec: the read column fills and the tool's series is
  // selected; Read puts the tool's model and serial number into the entries.
  void read_fills_the_read_column_and_selects_the_series() {
    WinRig rig;
    QCOMPARE(rig.win->ui->cbxSeries->currentData().toLongLong(), 0);
    SimTool& t = rig.tool();
    set_tool_block2(t, {{"Type_Num", 2}, {"Max_Torque", 1100}});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    SpecList& sl = *rig.win->speclist;
    QCOMPARE(rig.win->ui->cbxSeries->currentData().toLongLong(), 2);
    QCOMPARE(rig.win->conf->fam, QStringLiteral("s2"));
    const int tor = sl.row_of("Max_Torque");
    QCOMPARE(rig.win->ui->tbSpec->item(tor, COL_VAL)->text(), QStringLiteral("1100"));
    QCOMPARE(rig.win->ui->tbSpec->item(tor, COL_DEF)->text(), QStringLiteral("1200"));
    QCOMPARE(sl.mark(tor), SpecList::Mark::Err);
    QCOMPARE(sl.mark(sl.row_of("Max_RPM")), SpecList::Mark::Ok);
    QCOMPARE(sl.mark(sl.row_of("s32TrqADCAry0")), SpecList::Mark::None);  // calibration rows: the tool's only
    QCOMPARE(rig.win->ui->tbSpec->item(sl.row_of("s32TrqADCAry0"), COL_VAL)->text(), QStringLiteral("558"));
    // The entries show the tool's own model and serial number, as read.
    QCOMPARE(rig.win->ui->leModel->text(), tool_block2(t).value("Type_Name").toText());
    QCOMPARE(rig.win->ui->leSn->text(), tool_block2(t).value("Tool_SN").toText());
    QVERIFY(rig.boxes().isEmpty());

    rig.win->ui->btnSpecRead->click();
    QVERIFY(rig.win->loading->running > 0);
    QCOMPARE(rig.win->loading->text->text(), QStringLiteral("Reading"));
    QVERIFY(rig.pump([&] { return rig.win->ui->leModel->text() == QStringLiteral("VT-110"); }));
    QCOMPARE(rig.win->ui->leSn->text(), QStringLiteral("SIM00001"));
    QCOMPARE(sl.mark(sl.row_of("Type_Name")), SpecList::Mark::Ok);
    QCOMPARE(sl.mark(sl.row_of("Tool_SN")), SpecList::Mark::Ok);
    QVERIFY(rig.win->ui->btnSpecWrite->isEnabled());
    QVERIFY(rig.spinner_down());
  }

  void confirmed_write_ends_in_a_read_back_data() {
    QTest::addColumn<QString>("end");
    QTest::newRow("ok") << "ok";
    QTest::newRow("timeout") << "timeout";
    QTest::newRow("close") << "close";
  }
  // The write is confirmed, the 2 s box ends however it ends, and the
  // read-back's marks agree on every written field.
  void confirmed_write_ends_in_a_read_back() {
    QFETCH(QString, end);
    WinRig rig;
    SimTool& t = rig.tool();
    set_tool_block2(t, {{"Type_Num", 1}, {"Max_Torque", 1100}, {"Pgain", 7}});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    QCOMPARE(rig.win->ui->cbxSeries->currentData().toLongLong(), 1);
    QVERIFY(!rig.win->ui->btnToolReset->isEnabled());  // no write confirmed yet
    rig.win->ui->leModel->setText(QStringLiteral("BSD-25"));
    rig.win->ui->leSn->setText(QStringLiteral("SN-0042"));
    QVERIFY(rig.win->ui->btnSpecWrite->isEnabled());
    QVERIFY(!spec_rows_agree(*rig.win->speclist));
    const qsizetype from = t.received.size();
    rig.click_spec_write();
    QCOMPARE(rig.win->loading->text->text(), QStringLiteral("Writing"));
    QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
    QCOMPARE(rig.win->loading->running, 0.0);  // stopped at once
    MsgBox* box = rig.box();
    QCOMPARE(box->msg, QStringLiteral("Spec update successful"));
    QCOMPARE(box->mode_ent, QStringLiteral("MB_INFO"));
    QCOMPARE(rig.box_timeout(box), 2000);
    QCOMPARE(c->spec_update_cnt, 1);
    QVERIFY(rig.win->ui->btnToolReset->isEnabled());
    const MdMap held = tool_block2(t);
    QCOMPARE(held.value("Type_Name").toText(), QStringLiteral("BSD-25"));
    QCOMPARE(held.value("Tool_SN").toText(), QStringLiteral("SN-0042"));
    QCOMPARE(held.value("Max_Torque").toInt(), 1200);
    QCOMPARE(held.value("Type_Num").toInt(), 1);
    QCOMPARE(held.value("s32TrqADCAry0").toInt(), 558);  // the calibration part is never written
    QCOMPARE(frames_with_id(t, from, 3), 0);             // no read before the box ends

    if (end == "ok") rig.answer(box, QStringLiteral("ok"));
    if (end == "timeout") rig.time_out(box);
    if (end == "close") box->close();
    QVERIFY(rig.pump([&] { return frames_with_id(t, from, 3) == 1 && c->spec; }));
    rig.settle();
    QVERIFY(spec_rows_agree(*rig.win->speclist));
    QCOMPARE(rig.win->ui->leModel->text(), QStringLiteral("BSD-25"));  // a read-back keeps the entries
  }

  void failed_request_stops_the_spinner_with_a_box_data() {
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("text");
    QTest::newRow("rejected write") << true << "Write failed";
    QTest::newRow("answer with another id") << false << "Read failed";
  }
  void failed_request_stops_the_spinner_with_a_box() {
    QFETCH(bool, write);
    QFETCH(QString, text);
    WinRig rig;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    rig.win->ui->leModel->setText(QStringLiteral("BSD-25"));
    rig.win->ui->leSn->setText(QStringLiteral("SN-1"));
    const QByteArray before = t.block2;
    if (write) {
      t.faults.reject_writes = 3;
      rig.click_spec_write();
    } else {
      t.faults.wrong_answer_id = 3;
      rig.win->ui->btnSpecRead->click();
    }
    QVERIFY(rig.win->loading->running > 0);
    QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
    QCOMPARE(rig.win->loading->running, 0.0);
    MsgBox* box = rig.box();
    QCOMPARE(box->msg, text + QStringLiteral("\nTool ") + rig.win->tool_name(c));
    QCOMPARE(box->mode_ent, QStringLiteral("MB_ALERT"));
    QCOMPARE(rig.box_timeout(box), 5000);
    QCOMPARE(t.block2, before);
    QCOMPARE(c->spec_update_cnt, 0);
    QVERIFY(t.connected());
  }

  // A failure of a tool that is not selected shows nothing and leaves the
  // spinner of the selected one alone.
  void failure_of_another_tool_shows_nothing() {
    WinRig rig;
    SimTool& a = rig.tool();
    SimTool& b = rig.tool();
    const ToolConnPtr ca = rig.admit(a);
    const ToolConnPtr cb = rig.admit(b);
    QVERIFY(ca && cb);
    b.faults.reject_writes = 2;
    cb->update_tool_mtinfo(1, 2);
    a.faults.never_answer = true;
    rig.win->ui->btnSpecRead->click();
    rig.settle(60);
    QVERIFY(rig.boxes().isEmpty());
    QVERIFY(rig.win->loading->running > 0);
  }

  void value_that_does_not_fit_is_refused_data() {
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("message");
    QTest::newRow("16-bit") << "Max_Torque"
                            << "99999"
                            << "Spec value Max_Torque = 99999 is out of range 0 ~ 65535, nothing was written";
    QTest::newRow("series id as Type_Num") << "Series_ID"
                                           << "300"
                                           << "Spec value Type_Num = 300 is out of range 0 ~ 255, nothing was written";
    QTest::newRow("8-bit") << "Max_Motor_RPM"
                           << "256"
                           << "Spec value Max_Motor_RPM = 256 is out of range 0 ~ 255, nothing was written";
  }
  // A catalogue value that does not fit its field opens an error box naming
  // the field and its range; nothing is sent.
  void value_that_does_not_fit_is_refused() {
    QFETCH(QString, column);
    QFETCH(QString, cell);
    QFETCH(QString, message);
    WinRig rig([&](MainWinOptions& o) {
      const QString path = QFileInfo(*o.config_path).dir().filePath(QStringLiteral("spec.cfg"));
      write_speccfg(path, {{0, column, cell}});
      o.speccfg_path = path;
    });
    QCOMPARE(rig.win->ui->cbxSeries->count(), 3);
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    rig.win->ui->cbxSeries->setCurrentIndex(0);
    rig.close_all_boxes();  // a series other than the tool's: its mismatch warning
    rig.win->ui->leModel->setText(QStringLiteral("BSD-25"));
    rig.win->ui->leSn->setText(QStringLiteral("SN-1"));
    QVERIFY(rig.win->ui->btnSpecWrite->isEnabled());
    const qsizetype from = t.received.size();
    rig.click_spec_write();
    MsgBox* box = rig.box();
    QVERIFY(box);
    QCOMPARE(box->msg, message);
    QCOMPARE(box->mode_ent, QStringLiteral("MB_ALERT"));
    QCOMPARE(rig.win->loading->running, 0.0);
    rig.settle();
    QCOMPARE(t.received.size(), from);
  }

  void spec_faults_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("fault");  // "field lo hi" or "field text max", empty: fits
    QTest::newRow("fits") << "Max_Torque" << QVariant(65535) << "";
    QTest::newRow("u16 over") << "Max_Torque" << QVariant(65536) << "Max_Torque 0 65535";
    QTest::newRow("u16 negative") << "Min_RPM" << QVariant(-1) << "Min_RPM 0 65535";
    QTest::newRow("i8 under") << "Min_Batt_Temp" << QVariant(-129) << "Min_Batt_Temp -128 127";
    QTest::newRow("i8 bottom") << "Min_Batt_Temp" << QVariant(-128) << "";
    QTest::newRow("u8 Type_Num") << "Type_Num" << QVariant(256) << "Type_Num 0 255";
    QTest::newRow("text in a number") << "Pgain" << QVariant("12") << "Pgain 0 65535";
    QTest::newRow("missing number") << "Igain" << QVariant() << "Igain 0 65535";
    QTest::newRow("20 bytes") << "Tool_SN" << QVariant(QString(20, 'A')) << "";
    QTest::newRow("21 bytes") << "Tool_SN" << QVariant(QString(21, 'A')) << "Tool_SN text 20";
    QTest::newRow("7 CJK = 21 bytes") << "Type_Name" << QVariant(QString::fromUtf8("工具工具工具工"))
                                      << "Type_Name text 20";
    QTest::newRow("6 CJK = 18 bytes") << "Type_Name" << QVariant(QString::fromUtf8("工具工具工具")) << "";
  }
  void spec_faults() {
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, fault);
    MdMap spec = MemData(tool_mdata::Spec_fldd()).to_map();
    QVERIFY(!find_spec_fault(spec));
    spec.insert(key, MdValue::fromVariant(value));
    const auto f = find_spec_fault(spec);
    QCOMPARE(f.has_value(), !fault.isEmpty());
    if (!f) return;
    QCOMPARE(f->text ? QStringLiteral("%1 text %2").arg(f->field).arg(f->hi)
                     : QStringLiteral("%1 %2 %3").arg(f->field).arg(f->lo).arg(f->hi),
             fault);
  }

  // Selecting by hand a series other than the tool's warns and disables the
  // reset; the tool's series enables it again only after a confirmed write.
  void series_mismatch_and_the_reset_button() {
    WinRig rig;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    QCOMPARE(rig.win->ui->cbxSeries->currentIndex(), 0);
    QVERIFY(!rig.win->ui->btnToolReset->isHidden());
    QVERIFY(!rig.win->ui->btnToolReset->isEnabled());
    rig.win->ui->cbxSeries->setCurrentIndex(1);
    MsgBox* box = rig.box();
    QVERIFY(box);
    QCOMPARE(box->msg, QStringLiteral("Tool series mismatch"));
    QCOMPARE(box->windowTitle(), QStringLiteral("WARNING"));
    QCOMPARE(box->mode_ent, QStringLiteral("MB_WARN"));
    QVERIFY(!box->timer);  // stays until answered
    rig.answer(box, QStringLiteral("ok"));
    QVERIFY(!rig.win->ui->btnToolReset->isEnabled());
    rig.win->ui->cbxSeries->setCurrentIndex(0);
    QVERIFY(rig.boxes().isEmpty());
    QVERIFY(!rig.win->ui->btnToolReset->isEnabled());  // no write confirmed on this connection

    rig.win->ui->leModel->setText(QStringLiteral("M1"));
    rig.win->ui->leSn->setText(QStringLiteral("S1"));
    rig.click_spec_write();
    QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
    QVERIFY(rig.win->ui->btnToolReset->isEnabled());
    rig.answer(rig.box(), QStringLiteral("ok"));
    QVERIFY(rig.pump([&] { return c->spec.has_value(); }));
    rig.settle();
    QVERIFY(rig.win->ui->btnToolReset->isEnabled());
    rig.win->ui->cbxSeries->setCurrentIndex(2);
    QVERIFY(rig.box());
    QVERIFY(!rig.win->ui->btnToolReset->isEnabled());
    rig.close_all_boxes();
    rig.win->ui->cbxSeries->setCurrentIndex(0);
    QVERIFY(rig.win->ui->btnToolReset->isEnabled());
  }

  // A tool of a series the catalogue lacks: no series, no warning, no write.
  void unknown_series_selects_none_and_write_stays_off() {
    WinRig rig;
    SimTool& t = rig.tool();
    set_tool_block2(t, {{"Type_Num", 9}});
    QVERIFY(rig.admit(t));
    QCOMPARE(rig.win->ui->cbxSeries->currentIndex(), -1);
    QVERIFY(!rig.win->ui->gbCaliProc->isEnabled());
    QVERIFY(rig.win->conf->get("series").is_null());
    rig.win->ui->btnSpecRead->click();
    QVERIFY(rig.pump([&] { return rig.win->ui->leModel->text() == QStringLiteral("VT-110"); }));
    QVERIFY(rig.boxes().isEmpty());
    QVERIFY(!rig.win->ui->btnSpecWrite->isEnabled());  // model and serial number alone are no spec
    QVERIFY(rig.spinner_down());
    const qsizetype from = t.received.size();
    rig.win->on_spec_write_clicked();
    rig.settle();
    QCOMPARE(t.received.size(), from);
    QCOMPARE(rig.win->loading->running, 0.0);
  }

  // What a tool or a file says is shown as plain text: the serial number in
  // the label, the loader's message in the rich error box.
  void tool_and_file_texts_are_plain() {
    WinRig rig([&](MainWinOptions& o) {
      const QString path = QFileInfo(*o.config_path).dir().filePath(QStringLiteral("spec.cfg"));
      write_speccfg(path, {{1, QStringLiteral("Max_Torque"), QStringLiteral("<5")}});
      o.speccfg_path = path;
    });
    MsgBox* box = rig.box();
    QVERIFY(box);
    QVERIFY2(box->text().contains(QStringLiteral("&lt;5")), qPrintable(box->text()));
    QVERIFY(box->msg.startsWith(QStringLiteral("Failed to load spec config:\n")));
    QCOMPARE(box->windowTitle(), QStringLiteral("ERROR"));
    QVERIFY(!box->timer);
    QCOMPARE(rig.win->statusBar()->currentMessage(), QStringLiteral("Failed to load spec config"));
    QCOMPARE(rig.win->ui->cbxSeries->count(), 0);
    rig.close_all_boxes();

    SimTool& t = rig.tool();
    set_tool_block2(t, {{"Tool_SN", "<b>X</b>"}, {"Type_Name", "&amp;"}});
    QVERIFY(rig.admit(t));
    QCOMPARE(rig.win->ui->lbConnInfo->textFormat(), Qt::PlainText);
    QCOMPARE(rig.win->ui->lbConnInfo->text(), QStringLiteral("<b>X</b> (&amp;)"));
  }

  // The series set-up: ranges of the entries, the record shaped and stored,
  // the run entries from the family, one save.
  void series_setup_shapes_the_record_and_ranges() {
    WinRig rig([&](MainWinOptions& o) {
      const QString path = QFileInfo(*o.config_path).dir().filePath(QStringLiteral("spec.cfg"));
      write_speccfg(path, {{1, QStringLiteral("Total_Cal_Num"), QStringLiteral("3")},
                           {1, QStringLiteral("Min_Torque"), QStringLiteral("120")},
                           {1, QStringLiteral("Max_Torque"), QStringLiteral("1200")}});
      o.speccfg_path = path;
      JsonConf c(*o.config_path);
      JsonConf::json rows = JsonConf::json::array();
      for (int r = 0; r < 5; ++r) rows.push_back({"a", "b", "c", "d", "e", "f", "g"});
      c.set("s1_meas_rec", rows);
      c.set("s1_caliproc_sp", "450");
      c.set("s1_caliproc_cnt", 12);
    });
    rig.win->ui->cbxSeries->setCurrentIndex(1);
    QCOMPARE(rig.win->ui->leTor->text(), QStringLiteral("12.000"));
    QCOMPARE(rig.win->ui->leTarTor->placeholderText(), QStringLiteral("1.2 ~ 12"));
    QCOMPARE(rig.win->ui->leTarTor->toolTip(), QStringLiteral("1.2 ~ 12 N.m"));
    auto state = [](QLineEdit* le, const QString& text) {
      QString s = text;
      int pos = 0;
      return le->validator()->validate(s, pos);
    };
    QCOMPARE(state(rig.win->ui->leMeasTor1, "0.96"), QValidator::Acceptable);
    QCOMPARE(state(rig.win->ui->leMeasTor1, "14.4"), QValidator::Acceptable);
    QVERIFY(state(rig.win->ui->leMeasTor2, "14.5") != QValidator::Acceptable);
    QCOMPARE(state(rig.win->ui->leProcTorOfs, "-12"), QValidator::Acceptable);
    QVERIFY(state(rig.win->ui->leProcTorOfs, "-12.001") != QValidator::Acceptable);
    QCOMPARE(state(rig.win->ui->leProcSp, "1,000"), QValidator::Invalid);  // no group separators
    QCOMPARE(rig.win->meastorser->grps, 3);
    QCOMPARE(rig.win->calibox->plh, QStringLiteral("0.96 ~ 14.4"));
    // The series' record keeps its shape in the settings; no tool is
    // offered its readings.
    QVERIFY(rig.win->ui->leMeasTor1->text().isEmpty());
    const JsonConf saved(rig.dir.filePath("config.json"));
    QCOMPARE(saved.get("s1_meas_rec").size(), size_t(3));
    QCOMPARE(saved.get("s1_meas_rec")[0].size(), size_t(6));
    QCOMPARE(rig.win->ui->leProcSp->text(), QStringLiteral("450"));
    QCOMPARE(rig.win->ui->leProcCnt->text(), QStringLiteral("12"));
    QVERIFY(rig.win->ui->leProcTor->text().isEmpty());
    QCOMPARE(rig.win->ui->cbxCaliNo->count(), 3);
    QCOMPARE(rig.win->ui->cbxCaliNo->itemText(2), QStringLiteral("No. 2"));

    // The validators are the window's own: many series changes make no new ones.
    const auto before = rig.win->findChildren<QValidator*>().size();
    for (int i = 0; i < 30; ++i) rig.win->ui->cbxSeries->setCurrentIndex(i % 3);
    QCOMPARE(rig.win->findChildren<QValidator*>().size(), before);
  }

  // Copy puts the calibration part of the read column on the clipboard.
  // The measured-torque range is 80 % of the bottom and 120 % of the top
  // torque, exactly: every bound the catalogue implies is accepted, the
  // next step beyond it is not.
  void measured_torque_bounds_are_exact_data() {
    QTest::addColumn<QString>("min_cfg");
    QTest::addColumn<QString>("max_cfg");
    QTest::addColumn<QString>("lo");
    QTest::addColumn<QString>("hi");
    QTest::newRow("9 (0.108 in binary is below it)") << "1"
                                                     << "9"
                                                     << "0.008"
                                                     << "0.108";
    QTest::newRow("shipped") << "120"
                             << "1200"
                             << "0.96"
                             << "14.4";
    QTest::newRow("37") << "37"
                        << "37"
                        << "0.296"
                        << "0.444";
    QTest::newRow("143") << "143"
                         << "143"
                         << "1.144"
                         << "1.716";
  }
  void measured_torque_bounds_are_exact() {
    QFETCH(QString, min_cfg);
    QFETCH(QString, max_cfg);
    QFETCH(QString, lo);
    QFETCH(QString, hi);
    WinRig rig([&](MainWinOptions& o) {
      const QString path = QFileInfo(*o.config_path).dir().filePath(QStringLiteral("spec.cfg"));
      write_speccfg(path, {{0, QStringLiteral("Min_Torque"), min_cfg}, {0, QStringLiteral("Max_Torque"), max_cfg}});
      o.speccfg_path = path;
    });
    auto state = [&](const QString& text) {
      QString t = text;
      int pos = 0;
      return rig.win->ui->leMeasTor1->validator()->validate(t, pos);
    };
    QCOMPARE(state(lo), QValidator::Acceptable);
    QCOMPARE(state(hi), QValidator::Acceptable);
    const qint64 hi_int = exact_float_to_int(hi, 3).value();
    QVERIFY(state(QString::number(double(hi_int + 1) / 1000, 'f', 3)) != QValidator::Acceptable);
  }

  void copy_puts_the_calibration_values_on_the_clipboard() {
    WinRig rig;
    QCOMPARE(rig.win->copy_id2sys_cali_data().split('\n').first(), QStringLiteral("AD_TrqADC_Zero="));
    SimTool& t = rig.tool();
    set_tool_block2(t, {{"AD_TrqADC_Zero", 17}});
    QVERIFY(rig.admit(t));
    rig.win->ui->btnSpecCopy->click();
    const QStringList lines = QApplication::clipboard()->text().split('\n');
    QCOMPARE(lines.size(), 39);
    QCOMPARE(lines.first(), QStringLiteral("AD_TrqADC_Zero=17"));
    QCOMPARE(lines.last(), QStringLiteral("u16M120PwmCnt5=0"));
  }

  // Below the configuration level the catalogue button asks for a password.
  void catalogue_button_asks_for_a_password() {
    WinRig rig;
    rig.win->ui->btnSpecOpen->click();
    QVERIFY(rig.win->pwdbox->isVisible());
    rig.win->pwdbox->close();
  }
};
VANTOR_TEST(TestSpec)
#include "test_spec.moc"

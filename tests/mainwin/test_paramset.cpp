// Parameter sets against emulated tools: the backup saved before every spec
// write and factory reset (a tool never read is read first; a folder that
// cannot be written stops the change with nothing sent), the spec table
// menu's actions, save then compare with no differences, a compare listing
// exactly the changed fields, a restore whose read-back marks agree, another
// series asked about, and bad files refused with nothing sent.

#include "base/vertag.h"
#include "catalogue/speclist.h"
#include "i18n/lang.h"
#include "link/tool_ccmd.h"
#include "records/paramset.h"
#include "support/testmain.h"
#include "views/psetdiff.h"
#include "winrig.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>

using toolsim::SimTool;

namespace {

// The chooser of the window: hands out `path` and remembers the folder it
// was opened in.
struct Chooser {
  QString path;
  QString dir;
  int asked = 0;
};
WinRig::Tweak with_chooser(Chooser* ch) {
  return [ch](MainWinOptions& o) {
    o.paramset_chooser = [ch](QWidget*, const QString&, const QString& dir) {
      ch->dir = dir;
      ++ch->asked;
      return ch->path;
    };
  };
}

QString tool_folder(const WinRig& rig, const QString& serial = QStringLiteral("SIM00001")) {
  return rig.dir.filePath(QStringLiteral("userdata/backups/") + serial);
}

// The set files of the tool's folder, oldest first.
QStringList set_files(const WinRig& rig) {
  QStringList out;
  const QDir d(tool_folder(rig));
  for (const QString& n : d.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) out.append(d.filePath(n));
  return out;
}

std::optional<paramset::ParamSet> set_in(const QString& path) { return paramset::read_file(path, app_version()).set; }

bool spec_rows_agree(const SpecList& sl) {
  for (int row = 0; row <= sl.spec_key_end; ++row)
    if (sl.mark(row) != SpecList::Mark::Ok) return false;
  return true;
}

// As the operator does it: the menu opens (which sets the actions up), then the click.
void use(WinRig& rig, QAction* act) {
  emit rig.win->spec_menu->aboutToShow();
  act->trigger();
}

int frames_of(const SimTool& t, qsizetype from, int msgid) { return int(bodies_from(t, from, msgid).size()); }

QStringList diff_names(const PsetDiffBox& box) {
  QStringList out;
  for (int r = 0; r < box.tbDiff->rowCount(); ++r) out.append(box.tbDiff->item(r, 0)->text());
  return out;
}

void write_file(const QString& path, const QByteArray& data) {
  QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

}  // namespace

class TestParamSet : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }
  void cleanup() { current_lang().setup(0); }

  // The three actions are in the spec table's menu, named, in the current
  // language when the menu opens, and usable only with a tool selected.
  void menu_has_the_three_actions() {
    WinRig rig;
    QMenu* menu = rig.win->spec_menu;
    QVERIFY(menu);
    QStringList names;
    for (QAction* a : menu->actions()) names.append(a->objectName());
    for (const char* n : {"actParamSetSave", "actParamSetCompare", "actParamSetRestore"})
      QVERIFY2(names.contains(QLatin1String(n)), n);
    emit menu->aboutToShow();
    QCOMPARE(rig.win->actParamSetSave->text(), QStringLiteral("Save parameter set…"));
    QCOMPARE(rig.win->actParamSetCompare->text(), QStringLiteral("Compare with parameter set…"));
    QCOMPARE(rig.win->actParamSetRestore->text(), QStringLiteral("Restore parameter set…"));
    QVERIFY(!rig.win->actParamSetSave->isEnabled());
    QVERIFY(!rig.win->actParamSetRestore->isEnabled());
    use(rig, rig.win->actParamSetSave);  // disabled: nothing happens
    QVERIFY(!QDir(rig.dir.filePath("userdata/backups")).exists());

    QVERIFY(rig.admit(rig.tool()));
    rig.win->change_lang(1);
    emit menu->aboutToShow();
    QCOMPARE(rig.win->actParamSetCompare->text(), QStringLiteral("與參數組比對…"));
    QVERIFY(rig.win->actParamSetCompare->isEnabled());
    rig.win->change_lang(2);
    emit menu->aboutToShow();
    QCOMPARE(rig.win->actParamSetRestore->text(), QStringLiteral("还原参数组…"));
  }

  // Just before a write and before a reset, what the tool last held is
  // saved; the folder keeps the newest 50 sets.
  void backup_before_a_write_and_a_reset() {
    WinRig rig;
    SimTool& t = rig.tool();
    t.set_counters(1500, 42);
    set_tool_block2(t, {{"Type_Num", 1}, {"Max_Torque", 1100}, {"Pgain", 7}});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    // Fifty older sets are there already; the oldest goes with the new one.
    for (int i = 0; i < paramset::PSET_KEEP_MAX; ++i)
      write_file(
          QDir(tool_folder(rig))
              .filePath(QStringLiteral("20200101T0000%1.000Z_SIM00001_1_1.001.json").arg(i, 2, 10, QLatin1Char('0'))),
          "{}");
    const QString oldest = set_files(rig).first();

    rig.win->ui->leModel->setText(QStringLiteral("BSD-25"));
    rig.win->ui->leSn->setText(QStringLiteral("SN-0042"));
    const qsizetype from = t.received.size();
    rig.click_spec_write();
    // Saved at the click, before anything went out.
    QStringList files = set_files(rig);
    QCOMPARE(files.size(), 50);
    QVERIFY(!files.contains(oldest));
    const auto before_write = set_in(files.last());
    QVERIFY(before_write);
    QCOMPARE(before_write->cause, QStringLiteral("spec_write"));
    QCOMPARE(before_write->serial, QStringLiteral("SIM00001"));
    QCOMPARE(before_write->model, QStringLiteral("VT-110"));
    QCOMPARE(before_write->fw_ver, QStringLiteral("1.001"));
    QCOMPARE(before_write->lcd_ver, QStringLiteral("2.001"));
    QCOMPARE(before_write->mac, QStringLiteral("02:a0:b0:c0:00:01"));
    QCOMPARE(before_write->series_name, rig.win->specs.find(1)->value("Series_Name").toText());
    QCOMPARE(before_write->program, app_version());
    QCOMPARE(before_write->block.value("Max_Torque").toInt(), 1100);
    QCOMPARE(before_write->block.value("Pgain").toInt(), 7);
    QVERIFY(before_write->block == *c->spec);
    QVERIFY(before_write->counters);
    QCOMPARE(before_write->counters->value("Total_Cnt").toInt(), 1500);
    QCOMPARE(before_write->counters->value("Total_Trq_Cnt").toInt(), 42);
    QVERIFY(files.last().section('/', -1).contains(QStringLiteral("_SIM00001_1-")));
    QCOMPARE(frames_of(t, from, tool_ccmd::CMSG_C_WRITE), 0);

    QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
    QCOMPARE(rig.box()->msg, QStringLiteral("Spec update successful"));
    QCOMPARE(tool_block2(t).value("Max_Torque").toInt(), 1200);
    rig.close_all_boxes();
    QVERIFY(rig.pump([&] { return c->spec.has_value() && frames_of(t, from, tool_ccmd::CMSG_C_READ) >= 1; }));
    rig.settle();

    // The reset, confirmed in its warning: the written spec is saved first.
    QVERIFY(rig.win->ui->btnToolReset->isEnabled());
    rig.login(PERM_MAINTAIN);
    rig.win->ui->btnToolReset->click();
    QVERIFY(rig.answer(rig.box(), QStringLiteral("confirm")));
    files = set_files(rig);
    QCOMPARE(files.size(), 50);
    const auto before_reset = set_in(files.last());
    QVERIFY(before_reset);
    QCOMPARE(before_reset->cause, QStringLiteral("factory_reset"));
    QCOMPARE(before_reset->role, QStringLiteral("Maintainer"));
    QCOMPARE(before_reset->block.value("Max_Torque").toInt(), 1200);
    QCOMPARE(before_reset->block.value("Type_Name").toText(), QStringLiteral("BSD-25"));
    QCOMPARE(t.resets, 0LL);
    QVERIFY(rig.pump([&] { return t.resets == 1; }));
  }

  // A tool whose block was never read is read first; then the block is
  // saved and the write goes out.
  void never_read_tool_is_read_first() {
    WinRig rig;
    SimTool& t = rig.tool();
    set_tool_block2(t, {{"Type_Num", 1}, {"Max_Torque", 1100}});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    rig.win->ui->leModel->setText(QStringLiteral("BSD-25"));
    rig.win->ui->leSn->setText(QStringLiteral("SN-1"));
    forget_block(rig, c);
    const qsizetype from = t.received.size();
    rig.click_spec_write();
    QVERIFY(set_files(rig).isEmpty());
    // Showing the tool again before its block is in keeps the write waiting.
    rig.win->on_connsel_changed(rig.win->ui->cbxConnSel->currentIndex());
    QVERIFY(rig.win->model_of(c)->held.has_value());
    QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
    QCOMPARE(rig.box()->msg, QStringLiteral("Spec update successful"));
    // One read, then the write; the set holds the block as read.
    QList<int> order;
    for (qsizetype i = from; i < t.received.size(); ++i) order.append(static_cast<unsigned char>(t.received[i][2]));
    order.removeIf([](int id) { return id != tool_ccmd::CMSG_C_READ && id != tool_ccmd::CMSG_C_WRITE; });
    QCOMPARE(order, (QList<int>{tool_ccmd::CMSG_C_READ, tool_ccmd::CMSG_C_WRITE}));
    QCOMPARE(block_reads(t, from, tool_ccmd::BLOCK_ID2_SYS), 1);
    const QStringList files = set_files(rig);
    QCOMPARE(files.size(), 1);
    QCOMPARE(set_in(files.first())->block.value("Max_Torque").toInt(), 1100);
    QCOMPARE(tool_block2(t).value("Max_Torque").toInt(), 1200);
    QVERIFY(!rig.win->model_of(c)->held.has_value());
  }

  // A second Write while the first waits for its read replaces it: one read,
  // one write.
  void second_write_while_held_sends_once() {
    WinRig rig;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    rig.win->ui->leModel->setText(QStringLiteral("BSD-25"));
    rig.win->ui->leSn->setText(QStringLiteral("SN-1"));
    forget_block(rig, c);
    const qsizetype from = t.received.size();
    rig.click_spec_write();
    rig.click_spec_write();
    QVERIFY(rig.win->model_of(c)->held.has_value());
    QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
    rig.settle();
    QCOMPARE(block_reads(t, from, tool_ccmd::BLOCK_ID2_SYS), 1);
    QCOMPARE(frames_of(t, from, tool_ccmd::CMSG_C_WRITE), 1);
    QCOMPARE(set_files(rig).size(), 1);
  }

  // The read a held write waits for shows the tool's block in the read
  // column only: the series, model and serial number being written stay.
  void held_write_keeps_what_is_written() {
    WinRig rig;
    SimTool& t = rig.tool();
    set_tool_block2(t, {{"Type_Num", 1}, {"Tool_SN", "OLD-1"}});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    rig.win->ui->cbxSeries->setCurrentIndex(rig.win->ui->cbxSeries->findData(QVariant::fromValue<qint64>(2)));
    rig.close_all_boxes();  // the series mismatch warning
    rig.win->ui->leModel->setText(QStringLiteral("HD-9"));
    rig.win->ui->leSn->setText(QStringLiteral("SN-7"));
    forget_block(rig, c);
    rig.click_spec_write();
    QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
    QCOMPARE(rig.box()->msg, QStringLiteral("Spec update successful"));
    QCOMPARE(rig.win->ui->leSn->text(), QStringLiteral("SN-7"));
    QCOMPARE(rig.win->ui->leModel->text(), QStringLiteral("HD-9"));
    QCOMPARE(rig.win->ui->cbxSeries->currentData().toLongLong(), 2LL);
    QCOMPARE(tool_block2(t).value("Tool_SN").toText(), QStringLiteral("SN-7"));
    QCOMPARE(tool_block2(t).value("Type_Num").toInt(), 2);
    // The backup holds the block as the tool had it.
    QCOMPARE(set_in(set_files(rig).first())->block.value("Tool_SN").toText(), QStringLiteral("OLD-1"));
  }

  // A held change whose tool is no longer the selected one when its block
  // comes is dropped, not sent to a tool the operator has left.
  void held_change_of_a_tool_left_is_dropped() {
    WinRig rig;
    SimTool& a = rig.tool();
    SimTool& b = rig.tool();
    const ToolConnPtr ca = rig.admit(a);
    QVERIFY(ca && rig.admit(b));
    QVERIFY(rig.win->is_selected(ca));
    rig.win->ui->leModel->setText(QStringLiteral("BSD-25"));
    rig.win->ui->leSn->setText(QStringLiteral("SN-1"));
    forget_block(rig, ca);
    const qsizetype from = a.received.size();
    rig.click_spec_write();
    rig.win->ui->cbxConnSel->setCurrentIndex(1);
    QVERIFY(rig.pump([&] { return ca->spec.has_value(); }));
    rig.settle();
    QCOMPARE(frames_of(a, from, tool_ccmd::CMSG_C_WRITE), 0);
    QVERIFY(!rig.win->model_of(ca)->held.has_value());
    QVERIFY(set_files(rig).isEmpty());
  }

  // After a confirmed write the window's copy of the block holds what was
  // sent, not what was read: a reset right then reads the tool first, and
  // its backup holds the block as read.
  void reset_right_after_a_write_reads_first() {
    WinRig rig;
    SimTool& t = rig.tool();
    set_tool_block2(t, {{"Type_Num", 0}});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    rig.win->ui->leModel->setText(QStringLiteral("BSD-25"));
    rig.win->ui->leSn->setText(QStringLiteral("SN-2"));
    rig.click_spec_write();
    QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
    // The tool does not take the serial number after all.
    set_tool_block2(t, {{"Tool_SN", "KEPT-1"}});
    const qsizetype from = t.received.size();
    rig.win->send_factory_reset(c);
    QVERIFY(rig.pump([&] { return t.resets == 1; }));
    QCOMPARE(block_reads(t, from, tool_ccmd::BLOCK_ID2_SYS), 1);
    const QStringList files = set_files(rig);
    const auto last = set_in(files.last());
    QVERIFY(last);
    QCOMPARE(last->cause, QString::fromLatin1(paramset::PSET_CAUSE_FACTORY_RESET));
    QCOMPARE(last->block.value("Tool_SN").toText(), QStringLiteral("KEPT-1"));
  }

  // A read that fails drops the held write: a later read sends nothing.
  void failed_read_drops_the_held_write() {
    WinRig rig;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    rig.win->ui->leModel->setText(QStringLiteral("BSD-25"));
    rig.win->ui->leSn->setText(QStringLiteral("SN-1"));
    forget_block(rig, c);
    t.faults.wrong_answer_id = tool_ccmd::CMSG_C_READ;
    const qsizetype from = t.received.size();
    rig.click_spec_write();
    QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
    QVERIFY(rig.box()->msg.startsWith(QStringLiteral("Read failed")));
    rig.close_all_boxes();
    t.faults.wrong_answer_id = 0;
    rig.win->ui->btnSpecRead->click();
    QVERIFY(rig.pump([&] { return c->spec.has_value(); }));
    rig.settle();
    QCOMPARE(frames_of(t, from, tool_ccmd::CMSG_C_WRITE), 0);
    QVERIFY(set_files(rig).isEmpty());
  }

  void unwritable_folder_stops_the_change_data() {
    QTest::addColumn<bool>("reset");
    QTest::newRow("spec write") << false;
    QTest::newRow("factory reset") << true;
  }
  // The tool's folder cannot be made (a file has its name): an error box,
  // the spinner down, and nothing sent.
  void unwritable_folder_stops_the_change() {
    QFETCH(bool, reset);
    WinRig rig;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    write_file(tool_folder(rig), "not a folder");
    rig.win->ui->leModel->setText(QStringLiteral("BSD-25"));
    rig.win->ui->leSn->setText(QStringLiteral("SN-1"));
    const QByteArray held = t.block2;
    const qsizetype from = t.received.size();
    if (reset) rig.win->send_factory_reset(c);
    else rig.click_spec_write();
    MsgBox* box = rig.box();
    QVERIFY(box);
    QVERIFY2(box->msg.startsWith(QStringLiteral("Backup of the tool failed, nothing was sent to the tool:\n")),
             qPrintable(box->msg));
    QVERIFY(box->msg.contains(tool_folder(rig)));
    QCOMPARE(box->mode_ent, QStringLiteral("MB_ALERT"));
    QCOMPARE(rig.win->loading->running, 0.0);
    rig.settle();
    QCOMPARE(t.received.size(), from);
    QCOMPARE(t.block2, held);
    QCOMPARE(t.resets, 0LL);
  }

  // Save, then compare with the same tool: no differences. The chooser
  // opens in the tool's folder.
  void saved_set_compares_equal() {
    Chooser ch;
    WinRig rig(with_chooser(&ch));
    SimTool& t = rig.tool();
    QVERIFY(rig.admit(t));
    const qsizetype from = t.received.size();
    use(rig, rig.win->actParamSetSave);
    const QStringList files = set_files(rig);
    QCOMPARE(files.size(), 1);
    QCOMPARE(set_in(files.first())->cause, QStringLiteral("manual"));
    QVERIFY(rig.box());
    QCOMPARE(rig.box()->msg, QStringLiteral("Parameter set saved:\n") + files.first());
    rig.close_all_boxes();

    ch.path = files.first();
    use(rig, rig.win->actParamSetCompare);
    QCOMPARE(ch.asked, 1);
    QCOMPARE(QDir(ch.dir).absolutePath(), QDir(tool_folder(rig)).absolutePath());
    PsetDiffBox* box = rig.win->psetdiffbox;
    QVERIFY(box->isVisible());
    QCOMPARE(box->mode, PsetDiffBox::Mode::Compare);
    QCOMPARE(box->tbDiff->rowCount(), 0);
    QCOMPARE(box->lbCount->text(), QStringLiteral("No differences: the tool holds this parameter set"));
    QVERIFY(box->btnClose->isVisible());
    QVERIFY(!box->btnConfirm->isVisible());
    box->btnClose->click();
    QVERIFY(!box->isVisible());
    rig.settle();
    QCOMPARE(t.received.size(), from);  // nothing went to the tool
  }

  // Save on a tool whose block is not in reads it first, under the spinner.
  void save_of_a_tool_never_read_reads_first() {
    WinRig rig;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    forget_block(rig, c);
    set_tool_block2(t, {{"Max_Torque", 1111}});
    const qsizetype from = t.received.size();
    use(rig, rig.win->actParamSetSave);
    QVERIFY(set_files(rig).isEmpty());
    QCOMPARE(rig.win->loading->text->text(), QStringLiteral("Reading"));
    QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
    QCOMPARE(block_reads(t, from, tool_ccmd::BLOCK_ID2_SYS), 1);
    const QStringList files = set_files(rig);
    QCOMPARE(files.size(), 1);
    QCOMPARE(set_in(files.first())->block.value("Max_Torque").toInt(), 1111);
    QVERIFY(rig.box()->msg.startsWith(QStringLiteral("Parameter set saved:")));
    QVERIFY(rig.spinner_down());
    QCOMPARE(frames_of(t, from, tool_ccmd::CMSG_C_WRITE), 0);
  }

  // The tool changed after the save: the compare lists exactly the changed
  // fields with both values, in each language.
  void compare_finds_exactly_the_changed_fields() {
    Chooser ch;
    WinRig rig(with_chooser(&ch));
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    use(rig, rig.win->actParamSetSave);
    rig.close_all_boxes();
    ch.path = set_files(rig).first();
    set_tool_block2(t, {{"Type_Name", "VT-999"}, {"Max_Torque", 1234}, {"s32TrqADCAry2", 1900}});
    rig.win->ui->btnSpecRead->click();
    QVERIFY(rig.pump([&] { return c->spec && c->spec->value("Max_Torque").toInt() == 1234; }));
    QVERIFY(rig.spinner_down());

    use(rig, rig.win->actParamSetCompare);
    PsetDiffBox* box = rig.win->psetdiffbox;
    QVERIFY(box->isVisible());
    QCOMPARE(diff_names(*box), (QStringList{"Type_Name", "Max_Torque", "s32TrqADCAry2"}));
    QCOMPARE(box->tbDiff->item(1, 1)->text(), QStringLiteral("1234"));
    QCOMPARE(box->tbDiff->item(1, 2)->text(), QStringLiteral("1200"));
    QCOMPARE(box->tbDiff->item(0, 1)->text(), QStringLiteral("VT-999"));
    QCOMPARE(box->tbDiff->item(0, 2)->text(), QStringLiteral("VT-110"));
    QCOMPARE(box->lbCount->text(), QStringLiteral("3 fields differ"));
    QCOMPARE(box->tbDiff->horizontalHeaderItem(2)->text(), QStringLiteral("File value"));
    rig.win->change_lang(1);
    QCOMPARE(box->lbCount->text(), QStringLiteral("3 個欄位不同"));
    QCOMPARE(box->windowTitle(), QStringLiteral("與參數組比對"));
    rig.win->change_lang(2);
    QCOMPARE(box->lbCount->text(), QStringLiteral("3 个字段不同"));
    QCOMPARE(box->tbDiff->horizontalHeaderItem(1)->text(), QStringLiteral("工具数值"));
    box->close();
  }

  // A restore shows the differences, writes the set's spec through the
  // normal write on Confirm (after its own backup) and the read-back marks
  // agree on every spec field.
  void restore_writes_the_set_and_the_marks_agree() {
    Chooser ch;
    WinRig rig(with_chooser(&ch));
    SimTool& t = rig.tool();
    set_tool_block2(t, {{"Type_Num", 1}, {"Max_Torque", 1100}, {"Pgain", 7}, {"AD_Trigger_Press", 1700}});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    use(rig, rig.win->actParamSetSave);
    rig.close_all_boxes();
    ch.path = set_files(rig).first();
    const MdMap saved = tool_block2(t);

    // The catalogue's series 1 goes to the tool.
    rig.win->ui->leModel->setText(QStringLiteral("BSD-25"));
    rig.win->ui->leSn->setText(QStringLiteral("SN-0042"));
    rig.click_spec_write();
    QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
    rig.close_all_boxes();
    QVERIFY(rig.pump([&] { return c->spec && c->spec->value("Max_Torque").toInt() == 1200; }));
    QVERIFY(rig.spinner_down());
    QCOMPARE(set_files(rig).size(), 2);

    const qsizetype from = t.received.size();
    use(rig, rig.win->actParamSetRestore);
    PsetDiffBox* box = rig.win->psetdiffbox;
    QVERIFY(box->isVisible());
    QCOMPARE(box->mode, PsetDiffBox::Mode::Restore);
    QCOMPARE(diff_names(*box), (QStringList{"Tool_SN", "Type_Name", "Max_Torque", "Pgain"}));
    QVERIFY(box->btnConfirm->isVisible() && box->btnCancel->isVisible() && !box->btnClose->isVisible());
    QCOMPARE(frames_of(t, from, tool_ccmd::CMSG_C_WRITE), 0);  // nothing before the confirmation
    box->btnConfirm->click();
    QVERIFY(!box->isVisible());
    QCOMPARE(rig.win->loading->text->text(), QStringLiteral("Writing"));
    QCOMPARE(set_files(rig).size(), 3);  // the state before the restore, saved
    QVERIFY(rig.pump([&] { return rig.box() != nullptr; }));
    QCOMPARE(rig.box()->msg, QStringLiteral("Spec update successful"));
    rig.close_all_boxes();
    QVERIFY(rig.pump([&] { return c->spec && frames_of(t, from, tool_ccmd::CMSG_C_READ) >= 1; }));
    rig.settle();
    const MdMap now = tool_block2(t);
    QVERIFY(paramset::diff_fields(now, saved, paramset::block_keys()).empty());
    QVERIFY(spec_rows_agree(*rig.win->speclist));
    QCOMPARE(rig.win->ui->leModel->text(), QStringLiteral("VT-110"));
    QCOMPARE(rig.win->ui->leSn->text(), QStringLiteral("SIM00001"));
  }

  // Cancel sends nothing.
  void cancelled_restore_sends_nothing() {
    Chooser ch;
    WinRig rig(with_chooser(&ch));
    SimTool& t = rig.tool();
    QVERIFY(rig.admit(t));
    use(rig, rig.win->actParamSetSave);
    rig.close_all_boxes();
    ch.path = set_files(rig).first();
    const qsizetype from = t.received.size();
    use(rig, rig.win->actParamSetRestore);
    QVERIFY(rig.win->psetdiffbox->isVisible());
    rig.win->psetdiffbox->btnCancel->click();
    rig.settle();
    QCOMPARE(t.received.size(), from);
    QVERIFY(!rig.win->pending_restore);
    emit rig.win->psetdiffbox->signal_confirmed();  // a late confirmation: nothing pending
    rig.settle();
    QCOMPARE(t.received.size(), from);
  }

  // A set of another series is restored only when the operator confirms.
  void other_series_needs_confirmation() {
    Chooser ch;
    WinRig rig(with_chooser(&ch));
    SimTool& t = rig.tool();
    set_tool_block2(t, {{"Type_Num", 1}});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    use(rig, rig.win->actParamSetSave);
    rig.close_all_boxes();
    json_edit(set_files(rig).first(), {{"/block/fields/Type_Num", "2"}, {"/tool/Type_Num", "2"}});
    ch.path = set_files(rig).first();
    const qsizetype from = t.received.size();

    use(rig, rig.win->actParamSetRestore);
    MsgBox* q = rig.box();
    QVERIFY(q);
    QCOMPARE(q->mode_ent, QStringLiteral("MB_QUES"));
    const QString series2 = rig.win->specs.find(2)->value("Series_Name").toText();
    const QString series1 = rig.win->specs.find(1)->value("Series_Name").toText();
    QCOMPARE(q->msg,
             QStringLiteral("The parameter set is for series 2：%1, the tool is of series 1：%2. Restore it anyway?")
                 .arg(series2, series1));
    QVERIFY(!rig.win->psetdiffbox->isVisible());
    QVERIFY(rig.answer(q, QStringLiteral("cancel")));
    QVERIFY(!rig.win->psetdiffbox->isVisible());

    use(rig, rig.win->actParamSetRestore);
    QVERIFY(rig.answer(rig.box(), QStringLiteral("confirm")));
    QVERIFY(rig.win->psetdiffbox->isVisible());
    QCOMPARE(diff_names(*rig.win->psetdiffbox), QStringList{"Type_Num"});
    rig.win->psetdiffbox->btnConfirm->click();
    QVERIFY(rig.pump([&] { return tool_block2(t).value("Type_Num").toInt() == 2; }));
    QCOMPARE(frames_of(t, from, tool_ccmd::CMSG_C_WRITE), 1);
    rig.close_all_boxes();
  }

  void bad_file_is_refused_data() {
    QTest::addColumn<QString>("pointer");  // ";" between several set to the same value
    QTest::addColumn<QString>("edit");     // JSON value, "remove", or "raw:" and the whole text
    QTest::addColumn<QString>("problem");
    QTest::addColumn<bool>("restore");
    QTest::newRow("not JSON") << ""
                              << "raw:{\"format\": 1, "
                              << "not valid JSON (" << true;
    QTest::newRow("other format") << "/format"
                                  << "7"
                                  << "format version 7, this program reads version 1" << true;
    QTest::newRow("newer program") << "/program"
                                   << "\"99.0\""
                                   << "written by a newer program 99.0 (this is " + app_version() + ")" << true;
    QTest::newRow("missing field") << "/block/fields/Igain2"
                                   << "remove"
                                   << "field Igain2 is missing" << true;
    QTest::newRow("out of range") << "/block/fields/AD_Trigger_Release"
                                  << "5000"
                                  << "AD_Trigger_Release = 5000 is out of range 0 ~ 4095" << true;
    QTest::newRow("wrong type") << "/block/fields/Max_RPM"
                                << "\"fast\""
                                << "Max_RPM = &quot;fast&quot; is not a whole number" << true;
    QTest::newRow("other block size") << "/block/size"
                                      << "86"
                                      << "a block of 86 bytes, the tool's block has 220" << true;
    QTest::newRow("series not in the catalogue") << "/block/fields/Type_Num;/tool/Type_Num"
                                                 << "9"
                                                 << "series 9 is not in the spec catalogue" << true;
    QTest::newRow("serial the entries refuse") << "/block/fields/Tool_SN"
                                               << "\"A B\""
                                               << "Tool_SN = A B is not 1 to 20 letters" << true;
    QTest::newRow("compare: out of range") << "/block/fields/Type_Num"
                                           << "300"
                                           << "Type_Num = 300 is out of range 0 ~ 255" << false;
  }
  // Each bad file: an error box naming the file and its first problem,
  // no table, and nothing sent to the tool.
  void bad_file_is_refused() {
    QFETCH(QString, pointer);
    QFETCH(QString, edit);
    QFETCH(QString, problem);
    QFETCH(bool, restore);
    Chooser ch;
    WinRig rig(with_chooser(&ch));
    SimTool& t = rig.tool();
    QVERIFY(rig.admit(t));
    use(rig, rig.win->actParamSetSave);
    rig.close_all_boxes();
    ch.path = set_files(rig).first();
    if (edit.startsWith("raw:")) write_file(ch.path, edit.mid(4).toUtf8());
    else
      for (const QString& at : pointer.split(';')) json_edit(ch.path, {{at, edit}});
    const QByteArray held = t.block2;
    const qsizetype from = t.received.size();
    use(rig, restore ? rig.win->actParamSetRestore : rig.win->actParamSetCompare);
    MsgBox* box = rig.box();
    QVERIFY(box);
    QCOMPARE(box->mode_ent, QStringLiteral("MB_ALERT"));
    const QString head = QStringLiteral("Parameter set ") + ch.path + QStringLiteral(" refused: ");
    QVERIFY2(box->msg.startsWith(head + problem), qPrintable(box->msg));
    QVERIFY(box->msg.endsWith(QStringLiteral(". Nothing was sent to the tool")));
    QVERIFY(!rig.win->psetdiffbox->isVisible());
    QVERIFY(!rig.win->pending_restore);
    rig.settle();
    QCOMPARE(t.received.size(), from);
    QCOMPARE(t.block2, held);
    QCOMPARE(rig.win->loading->running, 0.0);
  }

  // Compare and restore need the tool's block; a cancelled chooser does nothing.
  void compare_needs_a_read_block() {
    Chooser ch;
    WinRig rig(with_chooser(&ch));
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    use(rig, rig.win->actParamSetCompare);  // the chooser gives nothing
    QCOMPARE(ch.asked, 1);
    QVERIFY(rig.boxes().isEmpty());
    QVERIFY(!rig.win->psetdiffbox->isVisible());
    forget_block(rig, c);
    use(rig, rig.win->actParamSetCompare);
    QCOMPARE(ch.asked, 1);
    QVERIFY(rig.box());
    QCOMPARE(rig.box()->msg, QStringLiteral("The tool's spec has not been read yet"));
  }

 private:
  // Edits a set file in place: JSON pointer and the new value as JSON, or "remove".
  static void json_edit(const QString& path, const std::vector<std::pair<QString, QString>>& edits) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    paramset::json doc = paramset::json::parse(f.readAll().toStdString());
    f.close();
    for (const auto& [pointer, value] : edits) {
      const paramset::json::json_pointer ptr(pointer.toStdString());
      if (value == "remove") doc[ptr.parent_pointer()].erase(ptr.back());
      else doc[ptr] = paramset::json::parse(value.toStdString());
    }
    write_file(path, QByteArray::fromStdString(doc.dump(2)));
  }
};
VANTOR_TEST(TestParamSet)
#include "test_paramset.moc"

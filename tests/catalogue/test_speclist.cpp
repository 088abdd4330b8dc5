/*
 * Drives a SpecList on a plain QTableWidget and checks the cells, marks and column widths that
 * result. Two maps feed it through update_specs: the series settings, and with a second argument
 * of true the values of a tool. A row gets an Ok or Err mark once both sides have a value for it,
 * in whichever order they arrive. Every test function and data row starts from a new table, but
 * the current language is shared by the whole run, so a test that switches it must switch it back.
 */
#include "catalogue/speclist.h"
#include "i18n/lang.h"
#include "link/tool_mdata.h"
#include "qtx/tabletip.h"
#include "support/testmain.h"

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

#include <memory>

namespace {

// A tool's record: the decoded default system block.
MdMap tool_record() { return MemData(tool_mdata::ID2_Sys_fldd()).to_map(); }

// A catalogue series with the defaults of the spec fields.
MdMap series_record() {
  MdMap m{{"Series_ID", 1}, {"Series_Name", "Std"}, {"Total_Cal_Num", 4}};
  m.merge(MemData(tool_mdata::Spec_fldd()).to_map());
  return m;
}

}  // namespace

class TestSpecList : public QObject {
  Q_OBJECT

  std::unique_ptr<QTableWidget> tb;
  SpecList* sl = nullptr;

  // The key must belong to a row whose cell has an item, since the result of item() is used
  // without a check.
  QString cell(const QString& key, int col) const { return tb->item(sl->row_of(key), col)->text(); }
  int count_marks(SpecList::Mark m) const {
    int n = 0;
    for (int r = 0; r < tb->rowCount(); ++r) n += sl->mark(r) == m;
    return n;
  }

 private Q_SLOTS:
  // Language 0 gives the English headers that the tests below compare with.
  void initTestCase() { current_lang().setup(0); }
  void init() {
    tb = std::make_unique<QTableWidget>();
    sl = new SpecList(nullptr, tb.get());
  }
  // After this, sl must not be used until the next init(), because the table it works on is gone.
  void cleanup() { tb.reset(); }

  void layout() {
    QCOMPARE(tb->rowCount(), 68);
    QCOMPARE(tb->columnCount(), 4);
    QVERIFY(tb->verticalHeader()->isHidden());
    QCOMPARE(tb->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(tb->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(tb->selectionMode(), QAbstractItemView::SingleSelection);
    // This is the index of the last spec row, not a count: rows 0 to 28 hold the 29 spec keys, and
    // rows 29 to 67 the 39 calibration values, 68 in all.
    QCOMPARE(sl->spec_key_end, 28);
    QCOMPARE(sl->spec_keys.size(), 29);
    QCOMPARE(tb->item(0, COL_NAME)->text(), QStringLiteral("Tool_SN"));
    QCOMPARE(tb->item(67, COL_NAME)->text(), QStringLiteral("u16M120PwmCnt5"));
    // Only the calibration rows are drawn grey.
    const QColor grey(QString::fromLatin1(cali_param_color));
    QVERIFY(tb->item(28, COL_NAME)->foreground().color() != grey);
    QCOMPARE(tb->item(29, COL_NAME)->foreground().color(), grey);
    QCOMPARE(tb->item(29, COL_NAME)->text(), QStringLiteral("AD_TrqADC_Zero"));
    QCOMPARE(tb->item(5, COL_DEF)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
    // The mark is a label set as the cell's widget, so it can't be read through item()->text()
    // like the other columns.
    QVERIFY(qobject_cast<QLabel*>(tb->cellWidget(3, COL_MARK)));
    QVERIFY(tb->findChild<TableAutoTooltip*>());
  }

  void headers_follow_language() {
    QCOMPARE(tb->horizontalHeaderItem(COL_DEF)->text(), QStringLiteral("Setting"));
    QCOMPARE(tb->horizontalHeaderItem(COL_MARK)->text(), QString());
    current_lang().setup(1);
    sl->retranslate();
    const QString zh = tb->horizontalHeaderItem(COL_VAL)->text();
    // The language goes back before the checks, because a failing QVERIFY leaves the function at
    // once and later tests would then run in language 1.
    current_lang().setup(0);
    QVERIFY(!zh.isEmpty());
    QVERIFY(zh != QStringLiteral("Read"));
    sl->retranslate();
    QCOMPARE(tb->horizontalHeaderItem(COL_VAL)->text(), QStringLiteral("Read"));
  }

  void marks_compare_series_and_tool_data() {
    QTest::addColumn<qint64>("series");
    QTest::addColumn<qint64>("tool");
    QTest::addColumn<int>("mark");
    QTest::newRow("equal") << qint64(1200) << qint64(1200) << int(SpecList::Mark::Ok);
    QTest::newRow("differ") << qint64(1200) << qint64(1199) << int(SpecList::Mark::Err);
  }
  void marks_compare_series_and_tool() {
    QFETCH(qint64, series);
    QFETCH(qint64, tool);
    QFETCH(int, mark);
    MdMap s = series_record();
    s.insert("Max_Torque", series);
    MdMap t = tool_record();
    t.insert("Max_Torque", tool);
    sl->update_specs(s);
    sl->update_specs(t, true);
    QCOMPARE(int(sl->mark(sl->row_of("Max_Torque"))), mark);
    QCOMPARE(cell("Max_Torque", COL_DEF), QString::number(series));
    QCOMPARE(cell("Max_Torque", COL_VAL), QString::number(tool));
    // The other way round (tool first) gives the same mark.
    sl->update_specs({}, true);
    // Both sides are emptied first, so the mark checked below can't be left over from the first
    // pass.
    sl->update_specs({});
    sl->update_specs(t, true);
    sl->update_specs(s);
    QCOMPARE(int(sl->mark(sl->row_of("Max_Torque"))), mark);
  }

  void series_without_tool() {
    sl->update_specs(series_record());
    // With only one side loaded there is nothing to compare, so no row may show Ok or Err.
    QCOMPARE(count_marks(SpecList::Mark::None), 68);
    QCOMPARE(cell("Pgain", COL_DEF), QStringLiteral("2000"));
    QCOMPARE(cell("Tool_SN", COL_DEF), QString());
    for (int r = sl->spec_key_end + 1; r < 68; ++r) {
      QCOMPARE(tb->item(r, COL_DEF)->text(), QString());
      QCOMPARE(tb->item(r, COL_VAL)->text(), QString());
    }
  }

  void typed_model_marks_at_once() {
    MdMap t = tool_record();
    t.insert("Type_Name", "BSD-25");
    sl->update_specs(series_record());
    sl->update_specs(t, true);
    const int row = sl->row_of("Type_Name");
    QCOMPARE(sl->mark(row), SpecList::Mark::Err);
    // Typing a single field must renew the mark of its row by itself, with no further update_specs
    // call.
    sl->update_spec_field("Type_Name", "BSD-25");
    QCOMPARE(sl->mark(row), SpecList::Mark::Ok);
    QCOMPARE(cell("Type_Name", COL_DEF), QStringLiteral("BSD-25"));
    sl->update_spec_field("Type_Name", "BSD-26");
    QCOMPARE(sl->mark(row), SpecList::Mark::Err);
    // The typed text goes into the values to write; the rest stays.
    const MdMap d = sl->spec_dict();
    QCOMPARE(d.size(), 29);
    // The list comparison covers order too: the values to write come in the order of spec_keys.
    QCOMPARE(d.keys(), sl->spec_keys);
    QCOMPARE(d.value("Type_Name"), MdValue("BSD-26"));
    QCOMPARE(d.value("Igain3"), MdValue(200));
  }

  void typed_text_without_tool_has_no_mark() {
    sl->update_specs(series_record());
    sl->update_spec_field("Tool_SN", "SN1");
    // A typed value is stored even when no tool is present, but it must not be marked as an error.
    QCOMPARE(sl->mark(sl->row_of("Tool_SN")), SpecList::Mark::None);
    QCOMPARE(sl->spec.value("Tool_SN"), MdValue("SN1"));
  }

  void removed_tool_keeps_settings() {
    sl->update_specs(series_record());
    sl->update_specs(tool_record(), true);
    QCOMPARE(count_marks(SpecList::Mark::Ok), 29);  // the spec rows; calibration rows have no setting
    sl->update_specs({}, true);
    QCOMPARE(count_marks(SpecList::Mark::None), 68);
    QCOMPARE(cell("Max_RPM", COL_VAL), QString());
    QCOMPARE(cell("Max_RPM", COL_DEF), QStringLiteral("940"));
    QVERIFY(sl->vals.empty());
  }

  // With the defaults on both sides all 29 spec rows match, as removed_tool_keeps_settings shows,
  // so the Err here comes only from the setting replaced by a text.
  void text_and_number_never_equal() {
    MdMap s = series_record();
    s.insert("Max_Vin", "350");
    sl->update_specs(s);
    sl->update_specs(tool_record(), true);
    QCOMPARE(sl->mark(sl->row_of("Max_Vin")), SpecList::Mark::Err);
  }

  void cali_dict_values() {
    MdMap d = sl->cali_dict();
    QCOMPARE(d.size(), 39);
    QCOMPARE(d.keys().first(), QStringLiteral("AD_TrqADC_Zero"));
    QCOMPARE(d.keys().last(), QStringLiteral("u16M120PwmCnt5"));
    // All 39 keys are there before any tool is read, with null values, so a caller must check for
    // null and not for a missing key.
    for (const auto& [k, v] : d) QVERIFY2(v.isNull(), qPrintable(k));
    sl->update_specs(tool_record(), true);
    d = sl->cali_dict();
    QCOMPARE(d.value("s32TrqAry0"), MdValue(-13200));
    QCOMPARE(d.value("AD_Trigger_Press"), MdValue(1770));
  }

  void column_widths_data() {
    QTest::addColumn<int>("viewport");
    QTest::addColumn<QList<int>>("widths");
    // The mark column takes 20, which leaves 380. Setting and value get int(380 * 0.29) = 110
    // each, and the name gets the remaining 160.
    QTest::newRow("400") << 400 << QList<int>{20, 160, 110, 110};
    // Here the share would be int(130 * 0.29) = 37, but 45 is expected, and 128 for the name. The
    // columns add up to 238 and run past the viewport rather than shrink further.
    QTest::newRow("150") << 150 << QList<int>{20, 128, 45, 45};
  }
  void column_widths() {
    QFETCH(int, viewport);
    QFETCH(QList<int>, widths);
    // Without a frame and a scroll bar the viewport is as wide as the table, so the widths in the
    // data rows can be exact.
    tb->setFrameShape(QFrame::NoFrame);
    tb->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tb->resize(viewport, 300);
    tb->show();
    QVERIFY(QTest::qWaitForWindowExposed(tb.get()));
    QCOMPARE(tb->viewport()->width(), viewport);
    // The resize alone set the widths.
    QList<int> got;
    for (int c = 0; c < 4; ++c) got << tb->columnWidth(c);
    QCOMPARE(got, widths);
  }

  void column_widths_leave_room_for_scroll_bar() {
    tb->setFrameShape(QFrame::NoFrame);
    tb->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tb->resize(420, 300);
    tb->show();
    QVERIFY(QTest::qWaitForWindowExposed(tb.get()));
    sl->adjust_col_widths();
    const int w = tb->viewport()->width() - 20 - tb->verticalScrollBar()->width();
    QCOMPARE(tb->columnWidth(COL_DEF), int(w * 0.29));
    // The name column takes what truncation leaves over, so the three columns fill w exactly: for
    // w = 379 they are 109, 109 and 161.
    QCOMPARE(tb->columnWidth(COL_NAME), w - 2 * int(w * 0.29));
  }
};
VANTOR_TEST(TestSpecList)
#include "test_speclist.moc"

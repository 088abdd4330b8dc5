/*
 * Drives the table's tooltip filter with hand-made help events instead of a real mouse, then looks
 * at what the filter returned and at the tip on screen. Each test starts with a fresh two by two
 * table of narrow columns, in which one short and two long texts separate cells that fit from
 * cells that are cut off. QToolTip is shared by the whole program, so it is hidden before and
 * after each test.
 */
#include "support/testmain.h"

#include "qtx/tabletip.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <memory>

namespace {
const QString LONG_A = "a text far too long for a sixty pixel column";
const QString LONG_B = "another text that is cut off as well";

// Sends one tooltip event straight to the filter and returns whether it was consumed. A negative
// row aims at the viewport's lower right corner, which the small table leaves without a cell.
bool tip_event(QObject* filter, QTableWidget* table, int row, int col, bool* accepted = nullptr) {
  QWidget* vp = table->viewport();
  const QPoint pos =
      row < 0 ? QPoint(vp->width() - 2, vp->height() - 2) : table->visualRect(table->model()->index(row, col)).center();
  QHelpEvent ev(QEvent::ToolTip, pos, vp->mapToGlobal(pos));
  const bool consumed = filter->eventFilter(vp, &ev);
  if (accepted) *accepted = ev.isAccepted();
  return consumed;
}
}  // namespace

class TestTableTip : public QObject {
  Q_OBJECT

  std::unique_ptr<QTableWidget> table;

 private Q_SLOTS:
  void init() {
    // Hiding can take effect with a delay, so the end of init waits until the tip is really gone.
    // Otherwise a tip from the test before could satisfy a check.
    QToolTip::hideText();
    table = std::make_unique<QTableWidget>(2, 2);
    table->horizontalHeader()->setDefaultSectionSize(60);
    // A stretched last column would fill the 400 pixels, and the long texts might no longer be cut
    // off.
    table->horizontalHeader()->setStretchLastSection(false);
    table->resize(400, 300);  // room below the rows: a point without a cell
    table->setItem(0, 0, new QTableWidgetItem("ok"));
    table->setItem(0, 1, new QTableWidgetItem(LONG_A));
    table->setItem(1, 1, new QTableWidgetItem(LONG_B));
    table->show();
    QVERIFY(QTest::qWaitForWindowExposed(table.get()));
    QTRY_VERIFY(!QToolTip::isVisible());
  }
  void cleanup() {
    QToolTip::hideText();
    table.reset();
  }

  void only_cut_off_cells_show_a_tip() {
    auto* tip = new TableAutoTooltip(table.get());
    QVERIFY(table->hasMouseTracking());
    // Starts as true so that the check below shows the filter itself ignored the event.
    bool accepted = true;
    QVERIFY(tip_event(tip, table.get(), 0, 0, &accepted));  // fits: consumed, no tip
    QVERIFY(!accepted);
    QTest::qWait(20);
    QVERIFY(!QToolTip::isVisible());
    QVERIFY(!tip->last_tip_item);

    QVERIFY(tip_event(tip, table.get(), 0, 1));
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), LONG_A);
    QCOMPARE(tip->last_tip_item, table->item(0, 1));

    QVERIFY(tip_event(tip, table.get(), 1, 1));  // another cut-off cell replaces the tip
    QTRY_COMPARE(QToolTip::text(), LONG_B);
    QCOMPARE(tip->last_tip_item, table->item(1, 1));

    QVERIFY(tip_event(tip, table.get(), 1, 0));     // a cell without item: consumed all the same
    QVERIFY(!tip_event(tip, table.get(), -1, -1));  // no cell at all: passes on
  }

  // A cell's markup (a tool's text) shows as the characters it is made of.
  void rich_looking_text_shows_plain() {
    const QString markup = QStringLiteral("<img src=x><b>SIM00001-with-a-very-long-serial-number</b>");
    table->setItem(0, 1, new QTableWidgetItem(markup));
    auto* tip = new TableAutoTooltip(table.get());
    QVERIFY(tip_event(tip, table.get(), 0, 1));
    QTRY_VERIFY(QToolTip::isVisible());
    // QToolTip renders text that looks like markup, so the tip must hold the escaped form for the
    // reader to see the raw characters.
    QCOMPARE(QToolTip::text(), Qt::convertFromPlainText(markup));
    QVERIFY(QToolTip::text().contains(QStringLiteral("&lt;b&gt;")));
  }

  void side_width_and_given_font_count() {
    // The extra 60 pixels use up the whole column width, so even "ok" counts as cut off.
    auto* wide = new TableAutoTooltip(table.get(), 60);
    QVERIFY(tip_event(wide, table.get(), 0, 0));
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QString("ok"));
    // The second half expects the same text, so the first tip has to vanish or it would pass for
    // the new one.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    delete wide;

    QFont big = table->font();
    big.setPointSize(60);
    // The text is measured in the font handed over, not in the table's own, where "ok" fits.
    auto* bigfont = new TableAutoTooltip(table.get(), 0, big);
    QVERIFY(tip_event(bigfont, table.get(), 0, 0));
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QString("ok"));
  }
};
VANTOR_TEST(TestTableTip)
#include "test_tabletip.moc"

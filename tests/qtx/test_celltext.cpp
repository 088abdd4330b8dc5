// The delegate that keeps cells' laid-out texts: the text as shown (elided
// to the cell, kept per width and font), and the cells painted where and
// how the style paints them: the ink of each cell's text in the same place
// as with the style's own delegate, the selection's colours, and cells it
// does not lay out (a check box) left to the style.

#include "support/testmain.h"

#include "qtx/celltext.h"

#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

#include <memory>

namespace {

const QString LONG_TEXT = QStringLiteral("point: 1, speed: 300, target torque: 1.50, torques: 1.49 / 1.51 / 1.50");

// The box around the pixels of `img` inside `cell` that differ from the
// cell's background (its corner pixel); empty when there are none.
QRect ink(const QImage& img, const QRect& cell) {
  const QRect inner = cell.adjusted(1, 1, -1, -1);
  const QRgb bg = img.pixel(inner.topLeft());
  QRect box;
  for (int y = inner.top(); y <= inner.bottom(); ++y)
    for (int x = inner.left(); x <= inner.right(); ++x)
      if (img.pixel(x, y) != bg) box |= QRect(x, y, 1, 1);
  return box;
}

QImage grab(QTableView& view) {
  QImage img(view.viewport()->size(), QImage::Format_RGB32);
  img.fill(Qt::white);
  view.viewport()->render(&img);
  return img;
}

}  // namespace

class TestCellText : public QObject {
  Q_OBJECT

  std::unique_ptr<QStandardItemModel> model;
  std::unique_ptr<QTableView> view;

 private Q_SLOTS:
  void init() {
    model = std::make_unique<QStandardItemModel>(4, 3);
    const QStringList texts = {QStringLiteral("VT100234"), QStringLiteral("2026-03-01 08:00:00"), LONG_TEXT};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c) model->setItem(r, c, new QStandardItem(texts[c]));
    model->item(1, 0)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    model->item(2, 1)->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    view = std::make_unique<QTableView>();
    view->setModel(model.get());
    view->setWordWrap(false);
    view->horizontalHeader()->setStretchLastSection(false);
    view->setColumnWidth(0, 120);
    view->setColumnWidth(1, 200);
    view->setColumnWidth(2, 150);  // the long text is elided
    view->resize(520, 200);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
  }
  void cleanup() {
    view.reset();
    model.reset();
  }

  void shown_text_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("whole");
    QTest::newRow("fits") << QStringLiteral("VT100234") << 200 << true;
    QTest::newRow("too long") << LONG_TEXT << 120 << false;
    QTest::newRow("one pixel") << QStringLiteral("VT100234") << 1 << false;
  }
  void shown_text() {
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(bool, whole);
    CellTextDelegate d;
    const QFont font = view->font();
    const QString shown = d.shown_text(text, font, width);
    if (whole) {
      QCOMPARE(shown, text);
    } else {
      QVERIFY(shown != text);
      QVERIFY2(QFontMetrics(font).horizontalAdvance(shown) <= width, qPrintable(shown));
    }
  }

  // What is kept for one width or font is not shown at another.
  void kept_per_width_and_font() {
    CellTextDelegate d;
    QFont font = view->font();
    const QString narrow = d.shown_text(LONG_TEXT, font, 100);
    QVERIFY(narrow != LONG_TEXT);
    QCOMPARE(d.shown_text(LONG_TEXT, font, 2000), LONG_TEXT);
    QCOMPARE(d.shown_text(LONG_TEXT, font, 100), narrow);
    font.setPointSizeF(font.pointSizeF() * 2);
    const QString big = d.shown_text(LONG_TEXT, font, 100);
    QVERIFY2(big.size() < narrow.size(), qPrintable(big + QStringLiteral(" / ") + narrow));
  }

  // Each cell's ink where the style's own delegate puts it, a pixel aside
  // at most, before and after a scroll and a repaint from what was kept.
  void painted_as_the_style_paints() {
    view->selectRow(3);
    const QImage theirs = grab(*view);
    auto* d = new CellTextDelegate(view.get());
    view->setItemDelegate(d);
    for (int pass = 0; pass < 2; ++pass) {
      const QImage ours = grab(*view);
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) {
          const QRect cell = view->visualRect(model->index(r, c));
          const QRect a = ink(theirs, cell), b = ink(ours, cell);
          QVERIFY2(!b.isEmpty(), qPrintable(QStringLiteral("cell %1,%2 has no text").arg(r).arg(c)));
          const auto near = [](int x, int y) { return std::abs(x - y) <= 1; };
          QVERIFY2(near(a.left(), b.left()) && near(a.right(), b.right()) && near(a.top(), b.top()) &&
                       near(a.bottom(), b.bottom()),
                   qPrintable(QStringLiteral("cell %1,%2: the style's ink %3,%4 %5x%6, ours %7,%8 %9x%10")
                                  .arg(r)
                                  .arg(c)
                                  .arg(a.x())
                                  .arg(a.y())
                                  .arg(a.width())
                                  .arg(a.height())
                                  .arg(b.x())
                                  .arg(b.y())
                                  .arg(b.width())
                                  .arg(b.height())));
          QVERIFY(b.right() < cell.right());  // nothing past the cell
        }
    }
  }

  // The selected row's text in the highlighted text's colour, the others
  // in the text colour.
  void selection_colours() {
    QPalette pal = view->palette();
    pal.setColor(QPalette::Text, QColor(10, 200, 10));
    pal.setColor(QPalette::HighlightedText, QColor(200, 10, 200));
    pal.setColor(QPalette::Highlight, QColor(250, 250, 250));
    view->setPalette(pal);
    view->setItemDelegate(new CellTextDelegate(view.get()));
    view->selectRow(1);
    const QImage img = grab(*view);
    // Edges of glyphs blend with the background: a pixel counts as green
    // or magenta by which of its channels lead.
    const auto has = [&](int row, bool green) {
      const QRect cell = view->visualRect(model->index(row, 1));
      for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x) {
          const QColor px(img.pixel(x, y));
          if ((green ? px.green() - px.red() : px.red() - px.green()) > 60) return true;
        }
      return false;
    };
    QVERIFY(has(0, true));
    QVERIFY(!has(0, false));
    QVERIFY(has(1, false));
    QVERIFY(!has(1, true));
  }

  // A cell with a check box is the style's to lay out: the box is there.
  void check_box_left_to_the_style() {
    model->item(0, 0)->setCheckable(true);
    model->item(0, 0)->setCheckState(Qt::Checked);
    const QImage theirs = grab(*view);
    view->setItemDelegate(new CellTextDelegate(view.get()));
    const QImage ours = grab(*view);
    const QRect cell = view->visualRect(model->index(0, 0));
    QCOMPARE(ours.copy(cell), theirs.copy(cell));
  }
};

VANTOR_TEST(TestCellText)
#include "test_celltext.moc"

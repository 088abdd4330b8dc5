#include "qtx/tabletip.h"

#include "qtx/utils.h"

#include <QHelpEvent>
#include <QTableWidget>
#include <QTextDocument>

TableAutoTooltip::TableAutoTooltip(QTableWidget* table_, int side_width_, std::optional<QFontMetrics> fm)
    : QObject(table_), table(table_), side_width(side_width_), font_metrics(std::move(fm)) {
  table->setMouseTracking(true);
  viewport_ = table->viewport();
  viewport_->installEventFilter(this);
}

TableAutoTooltip::TableAutoTooltip(QTableWidget* table_, int side_width_, const QFont& font)
    : TableAutoTooltip(table_, side_width_, QFontMetrics(font)) {}

bool TableAutoTooltip::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ToolTip || watched != viewport_) return QObject::eventFilter(watched, event);
  auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = table->indexAt(help->pos());
  if (!index.isValid()) return false;
  if (QTableWidgetItem* item = table->itemFromIndex(index)) {
    const QFontMetrics fm = font_metrics ? *font_metrics : QFontMetrics(item->font());
    const int text_w = fm.horizontalAdvance(item->text());
    if (text_w + side_width > table->visualRect(index).width()) {
      if (item != last_tip_item) {
        last_tip_item = item;
        qtx::hide_tooltip();
      }
      // A cell holds a tool's text as it came (a serial number "<b>..."):
      // the tip shows it as plain text, never as markup.
      const QString text = item->text();
      qtx::show_tooltip(help->globalPos(), Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text,
                        table->viewport());
    } else {
      qtx::hide_tooltip();
      event->ignore();
    }
  }
  return true;
}

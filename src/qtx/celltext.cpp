#include "qtx/celltext.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

namespace {

// What the style lays out itself: a check box, an icon, several lines, an
// elision other than at the right.
bool plain_text_cell(const QStyleOptionViewItem& o) {
  return (o.features & QStyleOptionViewItem::HasDisplay) &&
         !(o.features & (QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration |
                         QStyleOptionViewItem::WrapText)) &&
         !(o.state & QStyle::State_Editing) && o.textElideMode == Qt::ElideRight && !o.text.isEmpty() &&
         !o.text.contains(QLatin1Char('\n')) && !o.text.contains(QChar::LineSeparator);
}

}  // namespace

const CellTextDelegate::Laid& CellTextDelegate::laid(const QString& text, const QFont& font, int width) const {
  if (font != font_) {
    cache_.clear();
    font_ = font;
  }
  const Key key{text, width};
  if (Laid* hit = cache_.object(key)) return *hit;
  auto* l = new Laid;
  l->shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, width);
  l->text.setTextFormat(Qt::PlainText);
  l->text.setText(l->shown);
  l->text.prepare(QTransform(), font);
  cache_.insert(key, l);
  return *l;
}

QString CellTextDelegate::shown_text(const QString& text, const QFont& font, int width) const {
  return laid(text, font, width).shown;
}

void CellTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  if (!plain_text_cell(opt)) return QStyledItemDelegate::paint(painter, option, index);
  const QWidget* widget = opt.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  const QString text = opt.text;
  // The background, the selection and the focus frame as the style draws
  // them; only the text is drawn here.
  opt.text.clear();
  opt.features &= ~QStyleOptionViewItem::HasDisplay;
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  const QRect room = opt.rect.adjusted(margin, 0, -margin, 0);
  if (room.width() <= 0) return;
  const Laid& l = laid(text, opt.font, room.width());
  QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
  if (group == QPalette::Normal && !(opt.state & QStyle::State_Active)) group = QPalette::Inactive;
  painter->save();
  painter->setClipRect(opt.rect, Qt::IntersectClip);
  painter->setFont(opt.font);
  painter->setPen(
      opt.palette.color(group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
  const QRect at = QStyle::alignedRect(opt.direction, opt.displayAlignment, l.text.size().toSize(), room);
  painter->drawStaticText(at.topLeft(), l.text);
  painter->restore();
}

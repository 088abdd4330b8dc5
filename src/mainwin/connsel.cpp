/*
 * Measures and paints a combo box whose current text may not fit. One style option, built from the
 * box's present state, serves both the width calculation and the painting, so the text is cut to
 * the field the style lays out. An event filter takes over the box's own painting.
 */
#include "mainwin/connsel.h"

#include <QComboBox>
#include <QEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

namespace {

QStyleOptionComboBox box_option(const QComboBox* cbx) {
  QStyleOptionComboBox opt;
  opt.initFrom(cbx);
  opt.editable = false;
  opt.frame = cbx->hasFrame();
  opt.currentText = cbx->currentText();
  opt.currentIcon = cbx->itemIcon(cbx->currentIndex());
  opt.iconSize = cbx->iconSize();
  return opt;
}

class MiddleElider final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* cbx = qobject_cast<QComboBox*>(watched);
    if (!cbx || event->type() != QEvent::Paint || cbx->isEditable()) return QObject::eventFilter(watched, event);
    QStylePainter p(cbx);
    QStyleOptionComboBox opt = box_option(cbx);
    p.drawComplexControl(QStyle::CC_ComboBox, opt);
    opt.currentText = conn_sel_shown_text(cbx);
    p.drawControl(QStyle::CE_ComboBoxLabel, opt);
    // Stops the event here; the box's own paint would otherwise draw the uncut text over this.
    return true;
  }
};

// A little room kept for the style's own label margins.
constexpr int LABEL_SLACK = 4;

int field_width(const QComboBox* cbx) {
  const QStyleOptionComboBox opt = box_option(cbx);
  return cbx->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, cbx).width();
}

}  // namespace

QString conn_sel_shown_text(const QComboBox* cbx) {
  // A field narrower than the slack gives width 0, not a negative one.
  return cbx->fontMetrics().elidedText(cbx->currentText(), Qt::ElideMiddle,
                                       std::max(0, field_width(cbx) - LABEL_SLACK));
}

void fit_conn_sel_width(QComboBox* cbx) {
  int longest = 0;
  for (int i = 0; i < cbx->count(); ++i)
    longest = std::max(longest, cbx->fontMetrics().horizontalAdvance(cbx->itemText(i)));
  // Frame, padding and arrow: what the box takes beside its text field.
  const int beside = cbx->width() - field_width(cbx);
  const int needed = std::max(cbx->sizeHint().width(), longest + beside + LABEL_SLACK + 1);
  // With a longest item of 400 and 30 beside it, 435 is needed, so 340 or a smaller maximum wins.
  cbx->setMinimumWidth(std::min({needed, CONN_SEL_LEAST_WIDTH, cbx->maximumWidth()}));
}

// The box is the filter's parent and deletes it.
void elide_conn_sel_in_middle(QComboBox* cbx) { cbx->installEventFilter(new MiddleElider(cbx)); }

#include "qtx/xlineedit.h"

#include <QMouseEvent>

void XLineEdit::mouseReleaseEvent(QMouseEvent* event) {
  // A press that was dragged off the field before its release is no click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

#include "qtx/xlineedit.h"

#include <QMouseEvent>

void XLineEdit::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit clicked();
}

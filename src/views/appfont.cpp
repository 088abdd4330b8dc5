/*
 * Builds a QFont sized in points, not in pixels.
 */
#include "appfont.h"

namespace views {
QFont app_font(int pt) {
  QFont f(QStringLiteral("Microsoft JhengHei UI"));
  f.setPointSize(pt);
  return f;
}
}  // namespace views

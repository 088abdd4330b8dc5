#include "qtx/bases.h"

#include "base/debug.h"

#include <QStringList>

QtxConf& qtx_conf() {
  static QtxConf conf;
  return conf;
}

QString BaseAppWin::fent(const QString& ent, const QVariantMap& values) const {
  if (values.isEmpty()) return ent;
  QStringList parts;
  // QVariantMap iterates in key order: ent "a" with y=2 and x=1 gives "a(x=1, y=2)".
  for (auto it = values.cbegin(); it != values.cend(); ++it)
    parts << it.key() + QLatin1Char('=') + it.value().toString();
  return ent + QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

void BaseAppWin::req_msgbox(const QString& msg, const QString& title) {
  QString line = QStringLiteral("REG_MSGBOX: ");
  if (!title.isEmpty()) line += QLatin1Char('[') + title + QStringLiteral("] ");
  peek(line + msg);
}

void BaseVirtualKb::expose(QWidget* t) { (void)t; }

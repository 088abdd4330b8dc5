/*
 * Builds the one-line debugging text of a button record; an empty colour and a button without an
 * icon both print as None.
 */
#include "qtx/msgbtn.h"

#include <QMetaEnum>
#include <QStringList>

namespace {
QString opt_text(const QString& s) { return s.isEmpty() ? QStringLiteral("None") : s; }

QString icon_text(const MsgBtnIcon& icon) {
  // A value the enum does not know has no key and prints as empty text.
  if (const auto* sp = std::get_if<QStyle::StandardPixmap>(&icon))
    return QString::fromLatin1(QMetaEnum::fromType<QStyle::StandardPixmap>().valueToKey(*sp));
  if (const auto* name = std::get_if<QString>(&icon)) return *name;
  // Only tells a null icon from a usable one.
  if (const auto* ic = std::get_if<QIcon>(&icon))
    return ic->isNull() ? QStringLiteral("QIcon()") : QStringLiteral("QIcon");
  return QStringLiteral("None");
}
}  // namespace

QString MsgBtn::repr() const {
  const QStringList parts{
      QString::number(code), QLatin1Char('\'') + name + QLatin1Char('\''), ent, opt_text(bg), opt_text(color),
      icon_text(icon)};
  return QStringLiteral("MsgBtn(") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

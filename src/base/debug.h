#pragma once
// Free debugging output: `peek`, `peekwarn`, `peekerr`. Before a logger is
// attached (and always in an in-coding run, where the window never attaches
// one) they print to standard output, the last two behind "!!! WARNING !!!"
// and "!!! ERROR !!!"; afterwards they write DEBUG, WARNING and ERROR
// records without those tags. The values are joined with single spaces.

#include "base/noter.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <concepts>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

class PeekFrame {
 public:
  using Sink = std::function<void(const QString&)>;
  static Sink print;       // plain values
  static Sink print_err;   // values behind "!!! ERROR !!!"
  static Sink print_warn;  // values behind "!!! WARNING !!!"
  // Routes the three sinks to DEBUG, WARNING and ERROR records of `logr`
  // (an empty `logr`: back to standard output).
  static void use_logr(const Logr& logr);
  // Back to printing on standard output.
  static void use_stdout();
};

namespace peek_detail {
template <typename T>
QString to_text(const T& v) {
  if constexpr (std::is_same_v<T, QString>) return v;
  else if constexpr (std::is_same_v<T, bool>) return v ? QStringLiteral("True") : QStringLiteral("False");
  else if constexpr (std::is_arithmetic_v<T>) return QString::number(v);
  else if constexpr (std::is_convertible_v<T, const char*>) return QString::fromUtf8(static_cast<const char*>(v));
  else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>)
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
  else if constexpr (std::is_same_v<T, QByteArray>) return QString::fromLatin1(v.toHex());
  else if constexpr (std::is_same_v<T, QStringList>) return QStringLiteral("[") + v.join(", ") + QStringLiteral("]");
  else if constexpr (std::is_enum_v<T>) return QString::number(static_cast<std::underlying_type_t<T>>(v));
  else return QVariant::fromValue(v).toString();
}
template <typename... Args>
QString join(const Args&... args) {
  QStringList parts;
  (parts.append(to_text(args)), ...);
  return parts.join(QLatin1Char(' '));
}
}  // namespace peek_detail

template <typename... Args>
void peek(const Args&... args) {
  PeekFrame::print(peek_detail::join(args...));
}
template <typename... Args>
void peekwarn(const Args&... args) {
  PeekFrame::print_warn(peek_detail::join(args...));
}
template <typename... Args>
void peekerr(const Args&... args) {
  PeekFrame::print_err(peek_detail::join(args...));
}

// A peek that puts `tag` and `tag_sep` in front of its values (joined to
// them with a space, like any other value).
struct NamedPeek {
  QString head;
  template <typename... Args>
  void operator()(const Args&... args) const {
    PeekFrame::print(peek_detail::join(head, args...));
  }
};
NamedPeek named_peek(const QString& tag, const QString& tag_sep = QStringLiteral(":"));

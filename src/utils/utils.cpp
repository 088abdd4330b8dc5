/*
 * Turns raw bytes and tool text into forms fit for display or for fields of a fixed length.
 */
#include "utils/utils.h"

namespace utils {

QString bytes_hexs(const QByteArray& raw, const QString& sep) {
  static constexpr char digits[] = "0123456789abcdef";
  QString out;
  out.reserve(raw.size() * (2 + sep.size()));
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (i) out += sep;
    // Without the cast a byte such as 0xab could be negative, and the shift would index before the
    // table.
    const auto b = static_cast<unsigned char>(raw[i]);
    out += QLatin1Char(digits[b >> 4]);
    out += QLatin1Char(digits[b & 0x0f]);
  }
  return out;
}

QByteArray fixed_bytes(const QByteArray& d, qsizetype n) {
  if (n <= 0) return {};
  QByteArray out = d.left(n);
  if (out.size() < n) out.append(n - out.size(), '\0');
  return out;
}

QString escape_controls(const QString& text) {
  const auto is_control = [](QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f); };
  if (std::none_of(text.begin(), text.end(), is_control)) return text;
  QString out;
  out.reserve(text.size() + 8);
  for (const QChar c : text) {
    // Width 2 is enough, as the highest control character is 0x9f; U+0007 becomes "\x07".
    if (is_control(c)) out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    else out += c;
  }
  return out;
}

}  // namespace utils

#pragma once
// General helpers shared by every subsystem.

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <concepts>
#include <vector>

namespace utils {

// Each byte as two lower-case hex digits, joined by `sep`.
QString bytes_hexs(const QByteArray& raw, const QString& sep = {});

// `text` with every control character (U+0000 to U+001F, U+007F, U+0080 to
// U+009F) written as "\x" and two lower-case hex digits ("\x00", "\x1b"),
// so that a text from a tool can be shown and stored without a NUL, a line
// break or a terminal escape in it. Other characters stay as they are.
QString escape_controls(const QString& text);

// `d` cut to `n` bytes, or filled with zero bytes up to `n`.
QByteArray fixed_bytes(const QByteArray& d, qsizetype n);

// Division rounded towards minus infinity (C++ `/` truncates towards zero).
template <std::integral T>
constexpr T floor_div(T a, T b) {
  T q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Copies an ordered table up to and including the entry whose `key` equals
// `key`; the whole table when no entry has it.
template <typename Entry, typename Key>
std::vector<Entry> copy_until_key(const std::vector<Entry>& table, const Key& key) {
  auto it = std::find_if(table.begin(), table.end(), [&](const Entry& e) { return e.key == key; });
  if (it == table.end()) return table;
  return std::vector<Entry>(table.begin(), it + 1);
}

}  // namespace utils

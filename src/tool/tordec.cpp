#include "tool/tordec.h"

#include <limits>

namespace {

// Decimal text: optional blanks, sign, digits with an optional point, optional
// exponent. The value is kept as an integer digit string and a power of ten,
// so no binary floating point ever touches it.
struct Decimal {
  bool negative = false;
  QString digits;  // without leading sign, no point
  int exponent = 0;
};

std::optional<Decimal> parse_decimal(const QString& raw) {
  const QString s = raw.trimmed();
  Decimal d;
  qsizetype i = 0;
  if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) d.negative = s[i++] == QLatin1Char('-');
  bool any = false;
  bool point = false;
  for (; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
      d.digits += c;
      any = true;
      if (point) --d.exponent;
    } else if (c == QLatin1Char('.') && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any) return std::nullopt;
  if (i < s.size() && (s[i] == QLatin1Char('e') || s[i] == QLatin1Char('E'))) {
    bool ok = false;
    const int e = s.mid(i + 1).toInt(&ok);
    if (!ok || e > 1000 || e < -1000) return std::nullopt;
    d.exponent += e;
    i = s.size();
  }
  if (i != s.size()) return std::nullopt;
  return d;
}

std::optional<qint64> to_int(const QString& text, int dp, bool exact) {
  auto d = parse_decimal(text);
  if (!d) return std::nullopt;
  const int shift = d->exponent + dp;
  QString digits = d->digits;
  if (shift >= 0) {
    digits += QString(shift, QLatin1Char('0'));
  } else {
    // Truncation toward zero: drop the fractional digits.
    const qsizetype cut = std::min<qsizetype>(digits.size(), -shift);
    if (exact)
      for (qsizetype i = digits.size() - cut; i < digits.size(); ++i)
        if (digits[i] != QLatin1Char('0')) return std::nullopt;
    digits.chop(cut);
  }
  // Strip leading zeros so that the size check below is meaningful.
  qsizetype lead = 0;
  while (lead < digits.size() - 1 && digits[lead] == QLatin1Char('0')) ++lead;
  digits = digits.mid(lead);
  if (digits.isEmpty()) return qint64(0);
  if (digits.size() > 18) return std::nullopt;
  const qint64 v = digits.toLongLong();
  return d->negative ? -v : v;
}

}  // namespace

std::optional<qint64> trans_float_to_int(const QString& text, int dp) { return to_int(text, dp, false); }

std::optional<qint64> exact_float_to_int(const QString& text, int dp) { return to_int(text, dp, true); }

std::optional<qint64> trans_to_comm_tor(const QString& text) { return trans_float_to_int(text, APP_TOR_UNIT_DP); }

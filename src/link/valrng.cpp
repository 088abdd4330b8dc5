#include "link/valrng.h"

#include <QRegularExpression>

#include <cmath>

namespace {

// Whole values without a point, others in their shortest form.
QString num_text(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) return QString::number(qint64(v));
  return QString::number(v, 'g', 15);
}

}  // namespace

std::vector<qint64> ValueRange::range(qint64 step) const {
  std::vector<qint64> out;
  if (step == 0) throw ValueRangeError("ValueRange.range: step must not be zero");
  const auto a = qint64(std::ceil(start));
  const auto b = qint64(std::floor(end));
  if (step > 0) {
    for (qint64 v = a; v <= b; v += step) out.push_back(v);
  } else {
    for (qint64 v = qint64(std::floor(end)); v >= qint64(std::ceil(start)); v += step) out.push_back(v);
  }
  return out;
}

qint64 ValueRange::length() const {
  const auto d = qint64(end - start);
  return end >= start ? d + 1 : d - 1;
}

int ValueRange::endval_strlen() const {
  const int whole = int(QString::number(qint64(std::trunc(end))).size());
  return dp ? whole + dp + 1 : whole;
}

QString ValueRange::correct_text(const QString& text) const {
  // The syntax is checked here so that a well-formed number too large for the
  // machine types still clamps to the nearest bound instead of being refused.
  static const QRegularExpression whole_re(QStringLiteral(R"(^[+-]?[0-9]+$)"));
  static const QRegularExpression decimal_re(
      QStringLiteral(R"(^[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?$)"));
  const QString t = text.trimmed();
  if (!(dp ? decimal_re : whole_re).match(t).hasMatch())
    throw ValueRangeError(QString("%1: invalid number '%2'").arg(this->text(), text).toStdString());
  bool ok = false;
  double v = 0;
  if (dp) {
    v = t.toDouble(&ok);  // out of double range: +-inf or 0, which clamp as they should
  } else {
    v = double(t.toLongLong(&ok));
    if (!ok) v = t.startsWith('-') ? -HUGE_VAL : HUGE_VAL;
  }
  if (v < lo()) v = lo();
  if (v > hi()) v = hi();
  return dp ? QString::number(v, 'f', dp) : QString::number(qint64(v));
}

QString ValueRange::text() const { return QString("ValueRange(%1, %2)").arg(num_text(start), num_text(end)); }

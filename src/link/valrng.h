#pragma once
// Inclusive numeric range with an optional number of decimal places; used by
// the parameter-block tables, the spec catalogue checks and input lengths.

#include <QString>

#include <stdexcept>
#include <vector>

class ValueRangeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ValueRange {
 public:
  // One bound: 0 to `a`. The range may be reversed (start > end).
  constexpr explicit ValueRange(double a) : start(0), end(a), dp(0) {}
  constexpr ValueRange(double a, double b, int dp_ = 0) : start(a), end(b), dp(dp_) {}

  double start;
  double end;
  int dp;  // decimal places, 0 for whole numbers

  constexpr double lo() const { return start < end ? start : end; }
  constexpr double hi() const { return start < end ? end : start; }

  // Both bounds included, whichever is larger.
  constexpr bool contains(double v) const { return lo() <= v && v <= hi(); }

  // Whole numbers start..end for a positive step, end..start for a negative one.
  std::vector<qint64> range(qint64 step = 1) const;

  // Count of whole numbers from start to end inclusive; negative when reversed.
  qint64 length() const;

  // Characters needed to write `end` (sign included), plus the point and the
  // decimals when `dp` is set.
  int endval_strlen() const;

  // Parses `text`, clamps it into the range and writes it back with `dp`
  // decimals; throws ValueRangeError on text that is not a number.
  QString correct_text(const QString& text) const;

  // "ValueRange(a, b)".
  QString text() const;

  constexpr bool operator==(const ValueRange&) const = default;
};

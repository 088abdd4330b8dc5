#pragma once
// Shared resources of the GUI thread: the font cache and input validators.

#include <QDoubleValidator>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QIntValidator>
#include <QRegularExpressionValidator>

#include <map>

// Fonts of the toolkit's font family by point size, built on first use and
// kept, so the same size always gives the same font object.
class FontSet {
 public:
  const QFont& operator[](int pt);
  const QFontMetrics& metrics(int pt);

 private:
  std::map<int, QFont> fonts_;
  std::map<int, QFontMetrics> metrics_;
};
extern FontSet& fontset;

inline const QIcon QNoneIcon{};

// Shared validators (owned by the application object once it exists).
QIntValidator* int_validator();                      // whole numbers
QRegularExpressionValidator* digits_validator();     // "\d+"
QRegularExpressionValidator* alphanum_validator();   // "[a-zA-Z0-9]*"
QRegularExpressionValidator* printable_validator();  // "[ -~]+"

// A decimal range with `dp` decimals, in standard notation only (no exponent
// form), with the decimal separator of the default locale at build time.
class QStdFloatValidator final : public QDoubleValidator {
 public:
  QStdFloatValidator(double start, double end, int dp, QObject* parent = nullptr);
};

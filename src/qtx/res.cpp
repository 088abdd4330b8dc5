/*
 * Builds shared GUI resources on first request and hands out the same object afterwards: fonts and
 * metrics sit in maps keyed by point size, validators in function-local pointers filled through
 * one template. The float validator is different: it is constructed for each range.
 */
#include "qtx/res.h"

#include "qtx/bases.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>

// Kept for the whole process: fonts outlive every window that uses them.
FontSet& fontset = *new FontSet;

const QFont& FontSet::operator[](int pt) {
  auto it = fonts_.find(pt);
  if (it == fonts_.end()) {
    // The family is read when a size is first requested; a later configuration change leaves
    // cached sizes alone.
    QFont f(qtx_conf().font_family);
    f.setPointSize(pt);
    it = fonts_.emplace(pt, f).first;
  }
  // Adding other sizes does not move a std::map node, so this reference stays valid.
  return it->second;
}

const QFontMetrics& FontSet::metrics(int pt) {
  auto it = metrics_.find(pt);
  if (it == metrics_.end()) it = metrics_.emplace(pt, QFontMetrics((*this)[pt])).first;
  return it->second;
}

namespace {
// QPointer: a validator owned by the application never dangles after it.
template <typename V, typename... Args>
V* shared_validator(QPointer<V>& slot, Args&&... args) {
  // The arguments count only when the object is built. Once the application object has deleted it,
  // the pointer reads null and the next call builds another.
  if (!slot) slot = new V(std::forward<Args>(args)..., QCoreApplication::instance());
  return slot;
}
QRegularExpressionValidator* pattern_validator(QPointer<QRegularExpressionValidator>& slot, const char* patn) {
  return shared_validator(slot, QRegularExpression(QString::fromLatin1(patn)));
}
}  // namespace

QIntValidator* int_validator() {
  static QPointer<QIntValidator> v;
  return shared_validator(v);
}
QRegularExpressionValidator* digits_validator() {
  static QPointer<QRegularExpressionValidator> v;
  return pattern_validator(v, R"(\d+)");
}
QRegularExpressionValidator* alphanum_validator() {
  static QPointer<QRegularExpressionValidator> v;
  return pattern_validator(v, "[a-zA-Z0-9]*");
}
QRegularExpressionValidator* printable_validator() {
  static QPointer<QRegularExpressionValidator> v;
  return pattern_validator(v, "[ -~]+");
}

QStdFloatValidator::QStdFloatValidator(double start, double end, int dp, QObject* parent)
    : QDoubleValidator(start, end, dp, parent) {
  setNotation(QDoubleValidator::StandardNotation);
  setLocale(QLocale());
}

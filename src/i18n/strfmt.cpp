/*
 * Replaces brace placeholders in a text with values converted to text. One regular expression
 * finds the placeholders; strfmtd copies the stretches between them and passes each known name to
 * text_form or, when a conversion is given, to convert. Convert picks a source by marker: the text
 * operations, a table inside the values, a caller's converter or the standard conversions. Failure
 * travels back as nullopt, and strfmtd then puts the original placeholder back. The lookup tables
 * are static, built on first use and only read afterwards.
 */
#include "i18n/strfmt.h"

#include <QRegularExpression>

#include <optional>

namespace {

using Text = std::optional<QString>;  // nullopt: the conversion failed

// Group 1 is the name, 2 the marker, 3 the conversion: "{a:.upper}" gives "a", "." and "upper". A
// colon needs a conversion after it, so "{a:}" does not match and stays plain text, as does "{a
// b}" with its blank.
const QRegularExpression& placeholder_re() {
  static const QRegularExpression re(
      QStringLiteral(R"(\{([\p{L}\p{N}_<>()\[\]*#@]*)(?::([.:!]?)([\p{L}\p{N}_]+))?\})"));
  return re;
}

bool is_text(const QVariant& v) { return v.metaType().id() == QMetaType::QString; }

// Bool and QChar are left out on purpose of the result: text_form handles them itself, and hex,
// oct and bin refuse them.
bool is_integer(const QVariant& v) {
  switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: return true;
    default: return false;
  }
}

// Plain text form of a value: texts as they are, numbers in decimal.
Text text_form(const QVariant& v) {
  switch (v.metaType().id()) {
    case QMetaType::QString: return v.toString();
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QChar: return QString(v.toChar());
    case QMetaType::QByteArray: return QString::fromUtf8(v.toByteArray());
    case QMetaType::Double:
    case QMetaType::Float: return v.toString();
    default: break;
  }
  if (is_integer(v)) return v.toString();
  // Lists, maps, converters and invalid variants end here, so their placeholder stays in the text.
  return std::nullopt;
}

// Any non-letter starts a new word, digits and apostrophes included: "it's 3rd" becomes "It'S
// 3Rd".
QString title_case(const QString& s) {
  QString out = s;
  bool word_start = true;
  for (QChar& c : out) {
    if (c.isLetter()) {
      c = word_start ? c.toUpper() : c.toLower();
      word_start = false;
    } else {
      word_start = true;
    }
  }
  return out;
}

// Works on single QChars, so the length never changes, whereas QString::toUpper may lengthen a
// text ("ß" to "SS").
QString swap_case(const QString& s) {
  QString out = s;
  for (QChar& c : out) c = c.isUpper() ? c.toLower() : c.toUpper();
  return out;
}

QString strip_left(const QString& s) {
  qsizetype i = 0;
  while (i < s.size() && s[i].isSpace()) ++i;
  return s.mid(i);
}

QString strip_right(const QString& s) {
  qsizetype n = s.size();
  while (n > 0 && s[n - 1].isSpace()) --n;
  return s.left(n);
}

// Only the first character is raised, and the rest is lowered: "hELLO wORLD" gives "Hello world",
// where title_case gives "Hello World".
QString capitalized(const QString& s) { return s.isEmpty() ? s : s.left(1).toUpper() + s.mid(1).toLower(); }
QString upper(const QString& s) { return s.toUpper(); }
QString lower(const QString& s) { return s.toLower(); }
QString casefold(const QString& s) { return s.toCaseFolded(); }
QString strip(const QString& s) { return s.trimmed(); }

// The operations of a text value that the "." and ":" forms may call.
using TextOp = QString (*)(const QString&);
const QHash<QString, TextOp>& text_ops() {
  static const QHash<QString, TextOp> ops{
      {QStringLiteral("upper"), upper},
      {QStringLiteral("lower"), lower},
      {QStringLiteral("casefold"), casefold},
      {QStringLiteral("title"), title_case},
      {QStringLiteral("capitalize"), capitalized},
      {QStringLiteral("swapcase"), swap_case},
      {QStringLiteral("strip"), strip},
      {QStringLiteral("lstrip"), strip_left},
      {QStringLiteral("rstrip"), strip_right},
  };
  return ops;
}

// Numbers are not turned into text first: 5 with ".upper" fails like an unknown operation does.
Text call_op(const QString& op, const QVariant& value) {
  if (!is_text(value)) return std::nullopt;
  const auto it = text_ops().constFind(op);
  if (it == text_ops().cend()) return std::nullopt;
  return (*it)(value.toString());
}

Text repr(const QVariant& v) {
  if (!is_text(v)) return text_form(v);
  QString s = v.toString();
  // The backslash goes first; later it would double the backslashes that the other replacements
  // put in.
  s.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
  s.replace(QLatin1Char('\n'), QLatin1String("\\n")).replace(QLatin1Char('\t'), QLatin1String("\\t"));
  return QLatin1Char('\'') + s + QLatin1Char('\'');
}

// The sign stands before the prefix: -255 in base 16 gives "-0xff".
Text in_base(const QVariant& v, int base, const char* prefix) {
  if (!is_integer(v)) return std::nullopt;
  // Values above the signed maximum would come out negative through toLongLong.
  if (v.metaType().id() == QMetaType::ULongLong) return QLatin1String(prefix) + QString::number(v.toULongLong(), base);
  const qlonglong n = v.toLongLong();
  // Negating in unsigned arithmetic also works for the smallest qlonglong, whose magnitude has no
  // signed counterpart.
  const qulonglong magnitude = n < 0 ? 0ULL - qulonglong(n) : qulonglong(n);
  return (n < 0 ? QStringLiteral("-") : QString()) + QLatin1String(prefix) + QString::number(magnitude, base);
}

// Standard one-argument conversions, reachable by a bare conversion name.
using StdConv = Text (*)(const QVariant&);
// Only some text operations have a bare name here; casefold, capitalize, swapcase, lstrip and
// rstrip need the "." or ":" marker.
const QHash<QString, StdConv>& std_convs() {
  static const QHash<QString, StdConv> convs{
      {QStringLiteral("str"), text_form},
      {QStringLiteral("repr"), repr},
      {QStringLiteral("len"),
       [](const QVariant& v) -> Text {
         // Counts UTF-16 units, so a character beyond the 16-bit range counts as two.
         if (is_text(v)) return QString::number(v.toString().size());
         if (v.metaType().id() == QMetaType::QVariantList) return QString::number(v.toList().size());
         return std::nullopt;
       }},
      {QStringLiteral("hex"), [](const QVariant& v) { return in_base(v, 16, "0x"); }},
      {QStringLiteral("oct"), [](const QVariant& v) { return in_base(v, 8, "0o"); }},
      {QStringLiteral("bin"), [](const QVariant& v) { return in_base(v, 2, "0b"); }},
      {QStringLiteral("upper"), [](const QVariant& v) { return call_op(QStringLiteral("upper"), v); }},
      {QStringLiteral("lower"), [](const QVariant& v) { return call_op(QStringLiteral("lower"), v); }},
      {QStringLiteral("title"), [](const QVariant& v) { return call_op(QStringLiteral("title"), v); }},
      {QStringLiteral("strip"), [](const QVariant& v) { return call_op(QStringLiteral("strip"), v); }},
  };
  return convs;
}

const StrConv* as_conv(const QVariant& v) {
  return v.metaType() == QMetaType::fromType<StrConv>() ? static_cast<const StrConv*>(v.constData()) : nullptr;
}

// An empty std::function counts as a failed conversion. An empty text returned by a converter is a
// success and removes the placeholder.
Text call_conv(const StrConv& f, const QVariant& value) {
  if (!f) return std::nullopt;
  try {
    return f(value);
  } catch (...) {
    return std::nullopt;  // a failing converter leaves the placeholder as it stands
  }
}

// Each marker has one source and no fallback: "{a:!hex}" fails without a "!" table, although a
// standard hex exists. A null marker matches none of the branches and reaches the bare-name lookup
// at the end.
Text convert(const QVariant& value, QChar marker, const QString& conv, const QVariantMap& values) {
  if (marker == QLatin1Char('.')) return call_op(conv, value);
  if (marker == QLatin1Char(':')) {
    const QVariant ops = values.value(QStringLiteral(":"));
    if (ops.metaType().id() != QMetaType::QVariantMap) return std::nullopt;
    const QVariant op = ops.toMap().value(conv);
    if (!is_text(op)) return std::nullopt;
    // One step of indirection: with {"big": "upper"} under ":", "{a::big}" turns "ab" into "AB".
    // The text found must name a text operation; "len" fails here.
    return call_op(op.toString(), value);
  }
  if (marker == QLatin1Char('!')) {
    const QVariant table = values.value(QStringLiteral("!"));
    if (table.metaType().id() != QMetaType::QVariantMap) return std::nullopt;
    const QVariant f = table.toMap().value(conv);
    const StrConv* fp = as_conv(f);
    return fp ? call_conv(*fp, value) : std::nullopt;
  }
  if (const StrConv* fp = as_conv(values.value(conv))) return call_conv(*fp, value);
  // Also reached when the values hold a plain text or number under this name, so a value called
  // "len" does not hide the standard conversion.
  const auto it = std_convs().constFind(conv);
  if (it == std_convs().cend()) return std::nullopt;
  return (*it)(value);
}

}  // namespace

QString strfmtd(const QString& text, const QVariantMap& values) {
  if (!text.contains(QLatin1Char('{'))) return text;  // most glossary texts have no placeholder
  QString out;
  out.reserve(text.size());
  // End of the last match in `text`. For "Hi {a}!" the match spans 3 to 6: "Hi " is copied, the
  // value appended, and the tail from 6 adds "!".
  qsizetype copied = 0;
  auto it = placeholder_re().globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(text).mid(copied, m.capturedStart() - copied);
    copied = m.capturedEnd();
    const QString name = m.captured(1);
    Text filled;
    // Without this check a caller's converter would be run on an invalid QVariant for an unknown
    // name and might fill the placeholder.
    if (values.contains(name)) {
      const QVariant value = values.value(name);
      // A conversion that matched has at least one character, so length 0 means the plain "{name}"
      // form.
      if (m.capturedLength(3) == 0) {
        filled = text_form(value);
      } else {
        const QString marker = m.captured(2);
        filled = convert(value, marker.isEmpty() ? QChar() : marker[0], m.captured(3), values);
      }
    }
    out += filled ? *filled : m.captured(0);
  }
  out += QStringView(text).mid(copied);
  return out;
}

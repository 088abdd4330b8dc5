#pragma once
// Named-placeholder formatting: "{name}" and "{name:conv}" in a text are
// filled from a table of values in one left-to-right pass.

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

// A caller's converter: value in, text out; throwing marks the conversion failed.
using StrConv = std::function<QString(const QVariant&)>;
Q_DECLARE_METATYPE(StrConv)

// Wraps a converter so that it can travel among the values.
inline QVariant strconv(StrConv f) { return QVariant::fromValue(std::move(f)); }

// Placeholders: "{" name [":" [marker] conv] "}".
//  - name: letters or digits of any script, "_" and < > ( ) [ ] * # @ (may be empty);
//  - no conversion: the value's text form;
//  - ":c"  the converter passed under name c, else the standard conversion c;
//  - ":.m" the value's own operation m;
//  - ":!c" converter c of the table (QVariantMap of StrConv) passed under "!";
//  - "::m" the value's operation that the table (QVariantMap of texts) passed under ":" names for m.
// Unknown names and failed conversions leave the placeholder as it stands;
// replacements are not scanned again.
QString strfmtd(const QString& text, const QVariantMap& values);

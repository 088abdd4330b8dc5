#pragma once
// The glossary: key -> texts in English, Traditional and Simplified Chinese.

#include <nlohmann/json.hpp>

#include <QHash>
#include <QString>
#include <QStringList>

#include <span>
#include <stdexcept>

// One row of the shipped glossary (UTF-8). A row may give fewer than three
// texts; `texts` ends at the first null.
struct GlosRow {
  const char* key;
  const char* texts[3];
};

// The shipped glossary rows, in order (a key may appear twice).
std::span<const GlosRow> glos_rows();

// A glossary source: an object whose values are rows (arrays of texts) or
// groups (objects of the same kind).
using GlosSrc = nlohmann::ordered_json;

// The shipped glossary as a source. A repeated key takes the later texts and
// keeps its first place.
GlosSrc glos_src();

// Flat glossary: keys in order, key -> texts.
struct FlatGlos {
  QStringList keys;
  QHash<QString, QStringList> rows;
  void put(const QString& key, const QStringList& texts);
  qsizetype size() const { return keys.size(); }
};

struct GlosSrcError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Rows under group A and key B become key A<sep>B. A value that is neither a
// row nor a group is printed with its key and stops the walk (GlosSrcError).
FlatGlos flatten_glos_src(const GlosSrc& src, const QString& sep = QStringLiteral("_"));

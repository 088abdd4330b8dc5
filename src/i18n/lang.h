#pragma once
// The user interface's languages and the process-wide current language.
// `Lang` turns the flattened glossary into the lookup table of one language;
// `fent` looks a key up in the current language and fills its placeholders.

#include "i18n/glossrc.h"
#include "i18n/strfmt.h"

#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>

inline constexpr int TOTAL_LANGS = 3;

// Language keys in id order: 0 English, 1 Traditional Chinese, 2 Simplified Chinese.
extern const std::array<QString, TOTAL_LANGS> LANGS;

struct LangProp {
  QString symbol;  // shown on the language button
  QString name;    // the language's own name
  QLocale::Language language;
  QLocale::Territory territory;
};
extern const std::array<LangProp, TOTAL_LANGS> LangProps;

struct LangIdKey {
  int id = 0;
  QString key;
  bool operator==(const LangIdKey&) const = default;
};

// A text is lower-cased; anything but "en", "zh_tw" or "zh_cn" selects English.
LangIdKey get_lang_id_key(const QString& lng);
// An id outside 0..2 (say, a hand-edited settings file) selects English.
LangIdKey get_lang_id_key(int lng);

using GlosTable = QHash<QString, QString>;

class Lang final {
 public:
  Lang(const Lang&) = delete;
  Lang& operator=(const Lang&) = delete;
  Lang();

  // Makes `lng` the current language, sets the application's default locale
  // and returns the new lookup table.
  const GlosTable& setup(int lng = 0);
  const GlosTable& setup(const QString& lng);
  const GlosTable& setup(const char* lng) { return setup(QString::fromUtf8(lng)); }

  // The key's text in this language with its placeholders filled; a key that
  // is not in the glossary is its own text.
  QString fent(const QString& ent, const QVariantMap& values = {}) const;

  FlatGlos glossrc;  // flattened glossary source, built once
  int id = 0;
  QString key = LANGS[0];
  QString symbol = LangProps[0].symbol;
  QString name = LangProps[0].name;
  QLocale locale{LangProps[0].language, LangProps[0].territory};
  GlosTable glos;  // key -> text of the current language

 private:
  const GlosTable& use(const LangIdKey& idkey);
};

// Builds the lookup table of language `id` from a flattened source: a row
// shorter than id+1 texts falls back to its English text.
GlosTable build_glos(const FlatGlos& src, int id);

// The process-wide language that `fent` uses.
Lang& current_lang();

// Text of `ent` in the current language (English before any setup).
QString fent(const QString& ent, const QVariantMap& values = {});

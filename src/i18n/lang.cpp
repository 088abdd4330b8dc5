/*
 * Maps a language name or number to the lookup table of that language. The setup overloads resolve
 * their argument to an id and key, then pass it to use, which sets the language's state, the
 * default locale and a newly built table. The free fent reads that table through one shared Lang,
 * built on first use.
 */
#include "i18n/lang.h"

const std::array<QString, TOTAL_LANGS> LANGS{QStringLiteral("en"), QStringLiteral("zh_tw"), QStringLiteral("zh_cn")};

const std::array<LangProp, TOTAL_LANGS> LangProps{{
    {QStringLiteral("EN"), QStringLiteral("English"), QLocale::English, QLocale::UnitedStates},
    {QStringLiteral("繁"), QStringLiteral("繁體中文"), QLocale::Chinese, QLocale::Taiwan},
    {QStringLiteral("简"), QStringLiteral("简体中文"), QLocale::Chinese, QLocale::China},
}};

LangIdKey get_lang_id_key(const QString& lng) {
  const QString key = lng.toLower();
  for (int id = 0; id < TOTAL_LANGS; ++id)
    if (LANGS[size_t(id)] == key) return {id, key};
  return {0, LANGS[0]};
}

LangIdKey get_lang_id_key(int lng) {
  if (lng < 0 || lng >= TOTAL_LANGS) lng = 0;
  return {lng, LANGS[size_t(lng)]};
}

GlosTable build_glos(const FlatGlos& src, int id) {
  GlosTable glos;
  glos.reserve(src.size());
  for (const QString& key : src.keys) {
    const QStringList& texts = src.rows[key];
    if (texts.isEmpty()) continue;
    glos.insert(key, id < texts.size() ? texts[id] : texts[0]);
  }
  return glos;
}

// glossrc is declared before glos and so is initialised first, which build_glos needs here. The
// default locale is left alone until setup.
Lang::Lang() : glossrc(flatten_glos_src(glos_src())), glos(build_glos(glossrc, 0)) {}

const GlosTable& Lang::setup(int lng) { return use(get_lang_id_key(lng)); }

const GlosTable& Lang::setup(const QString& lng) { return use(get_lang_id_key(lng)); }

const GlosTable& Lang::use(const LangIdKey& idkey) {
  const LangProp& props = LangProps[size_t(idkey.id)];
  id = idkey.id;
  key = idkey.key;
  symbol = props.symbol;
  name = props.name;
  locale = QLocale(props.language, props.territory);
  QLocale::setDefault(locale);
  // Replaces the table in place, so a reference returned by an earlier setup now shows the new
  // language.
  glos = build_glos(glossrc, id);
  return glos;
}

QString Lang::fent(const QString& ent, const QVariantMap& values) const {
  return strfmtd(glos.value(ent, ent), values);
}

Lang& current_lang() {
  static Lang lang;
  return lang;
}

QString fent(const QString& ent, const QVariantMap& values) { return current_lang().fent(ent, values); }

/*
 * Turns a glossary source into JSON text by way of flatten_glos_src, so nested groups and repeated
 * keys are settled before output, and prints the shipped glossary that way.
 */
#include "i18n/glosjson.h"

#include <cstdio>
#include <exception>

QString dumps_glos_src(const GlosSrc& src, const QString& sep, int indent) {
  const FlatGlos flat = flatten_glos_src(src, sep);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const QString& key : flat.keys) {
    nlohmann::ordered_json texts = nlohmann::ordered_json::array();
    for (const QString& t : flat.rows[key]) texts.push_back(t.toStdString());
    out[key.toStdString()] = std::move(texts);
  }
  return QString::fromStdString(out.dump(indent, ' ', /*ensure_ascii=*/true));
}

int dump_glossary_main() {
  try {
    const QString text = dumps_glos_src(glos_src(), QStringLiteral("_"), 2);
    std::fputs(text.toStdString().c_str(), stdout);
    std::fputc('\n', stdout);
    // Flushing here lets a write error on text still in the buffer turn the exit code into 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "glossary export failed: %s\n", e.what());
    return 1;
  }
}

#include "jsonconf.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <limits>
#include <stdexcept>

namespace {

std::string key_of(const QString& key) { return key.toStdString(); }

void print_line(const QString& text) {
  const QByteArray u = text.toUtf8() + '\n';
  std::fwrite(u.constData(), 1, size_t(u.size()), stdout);
  std::fflush(stdout);
}

}  // namespace

JsonConf::JsonConf(QString p, json defaults) : path(std::move(p)) {
  if (defaults.is_object()) data = std::move(defaults);
  load();
}

const JsonConf::json& JsonConf::at(const QString& key) const { return data.at(key_of(key)); }

void JsonConf::set(const QString& key, json value) {
  data[key_of(key)] = std::move(value);
  if (autosave) save();
}

bool JsonConf::contains(const QString& key) const { return data.contains(key_of(key)); }

JsonConf::json JsonConf::get(const QString& key, const json& def) const {
  const auto it = data.find(key_of(key));
  return it == data.end() ? def : *it;
}

std::optional<QString> JsonConf::get_text(const QString& key) const {
  const auto it = data.find(key_of(key));
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get_ref<const std::string&>());
}

std::optional<qint64> JsonConf::get_int(const QString& key) const {
  const auto it = data.find(key_of(key));
  if (it == data.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<quint64>() > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
  return it->get<qint64>();
}

JsonConf::json JsonConf::parse(const QByteArray& text) {
  if (text.isEmpty()) return json::object();
  json rec = json::parse(text.constData(), text.constData() + text.size());
  if (!rec.is_object()) throw std::runtime_error("the top level is not a JSON object");
  return rec;
}

bool JsonConf::load() {
  if (path.isEmpty()) return true;
  QFile f(path);
  if (!f.exists()) return true;
  json rec;
  try {
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(f.errorString().toStdString());
    const QByteArray text = f.readAll();
    if (f.error() != QFileDevice::NoError) throw std::runtime_error(f.errorString().toStdString());
    rec = parse(text);
  } catch (const std::exception& e) {
    print_line(QStringLiteral("failed to load jsonconf: ") + QString::fromUtf8(e.what()));
    return false;
  }
  // Keys already in data keep their place; new ones follow in file order.
  for (auto& [k, v] : rec.items()) data[k] = v;
  return true;
}

QByteArray JsonConf::dumps(const json& d) {
  // ensure_ascii: every non-ASCII character as \uXXXX, surrogate pairs
  // beyond the 16-bit range. Invalid UTF-8 is replaced rather than thrown.
  const std::string s = d.dump(2, ' ', true, json::error_handler_t::replace);
  QByteArray text(s.data(), qsizetype(s.size()));
#ifdef Q_OS_WIN
  text.replace("\n", "\r\n");
#endif
  return text;
}

bool JsonConf::save() {
  if (path.isEmpty()) return false;
  try {
    const QByteArray text = dumps(data);
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error(f.errorString().toStdString());
    if (f.write(text) != text.size()) {
      const QString err = f.errorString();
      f.cancelWriting();
      throw std::runtime_error(err.toStdString());
    }
    if (!f.commit()) throw std::runtime_error(f.errorString().toStdString());
  } catch (const std::exception& e) {
    print_line(QStringLiteral("failed to save jsonconf: ") + QString::fromUtf8(e.what()));
    return false;
  }
  return true;
}

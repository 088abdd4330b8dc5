/*
 * Keeps the operator's name, the meter and its due date in a small JSON document, and starts a
 * certificate header from it. Saving and loading agree on the keys "operator", "meter" and
 * "meter_due", so a key changed in one must change in the other. header_for_printing passes no
 * error pointer: a damaged document there just leaves the three fields empty.
 */
#include "records/certsigner.h"

#include "base/vertag.h"
#include "records/certpdf.h"

#include "utils/safefile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

namespace records {

namespace {

constexpr qsizetype SIGNER_MAX_BYTES = 64 * 1024;
constexpr qsizetype FIELD_MAX_CHARS = 200;

// An absent key or a value that is not a string gives an empty text, so one bad field does not
// cost the others. The cut to 200 characters follows the trim, so leading blanks use up none of
// them.
QString field(const nlohmann::json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>()).trimmed().left(FIELD_MAX_CHARS);
}

}  // namespace

QString cert_signer_path() {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  return dir.isEmpty() ? QString() : QDir(dir).filePath(QString::fromLatin1(DOC_CERT_SIGNER));
}

CertSigner load_cert_signer(const QString& path, QString* error) {
  if (error) error->clear();
  CertSigner s;
  if (path.isEmpty()) return s;
  const utils::FileRead file = utils::read_regular_file(path, SIGNER_MAX_BYTES);
  if (!file.exists) return s;
  try {
    if (!file.ok()) throw std::runtime_error(file.error.toStdString());
    if (const QString deep = utils::json_depth_error(file.data); !deep.isEmpty())
      throw std::runtime_error(deep.toStdString());
    const auto doc = nlohmann::json::parse(file.data.constData(), file.data.constData() + file.data.size());
    if (!doc.is_object()) throw std::runtime_error("the top level is not a JSON object");
    s.operator_name = field(doc, "operator");
    s.meter_id = field(doc, "meter");
    // A text that is no ISO date raises no error: it gives an invalid QDate, which stands for "not
    // typed".
    s.meter_due = QDate::fromString(field(doc, "meter_due"), Qt::ISODate);
  } catch (const std::exception& e) {
    if (error) *error = QStringLiteral("%1: %2").arg(path, QString::fromUtf8(e.what()));
    return CertSigner{};
  }
  return s;
}

bool save_cert_signer(const QString& path, const CertSigner& s, QString* error) {
  if (path.isEmpty()) {
    if (error) *error = QStringLiteral("no config folder");
    return false;
  }
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["operator"] = s.operator_name.toStdString();
  doc["meter"] = s.meter_id.toStdString();
  doc["meter_due"] = s.meter_due.isValid() ? s.meter_due.toString(Qt::ISODate).toStdString() : std::string();
  const std::string text = doc.dump(2) + "\n";
  // QSaveFile does not create folders, so the first save needs this. If it fails, the open below
  // fails and reports it.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile f(path);
  // A short write ends the chain before commit, so the earlier file at `path` stays as it was.
  const bool ok =
      f.open(QIODevice::WriteOnly) && f.write(text.data(), qint64(text.size())) == qint64(text.size()) && f.commit();
  if (!ok && error) *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
  return ok;
}

CertHeader header_for_printing(const QString& bench) {
  CertHeader h;
  h.program_version = app_version();
  h.bench = bench;
  h.printed = QDateTime::currentDateTime();
  const CertSigner s = load_cert_signer(cert_signer_path());
  h.operator_name = s.operator_name;
  h.meter_id = s.meter_id;
  h.meter_due = s.meter_due;
  return h;
}

}  // namespace records

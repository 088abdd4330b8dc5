/*
 * Turns history entries into single JSON lines and back, appends and reads the history file, and
 * makes CSV from rows of text. Writing goes from history_json through history_line to append;
 * reading goes from read_history through parse_history to history_from_json, which counts an
 * unusable line and goes on with the next. Control characters are escaped on writing and not
 * restored on reading, so entries read back hold the escaped form.
 */
#include "records/history.h"

#include "utils/safefile.h"
#include "utils/utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace records {

namespace {

// history_from_json accepts only the operations and results in these two tables, while append does
// not consult them. A new constant must be added here too, or its lines would be written and then
// skipped on reading.
const char* const OPS[] = {HIST_OP_SPEC_WRITE, HIST_OP_CNT_WRITE, HIST_OP_FACTORY_RESET,
                           HIST_OP_CALI_TASK,  HIST_OP_POINT_SET, HIST_OP_CALI_RUN};
const char* const RESULTS[] = {HIST_RES_CONFIRMED, HIST_RES_ERROR, HIST_RES_TIMEOUT, HIST_RES_STOPPED,
                               HIST_RES_UNKNOWN};

// Texts are stored with their control characters escaped: a tool's serial
// number with a NUL or a terminal escape in it must not reach the file raw.
std::string utf8(const QString& s) { return utils::escape_controls(s).toStdString(); }

// Goes down through arrays and objects, escaping keys as well as values; numbers, booleans and
// null pass unchanged.
ojson escaped(const ojson& v) {
  if (v.is_string()) return utf8(QString::fromStdString(v.get<std::string>()));
  if (v.is_array()) {
    ojson out = ojson::array();
    for (const auto& x : v) out.push_back(escaped(x));
    return out;
  }
  if (v.is_object()) {
    ojson out = ojson::object();
    for (const auto& [k, x] : v.items()) out[utf8(QString::fromStdString(k))] = escaped(x);
    return out;
  }
  return v;
}

// Absent and not a string look the same to the caller, so an optional field of the wrong kind does
// not reject its entry.
QString text_of(const ojson& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

}  // namespace

bool is_history_op(const QString& op) {
  for (const char* o : OPS)
    if (op == QLatin1String(o)) return true;
  return false;
}

bool is_history_result(const QString& result) {
  for (const char* r : RESULTS)
    if (result == QLatin1String(r)) return true;
  return false;
}

QString history_time_text(const QDateTime& t) {
  // Qt writes no offset for a plain local time. Converting to a fixed offset first makes it
  // appear, as in 14:30:00.000+08:00, so the moment stays clear in another time zone.
  return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

ojson history_json(const HistoryEntry& e) {
  ojson j = ojson::object();
  j["time"] = utf8(history_time_text(e.time));
  j["sn"] = utf8(e.sn);
  j["model"] = utf8(e.model);
  // An unknown series is written as null, so the key is present in each line; the reader takes
  // only an integer and leaves null as no series.
  j["series"] = e.series ? ojson(*e.series) : ojson(nullptr);
  j["cid"] = utf8(e.cid);
  j["mac"] = utf8(e.mac);
  j["firmware"] = utf8(e.firmware);
  j["op"] = utf8(e.op);
  j["params"] = e.params.is_object() ? escaped(e.params) : ojson::object();
  j["result"] = utf8(e.result);
  j["err"] = e.err;
  j["err_text"] = utf8(e.err_text);
  j["role"] = utf8(e.role);
  return j;
}

QByteArray history_line(const HistoryEntry& e) {
  // Invalid UTF-8 cannot come from QString; replace keeps dump from throwing anyway.
  return QByteArray::fromStdString(history_json(e).dump(-1, ' ', false, ojson::error_handler_t::replace));
}

std::optional<HistoryEntry> history_from_json(const ojson& j) {
  if (!j.is_object()) return std::nullopt;
  // The presence test must come first, because operator[] on a const object requires the key to
  // exist.
  for (const char* key : {"time", "sn", "op", "result"})
    if (!j.contains(key) || !j[key].is_string()) return std::nullopt;
  HistoryEntry e;
  e.time = QDateTime::fromString(text_of(j, "time"), Qt::ISODateWithMs);
  if (!e.time.isValid()) return std::nullopt;
  e.sn = text_of(j, "sn");
  e.op = text_of(j, "op");
  e.result = text_of(j, "result");
  if (!is_history_op(e.op) || !is_history_result(e.result)) return std::nullopt;
  e.model = text_of(j, "model");
  if (const auto it = j.find("series"); it != j.end() && it->is_number_integer()) e.series = it->get<qint64>();
  e.cid = text_of(j, "cid");
  e.mac = text_of(j, "mac");
  e.firmware = text_of(j, "firmware");
  if (const auto it = j.find("params"); it != j.end() && it->is_object()) e.params = *it;
  if (const auto it = j.find("err"); it != j.end() && it->is_number_integer()) e.err = it->get<int>();
  e.err_text = text_of(j, "err_text");
  e.role = text_of(j, "role");
  return e;
}

bool HistoryAppender::append(const HistoryEntry& e, QString* error) const {
  const auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  QByteArray line = history_line(e) + '\n';
  // The folder and the file are this user's own: a link or another user's
  // file in their place is refused, never written through.
  const QString dir = QFileInfo(path).absolutePath();
  // The folder is checked before the file is opened, as opening may create the file in it.
  if (const QString why = utils::private_dir_error(dir); !why.isEmpty())
    return fail(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(dir), why));
  QFile f;
  QString why;
  if (!utils::open_private_file(f, path, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered, &why))
    return fail(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), why));
  // A crash may have cut the last line: end it, or the new line would be
  // glued to it and lost with it.
  const qint64 size = f.size();
  // The line feed joins the same write as the new entry. After a last line cut at {"sn":"A, the
  // file gains a line feed and then the whole entry, so reading skips only the cut line. The seek
  // does not move the write, since append mode writes at the end.
  if (size > 0 && f.seek(size - 1) && f.read(1) != QByteArrayLiteral("\n")) line.prepend('\n');
  if (f.write(line) != line.size()) return fail(f.errorString());
  if (!f.flush()) return fail(f.errorString());
#ifdef Q_OS_UNIX
  // flush only hands the bytes to the system; fsync waits until they are on the disk, which a
  // caller relies on once this returns true.
  if (::fsync(f.handle()) != 0) return fail(QStringLiteral("cannot sync %1").arg(path));
#endif
  f.close();
  return true;
}

HistoryRead parse_history(const QByteArray& data) {
  HistoryRead out;
  for (const QByteArray& raw : data.split('\n')) {
    // Trimming also drops the carriage return of a CR LF ending. Blank pieces, such as the one
    // after the final line feed, are not counted as skipped.
    const QByteArray line = raw.trimmed();
    if (line.isEmpty()) continue;
    if (!utils::json_depth_error(line).isEmpty()) {
      ++out.skipped;
      continue;
    }
    // With exceptions turned off, a broken line gives a discarded value instead of a throw that
    // would lose the rest of the file.
    const ojson j = ojson::parse(line.constBegin(), line.constEnd(), nullptr, false);
    const auto e = j.is_discarded() ? std::nullopt : history_from_json(j);
    if (e) out.entries.append(*e);
    else ++out.skipped;
  }
  return out;
}

HistoryRead read_history(const QString& path) {
  const utils::FileRead r = utils::read_regular_file(path, SZB_HISTORY_MAX);
  if (!r.exists) return {};
  if (!r.ok()) {
    HistoryRead out;
    out.error = r.error;
    return out;
  }
  return parse_history(r.data);
}

QList<HistoryEntry> filter_history(const QList<HistoryEntry>& entries, const QString& sn, const QDate& from,
                                   const QDate& to) {
  QList<HistoryEntry> out;
  for (const HistoryEntry& e : entries) {
    if (!sn.isEmpty() && !e.sn.contains(sn, Qt::CaseInsensitive)) continue;
    // Uses the reader's time zone, not the offset in the entry: one written at 00:30+08:00 on the
    // 2nd counts as the 1st for a reader in UTC.
    const QDate d = e.time.toLocalTime().date();
    if (from.isValid() && d < from) continue;
    if (to.isValid() && d > to) continue;
    out.append(e);
  }
  return out;
}

QString csv_field(const QString& text) {
  static const QString special = QStringLiteral(",\"\r\n");
  bool quote = false;
  for (QChar c : text)
    if (special.contains(c)) quote = true;
  if (!quote) return text;
  QString q = text;
  // Quotes inside are doubled before the outer pair is added: a"b becomes "a""b".
  q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + q + QLatin1Char('"');
}

QString csv_safe(const QString& text) {
  if (text.isEmpty()) return text;
  const QChar c = text.front();
  // Only the first character counts, so a negative number gets the apostrophe too: -5 becomes '-5.
  const bool formula = c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') ||
                       c == QLatin1Char('@') || c == QLatin1Char('\t') || c == QLatin1Char('\r');
  return formula ? QLatin1Char('\'') + text : text;
}

QByteArray csv_bytes(const QList<QStringList>& rows) {
  QByteArray out("\xEF\xBB\xBF");
  for (const QStringList& row : rows) {
    QStringList cells;
    // The apostrophe must be added before the quoting: =A,B becomes "'=A,B". The other way round,
    // csv_safe would see the opening quote first and leave the formula as it is.
    for (const QString& c : row) cells.append(csv_field(csv_safe(c)));
    out += cells.join(QLatin1Char(',')).toUtf8() + "\r\n";
  }
  return out;
}

bool write_csv(const QString& path, const QList<QStringList>& rows, QString* error) {
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) {
    if (error) *error = f.errorString();
    return false;
  }
  // The result is not tested here because QSaveFile remembers a failed write and commit then
  // returns false.
  f.write(csv_bytes(rows));
  if (!f.commit()) {
    if (error) *error = f.errorString();
    return false;
  }
  return true;
}

QString json_cell(const ojson& v) {
  // Strings are taken apart from the rest because dump would put them in quotes and escape them.
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (v.is_null()) return {};
  return QString::fromStdString(v.dump(-1, ' ', false, ojson::error_handler_t::replace));
}

}  // namespace records

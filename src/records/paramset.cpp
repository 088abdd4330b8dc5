/*
 * Turns a tool's parameter block into a JSON document and back, and keeps such documents in one
 * folder per tool. make_paramset gathers the values, to_json and to_text write them, and save
 * stores the text under a name that sorts by time, then prunes the folder. On the way back
 * read_file calls from_text, which calls from_json; the checking helpers throw Refused at the
 * first problem, and from_json turns that into a Problem, so a caller gets either a set or a
 * reason. The same field tables drive writing and reading, so changing them changes which files
 * are accepted.
 */
#include "records/paramset.h"

#include "i18n/lang.h"

#include "base/jsonconf.h"
#include "link/mdtype.h"
#include "link/tool_mdata.h"
#include "utils/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace paramset {

namespace {

// Thrown inside the check only; from_json turns it into its result.
struct Refused {
  Problem problem;
};

// Never returns, so the code after a failed check may use the pointer or value it has just tested.
[[noreturn]] void refuse(const char* ent, QVariantMap values = {}) {
  throw Refused{{QString::fromLatin1(ent), std::move(values)}};
}

QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string ss(const QString& s) { return s.toStdString(); }

// A JSON value as the messages quote it.
QString quoted(const json& v) { return qs(v.dump(-1, ' ', false, json::error_handler_t::replace)); }

// Null means that the key is absent; a key whose value is JSON null gives a pointer to that null.
// The pointer is good as long as `obj` is left unchanged.
const json* member(const json& obj, const char* key) {
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// An entry of the file's head that must be a text; `where` names it in the message.
QString text_entry(const json& obj, const char* key, const QString& where) {
  const json* v = member(obj, key);
  if (!v || !v->is_string()) refuse("PSET_ERR_ENTRY", {{QStringLiteral("entry"), where}});
  return qs(v->get<std::string>());
}

qint64 int_entry(const json& obj, const char* key, const QString& where) {
  const json* v = member(obj, key);
  // The parser keeps numbers without a minus sign as unsigned, so one above INT64_MAX has to be
  // refused before get<qint64> would turn it negative.
  if (!v || !v->is_number_integer() || (v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX))
    refuse("PSET_ERR_ENTRY", {{QStringLiteral("entry"), where}});
  return v->get<qint64>();
}

// The whole numbers a field's binary type holds, narrowed by its range.
std::pair<qint64, qint64> field_bounds(const FieldDesc& f, const mdtype::TypeSpec& t) {
  // A signed type of 2 bytes gives -32768 to 32767, an unsigned one 0 to 65535. At 64 bits the
  // shifts would overflow, so the limits of qint64 stay as they are.
  const int bits = 8 * t.size;
  qint64 lo = std::numeric_limits<qint64>::min();
  qint64 hi = std::numeric_limits<qint64>::max();
  if (bits < 64) {
    lo = t.is_signed ? -(qint64(1) << (bits - 1)) : 0;
    hi = t.is_signed ? (qint64(1) << (bits - 1)) - 1 : (qint64(1) << bits) - 1;
  }
  // The table's range can only narrow the bounds: an unsigned byte with a range of 10 to 1000 ends
  // up as 10 to 255.
  if (f.range) {
    lo = std::max(lo, qint64(f.range->lo()));
    hi = std::min(hi, qint64(f.range->hi()));
  }
  return {lo, hi};
}

// The value of one field of the file, checked against its table entry.
MdValue field_value(const FieldDesc& f, const json& v) {
  const mdtype::TypeSpec* t = mdtype::find_type(f.dtype);
  const QVariantMap who{{QStringLiteral("field"), f.key}, {QStringLiteral("value"), quoted(v)}};
  if (!t) refuse("PSET_ERR_TYPE_INT", who);  // no such field in this program's tables
  if (t->kind == mdtype::Kind::Bytes) {
    if (!v.is_string()) refuse("PSET_ERR_TYPE_TEXT", who);
    const QString text = qs(v.get<std::string>());
    // The length is counted in UTF-8 bytes, not in characters: "é" takes two.
    if (text.toUtf8().size() > f.length) {
      QVariantMap m = who;
      m.insert(QStringLiteral("max"), f.length);
      refuse("PSET_ERR_TEXT_LONG", m);
    }
    return text;
  }
  // A number written with a fraction, such as 5.0, is not a whole number to the JSON library and
  // is refused too.
  if (!v.is_number_integer()) refuse("PSET_ERR_TYPE_INT", who);
  const auto [lo, hi] = field_bounds(f, *t);
  QVariantMap rng = who;
  rng.insert(QStringLiteral("lo"), lo);
  rng.insert(QStringLiteral("hi"), hi);
  // Tested before the conversion: 18446744073709551615 would become -1 as a qint64 and could then
  // pass the bounds of a signed field.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) refuse("PSET_ERR_RANGE", rng);
  const qint64 n = v.get<qint64>();
  if (n < lo || n > hi) refuse("PSET_ERR_RANGE", rng);
  return n;
}

// Two passes make the block match the table exactly: the first refuses a field that is missing or
// has a bad value, the second a key the table does not know.
MdMap block_of(const json& fields) {
  MdMap block;
  for (const FieldDesc& f : tool_mdata::ID2_Sys_fldd()) {
    const json* v = member(fields, f.key.toUtf8().constData());
    if (!v) refuse("PSET_ERR_MISSING", {{QStringLiteral("field"), f.key}});
    block.insert(f.key, field_value(f, *v));
  }
  for (const auto& [key, v] : fields.items())
    if (!tool_mdata::find_fld(tool_mdata::ID2_Sys_fldd(), qs(key)))
      refuse("PSET_ERR_UNKNOWN", {{QStringLiteral("field"), qs(key)}});
  return block;
}

// Here too each field of the table must be present and in range, but further keys are left out of
// the result instead of being refused.
MdMap counters_of(const json& c) {
  if (!c.is_object()) refuse("PSET_ERR_ENTRY", {{QStringLiteral("entry"), QStringLiteral("counters")}});
  MdMap out;
  for (const FieldDesc& f : tool_mdata::ID6_Mt_fldd()) {
    const json* v = member(c, f.key.toUtf8().constData());
    if (!v) refuse("PSET_ERR_MISSING", {{QStringLiteral("field"), f.key}});
    out.insert(f.key, field_value(f, *v));
  }
  return out;
}

// Worked out once from the table. to_json writes it into the file and from_json compares it, so a
// set made for a block of another size is refused before its fields are looked at.
int block_size() {
  static const int size = MemData(tool_mdata::ID2_Sys_fldd()).calc_size();
  return size;
}

// The file name's time: UTC, to the millisecond.
QString name_time(const QDateTime& t) { return t.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'")); }

}  // namespace

// Throws MdError when the block lacks a field of the table, so callers have to be ready for that.
// Fields outside the table are not taken over.
ParamSet make_paramset(const MdMap& block, const std::optional<MdMap>& counters, const ToolIdent& ident,
                       const QString& role, const QString& cause, const QDateTime& now, const QString& program) {
  ParamSet s;
  s.program = program;
  s.saved_at = now;
  s.cause = cause;
  s.role = role;
  for (const FieldDesc& f : tool_mdata::ID2_Sys_fldd()) {
    const MdValue* v = block.find(f.key);
    if (!v) throw MdError(QStringLiteral("parameter set: the block lacks %1").arg(f.key));
    s.block.insert(f.key, *v);
  }
  // What the caller knows of the tool comes first; the block's own serial number and model fill in
  // when that is empty. The serial number matters beyond display, since save picks the folder by
  // it.
  s.serial = ident.serial.isEmpty() ? s.block.value(QStringLiteral("Tool_SN")).toText() : ident.serial;
  s.model = ident.model.isEmpty() ? s.block.value(QStringLiteral("Type_Name")).toText() : ident.model;
  // Taken from the block and not from `ident`, because from_json refuses a file in which the two
  // numbers differ.
  s.type_num = s.block.value(QStringLiteral("Type_Num")).toInt();
  s.series_name = ident.series_name;
  s.mac = ident.mac;
  s.fw_ver = ident.fw_ver;
  s.lcd_ver = ident.lcd_ver;
  if (counters) {
    MdMap c;
    for (const FieldDesc& f : tool_mdata::ID6_Mt_fldd()) c.insert(f.key, counters->value(f.key));
    s.counters = c;
  }
  return s;
}

json to_json(const ParamSet& s) {
  json fields = json::object();
  for (const auto& [k, v] : s.block) fields[ss(k)] = v.toJson();
  json doc = json::object();
  doc["format"] = s.format;
  doc["program"] = ss(s.program);
  // from_json reads the time in this same format; the milliseconds are part of it.
  doc["saved_at"] = ss(s.saved_at.toString(Qt::ISODateWithMs));
  doc["cause"] = ss(s.cause);
  doc["role"] = ss(s.role);
  doc["tool"] = {
      {"serial", ss(s.serial)},           {"model", ss(s.model)}, {"Type_Num", s.type_num},
      {"series_name", ss(s.series_name)}, {"mac", ss(s.mac)},     {"firmware", ss(s.fw_ver)},
      {"display", ss(s.lcd_ver)},
  };
  doc["block"] = {{"size", block_size()}, {"fields", std::move(fields)}};
  // A set without counters is written with null, which from_json reads the same way as an absent
  // entry.
  doc["counters"] = s.counters ? s.counters->toJson() : json(nullptr);
  return doc;
}

QByteArray to_text(const ParamSet& s) { return JsonConf::dumps(to_json(s)); }

// The checks go from the outside in, and the first one that fails decides the message. No
// exception derived from std::exception leaves this function, nor does Refused.
Checked from_json(const json& doc, const QString& program) {
  try {
    if (!doc.is_object()) refuse("PSET_ERR_NOT_SET");
    const json* fmt = member(doc, "format");
    if (!fmt || !fmt->is_number_integer()) refuse("PSET_ERR_NOT_SET");
    ParamSet s;
    s.program = text_entry(doc, "program", QStringLiteral("program"));
    // The version is compared before the format, so a file from a newer program is reported as
    // newer even if its format has changed as well. With "2.1" in the file and "2.0" here the
    // result is 1 and the file is refused; equal or older versions go on.
    const std::optional<int> newer = compare_versions(s.program, program);
    if (!newer) refuse("PSET_ERR_ENTRY", {{QStringLiteral("entry"), QStringLiteral("program")}});
    if (*newer > 0) refuse("PSET_ERR_NEWER", {{QStringLiteral("ver"), s.program}, {QStringLiteral("ours"), program}});
    // A number from a parsed text is held as unsigned, one put in by to_json may be signed; each
    // is compared in its own type so that no large value wraps round to a match.
    const bool ours = fmt->is_number_unsigned() ? fmt->get<std::uint64_t>() == std::uint64_t(PSET_FORMAT)
                                                : fmt->get<std::int64_t>() == PSET_FORMAT;
    if (!ours)
      refuse("PSET_ERR_FORMAT", {{QStringLiteral("ver"), quoted(*fmt)}, {QStringLiteral("ours"), PSET_FORMAT}});
    s.format = PSET_FORMAT;
    s.saved_at = QDateTime::fromString(text_entry(doc, "saved_at", QStringLiteral("saved_at")), Qt::ISODateWithMs);
    if (!s.saved_at.isValid()) refuse("PSET_ERR_ENTRY", {{QStringLiteral("entry"), QStringLiteral("saved_at")}});
    s.cause = text_entry(doc, "cause", QStringLiteral("cause"));
    s.role = text_entry(doc, "role", QStringLiteral("role"));
    const json* tool = member(doc, "tool");
    if (!tool || !tool->is_object()) refuse("PSET_ERR_ENTRY", {{QStringLiteral("entry"), QStringLiteral("tool")}});
    s.serial = text_entry(*tool, "serial", QStringLiteral("tool.serial"));
    s.model = text_entry(*tool, "model", QStringLiteral("tool.model"));
    s.type_num = int_entry(*tool, "Type_Num", QStringLiteral("tool.Type_Num"));
    s.series_name = text_entry(*tool, "series_name", QStringLiteral("tool.series_name"));
    s.mac = text_entry(*tool, "mac", QStringLiteral("tool.mac"));
    s.fw_ver = text_entry(*tool, "firmware", QStringLiteral("tool.firmware"));
    s.lcd_ver = text_entry(*tool, "display", QStringLiteral("tool.display"));
    const json* block = member(doc, "block");
    if (!block || !block->is_object()) refuse("PSET_ERR_ENTRY", {{QStringLiteral("entry"), QStringLiteral("block")}});
    const qint64 size = int_entry(*block, "size", QStringLiteral("block.size"));
    if (size != block_size())
      refuse("PSET_ERR_SIZE", {{QStringLiteral("size"), size}, {QStringLiteral("ours"), block_size()}});
    const json* fields = member(*block, "fields");
    if (!fields || !fields->is_object())
      refuse("PSET_ERR_ENTRY", {{QStringLiteral("entry"), QStringLiteral("block.fields")}});
    s.block = block_of(*fields);
    // The block's own series number is the one that counts.
    if (s.block.value(QStringLiteral("Type_Num")).toInt() != s.type_num)
      refuse("PSET_ERR_ENTRY", {{QStringLiteral("entry"), QStringLiteral("tool.Type_Num")}});
    const json* counters = member(doc, "counters");
    if (counters && !counters->is_null()) s.counters = counters_of(*counters);
    return {std::move(s), std::nullopt};
  } catch (const Refused& r) {
    // Refused is not derived from std::exception, so it needs a handler of its own.
    return {std::nullopt, r.problem};
  } catch (const std::exception& e) {
    return {std::nullopt,
            Problem{QStringLiteral("PSET_ERR_JSON"), {{QStringLiteral("why"), QString::fromUtf8(e.what())}}}};
  }
}

Checked from_text(const QByteArray& text, const QString& program) {
  // Nesting is checked on the raw text, before a document is built from it; an empty answer means
  // that the depth is fine.
  const QString deep = utils::json_depth_error(text);
  if (!deep.isEmpty()) return {std::nullopt, Problem{QStringLiteral("PSET_ERR_JSON"), {{QStringLiteral("why"), deep}}}};
  json doc;
  try {
    doc = json::parse(text.constData(), text.constData() + text.size());
  } catch (const std::exception& e) {
    return {std::nullopt,
            Problem{QStringLiteral("PSET_ERR_JSON"), {{QStringLiteral("why"), QString::fromUtf8(e.what())}}}};
  }
  return from_json(doc, program);
}

Checked read_file(const QString& path, const QString& program) {
  // The size limit is applied at reading, so an oversized file does not get as far as the parser.
  const utils::FileRead r = utils::read_regular_file(path, SZB_PSET_MAX);
  if (!r.exists)
    return {std::nullopt, Problem{QStringLiteral("PSET_ERR_READ"),
                                  {{QStringLiteral("why"), fent(QStringLiteral("PSET_WHY_NO_FILE"))}}}};
  if (!r.ok()) return {std::nullopt, Problem{QStringLiteral("PSET_ERR_READ"), {{QStringLiteral("why"), r.error}}}};
  return from_text(r.data, program);
}

std::optional<int> compare_versions(const QString& a, const QString& b) {
  // Nine digits at most keep each part well within toLongLong. An empty text or one like "1.2b" is
  // no version and gives nullopt, which callers must tell from 0.
  static const QRegularExpression dotted(QStringLiteral("^\\d{1,9}(\\.\\d{1,9})*$"));
  if (!dotted.match(a).hasMatch() || !dotted.match(b).hasMatch()) return std::nullopt;
  const QStringList pa = a.split(QLatin1Char('.'));
  const QStringList pb = b.split(QLatin1Char('.'));
  // Parts are compared as numbers and missing ones count as 0: "1.10" is above "1.9", and "1.2"
  // equals "1.2.0".
  for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const qint64 x = i < pa.size() ? pa[i].toLongLong() : 0;
    const qint64 y = i < pb.size() ? pb[i].toLongLong() : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

QString name_part(const QString& text, int max_len) {
  // ASCII letters and digits and "-", ".", "_", "~" stay; every other byte
  // of the UTF-8 text becomes %XX, so two different texts never share a
  // name (two tools never share a folder, and never prune each other's sets).
  QString out = QString::fromLatin1(text.toUtf8().toPercentEncoding());
  if (out.size() > max_len) out.truncate(max_len);
  // The cut may fall inside an escape: "%C3%A9" cut to 5 is "%C3%A", which loses its "A" and then
  // its "%" and ends as "%C3".
  while (out.endsWith(QLatin1Char('%')) || (out.size() >= 2 && out[out.size() - 2] == QLatin1Char('%')))
    out.chop(1);  // no escape cut in half
  if (out.isEmpty()) return QStringLiteral("_");
  // These two names mean the folder itself and its parent, so a serial number of ".." becomes
  // "%2E%2E" and stays an ordinary name.
  if (out == QLatin1String(".") || out == QLatin1String(".."))
    return QString(out).replace(QLatin1Char('.'), QStringLiteral("%2E"));
  return out;
}

QString file_name(const ParamSet& s) {
  // Type number 3 with the series name "AB" gives "3-AB", without a name just "3".
  QString series = QString::number(s.type_num);
  if (!s.series_name.isEmpty()) series += QLatin1Char('-') + s.series_name;
  // All the texts go into one arg call, which fills the places in a single pass. With chained
  // calls an escape such as "%20" in a part would be taken for a further place. The time stands
  // first so that sorting by name sorts by time.
  return QStringLiteral("%1_%2_%3_%4%5")
      .arg(name_time(s.saved_at), name_part(s.serial), name_part(series), name_part(s.fw_ver),
           QString::fromLatin1(PSET_SUFFIX));
}

// Tells the names file_name makes, by their leading time, from other files; prune_dir deletes
// nothing that fails this test.
bool is_set_file_name(const QString& name) {
  static const QRegularExpression re(QStringLiteral("^\\d{8}T\\d{6}\\.\\d{3}Z_.*\\.json$"));
  return re.match(name).hasMatch();
}

QString tool_dir(const QString& user_data_dir, const QString& serial) {
  // name_part turns a "/" in the serial number into "%2F", so it always makes one folder level.
  return QDir(QDir(user_data_dir).filePath(QString::fromLatin1(DPO_BACKUPS))).filePath(name_part(serial, 256));
}

// Success is an empty second text in the result; otherwise that text is the reason, and the path
// may name a file that does not exist.
Saved save(const QString& user_data_dir, const ParamSet& set) {
  if (user_data_dir.isEmpty()) return {QString(), fent(QStringLiteral("PSET_WHY_NO_DATA_DIR"))};
  const QString dir = tool_dir(user_data_dir, set.serial);
  // Every level is this user's own, owner-only: a link or another user's
  // folder on the way is refused, never written through.
  const QString why = utils::private_dirs_error(
      user_data_dir, QString::fromLatin1(DPO_BACKUPS) + QLatin1Char('/') + QFileInfo(dir).fileName());
  if (!why.isEmpty()) return {dir, fent(QStringLiteral("PSET_WHY_NO_FOLDER")) + QStringLiteral(" (") + why + u')'};
  // A name already taken (two saves in one millisecond) moves on by a
  // millisecond, so that the names still sort by time.
  ParamSet named = set;
  QString path = QDir(dir).filePath(file_name(named));
  // Tries at most 1000 steps, so the time in the name is off by one second at worst.
  for (int i = 0; i < 1000 && QFileInfo::exists(path); ++i) {
    named.saved_at = named.saved_at.addMSecs(1);
    path = QDir(dir).filePath(file_name(named));
  }
  if (QFileInfo::exists(path)) return {path, fent(QStringLiteral("PSET_WHY_NO_NAME"))};
  QByteArray text;
  try {
    // Written from `set`, not from `named`: the document keeps the true time even when the name
    // had to move on. A failure here comes before anything is written.
    text = to_text(set);
  } catch (const std::exception& e) {
    return {path, QString::fromUtf8(e.what())};
  }
  const QString err = write_file_atomic(path, text);
  if (!err.isEmpty()) return {path, err};
  // The set just written stays whatever its name: with the PC's clock set
  // back, it would sort as the oldest.
  prune_dir(dir, PSET_KEEP_MAX, QFileInfo(path).fileName());
  // Success is reported only if the file is still there after the pruning.
  if (!QFileInfo::exists(path)) return {path, fent(QStringLiteral("PSET_WHY_PRUNED"))};
  return {path, QString()};
}

std::vector<Listed> list_dir(const QString& dir, const QString& program) {
  std::vector<Listed> out;
  // Reversed name order puts the newest set first, since the names begin with the UTC time.
  const QFileInfoList files = QDir(dir).entryInfoList({QStringLiteral("*") + QString::fromLatin1(PSET_SUFFIX)},
                                                      QDir::Files, QDir::Name | QDir::Reversed);
  for (const QFileInfo& fi : files) {
    Listed l{fi.filePath(), fi.fileName(), std::nullopt, std::nullopt};
    // A file that cannot be read or is refused stays in the list with its problem, so it can be
    // shown instead of vanishing.
    Checked c = read_file(fi.filePath(), program);
    l.set = std::move(c.set);
    l.problem = std::move(c.problem);
    out.push_back(std::move(l));
  }
  return out;
}

QStringList prune_dir(const QString& dir, int keep, const QString& spare) {
  QStringList names = QDir(dir).entryList({QStringLiteral("*") + QString::fromLatin1(PSET_SUFFIX)}, QDir::Files,
                                          QDir::Name | QDir::Reversed);
  // Files with other names and the spared one leave the list before counting, so they are neither
  // deleted nor take up a place by their position.
  names.removeIf([&](const QString& n) { return !is_set_file_name(n) || n == spare; });
  if (!spare.isEmpty()) --keep;  // the spared file counts among those kept
  QStringList removed;
  // The names run from newest to oldest, so what lies past the first `keep` is the oldest. With
  // keep 3, a spared file and five others, keep becomes 2 and the last three go. A keep of 0 with
  // a spared file becomes -1, which the max lifts to 0.
  for (qsizetype i = std::max(0, keep); i < names.size(); ++i) {
    const QString path = QDir(dir).filePath(names[i]);
    // A file that could not be deleted is passed over, and the returned list holds just the ones
    // that were removed.
    if (QFile::remove(path)) removed.append(path);
  }
  return removed;
}

// The result follows the order of `keys` and leaves out equal values: 5 in the tool and 7 in the
// file give one entry with 5 first and 7 second. Differences in fields outside `keys` go
// unnoticed.
std::vector<FieldDiff> diff_fields(const MdMap& tool, const MdMap& file, const QStringList& keys) {
  std::vector<FieldDiff> out;
  for (const QString& k : keys) {
    const MdValue a = tool.value(k);
    const MdValue b = file.value(k);
    if (!(a == b)) out.push_back({k, a, b});
  }
  return out;
}

// The keys come in the order of the table, which diff_fields keeps when it is given them.
QStringList block_keys() {
  QStringList k;
  for (const FieldDesc& f : tool_mdata::ID2_Sys_fldd()) k.append(f.key);
  return k;
}

QStringList spec_keys() {
  QStringList k;
  for (const FieldDesc& f : tool_mdata::Spec_fldd()) k.append(f.key);
  return k;
}

}  // namespace paramset

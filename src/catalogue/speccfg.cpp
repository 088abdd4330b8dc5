/*
 * Reads, checks, writes and opens the comma-separated spec catalogue. A load takes the raw bytes
 * through UTF-8 decoding, removal of blank and comment lines, the header check and then, series by
 * series, cell parsing, the duplicate check and the range checks; the first fault throws, so a
 * partly filled catalogue never leaves the parser. The column table, built once from three fixed
 * columns and the fields of Spec_fldd, drives the header check, the parsing by position and the
 * writing, so a field added to Spec_fldd changes the file format in all three.
 */
#include "catalogue/speccfg.h"

#include "base/env.h"
#include "link/tool_mdata.h"
#include "utils/safefile.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QSysInfo>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace {

// Characters a value of each binary type needs in the file ("-128", "65535").
int value_width(const FieldDesc& f) {
  if (f.dtype == QLatin1String("zstr")) return f.length;
  if (f.dtype == QLatin1String("i8") || f.dtype == QLatin1String("u8")) return 4;
  if (f.dtype == QLatin1String("u16")) return 5;
  if (f.dtype == QLatin1String("i16")) return 6;
  // The longest is "-2147483648", 11 characters.
  return 11;  // 32-bit values with their sign
}

QString path_or_default(const QString& fname) { return fname.isEmpty() ? env().PATH_SPECCFG : fname; }

// The three series of the default catalogue: id and name.
const std::vector<std::pair<qint64, QString>>& default_series() {
  static const std::vector<std::pair<qint64, QString>> s{
      {0, QStringLiteral("Standard")}, {1, QStringLiteral("Compact")}, {2, QStringLiteral("Heavy-Duty")}};
  return s;
}

// A set in its printed form: {'a', 'b'}.
QString set_text(const QStringList& names) {
  QStringList quoted;
  for (const QString& n : names) quoted << QLatin1Char('\'') + n + QLatin1Char('\'');
  return QLatin1Char('{') + quoted.join(QStringLiteral(", ")) + QLatin1Char('}');
}

struct Line {
  int no;  // 1-based line number in the file
  QString text;
};

// Decodes the file and keeps the lines that are neither blank nor comments.
std::vector<Line> read_lines(const QByteArray& raw, const QString& path) {
  // A byte-order mark stays part of the text (it then spoils the first name).
  // Stateless, so that a sequence cut off at the end of the file is an error
  // rather than held back as the start of more input that never comes.
  QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  const QString text = dec.decode(raw);
  if (dec.hasError()) throw SpecCfgError(QStringLiteral("Spec config \"%1\" is not UTF-8 text").arg(path));

  // "\r\n" must come first in the alternation: otherwise a Windows line end would count as two
  // breaks and the line numbers in messages would run ahead of the file.
  static const QRegularExpression eol(QStringLiteral("\r\n|\r|\n"));
  const QStringList all = text.split(eol);
  std::vector<Line> lines;
  for (int i = 0; i < all.size(); ++i) {
    const QString t = all[i].trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1Char('#'))) continue;
    // The number counts skipped lines too, so a message points at the line an editor shows.
    lines.push_back({i + 1, all[i]});
  }
  return lines;
}

// Empty cells are kept and there is no quoting: a trailing comma adds one more, empty cell, and a
// series name cannot contain a comma.
QStringList split_cells(const QString& line) {
  QStringList cells = line.split(QLatin1Char(','));
  for (QString& c : cells) c = c.trimmed();
  return cells;
}

// A whole number in decimal with an optional sign, nothing else.
bool parse_int(const QString& cell, qint64* out) {
  // \z rather than $, which would also match before a final line feed. At least one digit is
  // required, so an empty cell is refused.
  static const QRegularExpression re(QStringLiteral("\\A[+-]?[0-9]+\\z"));
  if (!re.match(cell).hasMatch()) return false;
  bool ok = false;
  *out = cell.toLongLong(&ok);
  // False for digits that pass the pattern but do not fit 64 bits.
  return ok;
}

// Gathers each unknown name once before throwing, so that a single message lists them all.
void check_header(const Line& header) {
  const QStringList& keys = speccfg_keys();
  QStringList unknown;
  for (const QString& name : split_cells(header.text))
    if (!keys.contains(name) && !unknown.contains(name)) unknown << name;
  if (!unknown.isEmpty()) throw SpecCfgError(QStringLiteral("Incorrect SpecCfg header fields: ") + set_text(unknown));
}

// The n-th cell goes to the n-th column of the fixed column order.
SpecRecord parse_series(const Line& line) {
  const SpecProps& props = speccfg_props();
  const QStringList cells = split_cells(line.text);
  if (cells.size() > qsizetype(props.size()))
    throw SpecCfgError(QStringLiteral("Line %1 of the spec config has %2 cells, more than the %3 columns")
                           .arg(line.no)
                           .arg(cells.size())
                           .arg(props.size()));
  if (cells.size() < qsizetype(props.size())) {
    // A short line would leave the series without values that the spec
    // editor writes into a tool; refuse it rather than guess them.
    QStringList missing;
    // Cells are assigned by position, so the missing columns are the last ones: 30 cells out of 32
    // name columns 31 and 32.
    for (size_t i = size_t(cells.size()); i < props.size(); ++i) missing << props[i].name;
    throw SpecCfgError(QStringLiteral("Line %1 of the spec config has %2 of the %3 columns; missing: %4")
                           .arg(line.no)
                           .arg(cells.size())
                           .arg(props.size())
                           .arg(missing.join(QStringLiteral(", "))));
  }
  SpecRecord rec;
  for (qsizetype i = 0; i < cells.size(); ++i) {
    const SpecProp& p = props[size_t(i)];
    if (p.ctype == SpecType::Text) {
      rec.insert(p.name, cells[i]);
      continue;
    }
    qint64 v = 0;
    if (!parse_int(cells[i], &v))
      throw SpecCfgError(QStringLiteral("Line %1 of the spec config: \"%2\" is not a whole number: '%3'")
                             .arg(line.no)
                             .arg(p.name, cells[i]));
    rec.insert(p.name, v);
  }
  return rec;
}

// Checks the Spec_fldd columns only. A range bounds the number of characters of a text and the
// value of a number; a field without a range is accepted as it is.
void check_ranges(const SpecRecord& rec) {
  for (const FieldDesc& f : tool_mdata::Spec_fldd()) {
    if (!f.range) continue;
    const MdValue* v = rec.find(f.key);
    if (!v) continue;
    if (v->isText()) {
      // Length in characters, not in UTF-16 units.
      if (!f.range->contains(double(v->toText().toUcs4().size())))
        throw SpecCfgError(QStringLiteral("Field \"%1\" string length is out of %2").arg(f.key, f.range->text()));
    } else if (!f.range->contains(double(v->toInt()))) {
      throw SpecCfgError(QStringLiteral("Field \"%1\" is value out of %2").arg(f.key, f.range->text()));
    }
  }
}

#if !defined(Q_OS_WIN)
void report_start_failure(const QString& program, QProcess* proc) {
  std::printf("%s: %s\n", program.toUtf8().constData(), proc->errorString().toUtf8().constData());
  std::fflush(stdout);
}

// Runs the opener with the path as its only argument (no shell in between)
// and reaps it when it ends, without blocking the caller.
void run_opener(const QString& program, const QString& path) {
  // The application object as parent deletes the process object at shutdown if the opener is still
  // running then.
  auto* proc = new QProcess(QCoreApplication::instance());
  proc->setProgram(program);
  proc->setArguments({path});
  QObject::connect(proc, &QProcess::finished, proc, [proc, program](int code, QProcess::ExitStatus st) {
    if (st != QProcess::NormalExit || code != 0) {
      std::printf("%s exited with code %d\n", program.toUtf8().constData(), code);
      std::fflush(stdout);
    }
    // Deferred, because this runs inside a signal of the very object being deleted.
    proc->deleteLater();
  });
  QObject::connect(proc, &QProcess::errorOccurred, proc, [proc, program](QProcess::ProcessError err) {
    if (err != QProcess::FailedToStart) return;  // finished follows the other errors
    report_start_failure(program, proc);
    // A program that failed to start emits no finished signal, so the object has to be released
    // here.
    proc->deleteLater();
  });
  // Started only after both handlers are connected, so that no early failure goes unreported.
  proc->start();
}
#endif

}  // namespace

// The widths 9 and 13 are the lengths of the column names themselves. The order matters: rows are
// parsed by position in this table.
SpecProps make_speccfg_props() {
  SpecProps props{
      {QStringLiteral("Series_ID"), 9, qint64(0), SpecType::Int},
      {QStringLiteral("Series_Name"), LEN_SERIAL_NAME, QString(), SpecType::Text},
      {QStringLiteral("Total_Cal_Num"), 13, qint64(MAX_RNG_CAL_NUM), SpecType::Int},
  };
  for (const FieldDesc& f : tool_mdata::Spec_fldd()) {
    const bool text = f.dtype == QLatin1String("zstr");
    // The wider of name and value sets the column: a u16 field with a 12-character name gets 12,
    // one with a 3-character name gets 5.
    props.push_back(
        {f.key, std::max(int(f.key.size()), value_width(f)), f.default_, text ? SpecType::Text : SpecType::Int});
  }
  return props;
}

const SpecProps& speccfg_props() {
  static const SpecProps props = make_speccfg_props();
  return props;
}

const QStringList& speccfg_keys() {
  static const QStringList keys = [] {
    QStringList k;
    for (const SpecProp& p : speccfg_props()) k << p.name;
    return k;
  }();
  return keys;
}

// The pointer leads into items_, so inserting a new series may invalidate it.
const SpecRecord* SpecCfg::find(qint64 sid) const {
  for (const Item& it : items_)
    if (it.first == sid) return &it.second;
  return nullptr;
}

// Replaces silently when the number exists, which is why the parser tests for duplicates before it
// calls this.
void SpecCfg::insert(qint64 sid, SpecRecord rec) {
  for (Item& it : items_)
    if (it.first == sid) {
      it.second = std::move(rec);
      return;
    }
  items_.emplace_back(sid, std::move(rec));
}

QList<qint64> SpecCfg::ids() const {
  QList<qint64> out;
  for (const Item& it : items_) out << it.first;
  return out;
}

SpecCfg load_speccfg_csv(const QString& fname) {
  const QString path = path_or_default(fname);
  const utils::FileRead file = utils::read_regular_file(path, utils::SZB_CATALOGUE_MAX);
  // Tested before ok() so that a missing file gets its own message.
  if (!file.exists)
    throw SpecCfgError(QStringLiteral("Cannot open spec config \"%1\": No such file or directory").arg(path));
  if (!file.ok()) throw SpecCfgError(QStringLiteral("Cannot read spec config \"%1\": %2").arg(path, file.error));
  return parse_speccfg(file.data, path);
}

SpecCfg parse_speccfg(const QByteArray& raw, const QString& path) {
  const std::vector<Line> lines = read_lines(raw, path);
  if (lines.empty()) throw SpecCfgError(QStringLiteral("Spec config \"%1\" has no header line").arg(path));
  // The header is not a series, hence the - 1; the empty check above keeps it from wrapping
  // around. With the limit of 1000, 1001 kept lines pass and 1002 are refused. A header alone
  // gives an empty catalogue.
  if (lines.size() - 1 > size_t(SPECCFG_SERIES_MAX))
    throw SpecCfgError(QStringLiteral("Spec config \"%1\" lists %2 series, more than the limit of %3")
                           .arg(path)
                           .arg(lines.size() - 1)
                           .arg(SPECCFG_SERIES_MAX));
  check_header(lines.front());

  SpecCfg result;
  for (size_t i = 1; i < lines.size(); ++i) {
    SpecRecord rec = parse_series(lines[i]);
    // Present in every record, since parse_series refuses a line that does not fill all columns.
    const qint64 sid = rec.value(QStringLiteral("Series_ID")).toInt();
    if (result.contains(sid)) throw SpecCfgError(QStringLiteral("Duplicate Series_ID(%1)").arg(sid));
    // A tool written from the catalogue carries its series' number.
    rec.insert(QStringLiteral("Type_Num"), sid);
    // This column is not one of the Spec_fldd fields that check_ranges goes through, so its range
    // of 1 to 4 is tested here.
    if (!RNG_CAL_NUM.contains(double(rec.value(QStringLiteral("Total_Cal_Num")).toInt())))
      throw SpecCfgError(QStringLiteral("Field \"Total_Cal_Num\" value is out of ") + RNG_CAL_NUM.text());
    // Comes after Type_Num is set, so that the record is checked in the form in which it is
    // stored.
    check_ranges(rec);
    result.insert(sid, std::move(rec));
  }
  return result;
}

void create_speccfg_csv(const QString& fname) {
  const QString path = path_or_default(fname);
  const SpecProps& props = speccfg_props();
  // Builds one line from a function giving each column's text; header and series share it, so
  // their columns line up. Padding goes on the left, such as eight spaces before "0" for
  // Series_ID, and the reader trims it off. A text longer than its column is not cut.
  auto line = [&](auto cell_of) {
    QStringList cells;
    for (const SpecProp& p : props) cells << cell_of(p).rightJustified(p.size, QLatin1Char(' '));
    return cells.join(QLatin1Char(',')) + QLatin1Char('\n');
  };
  QString text = line([](const SpecProp& p) { return p.name; });
  for (const auto& [sid, name] : default_series()) {
    // The init captures turn the structured bindings into ordinary variables, since C++17 does not
    // let a lambda capture the bindings themselves.
    text += line([&, sid = sid, name = name](const SpecProp& p) {
      if (p.name == QLatin1String("Series_ID")) return QString::number(sid);
      if (p.name == QLatin1String("Series_Name")) return name;
      return p.default_.toText();
    });
  }
  // Writes to a temporary file that replaces the target only on commit(), so a failure leaves the
  // previous catalogue intact.
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly))
    throw SpecCfgError(QStringLiteral("Cannot write spec config \"%1\": %2").arg(path, f.errorString()));
  // The result needs no test here: QSaveFile remembers a write error and commit() then fails.
  f.write(text.toUtf8());
  if (!f.commit()) throw SpecCfgError(QStringLiteral("Cannot write spec config \"%1\": %2").arg(path, f.errorString()));
}

// How a failure is reported depends on the platform. Windows throws at once; on macOS and Linux
// the opener runs on after the return, so its failures are only printed to standard output.
void open_speccfg_csv(const QString& fname) {
  // An absolute path never reads as an option of the opener.
  const QString path = QFileInfo(path_or_default(fname)).absoluteFilePath();
#if defined(Q_OS_WIN)
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
    throw SpecCfgError(QStringLiteral("Cannot open \"%1\"").arg(path));
#elif defined(Q_OS_MACOS)
  run_opener(QStringLiteral("open"), path);
#elif defined(Q_OS_LINUX)
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  // A missing opener is not thrown as an error: the operator gets a hint on standard output and
  // the call returns normally.
  if (opener.isEmpty()) {
    std::printf("%s\n", QStringLiteral("xdg-open 不存在, 請安裝 xdg-utils 套件").toUtf8().constData());
    std::fflush(stdout);
    return;
  }
  run_opener(opener, path);
#else
  (void)path;
  throw SpecCfgError(QStringLiteral("不支援的系統: ") + QSysInfo::kernelType());
#endif
}

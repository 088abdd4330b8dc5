/*
 * Feeds arbitrary bytes to the program's parsers and writers and checks what must hold for any
 * input, chiefly that accepted data writes back to something that reads the same. A target returns
 * 0 for input it accepts and for a refusal it expects. A property that fails goes to broken(),
 * which ends the process, and an exception that a target does not catch ends the run as well.
 * Targets that need several values cut them out of the one input, by a leading byte, separators or
 * JSON members. Only function-local statics outlive a call: the quiet host, the table list, the
 * application object and the target list.
 */
#include "fuzz_targets.h"

#include "base/jsonconf.h"
#include "catalogue/speccfg.h"
#include "i18n/strfmt.h"
#include "link/conn.h"
#include "link/mdata.h"
#include "link/tool_ccmd.h"
#include "link/tool_conn_manager.h"
#include "link/tool_mdata.h"
#include "records/calreport.h"
#include "records/history.h"
#include "records/import.h"
#include "records/paramset.h"
#include "utils/safefile.h"
#include "views/debugcon.h"

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QString>
#include <QVariantMap>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace fuzz {

namespace {

// Makes a deep copy, so the result does not depend on the fuzzer's buffer staying alive.
QByteArray bytes(const std::uint8_t* data, std::size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Aborts instead of throwing, because several calls stand inside try blocks whose handlers would
// take an exception for an ordinary refusal. Being noreturn, it also lets callers go on without a
// return after it.
[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

// A host that logs nowhere: the fuzz runs measure the parsers, not the log.
ConnDumper& quiet_host() {
  // Built once, with its sinks emptied before anyone can use it. Since all inputs share this host,
  // frames() makes a new Conn for each input, so that no fragment of one input is joined to the
  // next.
  static ConnDumper host = [] {
    ConnDumper h(QStringLiteral("Fuzz"), 0);
    h.use_sinks({});
    return h;
  }();
  return host;
}

}  // namespace

int frames(const std::uint8_t* data, std::size_t size) {
  const QByteArray in = bytes(data, size);
  // The splitter alone: what it cuts, keeps and refuses is the input again.
  const FrameCut cut = cut_frames(in);
  // Collects the accepted frames in order; with the remainder added after the loop it must equal
  // the input byte for byte.
  QByteArray again;
  for (const QByteArray& f : cut.frames) {
    again += f;
    // The splitter checks preamble, length and checksum; frames of 6 and 7
    // bytes (length field 0 or 1) pass it, and parse_ccmd refuses them as
    // too short, as the manager does by dropping the connection.
    try {
      const tool_ccmd::Ccmd c = tool_ccmd::parse_ccmd(f);
      if (f.size() < tool_ccmd::FRAME_MIN_SIZE) broken("parse_ccmd took a frame below the least size");
      // Six bytes of a frame are not body, so a 10-byte frame must give a body of 4.
      if (c.body.size() != f.size() - 6) broken("parse_ccmd body size");
    } catch (const tool_ccmd::FrameError&) {
      if (f.size() >= tool_ccmd::FRAME_MIN_SIZE) broken("parse_ccmd refused a frame that cut_frames accepted");
    }
  }
  // The remainder is in one of two places: an unfinished frame in tail when there is no error, the
  // damaged bytes in bad when there is one.
  again += cut.error.isEmpty() ? cut.tail : cut.bad;
  if (again != in) broken("cut_frames lost or invented bytes");
  // The sum above leaves tail out when there is an error, so bytes kept there as well would go
  // unnoticed without this check.
  if (!cut.error.isEmpty() && !cut.tail.isEmpty()) broken("a damaged stream kept a tail");
  // parse_ccmd on the whole input: a frame or a clear refusal.
  try {
    // The result does not matter here. Only FrameError counts as a refusal; any other exception
    // leaves the target and ends the run.
    tool_ccmd::parse_ccmd(in);
  } catch (const tool_ccmd::FrameError&) {
  }
  // Reassembly over several reads: the first byte gives the read size.
  if (size > 1) {
    // Gives reads of 1 to 64 bytes: a first byte of 130 gives 130 % 64 = 2, so a step of 3. The
    // stream itself starts at index 1, which is why size must be above 1.
    const qsizetype step = 1 + data[0] % 64;
    auto conn = std::make_shared<Conn>(&quiet_host(), QStringLiteral("127.0.0.1:1"), nullptr);
    // The last element of the returned list is the rest to keep, not a frame. It is appended even
    // when empty, so that a complete frame is never taken for the rest; after an error it is
    // empty, which drops the damaged bytes.
    const ConnDumper::Splitter splitter = [](const ConnPtr&, const QByteArray& d) {
      FrameCut c = cut_frames(d);
      QList<QByteArray> out = std::move(c.frames);
      out.append(c.error.isEmpty() ? c.tail : QByteArray());
      return out;
    };
    // mid() stops at the end of the input, so the last read may be shorter than step.
    for (qsizetype at = 1; at < in.size(); at += step) {
      conn->rtime = double(at);  // never older than the join expiry
      const SplitResult r = quiet_host().split_raw(conn, in.mid(at, step), splitter);
      // The rest has to be put back on the connection here, between the calls; otherwise a frame
      // spread over two reads could not be completed. An empty rest clears the old fragment, so
      // that it is not joined again.
      if (r.rest.isEmpty()) conn->frag.reset();
      else conn->frag = ConnFrag{conn->rtime, r.rest};
      // The bound is the largest 16-bit length, 65535, plus the 6 bytes a frame has at length 0,
      // so 65541. More than that would already hold a complete frame or a damaged one.
      if (r.rest.size() > 0xffff + 6) broken("reassembly kept more than one frame");
    }
  }
  return 0;
}

// The first byte picks the record layout and the others are the record, so an empty input has
// nothing to test.
int mdata(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Holds 13 tables, so a first byte of 15 picks index 2, ID6_Mt_fldd. Adding or moving a table
  // changes which layout a stored input exercises.
  static const std::vector<const FieldTable*> tables = [] {
    std::vector<const FieldTable*> t{&tool_mdata::ID2_Sys_fldd(), &tool_mdata::Spec_fldd(), &tool_mdata::ID6_Mt_fldd()};
    for (MemData* md :
         {&tool_ccmd::authen_md(), &tool_ccmd::authen_req_md(), &tool_ccmd::c_read_args_md(),
          &tool_ccmd::c_write_rsp_md(), &tool_ccmd::rt_inf_md(), &tool_ccmd::cali_task_md(), &tool_ccmd::cali_meas_md(),
          &tool_ccmd::cali_proc_md(), &tool_ccmd::cali_proc_stop_md(), &tool_ccmd::ctrl_md()})
      t.push_back(&md->table());
    return t;
  }();
  const FieldTable& table = *tables[data[0] % tables.size()];
  const QByteArray raw = bytes(data + 1, size - 1);
  MemData md(table);
  // Taken before the load to show that a refused load is all or nothing: no field may have changed
  // when loads throws.
  const MdMap before = md.to_map();
  try {
    md.loads(raw);
  } catch (const MdError&) {
    // Too short a buffer is the only accepted reason for a refusal. A longer one must load.
    if (raw.size() >= md.calc_size()) broken("loads refused a buffer long enough");
    if (!(md.to_map() == before)) broken("a refused load changed values");
    return 0;
  }
  if (raw.size() < md.calc_size()) broken("loads took a short buffer");
  const MdMap got = md.to_map();
  // What was decoded encodes back to a record that decodes the same.
  QByteArray enc;
  try {
    enc = md.dumps();
  } catch (const MdError&) {
    return 0;  // a decoded text that no longer fits its field: refused, not a fault
  }
  if (enc.size() != md.calc_size()) broken("dumps size");
  MemData again(table);
  // Stands outside any try on purpose of the check: bytes that dumps has just produced must load,
  // and an MdError here ends the run.
  again.loads(enc);
  // The reference is enc and not raw, since raw may be longer than the record.
  if (!(again.dumps() == enc)) broken("dumps(loads(dumps)) differs");
  (void)got;
  return 0;
}

int speccfg(const std::uint8_t* data, std::size_t size) {
  try {
    const SpecCfg cfg = parse_speccfg(bytes(data, size), QStringLiteral("fuzz.cfg"));
    if (cfg.size() > SPECCFG_SERIES_MAX) broken("too many series accepted");
    // The map key must agree with the record's own fields. A value that is not a number reads as 0
    // here, so it fails these checks for any series but 0.
    for (const auto& [sid, rec] : cfg) {
      if (rec.value(QStringLiteral("Series_ID")).toInt() != sid) broken("series key");
      if (rec.value(QStringLiteral("Type_Num")).toInt() != sid) broken("Type_Num not the Series_ID");
      const qint64 n = rec.value(QStringLiteral("Total_Cal_Num")).toInt();
      if (n < MIN_RNG_CAL_NUM || n > MAX_RNG_CAL_NUM) broken("Total_Cal_Num out of range accepted");
    }
  } catch (const SpecCfgError&) {
  }
  return 0;
}

// Text that does not parse is a normal outcome and ends the target. After a successful parse,
// every later failure is an error.
int jsonconf(const std::uint8_t* data, std::size_t size) {
  JsonConf::json rec;
  try {
    rec = JsonConf::parse(bytes(data, size));
  } catch (const std::exception&) {
    return 0;
  }
  if (!rec.is_object()) broken("parse gave no object");
  // Merged over the defaults, saved and read back: the same record.
  JsonConf::json merged = {{"series", nullptr}};
  // Keys of the input win over the default: {"n":1} becomes a record with series null and n 1,
  // while an input with its own series replaces the null.
  for (auto& [k, v] : rec.items()) merged[k] = v;
  const QByteArray text = JsonConf::dumps(merged);
  JsonConf::json back;
  try {
    back = JsonConf::parse(text);
  } catch (const std::exception&) {
    broken("a saved record does not load");
  }
  // Compares the values, not the text, so the layout of the input file plays no part.
  if (back != merged) broken("save and load differ");
  return 0;
}

int strfmt(const std::uint8_t* data, std::size_t size) {
  const QByteArray in = bytes(data, size);
  // The text to format ends at the first zero byte and the value lines follow it. Without a zero
  // byte the whole input is text and only the two converters below are defined.
  const qsizetype cut = in.indexOf('\0');
  const QString text = QString::fromUtf8(cut < 0 ? in : in.left(cut));
  QVariantMap values;
  if (cut >= 0) {
    // "name=value" lines; a value starting with "#" is a whole number.
    for (const QByteArray& line : in.mid(cut + 1).split('\n')) {
      // Splits at the first "=", so "a=b=c" sets a to "b=c". "n=#12" sets n to the number 12, and
      // "n=#x" sets it to 0, as toLongLong gives for text that is no number.
      const qsizetype eq = line.indexOf('=');
      if (eq < 0) continue;
      const QString name = QString::fromUtf8(line.left(eq));
      const QByteArray v = line.mid(eq + 1);
      if (v.startsWith('#')) values.insert(name, v.mid(1).toLongLong());
      else values.insert(name, QString::fromUtf8(v));
    }
  }
  // The converters go in after the input's values, so a line such as "up=x" cannot replace them.
  values.insert(QStringLiteral("up"), strconv([](const QVariant& v) { return v.toString().toUpper(); }));
  // This converter throws whenever it is called. Nothing here catches, so strfmtd must deal with
  // the exception itself.
  values.insert(QStringLiteral("boom"), strconv([](const QVariant&) -> QString { throw std::runtime_error("boom"); }));
  const QString out = strfmtd(text, values);
  // Without placeholders (no "{"), the text comes back unchanged.
  if (!text.contains(QLatin1Char('{')) && out != text) broken("text without placeholders changed");
  return 0;
}

int history(const std::uint8_t* data, std::size_t size) {
  QString error;
  const QStringList hist = parse_history(bytes(data, size), &error);
  // An error must come with an empty list. The reverse is not asked: an empty list without an
  // error is a valid result.
  if (!error.isEmpty() && !hist.isEmpty()) broken("a refused history gave entries");
  // What was read writes back to a file that reads the same.
  if (!hist.isEmpty() && parse_history(history_json(hist).toUtf8()) != hist) broken("history does not read back");
  return 0;
}

namespace {

// Both reads in paramset() get this same string, so a difference between them can only come from
// the text.
constexpr const char* FUZZ_PROGRAM = "9.9.9.9";

// Reads back what csv_bytes wrote: quoted fields with doubled quotes, rows
// ended by CR LF.
QList<QStringList> read_csv(const QByteArray& bytes) {
  // The mark is three bytes long and is cut off before decoding, so it does not become part of the
  // first cell.
  if (!bytes.startsWith("\xEF\xBB\xBF")) broken("csv without its byte order mark");
  const QString text = QString::fromUtf8(bytes.mid(3));
  QList<QStringList> rows;
  QStringList row;
  QString cell;
  bool quoted = false;
  // Inside quotes, commas and line breaks are plain cell text and a doubled quote stands for one:
  // "a""b",c and CR LF give one row with the cells a"b and c. Outside quotes, a comma ends a cell
  // and CR LF ends a row.
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quoted) {
      if (c != QLatin1Char('"')) cell += c;
      else if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) cell += text[++i];
      else quoted = false;
    } else if (c == QLatin1Char('"')) {
      if (!cell.isEmpty()) broken("csv quote inside an unquoted cell");
      quoted = true;
    } else if (c == QLatin1Char(',')) {
      row.append(cell);
      cell.clear();
    } else if (c == QLatin1Char('\r')) {
      if (i + 1 >= text.size() || text[i + 1] != QLatin1Char('\n')) broken("csv CR outside quotes not before LF");
      row.append(cell);
      cell.clear();
      rows.append(row);
      row.clear();
      // Steps over the LF already checked above; otherwise the next round would report it as a
      // line feed without CR.
      ++i;
    } else if (c == QLatin1Char('\n')) {
      broken("csv line feed outside quotes without CR");
    } else {
      cell += c;
    }
  }
  if (quoted) broken("csv quote left open");
  // A finished row leaves both empty, so anything still here was not closed by CR LF.
  if (!row.isEmpty() || !cell.isEmpty()) broken("csv last row without its line end");
  return rows;
}

records::ojson parse_json(const std::uint8_t* data, std::size_t size) {
  const QByteArray in = bytes(data, size);
  // The nesting depth is checked before the parser runs. Too deep an input gives null, and
  // malformed text gives a discarded value instead of an exception; neither is an object, so
  // calreport() stops at its first test.
  if (!utils::json_depth_error(in).isEmpty()) return records::ojson();
  return records::ojson::parse(in.constBegin(), in.constEnd(), nullptr, false);
}

// A member as the window reads the history's parameters: null when absent.
records::ojson member_of(const records::ojson& o, const char* key) {
  // A value that is not an object also gives null, so array elements of any type can be passed in
  // unchecked.
  if (!o.is_object()) return nullptr;
  const auto it = o.find(key);
  return it == o.end() ? records::ojson(nullptr) : *it;
}

qint64 whole_of(const records::ojson& o, const char* key) {
  const records::ojson v = member_of(o, key);
  // An unsigned number above INT64_MAX, such as 9223372036854775808, counts as absent and gives 0;
  // converted, it would turn negative.
  if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
    return v.get<qint64>();
  return 0;
}

QStringList cells_of(const records::ojson& o, const char* key) {
  QStringList out;
  const records::ojson v = member_of(o, key);
  if (v.is_array())
    for (const auto& t : v) out.append(records::json_cell(t));
  return out;
}

// Drawing needs a GUI application; the replay test has one already.
void ensure_gui() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  // Must be set before the application object is built, because Qt chooses its platform plugin in
  // the constructor.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // QGuiApplication keeps referring to argc and argv, so they have to live as long as it does,
  // hence static.
  static int argc = 1;
  static char name[] = "fuzz";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  (void)app;
}

}  // namespace

int paramset(const std::uint8_t* data, std::size_t size) {
  const QString program = QString::fromLatin1(FUZZ_PROGRAM);
  const paramset::Checked c = paramset::from_text(bytes(data, size), program);
  // Equal answers mean both or neither is present. Exactly one must be, since the lines below rely
  // on it before they dereference the set.
  if (c.set.has_value() == c.problem.has_value()) broken("a set must be either read or refused");
  if (c.problem && c.problem->ent.isEmpty()) broken("a refusal without its message key");
  if (!c.set) return 0;
  // What was accepted writes back to a file that reads the same.
  const QByteArray text = paramset::to_text(*c.set);
  const paramset::Checked again = paramset::from_text(text, program);
  if (!again.set) broken("a written set does not read back");
  if (paramset::to_text(*again.set) != text) broken("a set reads back different");
  // Its file name stays one name inside its tool folder.
  const QString name = paramset::file_name(*c.set);
  if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || !paramset::is_set_file_name(name))
    broken("a set file name that is not one file name");
  const QString dir = paramset::tool_dir(QStringLiteral("/data"), c.set->serial);
  // "/data/backups/" is 14 characters long, so mid(14) is the tool's folder name. It comes from a
  // serial in the input and must stay a single name, with no slash and not "." or "..", or backups
  // would land elsewhere.
  if (!dir.startsWith(QStringLiteral("/data/backups/")) || dir.mid(14).contains(QLatin1Char('/')) ||
      dir.mid(14) == QLatin1String("..") || dir.mid(14) == QLatin1String("."))
    broken("a tool folder outside backups");
  return 0;
}

int journal(const std::uint8_t* data, std::size_t size) {
  const records::HistoryRead r = records::parse_history(bytes(data, size));
  // Only bytes are parsed here, with no file to open, so bad lines may show up in skipped but not
  // as an error.
  if (!r.error.isEmpty()) broken("parse_history reports a file error");
  // Every entry read writes a line that reads back as the same line.
  QByteArray lines;
  for (const records::HistoryEntry& e : r.entries) {
    const QByteArray line = records::history_line(e);
    // Entries are separated by line breaks, so one inside a line would split the entry in two when
    // read back.
    if (line.contains('\n') || line.contains('\r')) broken("a history line holds a line break");
    lines += line + '\n';
  }
  const records::HistoryRead again = records::parse_history(lines);
  // The equal count also keeps the index into again.entries below in range.
  if (again.skipped != 0 || again.entries.size() != r.entries.size()) broken("written history lines do not read back");
  for (qsizetype i = 0; i < r.entries.size(); ++i)
    if (records::history_line(again.entries[i]) != records::history_line(r.entries[i]))
      broken("a history line reads back different");
  return 0;
}

int csv(const std::uint8_t* data, std::size_t size) {
  QList<QStringList> rows;
  // Byte 0x1E separates rows and 0x1F cells, so a, 0x1F, b, 0x1E, c gives the rows [a, b] and [c].
  // Commas, quotes and line breaks stay free to appear inside cells. An empty input is one row
  // with one empty cell.
  for (const QByteArray& r : bytes(data, size).split('\x1e')) {
    QStringList row;
    for (const QByteArray& c : r.split('\x1f')) row.append(QString::fromUtf8(c));
    rows.append(row);
  }
  const QByteArray out = records::csv_bytes(rows);
  const QList<QStringList> back = read_csv(out);
  if (back.size() != rows.size()) broken("csv row count differs");
  for (qsizetype i = 0; i < rows.size(); ++i) {
    // Every cell reads back as written, a formula-like one made text.
    QStringList safe;
    // The writer may change a cell only in the way csv_safe does, so that is what the file is
    // compared with.
    for (const QString& c : rows[i]) safe.append(records::csv_safe(c));
    if (back[i] != safe) broken("a csv row reads back different");
    // Checks the first character separately: the comparison above uses csv_safe on both sides and
    // would still pass if csv_safe left such cells alone.
    for (const QString& c : back[i])
      if (!c.isEmpty() && QStringLiteral("=+-@\t\r").contains(c[0])) broken("a csv cell a spreadsheet would run");
  }
  return 0;
}

int calreport(const std::uint8_t* data, std::size_t size) {
  const records::ojson doc = parse_json(data, size);
  if (!doc.is_object()) return 0;
  records::CalReportInput in;
  in.tool.sn = records::json_cell(member_of(doc, "sn"));
  in.tool.model = records::json_cell(member_of(doc, "model"));
  in.tool.series_name = records::json_cell(member_of(doc, "series_name"));
  in.tool.tor_lo = records::json_cell(member_of(doc, "tor_lo"));
  in.tool.tor_hi = records::json_cell(member_of(doc, "tor_hi"));
  // Set only when present, so that an input without it exercises the default of CalReportInput.
  if (const records::ojson tol = member_of(doc, "tol_pct"); !tol.is_null()) in.tol_pct = records::json_cell(tol);
  if (const records::ojson s = member_of(doc, "series"); s.is_number_integer())
    in.tool.series = whole_of(doc, "series");
  // A fixed time, so that the same input gives the same report on every run.
  in.header.printed = QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5));
  const records::ojson points = member_of(doc, "points");
  if (points.is_array())
    for (const auto& p : points) {
      records::CalPointInput pt;
      pt.point = int(whole_of(p, "point"));
      pt.speed = whole_of(p, "speed");
      pt.target = records::json_cell(member_of(p, "target_torque"));
      pt.torques = cells_of(p, "torques");
      pt.adcs = cells_of(p, "adcs");
      pt.avg_adc = records::json_cell(member_of(p, "average_adc"));
      in.points.append(pt);
    }
  if (const records::ojson run = member_of(doc, "run"); run.is_object()) {
    records::CalRunInput r;
    r.time = in.header.printed;
    r.count = whole_of(run, "count");
    r.torque = records::json_cell(member_of(run, "torque"));
    r.speed = whole_of(run, "speed");
    const records::ojson steps = member_of(run, "runs");
    if (steps.is_array())
      for (const auto& s : steps) r.runs.append({int(whole_of(s, "err")), int(whole_of(s, "adc"))});
    in.run = r;
  }
  const records::CalReport rep = records::build_cal_report(in);
  // The report may leave points out but not add any.
  if (rep.points.size() > in.points.size()) broken("the report invented points");
  // Equal point numbers may follow each other; only a rise is an error.
  for (qsizetype i = 1; i < rep.points.size(); ++i)
    if (rep.points[i - 1].point < rep.points[i].point) broken("report points not highest first");
  for (const records::CalPointRow& row : rep.points)
    if (!records::milli_of(row.target) || *records::milli_of(row.target) <= 0) broken("a row with no target");
  // Drawn as the operator sees it: the first page and the last.
  ensure_gui();
  QImage img(105, 149, QImage::Format_RGB32);
  // Declared after the image, so it is destroyed first; a painter must not outlive the device it
  // paints on.
  QPainter painter(&img);
  // Draws page 0 and returns the number of pages. With 3 pages the second call draws index 2; with
  // one page the first is also the last.
  const int pages = records::draw_cal_report_page(painter, rep, QRectF(0, 0, 105, 149), 0);
  if (pages < 1) broken("a report without pages");
  if (pages > 1) records::draw_cal_report_page(painter, rep, QRectF(0, 0, 105, 149), pages - 1);
  return 0;
}

int history_import(const std::uint8_t* data, std::size_t size) {
  // Small line limit, so that the fuzzer reaches the too-long path.
  constexpr qint64 max_line = 512;
  QByteArray in = bytes(data, size);
  // QBuffer works on in itself, not on a copy, so in must stay alive and unchanged while lines are
  // read.
  QBuffer buf(&in);
  buf.open(QIODevice::ReadOnly);
  qint64 seen = 0;
  const records::ImportCount n = records::read_history_lines(
      buf,
      [&](const records::HistoryEntry& e) {
        ++seen;
        // What is imported is written back the same way it was read.
        const QByteArray line = records::history_line(e);
        const auto again = records::history_from_line(line);
        if (!again || records::history_line(*again) != line) broken("an imported entry does not read back");
      },
      max_line);
  if (seen != n.imported) broken("the imported count is not what the sink got");
  // Counts the lines the reader has to account for. Blank lines count for nothing unless they are
  // over the limit: 512 spaces add none, 600 spaces add one. The empty piece after a final line
  // feed adds none either.
  qint64 lines = 0;
  for (const QByteArray& l : in.split('\n'))
    if (!l.trimmed().isEmpty() || l.size() > max_line) ++lines;
  if (n.imported + n.skipped != lines) broken("a line was neither imported nor skipped");
  return 0;
}

// A new target has to be added here as well to be found by name. The list is built on the first
// call, and the reference stays valid from then on.
const std::vector<Target>& targets() {
  static const std::vector<Target> t{{"frames", frames},
                                     {"mdata", mdata},
                                     {"speccfg", speccfg},
                                     {"jsonconf", jsonconf},
                                     {"strfmt", strfmt},
                                     {"history", history},
                                     {"paramset", paramset},
                                     {"journal", journal},
                                     {"csv", csv},
                                     {"calreport", calreport},
                                     {"history_import", history_import}};
  return t;
}

}  // namespace fuzz

#include "fuzz_targets.h"

#include "base/jsonconf.h"
#include "catalogue/speccfg.h"
#include "i18n/strfmt.h"
#include "link/conn.h"
#include "link/mdata.h"
#include "link/tool_ccmd.h"
#include "link/tool_conn_manager.h"
#include "link/tool_mdata.h"
#include "records/import.h"
#include "views/debugcon.h"

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace fuzz {

namespace {

QByteArray bytes(const std::uint8_t* data, std::size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

// A host that logs nowhere: the fuzz runs measure the parsers, not the log.
ConnDumper& quiet_host() {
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
  QByteArray again;
  for (const QByteArray& f : cut.frames) {
    again += f;
    // The splitter checks preamble, length and checksum; frames of 6 and 7
    // bytes (length field 0 or 1) pass it, and parse_ccmd refuses them as
    // too short, as the manager does by dropping the connection.
    try {
      const tool_ccmd::Ccmd c = tool_ccmd::parse_ccmd(f);
      if (f.size() < tool_ccmd::FRAME_MIN_SIZE) broken("parse_ccmd took a frame below the least size");
      if (c.body.size() != f.size() - 6) broken("parse_ccmd body size");
    } catch (const tool_ccmd::FrameError&) {
      if (f.size() >= tool_ccmd::FRAME_MIN_SIZE) broken("parse_ccmd refused a frame that cut_frames accepted");
    }
  }
  again += cut.error.isEmpty() ? cut.tail : cut.bad;
  if (again != in) broken("cut_frames lost or invented bytes");
  if (!cut.error.isEmpty() && !cut.tail.isEmpty()) broken("a damaged stream kept a tail");
  // parse_ccmd on the whole input: a frame or a clear refusal.
  try {
    tool_ccmd::parse_ccmd(in);
  } catch (const tool_ccmd::FrameError&) {
  }
  // Reassembly over several reads: the first byte gives the read size.
  if (size > 1) {
    const qsizetype step = 1 + data[0] % 64;
    auto conn = std::make_shared<Conn>(&quiet_host(), QStringLiteral("127.0.0.1:1"), nullptr);
    const ConnDumper::Splitter splitter = [](const ConnPtr&, const QByteArray& d) {
      FrameCut c = cut_frames(d);
      QList<QByteArray> out = std::move(c.frames);
      out.append(c.error.isEmpty() ? c.tail : QByteArray());
      return out;
    };
    for (qsizetype at = 1; at < in.size(); at += step) {
      conn->rtime = double(at);  // never older than the join expiry
      const SplitResult r = quiet_host().split_raw(conn, in.mid(at, step), splitter);
      if (r.rest.isEmpty()) conn->frag.reset();
      else conn->frag = ConnFrag{conn->rtime, r.rest};
      if (r.rest.size() > 0xffff + 6) broken("reassembly kept more than one frame");
    }
  }
  return 0;
}

int mdata(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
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
  const MdMap before = md.to_map();
  try {
    md.loads(raw);
  } catch (const MdError&) {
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
  again.loads(enc);
  if (!(again.dumps() == enc)) broken("dumps(loads(dumps)) differs");
  (void)got;
  return 0;
}

int speccfg(const std::uint8_t* data, std::size_t size) {
  try {
    const SpecCfg cfg = parse_speccfg(bytes(data, size), QStringLiteral("fuzz.cfg"));
    if (cfg.size() > SPECCFG_SERIES_MAX) broken("too many series accepted");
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
  for (auto& [k, v] : rec.items()) merged[k] = v;
  const QByteArray text = JsonConf::dumps(merged);
  JsonConf::json back;
  try {
    back = JsonConf::parse(text);
  } catch (const std::exception&) {
    broken("a saved record does not load");
  }
  if (back != merged) broken("save and load differ");
  return 0;
}

int strfmt(const std::uint8_t* data, std::size_t size) {
  const QByteArray in = bytes(data, size);
  const qsizetype cut = in.indexOf('\0');
  const QString text = QString::fromUtf8(cut < 0 ? in : in.left(cut));
  QVariantMap values;
  if (cut >= 0) {
    // "name=value" lines; a value starting with "#" is a whole number.
    for (const QByteArray& line : in.mid(cut + 1).split('\n')) {
      const qsizetype eq = line.indexOf('=');
      if (eq < 0) continue;
      const QString name = QString::fromUtf8(line.left(eq));
      const QByteArray v = line.mid(eq + 1);
      if (v.startsWith('#')) values.insert(name, v.mid(1).toLongLong());
      else values.insert(name, QString::fromUtf8(v));
    }
  }
  values.insert(QStringLiteral("up"), strconv([](const QVariant& v) { return v.toString().toUpper(); }));
  values.insert(QStringLiteral("boom"), strconv([](const QVariant&) -> QString { throw std::runtime_error("boom"); }));
  const QString out = strfmtd(text, values);
  // Without placeholders (no "{"), the text comes back unchanged.
  if (!text.contains(QLatin1Char('{')) && out != text) broken("text without placeholders changed");
  return 0;
}

int history(const std::uint8_t* data, std::size_t size) {
  QString error;
  const QStringList hist = parse_history(bytes(data, size), &error);
  if (!error.isEmpty() && !hist.isEmpty()) broken("a refused history gave entries");
  // What was read writes back to a file that reads the same.
  if (!hist.isEmpty() && parse_history(history_json(hist).toUtf8()) != hist) broken("history does not read back");
  return 0;
}

int history_import(const std::uint8_t* data, std::size_t size) {
  // Small line limit, so that the fuzzer reaches the too-long path.
  constexpr qint64 max_line = 512;
  QByteArray in = bytes(data, size);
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
  qint64 lines = 0;
  for (const QByteArray& l : in.split('\n'))
    if (!l.trimmed().isEmpty() || l.size() > max_line) ++lines;
  if (n.imported + n.skipped != lines) broken("a line was neither imported nor skipped");
  return 0;
}

const std::vector<Target>& targets() {
  static const std::vector<Target> t{{"frames", frames},
                                     {"mdata", mdata},
                                     {"speccfg", speccfg},
                                     {"jsonconf", jsonconf},
                                     {"strfmt", strfmt},
                                     {"history", history},
                                     {"history_import", history_import}};
  return t;
}

}  // namespace fuzz

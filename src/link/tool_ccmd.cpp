#include "link/tool_ccmd.h"

#include "link/tool_mdata.h"
#include "utils/utils.h"

#include <QDate>
#include <QTime>

namespace tool_ccmd {

namespace {

// One row feeds both calid_names and calid_ents, so a new calibration id needs a line in
// calid_rows only.
struct CalidRow {
  int id;
  const char* name;  // log name
  const char* ent;   // glossary key, empty for ids never shown
};

const CalidRow calid_rows[] = {
    {CALI_MODE, "開啟校正模式", ""},
    {CALI_LEVER_FULL, "壓版全壓校正", "LEVER_FULL"},
    {CALI_LEVER_LOOSEN, "壓版放開校正", "LEVER_LOOSEN"},
    {CALI_PUSH_FULL, "下壓全壓校正", "PUSH_FULL"},
    {CALI_PUSH_LOOSEN, "下壓放開校正", "PUSH_LOOSEN"},
    {CALI_PWM, "轉速PWM", "SP_PWM"},
    {CALI_MEAS, "校正計算", "CALI_MEAS"},
    {CALI_PROC, "校正行程", "CALI_PROC"},
    {CALI_PROC_STOP, "校正行程停止", ""},
    {CALI_MODE_END, "關閉校正模式", ""},
};

struct ErrRow {
  int code;
  const char* ent;
};

// The PC's own timeout codes 254 and 255 have no row, so fent_calerr_ent returns an empty string
// for them.
const ErrRow cali_err_rows[] = {
    {ERR_CALI_MEAS_ADC4080, "ERR_CALI_MEAS_ADC4080"},
    {ERR_CALI_MEAS_ADC15, "ERR_CALI_MEAS_ADC15"},
    {ERR_CALI_MEAS_MORE_THAN_PREV, "ERR_CALI_MEAS_MORE_THAN_PREV"},
    {ERR_CALI_MEAS_CAL_NUM_OVERRNG, "ERR_CALI_MEAS_CAL_NUM_OVERRNG"},
    {ERR_CALI_TASK_PRESS_500_3500, "ERR_CALI_TASK_PRESS_500_3500"},
    {ERR_CALI_TASK_RELEASE_500_3500, "ERR_CALI_TASK_RELEASE_500_3500"},
    {ERR_CALI_TASK_PRESS_RELEASE_DELTA_100, "ERR_CALI_TASK_PRESS_RELEASE_DELTA_100"},
    {ERR_CALI_TASK_PWM_HWERR, "ERR_CALI_TASK_PWM_HWERR"},
    {ERR_CALI_HW_BAT_TEMP, "ERR_CALI_HW_BAT_TEMP"},
    {ERR_CALI_HW_MOT_TEMP, "ERR_CALI_HW_MOT_TEMP"},
    {ERR_CALI_HW_MOS_TEMP, "ERR_CALI_HW_MOS_TEMP"},
    {ERR_CALI_HW_CUR_HIGH, "ERR_CALI_HW_CUR_HIGH"},
    {ERR_CALI_HW_CUR_HW_PROTECT, "ERR_CALI_HW_CUR_HW_PROTECT"},
    {ERR_CALI_HW_DEAD_LOCK, "ERR_CALI_HW_DEAD_LOCK"},
    {ERR_CALI_HW_VBUS_HIGH, "ERR_CALI_HW_VBUS_HIGH"},
    {ERR_CALI_HW_VBUS_LOW, "ERR_CALI_HW_VBUS_LOW"},
    {ERR_CALI_PROC_ERR, "ERR_CALI_PROC_ERR"},
};

// Body layouts, one field a cell as in the protocol tables.
// clang-format off
const FieldTable& toolreq_rsp_fldd() {
  // 1 + 4 = 5 body bytes, which make_ccmd fills with 5 zeros to a 16-byte frame.
  static const FieldTable t{{"type", "", "u8", 0, 0}, {"value", "", "u32", 0, 0}};
  return t;
}

const FieldTable& calirst_rsp_fldd() {
  // The type defaults to TOOLREQ_CALI_RST because make_calirst_rsp_ccmd sets only the id and the
  // error.
  static const FieldTable t{{"type", "", "u8", 0, TOOLREQ_CALI_RST}, {"cali_id", "", "u8", 0, 0}, {"error", "", "u8", 0, 0}};
  return t;
}

// Guards the narrowing to one char in the builders: without it an id of 256 would go out as 0.
void check_byte(const char* what, int v) {
  if (v < 0 || v > 255) throw MdError(QString("%1(%2) out of range 0 to 255").arg(what).arg(v));
}

}  // namespace

// ---------------------------------------------------------------- id tables

const QMap<int, QString>& calid_names() {
  static const QMap<int, QString> m = [] {
    QMap<int, QString> r;
    for (const auto& row : calid_rows) r.insert(row.id, QString::fromUtf8(row.name));
    return r;
  }();
  return m;
}

const QMap<int, QString>& calid_ents() {
  static const QMap<int, QString> m = [] {
    QMap<int, QString> r;
    // Rows with an empty key are left out, so a lookup of CALI_MODE or CALI_MEAS misses instead of
    // finding an empty key.
    for (const auto& row : calid_rows)
      if (*row.ent) r.insert(row.id, QString::fromUtf8(row.ent));
    return r;
  }();
  return m;
}

const QMap<int, QString>& cali_err_ents() {
  static const QMap<int, QString> m = [] {
    QMap<int, QString> r;
    for (const auto& row : cali_err_rows) r.insert(row.code, QString::fromUtf8(row.ent));
    return r;
  }();
  return m;
}

// ---------------------------------------------------------------- body records

const FieldTable& authen_fldd() {
  // Field order is the wire order. The five u16 take 10 bytes, mac 6, the three strings 20 each
  // and ctrl_mode 1, 77 in all; moving or resizing a field shifts everything after it.
  static const FieldTable t{
      {"cver", "", "u16", 0, 0},
      {"fwv", "", "u16", 0, 0},
      {"fwv_sa", "", "u16", 0, 0},
      {"lcdv", "", "u16", 0, 0},
      {"lcdv_sa", "", "u16", 0, 0},
      {"mac", "", "u8", 6, MdValue::List{0, 0, 0, 0, 0, 0}},
      {"sn", "", "zstr", 20, ""},
      {"model", "", "zstr", 20, ""},
      {"name", "", "zstr", 20, ""},
      {"ctrl_mode", "", "u8", 0, 0},
  };
  return t;
}

const FieldTable& authen_req_fldd() {
  static const FieldTable t{
      {"year", "", "u16", 0, 2000}, {"month", "", "u8", 0, 1},  {"day", "", "u8", 0, 1},
      {"hour", "", "u8", 0, 0},     {"minute", "", "u8", 0, 0}, {"second", "", "u8", 0, 0},
  };
  return t;
}

const FieldTable& c_read_args_fldd() {
  static const FieldTable t{
      {"block", "", "u8", 0, 0},
      {"offset", "", "u16", 0, 0},
      {"length", "", "u16", 0, 0},
  };
  return t;
}

const FieldTable& c_write_rsp_fldd() {
  static const FieldTable t{
      {"block", "", "u8", 0, 0},
      {"offset", "", "u16", 0, 0},
      {"length", "", "u16", 0, 0},
      {"error", "", "u8", 0, 0},
  };
  return t;
}

const FieldTable& rt_inf_fldd() {
  // Temperatures are signed bytes, so values below zero survive decoding. The sizes 4 x 1, 2 x 2
  // and 2 x 4 add up to 16, which must stay equal to BLOCK_RT_INF_SIZE, the length rt_inf_req asks
  // for.
  static const FieldTable t{
      {"pcb_temp", "", "i8", 0, 0},     {"mot_temp", "", "i8", 0, 0},         {"bat_temp", "", "i8", 0, 0},
      {"bat_lvl", "", "u8", 0, 0},      {"volt", "", "u16", 0, 0},            {"cur", "", "u16", 0, 0},
      {"cum_fasn_cnt", "", "u32", 0, 0}, {"cur_fasn_cnt", "", "u32", 0, 0},
  };
  return t;
}

const FieldTable& cali_task_fldd() {
  // The same two bytes serve for opening calibration mode, starting a task and closing the mode;
  // cali_id alone tells them apart.
  static const FieldTable t{{"cali_id", "", "u8", 0, CALI_MODE}, {"cali_arg", "", "u8", 0, 0}};
  return t;
}

const FieldTable& cali_meas_fldd() {
  static const FieldTable t{
      {"cali_id", "", "u8", 0, CALI_MEAS}, {"cali_no", "", "u8", 0, 0},  {"rpm", "", "u16", 0, 0},
      {"tor", "", "u32", 0, 0},            {"meas_tor", "", "u32", 0, 0}, {"meas_adc", "", "u16", 0, 0},
      {"error", "", "u8", 0, 0},
  };
  return t;
}

const FieldTable& cali_proc_fldd() {
  // tor_ofs is the one signed field here, so a negative torque offset can be sent.
  static const FieldTable t{
      {"cali_id", "", "u8", 0, CALI_PROC}, {"rev_ang", "", "u16", 0, 0}, {"rpm", "", "u16", 0, 0},
      {"tor", "", "u32", 0, 0},            {"delay", "", "u8", 0, 0},    {"tor_ofs", "", "i32", 0, 0},
      {"auto_rev_ang", "", "u16", 0, 0},
  };
  return t;
}

const FieldTable& cali_proc_stop_fldd() {
  // The default stop mode is the counted one, after which one more run result is still expected.
  static const FieldTable t{{"cali_id", "", "u8", 0, CALI_PROC_STOP}, {"stop_mode", "", "u8", 0, CALI_STOP_COUNT}};
  return t;
}

const FieldTable& ctrl_fldd() {
  static const FieldTable t{{"item", "", "u8", 0, 1}, {"params", "param", "bytes", 9, QByteArray(9, '\0')}};
  return t;
}

// clang-format on

#define SHARED_MD(fn, table)    \
  MemData& fn() {               \
    static MemData md(table()); \
    return md;                  \
  }
// Each function owns one record, created on its first call and handed out by reference. A field
// that a caller does not update goes out with whatever the record last held, so set every field
// that matters before dumping.
SHARED_MD(authen_md, authen_fldd)
SHARED_MD(authen_req_md, authen_req_fldd)
SHARED_MD(c_read_args_md, c_read_args_fldd)
SHARED_MD(c_write_rsp_md, c_write_rsp_fldd)
SHARED_MD(rt_inf_md, rt_inf_fldd)
SHARED_MD(cali_task_md, cali_task_fldd)
SHARED_MD(cali_meas_md, cali_meas_fldd)
SHARED_MD(cali_proc_md, cali_proc_fldd)
SHARED_MD(cali_proc_stop_md, cali_proc_stop_fldd)
SHARED_MD(ctrl_md, ctrl_fldd)
#undef SHARED_MD

// ---------------------------------------------------------------- frames

quint8 checksum(const QByteArray& data) {
  quint8 sum = 0;
  // The cast matters where char is signed: 0xF0 must add 240, not -16, before the sum is cut back
  // to 8 bits. 0xF0 + 0x20 gives 0x10.
  for (char c : data) sum = quint8(sum + static_cast<unsigned char>(c));
  return sum;
}

int ccmd_fill_size(qsizetype body_size) {
  // The 6 bytes around the body are preamble 2, id 1, length 2 and checksum 1. A 7-byte body gives
  // n = 13, rounded up to 16, so 3 fill bytes; a 2-byte body gives exactly 8 and needs none. An
  // empty body gets 2, which is why no frame is shorter than 8.
  const qsizetype n = body_size + 6;
  return int((n + 7) / 8 * 8 - n);
}

QByteArray make_ccmd(int msgid, const QByteArray& body) {
  check_byte("msgid", msgid);
  const int fill = ccmd_fill_size(body.size());
  const qsizetype dlen = body.size() + fill;
  // Checked on body plus fill, since that is what the length field carries. A body of 65530 bytes
  // just fits with no fill; 65531 needs 7 fill bytes, makes 65538 and is refused.
  if (dlen > 0xFFFF) throw MdError(QString("body of %1 bytes is too long for a frame").arg(body.size()));
  QByteArray frame;
  frame.reserve(dlen + 6);
  frame.append(PREAMBLE());
  frame.append(char(msgid));
  // Low byte first, as parse_ccmd reads it back.
  frame.append(char(dlen & 0xFF));
  frame.append(char((dlen >> 8) & 0xFF));
  frame.append(body);
  frame.append(QByteArray(fill, '\0'));
  // Must come last: the sum covers everything appended so far, preamble and fill included.
  frame.append(char(checksum(frame)));
  return frame;
}

Ccmd parse_ccmd(const QByteArray& frame) {
  // The size check comes first because the later steps index bytes 3 and 4 and take the last byte
  // without checking again.
  if (frame.size() < FRAME_MIN_SIZE) throw FrameError(QStringLiteral("資料長度不足"));
  if (!frame.startsWith(PREAMBLE()))
    throw FrameError(QStringLiteral("PREAMBLE 錯誤: ") + utils::bytes_hexs(frame.left(2), ","));
  const int dlen = static_cast<unsigned char>(frame[3]) | (static_cast<unsigned char>(frame[4]) << 8);
  // The frame must be exactly one message. Length bytes 0A 00 mean 10, so 16 bytes are expected; a
  // missing or an extra byte both fail here, before the checksum is computed.
  if (dlen + 6 != frame.size())
    throw FrameError(QStringLiteral("資料長度錯誤: rlen(%1) != dlen(%2) + 6").arg(frame.size()).arg(dlen));
  const int cxm = checksum(frame.left(frame.size() - 1));
  const int last = static_cast<unsigned char>(frame.back());
  if (cxm != last) throw FrameError(QStringLiteral("CRC 錯誤: cxm(%1) != raw[-1](%2)").arg(cxm).arg(last));
  // The body still contains the fill, because the length field counts it. A reader that needs the
  // real content relies on the record size or on a length inside the body.
  return {static_cast<unsigned char>(frame[2]), frame.mid(FRAME_BODY_OFFSET, dlen)};
}

// ---------------------------------------------------------------- checked reads

QByteArray frame_bytes(const QByteArray& frame, int offset, int n) {
  // The last byte of a frame is its checksum, never content.
  const qsizetype avail = frame.size() - 1;
  // The sum is taken in qsizetype so that large arguments cannot overflow int and slip past the
  // limit. In a 16-byte frame 15 bytes are readable: offset 5 with 10 bytes passes, with 11 it
  // throws. Fill bytes count as readable.
  if (offset < 0 || n < 0 || qsizetype(offset) + n > avail)
    throw FrameError(
        QStringLiteral("資料長度不足: frame(%1) 無法讀取 offset(%2) + %3 bytes").arg(frame.size()).arg(offset).arg(n));
  return frame.mid(offset, n);
}

int frame_u8(const QByteArray& frame, int offset) {
  return static_cast<unsigned char>(frame_bytes(frame, offset, 1)[0]);
}

int frame_u16(const QByteArray& frame, int offset) {
  const QByteArray b = frame_bytes(frame, offset, 2);
  // Bytes 34 12 give 0x1234; the casts keep a byte of 0x80 or more from turning negative.
  return static_cast<unsigned char>(b[0]) | (static_cast<unsigned char>(b[1]) << 8);
}

MdMap decode_body(MemData& md, const QByteArray& frame) {
  // Takes only as many bytes as the record needs and ignores the fill behind them. The values are
  // returned as a map because the record is shared and the next decode into it replaces them.
  return md.loads(frame_bytes(frame, FRAME_BODY_OFFSET, md.calc_size())).to_map();
}

int parse_toolreq_type(const QByteArray& frame) { return frame_u8(frame, FRAME_BODY_OFFSET); }

CaliRst parse_calirst(const QByteArray& frame) {
  // Five bytes from offset 5 means a frame of at least 11 with its checksum.
  frame_bytes(frame, FRAME_BODY_OFFSET, 5);  // type, id, error, value: all or nothing
  return {frame_u8(frame, 6), frame_u8(frame, 7), frame_u16(frame, 8)};
}

// ---------------------------------------------------------------- request bodies

QByteArray make_authen_data(const QDateTime& now) {
  // Date and time both come from the one `now` passed in, so the body cannot mix two moments
  // around midnight.
  const QDate d = now.date();
  const QTime t = now.time();
  return authen_req_md()
      .update({{"year", d.year()},
               {"month", d.month()},
               {"day", d.day()},
               {"hour", t.hour()},
               {"minute", t.minute()},
               {"second", t.second()}})
      .dumps();
}

QByteArray make_authen_data() { return make_authen_data(QDateTime::currentDateTime()); }

QByteArray make_c_read_req(int block, int offset, int length) {
  return c_read_args_md().update({{"block", block}, {"offset", offset}, {"length", length}}).dumps();
}

QByteArray make_c_write_req(int block, int offset, int length, const QByteArray& data) {
  // `length` is written as given and not derived from `data`, so the caller must pass a pair that
  // agrees.
  return make_c_read_req(block, offset, length) + data;
}

QByteArray make_ctrl_req(int item, const QByteArray& params, int fixed) {
  // Both checks run before any byte is built; `fixed` of 0 is allowed and leaves just the item
  // byte.
  check_byte("item", item);
  if (fixed < 0) throw MdError(QString("fixed(%1) must not be negative").arg(fixed));
  return QByteArray(1, char(item)) + utils::fixed_bytes(params, fixed);
}

MdMap parse_c_read_rsp(const QByteArray& frame) {
  // The five argument bytes echoed by the tool are copied into a map first, so `rsp` no longer
  // depends on the record that make_c_read_req also uses.
  MdMap rsp = c_read_args_md().loads(frame_bytes(frame, FRAME_BODY_OFFSET, 5)).to_map();
  const int length = int(rsp.value("length").toInt());
  // The tool's own length decides how much is data, which keeps fill out of it. A 16-byte block
  // makes a 21-byte body and 5 fill bytes in a 32-byte frame; frame bytes 10 to 25 are taken. A
  // length larger than the frame holds throws in frame_bytes.
  rsp.insert("data", frame_bytes(frame, FRAME_BODY_OFFSET + 5, length));
  return rsp;
}

QByteArray make_toolreq_rsp_ccmd(int type, quint32 value) {
  // A record of its own, so building a reply leaves the shared ones alone and starts from the
  // table's defaults.
  MemData md(toolreq_rsp_fldd());
  return make_ccmd(CMSG_TOOLREQ, md.update({{"type", type}, {"value", value}}).dumps());
}

QByteArray make_calirst_rsp_ccmd(int calid, int err) {
  MemData md(calirst_rsp_fldd());
  return make_ccmd(CMSG_TOOLREQ, md.update({{"cali_id", calid}, {"error", err}}).dumps());
}

const QByteArray& id2_sys_req() {
  // Kept as finished bytes, so later use of the shared read record does not change it.
  static const QByteArray b = make_c_read_req(BLOCK_ID2_SYS, 0, tool_mdata::BLK_SYS_SIZE);
  return b;
}

const QByteArray& id6_mt_req() {
  static const QByteArray b = make_c_read_req(BLOCK_ID6_MT, 0, tool_mdata::BLK_MT_SIZE);
  return b;
}

const QByteArray& rt_inf_req() {
  static const QByteArray b = make_c_read_req(BLOCK_RT_INF, 0, BLOCK_RT_INF_SIZE);
  return b;
}

const QByteArray& factory_reset_req() {
  static const QByteArray b = make_ctrl_req(CTRL_RESET, QByteArray::fromHex("0001"));
  return b;
}

const QByteArray& wifi_reset_req() {
  static const QByteArray b = make_ctrl_req(CTRL_RESET, QByteArray::fromHex("01"));
  return b;
}

// ---------------------------------------------------------------- names

QString get_calid_name(int calid) {
  const auto it = calid_names().constFind(calid);
  return it != calid_names().constEnd() ? *it : QString("UnknownTask(%1)").arg(calid);
}

QString fent_calid_ent(const Lookup& lookup, int calid) {
  // An empty `lookup` is allowed and shows the key itself.
  const auto look = [&](const QString& key) { return lookup ? lookup(key) : key; };
  const auto it = calid_ents().constFind(calid);
  if (it != calid_ents().constEnd()) return look(*it);
  // CALI_MODE has no key, so it appears as the text of CALI_TASK followed by (1); unknown ids take
  // the same way.
  return look("CALI_TASK") + QString("(%1)").arg(calid);
}

QString fent_calerr_ent(const Lookup& lookup, int err) {
  const auto it = cali_err_ents().constFind(err);
  // Success, code 0, also ends here, so an empty result does not by itself mean an unknown error.
  if (it == cali_err_ents().constEnd()) return {};
  return lookup ? lookup(*it) : *it;
}

}  // namespace tool_ccmd

#pragma once
// The wire protocol with the tools: the frame around every message, the
// message, block, calibration and error numbers, the body records and the
// request builders.

#include "link/conn.h"
#include "link/mdata.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <functional>

namespace tool_ccmd {

// A frame or answer that cannot be read: bad preamble, length or checksum,
// or fewer bytes than its message id promises.
class FrameError : public ConnResolveError {
 public:
  using ConnResolveError::ConnResolveError;
};

// ---- frame

inline constexpr char PREAMBLE_0 = 0x3B;  // ';'
inline constexpr char PREAMBLE_1 = 0x2C;  // ','
inline const QByteArray& PREAMBLE() {
  static const QByteArray p("\x3b\x2c", 2);
  return p;
}
inline constexpr int FRAME_HEAD_SIZE = 5;  // preamble, msgid, length
inline constexpr int FRAME_MIN_SIZE = 8;
inline constexpr int FRAME_BODY_OFFSET = 5;

// ---- message ids

inline constexpr int CMSG_AUTHEN = 2;
inline constexpr int CMSG_C_READ = 3;
inline constexpr int CMSG_C_WRITE = 4;
inline constexpr int CMSG_TOOLREQ = 11;
inline constexpr int CMSG_CTRL = 21;
inline constexpr int CMSG_CALI = 80;

// ---- blocks

inline constexpr int BLOCK_ID1_TOOL = 1;
inline constexpr int BLOCK_ID2_SYS = 2;
inline constexpr int BLOCK_ID6_MT = 6;
inline constexpr int BLOCK_RT_INF = 9;
inline constexpr int BLOCK_RT_INF_SIZE = 16;

// ---- tool requests (first body byte of a CMSG_TOOLREQ frame)

inline constexpr int TOOLREQ_FASN_DATA = 0;
inline constexpr int TOOLREQ_KEEPALIVE = 3;
inline constexpr int TOOLREQ_CALI_RST = 80;

// ---- calibration ids

inline constexpr int CALI_MODE = 1;
inline constexpr int CALI_LEVER_FULL = 2;
inline constexpr int CALI_LEVER_LOOSEN = 3;
inline constexpr int CALI_PUSH_FULL = 4;
inline constexpr int CALI_PUSH_LOOSEN = 5;
inline constexpr int CALI_PWM = 6;
inline constexpr int CALI_MEAS = 20;
inline constexpr int CALI_PROC = 21;
inline constexpr int CALI_PROC_STOP = 22;
inline constexpr int CALI_MODE_END = 99;

// Stop modes of the calibration run.
inline constexpr int CALI_STOP_COUNT = 0;  // the next run result is the last
inline constexpr int CALI_STOP_IMMED = 1;

// ---- calibration error codes (0 = success)

inline constexpr int ERR_CALI_MEAS_ADC4080 = 1;
inline constexpr int ERR_CALI_MEAS_ADC15 = 2;
inline constexpr int ERR_CALI_MEAS_MORE_THAN_PREV = 3;
inline constexpr int ERR_CALI_MEAS_CAL_NUM_OVERRNG = 4;
inline constexpr int ERR_CALI_TASK_PRESS_500_3500 = 5;
inline constexpr int ERR_CALI_TASK_RELEASE_500_3500 = 6;
inline constexpr int ERR_CALI_TASK_PRESS_RELEASE_DELTA_100 = 7;
inline constexpr int ERR_CALI_TASK_PWM_HWERR = 8;
inline constexpr int ERR_CALI_HW_BAT_TEMP = 9;
inline constexpr int ERR_CALI_HW_MOT_TEMP = 10;
inline constexpr int ERR_CALI_HW_MOS_TEMP = 11;
inline constexpr int ERR_CALI_HW_CUR_HIGH = 12;
inline constexpr int ERR_CALI_HW_CUR_HW_PROTECT = 13;
inline constexpr int ERR_CALI_HW_DEAD_LOCK = 14;
inline constexpr int ERR_CALI_HW_VBUS_HIGH = 15;
inline constexpr int ERR_CALI_HW_VBUS_LOW = 16;
inline constexpr int ERR_CALI_PROC_ERR = 17;
// Reported by the PC itself, never by a tool.
inline constexpr int ERR_CALI_TASK_TIMEOUT = 255;
inline constexpr int ERR_CALI_PROC_TIMEOUT = 254;

// ---- control items

inline constexpr int CTRL_JOBSW = 21;
inline constexpr int CTRL_RESET = 22;
inline constexpr int CTRL_BCINP = 23;
inline constexpr int CTRL_AUTORUN = 24;

// ---- id tables

const QMap<int, QString>& calid_names();    // calibration id -> log name
const QMap<int, QString>& calid_ents();     // calibration id -> glossary key (ids shown on screen)
const QMap<int, QString>& cali_err_ents();  // error code 1..17 -> glossary key

// ---- body records: tables and the instances shared by all connections

const FieldTable& authen_fldd();          // identity answer, 77 bytes
const FieldTable& authen_req_fldd();      // date and time, 7 bytes
const FieldTable& c_read_args_fldd();     // block, offset, length, 5 bytes
const FieldTable& c_write_rsp_fldd();     // read arguments and error, 6 bytes
const FieldTable& rt_inf_fldd();          // block 9, 16 bytes
const FieldTable& cali_task_fldd();       // 2 bytes
const FieldTable& cali_meas_fldd();       // 15 bytes
const FieldTable& cali_proc_fldd();       // 16 bytes
const FieldTable& cali_proc_stop_fldd();  // 2 bytes
const FieldTable& ctrl_fldd();            // 10 bytes

MemData& authen_md();
MemData& authen_req_md();
MemData& c_read_args_md();
MemData& c_write_rsp_md();
MemData& rt_inf_md();
MemData& cali_task_md();
MemData& cali_meas_md();
MemData& cali_proc_md();
MemData& cali_proc_stop_md();
MemData& ctrl_md();

// ---- frames

// Preamble, id, length (body + fill), body, zero fill to a multiple of 8,
// checksum. Throws MdError, like every builder, for an id outside 0..255 or a
// body too long for the 16-bit length.
QByteArray make_ccmd(int msgid, const QByteArray& body);

// Fill bytes that make a frame of an n-byte body a multiple of 8.
int ccmd_fill_size(qsizetype body_size);

// One whole frame checked: throws FrameError with "資料長度不足",
// "PREAMBLE 錯誤: ..", "資料長度錯誤: .." or "CRC 錯誤: .." in this order.
struct Ccmd {
  int msgid = 0;
  QByteArray body;  // the `length` bytes after offset 5: body and fill
};
Ccmd parse_ccmd(const QByteArray& frame);

// Low 8 bits of the sum of all bytes.
quint8 checksum(const QByteArray& data);

// ---- checked reads of a received frame (throw FrameError, never read past it)

// Frame bytes [offset, offset + n) that lie before the checksum byte.
QByteArray frame_bytes(const QByteArray& frame, int offset, int n);
int frame_u8(const QByteArray& frame, int offset);
int frame_u16(const QByteArray& frame, int offset);  // little-endian

// Decodes `md` from frame offset 5; the body must hold the whole record.
MdMap decode_body(MemData& md, const QByteArray& frame);

// A calibration result reported by a tool (CMSG_TOOLREQ, TOOLREQ_CALI_RST).
struct CaliRst {
  int calid = 0;
  int err = 0;
  int value = 0;  // the run's torque ADC reading for CALI_PROC
};
int parse_toolreq_type(const QByteArray& frame);
CaliRst parse_calirst(const QByteArray& frame);

// ---- request bodies

QByteArray make_authen_data(const QDateTime& now);
QByteArray make_authen_data();  // local time now
QByteArray make_c_read_req(int block, int offset, int length);
QByteArray make_c_write_req(int block, int offset, int length, const QByteArray& data);
// The item byte and `params` cut or zero-filled to `fixed` bytes.
QByteArray make_ctrl_req(int item, const QByteArray& params, int fixed = 9);

// `block`, `offset`, `length` (frame bytes 5..9) and `data`, the `length`
// bytes from frame offset 10; throws FrameError when the frame is shorter.
MdMap parse_c_read_rsp(const QByteArray& frame);

// Replies to tool requests (the system sends neither).
QByteArray make_toolreq_rsp_ccmd(int type, quint32 value);
QByteArray make_calirst_rsp_ccmd(int calid, int err);

// Prebuilt bodies, made on first use.
const QByteArray& id2_sys_req();        // read block 2, 0, 220
const QByteArray& id6_mt_req();         // read block 6, 0, 8
const QByteArray& rt_inf_req();         // read block 9, 0, 16
const QByteArray& factory_reset_req();  // control 22, 00 01 + 7 zeros
const QByteArray& wifi_reset_req();     // control 22, 01 + 8 zeros

// ---- names

// Log name, or "UnknownTask({calid})".
QString get_calid_name(int calid);

using Lookup = std::function<QString(const QString& key)>;
// The glossary text of the id's key, else the text of "CALI_TASK" and "(id)".
QString fent_calid_ent(const Lookup& lookup, int calid);
// The glossary text of the error's key, empty for codes outside 1..17.
QString fent_calerr_ent(const Lookup& lookup, int err);

}  // namespace tool_ccmd

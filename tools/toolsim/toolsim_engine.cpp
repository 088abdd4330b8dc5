/*
 * Plays the tool's end of the link: each SimTool is a TCP client with its own memory blocks that
 * answers the PC's frames, sends keep-alives and reports calibration results, with faults mixed in
 * on request. ToolSim::step drives it all: it waits on the sockets, cuts the received bytes into
 * frames for SimTool::handle, then runs the timers and sends what is due. Answers, results and
 * probes wait in outq, sorted by due time, while ordinary keep-alives go straight to the socket.
 * Tools are added first, then connected, then stepped repeatedly. Nothing is locked, so calls must
 * not overlap between threads.
 */
#include "toolsim/toolsim_engine.h"

#include "link/conn.h"
#include "link/tool_ccmd.h"
#include "link/tool_conn_manager.h"
#include "link/tool_mdata.h"

#include <algorithm>

using namespace tool_ccmd;

namespace toolsim {

namespace {

// A frame has its message id at offset 2, the body length in little-endian order at 3 and 4, the
// body from 5 on and one checksum byte at the end.
constexpr int FRAME_HEAD = 5;

// Reading past the end gives 0, so a short body decodes as if padded with zeros: u16at on the
// single byte 34h gives 0034h. The unsigned cast keeps a byte of FFh at 255 instead of -1.
int u8at(const QByteArray& b, qsizetype i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0; }
int u16at(const QByteArray& b, qsizetype i) { return u8at(b, i) | (u8at(b, i + 1) << 8); }
// Widened before the shift, since an upper half of 8000h or more would not fit a 32-bit int.
qint64 u32at(const QByteArray& b, qsizetype i) { return qint64(u16at(b, i)) | (qint64(u16at(b, i + 2)) << 16); }

// Keeps the low 16 bits, low byte first: 1234h becomes 34h 12h, and 65537 becomes 01h 00h.
QByteArray le16(int v) {
  QByteArray b(2, 0);
  b[0] = char(v & 0xFF);
  b[1] = char((v >> 8) & 0xFF);
  return b;
}

QByteArray le32(quint32 v) {
  QByteArray b(4, 0);
  for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
  return b;
}

QByteArray default_block2() { return MemData(tool_mdata::ID2_Sys_fldd()).dumps(); }

// The selector wants an endpoint object per socket.
class SimEndpoint : public BaseConn {
 public:
  SimEndpoint(SimTool* t, const QString& cid) : BaseConn(QStringLiteral("conn"), nullptr, cid, nullptr), tool(t) {}
  QString class_name() const override { return QStringLiteral("SimTool"); }
  // Not owned. ToolSim keeps each tool behind a unique_ptr, so this address holds while its vector
  // grows.
  SimTool* tool;
};

// A tool's answer sent damaged on purpose.
QByteArray damaged(const QByteArray& frame, int msgid, Damage how) {
  QByteArray f = frame;
  switch (how) {
    case Damage::None: break;
    // XOR with a non-zero mask changes the checksum byte whatever it was, so the frame can't come
    // out valid by chance.
    case Damage::Crc: f[f.size() - 1] = char(f[f.size() - 1] ^ 0x5A); break;
    case Damage::Preamble: f[0] = 'X'; break;
    case Damage::Short: {
      // Well-formed, but with a one-byte body (no fill): too short for any answer.
      QByteArray body(1, char(frame.size() > FRAME_HEAD ? frame[FRAME_HEAD] : 0));
      f = PREAMBLE();
      f.append(char(msgid)).append(char(1)).append(char(0)).append(body);
      // Computed over the rebuilt header and body, so the checksum matches and it is the body's
      // length alone that is wrong.
      f.append(char(checksum(f)));
      break;
    }
  }
  return f;
}

}  // namespace

// Gives tools that can be told apart and come out the same on each run. Index 8 yields SIM00008
// and model VT-110, as 8 % 7 is 1; models repeat after seven tools. The index also fills the last
// two MAC bytes, high byte first, so 258 ends in 01 02 and addresses repeat beyond 65535.
ToolProfile make_profile(int index) {
  ToolProfile p;
  p.sn = QStringLiteral("SIM%1").arg(index, 5, 10, QLatin1Char('0'));
  p.model = QStringLiteral("VT-%1").arg(100 + index % 7 * 10);
  p.name = QStringLiteral("Sim tool %1").arg(index);
  p.mac = QByteArray::fromHex("02a0b0c0d000");
  p.mac[4] = char((index >> 8) & 0xFF);
  p.mac[5] = char(index & 0xFF);
  p.fwv = 1000 + index;
  p.lcdv = 2000 + index;
  return p;
}

// The narrowest setting wins: the entry for this run, then the one for the task, then fail_task.
// An entry of 0 counts too, so run_err {3: 0} lets run 3 succeed although fail_task is set. Runs
// count from 1; a run of 0 means the task has no runs.
int ToolFaults::result_err(int calid, int run) const {
  if (run > 0)
    if (const auto it = run_err.find(run); it != run_err.end()) return it->second;
  if (const auto it = task_err.find(calid); it != task_err.end()) return it->second;
  return fail_task;
}

// Reads pairs such as "3=1, 5=2" into {3: 1, 5: 2}. One bad pair rejects the whole text, so a
// typing error isn't half applied; a repeated key keeps its last value. Both numbers must fit 0 to
// 255.
std::optional<std::map<int, int>> code_map_from_text(const QString& text) {
  std::map<int, int> out;
  for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QStringList kv = part.split(QLatin1Char('='));
    if (kv.size() != 2) return std::nullopt;
    bool ok_k = false, ok_v = false;
    const int k = kv[0].trimmed().toInt(&ok_k);
    const int v = kv[1].trimmed().toInt(&ok_v);
    if (!ok_k || !ok_v || k < 0 || k > 255 || v < 0 || v > 255) return std::nullopt;
    out[k] = v;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::set<int>> id_set_from_text(const QString& text) {
  std::set<int> out;
  for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    bool ok = false;
    const int id = part.trimmed().toInt(&ok);
    if (!ok || id < 0 || id > 255) return std::nullopt;
    out.insert(id);
  }
  // Text without a single entry, such as ",", is refused like a malformed one, so a returned set
  // has at least one id.
  if (out.empty()) return std::nullopt;
  return out;
}

QString meas_tor_key(int cali_no) { return QStringLiteral("s32TrqAry%1").arg(cali_no); }
QString meas_adc_key(int cali_no) { return QStringLiteral("s32TrqADCAry%1").arg(cali_no); }

// The result must differ from the id asked for, hence the second choice when the request is itself
// CMSG_AUTHEN.
int mismatched_answer_id(int msgid) { return msgid == CMSG_AUTHEN ? CMSG_C_READ : CMSG_AUTHEN; }

// The word "none" is a valid choice and gives Damage::None; nullopt means the word wasn't
// recognised.
std::optional<Damage> damage_from_text(const QString& text) {
  const QString t = text.trimmed().toLower();
  if (t == QLatin1String("none")) return Damage::None;
  if (t == QLatin1String("crc")) return Damage::Crc;
  if (t == QLatin1String("preamble")) return Damage::Preamble;
  if (t == QLatin1String("short")) return Damage::Short;
  return std::nullopt;
}

// ---- one tool ----------------------------------------------------------------

SimTool::SimTool(int index_, ToolProfile profile_, ToolFaults faults_, ToolTiming timing_)
    : index(index_),
      profile(std::move(profile_)),
      faults(faults_),
      timing(timing_),
      block2(default_block2()),
      block6(tool_mdata::BLK_MT_SIZE, 0) {
  // The tool's own identity lives in its system block too.
  MemData sys(tool_mdata::ID2_Sys_fldd());
  sys.update({{QStringLiteral("Tool_SN"), profile.sn}, {QStringLiteral("Type_Name"), profile.model}});
  block2 = sys.dumps();
}

// Without a socket the frame is dropped silently.
void SimTool::send_raw(const QByteArray& frame) {
  if (sock) sock->sendall(frame);
}

// The total is in bytes 0 to 3 of block6 and the count since maintenance in bytes 4 to 7, both
// little-endian. Each half is made unsigned before the shift, so counts from 80000000h up survive.
quint32 SimTool::total_count() const { return quint32(u16at(block6, 0)) | (quint32(u16at(block6, 2)) << 16); }

quint32 SimTool::count_since_maint() const { return quint32(u16at(block6, 4)) | (quint32(u16at(block6, 6)) << 16); }

// Rebuilds block6 from both counters, so a caller changing one must pass the present value of the
// other.
void SimTool::set_counters(quint32 total, quint32 since_maint) { block6 = le32(total) + le32(since_maint); }

// The counters stop at their top instead of wrapping, as a tool's do.
void SimTool::fasten(quint32 n) {
  // Compares before adding, because the sum itself could wrap: with v = 4294967290 and n = 10 the
  // limit is 4294967285, so the result is UINT32_MAX.
  auto add = [n](quint32 v) { return v > UINT32_MAX - n ? UINT32_MAX : v + n; };
  set_counters(add(total_count()), add(count_since_maint()));
}

void SimTool::send_keepalive(double now) {
  // The whole frame is kept because handle() knows an echo by comparing it byte for byte. Sending
  // again before the echo arrives replaces it, and the late echo of the earlier one is then
  // ignored.
  keepalive_frame = make_ccmd(CMSG_TOOLREQ, QByteArray(1, char(TOOLREQ_KEEPALIVE)) + le32(++keepalive_seq));
  keepalive_sent = now;
  send_raw(keepalive_frame);
}

// Frames due at the same time go out in the order they were queued.
void SimTool::queue(double due, const QByteArray& frame) {
  const Pending p{due, frame};
  // upper_bound lands behind equal times: with 1, 2, 2, 3 queued, a new 2 goes before the 3.
  // step() and flush_due() rely on this order, as they look from the front.
  outq.insert(
      std::upper_bound(outq.begin(), outq.end(), p, [](const Pending& a, const Pending& b) { return a.due < b.due; }),
      p);
}

void SimTool::send_cali_result(double due, int calid, int err, int value) {
  if (faults.no_results) return;
  QByteArray body;
  // The body is five bytes: the request kind, the task, its error and the value in little-endian
  // order. Results don't pass through damaged(), so the damage setting leaves them whole.
  body.append(char(TOOLREQ_CALI_RST)).append(char(calid)).append(char(err)).append(le16(value));
  queue(due, make_ccmd(CMSG_TOOLREQ, body));
}

void SimTool::answer(double now, int msgid, const QByteArray& body) {
  if (faults.never_answer) return;
  // The id is swapped before the frame is built, so the checksum fits the wrong id and the PC sees
  // a well-formed answer to another question.
  if (faults.wrong_answer_id != 0 && msgid == faults.wrong_answer_id) msgid = mismatched_answer_id(msgid);
  queue(now + faults.answer_delay, damaged(make_ccmd(msgid, body), msgid, faults.damage));
  ++answers_out;
}

// A keep-alive of its own sequence number, right behind the answer just queued.
void SimTool::queue_probe(double now) {
  if (faults.never_answer) return;
  // The top bit keeps probe numbers apart from ordinary keep-alives drawn from the same counter:
  // after 7, the probe carries 80000008h.
  probe_frame = make_ccmd(CMSG_TOOLREQ, QByteArray(1, char(TOOLREQ_KEEPALIVE)) + le32(0x80000000u | ++keepalive_seq));
  // Timed from the request, not from the sending, so answer_delay is part of the measured round
  // trip.
  probe_from = now;
  queue(now + faults.answer_delay, probe_frame);
}

// Returns length bytes whatever was asked. An unknown block reads as zeros, and so does the part
// past the end: four bytes from offset 6 of an eight-byte block are two stored bytes and two
// zeros.
QByteArray SimTool::read_block(int block, int offset, int length) const {
  const QByteArray* mem = block == BLOCK_ID2_SYS ? &block2 : block == BLOCK_ID6_MT ? &block6 : nullptr;
  QByteArray out(length, 0);
  if (mem)
    for (int i = 0; i < length && offset + i < mem->size(); ++i) out[i] = (*mem)[offset + i];
  return out;
}

bool SimTool::write_block(int block, int offset, const QByteArray& data) {
  QByteArray* mem = block == BLOCK_ID2_SYS ? &block2 : block == BLOCK_ID6_MT ? &block6 : nullptr;
  // The whole range is checked before the first byte is written, so a refused write changes
  // nothing. Ending exactly at the block's end is allowed.
  if (!mem || offset < 0 || offset + data.size() > mem->size()) return false;
  for (qsizetype i = 0; i < data.size(); ++i) (*mem)[offset + i] = data[i];
  return true;
}

void SimTool::handle(double now, const QByteArray& frame) {
  ++frames_in;
  if (record_frames) received.append(frame);
  const int msgid = u8at(frame, 2);
  const QByteArray body = frame.mid(FRAME_HEAD, u16at(frame, 3));
  switch (msgid) {
    case CMSG_TOOLREQ:
      // Checked ahead of the ordinary keep-alive and cleared on a match, so a repeated echo isn't
      // timed twice.
      if (!probe_frame.isEmpty() && frame == probe_frame) {
        spec_rtts.push_back(now - probe_from);
        probe_frame.clear();
        return;
      }
      // The PC echoes our keep-alive.
      if (u8at(body, 0) == TOOLREQ_KEEPALIVE && keepalive_sent && frame == keepalive_frame) {
        keepalive_rtts.push_back(now - *keepalive_sent);
        keepalive_sent.reset();
        if (timing.keepalive_loop) {
          // With a think time of 0 the next keep-alive leaves at once, and the echoes set the
          // pace. Otherwise step() sends it when this time comes.
          next_keepalive = now + timing.keepalive_think;
          if (timing.keepalive_think <= 0) send_keepalive(now);
        }
      }
      return;
    case CMSG_AUTHEN: {
      MemData rec(authen_fldd());
      MdValue::List mac;
      for (int i = 0; i < 6; ++i) mac.push_back(u8at(profile.mac, i));
      // The identity comes from the profile, not from block2, so writes to the system block don't
      // change what the tool says here.
      rec.update({{QStringLiteral("cver"), profile.cver},
                  {QStringLiteral("fwv"), profile.fwv},
                  {QStringLiteral("fwv_sa"), profile.fwv_sa},
                  {QStringLiteral("lcdv"), profile.lcdv},
                  {QStringLiteral("lcdv_sa"), profile.lcdv_sa},
                  {QStringLiteral("mac"), mac},
                  {QStringLiteral("sn"), profile.sn},
                  {QStringLiteral("model"), profile.model},
                  {QStringLiteral("name"), profile.name},
                  {QStringLiteral("ctrl_mode"), profile.ctrl_mode}});
      answer(now, msgid, rec.dumps());
      return;
    }
    case CMSG_C_READ: {
      const int block = u8at(body, 0), offset = u16at(body, 1), length = u16at(body, 3);
      // The answer repeats the request's block, offset and length in five bytes, then gives the
      // data.
      answer(now, msgid, body.left(5) + read_block(block, offset, length));
      // Must follow answer(): both get the same due time, and the queue order is what puts the
      // probe behind the data.
      if (timing.probe_spec_reads && block == BLOCK_ID2_SYS) queue_probe(now);
      return;
    }
    case CMSG_C_WRITE: {
      const int block = u8at(body, 0), offset = u16at(body, 1), length = u16at(body, 3);
      int err = faults.reject_writes;
      // An injected refusal skips write_block, so the memory stays as it was; a write outside the
      // block is reported as 1.
      if (err == 0 && !write_block(block, offset, body.mid(5, length))) err = 1;
      answer(now, msgid, body.left(5) + QByteArray(1, char(err)));
      return;
    }
    case CMSG_CTRL: {
      // Just this exact request resets the system block. The counters in block6 stay, and other
      // control requests are merely echoed.
      if (u8at(body, 0) == CTRL_RESET && u8at(body, 1) == 0 && u8at(body, 2) == 1) {
        block2 = default_block2();
        ++resets;
      }
      answer(now, msgid, body);
      return;
    }
    case CMSG_CALI: handle_cali(now, body); return;
    default: answer(now, msgid, body);
  }
}

// Decodes the present block, changes the named fields and encodes it again, so the remaining
// fields keep what earlier raw writes put there.
void SimTool::update_block2(const MdMap& fields) {
  MemData sys(tool_mdata::ID2_Sys_fldd());
  sys.loads(block2);
  sys.update(fields);
  block2 = sys.dumps();
}

// The tool checks the point as a tool does (its number 1 to 4, the ADC
// reading at most 4080) and, when it takes it, puts the measured torque
// (N.m x 1000) and ADC reading into the point's pair of its table.
int SimTool::set_cali_point(const QByteArray& body) {
  const int cali_no = u8at(body, 1);
  const qint64 meas_tor = u32at(body, 8);
  const int meas_adc = u16at(body, 12);
  // An injected fault is answered before the point is looked at, and the table keeps its old pair.
  if (faults.task_err.count(CALI_MEAS) || faults.fail_task != 0) return faults.result_err(CALI_MEAS);
  if (cali_no < 1 || cali_no > 4) return 4;
  if (meas_adc > 4080) return 1;
  // Torque above the range is capped, not refused: 15000 is stored as 13200, that is 13.2 N.m.
  update_block2({{meas_tor_key(cali_no), std::min<qint64>(meas_tor, 13200)}, {meas_adc_key(cali_no), meas_adc}});
  return 0;
}

// Called for tasks that end with error 0. The tool's index is mixed into the readings so that
// values from different tools can be told apart. CALI_MEAS falls to the default, as set_cali_point
// has already stored its pair.
void SimTool::store_task_values(int calid) {
  switch (calid) {
    case CALI_LEVER_FULL:
      // The torque zero point is taken with the lever pressed.
      update_block2(
          {{QStringLiteral("AD_Trigger_Press"), 1770 + index}, {QStringLiteral("AD_TrqADC_Zero"), 1850 + index}});
      break;
    case CALI_LEVER_LOOSEN: update_block2({{QStringLiteral("AD_Trigger_Release"), 1520 + index}}); break;
    case CALI_PUSH_FULL: update_block2({{QStringLiteral("AD_Trigger_PushDw"), 1770 + index}}); break;
    case CALI_PUSH_LOOSEN: update_block2({{QStringLiteral("AD_Trigger_PushUp"), 1520 + index}}); break;
    case CALI_PWM: {
      MdMap table;
      // Fills six rising pairs: tool 2 gets speeds 150, 300 up to 900 with PWM counts 102, 202 up
      // to 602.
      for (int k = 0; k < 6; ++k) {
        table.insert(QStringLiteral("s32M120MotRPM%1").arg(k), 150 * (k + 1));
        table.insert(QStringLiteral("u16M120PwmCnt%1").arg(k), 100 * (k + 1) + index);
      }
      update_block2(table);
      break;
    }
    default: break;
  }
}

void SimTool::handle_cali(double now, const QByteArray& body) {
  const int calid = u8at(body, 0);
  // A point is taken (or refused) when the tool answers, so a read right
  // after the answer already shows the recomputed table.
  const int point_err = calid == CALI_MEAS ? set_cali_point(body) : 0;
  answer(now, CMSG_CALI, body);  // the tool answers with the record it was sent
  // Results are timed from when the answer is due: with a delay of 0.5 s and a task of 2 s, the
  // result leaves 2.5 s after the request. never_answer doesn't hold results back.
  const double start = now + faults.answer_delay;
  const int adc = 1500 + index;
  // Values are stored right away, although the result itself leaves later. drop_results suppresses
  // both the values and the frame, whereas no_results suppresses just the frame.
  auto report = [&](double secs, int err) {
    if (faults.drop_results.count(calid)) return;
    if (err == 0) store_task_values(calid);
    send_cali_result(start + secs, calid, err, adc);
  };
  switch (calid) {
    case CALI_MODE: cali_mode = true; break;
    case CALI_MODE_END:
      cali_mode = false;
      running = false;
      if (log) log(QStringLiteral("told to leave calibration mode"));
      break;
    case CALI_LEVER_FULL:
    case CALI_LEVER_LOOSEN:
    case CALI_PUSH_FULL:
    case CALI_PUSH_LOOSEN: report(timing.task_secs, faults.result_err(calid)); break;
    case CALI_PWM: report(timing.pwm_secs, faults.result_err(calid)); break;
    case CALI_MEAS: report(timing.meas_secs, point_err); break;
    case CALI_PROC:
      running = true;
      stop_after_next = false;
      // run_tick() counts up before it reports, so the first result is run 1, as the keys of
      // run_err expect.
      run_no = 0;
      next_run_due = start + timing.run_secs;
      break;
    case CALI_PROC_STOP:
      if (u8at(body, 1) == CALI_STOP_COUNT) {
        stop_after_next = true;  // one more result, then the run ends
      } else {
        // Stopped at once: the motor stands, and what it was doing reports nothing.
        running = false;
        const auto before = outq.size();
        // Byte 5 is the first of the body, where send_cali_result puts its kind. Results of other
        // tasks still waiting are removed as well.
        std::erase_if(outq, [](const Pending& p) {
          return p.frame.size() > 5 && static_cast<unsigned char>(p.frame[5]) == TOOLREQ_CALI_RST;
        });
        if (log) log(QStringLiteral("stopped at once (%1 result(s) not sent)").arg(before - outq.size()));
      }
      break;
    default: break;
  }
}

// Reports at most one run per call and sets the next from now, so a late call shifts the later
// runs instead of sending a burst to catch up.
void SimTool::run_tick(double now) {
  if (!running || now < next_run_due) return;
  ++run_no;
  // The run was counted above even if its result is dropped, so later runs keep their numbers.
  if (!faults.drop_results.count(CALI_PROC))
    send_cali_result(now, CALI_PROC, faults.result_err(CALI_PROC, run_no), 1800 + run_no);
  if (stop_after_next) running = false;
  else next_run_due = now + timing.run_secs;
}

void SimTool::flush_due(double now) {
  size_t n = 0;
  while (n < outq.size() && outq[n].due <= now) ++n;
  // Frames are removed after all have been sent. If a send throws, the queue stays as it was,
  // step() drops the connection, and connect_tool() clears the queue before the next one.
  for (size_t i = 0; i < n; ++i) send_raw(outq[i].frame);
  outq.erase(outq.begin(), outq.begin() + qsizetype(n));
}

// ---- the set of tools --------------------------------------------------------

ToolSim::ToolSim(MonoClock c) : clock(c ? std::move(c) : default_mono_clock()) {}

// Takes the sockets out of the selector while both still exist.
ToolSim::~ToolSim() {
  for (auto& t : tools) disconnect_tool(*t);
}

SimTool& ToolSim::add_tool(std::optional<ToolProfile> profile, ToolFaults faults, ToolTiming timing) {
  const int index = int(tools.size()) + 1;
  tools.push_back(std::make_unique<SimTool>(index, profile ? *profile : make_profile(index), faults, timing));
  SimTool& t = *tools.back();
  // log is looked up at each call, so it may be set after the tool was added. The captured this
  // ties the tool to this ToolSim's address.
  t.log = [this, index](const QString& m) {
    if (log) log(QStringLiteral("[tool %1] ").arg(index) + m);
  };
  return t;
}

// Tools already connected stay where they are. The address is kept for the later reconnects in
// step().
void ToolSim::connect_all(const QString& host_, int port_) {
  host = host_;
  port = port_;
  for (auto& t : tools)
    if (!t->connected()) connect_tool(*t);
}

// The connection is made before the socket turns non-blocking, so the other tools wait meanwhile.
// What belonged to the old connection is cleared: a leftover half frame would spoil the first new
// one, and old answers would go to a PC that never asked. The memory blocks and keepalive_seq
// carry over.
void ToolSim::connect_tool(SimTool& tool) {
  tool.sock = NetSock::connect_tcp(host, port);
  tool.sock->set_nonblocking();
  tool.sock->set_nodelay();
  tool.endpoint = std::make_shared<SimEndpoint>(&tool, mkcid(host, tool.sock->local_port()));
  sel.register_sock(tool.sock.get(), tool.endpoint);
  tool.inbuf.clear();
  tool.outq.clear();
  tool.keepalive_sent.reset();
  tool.probe_frame.clear();
  tool.running = false;
  // A negative time means the connection wasn't lost, and step() won't try to reconnect.
  tool.closed_at = -1;
  const double t = now();
  tool.next_keepalive = t + tool.timing.keepalive_intvl;
  tool.next_fasten = t + tool.timing.fasten_secs;
  if (tool.log) tool.log(QStringLiteral("connected to %1:%2 as %3").arg(host).arg(port).arg(tool.profile.sn));
  if (tool.timing.keepalive_loop) tool.send_keepalive(t);
}

// May be called again without effect. It leaves closed_at alone, so a tool disconnected on purpose
// stays off; lost() sets the time afterwards to start the reconnect wait.
void ToolSim::disconnect_tool(SimTool& tool) {
  if (!tool.sock) return;
  sel.unregister(tool.sock.get());
  tool.sock->close();
  tool.sock.reset();
  tool.endpoint.reset();
}

int ToolSim::connected_count() const {
  return int(std::count_if(tools.begin(), tools.end(), [](const auto& t) { return t->connected(); }));
}

void ToolSim::lost(SimTool& tool, double t, const QString& why) {
  if (tool.log) tool.log(QStringLiteral("disconnected: ") + why);
  disconnect_tool(tool);
  tool.closed_at = t;
}

void ToolSim::read_from(SimTool& tool, double t) {
  QByteArray data;
  try {
    data = tool.sock->recv(8192);
  } catch (const BlockingError&) {
    return;
  } catch (const SockError& e) {
    lost(tool, t, e.text());
    return;
  }
  // An empty read from a stream socket means the other end has closed.
  if (data.isEmpty()) {
    lost(tool, t, QStringLiteral("closed by the PC"));
    return;
  }
  tool.inbuf += data;
  // Bytes add up over several reads: one whole frame plus three bytes gives one frame to handle,
  // and the three wait in inbuf. Whole frames returned along with an error are still handled.
  FrameCut cut = cut_frames(tool.inbuf);
  tool.inbuf = cut.error.isEmpty() ? cut.tail : QByteArray();  // a damaged stream starts afresh
  if (!cut.error.isEmpty() && tool.log) tool.log(QStringLiteral("damaged frame from the PC: ") + cut.error);
  for (const QByteArray& f : cut.frames) tool.handle(t, f);
}

void ToolSim::step(double wait) {
  // Never sleep past something that is due.
  double t = now();
  double soonest = wait;
  for (auto& tp : tools) {
    SimTool& tool = *tp;
    if (!tool.connected()) continue;
    // The front is the earliest, as outq is sorted. Overdue work gives 0, so the select returns at
    // once: with a wait of 0.05 s and a frame due in 0.01 s it waits 0.01 s.
    if (!tool.outq.empty()) soonest = std::min(soonest, std::max(0.0, tool.outq.front().due - t));
    if (tool.running) soonest = std::min(soonest, std::max(0.0, tool.next_run_due - t));
    // While an echo is outstanding no time is set, as its arrival wakes the select.
    if (tool.timing.keepalive_loop && !tool.keepalive_sent)
      soonest = std::min(soonest, std::max(0.0, tool.next_keepalive - t));
  }
  if (sel.size() > 0) {
    for (const Selector::Ready& r : sel.select(soonest)) {
      // The cast holds because connect_tool() is where sockets are registered, with a SimEndpoint
      // each time.
      auto* ep = static_cast<SimEndpoint*>(r.data.get());
      SimTool& tool = *ep->tool;
      if (r.writable && tool.sock) tool.sock->flush();
      if (r.readable && tool.sock) read_from(tool, now());
    }
  }
  // Read again after the wait, so what came due meanwhile is handled in this same step.
  t = now();
  for (auto& tp : tools) {
    SimTool& tool = *tp;
    if (!tool.connected()) {
      if (tool.closed_at >= 0 && tool.timing.reconnect_secs > 0 && t - tool.closed_at >= tool.timing.reconnect_secs) {
        try {
          connect_tool(tool);
        } catch (const SockError& e) {
          // A failed attempt restarts the wait, so with 5 s set the tool tries about every 5 s.
          tool.closed_at = t;
          if (tool.log) tool.log(QStringLiteral("reconnect failed: ") + e.text());
        }
      }
      continue;
    }
    if (tool.timing.fasten_secs > 0 && t >= tool.next_fasten) {
      tool.fasten();
      tool.next_fasten = t + tool.timing.fasten_secs;
    }
    try {
      // run_tick() queues its result as due now, and flush_due() right after it sends it in the
      // same step.
      tool.run_tick(t);
      tool.flush_due(t);
      if (tool.timing.keepalive_loop) {
        // In loop mode a keep-alive waits for the echo of the last one; the timed mode below sends
        // at its interval whether or not an echo came.
        if (!tool.keepalive_sent && t >= tool.next_keepalive) tool.send_keepalive(t);
      } else if (tool.timing.keepalive_intvl > 0 && t >= tool.next_keepalive) {
        tool.send_keepalive(t);
        tool.next_keepalive = t + tool.timing.keepalive_intvl;
      }
      // Pushes out what the socket couldn't take earlier, without waiting for the next select.
      if (tool.sock && tool.sock->has_pending_output()) tool.sock->flush();
    } catch (const SockError& e) {
      lost(tool, t, e.text());
    }
  }
}

}  // namespace toolsim

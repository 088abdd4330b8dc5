/*
 * Accepts tool connections, cuts their byte streams into frames and runs one request queue per
 * connection. A repeating pump sends the front request, and its answer, matched by queue order and
 * checked by message id, is decoded and passed to the completion handler named when it was queued;
 * handlers update the connection and tell the worker. Frames a tool sends of its own accord,
 * keep-alives and calibration results, bypass the queue. Closing is in two steps: a closed
 * connection goes on the kick-out list, and the pump later tells the worker and drops the
 * registration.
 */
#include "link/tool_conn_manager.h"

#include "base/debug.h"
#include "link/tcpserv.h"
#include "link/tool_ccmd.h"
#include "link/tool_mdata.h"
#include "utils/utils.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <stdexcept>

using namespace tool_ccmd;

namespace {

constexpr int C_ARGS_LEN = 5;  // block, offset, length of reads and writes

// Goes through unsigned char because char may be signed: a byte 0xF0 must read as 240, not -16, in
// lengths and checksums.
int u8at(const QByteArray& b, qsizetype i) { return static_cast<unsigned char>(b[i]); }

QString hexs(const QByteArray& b) { return utils::bytes_hexs(b, QStringLiteral(",")); }
QString quoted(const QString& s) { return QLatin1Char('\'') + s + QLatin1Char('\''); }
QString task_name(std::optional<int> calid) { return calid ? get_calid_name(*calid) : QStringLiteral("None"); }
QString what_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

// Takes whole frames off the front until the data runs out or a frame is bad. Without an error the
// remainder is `tail`, the start of a frame still arriving; with one, everything from the bad
// frame on is `bad`, and frames cut before it are kept.
FrameCut cut_frames(const QByteArray& data) {
  FrameCut cut;
  qsizetype pos = 0;
  const qsizetype size = data.size();
  // Five bytes are needed before the length field can be read; fewer are left as tail.
  while (size - pos >= FRAME_HEAD_SIZE) {
    if (data[pos] != PREAMBLE_0 || data[pos + 1] != PREAMBLE_1) {
      cut.error = QStringLiteral("PREAMBLE");
      break;
    }
    // The little-endian length counts body and fill; the head's 5 bytes and the checksum byte come
    // on top. Length bytes 0A 00 give 10 + 5 + 1 = 16. The sum is at most 65541, so it cannot
    // overflow.
    const qsizetype fsize = (u8at(data, pos + 3) | (u8at(data, pos + 4) << 8)) + FRAME_HEAD_SIZE + 1;
    if (fsize > size - pos) break;  // incomplete, waits for the next read
    // The checksum covers the preamble, id and length as well as the body, leaving out just its
    // own byte.
    cut.calc_sum = checksum(data.mid(pos, fsize - 1));
    cut.raw_sum = u8at(data, pos + fsize - 1);
    if (cut.calc_sum != cut.raw_sum) {
      cut.error = QStringLiteral("CRC");
      break;
    }
    cut.frames.append(data.mid(pos, fsize));
    pos += fsize;
  }
  if (cut.error.isEmpty()) cut.tail = data.mid(pos);
  else cut.bad = data.mid(pos);
  return cut;
}

ToolConnManager::ToolConnManager(std::optional<QString> name_, std::optional<int> inp_, Logr logr_)
    : ConnDumper(QStringLiteral("ToolConnManager"), default_inport, std::move(name_), inp_, std::move(logr_)) {}

// The big texts of debug records (decoded blocks) are only built when the
// logger writes debug records.
bool ToolConnManager::debug_on() const { return !logr || logr->core().should_log(spdlog::level::debug); }

// The server's clock when there is one, so deadlines are measured on the same clock as its timers.
double ToolConnManager::now() const { return serv ? serv->now() : mono_now(); }

// Throws instead of returning null, so handlers can use the result unchecked.
ToolWorker& ToolConnManager::work() const {
  if (!worker) throw std::logic_error("ToolConnManager: the server's ext is not a ToolWorker");
  return *worker;
}

// Null when no such connection is registered. The pointer lasts until the registration is erased
// in kickout_conns or cleared by set_serv.
ConnReg* ToolConnManager::find_reg(const QString& cid) {
  for (auto& r : conns)
    if (r->conn->cid == cid) return r.get();
  return nullptr;
}

ConnReg* ToolConnManager::find_reg(const ToolConn& conn) {
  for (auto& r : conns)
    if (r->conn.get() == &conn) return r.get();
  return nullptr;
}

const ConnReg* ToolConnManager::find_reg(const QString& cid) const {
  for (const auto& r : conns)
    if (r->conn->cid == cid) return r.get();
  return nullptr;
}

// ---- host side ---------------------------------------------------------------

void ToolConnManager::set_serv(TcpServer* s) {
  ConnDumper::set_serv(s);
  // The cast gives null when the server's ext is of another type; this shows up at the first call
  // of work(), not here.
  worker = s ? dynamic_cast<ToolWorker*>(s->ext) : nullptr;
  // Registrations belong to the former server, so nothing is carried over to the new one.
  kickout.clear();
  conns.clear();
  comm_mngr_timer.reset();
  if (s) {
    auto pump =
        McTimer::repeat(TimerFunc(QStringLiteral("ToolConnManager.manage_conn_comms"), [this] { manage_conn_comms(); }),
                        0, std::nullopt, {}, s->tmrque.clock);
    // It runs in every cycle, but a cycle is only needed for what it has to do.
    pump->due_fn = [this] { return pump_due(); };
    comm_mngr_timer = s->tmrque.add(pump);
  }
}

// The earliest moment the pump has work, or nothing when no queue has an entry and no removal is
// pending. Only front entries matter, since those behind them cannot move before the front one is
// done.
std::optional<double> ToolConnManager::pump_due() const {
  if (!kickout.empty()) return now();
  std::optional<double> due;
  for (const auto& r : conns) {
    if (r->comm_queue.empty()) continue;
    const CommEntry& e = r->comm_queue.front();
    // Not sent: due now. Sent or pausing: `timeout` holds the deadline.
    const double at = e.waiting == CommWait::NotSent ? now() : e.timeout;
    if (!due || at < *due) due = at;
  }
  return due;
}

ConnPtr ToolConnManager::accept_sock(const QString& cid, std::unique_ptr<NetSock>& sock) {
  // Counts registrations, so a closed connection still takes a place until its kick-out. On
  // refusal the socket is not moved from and stays with the caller.
  if (conns.size() >= size_t(MAX_COMM_CONNS)) {
    set_prefix(QStringLiteral("(%1:%2/%3)").arg(name).arg(inp).arg(cid));
    warn(QStringLiteral("已達可處理連線數(%1), 拒絕連線").arg(MAX_COMM_CONNS));
    work().post_serv_conn_limit_reached(cid, MAX_COMM_CONNS);
    return nullptr;
  }
  auto conn = std::make_shared<ToolConn>(this, cid, std::move(sock));
  auto reg = std::make_unique<ConnReg>();
  reg->conn = conn;
  reg->atime = now();
  conns.push_back(std::move(reg));
  conn->debug(QStringLiteral("接受連線"));
  return conn;
}

// Only notes the connection, at most once in the list. Erasing the registration here could pull it
// from under the pump or an answer handler that is still using it.
void ToolConnManager::remove_conn(const ConnPtr& conn) {
  ConnDumper::remove_conn(conn);
  auto tc = std::dynamic_pointer_cast<ToolConn>(conn);
  if (tc && std::find(kickout.begin(), kickout.end(), tc) == kickout.end()) kickout.push_back(tc);
  if (serv) serv->wake();  // the kick-out runs in the next pump
}

void ToolConnManager::close() { kickout_conns(); }

void ToolConnManager::kickout_conns() {
  // Taken out first: a removal may lead to further closes, which wait for the next round.
  std::vector<ToolConnPtr> gone;
  gone.swap(kickout);
  for (const ToolConnPtr& conn : gone) {
    // An exception from the worker is logged and goes no further, so this registration is still
    // erased and the others in the list still get their turn.
    try {
      work().remove_tool_conn(conn);
    } catch (const std::exception& e) {
      set_ctag(*conn).trace(QStringLiteral("MainWorker 移除工具連線發生錯誤: ") + what_of(e));
    } catch (...) {
      set_ctag(*conn).trace(QStringLiteral("MainWorker 移除工具連線發生錯誤: unknown error"));
    }
    conn->debug(QStringLiteral("移除連線登錄完成"));
    std::erase_if(conns, [&](const std::unique_ptr<ConnReg>& r) { return r->conn == conn; });
  }
}

// ---- the request queue -------------------------------------------------------

void ToolConnManager::add_conn_comm(ToolConn& conn, const QString& reqid, const std::optional<QByteArray>& data,
                                    double timeout, std::optional<double> pause, std::optional<QString> name_,
                                    CommCallback callback, CommArgs args) {
  // A request for a connection no longer registered is dropped without an error, so late handlers
  // may still call the operations.
  ConnReg* reg = find_reg(conn);
  if (!reg) return;
  const auto it = comm_reqs().find(reqid);
  if (it == comm_reqs().end()) throw std::invalid_argument("unknown request id " + reqid.toStdString());
  const CommReq& req = it->second;
  // An empty body counts as none given and falls back to the kind's own body function.
  const QByteArray body = (data && !data->isEmpty()) ? *data : (req.data ? req.data() : QByteArray());
  CommEntry e;
  e.name = std::move(name_);
  e.reqid = reqid;
  e.req = &req;
  // The frame is built before the entry is queued: if the body does not fit, the exception leaves
  // the queue as it was.
  e.raw = make_ccmd(req.msgid, body);
  // Still a duration here. It becomes a deadline when the request is sent, so waiting behind other
  // requests does not use it up.
  e.timeout = timeout;
  e.callback = callback;
  e.args = std::move(args);
  e.pause = pause;
  reg->comm_queue.push_back(std::move(e));
  reg->atime = now();
  if (serv) serv->wake();
}

void ToolConnManager::manage_conn_comms() {
  // Run before sending so that closed connections get no more requests, and again after it for
  // those closed by a timeout or a failed send.
  kickout_conns();
  const double t = now();
  // Registrations are only removed by kickout_conns, so the list holds still here.
  for (size_t i = 0; i < conns.size(); ++i) pump_one(*conns[i], t);
  kickout_conns();
}

// Handles the front entry only, which keeps one request on the wire per tool. The entry stays in
// front while it waits; an answer, the end of a pause or the removal of the connection takes it
// out.
void ToolConnManager::pump_one(ConnReg& reg, double t) {
  if (reg.comm_queue.empty()) return;
  CommEntry& e = reg.comm_queue.front();
  const ToolConnPtr& conn = reg.conn;
  switch (e.waiting) {
    case CommWait::Sent:
      if (t > e.timeout) {
        // Copied, as the name is used again in the reason for closing.
        const QString name_ = e.log_name();
        conn->error(QStringLiteral("等待 [") + name_ + QStringLiteral("] 回應逾時"));
        serv->close_conn(conn, QStringLiteral("[") + name_ + QStringLiteral("] 逾時強制斷線"));
      }
      break;
    case CommWait::Pausing:
      if (t > e.timeout) {
        conn->debug(QStringLiteral("禁送通訊暫停結束"));
        reg.comm_queue.pop_front();
      }
      break;
    case CommWait::NotSent:
      conn->comm_name = e.log_name();
      conn->log_frame(LogLevel::Info, conn->comm_name, "SEND", e.raw, false);
      try {
        conn->sendall(e.raw);
      } catch (const ConnError& err) {
        // A broken socket ends this tool only: the pump goes on with the
        // others instead of stopping at this one in every cycle.
        const QString name_ = e.log_name();
        conn->error(QStringLiteral("[%1] 傳送失敗: %2").arg(name_, err.text()));
        serv->close_conn(conn, QStringLiteral("[") + name_ + QStringLiteral("] 傳送失敗強制斷線"));
        break;
      }
      // Turns the duration into a deadline: 5 seconds for a request sent at 100 gives 105, and the
      // connection is closed at the first pump after that.
      e.timeout += t;
      e.waiting = CommWait::Sent;
      reg.atime = t;
      break;
  }
}

// ---- reading -----------------------------------------------------------------

QList<QByteArray> ToolConnManager::separate_raw(const ConnPtr& conn, const QByteArray& data) {
  {
    // Built on the stack: most of these records are dropped by the bound.
    char msg[48] = "\xe5\x89\x96\xe6\x9e\x90\xe5\xb0\x81\xe5\x8c\x85 ";  // "剖析封包 "
    constexpr qsizetype head = 13, head_extra = 8;                       // four characters in twelve bytes
    // The 8 bytes held back at the end leave room for the 6 of \" bytes\" added next.
    char* end = std::to_chars(msg + head, msg + sizeof msg - 8, data.size()).ptr;
    end = std::copy_n(" bytes", 6, end);
    // The last argument is the length in characters: each of the four three-byte characters counts
    // as one, so 8 is taken off the byte count.
    log_utf8(LogLevel::Debug, QByteArrayView(msg, end), (end - msg) - head_extra);
  }
  FrameCut cut = cut_frames(data);
  QList<QByteArray> out = std::move(cut.frames);
  // The last element of the list is the unfinished rest, even when it is empty; resolve gets it
  // back apart from the messages.
  if (cut.error.isEmpty()) {
    out.append(cut.tail);
    return out;
  }
  if (cut.error == QLatin1String("PREAMBLE"))
    set_ctag(*conn).error(QStringLiteral("PREAMBLE 錯誤: ") + hexs(cut.bad.left(2)));
  else
    set_ctag(*conn).error(QStringLiteral("CRC 錯誤: calc-checksum=0x%1, raw-checksum=0x%2")
                              .arg(cut.calc_sum, 2, 16, QLatin1Char('0'))
                              .arg(cut.raw_sum, 2, 16, QLatin1Char('0')));
  // The bad bytes travel as a tagged pseudo-message, which resolve logs and skips. The empty
  // element after it is the rest, so nothing of the bad data is put before the next read.
  out.append(ERRTAG + cut.error.toLatin1() + ':' + cut.bad);
  out.append(QByteArray());
  return out;
}

// Returns the bytes to keep for the next read, or nullopt when handling a frame threw. Frames
// ahead of the failing one have already taken effect; those after it are not handled.
std::optional<QByteArray> ToolConnManager::resolve(const ConnPtr& conn, const QByteArray& data) {
  set_ctag(*conn);
  const ToolConnPtr tc = std::dynamic_pointer_cast<ToolConn>(conn);
  const SplitResult split =
      split_raw(conn, data, Splitter([this](const ConnPtr& c, const QByteArray& d) { return separate_raw(c, d); }));
  for (const QByteArray& frame : split.msgs) {
    // What a peer sends reaches the log cut after its first KiB.
    if (frame.startsWith(ERRTAG)) {
      set_ctag(*conn).error(QStringLiteral("封包格式錯誤:\n[") + log_hexs(frame) + QLatin1Char(']'));
      continue;
    }
    try {
      if (!tc) throw ConnResolveError(QStringLiteral("不是工具連線 ") + conn->cid);
      set_ctag(*conn).log_frame(LogLevel::Info, tc->comm_name, "RECV", frame);
      parse_raw(tc, frame);
      // A request with a pause keeps "pausing" until the pump ends the pause.
      const ConnReg* reg = find_reg(*tc);
      if (!reg || reg->comm_queue.empty() || reg->comm_queue.front().waiting != CommWait::Pausing)
        tc->comm_name = QStringLiteral("ready");
    } catch (const ConnResolveError& e) {
      set_ctag(*conn).error(e.text() + QStringLiteral(":\n[") + log_hexs(frame) + QLatin1Char(']'));
      return std::nullopt;
    } catch (const std::exception& e) {
      set_ctag(*conn).trace(QStringLiteral("非預期錯誤: ") + what_of(e) + QStringLiteral("\n:\n[") + log_hexs(frame) +
                            QLatin1Char(']'));
      return std::nullopt;
    }
  }
  return split.rest;
}

void ToolConnManager::parse_raw(const ToolConnPtr& conn, const QByteArray& frame) {
  // The id is the byte right after the two of the preamble.
  const int msgid = frame_u8(frame, 2);
  ConnReg* reg = find_reg(*conn);
  if (!reg) {
    set_ctag(*conn).warn(QStringLiteral("無登錄的連線通訊 MSGID(%1)").arg(msgid));
    return;
  }
  // Tool requests are sorted out first because they can arrive while an answer is awaited; taking
  // one for the answer would remove the wrong queue entry.
  if (msgid == CMSG_TOOLREQ) {
    reg->atime = now();  // a tool request never touches the queue
    handle_toolreq(conn, frame);
    return;
  }
  handle_answer(conn, *reg, frame);
}

void ToolConnManager::handle_toolreq(const ToolConnPtr& conn, const QByteArray& frame) {
  const int reqtype = parse_toolreq_type(frame);
  if (reqtype == TOOLREQ_CALI_RST) {
    handle_cali_result(conn, frame);
  } else if (reqtype == TOOLREQ_KEEPALIVE) {
    // A keep-alive is echoed unchanged and sent directly: it must not wait behind a request that
    // is still unanswered.
    conn->log_frame(LogLevel::Info, QStringLiteral("keepalive"), "SEND", frame);
    conn->sendall(frame);
  } else {
    peekwarn(QStringLiteral("不處理的 TOOLREQ(%1)").arg(reqtype));
  }
}

void ToolConnManager::handle_cali_result(const ToolConnPtr& conn, const QByteArray& frame) {
  const CaliRst rst = parse_calirst(frame);
  const int calid = rst.calid;
  const int err = rst.err;
  const int value = rst.value;
  // Tested before the awaited task, which an immediate stop has cleared; otherwise a late result
  // would be logged as a mismatch and counted.
  if (calid == CALI_PROC && conn->cali_proc_stopped) {
    conn->info(QStringLiteral("校正行程已立即停止，忽略結果 err=%1 value=%2").arg(err).arg(value));
    return;
  }
  // An empty wait_task equals no id, so a result nobody waits for is a mismatch. It is logged and
  // sets no done flag, but still goes through the steps below.
  const bool matched = conn->wait_task == calid;
  if (!matched)
    conn->error(QStringLiteral("不匹配的校正項目 target_task=%1, recv_task=%2")
                    .arg(quoted(task_name(conn->wait_task)), quoted(get_calid_name(calid))));
  if (err != 0) {
    conn->error(QStringLiteral("校正項目 recv_task=%1 發生錯誤 err=%2").arg(quoted(get_calid_name(calid))).arg(err));
  } else if (matched) {
    if (calid == CALI_LEVER_FULL) conn->lever_full_cali_done = true;
    if (calid == CALI_LEVER_LOOSEN) conn->lever_loosen_cali_done = true;
    if (calid == CALI_PUSH_FULL) conn->push_full_cali_done = true;
  }
  // Tasks other than a run end with their first result; a run ends with the result after its
  // counted stop. Timer and awaited task are cleared before the worker is told. Only a run hands
  // over its value.
  if (calid != CALI_PROC || conn->cali_proc_finish_req) {
    conn->cancel_timer();
    conn->wait_task.reset();
    work().finish_cali_task(conn, calid, err, calid == CALI_PROC ? std::optional<int>(value) : std::nullopt);
    return;
  }
  // A failed result uses up the countdown like a good one, but cali_proc_cnt counts good ones
  // only. From 2 the countdown goes to 1 and the stop is queued, which sets cali_proc_finish_req,
  // so the next result takes the branch above.
  const int countdown = conn->cali_proc_countdown - 1;
  if (countdown == 1) conn->stop_tool_cali_proc(CALI_STOP_COUNT);
  conn->cali_proc_countdown = countdown;
  if (err == 0) ++conn->cali_proc_cnt;
  // The run goes on, so its watchdog is put off, not cancelled.
  if (conn->timer) conn->timer->defer();
  work().count_cali_proc(conn, calid, err, value);
}

void ToolConnManager::handle_answer(const ToolConnPtr& conn, ConnReg& reg, const QByteArray& frame) {
  const int msgid = frame_u8(frame, 2);
  if (reg.comm_queue.empty()) {
    conn->error(QStringLiteral("空的通訊佇列應對 MSGID(%1)").arg(msgid));
    return;
  }
  // Moved out before anything else, since the completion handler may append requests to this same
  // queue. If decoding throws, the request is already gone and is not repeated.
  CommEntry entry = std::move(reg.comm_queue.front());
  reg.comm_queue.pop_front();
  const int send_msgid = entry.req->msgid;
  if (msgid != send_msgid) {
    conn->error(QStringLiteral("回應的 MSGID(%1) 與發出要求的 MGSID(%2) 不同").arg(msgid).arg(send_msgid));
    // A tool whose opening of calibration mode went wrong is never admitted
    // and nothing else is ever queued to it: it would stay registered, and
    // count toward the limit, for as long as it keeps sending keep-alives.
    if (entry.callback == &ToolConnManager::admit_conn && serv)
      serv->close_conn_later(conn, QStringLiteral("[") + entry.log_name() + QStringLiteral("] 回應不符強制斷線"));
    // -1 marks an answer of the wrong kind, apart from the tool's own write errors, which are
    // passed on as received.
    work().on_tool_conn_comm_failed(conn, entry.reqid, -1);
    return;
  }
  reg.atime = now();

  // Both readers check the frame's size against what they read. An answer is
  // decoded into a copy of the request's record: the shared record makes the
  // bodies of later requests, whose unset fields must not take the values of
  // some tool's answer.
  MdMap rsp;
  if (entry.req->md) {
    MemData rec = entry.req->md();
    rsp = decode_body(rec, frame);
  } else {
    rsp = entry.req->reader(frame);
  }
  if (debug_on()) conn->debug(QStringLiteral("通訊內容:\n") + rsp.dump());

  switch (msgid) {
    case CMSG_C_READ:
    case CMSG_C_WRITE: {
      // Request and answer both carry block, offset and length at frame offset 5, so the five
      // bytes compare directly. A difference is only logged.
      const QByteArray q = frame_bytes(entry.raw, FRAME_BODY_OFFSET, C_ARGS_LEN);
      const QByteArray r = frame_bytes(frame, FRAME_BODY_OFFSET, C_ARGS_LEN);
      if (q != r)
        conn->warn(
            QStringLiteral("%1 req(%2) != rsp(%3)")
                .arg(msgid == CMSG_C_READ ? QStringLiteral("通用讀取資料不匹配") : QStringLiteral("通用寫入資料不匹配"),
                     hexs(q), hexs(r)));
      if (msgid == CMSG_C_WRITE) {
        const int err = int(rsp.value(QStringLiteral("error")).toInt());
        if (err != 0) {
          conn->error(QStringLiteral("通用寫入回應錯誤: %1").arg(err));
          // On a refused write the completion handler is skipped, so the stored values stay as
          // last read.
          work().on_tool_conn_comm_failed(conn, entry.reqid, err);
          return;
        }
      }
      break;
    }
    case CMSG_AUTHEN: {
      const QString sn = rsp.value(QStringLiteral("sn")).toText();
      conn->mid = sn;
      // Two connections with one serial are reported in the log, and both stay. The list is in
      // order of arrival: entries met before this connection's own are older, those after it
      // newer.
      if (is_valid_sn(sn)) {
        // Registration order tells which is older: a tool registered later
        // may well have identified itself first.
        bool other_is_older = true;
        for (const auto& other : conns) {
          if (other->conn == conn) {
            other_is_older = false;
          } else if (other->conn->mid == sn) {
            const QString& old_cid = other_is_older ? other->conn->cid : conn->cid;
            const QString& new_cid = other_is_older ? conn->cid : other->conn->cid;
            conn->warn(QStringLiteral("舊連線 %1 與 新連線 %2 sn %3 相同").arg(old_cid, new_cid, quoted(sn)));
            break;
          }
        }
      }
      break;
    }
    case CMSG_CALI:
    case CMSG_CTRL: break;
    // Returns before the completion handler and the pause.
    default: conn->warn(QStringLiteral("忽略不處理的 msgid(%1)").arg(msgid)); return;
  }

  // The handler may queue requests; they wait behind the pause entry if one is put in front below.
  if (entry.callback) (this->*entry.callback)(conn, msgid, rsp, entry.args);

  if (entry.pause) {
    ConnReg* again = find_reg(*conn);  // the handler may have ended the registration
    if (!again) return;
    entry.waiting = CommWait::Pausing;
    conn->comm_name = QStringLiteral("pausing");
    // Counted from the last activity, which is the answer or a request the handler has just
    // queued. With activity at 200 and a pause of 2, the entry blocks the queue until the first
    // pump after 202.
    entry.timeout = again->atime + *entry.pause;
    const double secs = *entry.pause;
    again->comm_queue.push_front(std::move(entry));
    conn->debug(QStringLiteral("禁送通訊暫停 %1 秒開始").arg(secs));
  }
}

// ---- completion handlers -----------------------------------------------------

void ToolConnManager::admit_conn(const ToolConnPtr& conn, int, const MdMap&, const CommArgs&) {
  peek(QStringLiteral("admit_conn"), conn->cid);
  // The worker learns of the tool before the reads are queued, so the updates that follow concern
  // a connection it has already been given.
  work().add_tool_conn(conn);
  conn->request_tool_info();
}

void ToolConnManager::on_conn_verinfo_fetched(const ToolConnPtr& conn, int, const MdMap& rsp, const CommArgs&) {
  conn->auth = rsp;
  work().update_tool_conn_vers(conn);
}

namespace {

// Decodes the data part of a block read. Too few bytes throw before the record is loaded, and
// resolve logs the frame and returns nullopt. The map is returned so that the connection keeps its
// own values apart from the shared record.
MdMap decode_block(const MdMap& rsp, MemData& md, const QString& label, bool trace) {
  const QByteArray data = rsp.value(QStringLiteral("data")).toBytes();
  if (data.size() < md.calc_size())
    throw ConnResolveError(QStringLiteral("%1 資料長度不足: %2 < %3").arg(label).arg(data.size()).arg(md.calc_size()));
  MdMap m = md.loads(data).to_map();
  if (trace) peek(label, m.dump());
  return m;
}

}  // namespace

void ToolConnManager::on_conn_mtinfo_fetched(const ToolConnPtr& conn, int, const MdMap& rsp, const CommArgs& args) {
  conn->mtcnt = decode_block(rsp, tool_mdata::id6_mt_md(), QStringLiteral("維護參數內容"), debug_on());
  work().update_tool_conn_mtcnt(conn, args.flag);
}

void ToolConnManager::on_conn_specinfo_fetched(const ToolConnPtr& conn, int, const MdMap& rsp, const CommArgs& args) {
  conn->spec = decode_block(rsp, tool_mdata::id2_sys_md(), QStringLiteral("規格參數內容"), debug_on());
  work().update_tool_conn_spec(conn, args.flag);
}

void ToolConnManager::on_conn_mtinfo_update(const ToolConnPtr& conn, int, const MdMap&, const CommArgs& args) {
  // Skipped while a new read is pending, as that read cleared the counters and its answer will
  // fill them.
  if (conn->mtcnt) conn->mtcnt->merge(args.written);
  work().on_tool_conn_mtcnt_update(conn);
}

void ToolConnManager::on_conn_specinfo_update(const ToolConnPtr& conn, int, const MdMap&, const CommArgs& args) {
  if (conn->spec) conn->spec->merge(args.written);
  ++conn->spec_update_cnt;
  work().on_tool_conn_spec_update(conn);
}

void ToolConnManager::on_conn_calitask_started(const ToolConnPtr& conn, int, const MdMap& rsp, const CommArgs&) {
  // The id is taken from the tool's answer, so the watchdog and the later match follow what the
  // tool says it started.
  const int calid = int(rsp.value(QStringLiteral("cali_id")).toInt());
  conn->wait_task = calid;
  conn->arm_cali_task_watchdog(calid);
}

void ToolConnManager::on_conn_calimeas_conf(const ToolConnPtr& conn, int, const MdMap&, const CommArgs&) {
  work().on_tool_conn_meas_conf(conn);
  conn->wait_task = CALI_MEAS;
}

void ToolConnManager::on_conn_caliproc_started(const ToolConnPtr& conn, int, const MdMap&, const CommArgs&) {
  // Must come before the stop below, which re-arms the watchdog only while a run is awaited. For a
  // run of one the stop is queued at once, since its first result is also its last.
  conn->wait_task = CALI_PROC;
  conn->arm_cali_proc_watchdog();
  if (conn->cali_proc_countdown == 1) conn->stop_tool_cali_proc(CALI_STOP_COUNT);
}

// Nothing to do: the run state was changed when the stop was queued, and a counted run ends with
// its last result, not with this answer.
void ToolConnManager::on_conn_caliproc_stopped(const ToolConnPtr&, int, const MdMap&, const CommArgs&) {}

void ToolConnManager::on_conn_cali_mode_closed(const ToolConnPtr& conn, int, const MdMap&, const CommArgs&) {
  // Cleared on the tool's answer, not when the request is queued.
  conn->cali_mode_on = false;
  work().close_cali_mode(conn);
}

void ToolConnManager::on_conn_factory_reset(const ToolConnPtr& conn, int, const MdMap&, const CommArgs&) {
  work().on_tool_conn_factory_reset(conn);
}

#pragma once
// The host on the tool port: admits tools up to a limit, cuts each stream
// into frames, runs one request queue per connection (one request in
// flight, answered or timed out), handles what the tools send by
// themselves and reports every outcome to the worker (the main window).

#include "link/conn.h"
#include "link/mctimer.h"
#include "link/mdata.h"
#include "link/tool_conn.h"
#include "link/worker.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

inline constexpr int MAX_COMM_CONNS = 40;
// First byte of the splitter's entries that report a damaged stream; no
// frame starts with it, every frame starts with the preamble.
inline constexpr char ERRTAG_VAL = 0;
inline const QByteArray ERRTAG(1, ERRTAG_VAL);

// Frames cut from the front of a stream, what stays for the next read, and
// the damage that stopped the cut ("PREAMBLE" or "CRC", else empty) with the
// bytes from the damaged position on.
struct FrameCut {
  QList<QByteArray> frames;
  QByteArray tail;
  QString error;
  QByteArray bad;
  int calc_sum = 0;  // for a "CRC" error: computed and received checksum
  int raw_sum = 0;
};
// The frame splitting of the tool protocol, without logging; shared with
// the tool emulator so that both ends cut frames the same way.
FrameCut cut_frames(const QByteArray& data);

// Extra arguments of a completion handler.
struct CommArgs {
  bool flag = false;  // after_to_write of a counters read, readback of a spec read
  MdMap written;      // the values of a write, merged into the connection once confirmed
};

class ToolConnManager;
using CommCallback = void (ToolConnManager::*)(const ToolConnPtr& conn, int msgid, const MdMap& rsp,
                                               const CommArgs& args);

enum class CommWait { NotSent, Sent, Pausing };

// One queued request.
struct CommEntry {
  std::optional<QString> name;
  QString reqid;
  const CommReq* req = nullptr;
  QByteArray raw;
  double timeout = SECS_COMMOM_TIMEOUT;  // once sent, the deadline
  CommCallback callback = nullptr;
  CommArgs args;
  CommWait waiting = CommWait::NotSent;
  std::optional<double> pause;
  QString log_name() const { return name ? *name : req->name; }
};

// Registration of one accepted connection.
struct ConnReg {
  ToolConnPtr conn;
  double atime = 0;
  std::deque<CommEntry> comm_queue;
};

class ToolConnManager final : public ConnDumper {
 public:
  ToolConnManager(const ToolConnManager&) = delete;
  ToolConnManager& operator=(const ToolConnManager&) = delete;
  static constexpr int default_inport = 5000;

  explicit ToolConnManager(std::optional<QString> name = std::nullopt, std::optional<int> inp = std::nullopt,
                           Logr logr = {});

  // Host side, called by the server.
  void set_serv(TcpServer* serv) override;
  ConnPtr accept_sock(const QString& cid, std::unique_ptr<NetSock>& sock) override;
  void remove_conn(const ConnPtr& conn) override;
  void close() override;
  std::optional<QByteArray> resolve(const ConnPtr& conn, const QByteArray& data) override;

  // Queues one request; nothing happens for a connection not registered.
  void add_conn_comm(ToolConn& conn, const QString& reqid, const std::optional<QByteArray>& data = std::nullopt,
                     double timeout = SECS_COMMOM_TIMEOUT, std::optional<double> pause = std::nullopt,
                     std::optional<QString> name = std::nullopt, CommCallback callback = nullptr, CommArgs args = {});
  // The pump: sends the head of each idle queue, times out what waits too long.
  void manage_conn_comms();
  void kickout_conns();
  // When the pump next has work: now for a removal or a request not sent
  // yet, else the earliest deadline of a request in flight or of a pause;
  // nothing while every queue is empty.
  std::optional<double> pump_due() const;

  QList<QByteArray> separate_raw(const ConnPtr& conn, const QByteArray& data);
  void parse_raw(const ToolConnPtr& conn, const QByteArray& frame);

  // Completion handlers.
  void admit_conn(const ToolConnPtr& conn, int msgid, const MdMap& rsp, const CommArgs& args);
  void on_conn_verinfo_fetched(const ToolConnPtr& conn, int msgid, const MdMap& rsp, const CommArgs& args);
  void on_conn_mtinfo_fetched(const ToolConnPtr& conn, int msgid, const MdMap& rsp, const CommArgs& args);
  void on_conn_specinfo_fetched(const ToolConnPtr& conn, int msgid, const MdMap& rsp, const CommArgs& args);
  void on_conn_mtinfo_update(const ToolConnPtr& conn, int msgid, const MdMap& rsp, const CommArgs& args);
  void on_conn_specinfo_update(const ToolConnPtr& conn, int msgid, const MdMap& rsp, const CommArgs& args);
  void on_conn_calitask_started(const ToolConnPtr& conn, int msgid, const MdMap& rsp, const CommArgs& args);
  void on_conn_calimeas_conf(const ToolConnPtr& conn, int msgid, const MdMap& rsp, const CommArgs& args);
  void on_conn_caliproc_started(const ToolConnPtr& conn, int msgid, const MdMap& rsp, const CommArgs& args);
  void on_conn_caliproc_stopped(const ToolConnPtr& conn, int msgid, const MdMap& rsp, const CommArgs& args);
  void on_conn_cali_mode_closed(const ToolConnPtr& conn, int msgid, const MdMap& rsp, const CommArgs& args);
  void on_conn_factory_reset(const ToolConnPtr& conn, int msgid, const MdMap& rsp, const CommArgs& args);

  ConnReg* find_reg(const QString& cid);
  ConnReg* find_reg(const ToolConn& conn);
  const ConnReg* find_reg(const QString& cid) const;
  double now() const;
  bool debug_on() const;
  ToolWorker& work() const;  // the worker; a link without one is a set-up fault

  ToolWorker* worker = nullptr;
  std::vector<std::unique_ptr<ConnReg>> conns;  // in registration order
  std::vector<ToolConnPtr> kickout;
  McTimerPtr comm_mngr_timer;

 private:
  void handle_toolreq(const ToolConnPtr& conn, const QByteArray& frame);
  void handle_cali_result(const ToolConnPtr& conn, const QByteArray& frame);
  void handle_answer(const ToolConnPtr& conn, ConnReg& reg, const QByteArray& frame);
  void pump_one(ConnReg& reg, double t);
};

#pragma once
// Emulated tools: each connects to the tool port like a screwdriver would,
// answers the PC's requests from its own memory blocks, reports calibration
// results later by tool requests of type 80 and sends keep-alives. Faults
// can be set per tool. Single-threaded: the owner calls step() in a loop.
// Frames are built and cut with the link's own protocol code.

#include "link/mctimer.h"
#include "link/mdata.h"
#include "link/netsock.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace toolsim {

struct ToolProfile {
  QString sn;
  QString model;
  QString name;
  QByteArray mac;  // 6 bytes
  int cver = 1;
  int fwv = 1023;
  int fwv_sa = 0;
  int lcdv = 2005;
  int lcdv_sa = 0;
  int ctrl_mode = 0;
};
// A distinct profile for the tool numbered `index` (1-based).
ToolProfile make_profile(int index);

enum class Damage { None, Crc, Preamble, Short };
// "crc", "preamble", "short"; nullopt for anything else ("none" is None).
std::optional<Damage> damage_from_text(const QString& text);

struct ToolFaults {
  int fail_task = 0;             // error code of every calibration result (0: success)
  double answer_delay = 0;       // seconds before each answer goes out
  bool never_answer = false;     // requests are read and left unanswered
  bool no_results = false;       // calibration results are never reported
  int reject_writes = 0;         // error byte of every write answer (0: written)
  Damage damage = Damage::None;  // every answer goes out damaged this way
  // Answers to requests of this message id go out under another id (0: none).
  int wrong_answer_id = 0;
  // Error code of the results of these calibration ids, over `fail_task`
  // (any code 0 to 255, also one the PC has no text for, such as 30).
  std::map<int, int> task_err{};
  // Calibration ids whose results never come (the PC's watchdog runs out).
  std::set<int> drop_results{};
  // Error code of these runs of a calibration run (1: the first run), over
  // `fail_task` and `task_err`.
  std::map<int, int> run_err{};

  // The error code a result of `calid` carries; `run` is the run number of
  // a calibration run's result, 0 for any other.
  int result_err(int calid, int run = 0) const;
};

// "2=30,6=8": calibration id (or run number) and error code, each 0 to 255;
// nullopt for anything else.
std::optional<std::map<int, int>> code_map_from_text(const QString& text);
// "2,6": calibration ids; nullopt for anything else.
std::optional<std::set<int>> id_set_from_text(const QString& text);

// The pair of the torque calibration table that a measurement of point
// `cali_no` (1 to 4) sets: s32TrqAry<n> and s32TrqADCAry<n>.
QString meas_tor_key(int cali_no);
QString meas_adc_key(int cali_no);

// The message id a tool with the `wrong_answer_id` fault answers a request
// of `msgid` with: the identity id, or the read id for an identity request.
int mismatched_answer_id(int msgid);

struct ToolTiming {
  double keepalive_intvl = 0;   // seconds between keep-alives; 0: none on a timer
  bool keepalive_loop = false;  // one keep-alive in flight: the next one after the echo
  double keepalive_think = 0;   // seconds from an echo to the next keep-alive of the loop
  double task_secs = 0.3;       // lever and push task results after the answer
  double pwm_secs = 1.0;        // motor speed task result
  double meas_secs = 0.1;       // measurement result
  double run_secs = 0.3;        // one run of a calibration run
  double reconnect_secs = 0;    // reconnect after the PC closed; 0: stay away
  double fasten_secs = 0;       // one fastening every so many seconds while connected; 0: none
  // After the answer to a read of the system block, a keep-alive follows on
  // the same stream; its echo tells when the PC has handled the answer
  // (`spec_rtts`: from the read's arrival to that echo).
  bool probe_spec_reads = false;
};

class ToolSim;

class SimTool {
 public:
  SimTool(int index, ToolProfile profile, ToolFaults faults, ToolTiming timing);

  bool connected() const { return sock != nullptr; }
  // Sends a keep-alive now and waits for its echo.
  void send_keepalive(double now);
  // Queues a calibration result as a tool request of type 80.
  void send_cali_result(double due, int calid, int err, int value);
  // Sends a raw frame (tests: frames of any shape).
  void send_raw(const QByteArray& frame);
  // The fastening counters of the maintenance block: the total and the count
  // since the last maintenance.
  quint32 total_count() const;
  quint32 count_since_maint() const;
  void set_counters(quint32 total, quint32 since_maint);
  // `n` fastenings, as the tool counts them: both counters rise.
  void fasten(quint32 n = 1);

  int index;
  ToolProfile profile;
  ToolFaults faults;
  ToolTiming timing;
  QByteArray block2;  // the system block, 220 bytes
  QByteArray block6;  // the maintenance block, 8 bytes
  bool cali_mode = false;

  // Run state of a calibration run.
  bool running = false;
  bool stop_after_next = false;
  double next_run_due = 0;
  int run_no = 0;

  // What came from the PC, in order (while `record_frames`).
  bool record_frames = true;
  QList<QByteArray> received;
  long long frames_in = 0;
  long long answers_out = 0;
  long long resets = 0;  // factory resets done

  // Keep-alive round trips in seconds.
  std::vector<double> keepalive_rtts;
  std::optional<double> keepalive_sent;
  QByteArray keepalive_frame;
  quint32 keepalive_seq = 0;
  double next_keepalive = 0;
  double next_fasten = 0;

  // Spec reads as seen here (`timing.probe_spec_reads`), in seconds.
  std::vector<double> spec_rtts;
  QByteArray probe_frame;
  double probe_from = 0;

  std::unique_ptr<NetSock> sock;
  std::shared_ptr<BaseConn> endpoint;  // the selector's handle of `sock`
  double closed_at = -1;               // when the PC closed us, for reconnecting

 private:
  friend class ToolSim;
  struct Pending {
    double due;
    QByteArray frame;
  };
  void answer(double now, int msgid, const QByteArray& body);
  void handle(double now, const QByteArray& frame);
  void handle_cali(double now, const QByteArray& body);
  // A torque calibration point: the error it gives, and on success the
  // recomputed pair in the system block.
  int set_cali_point(const QByteArray& body);
  // What a task that succeeded leaves in the system block.
  void store_task_values(int calid);
  void update_block2(const MdMap& fields);
  QByteArray read_block(int block, int offset, int length) const;
  bool write_block(int block, int offset, const QByteArray& data);
  void flush_due(double now);
  void queue(double due, const QByteArray& frame);
  void queue_probe(double now);
  void run_tick(double now);
  std::vector<Pending> outq;  // in due order
  QByteArray inbuf;
  std::function<void(const QString&)> log;
};

class ToolSim {
 public:
  explicit ToolSim(MonoClock clock = {});
  ~ToolSim();
  ToolSim(const ToolSim&) = delete;
  ToolSim& operator=(const ToolSim&) = delete;

  SimTool& add_tool(std::optional<ToolProfile> profile = std::nullopt, ToolFaults faults = {}, ToolTiming timing = {});
  // Connects every tool not connected yet (blocking connect, then non-blocking use).
  void connect_all(const QString& host, int port);
  void connect_tool(SimTool& tool);
  void disconnect_tool(SimTool& tool);
  // One pass: waits at most `wait` seconds for input, reads and answers what
  // came, sends what is due, keeps the keep-alives and runs going.
  void step(double wait = 0);
  int connected_count() const;
  double now() const { return clock(); }

  std::vector<std::unique_ptr<SimTool>> tools;
  MonoClock clock;
  QString host = QStringLiteral("127.0.0.1");
  int port = 5000;
  // Where the tools tell what they do; silent when empty.
  std::function<void(const QString&)> log;

 private:
  void read_from(SimTool& tool, double now);
  void lost(SimTool& tool, double now, const QString& why);
  Selector sel;
};

}  // namespace toolsim

#pragma once
// A single-threaded, non-blocking TCP server stepped from outside: each
// select() is one cycle of accepting, reading, handing bytes to the hosts,
// timers and idle closing. It is the only component that closes sockets.

#include "base/dumper.h"
#include "link/conn.h"
#include "link/mctimer.h"
#include "link/netsock.h"
#include "link/servext.h"

#include <QMap>
#include <QString>

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

inline constexpr double SECS_CONN_IDLE_TO_CLOSE = 300;
inline constexpr double SECS_SUMUP_PRINT_INTERVAL = 0;
inline constexpr qsizetype SZB_CONN_RECV = 8192;
// Longest incomplete tail a host may leave on a connection.
inline constexpr qsizetype SZB_CONN_FRAG_MAX = 128 * 1024;
// Least time between two logged failures of a repeated open.
inline constexpr double SECS_OPEN_FAIL_LOG_INTERVAL = 60;

struct TcpServerOptions {
  ServExt* ext = nullptr;
  double conn_idle_timeout = SECS_CONN_IDLE_TO_CLOSE;
  double clear_idle_conns_intvl = SECS_CONN_IDLE_TO_CLOSE;
  double print_sumup_intvl = SECS_SUMUP_PRINT_INTERVAL;
  MonoClock clock{};  // real monotonic clock when empty
  // Where print_sumup and print_timerqueue write; standard output when empty.
  std::function<void(const QString&)> print{};
  // Address used in the listening ports' ids; looked up when empty.
  std::optional<QString> ip{};
  // Address the listening sockets bind to.
  QString bind_addr = QStringLiteral("0.0.0.0");
  // Called when work arrives from outside a cycle (a request queued, a timer
  // added, a close asked for), so that an owner asleep until next_due() runs
  // a cycle for it.
  std::function<void()> wake{};
};

class TcpServer final : public Dumper {
 public:
  explicit TcpServer(std::vector<ConnDumperPtr> cdumpers = {}, Logr logr = {}, TcpServerOptions opts = {});
  ~TcpServer() override;
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // This server when open, else nullptr. Repeatable after a failure.
  TcpServer* open(std::optional<std::vector<ConnDumperPtr>> cdumpers = std::nullopt);
  void close();
  // One cycle; returns the number of readiness events handled.
  int select(double timeout = 0);
  void close_conn(ConnPtr conn, const QString& reason);
  void close_conn_later(ConnPtr conn, const QString& reason);
  void clear_idle_conns();
  void exit(const QString& reason);
  QString sumup() const;
  void print_sumup(bool force = false);
  void print_timerqueue() const;
  // Standalone loop: select with a short wait until closed. `interrupted`,
  // when given, is polled between cycles (set from a signal handler).
  void run(double select_timeout = 0.005, const volatile std::sig_atomic_t* interrupted = nullptr);

  double now() const { return clock(); }
  bool is_open() const { return !closed; }
  // When the next cycle has work to do without any socket becoming ready:
  // the earliest due timer of either queue (the request pump's deadlines
  // among them), the idle sweep, or now for a close or exit asked for.
  // Nothing while closed. An owner that waits for readiness and for this
  // time keeps every timing of a cycle run without pause.
  std::optional<double> next_due() const;
  // Tells the owner that work arrived (`TcpServerOptions::wake`).
  void wake() const;
  // The port a host actually listens on (differs from its inp when that is 0).
  std::optional<int> bound_port(const ConnDumper& host) const;

  QString ip;
  ServExt* ext;
  Selector sel;
  QMap<QString, ConnPtr> pool;
  std::map<int, HostPortPtr> hostports;
  QMap<QString, ConnPtr> close_later_conns;
  int max_sel_conns = 0;
  int max_conns = 0;
  int closed_hostports = 0;
  double conn_idle_timeout;
  double clear_idle_conns_intvl;
  double clear_idle_conns_time;
  MonoClock clock;
  McTimerQueue tmrque;
  McTimerQueue idle_tmrque;
  QString sumup_rec;
  std::optional<QString> to_exit;
  bool closed = true;
  std::vector<ConnDumperPtr> cdumpers;
  McTimerPtr print_sumup_task;
  // Failed opens in a row, those not logged yet, and when one was last logged.
  int open_fail_total = 0;
  int open_fail_cnt = 0;
  std::optional<double> open_fail_logged;
  // When open was last tried (a failed one is retried some time later).
  std::optional<double> open_tried_at;

  // Stands for the connection in cycle errors raised before any was handled.
  static const ConnPtr not_any_conn;

 private:
  void open_hostport(const ConnDumperPtr& host);
  void close_hostports();
  void close_pool();
  void close_one(const ConnPtr& conn, const std::optional<QString>& msg);
  void accept_on(const HostPortPtr& hp, BaseConnPtr& current);
  void recv_from(const ConnPtr& conn);
  void flush_to(const ConnPtr& conn);
  bool resolve_conn(const ConnPtr& conn, const QByteArray& data);
  void sweep_idle_conns(double t);
  void run_close_later();
  void log_open_failure(const QString& fatal_msg, const QString& why);
  QString cycle_error_text(const QString& kind, const BaseConnPtr& conn, const QString& err) const;
  HostPort* hostport_of(const Conn& conn) const;
  // The listening ports in the order of their hosts.
  std::vector<HostPortPtr> ordered_hostports() const;
  template <typename F>
  void guarded(const char* what, F&& step) noexcept;
  std::function<void(const QString&)> print;
  QString bind_addr;
  std::function<void()> wake_;
  QByteArray rslv_msg_;  // the text of the resolve time record, reused
};

#include "link/tcpserv.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

namespace {

// Seconds to milliseconds with three decimals: 0.0015 gives "1.500".
QString ms3(double secs) { return QString::number(secs * 1000.0, 'f', 3); }

// Internal faults of our own code must reach the poll loop, never be taken
// for one connection's trouble.
bool is_internal_fault(const std::exception& e) { return dynamic_cast<const TimerQueueError*>(&e) != nullptr; }

}  // namespace

// Stands in as the current endpoint until a cycle has picked one, so that error texts can ask for
// cid and repr() without a null check.
const ConnPtr TcpServer::not_any_conn = std::make_shared<Conn>(nullptr, QStringLiteral("NotAnyConn"), nullptr);

// Opens no socket; open() does that. Both queues are built from the member clock, which therefore
// has to be declared before them, since members initialise in declaration order.
TcpServer::TcpServer(std::vector<ConnDumperPtr> cdumpers_, Logr logr_, TcpServerOptions opts)
    : Dumper(QStringLiteral("TcpServer"), std::move(logr_)),
      ext(opts.ext),
      conn_idle_timeout(opts.conn_idle_timeout),
      clear_idle_conns_intvl(opts.clear_idle_conns_intvl),
      clock(opts.clock ? std::move(opts.clock) : default_mono_clock()),
      tmrque(clock),
      idle_tmrque(clock),
      cdumpers(std::move(cdumpers_)),
      print(std::move(opts.print)),
      bind_addr(std::move(opts.bind_addr)),
      wake_(std::move(opts.wake)) {
  // A timer added between cycles may be due sooner than what the owner is sleeping for, so the
  // owner is woken to look again.
  tmrque.on_add = [this] { wake(); };
  idle_tmrque.on_add = [this] { wake(); };
  if (opts.ip) {
    ip = *opts.ip;
  } else if (auto found = find_host_ip()) {
    ip = *found;
  } else {
    // Only the ids of the listening ports use it; the server still works.
    ip = QStringLiteral("0.0.0.0");
    warn(QStringLiteral("cannot get server host ip, 使用 0.0.0.0"));
  }
  if (!print)
    print = [](const QString& line) {
      const QByteArray b = line.toUtf8() + '\n';
      std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
      std::fflush(stdout);
    };
  clear_idle_conns_time = now() + clear_idle_conns_intvl;
  // Only created here. open() puts it in the idle queue, because close() and a failed open empty
  // the queues.
  if (opts.print_sumup_intvl != 0)
    print_sumup_task = McTimer::repeat({QStringLiteral("TcpServer.print_sumup"), [this] { print_sumup(); }},
                                       opts.print_sumup_intvl, std::nullopt, {}, clock);
}

// An exception leaving a destructor would end the program, hence the guard.
TcpServer::~TcpServer() {
  guarded("~TcpServer", [this] { close(); });
}

// Runs one step of a shutdown and logs whatever it throws, so that the remaining steps still
// happen.
template <typename F>
void TcpServer::guarded(const char* what, F&& step) noexcept {
  try {
    step();
  } catch (...) {
    trace(QStringLiteral("Exception on ") + QString::fromLatin1(what));
  }
}

// ---- open / close ------------------------------------------------------------

TcpServer* TcpServer::open(std::optional<std::vector<ConnDumperPtr>> new_dumpers) {
  // On a server already open the call changes nothing, and new_dumpers is ignored.
  if (!closed) return this;
  open_tried_at = now();
  // The new hosts stay even if this open fails, so a retry without an argument uses them.
  if (new_dumpers) cdumpers = std::move(*new_dumpers);
  int opening_port = -1;
  try {
    for (const auto& host : cdumpers) {
      // Stays -1 while set_serv() runs, so a failure there is not reported as a port that could
      // not be opened.
      opening_port = -1;
      host->set_serv(this);
      opening_port = host->inp;
      open_hostport(host);
    }
  } catch (const std::exception& e) {
    const QString fatal_msg = opening_port < 0 ? QString() : QStringLiteral("開啟服務通訊埠 %1 失敗").arg(opening_port);
    log_open_failure(fatal_msg, QString::fromUtf8(e.what()));
    // Hosts opened before the failing one are undone as well: either every host listens or none
    // does. `closed` is still true, so open() can be called again.
    close_hostports();
    tmrque.clear();
    idle_tmrque.clear();
    sel.clear();
    return nullptr;
  }
  if (print_sumup_task) idle_tmrque.add(print_sumup_task);
  // An exit request left from before must not shut the freshly opened server in its first cycle.
  to_exit.reset();
  closed = false;
  if (open_fail_total > 0) info(QStringLiteral("open ok: 先前連續失敗 %1 次").arg(open_fail_total));
  open_fail_total = 0;
  open_fail_cnt = 0;
  open_fail_logged.reset();
  return this;
}

// The owner retries a failed open every tick while the port is taken, so
// only the first failure and then one per minute reach the log.
void TcpServer::log_open_failure(const QString& fatal_msg, const QString& why) {
  ++open_fail_total;
  ++open_fail_cnt;
  const double t = now();
  if (open_fail_logged && t - *open_fail_logged < SECS_OPEN_FAIL_LOG_INTERVAL) return;
  if (!fatal_msg.isEmpty()) fatal(fatal_msg);
  QString line = QStringLiteral("open fail: ") + why;
  // The count includes the failure being logged. If the first is logged, five are held back and
  // the next is logged, the line says 6, while open_fail_total stands at 7.
  if (open_fail_logged) line += QStringLiteral(" (上次紀錄後又失敗 %1 次)").arg(open_fail_cnt);
  error(line);
  open_fail_logged = t;
  open_fail_cnt = 0;
}

void TcpServer::open_hostport(const ConnDumperPtr& host) {
  auto sock = NetSock::bind_tcp(bind_addr, host->inp);
  // Read back from the socket because a host may ask for port 0; the id and the map key then carry
  // the port really bound.
  const int port = sock->local_port();
  auto hp = std::make_shared<HostPort>(host.get(), mkcid(ip, port), std::move(sock));
  sel.register_sock(hp->sock.get(), hp);
  // Stored before listen() and start(), so that if either throws, close_hostports() finds the
  // socket and closes it.
  hostports[port] = hp;
  host->set_ctag(*hp).info(QLatin1Char('[') + hp->name + QStringLiteral("] 開始監聽 ..."));
  hp->sock->listen();
  hp->start();
}

// Connections go first, while their listening ports are still listed. Repeated calls return at
// once.
void TcpServer::close() {
  if (closed) return;
  close_pool();
  close_hostports();
  tmrque.clear();
  idle_tmrque.clear();
  sel.clear();
  closed = true;
}

void TcpServer::close_hostports() {
  int n = 0;
  // The ordered list is taken before the map is emptied and keeps the ports alive through the
  // loop.
  const auto ports = ordered_hostports();
  hostports.clear();
  for (const auto& hp : ports) {
    guarded("hostport close", [&] {
      if (hp->dumper) hp->dumper->set_ctag(*hp).info(QLatin1Char('[') + hp->name + QStringLiteral("] hostport close"));
      hp->close();
    });
    // Outside the guard, so the socket is released even when the host's logging or close() throws.
    // Unregistering comes first because a watcher must let go of the descriptor before it is
    // closed.
    sel.unregister(hp->sock.get());
    hp->sock->close();
    ++n;
  }
  closed_hostports = n;
}

void TcpServer::close_pool() {
  // The pool is emptied before anything is closed, so a host calling close_conn() meanwhile cannot
  // alter the list being walked.
  const auto conns = std::exchange(pool, {});
  for (const auto& c : conns) guarded("close conn", [&] { close_one(c, QStringLiteral("終止連線")); });
  // Taken after the pool is closed, to include requests made during that. Connections that were in
  // both lists have a closed socket by now and are skipped.
  const auto later = std::exchange(close_later_conns, {});
  for (const auto& c : later)
    if (c->sock && c->sock->is_open()) guarded("close conn", [&] { close_one(c, QStringLiteral("終止待刪連線")); });
}

// Closes the socket whatever the connection's own close or its host does.
void TcpServer::close_one(const ConnPtr& conn, const std::optional<QString>& msg) {
  // Holds the first exception until the socket is closed and the host has dropped the connection;
  // a second one is discarded.
  std::exception_ptr failure;
  if (msg && conn->dumper) conn->dumper->set_ctag(*conn, false).info(*msg);
  try {
    conn->close();
  } catch (...) {
    failure = std::current_exception();
  }
  if (conn->sock) {
    sel.unregister(conn->sock.get());
    conn->sock->close();
  }
  try {
    if (conn->dumper) conn->dumper->remove_conn(conn);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

// The pointer is taken by value: a reference into the pool would dangle once the entry is removed.
void TcpServer::close_conn(ConnPtr conn, const QString& reason) {
  if (!conn) return;
  // A connection closed before (or a stale handle) must not take another
  // connection of the same id out of the pool.
  const bool pooled = pool.value(conn->cid) == conn;
  if (pooled) pool.remove(conn->cid);
  if (close_later_conns.value(conn->cid) == conn) close_later_conns.remove(conn->cid);
  // A socket already closed makes the call harmless to repeat; the host is not told twice.
  if (conn->sock && conn->sock->is_open()) close_one(conn, reason);
}

// Only notes the wish; run_close_later() does the closing. This suits callers that are walking the
// pool or still using the connection. The list is keyed by id, so repeated requests leave one
// entry.
void TcpServer::close_conn_later(ConnPtr conn, const QString& reason) {
  if (!conn) return;
  if (conn->dumper) conn->dumper->set_ctag(*conn, false).info(reason + QStringLiteral("(延遲)"));
  close_later_conns[conn->cid] = conn;
  wake();
}

// Queues the idle connections instead of closing them, so the pool is not changed while it is
// walked. Used after a connection error cut a cycle short; sweep_idle_conns() is the regular path
// and closes directly.
void TcpServer::clear_idle_conns() {
  if (conn_idle_timeout == 0) return;
  const double t = now();
  for (const auto& c : std::as_const(pool))
    if (t - c->rtime > conn_idle_timeout) close_conn_later(c, QStringLiteral("關閉閒置連線"));
}

// Takes effect at the end of a cycle, after the work of that cycle; a later reason replaces an
// earlier one.
void TcpServer::exit(const QString& reason) {
  to_exit = reason;
  wake();
}

void TcpServer::wake() const {
  if (wake_) wake_();
}

// The moment the next cycle is needed even if no socket becomes ready, or nothing when closed.
// With timers due at 12 and 10 and the sweep at 15, the answer is 10.
std::optional<double> TcpServer::next_due() const {
  if (closed) return std::nullopt;
  // Both are handled only inside a cycle, so one is wanted immediately.
  if (to_exit || !close_later_conns.isEmpty()) return now();
  std::optional<double> due = tmrque.next_due();
  const auto sooner = [&due](std::optional<double> t) {
    if (t && (!due || *t < *due)) due = t;
  };
  sooner(idle_tmrque.next_due());
  // The sweep runs in the first cycle after its time; it keeps its fixed
  // schedule from construction also while no connection is there.
  if (clear_idle_conns_intvl != 0) sooner(clear_idle_conns_time);
  return due;
}

// ---- one cycle -----------------------------------------------------------------

QString TcpServer::cycle_error_text(const QString& kind, const BaseConnPtr& conn, const QString& err) const {
  return kind + QStringLiteral(" on ") + conn->cid + QLatin1Char('\n') + conn->repr() + QLatin1Char('\n') + err;
}

// One cycle, returning the number of endpoints served. Order matters: sockets first, then the
// sweep, postponed closes, timers and finally an exit request, so closes asked for by the earlier
// steps happen in the same cycle.
int TcpServer::select(double timeout) {
  const auto pool_size = pool.size();
  int events = 0;
  BaseConnPtr current = not_any_conn;
  try {
    const auto ready = sel.select(timeout);
    for (const auto& r : ready) {
      // An endpoint closed earlier in this cycle is no longer ours to serve.
      if (!r.data->sock || !r.data->sock->is_open() || !sel.is_registered(r.data->sock.get())) continue;
      ++events;
      if (r.data->is_conn()) {
        const auto conn = std::static_pointer_cast<Conn>(r.data);
        // Set before the work, so that the handlers below name the right endpoint.
        current = conn;
        if (r.readable) recv_from(conn);
        // recv_from() may just have closed this connection, so the socket is checked again.
        if (r.writable && conn->sock && conn->sock->is_open()) flush_to(conn);
      } else {
        accept_on(std::static_pointer_cast<HostPort>(r.data), current);
      }
    }
    if (events > max_sel_conns) {
      max_sel_conns = events;
      debug(QStringLiteral("max in-select connections %1").arg(events));
    }
    const double t = now();
    if (clear_idle_conns_intvl != 0 && t > clear_idle_conns_time) {
      // Advanced from the planned time, not from now, to keep the rhythm: planned 100, interval
      // 30, run at 107 gives 130, not 137.
      clear_idle_conns_time += clear_idle_conns_intvl;
      sweep_idle_conns(t);
    }
    run_close_later();
    tmrque.digest();
    int activity = events;
    // Compares sizes only: one connection gained and one lost in the same cycle goes unnoticed.
    // The maximum is likewise taken at this point, not at each accept.
    if (pool.size() != pool_size) {
      if (pool.size() > max_conns) max_conns = int(pool.size());
      debug(QStringLiteral("%1 conn(s) now, %2 conn(s) max").arg(pool.size()).arg(max_conns));
      ++activity;
    }
    // Idle timers, such as the statistics, wait for a cycle with no socket event and no change in
    // pool size.
    if (activity == 0) idle_tmrque.poll();
    if (to_exit) {
      const QString why = *std::exchange(to_exit, std::nullopt);
      info(QStringLiteral("關閉請求: ") + why);
      close();
    }
  } catch (const BlockingError& e) {
    // The specific kinds must come before std::exception, their common base, or they would never
    // be reached. A would-block result only ends this cycle early; other blocking codes close the
    // server.
    const QString text = cycle_error_text(QStringLiteral("BlockingIOError"), current, e.text());
    if (e.would_block()) {
      warn(text);
      return events;
    }
    trace(text);
    close();
    throw;
  } catch (const ConnError& e) {
    // Errors of recv and flush are handled where they occur; this catches those from accept or
    // from a host's resolve. The rest of the cycle is skipped, but the server stays open.
    trace(cycle_error_text(QStringLiteral("ConnectionError"), current, e.text()));
    clear_idle_conns();
    return events;
  } catch (const std::exception& e) {
    trace(cycle_error_text(QStringLiteral("Exception"), current, QString::fromUtf8(e.what())));
    close();
    throw;
  } catch (...) {
    trace(cycle_error_text(QStringLiteral("Exception"), current, QStringLiteral("unknown error")));
    close();
    throw;
  }
  return events;
}

// `current` is a reference so that the caller's handlers can name the listening port, or the new
// connection once it exists.
void TcpServer::accept_on(const HostPortPtr& hp, BaseConnPtr& current) {
  current = hp;
  NetSock::Accepted acc = hp->sock->accept();
  const QString cid = mkcid(acc.ip, acc.port);
  debug(QStringLiteral("受理 %1 連線請求 ...").arg(cid));
  // The same address and port is still pooled, so the old entry is probably stale. It is queued
  // for closing and the newcomer is refused too; the peer has to connect again once the id is
  // free.
  if (const ConnPtr old = pool.value(cid)) {
    error(QStringLiteral("連線 %1 已存在").arg(cid));
    close_conn_later(old, QStringLiteral("關閉舊的連線 %1").arg(cid));
    info(QStringLiteral("拒絕衝突的連線"));
    acc.sock->close();
    return;
  }
  acc.sock->set_nonblocking(true);
  try {
    acc.sock->set_nodelay(true);
  } catch (const SockError&) {
    // Only latency suffers; the connection works without it.
  }
  // The host may take the socket out of acc.sock. Without a connection in return, whatever is left
  // there is closed here.
  ConnPtr conn = hp->dumper ? hp->dumper->accept_sock(cid, acc.sock) : ConnPtr();
  if (!conn) {
    if (acc.sock) acc.sock->close();
    return;
  }
  if (!conn->sock || !conn->sock->is_open())
    throw std::logic_error("accept_sock returned a connection without the accepted socket");
  current = conn;
  conn->dumper->set_ctag(*conn, false).info(QStringLiteral("connected (fd=%1)").arg(conn->sock->fileno()));
  // Registered and pooled before start(), so that a start() which closes the connection finds it
  // in both places.
  sel.register_sock(conn->sock.get(), conn);
  pool[cid] = conn;
  conn->start();
}

void TcpServer::recv_from(const ConnPtr& conn) {
  QByteArray data;
  try {
    // Bytes beyond this limit stay in the system's buffer and are picked up in a later cycle.
    data = conn->sock->recv(SZB_CONN_RECV);
  } catch (const ConnError& e) {
    conn->dumper->set_ctag(*conn, false)
        .error(conn->cid + QStringLiteral(" 連線發生錯誤\n") + conn->repr() + QLatin1Char('\n') + e.text());
    close_conn(conn, QStringLiteral("結束連線"));
    return;
  }
  if (data.isEmpty()) {
    close_conn(conn, QStringLiteral("結束連線"));
    return;
  }
  // Restarts the idle count that the sweep compares with conn_idle_timeout.
  conn->rtime = now();
  if (!resolve_conn(conn, data)) close_conn(conn, QStringLiteral("強制斷線"));
}

void TcpServer::flush_to(const ConnPtr& conn) {
  try {
    conn->sock->flush();
  } catch (const ConnError& e) {
    conn->dumper->set_ctag(*conn, false)
        .error(conn->cid + QStringLiteral(" 連線發生錯誤\n") + conn->repr() + QLatin1Char('\n') + e.text());
    close_conn(conn, QStringLiteral("結束連線"));
  }
}

// Follows the order of the configured hosts, where the map alone would give its own order.
std::vector<HostPortPtr> TcpServer::ordered_hostports() const {
  std::vector<HostPortPtr> out;
  for (const auto& host : cdumpers)
    for (const auto& [port, hp] : hostports)
      if (hp->dumper == host.get()) out.push_back(hp);
  for (const auto& [port, hp] : hostports)  // hosts replaced since: still listed, last
    if (std::find(out.begin(), out.end(), hp) == out.end()) out.push_back(hp);
  return out;
}

HostPort* TcpServer::hostport_of(const Conn& conn) const {
  for (const auto& [port, hp] : hostports)
    if (hp->dumper == conn.dumper) return hp.get();
  return nullptr;
}

// False when the connection must be closed.
bool TcpServer::resolve_conn(const ConnPtr& conn, const QByteArray& data) {
  using clk = std::chrono::steady_clock;
  const auto t0 = clk::now();
  std::optional<QByteArray> rest;
  try {
    rest = conn->dumper->resolve(conn, data);
  } catch (const SockError&) {
    throw;  // socket trouble keeps its own handling in the cycle
  } catch (const std::exception& e) {
    if (is_internal_fault(e)) throw;
    // A host that chokes on what one peer sent loses that peer, not the server.
    trace(cycle_error_text(QStringLiteral("Exception"), conn, QString::fromUtf8(e.what())));
    return false;
  }
  const double elapsed = std::chrono::duration<double>(clk::now() - t0).count();
  if (HostPort* hp = hostport_of(*conn)) {
    ++hp->rslv_cnt;
    hp->tot_rslv_time += elapsed;
    if (elapsed > hp->max_rslv_time) hp->max_rslv_time = elapsed;
    // Built only when the bound keeps it (QByteArray::number lays out the
    // numbers as QString::number does).
    const ConnDumper& d = conn->dumper->set_ctag(*conn);
    if (d.can_log(LogLevel::Debug) && d.log_ask()) {
      QByteArray& msg = rslv_msg_;
      msg.resize(0);
      msg.append("elapsed: ").append(QByteArray::number(elapsed * 1000.0, 'f', 3));
      msg.append(" ms, max: ").append(QByteArray::number(hp->max_rslv_time * 1000.0, 'f', 3));
      msg.append(" ms, avg: ").append(QByteArray::number(hp->avg_rslv_time() * 1000.0, 'f', 3)).append(" ms");
      d.log_utf8(LogLevel::Debug, msg, msg.size());
    }
  }
  if (!rest) return false;
  if (rest->isEmpty()) {
    conn->frag.reset();
  } else if (rest->size() > SZB_CONN_FRAG_MAX) {
    conn->dumper->set_ctag(*conn, false).warn(QStringLiteral("殘包過長 %1 bytes").arg(rest->size()));
    return false;
  } else {
    conn->frag = ConnFrag{now(), *rest};
  }
  return true;
}

void TcpServer::sweep_idle_conns(double t) {
  // A timeout of 0 turns idle closing off. Otherwise idle connections are collected first, since
  // close_conn() removes entries from the pool being walked.
  if (conn_idle_timeout == 0) return;
  QList<ConnPtr> idle;
  for (const auto& c : std::as_const(pool))
    if (t - c->rtime > conn_idle_timeout) idle << c;
  for (const auto& c : idle) close_conn(c, QStringLiteral("關閉閒置連線"));
}

void TcpServer::run_close_later() {
  // Swapped out first, so that requests made while closing wait for the next cycle.
  const auto later = std::exchange(close_later_conns, {});
  for (auto it = later.begin(); it != later.end(); ++it) {
    // Closed in the meantime, or the id now belongs to another connection; that one must stay.
    if (pool.value(it.key()) != it.value()) continue;
    pool.remove(it.key());
    close_one(it.value(), std::nullopt);
  }
}

// ---- statistics ------------------------------------------------------------------

QString TcpServer::sumup() const {
  QStringList lines;
  lines << QStringLiteral("目前連線數: %1").arg(pool.size());
  lines << QStringLiteral("最大連線數: %1").arg(max_conns);
  lines << QStringLiteral("最大同時處理連線數: %1").arg(max_sel_conns);
  for (const auto& hp : ordered_hostports()) {
    lines << hp->name + QLatin1Char(':');
    lines << QStringLiteral("    封包總處理次數: %1").arg(hp->rslv_cnt);
    lines << QStringLiteral("    最大封包處理時間: %1 ms").arg(ms3(hp->max_rslv_time));
    lines << QStringLiteral("    平均封包處理時間: %1 ms").arg(ms3(hp->avg_rslv_time()));
  }
  return lines.join(QLatin1Char('\n'));
}

void TcpServer::print_sumup(bool force) {
  const QString text = sumup();
  // Unchanged figures are not printed again unless forced, and the timer list is left out with
  // them.
  if (!force && text == sumup_rec) return;
  sumup_rec = text;
  print(text);
  print_timerqueue();
}

void TcpServer::print_timerqueue() const {
  const auto dump = [this](const char* title, const McTimerQueue& q) {
    if (q.timers.empty()) return;
    print(QString::fromLatin1(title));
    for (size_t i = 0; i < q.timers.size(); ++i) print(QStringLiteral("%1: %2").arg(i).arg(q.timers[i]->repr()));
  };
  dump("timer-queue:", tmrque);
  dump("idle-timer-queue:", idle_tmrque);
}

// Gives the port really bound, which matters for a host configured with port 0; nothing while the
// host is not listening.
std::optional<int> TcpServer::bound_port(const ConnDumper& host) const {
  for (const auto& [port, hp] : hostports)
    if (hp->dumper == &host) return port;
  return std::nullopt;
}

// Cycles until the server closes. The flag, of a type a signal handler may set, is looked at
// between cycles, so the reaction can take up to select_timeout. A reason already given to exit()
// is kept.
void TcpServer::run(double select_timeout, const volatile std::sig_atomic_t* interrupted) {
  try {
    while (!closed) {
      if (interrupted && *interrupted && !to_exit) exit(QStringLiteral("interrupt"));
      select(select_timeout);
    }
  } catch (...) {
    close();
    throw;
  }
}

/*
 * Turns round-trip times into median, p99 and maximum, and serves tools from a single-threaded
 * poll() loop. Each step() polls the listening socket and the peers, sends requests that have
 * fallen due, accepts at most one connection and then reads. Frames of type CMSG_TOOLREQ go
 * straight back; other frames count as answers, for which on_answer() times the spec read and
 * sends or schedules the next request through send_next().
 */
#include "support/bench_support.h"

#include "link/mctimer.h"
#include "link/tool_ccmd.h"
#include "link/tool_conn_manager.h"

#include <poll.h>

#include <algorithm>
#include <cmath>

namespace bench {

using namespace tool_ccmd;

// Sorts its own copy and picks by index: of 250 values the median is v[125] and p99 is v[247], as
// 247.5 is cut to a whole number. Without values all figures stay 0.
Stats stats_of(std::vector<double> v) {
  Stats s;
  s.n = v.size();
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median_ms = v[v.size() / 2] * 1000;
  s.p99_ms = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))] * 1000;
  s.max_ms = v.back() * 1000;
  return s;
}

namespace {

constexpr double START_DELAY = 0.5;  // as the tool link waits after an accept

QByteArray cali_mode_body() {
  MemData& md = cali_task_md();
  md.set(QStringLiteral("cali_id"), CALI_MODE);
  return md.dumps();
}

// The admission's requests, in the order the PC sends them.
const std::vector<QByteArray>& admission_frames() {
  static const std::vector<QByteArray> frames{
      make_ccmd(CMSG_CALI, cali_mode_body()), make_ccmd(CMSG_AUTHEN, make_authen_data()),
      make_ccmd(CMSG_C_READ, id6_mt_req()), make_ccmd(CMSG_C_READ, id2_sys_req())};
  return frames;
}

const QByteArray& spec_req() {
  static const QByteArray f = make_ccmd(CMSG_C_READ, id2_sys_req());
  return f;
}

}  // namespace

PlainServer::PlainServer(std::unique_ptr<NetSock> listening, PlainServerOptions opts)
    : lsock_(std::move(listening)), opts_(opts) {}

// Clears due first, so that a scheduled request goes out once. After the last admission frame
// nothing is sent and due stays -1, which leaves the peer idle.
void PlainServer::send_next(Peer& p, double t) {
  p.due = -1;
  p.issued = t;
  if (opts_.admit) {
    if (p.step < int(admission_frames().size())) p.sock->sendall(admission_frames()[size_t(p.step++)]);
  } else if (opts_.spec_loop) {
    p.sock->sendall(spec_req());
  }
}

void PlainServer::on_answer(Peer& p, double t) {
  if (opts_.admit) {
    send_next(p, t);
    return;
  }
  if (!opts_.spec_loop) return;
  if (measuring) spec_rtts.push_back(t - p.issued);
  if (opts_.think > 0) p.due = t + opts_.think;
  else send_next(p, t);
}

void PlainServer::step(int wait_ms) {
  std::vector<pollfd> fds;
  fds.push_back({int(lsock_->handle()), POLLIN, 0});
  double soonest = -1;
  const double t_in = mono_now();
  for (auto& p : peers_) {
    // peers_[i] is watched at fds[i + 1]. POLLOUT is asked for only with output pending, since a
    // writable socket would otherwise end poll() at once.
    fds.push_back({int(p.sock->handle()), short(POLLIN | (p.sock->has_pending_output() ? POLLOUT : 0)), 0});
    if (p.due >= 0) soonest = soonest < 0 ? p.due : std::min(soonest, p.due);
  }
  int ms = wait_ms;
  if (soonest >= 0) {
    // Rounded up, because a wait cut to whole milliseconds would end before the request is due:
    // 2.3 ms gives 3.
    const int due_ms = int(std::ceil(std::max(0.0, soonest - t_in) * 1000));
    ms = ms < 0 ? due_ms : std::min(ms, due_ms);
  }
  ::poll(fds.data(), nfds_t(fds.size()), ms);
  const double t = mono_now();
  for (auto& p : peers_)
    if (p.due >= 0 && t >= p.due) send_next(p, t);
  if (fds[0].revents & POLLIN) {
    try {
      auto a = lsock_->accept();
      a.sock->set_nonblocking();
      a.sock->set_nodelay();
      peers_.push_back({std::move(a.sock), {}, t});
      Peer& p = peers_.back();
      if (opts_.admit) p.due = t + START_DELAY;
      else send_next(p, t);
    } catch (const BlockingError&) {
    }
  }
  std::vector<size_t> gone;
  // A peer accepted in this round has no pollfd yet; the bound on fds leaves it to the next round.
  for (size_t i = 0; i < peers_.size() && i + 1 < fds.size(); ++i) {
    const short rev = fds[i + 1].revents;
    if (!rev) continue;
    Peer& p = peers_[i];
    try {
      if (rev & POLLOUT) p.sock->flush();
      if (!(rev & (POLLIN | POLLHUP | POLLERR))) continue;
      const QByteArray got = p.sock->recv(8192);
      if (got.isEmpty()) {
        gone.push_back(i);
        continue;
      }
      p.in += got;
    } catch (const BlockingError&) {
      continue;
    } catch (const SockError&) {
      gone.push_back(i);
      continue;
    }
    FrameCut cut = cut_frames(p.in);
    p.in = cut.tail;
    for (const QByteArray& f : cut.frames) {
      if (uchar(f[2]) == CMSG_TOOLREQ) p.sock->sendall(f);
      else on_answer(p, t);
    }
  }
  // Goes from the back, so that erasing one peer does not shift the indexes still to come.
  for (auto it = gone.rbegin(); it != gone.rend(); ++it) peers_.erase(peers_.begin() + qsizetype(*it));
}

}  // namespace bench

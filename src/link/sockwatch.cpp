#include "link/sockwatch.h"

SockWatch::SockWatch(Selector& sel, std::function<void()> on_ready, QObject* parent)
    : QObject(parent), sel_(sel), on_ready_(std::move(on_ready)) {
  if (sel_.readiness_fd() >= 0) {
    set_note_ = std::make_unique<QSocketNotifier>(qintptr(sel_.readiness_fd()), QSocketNotifier::Read);
    connect(set_note_.get(), &QSocketNotifier::activated, this, [this] { on_ready_(); });
  }
  sel_.set_watch(this);
}

SockWatch::~SockWatch() { sel_.set_watch(nullptr); }

// A notifier may be the one whose activation runs the cycle that drops it:
// it stops at once and goes when the event loop is back.
void SockWatch::drop(QSocketNotifier*& n) {
  if (!n) return;
  n->setEnabled(false);
  n->deleteLater();
  n = nullptr;
}

void SockWatch::sock_added(NetSock* sock) {
  Watch& w = socks_[sock];
  if (one_set()) return;  // the selector's set has it
  w.read = new QSocketNotifier(qintptr(sock->handle()), QSocketNotifier::Read, this);
  connect(w.read, &QSocketNotifier::activated, this, [this] { on_ready_(); });
  w.write = new QSocketNotifier(qintptr(sock->handle()), QSocketNotifier::Write, this);
  w.write->setEnabled(false);
  connect(w.write, &QSocketNotifier::activated, this, [this] { on_ready_(); });
}

// Called before the socket is closed, so nothing watches a closed descriptor.
void SockWatch::sock_removed(NetSock* sock) {
  const auto it = socks_.find(sock);
  if (it == socks_.end()) return;
  drop(it->second.read);
  drop(it->second.write);
  socks_.erase(it);
}

void SockWatch::sync_output() {
  if (one_set()) {
    sel_.sync_interest();
    return;
  }
  for (auto& [sock, w] : socks_) {
    const bool want = sock->has_pending_output();
    if (w.writing == want) continue;
    w.writing = want;
    if (w.write) w.write->setEnabled(want);
  }
}

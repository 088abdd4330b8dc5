#include "link/sockwatch.h"

SockWatch::SockWatch(Selector& sel, std::function<void()> on_ready, QObject* parent)
    : QObject(parent), sel_(sel), on_ready_(std::move(on_ready)) {
  sel_.set_watch(this);
}

SockWatch::~SockWatch() { sel_.set_watch(nullptr); }

void SockWatch::sock_added(NetSock* sock) {
  Notes& n = notes_[sock];
  n.read = std::make_unique<QSocketNotifier>(qintptr(sock->handle()), QSocketNotifier::Read);
  connect(n.read.get(), &QSocketNotifier::activated, this, [this] { on_ready_(); });
  n.write = std::make_unique<QSocketNotifier>(qintptr(sock->handle()), QSocketNotifier::Write);
  n.write->setEnabled(false);
  connect(n.write.get(), &QSocketNotifier::activated, this, [this] { on_ready_(); });
}

// Called before the socket is closed, so no notifier outlives its descriptor.
void SockWatch::sock_removed(NetSock* sock) { notes_.erase(sock); }

void SockWatch::sync_output() {
  for (auto& [sock, n] : notes_) {
    const bool want = sock->has_pending_output();
    if (n.write->isEnabled() != want) n.write->setEnabled(want);
  }
}

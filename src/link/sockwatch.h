#pragma once
// Readiness of the server's sockets through the Qt event loop: one read
// notifier per socket the selector watches, and a write notifier while a
// socket has output waiting. The loop then sleeps until a socket is ready
// instead of polling the selector on a fixed tick. Notifiers report the
// level, not the edge: a socket still readable after a cycle (one that read
// only part of what waits) is reported again.

#include "link/netsock.h"

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <map>
#include <memory>

class SockWatch final : public QObject, public SelectorWatch {
 public:
  // `on_ready` is called on the GUI thread whenever a watched socket is ready.
  SockWatch(Selector& sel, std::function<void()> on_ready, QObject* parent = nullptr);
  ~SockWatch() override;
  SockWatch(const SockWatch&) = delete;
  SockWatch& operator=(const SockWatch&) = delete;

  void sock_added(NetSock* sock) override;
  void sock_removed(NetSock* sock) override;
  // Write notifiers on exactly the sockets with output waiting; after a cycle.
  void sync_output();
  size_t watched() const { return notes_.size(); }

 private:
  struct Notes {
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
  };
  Selector& sel_;
  std::function<void()> on_ready_;
  std::map<NetSock*, Notes> notes_;
};

#pragma once
// Readiness of the server's sockets through the Qt event loop, so that the
// loop sleeps until a socket is ready instead of polling the selector on a
// fixed tick. Where the selector keeps its sockets in one readiness set
// (Linux), a single notifier watches that set's descriptor: the event loop
// waits on one descriptor however many tools are connected. Elsewhere each
// socket gets a notifier of its own. Either way a socket is watched for
// reading, and for writing while it has output waiting, and readiness is
// reported by level, not by edge: a socket still readable after a cycle (one
// that read only part of what waits) is reported again.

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
  // Write readiness asked for exactly on the sockets with output waiting;
  // after each cycle.
  void sync_output();
  size_t watched() const { return socks_.size(); }
  // Whether the sockets are watched as one set (one notifier in all).
  bool one_set() const { return set_note_ != nullptr; }

 private:
  struct Watch {
    bool writing = false;
    // Without the set: the socket's own notifiers.
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
  };
  static void drop(QSocketNotifier*& n);
  Selector& sel_;
  std::function<void()> on_ready_;
  std::map<NetSock*, Watch> socks_;
  std::unique_ptr<QSocketNotifier> set_note_;
};

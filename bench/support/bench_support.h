#pragma once
// Shared by the benchmarks: round-trip statistics and the plain poll()
// server that stands beside the program as the reference of what the
// machine can do with the same load.

#include "link/netsock.h"

#include <QByteArray>

#include <memory>
#include <vector>

namespace bench {

struct Stats {
  double median_ms = 0, p99_ms = 0, max_ms = 0;
  size_t n = 0;
};
// Of round trips in seconds.
Stats stats_of(std::vector<double> secs);

struct PlainServerOptions {
  // The PC's part of an admission: 0.5 s after the accept, calibration mode,
  // identity, counters and spec are asked for one after another, each once
  // the previous one is answered.
  bool admit = false;
  // One spec read in flight per peer, the next `think` seconds after an answer.
  bool spec_loop = false;
  double think = 0;
};

// Echoes keep-alives and asks the PC's requests, event-driven by poll(), with
// no logging, no window and no timer queues.
class PlainServer {
 public:
  PlainServer(std::unique_ptr<NetSock> listening, PlainServerOptions opts);
  // One round: waits at most `wait_ms` (-1: until something is due).
  void step(int wait_ms);
  size_t peers() const { return peers_.size(); }

  // Spec reads of the spec loop, in seconds (only while `measuring`).
  std::vector<double> spec_rtts;
  bool measuring = false;

 private:
  struct Peer {
    std::unique_ptr<NetSock> sock;
    QByteArray in;
    double issued = 0;
    double due = -1;  // when the next request goes out, -1 while one is in flight or none is left
    int step = 0;     // admission: index of the next request
  };
  void send_next(Peer& p, double t);
  void on_answer(Peer& p, double t);
  std::unique_ptr<NetSock> lsock_;
  PlainServerOptions opts_;
  std::vector<Peer> peers_;
};

}  // namespace bench

// How long one TcpServer::select(0) takes: with nothing to do, with one idle
// connection, and in the cycle that reads and echoes a small frame; plus the
// whole round trip as the client sees it. Median and p99 in microseconds.

#include "link/conn.h"
#include "link/tcpserv.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using clk = std::chrono::steady_clock;

double micros(clk::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size())))]; };
  std::printf("%-34s n=%-7zu median %8.2f us   p99 %8.2f us\n", what, v.size(), at(0.5), at(0.99));
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
  auto echo = std::make_shared<EchoDumper>(std::nullopt, 0);
  TcpServerOptions opts;
  opts.ip = QStringLiteral("127.0.0.1");
  opts.bind_addr = QStringLiteral("127.0.0.1");
  TcpServer serv({echo}, {}, opts);
  if (!serv.open()) return 1;
  const int port = *serv.bound_port(*echo);

  std::vector<double> idle;
  for (int i = 0; i < cycles; ++i) {
    const auto t0 = clk::now();
    serv.select(0);
    idle.push_back(micros(clk::now() - t0));
  }

  auto client = NetSock::connect_tcp(QStringLiteral("127.0.0.1"), port);
  client->set_nodelay(true);
  while (serv.pool.isEmpty()) serv.select(0.01);
  client->set_nonblocking(true);

  std::vector<double> idle_conn;
  for (int i = 0; i < cycles; ++i) {
    const auto t0 = clk::now();
    serv.select(0);
    idle_conn.push_back(micros(clk::now() - t0));
  }

  const QByteArray frame = QByteArray::fromHex("3b2c500200010000ba");
  std::vector<double> echo_cycle, round_trip;
  for (int i = 0; i < cycles; ++i) {
    const auto t0 = clk::now();
    client->sendall(frame);
    // Spin until the server's cycle sees the data, then time that cycle alone.
    for (;;) {
      const auto c0 = clk::now();
      if (serv.select(0) > 0) {
        echo_cycle.push_back(micros(clk::now() - c0));
        break;
      }
    }
    QByteArray got;
    while (got.size() < frame.size()) {
      try {
        got += client->recv(64);
      } catch (const BlockingError&) {
      }
    }
    round_trip.push_back(micros(clk::now() - t0));
  }

  report("select, nothing to do", idle);
  report("select, one idle connection", idle_conn);
  report("select, read + echo of 9 bytes", echo_cycle);
  report("round trip seen by the client", round_trip);
  serv.close();
  return 0;
}

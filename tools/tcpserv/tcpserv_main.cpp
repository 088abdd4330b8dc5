// The TCP server on its own: a plain host on 5677 that logs what it gets and
// an echo host on 5678, logging to standard error until SIGINT or SIGTERM.

#include "dumper.h"
#include "link/conn.h"
#include "link/tcpserv.h"
#include "noter.h"

#include <csignal>
#include <cstdio>
#include <exception>

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_signal(int) { interrupted = 1; }

}  // namespace

int main() {
  NoterOptions opts;
  opts.disp = NoterDisp::to(stderr);
  Noter noter(QStringLiteral("tcpserv"), QString(), opts);
  Dumper::default_logr = noter.logr;

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  std::vector<ConnDumperPtr> hosts{std::make_shared<ConnDumper>(), std::make_shared<EchoDumper>()};
  // Port 5000 belongs to the tool connection manager; it needs the main
  // window as its worker and so is not served from here.

  try {
    TcpServer serv(hosts);
    if (!serv.open()) return 1;
    serv.run(0.005, &interrupted);
    serv.close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantor-tcpserv: %s\n", e.what());
    return 1;
  }
  return 0;
}

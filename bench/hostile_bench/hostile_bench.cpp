// What one hostile peer costs the program and the other tools. Against a
// running program (its tool port, its process id, its log file), a
// well-behaved emulated tool sends a keep-alive 50 ms after each echo
// the whole time, while a second emulated tool, admitted normally first,
// turns hostile in one of these ways (one case after another):
//   ka16, ka32     one keep-alive frame with a 16 KB / 32 KB body
//   trickle38/65   38 KB / 65 KB of one unfinished frame, trickled over 25 / 30 s
//   garbage1m      1 MB of random bytes at once
//   steady1m       random bytes at 1 MB/s for 5 s
//   hugelen        a frame header claiming 65535 bytes, then a full-length keep-alive
//   idle           nothing: what the good tool alone costs in the same time
// Per case, from its start until the program is idle again: the good tool's
// echo delays (median, p99, max), the hostile keep-alive's own echo time
// where there is one, the program's CPU time (from /proc), the log bytes
// written in all and those of the hostile connection's records, per byte
// received. (The good tool's own records, 20 round trips a second, fill the
// rest; a real tool sends a keep-alive every few seconds.)
#include "link/tool_ccmd.h"
#include "toolsim/toolsim_engine.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

using namespace tool_ccmd;

namespace {

struct Args {
  int port = 5000;
  long pid = 0;
  QString log;
  QStringList cases{"idle", "ka16", "ka32", "trickle38", "trickle65", "garbage1m", "steady1m", "hugelen"};
};

double cpu_secs(long pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray s = f.readAll();
  // Fields after the command name (which is in parentheses and may hold blanks).
  const QList<QByteArray> v = s.mid(s.lastIndexOf(')') + 2).split(' ');
  if (v.size() < 13) return -1;
  return double(v[11].toLongLong() + v[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

qint64 file_size(const QString& p) { return QFileInfo(p).size(); }

// Bytes of the log records from `from` on whose first line names the
// connection `cid` (a record's further lines belong to it).
qint64 records_of(const QString& path, qint64 from, const QString& cid) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly) || !f.seek(from)) return -1;
  const QByteArray tag = ("/" + cid + ")").toUtf8();
  qint64 n = 0;
  bool mine = false;
  for (const QByteArray& line : f.readAll().split('\n')) {
    // A record starts with "[HH:MM:SS.mmm "; anything else continues one.
    if (line.size() > 14 && line[0] == '[' && line[3] == ':' && line[6] == ':') mine = line.contains(tag);
    if (mine) n += line.size() + 1;
  }
  return n;
}

QByteArray keepalive_with_body(qsizetype body) {
  QByteArray b(body, '\0');
  b[0] = char(TOOLREQ_KEEPALIVE);
  for (qsizetype i = 1; i < body; ++i) b[i] = char(i * 7);
  return make_ccmd(CMSG_TOOLREQ, b);
}

QByteArray random_bytes(qsizetype n) {
  QByteArray b(n, '\0');
  for (qsizetype i = 0; i < n; ++i) b[i] = char(QRandomGenerator::global()->bounded(256));
  return b;
}

struct Stats {
  double median = 0, p99 = 0, max = 0;
  size_t n = 0;
};
Stats stats(std::vector<double> v) {
  Stats s;
  s.n = v.size();
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.p99 = v[std::min(v.size() - 1, size_t(0.99 * double(v.size())))];
  s.max = v.back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) {
    const QString k = QString::fromLocal8Bit(argv[i]), v = QString::fromLocal8Bit(argv[i + 1]);
    if (k == "--port") a.port = v.toInt();
    else if (k == "--pid") a.pid = v.toLong();
    else if (k == "--log") a.log = v;
    else if (k == "--cases") a.cases = v.split(',');
  }
  if (a.pid <= 0 || a.log.isEmpty()) {
    std::fprintf(stderr, "usage: %s --pid PID --log APP_LOG [--port 5000] [--cases ka16,...]\n", argv[0]);
    return 2;
  }

  toolsim::ToolSim sim;
  sim.port = a.port;
  toolsim::ToolTiming good_t;
  good_t.keepalive_loop = true;
  good_t.keepalive_think = 0.05;
  toolsim::SimTool& good = sim.add_tool(std::nullopt, {}, good_t);
  good.record_frames = false;
  toolsim::SimTool& bad = sim.add_tool();
  bad.record_frames = false;
  sim.connect_all(sim.host, a.port);
  // Both admitted (calibration mode, identity and the block reads answered).
  const auto run_for = [&](double secs, const std::function<void(double)>& tick) {
    const double end = sim.now() + secs;
    while (sim.now() < end) {
      sim.step(0.0005);
      if (tick) tick(sim.now());
      // A keep-alive loop whose echo never came starts again.
      if (good.keepalive_sent && sim.now() - *good.keepalive_sent > 5) good.keepalive_sent.reset();
      if (!good.keepalive_sent && sim.now() >= good.next_keepalive) good.send_keepalive(sim.now());
    }
  };
  run_for(3.0, {});
  std::printf("hostile_bench: port %d, pid %ld, log %s\n", a.port, a.pid, qPrintable(a.log));
  std::printf("%-10s %9s %9s %9s %9s %9s %6s %7s %10s %10s %9s\n", "case", "sent", "good_med", "good_p99", "good_max",
              "bad_echo", "secs", "cpu_s", "log_all", "log_bad", "bad/byte");

  for (const QString& c : a.cases) {
    if (!bad.connected()) {
      sim.connect_tool(bad);
      run_for(3.0, {});
    }
    // Settle: the program idle again (under 10 % of a core for half a
    // second), so that no case pays for the one before; at most a minute.
    for (int i = 0; i < 120; ++i) {
      const double c0 = cpu_secs(a.pid);
      run_for(0.5, {});
      if (cpu_secs(a.pid) - c0 < 0.05) break;
    }
    good.keepalive_rtts.clear();
    bad.keepalive_rtts.clear();
    const QString bad_cid = QStringLiteral("127.0.0.1:%1").arg(bad.sock->local_port());
    const double cpu0 = cpu_secs(a.pid);
    const double wall0 = sim.now();
    const qint64 log0 = file_size(a.log);
    qint64 sent = 0;
    // What the program does not read stays in our send buffer: a flood
    // waits (returns false) rather than overrun it.
    const auto send = [&](const QByteArray& b) {
      if (!bad.connected() || bad.sock->pending_output() + b.size() > SZB_CONN_SENDBUF_MAX) return false;
      try {
        bad.send_raw(b);
      } catch (const SockError&) {
        return false;
      }
      sent += b.size();
      return true;
    };
    double after = 5.0;  // seconds watched after the hostile input
    if (c == "ka16" || c == "ka32") {
      bad.keepalive_frame = keepalive_with_body(c == "ka16" ? 16 * 1024 : 32 * 1024);
      bad.keepalive_sent = sim.now();
      send(bad.keepalive_frame);
    } else if (c == "trickle38" || c == "trickle65") {
      const qsizetype total = c == "trickle38" ? 38 * 1024 : 65 * 1024;
      const double secs = c == "trickle38" ? 25 : 30;
      const QByteArray frame = keepalive_with_body(0xffff - 7).left(total);  // never completed
      const qsizetype chunk = 64;
      const double gap = secs / double(total / chunk);
      qsizetype at = 0;
      double next = sim.now();
      run_for(secs + 0.5, [&](double now) {
        while (at < frame.size() && now >= next) {
          send(frame.mid(at, chunk));
          at += chunk;
          next += gap;
        }
      });
      after = 2.0;
    } else if (c == "garbage1m") {
      const QByteArray junk = random_bytes(1024 * 1024);
      qsizetype at = 0;
      const double t0 = sim.now();
      while (at < junk.size() && sim.now() - t0 < 20)
        run_for(0.005, [&](double) {
          while (at < junk.size() && send(junk.mid(at, 16384))) at += 16384;
        });
    } else if (c == "steady1m") {
      const QByteArray block = random_bytes(1024 * 1024);
      qsizetype at = 0;
      const double t0 = sim.now();
      run_for(5.0, [&](double now) {
        const qsizetype due = qsizetype((now - t0) * 1024 * 1024);
        while (at < due) {
          const qsizetype n = std::min<qsizetype>(4096, due - at);
          if (!send(block.mid(at % block.size(), n))) break;  // not read yet: the rate falls behind
          at += n;
        }
      });
      after = 1.0;
    } else if (c == "idle") {
      // nothing sent
    } else if (c == "hugelen") {
      send(QByteArray::fromHex("3b2c0bffff"));
      bad.keepalive_frame = keepalive_with_body(0xffff - 7);
      bad.keepalive_sent = sim.now();
      send(bad.keepalive_frame);
    } else {
      std::fprintf(stderr, "unknown case %s\n", qPrintable(c));
      return 2;
    }
    run_for(after, {});
    // What the program still owes for this input counts too: until it is
    // idle again (at most 20 s more).
    for (int i = 0; i < 40; ++i) {
      const double c0 = cpu_secs(a.pid);
      run_for(0.5, {});
      if (cpu_secs(a.pid) - c0 < 0.05) break;
    }
    const double cpu = cpu_secs(a.pid) - cpu0;
    const double wall = sim.now() - wall0;
    const qint64 logb = file_size(a.log) - log0;
    const qint64 logbad = records_of(a.log, log0, bad_cid);
    const Stats g = stats(good.keepalive_rtts);
    const QString bad_echo =
        bad.keepalive_rtts.empty() ? QStringLiteral("-") : QString::number(bad.keepalive_rtts.front() * 1000, 'f', 1);
    std::printf("%-10s %9lld %9.2f %9.2f %9.2f %9s %6.1f %7.2f %10lld %10lld %9.3f\n", qPrintable(c), (long long)sent,
                g.median * 1000, g.p99 * 1000, g.max * 1000, qPrintable(bad_echo), wall, cpu, (long long)logb,
                (long long)logbad, sent && logbad >= 0 ? double(logbad) / double(sent) : 0.0);
    std::fflush(stdout);
    bad.keepalive_sent.reset();
    // A peer dropped for its input comes back for the next case.
    if (!bad.connected()) std::printf("           (hostile peer was dropped by the program)\n");
  }
  std::printf(
      "times in ms; good_*: the well-behaved tool's keep-alive echo delays during the case; secs: the case's\n"
      "wall time, cpu_s: the program's CPU time in it; log_all: log bytes written in it, log_bad: those of the\n"
      "hostile connection's records; bad/byte: log_bad per byte sent\n");
  return 0;
}

// app_bench: the real program as a user runs it, under emulated tools.
//
// Each program given with --vantor (default: the one of this build) is
// started as a child process: offscreen, in a fresh temp folder (TMPDIR),
// on a port of its own (--tool-port; a program without that option listens
// on 5000, which the benchmark reads from its log). The same loads then run
// against a plain poll() server (this program started again with
// --serve-plain), and the idle cost is also taken of the bare form
// (bare_win). Every figure is printed beside the plain server's (or the bare
// form's) with the ratio.
//
// The figures:
//   start to shown window   the program's own log line "window up N ms after start",
//                           median and worst of --starts starts
//   idle CPU                utime+stime of the child (/proc/<pid>/stat) over
//                           --idle-secs with no tool; also the threads'
//                           scheduler time (/proc/<pid>/task/*/schedstat, ns)
//   admission               40 tools connecting at once until each has had
//                           its spec read (0.5 s start delay included), --rounds times
//   spec read               from a spec read's arrival at the tool to the
//                           echo of a keep-alive sent right behind the answer
//   CPU at 1 keep-alive/s   40 tools, one keep-alive a second each, --idle-secs
//   paced / closed loop     keep-alive round trips of 40 tools, the next one
//                           10 ms after each echo, or at once (--load-secs)
//   GUI timer delay         lateness of a 16 ms QTimer on the GUI thread
//                           during the closed loop (the timer probe plugin)
//   peak RSS                VmHWM of the child at the end

#include "link/conn.h"
#include "link/mctimer.h"
#include "support/bench_support.h"
#include "toolsim/toolsim_engine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves the declaration of environ to the program that uses it; the Child constructor
// filters this list for the environment of the child.
extern char** environ;

namespace {

// These five are defaults: main may overwrite them while it reads the options and does not change
// them afterwards. main keeps TOOLS within 1 to 40 and the two counts at 1 or more, so the
// statistics have at least one round to work on.
int TOOLS = 40;
// Length of two windows: the one without a tool and the one at one keep-alive a second. The table
// scales both to 10 s.
double IDLE_SECS = 10;
double LOAD_SECS = 5;
int ROUNDS = 5;
int STARTS = 5;

using bench::Stats;
using bench::stats_of;

// Blocks without stepping a ToolSim, so it suits just the spans in which no emulated tool has to
// send or answer.
void sleep_secs(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

[[noreturn]] void die(const QString& msg) {
  std::fprintf(stderr, "app_bench: %s\n", qPrintable(msg));
  std::exit(1);
}

// ---- the child process ---------------------------------------------------------

struct CpuTime {
  // Both fields are held in seconds; the units named beside them are the resolution of the kernel
  // counters. The stat value moves in whole ticks, so a nearly idle process may show 0 there while
  // schedstat still shows its time.
  double stat_secs = 0;   // utime + stime, clock ticks
  double sched_secs = 0;  // all threads' time on a CPU, nanoseconds
};

// Gives totals since the process began, so callers take two readings and subtract. What cannot be
// read stays 0. The schedstat sum covers the threads that exist at the moment of the reading.
CpuTime cpu_of(pid_t pid) {
  CpuTime c;
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (f.open(QIODevice::ReadOnly)) {
    // The last ')' is searched for, since the command name may itself hold parentheses.
    const QByteArray s = f.readAll();
    // Fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fs = s.mid(s.lastIndexOf(')') + 2).split(' ');
    // Index 0 is the third field of the line, the state, so 11 and 12 are fields 14 and 15, utime
    // and stime. At 100 ticks a second, 150 + 50 ticks give 2.0 s.
    if (fs.size() > 13)
      c.stat_secs = double(fs[11].toLongLong() + fs[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
  }
  const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
  for (const QString& t : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile s(tasks + QLatin1Char('/') + t + QStringLiteral("/schedstat"));
    // A thread may end between the listing and the open; it is then skipped. The first number of
    // the file is the time on a CPU in nanoseconds, hence the division by 1e9.
    if (s.open(QIODevice::ReadOnly)) c.sched_secs += double(s.readAll().split(' ').value(0).toLongLong()) / 1e9;
  }
  return c;
}

// The kernel gives the value in kB: "VmHWM: 51200 kB" becomes 50.0. The result is 0 when the
// process or the line is gone, so read it before the child is stopped.
double vmhwm_mib(pid_t pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return double(line.mid(6).trimmed().split(' ').value(0).toLongLong()) / 1024.0;
  return 0;
}

// Owns one child process from the fork to its reaping. Copying is ruled out because two owners
// would signal and reap the same pid.
class Child {
 public:
  Child(const QString& exe, const QStringList& args, const QString& tmpdir, const QString& probe_file) {
    std::vector<std::string> argv{exe.toStdString()};
    for (const QString& a : args) argv.push_back(a.toStdString());
    std::vector<std::string> envs;
    // These variables are taken out of the inherited environment before new values are added, as
    // two entries of one name would leave open which one the child sees. The plugin variable goes
    // even when no probe is asked for, so a child without a probe file does not inherit one.
    const char* const replaced[] = {"TMPDIR=", "QT_QPA_PLATFORM=", "QT_PLUGIN_PATH=", "QT_QPA_GENERIC_PLUGINS="};
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      // rfind with position 0 tests for a prefix. The '=' in the keys keeps a longer name such as
      // TMPDIR_X.
      if (std::none_of(std::begin(replaced), std::end(replaced), [&](const char* k) { return kv.rfind(k, 0) == 0; }))
        envs.push_back(kv);
    }
    envs.push_back("TMPDIR=" + tmpdir.toStdString());
    envs.push_back("QT_QPA_PLATFORM=offscreen");
    envs.push_back(std::string("QT_PLUGIN_PATH=") + PROBE_PLUGIN_DIR);
    // Qt splits the value at the colon: the part before it is the plugin key, the part after it
    // reaches the plugin's create() as its spec, here the file for the report.
    if (!probe_file.isEmpty()) envs.push_back("QT_QPA_GENERIC_PLUGINS=vantortimerprobe:" + probe_file.toStdString());
    const std::string cwd = tmpdir.toStdString();  // no developer marker there
    // Takes stdout and stderr of the child, so its messages stay out of the printed table.
    const std::string out = (tmpdir + QStringLiteral("/child.out")).toStdString();
    pid = ::fork();
    if (pid < 0) die(QStringLiteral("fork failed"));
    if (pid == 0) {
      std::vector<char*> av, ev;
      for (auto& a : argv) av.push_back(a.data());
      av.push_back(nullptr);
      for (auto& e : envs) ev.push_back(e.data());
      ev.push_back(nullptr);
      // From here on the child must leave by execve or _exit: a normal exit would run the parent's
      // exit handlers and flush its copied stdio buffers a second time. The change of folder comes
      // before execve, so a relative program path would be looked up in the temp folder.
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      if (FILE* f = std::fopen(out.c_str(), "w")) {
        ::dup2(fileno(f), 1);
        ::dup2(fileno(f), 2);
      }
      ::execve(av[0], av.data(), ev.data());
      ::_exit(127);
    }
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // waitpid gives 0 while the child runs. Once it has ended, the first call reaps it and later
  // ones fail with -1, so the answer stays false. A program that could not be executed shows up
  // here too, as it ends with 127.
  bool alive() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
  void signal(int sig) const {
    if (pid > 0) ::kill(pid, sig);
  }
  // Asks with SIGTERM, polls for up to 300 x 10 ms = 3 s, then kills and waits, so no process of
  // one measurement runs on into the next.
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 300 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) sleep_secs(0.01);
    // If the loop has already reaped the child, this call gives -1 and no SIGKILL is sent.
    if (::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    // Makes a second stop(), such as the one from the destructor, do nothing.
    pid = -1;
  }
  pid_t pid = -1;
};

// A file that is missing reads as empty, which lets wait_for_line poll for a log the program has
// yet to create.
QString read_file(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Waits until `rx` matches in the file; the first capture, or nothing.
std::optional<QString> wait_for_line(const QString& path, const QRegularExpression& rx, double secs,
                                     const Child* child = nullptr) {
  const double until = mono_now() + secs;
  while (mono_now() < until) {
    // The whole file is read again on each pass. The patterns used with this function have fixed
    // text after the number, so a line caught half written cannot yield a cut-off number.
    const auto m = rx.match(read_file(path));
    if (m.hasMatch()) return m.captured(1);
    // Asked after the file is searched, so a line already found there counts even if the program
    // has ended since. Without a child, the time limit alone ends the wait.
    if (child && !child->alive()) return std::nullopt;
    sleep_secs(0.01);
  }
  return std::nullopt;
}

int free_port() {
  // Port 0 lets the system pick a free port. The number alone is handed on; the child binds it for
  // itself.
  auto s = NetSock::bind_tcp(QStringLiteral("127.0.0.1"), 0);
  return s->local_port();
}

// ---- the emulated tools ----------------------------------------------------------

void run_for(toolsim::ToolSim& sim, double secs) {
  // The emulated tools advance through step() on this thread, so a wait with connected tools has
  // to go through here or run_until and not through sleep_secs.
  const double until = mono_now() + secs;
  while (mono_now() < until) sim.step(0.0005);
}

bool run_until(toolsim::ToolSim& sim, const std::function<bool()>& done, double secs) {
  const double until = mono_now() + secs;
  // The condition is tested before the clock, so one met by the last step still counts. False
  // means the time ran out.
  while (!done()) {
    if (mono_now() > until) return false;
    sim.step(0.0005);
  }
  return true;
}

void add_tools(toolsim::ToolSim& sim, const toolsim::ToolTiming& timing) {
  for (int i = 0; i < TOOLS; ++i) sim.add_tool(std::nullopt, {}, timing).record_frames = false;
}

bool all_spec_read(const toolsim::ToolSim& sim) {
  // True for an empty set as well; TOOLS of at least 1 keeps that from ending a round at once.
  return std::all_of(sim.tools.begin(), sim.tools.end(), [](const auto& t) { return !t->spec_rtts.empty(); });
}

// Pools the samples of all tools into one list. With `clear` the next window starts empty, which
// is also how callers throw away the samples of a warm-up.
std::vector<double> keepalive_rtts(toolsim::ToolSim& sim, bool clear) {
  std::vector<double> all;
  for (auto& t : sim.tools) {
    all.insert(all.end(), t->keepalive_rtts.begin(), t->keepalive_rtts.end());
    if (clear) t->keepalive_rtts.clear();
  }
  return all;
}

// Switches connected tools from a fixed interval to sending `think` seconds after the echo. The
// interval is set to 0 and the first send is due now for all of them, so the load starts without
// waiting for the old schedule.
void keepalive_loop(toolsim::ToolSim& sim, double think) {
  const double t = sim.now();
  for (auto& tool : sim.tools) {
    tool->timing.keepalive_intvl = 0;
    tool->timing.keepalive_loop = true;
    tool->timing.keepalive_think = think;
    tool->next_keepalive = t;
  }
}

// ---- one program's figures --------------------------------------------------------

struct Load {
  Stats rtt;
  // Echoes of all tools together, per second of measured time.
  double per_sec = 0;
  double cpu_per_sec = 0;  // the child's CPU seconds per second (scheduler time)
};

struct Figures {
  bool ok = false;
  QString error;
  std::optional<double> start_ms;  // median of STARTS starts
  std::optional<double> start_max_ms;
  CpuTime idle, at_1s;
  Stats admit, spec, ka_1s;
  Load paced, closed;
  std::optional<QString> probe;  // the probe's line
  std::optional<double> probe_p99, probe_max;
  double rss_mib = 0;
  double log_bytes_1s = 0;  // app.log's growth per second at 1 keep-alive/s
  double log_gz_ratio = 0;  // compressed size over plain size of that text
};

// Vantor gets the timed starts, the log checks, all loads and the timer probe. Plain gets the same
// loads without starts or probe. Bare is measured for idle CPU and memory alone.
enum class Kind { Vantor, Plain, Bare };

Load measure_load(toolsim::ToolSim& sim, double think, pid_t pid) {
  keepalive_loop(sim, think);
  // Half a second of the new load passes before the window opens, and its samples are dropped, so
  // the change from the previous load is not measured.
  run_for(sim, 0.5);
  keepalive_rtts(sim, true);
  const CpuTime c0 = cpu_of(pid);
  const double t0 = mono_now();
  run_for(sim, LOAD_SECS);
  // The real length is used because the last step can run past LOAD_SECS. 20000 echoes in 5.0 s
  // give 4000 per second.
  const double secs = mono_now() - t0;
  const CpuTime c1 = cpu_of(pid);
  const auto all = keepalive_rtts(sim, true);
  return {stats_of(all), double(all.size()) / secs, (c1.sched_secs - c0.sched_secs) / secs};
}

// The size of `text` gzipped at zlib's default level, as the log's rotation
// compresses it.
qint64 gzip_size(const QByteArray& text) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  std::vector<unsigned char> out(deflateBound(&zs, uLong(text.size())) + 64);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.constData()));
  zs.avail_in = uInt(text.size());
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_FINISH);
  const qint64 n = qint64(zs.total_out);
  deflateEnd(&zs);
  return n;
}

// The program's own "window up N ms after start" of one start, or nothing.
std::optional<double> one_start(const QString& exe) {
  // A new folder for each start, so the line of an earlier start cannot match. It is declared
  // before the child and so destroyed after it: the program has stopped by the time its folder is
  // removed.
  QTemporaryDir tmp;
  const QString log_path = tmp.filePath(QStringLiteral("@brelmo/vantor/logs/app.log"));
  Child child(exe, {QStringLiteral("--tool-port"), QString::number(free_port())}, tmp.path(), QString());
  const auto up =
      wait_for_line(log_path, QRegularExpression(QStringLiteral("window up (\\d+) ms after start")), 20, &child);
  return up ? std::optional<double>(up->toDouble()) : std::nullopt;
}

Figures measure(Kind kind, const QString& exe) {
  Figures f;
  if (kind == Kind::Vantor) {
    std::vector<double> starts;
    for (int i = 0; i < STARTS; ++i)
      if (const auto ms = one_start(exe)) starts.push_back(*ms / 1000);
    if (!starts.empty()) {
      const Stats st = stats_of(starts);
      f.start_ms = st.median_ms;
      f.start_max_ms = st.max_ms;
    }
  }
  QTemporaryDir tmp;
  const QString probe_file = tmp.filePath(QStringLiteral("probe.txt"));
  const QString log_path = tmp.filePath(QStringLiteral("@brelmo/vantor/logs/app.log"));
  int port = free_port();
  QStringList args;
  if (kind == Kind::Vantor) args << QStringLiteral("--tool-port") << QString::number(port);
  if (kind == Kind::Plain) args << QStringLiteral("--serve-plain") << QString::number(port);
  Child child(exe, args, tmp.path(), kind == Kind::Plain ? QString() : probe_file);

  if (kind == Kind::Vantor) {
    // The port it really listens on: a program without --tool-port takes 5000.
    const auto listening =
        wait_for_line(log_path, QRegularExpression(QStringLiteral(":(\\d+)\\] 開始監聽")), 20, &child);
    if (!listening) {
      f.error = child.alive() ? QStringLiteral("no listening line in %1 (is the port free?)").arg(log_path)
                              : QStringLiteral("the program did not start; see %1").arg(tmp.filePath("child.out"));
      tmp.setAutoRemove(false);
      return f;
    }
    port = listening->toInt();
    const auto up =
        wait_for_line(log_path, QRegularExpression(QStringLiteral("window up (\\d+) ms after start")), 20, &child);
    if (!up) {
      f.error = QStringLiteral("no \"window up\" line");
      return f;
    }
  }
  sleep_secs(2);  // start-up work settles
  if (!child.alive()) {
    f.error = QStringLiteral("the program ended; see %1").arg(tmp.filePath(QStringLiteral("child.out")));
    return f;
  }

  {
    const CpuTime a = cpu_of(child.pid);
    sleep_secs(IDLE_SECS);
    const CpuTime b = cpu_of(child.pid);
    f.idle = {b.stat_secs - a.stat_secs, b.sched_secs - a.sched_secs};
  }
  if (kind == Kind::Bare) {
    f.rss_mib = vmhwm_mib(child.pid);
    f.ok = true;
    return f;
  }

  // Admission rounds: 40 tools at once, each until its spec read is answered.
  {
    std::vector<double> admits, specs;
    for (int r = 0; r < ROUNDS; ++r) {
      toolsim::ToolSim sim;
      toolsim::ToolTiming t;
      t.probe_spec_reads = true;
      add_tools(sim, t);
      const double t0 = mono_now();
      sim.connect_all(QStringLiteral("127.0.0.1"), port);
      if (!run_until(
              sim, [&] { return all_spec_read(sim); }, 20)) {
        f.error = QStringLiteral("admission round %1 did not complete").arg(r + 1);
        return f;
      }
      double last = 0;
      for (auto& tool : sim.tools) {
        last = std::max(last, tool->probe_from + tool->spec_rtts.back());
        specs.push_back(tool->spec_rtts.back());
      }
      admits.push_back(last - t0);
      for (auto& tool : sim.tools) sim.disconnect_tool(*tool);
      sleep_secs(0.5);
    }
    f.admit = stats_of(admits);
    f.spec = stats_of(specs);
  }

  // One connected set of tools for the three loads.
  toolsim::ToolSim sim;
  toolsim::ToolTiming t;
  t.probe_spec_reads = true;
  t.keepalive_intvl = 1.0;
  add_tools(sim, t);
  sim.connect_all(QStringLiteral("127.0.0.1"), port);
  if (!run_until(
          sim, [&] { return all_spec_read(sim); }, 20)) {
    f.error = QStringLiteral("the tools of the load runs were not admitted");
    return f;
  }
  run_for(sim, 1.5);
  keepalive_rtts(sim, true);
  {
    const qint64 log0 = QFileInfo(log_path).size();
    const CpuTime a = cpu_of(child.pid);
    run_for(sim, IDLE_SECS);
    const CpuTime b = cpu_of(child.pid);
    f.at_1s = {b.stat_secs - a.stat_secs, b.sched_secs - a.sched_secs};
    f.ka_1s = stats_of(keepalive_rtts(sim, true));
    if (kind == Kind::Vantor) {
      QFile lf(log_path);
      if (lf.open(QIODevice::ReadOnly) && lf.seek(log0)) {
        const QByteArray text = lf.readAll();
        f.log_bytes_1s = double(text.size()) / IDLE_SECS;
        f.log_gz_ratio = text.isEmpty() ? 0 : double(gzip_size(text)) / double(text.size());
      }
    }
  }
  f.paced = measure_load(sim, 0.010, child.pid);
  if (kind == Kind::Vantor) child.signal(SIGUSR1);  // the probe starts
  f.closed = measure_load(sim, 0, child.pid);
  if (kind == Kind::Vantor) {
    child.signal(SIGUSR1);  // and reports
    const QRegularExpression rx(QStringLiteral("(timer-probe [^\\n]*)"));
    const double until = mono_now() + 5;
    while (!f.probe && mono_now() < until) {
      sim.step(0.001);  // the tools still send: the echoes go on while the GUI thread writes
      const auto m = rx.match(read_file(probe_file));
      if (m.hasMatch()) f.probe = m.captured(1);
    }
    if (f.probe) {
      f.probe_p99 = QRegularExpression(QStringLiteral("p99=([0-9.]+)")).match(*f.probe).captured(1).toDouble();
      f.probe_max = QRegularExpression(QStringLiteral("max=([0-9.]+)")).match(*f.probe).captured(1).toDouble();
    }
  }
  f.rss_mib = vmhwm_mib(child.pid);
  if (!child.alive()) {
    f.error = QStringLiteral("the program ended during the run");
    return f;
  }
  f.ok = true;
  return f;
}

// ---- the log's tail after a kill -9 ------------------------------------------------
//
// 40 tools send keep-alives (each the next one `think` seconds after the
// echo); after --load-secs the program is killed with SIGKILL while they
// go on. Each keep-alive carries a sequence number, so the log's "[keepalive]
// SEND" records tell exactly which echoes it holds. An echoed keep-alive
// missing from app.log is accounted for by the per-connection log bound when
// a count line ("記錄過多") of its connection follows its echo, or a
// first-drop line ("記錄受限") of the same second precedes it; the others were
// lost with the process.

struct Echo {
  QString cid;
  quint32 seq = 0;
  qint64 wall_ms = 0;  // milliseconds of the local day, as the log's times
};

struct TailFigures {
  bool ok = false;
  QString error;
  long long echoed = 0, missing = 0, accounted = 0;
  long long last_missing = 0, last_accounted = 0, last_n = 0;  // of the last 2000 echoes
};

qint64 local_day_ms() {
  const QDateTime now = QDateTime::currentDateTime();
  return qint64(now.time().msecsSinceStartOfDay());
}

TailFigures measure_tail(const QString& exe, double think) {
  TailFigures f;
  QTemporaryDir tmp;
  const QString log_path = tmp.filePath(QStringLiteral("@brelmo/vantor/logs/app.log"));
  Child child(exe, {QStringLiteral("--tool-port"), QString::number(free_port())}, tmp.path(), QString());
  const auto listening = wait_for_line(log_path, QRegularExpression(QStringLiteral(":(\\d+)\\] 開始監聽")), 20, &child);
  const auto up =
      wait_for_line(log_path, QRegularExpression(QStringLiteral("window up (\\d+) ms after start")), 20, &child);
  if (!listening || !up) {
    f.error = QStringLiteral("the program did not come up");
    return f;
  }
  toolsim::ToolSim sim;
  toolsim::ToolTiming t;
  t.probe_spec_reads = true;
  add_tools(sim, t);
  sim.connect_all(QStringLiteral("127.0.0.1"), listening->toInt());
  if (!run_until(
          sim, [&] { return all_spec_read(sim); }, 20)) {
    f.error = QStringLiteral("the tools were not admitted");
    return f;
  }
  run_for(sim, 1.0);
  for (auto& tool : sim.tools) tool->keepalive_rtts.clear();
  keepalive_loop(sim, think);
  std::vector<Echo> echoes;
  std::vector<size_t> seen(sim.tools.size(), 0);
  const double until = mono_now() + LOAD_SECS;
  while (mono_now() < until) {
    sim.step(0.0005);
    for (size_t i = 0; i < sim.tools.size(); ++i) {
      auto& tool = *sim.tools[i];
      if (tool.keepalive_rtts.size() == seen[i]) continue;
      seen[i] = tool.keepalive_rtts.size();
      echoes.push_back({tool.endpoint ? tool.endpoint->cid : QString(), tool.keepalive_seq, local_day_ms()});
    }
  }
  child.signal(SIGKILL);
  ::waitpid(child.pid, nullptr, 0);
  child.pid = -1;

  // The log: the keep-alives it holds and the budget lines of each connection.
  const QString text = read_file(log_path);
  const QRegularExpression send_rx(
      QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\s+INFO\\] \\([^/]*/([0-9.:]+)\\) \\[keepalive\\] "
                     "SEND\\(\\d+\\):\\n\\[([0-9a-f,]+)\\]"));
  QSet<QString> logged;
  for (auto it = send_rx.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    const QList<QByteArray> b = m.captured(2).toLatin1().split(',');
    if (b.size() < 10) continue;  // preamble, id, length, type, then the number
    quint32 seq = 0;
    for (int k = 9; k >= 6; --k) seq = (seq << 8) | quint32(b[k].toUInt(nullptr, 16));
    logged.insert(m.captured(1) + QLatin1Char('#') + QString::number(seq));
  }
  // "記錄過多" tells the count when the next second starts, "記錄受限" the
  // first drop of a second as it happens.
  const QRegularExpression budget_rx(
      QStringLiteral("(\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d{3})\\s+WARNING\\] \\([^/]*/([0-9.:]+)\\) 記錄(過多|受限)"));
  QHash<QString, qint64> last_count;           // the latest count line of each connection
  QHash<QString, std::vector<qint64>> firsts;  // the first-drop lines of each connection
  for (auto it = budget_rx.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    const qint64 ms =
        ((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60 + m.captured(3).toLongLong()) * 1000 +
        m.captured(4).toLongLong();
    if (m.captured(6) == QStringLiteral("過多"))
      last_count[m.captured(5)] = std::max(last_count.value(m.captured(5), -1), ms);
    else firsts[m.captured(5)].push_back(ms);
  }
  // A drop is covered by a count line after it, or by a first-drop line of
  // its second (at most one second before it).
  const auto covered = [&](const Echo& e) {
    if (last_count.value(e.cid, -1) >= e.wall_ms - 1) return true;
    const auto f = firsts.find(e.cid);
    return f != firsts.end() &&
           std::any_of(f->begin(), f->end(), [&](qint64 a) { return a <= e.wall_ms + 1 && e.wall_ms - a < 1000; });
  };
  const size_t from = echoes.size() > 2000 ? echoes.size() - 2000 : 0;
  for (size_t i = 0; i < echoes.size(); ++i) {
    const Echo& e = echoes[i];
    const bool in_log = logged.contains(e.cid + QLatin1Char('#') + QString::number(e.seq));
    const bool acc = !in_log && covered(e);
    ++f.echoed;
    f.missing += !in_log;
    f.accounted += acc;
    if (i >= from) {
      ++f.last_n;
      f.last_missing += !in_log;
      f.last_accounted += acc;
    }
  }
  f.ok = true;
  return f;
}

int run_kill_tail(const std::vector<std::pair<QString, QString>>& progs, const std::vector<double>& thinks) {
  std::printf("kill -9 tail: %d tools, keep-alives for %.0f s, then SIGKILL; load average %.2f\n", TOOLS, LOAD_SECS,
              [] {
                double l[3] = {0, 0, 0};
                return ::getloadavg(l, 3) > 0 ? l[0] : -1;
              }());
  std::printf("  %-10s %9s %9s %9s %9s %9s   %s\n", "program", "think ms", "echoed", "missing", "budget", "lost",
              "(of the last 2000: missing / budget / lost)");
  for (const auto& [label, exe] : progs) {
    for (const double think : thinks) {
      const TailFigures f = measure_tail(exe, think);
      if (!f.ok) {
        std::printf("  %-10s FAILED: %s\n", qPrintable(label), qPrintable(f.error));
        continue;
      }
      std::printf("  %-10s %9.0f %9lld %9lld %9lld %9lld   %lld / %lld / %lld of %lld\n", qPrintable(label),
                  think * 1000, f.echoed, f.missing, f.accounted, f.missing - f.accounted, f.last_missing,
                  f.last_accounted, f.last_missing - f.last_accounted, f.last_n);
      std::fflush(stdout);
    }
  }
  return 0;
}

// ---- the plain server as a child ------------------------------------------------

volatile std::sig_atomic_t g_term = 0;
// Sets a flag and nothing more, as a signal handler may do little else; the loop in serve_plain
// sees it between steps.
void on_term(int) { g_term = 1; }

int serve_plain(int port) {
  // Installed before the socket is opened, so a SIGTERM from Child::stop leads to a normal return
  // from then on.
  std::signal(SIGTERM, on_term);
  auto lsock = NetSock::bind_tcp(QStringLiteral("127.0.0.1"), port);
  lsock->listen();
  bench::PlainServerOptions o;
  // measure() waits until each tool has had its spec read answered, so the plain server has to
  // admit tools too.
  o.admit = true;
  bench::PlainServer srv(std::move(lsock), o);
  while (!g_term) srv.step(1000);
  return 0;
}

// ---- the table ----------------------------------------------------------------------

struct Column {
  QString label;
  Figures f;
};

QString num(double v, int dp) { return QString::number(v, 'f', dp); }

// Prints the value of each column, then the reference, then each value divided by the reference.
// With a null `ref` the reference and all ratios are "-".
void row(const QString& what, const std::vector<Column>& cols, const Column* ref,
         const std::function<std::optional<double>(const Figures&)>& get, int dp, const QString& ref_name) {
  // A negative width pads on the right. The widths 44, 12 and 9 must match those of the heading in
  // main.
  QString line = QStringLiteral("  %1").arg(what, -44);
  for (const auto& c : cols) {
    const auto v = c.f.ok ? get(c.f) : std::nullopt;
    line += QStringLiteral(" %1").arg(v ? num(*v, dp) : QStringLiteral("-"), 12);
  }
  const auto r = ref && ref->f.ok ? get(ref->f) : std::nullopt;
  line += QStringLiteral(" %1").arg(r ? num(*r, dp) : QStringLiteral("-"), 12);
  for (const auto& c : cols) {
    const auto v = c.f.ok ? get(c.f) : std::nullopt;
    // A reference of 0 gives "-" rather than a division by zero, which can happen for idle CPU
    // counted in ticks. 0.030 against 0.012 prints 2.50x.
    line += QStringLiteral(" %1").arg(v && r && *r > 0 ? num(*v / *r, 2) + QLatin1Char('x') : QStringLiteral("-"), 9);
  }
  if (!ref_name.isEmpty()) line += QStringLiteral("  (vs %1)").arg(ref_name);
  std::printf("%s\n", qPrintable(line));
}

// The one-minute average, or -1 where the system gives none. main prints it before and after the
// runs, so a busy machine can be told from the output.
double load_average() {
  double l[3] = {0, 0, 0};
  return ::getloadavg(l, 3) > 0 ? l[0] : -1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() == 3 && args[1] == QLatin1String("--serve-plain")) return serve_plain(args[2].toInt());

  std::vector<Column> cols;
  bool kill_tail = false;
  for (int i = 1; i < args.size(); ++i) {
    const QString a = args[i];
    const QString v = i + 1 < args.size() ? args[i + 1] : QString();
    if (a == QLatin1String("--kill-tail")) {
      kill_tail = true;
    } else if (a == QLatin1String("--vantor") && !v.isEmpty()) {
      const qsizetype eq = v.indexOf(QLatin1Char('='));
      cols.push_back({eq > 0 ? v.left(eq) : QStringLiteral("vantor%1").arg(cols.size() + 1), {}});
      cols.back().f.error = QFileInfo(eq > 0 ? v.mid(eq + 1) : v).absoluteFilePath();  // the path, until measured
      ++i;
    } else if (a == QLatin1String("--idle-secs") && !v.isEmpty()) {
      IDLE_SECS = v.toDouble(), ++i;
    } else if (a == QLatin1String("--load-secs") && !v.isEmpty()) {
      LOAD_SECS = v.toDouble(), ++i;
    } else if (a == QLatin1String("--rounds") && !v.isEmpty()) {
      ROUNDS = std::max(1, v.toInt()), ++i;
    } else if (a == QLatin1String("--starts") && !v.isEmpty()) {
      STARTS = std::max(1, v.toInt()), ++i;
    } else if (a == QLatin1String("--tools") && !v.isEmpty()) {
      TOOLS = std::clamp(v.toInt(), 1, 40), ++i;
    } else {
      std::fprintf(stderr,
                   "usage: app_bench [--kill-tail] [--vantor [LABEL=]PATH ...] [--idle-secs S] [--load-secs S] "
                   "[--rounds N] [--starts N] [--tools N]\n");
      return 2;
    }
  }
  if (cols.empty()) cols.push_back({QStringLiteral("vantor"), {}}), cols.back().f.error = QStringLiteral(VANTOR_EXE);
  if (kill_tail) {
    std::vector<std::pair<QString, QString>> progs;
    for (const auto& c : cols) progs.emplace_back(c.label, c.f.error);
    // Every 20 ms: the per-connection log bound drops records; every 100 ms: it drops none.
    return run_kill_tail(progs, {0.020, 0.100});
  }

  std::printf("app_bench: %d tools, idle windows %.0f s, loads %.0f s, %d admission rounds; load average %.2f\n", TOOLS,
              IDLE_SECS, LOAD_SECS, ROUNDS, load_average());
  for (auto& c : cols) {
    const QString path = c.f.error;
    std::printf("  %s = %s\n", qPrintable(c.label), qPrintable(path));
    std::fflush(stdout);
    c.f = measure(Kind::Vantor, path);
    if (!c.f.ok) std::printf("  %s FAILED: %s\n", qPrintable(c.label), qPrintable(c.f.error));
  }
  std::fflush(stdout);
  Column plain{QStringLiteral("plain"), measure(Kind::Plain, QCoreApplication::applicationFilePath())};
  if (!plain.f.ok) std::printf("  plain server FAILED: %s\n", qPrintable(plain.f.error));
  Column bare{QStringLiteral("bare form"), measure(Kind::Bare, QStringLiteral(BARE_WIN_EXE))};
  if (!bare.f.ok) std::printf("  bare form FAILED: %s\n", qPrintable(bare.f.error));

  QString head = QStringLiteral("  %1").arg(QStringLiteral("figure"), -44);
  for (const auto& c : cols) head += QStringLiteral(" %1").arg(c.label, 12);
  head += QStringLiteral(" %1").arg(QStringLiteral("reference"), 12);
  for (const auto& c : cols) head += QStringLiteral(" %1").arg(c.label.left(8), 9);
  std::printf("\n%s\n", qPrintable(head));
  using F = const Figures&;
  using O = std::optional<double>;
  const QString vs_plain = QStringLiteral("plain poll() server");
  row(QStringLiteral("start to shown window: median ms"), cols, nullptr, [](F f) { return f.start_ms; }, 0, {});
  row(QStringLiteral("start to shown window: worst ms"), cols, nullptr, [](F f) { return f.start_max_ms; }, 0, {});
  row(
      QStringLiteral("idle CPU s per 10 s, no tool (stat)"), cols, &bare,
      [](F f) { return O(f.idle.stat_secs * 10 / IDLE_SECS); }, 3, QStringLiteral("bare form"));
  row(
      QStringLiteral("idle CPU s per 10 s, no tool (schedstat)"), cols, &bare,
      [](F f) { return O(f.idle.sched_secs * 10 / IDLE_SECS); }, 4, QStringLiteral("bare form"));
  row(
      QStringLiteral("CPU s per 10 s, 40 tools 1 keep-alive/s (stat)"), cols, &plain,
      [](F f) { return O(f.at_1s.stat_secs * 10 / IDLE_SECS); }, 3, vs_plain);
  row(
      QStringLiteral("CPU s per 10 s, 40 tools 1 keep-alive/s (sched)"), cols, &plain,
      [](F f) { return O(f.at_1s.sched_secs * 10 / IDLE_SECS); }, 4, vs_plain);
  row(
      QStringLiteral("keep-alive at 1/s: median ms"), cols, &plain, [](F f) { return O(f.ka_1s.median_ms); }, 3,
      vs_plain);
  row(
      QStringLiteral("admission of 40 tools: median s"), cols, &plain, [](F f) { return O(f.admit.median_ms / 1000); },
      3, vs_plain);
  row(
      QStringLiteral("admission of 40 tools: worst s"), cols, &plain, [](F f) { return O(f.admit.max_ms / 1000); }, 3,
      vs_plain);
  row(
      QStringLiteral("spec read round trip: median ms"), cols, &plain, [](F f) { return O(f.spec.median_ms); }, 3,
      vs_plain);
  row(
      QStringLiteral("spec read round trip: p99 ms"), cols, &plain, [](F f) { return O(f.spec.p99_ms); }, 3, vs_plain);
  row(
      QStringLiteral("paced 10 ms: keep-alive median ms"), cols, &plain, [](F f) { return O(f.paced.rtt.median_ms); },
      3, vs_plain);
  row(
      QStringLiteral("paced 10 ms: keep-alive p99 ms"), cols, &plain, [](F f) { return O(f.paced.rtt.p99_ms); }, 3,
      vs_plain);
  row(
      QStringLiteral("paced 10 ms: echoes per s"), cols, &plain, [](F f) { return O(f.paced.per_sec); }, 0, vs_plain);
  row(
      QStringLiteral("closed loop: keep-alive median ms"), cols, &plain, [](F f) { return O(f.closed.rtt.median_ms); },
      3, vs_plain);
  row(
      QStringLiteral("closed loop: keep-alive p99 ms"), cols, &plain, [](F f) { return O(f.closed.rtt.p99_ms); }, 3,
      vs_plain);
  row(
      QStringLiteral("closed loop: echoes per s"), cols, &plain, [](F f) { return O(f.closed.per_sec); }, 0, vs_plain);
  row(
      QStringLiteral("paced 10 ms: CPU s per s"), cols, &plain, [](F f) { return O(f.paced.cpu_per_sec); }, 3,
      vs_plain);
  row(
      QStringLiteral("closed loop: CPU s per s"), cols, &plain, [](F f) { return O(f.closed.cpu_per_sec); }, 3,
      vs_plain);
  row(
      QStringLiteral("closed loop: CPU us per echo"), cols, &plain,
      [](F f) { return f.closed.per_sec > 0 ? O(f.closed.cpu_per_sec / f.closed.per_sec * 1e6) : O(); }, 2, vs_plain);
  row(
      QStringLiteral("paced 10 ms: CPU us per echo"), cols, &plain,
      [](F f) { return f.paced.per_sec > 0 ? O(f.paced.cpu_per_sec / f.paced.per_sec * 1e6) : O(); }, 2, vs_plain);
  row(QStringLiteral("log kB/s, 40 tools 1 keep-alive/s"), cols, nullptr,
      [](F f) { return f.log_bytes_1s > 0 ? O(f.log_bytes_1s / 1000) : O(); }, 2, {});
  // The current hour plain and the 71 rotated ones gzipped (at the ratio of
  // this run's text), or all 72 plain, as a program that does not compress
  // keeps them.
  row(QStringLiteral("log MB on disk for 72 h kept, gzip rotated"), cols, nullptr,
      [](F f) { return f.log_bytes_1s > 0 ? O(f.log_bytes_1s * 3600 * (1 + 71 * f.log_gz_ratio) / 1e6) : O(); }, 0, {});
  row(QStringLiteral("log MB on disk for 72 h kept, plain rotated"), cols, nullptr,
      [](F f) { return f.log_bytes_1s > 0 ? O(f.log_bytes_1s * 3600 * 72 / 1e6) : O(); }, 0, {});
  row(QStringLiteral("closed loop: GUI 16 ms timer delay p99 ms"), cols, nullptr, [](F f) { return f.probe_p99; }, 3,
      {});
  row(QStringLiteral("closed loop: GUI 16 ms timer delay max ms"), cols, nullptr, [](F f) { return f.probe_max; }, 3,
      {});
  row(
      QStringLiteral("peak RSS MiB"), cols, &plain, [](F f) { return O(f.rss_mib); }, 1, vs_plain);
  row(
      QStringLiteral("peak RSS MiB (vs bare form)"), cols, &bare, [](F f) { return O(f.rss_mib); }, 1,
      QStringLiteral("bare form"));
  std::printf("\nload average at the end %.2f\n", load_average());
  return 0;
}

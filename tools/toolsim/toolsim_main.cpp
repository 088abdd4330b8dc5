// vantor-toolsim: emulated screwdrivers for a bench without hardware. Each
// tool connects to the tool port, answers the PC like a tool and can be told
// to misbehave.

#include "toolsim/toolsim_engine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QSet>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <optional>

namespace {

// Written by the handler and tested by the main loop between passes, so a signal ends the program
// in the normal way, summary included.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

void say(const QString& line) {
  // Made into one buffer and flushed, so each line shows up at once even when the output goes to a
  // pipe.
  const QByteArray b = (QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + line).toUtf8() + '\n';
  std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
  std::fflush(stdout);
}

// Ends the program with status 2. Being noreturn, it lets callers use a value right after their
// check. std::exit doesn't unwind main, so the simulator's destructor isn't run.
[[noreturn]] void fail(const QString& msg) {
  const QByteArray b = ("vantor-toolsim: " + msg).toUtf8() + '\n';
  std::fwrite(b.constData(), 1, size_t(b.size()), stderr);
  std::exit(2);
}

// "VALUE" applies to every tool, "VALUE@1,3" to tools 1 and 3 only.
struct PerTool {
  // Still the raw text; it is converted later, for the tools it covers.
  QString value;
  QSet<int> tools;  // empty: all
  bool covers(int index) const { return tools.isEmpty() || tools.contains(index); }
};

// Splits at the first '@': "5@1,3" gives the value 5 for tools 1 and 3, and "5" alone leaves the
// set empty, which covers every tool. A number above the tool count is accepted and matches
// nothing.
PerTool parse_per_tool(const QString& raw, const QString& opt) {
  PerTool pt;
  const qsizetype at = raw.indexOf(QLatin1Char('@'));
  pt.value = at < 0 ? raw : raw.left(at);
  if (at >= 0) {
    for (const QString& s : raw.mid(at + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
      bool ok = false;
      const int i = s.trimmed().toInt(&ok);
      if (!ok || i < 1) fail(QStringLiteral("--%1: bad tool number '%2'").arg(opt, s));
      pt.tools.insert(i);
    }
  }
  return pt;
}

// nullopt means the option wasn't given, which leaves the fault at its default.
std::optional<PerTool> per_tool(const QCommandLineParser& p, const QString& opt) {
  if (!p.isSet(opt)) return std::nullopt;
  return parse_per_tool(p.value(opt), opt);
}

// Tool lists of the flag options: "all" or "1,3".
std::optional<PerTool> tool_list(const QCommandLineParser& p, const QString& opt) {
  if (!p.isSet(opt)) return std::nullopt;
  const QString raw = p.value(opt);
  if (raw == QLatin1String("all")) return PerTool{};
  // Puts a dummy value in front to reuse the parser: "1,3" becomes "on@1,3". The "on" itself is
  // not looked at; being in the set is what counts.
  return parse_per_tool(QStringLiteral("on@") + raw, opt);
}

// Zero is allowed because several options use it to switch something off.
double to_secs(const QString& text, const QString& opt) {
  bool ok = false;
  const double v = text.toDouble(&ok);
  if (!ok || v < 0) fail(QStringLiteral("--%1: not a number of seconds: '%2'").arg(opt, text));
  return v;
}

// The range is that of a single byte, which is how error codes and message ids travel in a frame.
int to_code(const QString& text, const QString& opt) {
  bool ok = false;
  const int v = text.toInt(&ok);
  if (!ok || v < 0 || v > 255) fail(QStringLiteral("--%1: not a code 0..255: '%2'").arg(opt, text));
  return v;
}

std::map<int, int> to_code_map(const QString& text, const QString& opt) {
  const auto m = toolsim::code_map_from_text(text);
  if (!m) fail(QStringLiteral("--%1: not a list of number=code (0..255): '%2'").arg(opt, text));
  return *m;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to exist before the parser runs, which takes the arguments from it. Its event loop isn't
  // started; the loop below drives everything.
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("vantor-toolsim"));

  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Emulated tools for the tool port. Per-tool options take VALUE for every tool or VALUE@1,3 for tools 1 and 3; "
      "the flag options take 'all' or a list such as 1,3."));
  p.addHelpOption();
  // Options with a default here can be read without asking whether they were given. The fault
  // options have none and go through per_tool or tool_list, which ask first.
  const QList<QCommandLineOption> opts{
      {QStringLiteral("host"), QStringLiteral("Address of the PC."), QStringLiteral("addr"),
       QStringLiteral("127.0.0.1")},
      {QStringLiteral("port"), QStringLiteral("Tool port of the PC."), QStringLiteral("port"), QStringLiteral("5000")},
      {{QStringLiteral("n"), QStringLiteral("count")},
       QStringLiteral("Number of tools."),
       QStringLiteral("n"),
       QStringLiteral("1")},
      {QStringLiteral("sn"), QStringLiteral("Serial number prefix; the tool number is appended."),
       QStringLiteral("prefix")},
      {QStringLiteral("model"), QStringLiteral("Model of every tool."), QStringLiteral("text")},
      {QStringLiteral("keepalive"), QStringLiteral("Seconds between keep-alives (0: none)."), QStringLiteral("secs"),
       QStringLiteral("10")},
      {QStringLiteral("task-secs"), QStringLiteral("Seconds until a lever or push task result."),
       QStringLiteral("secs"), QStringLiteral("0.3")},
      {QStringLiteral("pwm-secs"), QStringLiteral("Seconds until the motor speed result."), QStringLiteral("secs"),
       QStringLiteral("1")},
      {QStringLiteral("run-secs"), QStringLiteral("Seconds per run of a calibration run."), QStringLiteral("secs"),
       QStringLiteral("0.3")},
      {QStringLiteral("reconnect"), QStringLiteral("Reconnect this many seconds after the PC closed (0: never)."),
       QStringLiteral("secs"), QStringLiteral("0")},
      {QStringLiteral("fasten"), QStringLiteral("Count one fastening every this many seconds (0: never)."),
       QStringLiteral("secs"), QStringLiteral("0")},
      {QStringLiteral("duration"), QStringLiteral("Stop after this many seconds (0: until interrupted)."),
       QStringLiteral("secs"), QStringLiteral("0")},
      {QStringLiteral("fail-task"), QStringLiteral("Report every calibration result with this error code."),
       QStringLiteral("code[@tools]")},
      {QStringLiteral("delay"), QStringLiteral("Answer requests this many seconds late."),
       QStringLiteral("secs[@tools]")},
      {QStringLiteral("reject-writes"), QStringLiteral("Answer writes with this error code."),
       QStringLiteral("code[@tools]")},
      {QStringLiteral("damage"), QStringLiteral("Send answers damaged: crc, preamble or short."),
       QStringLiteral("mode[@tools]")},
      {QStringLiteral("wrong-id"),
       QStringLiteral("Answer requests of this message id (2, 3, 4, 21, 80) under another message id."),
       QStringLiteral("msgid[@tools]")},
      {QStringLiteral("task-err"),
       QStringLiteral("Report the results of these calibration ids with these codes, e.g. 2=30,6=8 (lever "
                      "calibration 30, motor PWM 8; 20 is a torque point, 21 a calibration run)."),
       QStringLiteral("id=code,...[@tools]")},
      {QStringLiteral("drop-result"),
       QStringLiteral("Never report the results of these calibration ids, e.g. 2,3 (the PC times them out)."),
       QStringLiteral("id,...[@tools]")},
      {QStringLiteral("run-err"),
       QStringLiteral("Report these runs of a calibration run with these codes, e.g. 2=5,4=12 (run 1 is the first)."),
       QStringLiteral("run=code,...[@tools]")},
      {QStringLiteral("never-answer"), QStringLiteral("Leave requests unanswered."), QStringLiteral("tools")},
      {QStringLiteral("no-results"), QStringLiteral("Never report calibration results."), QStringLiteral("tools")},
      {{QStringLiteral("q"), QStringLiteral("quiet")}, QStringLiteral("Print nothing but errors.")},
  };
  p.addOptions(opts);
  // Handles --help and unknown options itself by ending the program.
  p.process(app);

  bool ok = false;
  const int port = p.value(QStringLiteral("port")).toInt(&ok);
  if (!ok || port < 1 || port > 65535) fail(QStringLiteral("--port: not a port: ") + p.value(QStringLiteral("port")));
  // "n" and "count" are names of one option, so this also finds a value given as -n.
  const int count = p.value(QStringLiteral("count")).toInt(&ok);
  if (!ok || count < 1 || count > 1000) fail(QStringLiteral("--count: 1 to 1000 tools"));

  // Timing is the same for all tools; these options take no tool list.
  toolsim::ToolTiming timing;
  timing.keepalive_intvl = to_secs(p.value(QStringLiteral("keepalive")), QStringLiteral("keepalive"));
  timing.task_secs = to_secs(p.value(QStringLiteral("task-secs")), QStringLiteral("task-secs"));
  timing.pwm_secs = to_secs(p.value(QStringLiteral("pwm-secs")), QStringLiteral("pwm-secs"));
  timing.run_secs = to_secs(p.value(QStringLiteral("run-secs")), QStringLiteral("run-secs"));
  timing.reconnect_secs = to_secs(p.value(QStringLiteral("reconnect")), QStringLiteral("reconnect"));
  timing.fasten_secs = to_secs(p.value(QStringLiteral("fasten")), QStringLiteral("fasten"));
  const double duration = to_secs(p.value(QStringLiteral("duration")), QStringLiteral("duration"));

  // Tool numbers are checked here, once per option. The values in front of the '@' are converted
  // in the loop below.
  const auto fail_task = per_tool(p, QStringLiteral("fail-task"));
  const auto delay = per_tool(p, QStringLiteral("delay"));
  const auto reject = per_tool(p, QStringLiteral("reject-writes"));
  const auto damage = per_tool(p, QStringLiteral("damage"));
  const auto wrong_id = per_tool(p, QStringLiteral("wrong-id"));
  const auto task_err = per_tool(p, QStringLiteral("task-err"));
  const auto drop_result = per_tool(p, QStringLiteral("drop-result"));
  const auto run_err = per_tool(p, QStringLiteral("run-err"));
  const auto never = tool_list(p, QStringLiteral("never-answer"));
  const auto no_results = tool_list(p, QStringLiteral("no-results"));

  toolsim::ToolSim sim;
  // With quiet the log stays empty and the simulator tells nothing of its tools.
  if (!p.isSet(QStringLiteral("quiet"))) sim.log = say;
  for (int i = 1; i <= count; ++i) {
    toolsim::ToolProfile prof = toolsim::make_profile(i);
    // The number is appended without padding: prefix AB gives AB3 for tool 3, where the default
    // would be SIM00003.
    if (p.isSet(QStringLiteral("sn"))) prof.sn = p.value(QStringLiteral("sn")) + QString::number(i);
    if (p.isSet(QStringLiteral("model"))) prof.model = p.value(QStringLiteral("model"));
    toolsim::ToolFaults f;
    if (fail_task && fail_task->covers(i)) f.fail_task = to_code(fail_task->value, QStringLiteral("fail-task"));
    if (delay && delay->covers(i)) f.answer_delay = to_secs(delay->value, QStringLiteral("delay"));
    if (reject && reject->covers(i)) f.reject_writes = to_code(reject->value, QStringLiteral("reject-writes"));
    if (damage && damage->covers(i)) {
      const auto d = toolsim::damage_from_text(damage->value);
      if (!d) fail(QStringLiteral("--damage: crc, preamble or short, not '%1'").arg(damage->value));
      f.damage = *d;
    }
    // The id is only range-checked; 0 leaves the answers under their own id.
    if (wrong_id && wrong_id->covers(i)) f.wrong_answer_id = to_code(wrong_id->value, QStringLiteral("wrong-id"));
    if (task_err && task_err->covers(i)) f.task_err = to_code_map(task_err->value, QStringLiteral("task-err"));
    if (run_err && run_err->covers(i)) f.run_err = to_code_map(run_err->value, QStringLiteral("run-err"));
    if (drop_result && drop_result->covers(i)) {
      const auto ids = toolsim::id_set_from_text(drop_result->value);
      if (!ids) fail(QStringLiteral("--drop-result: not a list of ids 0..255: '%1'").arg(drop_result->value));
      f.drop_results = *ids;
    }
    // False when the option wasn't given, since the test of the optional comes first and guards
    // the access.
    f.never_answer = never && never->covers(i);
    f.no_results = no_results && no_results->covers(i);
    // Recording is switched off because the list of received frames would grow for as long as the
    // program runs. frames_in still counts them.
    sim.add_tool(prof, f, timing).record_frames = false;
  }

  // Installed before connecting, so from here on a signal sets the flag instead of killing the
  // process.
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  try {
    // At the start one tool that can't connect ends the program. Connections lost later are left
    // to step() and the reconnect setting.
    sim.connect_all(p.value(QStringLiteral("host")), port);
  } catch (const std::exception& e) {
    fail(QStringLiteral("cannot connect to %1:%2: %3").arg(p.value(QStringLiteral("host"))).arg(port).arg(e.what()));
  }
  // Measured from after the connects, so slow ones don't eat into the duration; -1 stands for no
  // limit.
  const double until = duration > 0 ? sim.now() + duration : -1;
  while (!g_stop && (until < 0 || sim.now() < until)) {
    try {
      // The short wait also bounds how long an idle pass can delay noticing the stop flag or the
      // end of the duration, about 10 ms.
      sim.step(0.01);
    } catch (const std::exception& e) {
      // An error that gets past step() is reported and the next pass goes ahead, so one failure
      // doesn't end a long bench session.
      say(QStringLiteral("error: ") + QString::fromUtf8(e.what()));
    }
    // With a reconnect time set, having no connection is a passing state and the loop carries on;
    // without one nothing could come back.
    if (sim.connected_count() == 0 && timing.reconnect_secs <= 0) {
      say(QStringLiteral("every tool is disconnected"));
      break;
    }
  }
  long long frames = 0, answers = 0;
  for (const auto& t : sim.tools) {
    // Includes the PC's echoes of keep-alives, which get no answer, so the two totals normally
    // differ.
    frames += t->frames_in;
    answers += t->answers_out;
  }
  say(QStringLiteral("%1 frames received, %2 answers sent").arg(frames).arg(answers));
  return 0;
}

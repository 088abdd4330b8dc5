/*
 * Runs one capability study on one tool: it checks and converts the typed setup, sends the run,
 * collects a result per run and closes the study once. start fills a fresh record and remembers
 * the connection; the result handlers then act only on that connection while the record's end is
 * still Running. They all finish through end, which lets the first cause stand. Meter readings
 * come in separately through set_reading, during the study or after it, and the figures are
 * computed from the record on demand.
 */
#include "quality/capstudy.h"

#include "link/tool_ccmd.h"
#include "link/tool_conn.h"
#include "records/calreport.h"

namespace quality {

namespace {

// An integer entry as the window reads it; empty is `empty_value` when given.
std::optional<int> int_of(const QString& text, std::optional<int> empty_value = std::nullopt) {
  if (text.trimmed().isEmpty()) return empty_value;
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  return ok ? std::optional<int>(v) : std::nullopt;
}

std::optional<qint64> exact_or_zero(const QString& text, int dp) {
  // Blank counts as 0. Otherwise the text must fit `dp` decimals exactly: a delay of "0.5" with
  // one decimal gives 5, while "0.55" is refused and not rounded.
  if (text.trimmed().isEmpty()) return 0;
  return records::exact_units_of(text, dp);
}

}  // namespace

std::optional<CapProcArgs> cap_proc_args(const CapStudySetup& s, QString* bad_key) {
  const auto bad = [&](const char* key) {
    if (bad_key) *bad_key = QString::fromLatin1(key);
    return std::nullopt;
  };
  const auto tor = records::milli_of(s.target);
  if (!tor || *tor <= 0) return bad("CAP_TARGET");
  const auto tol = records::milli_of(s.tol_pct);
  // The tolerance is in thousandths of a percent, so 100000 is 100 %. It must stay below that,
  // which keeps the lower limit above zero torque.
  if (!tol || *tol <= 0 || *tol >= 100000) return bad("CAP_TOL");
  if (s.runs < CAP_RUNS_MIN || s.runs > CAP_RUNS_MAX) return bad("CAP_RUNS");
  const auto rpm = int_of(s.speed);
  if (!rpm || *rpm <= 0) return bad("CAP_SPEED");
  const auto rev = int_of(s.rev_ang);
  if (!rev || *rev < 0) return bad("CAP_REV_ANG");
  const auto delay = exact_or_zero(s.delay, 1);
  // The delay is in tenths of a second here, so the largest accepted entry is "6553.5".
  if (!delay || *delay < 0 || *delay > 65535) return bad("CAP_DELAY");
  // Unlike the other entries the offset may be negative, so only an unreadable text is refused.
  const auto ofs = exact_or_zero(s.offset, 3);
  if (!ofs) return bad("CAP_OFFSET");
  const auto autorev = int_of(s.auto_rev_ang, 0);
  if (!autorev || *autorev < 0) return bad("CAP_AUTO_REV");
  return CapProcArgs{s.runs, *rev, *rpm, *tor, int(*delay), *ofs, *autorev};
}

const char* cap_end_key(CapEnd e) {
  switch (e) {
    case CapEnd::Running: return "CAP_END_RUNNING";
    case CapEnd::Complete: return "CAP_END_COMPLETE";
    case CapEnd::Stopped: return "CAP_END_STOPPED";
    case CapEnd::Fault: return "CAP_END_FAULT";
    case CapEnd::TimedOut: return "CAP_END_TIMEOUT";
    case CapEnd::Lost: return "CAP_END_LOST";
  }
  return "CAP_END_RUNNING";
}

CapStats cap_record_stats(const CapStudyRecord& r) {
  // Sized for whichever is larger, the plan or the runs made, so the loop below stays in range
  // even if more results came than were planned.
  QList<std::optional<qint64>> readings(qMax(r.planned, int(r.runs.size())));
  for (qsizetype i = 0; i < r.runs.size(); ++i) readings[i] = r.runs[i].reading_milli;
  // Runs the study never made count as missing readings: a study ended
  // early is incomplete.
  return capability(readings, r.target_milli > 0 ? r.target_milli : 1, r.tol_milli_pct, r.limits);
}

CapStudy::CapStudy(QObject* parent) : QObject(parent) {}

bool CapStudy::start(const ToolConnPtr& conn, const CapStudySetup& setup, const records::CertHeader& header,
                     const records::ToolIdentity& identity, const CapLimits& limits, QString* bad_key) {
  // A new record already has the end Running, so running also asks for a live connection. That is
  // why a first start gets through, and also one after the connection object of an unfinished
  // study has vanished.
  if (!conn || running()) {
    if (bad_key) *bad_key = QStringLiteral("CAP_BUSY");
    return false;
  }
  const auto args = cap_proc_args(setup, bad_key);
  if (!args) return false;
  send_error.clear();
  // The run is sent before the record is touched: if sending throws, the previous study with its
  // readings is still there.
  try {
    if (send_run) send_run(conn, *args);
    else
      conn->start_tool_cali_proc(args->cnt, args->rev_ang, args->rpm, args->tor, args->delay, args->ofs,
                                 args->auto_rev_ang);
  } catch (const std::exception& e) {
    // Not on record, or a value the link cannot encode: nothing was queued.
    send_error = QString::fromUtf8(e.what());
    if (bad_key) *bad_key = send_run ? QStringLiteral("REC_NOT_WRITTEN") : QStringLiteral("CAP_SPEED");
    return false;
  }
  rec = CapStudyRecord{};
  rec.header = header;
  rec.tool = identity;
  rec.target = setup.target.trimmed();
  rec.target_milli = args->tor;
  rec.tol_pct = setup.tol_pct.trimmed();
  // Dereferenced without a test because cap_proc_args has already parsed this same text.
  rec.tol_milli_pct = *records::milli_of(setup.tol_pct);
  rec.planned = args->cnt;
  rec.rpm = args->rpm;
  rec.limits = limits;
  rec.started = now();
  tool = conn;
  emit signal_started();
  return true;
}

bool CapStudy::watches(const ToolConnPtr& conn) const {
  // The test of `conn` itself matters: an expired weak pointer locks to null, which would equal a
  // null connection.
  return conn && rec.end == CapEnd::Running && tool.lock() == conn;
}

void CapStudy::add_run(int err, std::optional<int> adc) {
  CapRun run;
  run.no = int(rec.runs.size()) + 1;
  run.time = now();
  run.err = err;
  run.adc = adc;
  rec.runs.append(run);
  emit signal_run_added(int(rec.runs.size()) - 1);
}

void CapStudy::end(CapEnd e, int code) {
  // The first cause wins. After an operator's stop, for example, a late fault or lost connection
  // changes neither the end nor its time.
  if (rec.end != CapEnd::Running) return;
  rec.end = e;
  rec.fault = code;
  rec.ended = now();
  // The connection is let go before the signal, so a listener finds the study no longer running
  // and can start the next one.
  tool.reset();
  emit signal_ended(e);
}

void CapStudy::on_run_result(const ToolConnPtr& conn, int err, int adc) {
  if (!watches(conn)) return;
  // The ADC value is kept only for a run without error; a failed run still takes its place in the
  // list and its number.
  add_run(err, err == 0 ? std::optional<int>(adc) : std::nullopt);
  if (err > CAP_LAST_SOFT_ERR) {
    // More runs would follow this result, so the tool has to be told to stop. on_final_result
    // needs no such stop, since its result is the last.
    stop_tool(conn);
    end(CapEnd::Fault, err);
  }
}

void CapStudy::on_final_result(const ToolConnPtr& conn, int err, std::optional<int> adc) {
  if (!watches(conn)) return;
  if (!adc) {
    // The link's time-out of the run (254), or a result without reading.
    end(CapEnd::TimedOut, err);
    return;
  }
  add_run(err, err == 0 ? adc : std::nullopt);
  // A last result can arrive early: 12 results of 25 planned end the study as Stopped, and only a
  // full count makes it Complete.
  if (err > CAP_LAST_SOFT_ERR) end(CapEnd::Fault, err);
  else end(int(rec.runs.size()) >= rec.planned ? CapEnd::Complete : CapEnd::Stopped);
}

void CapStudy::on_tool_lost(const ToolConnPtr& conn) {
  if (conn && rec.end == CapEnd::Running && tool.lock() == conn) end(CapEnd::Lost);
}

void CapStudy::stop() {
  if (rec.end != CapEnd::Running) return;
  // When the connection object is already gone there is nothing to send, but the study is still
  // closed.
  if (const ToolConnPtr conn = tool.lock()) stop_tool(conn);
  end(CapEnd::Stopped);
}

void CapStudy::stop_tool(const ToolConnPtr& conn) {
  if (send_stop) send_stop(conn);
  else conn->stop_tool_cali_proc(tool_ccmd::CALI_STOP_IMMED);
}

bool CapStudy::set_reading(int index, const QString& text) {
  if (index < 0 || index >= rec.runs.size()) return false;
  // The study's end is not looked at, so readings can be typed or corrected after the last run.
  CapRun& run = rec.runs[index];
  if (text.trimmed().isEmpty()) {
    run.reading.clear();
    run.reading_milli.reset();
  } else {
    const auto v = records::milli_of(text);
    if (!v || *v <= 0) return false;
    run.reading = text.trimmed();
    run.reading_milli = v;
  }
  emit signal_reading_changed(index);
  return true;
}

int CapStudy::next_missing() const {
  // Looks only at runs that were made; planned runs that never took place are not reported here,
  // though cap_record_stats counts them as missing.
  for (qsizetype i = 0; i < rec.runs.size(); ++i)
    if (!rec.runs[i].reading_milli) return int(i);
  return -1;
}

}  // namespace quality

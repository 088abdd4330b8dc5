/*
 * Translates a capability study between the record the study works on and the flat row the records
 * store keeps, with ends and verdicts written as fixed lower-case names. stored_study copies the
 * entries as typed and adds figures it computes at that moment. study_record goes the other way:
 * it parses the typed texts again into thousandths, leaves the stored figures and verdict unread,
 * and gives up at the first text it cannot accept.
 */
#include "quality/capstore.h"

#include "records/calreport.h"

namespace quality {

namespace {

struct EndName {
  CapEnd end;
  const char* name;
};
// One table serves both directions, so a name written by cap_end_name is one that cap_end_of can
// read back. A new end needs its row here, or it would be stored as "running".
constexpr EndName END_NAMES[] = {{CapEnd::Running, "running"},  {CapEnd::Complete, "complete"},
                                 {CapEnd::Stopped, "stopped"},  {CapEnd::Fault, "fault"},
                                 {CapEnd::TimedOut, "timeout"}, {CapEnd::Lost, "lost"}};

}  // namespace

QString cap_end_name(CapEnd e) {
  for (const EndName& n : END_NAMES)
    if (n.end == e) return QString::fromLatin1(n.name);
  return QStringLiteral("running");
}

std::optional<CapEnd> cap_end_of(const QString& name) {
  for (const EndName& n : END_NAMES)
    if (name == QLatin1String(n.name)) return n.end;
  // The comparison is exact, so a name in other letter case or with spaces around it is unknown
  // too.
  return std::nullopt;
}

QString cap_verdict_name(CapVerdict v) {
  switch (v) {
    case CapVerdict::Pass: return QStringLiteral("pass");
    case CapVerdict::Fail: return QStringLiteral("fail");
    case CapVerdict::Incomplete: return QStringLiteral("incomplete");
    case CapVerdict::Undetermined: return QStringLiteral("undetermined");
  }
  return QStringLiteral("incomplete");
}

records::StoredStudy stored_study(const CapStudyRecord& r, qint64 id, std::optional<qint64> op_id) {
  records::StoredStudy s;
  s.id = id;
  s.op_id = op_id;
  s.sn = r.tool.sn;
  s.model = r.tool.model;
  s.firmware = r.tool.firmware;
  s.lcd = r.tool.lcd;
  s.mac = r.tool.mac;
  s.series = r.tool.series;
  s.series_name = r.tool.series_name;
  s.tor_lo = r.tool.tor_lo;
  s.tor_hi = r.tool.tor_hi;
  s.target = r.target;
  s.tol_pct = r.tol_pct;
  s.planned = r.planned;
  s.rpm = r.rpm;
  s.cm_min = r.limits.cm_min;
  s.cmk_min = r.limits.cmk_min;
  s.started = r.started;
  s.ended = r.ended;
  s.end = cap_end_name(r.end);
  s.fault = r.fault;
  // The figures are worked out from the readings here, so the row agrees with its own runs even
  // when a reading was typed after the study ended.
  const CapStats st = cap_record_stats(r);
  s.n = st.n;
  s.mean = st.mean;
  s.s = st.s;
  s.min = st.min;
  s.max = st.max;
  s.cm = st.cm;
  s.cmk = st.cmk;
  s.usl = st.usl;
  s.lsl = st.lsl;
  s.verdict = cap_verdict_name(st.verdict);
  for (const CapRun& run : r.runs) s.runs.append({run.no, run.time, run.err, run.adc, run.reading});
  return s;
}

std::optional<CapStudyRecord> study_record(const records::StoredStudy& s, QString* error) {
  const auto fail = [error](const QString& why) -> std::optional<CapStudyRecord> {
    if (error) *error = why;
    return std::nullopt;
  };
  CapStudyRecord r;
  r.tool.sn = s.sn;
  r.tool.model = s.model;
  r.tool.firmware = s.firmware;
  r.tool.lcd = s.lcd;
  r.tool.mac = s.mac;
  r.tool.series = s.series;
  r.tool.series_name = s.series_name;
  r.tool.tor_lo = s.tor_lo;
  r.tool.tor_hi = s.tor_hi;
  r.target = s.target;
  // The thousandths are not stored, so they come from the text again: "5.25" becomes 5250. Zero
  // parses as a number but is refused, as is a text with a fourth significant decimal.
  const auto target = records::milli_of(s.target);
  if (!target || *target <= 0) return fail(QStringLiteral("the study's target \"%1\" is not a torque").arg(s.target));
  r.target_milli = *target;
  r.tol_pct = s.tol_pct;
  const auto tol = records::milli_of(s.tol_pct);
  if (!tol || *tol <= 0) return fail(QStringLiteral("the study's tolerance \"%1\" is not a percentage").arg(s.tol_pct));
  r.tol_milli_pct = *tol;
  r.planned = s.planned;
  r.rpm = s.rpm;
  r.limits.cm_min = s.cm_min;
  r.limits.cmk_min = s.cmk_min;
  r.started = s.started;
  r.ended = s.ended;
  const auto end = cap_end_of(s.end);
  if (!end) return fail(QStringLiteral("the study's end \"%1\" is unknown").arg(s.end));
  r.end = *end;
  r.fault = s.fault;
  for (const records::StudyRun& run : s.runs) {
    CapRun c;
    c.no = run.no;
    c.time = run.time;
    c.err = run.err;
    c.adc = run.adc;
    // A blank reading is a missing one and no fault: the run is kept with both reading fields
    // empty. Only a text that is there and is not a positive torque refuses the whole study.
    if (!run.reading.trimmed().isEmpty()) {
      const auto v = records::milli_of(run.reading);
      if (!v || *v <= 0)
        return fail(QStringLiteral("the reading \"%1\" of run %2 is not a torque").arg(run.reading).arg(run.no));
      c.reading = run.reading.trimmed();
      c.reading_milli = v;
    }
    r.runs.append(c);
  }
  return r;
}

}  // namespace quality

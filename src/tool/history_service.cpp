/*
 * Writes the operations on a tool to the journal in two steps. The methods for sending build an
 * entry, and begin stores it and keeps it in the model with its row id; the methods for answers,
 * stops and failures take it out by operation name and pass it to finish. When nothing was kept, a
 * confirmation or calibration result becomes a new row, while a stop writes nothing. Once a
 * calibration run has ended, last_run in the model ties its row to torques typed later, until the
 * next run or point is sent.
 */
#include "tool/history_service.h"

#include "i18n/lang.h"
#include "link/tool_ccmd.h"
#include "records/calreport.h"
#include "utils/utils.h"

using namespace records;
using tool_ccmd::CALI_MEAS;
using tool_ccmd::CALI_PROC;
using tool_ccmd::ERR_CALI_PROC_TIMEOUT;
using tool_ccmd::ERR_CALI_TASK_TIMEOUT;

namespace tool {

namespace {

// The records keep their texts in English, whatever the language of the
// moment; the view shows them in the current one.
QString english(const QString& key) {
  // Built once, on the first call, and reused from then on; a key that has no text comes back as
  // itself.
  static const GlosTable en = build_glos(current_lang().glossrc, 0);
  return en.value(key, key);
}

std::string utf8(const QString& s) { return s.toStdString(); }

ojson texts(const QStringList& list) {
  ojson a = ojson::array();
  for (const QString& t : list) a.push_back(utf8(t));
  return a;
}

// The entry's result from a calibration code: 0 confirmed, 255 and 254 the
// link's time-outs, any other the tool's error with its text.
void set_cali_result(HistoryEntry& e, int err) {
  e.err = err;
  if (err == 0) {
    e.result = QString::fromLatin1(HIST_RES_CONFIRMED);
  } else if (err == ERR_CALI_TASK_TIMEOUT || err == ERR_CALI_PROC_TIMEOUT) {
    e.result = QString::fromLatin1(HIST_RES_TIMEOUT);
    e.err_text = QStringLiteral("Timeout");
  } else {
    e.result = QString::fromLatin1(HIST_RES_ERROR);
    e.err_text = tool_ccmd::fent_calerr_ent(english, err);
  }
}

// A torque as the records keep it: trimmed, and only when it reads as one.
std::optional<QString> torque_text(const QString& typed) {
  const QString t = typed.trimmed();
  // Empty input gives an empty text, not nullopt: the caller can tell a cleared field from one
  // that does not read as a torque or is negative.
  if (t.isEmpty()) return QString();
  const auto v = records::milli_of(t);
  if (!v || *v < 0) return std::nullopt;
  return t;
}

// The torques typed so far for the run that just ended (they fill the
// current point) go with its record.
void add_typed_torques(ToolModel& m, HistoryEntry& e) {
  ojson& runs = e.params["runs"];
  if (!runs.is_array()) return;
  const PointTexts* row = m.current_point();
  if (!row) return;
  for (int slot = 0; slot < 3 && slot < row->size(); ++slot) {
    // With 5 runs the slots 0, 1 and 2 belong to runs 4, 5 and 3. Run numbers start at 1 and the
    // array at 0, hence the subtraction below.
    const int run = run_of_slot(int(runs.size()), slot);
    const auto t = torque_text((*row)[slot]);
    if (run > 0 && t && !t->isEmpty() && runs[size_t(run) - 1].is_object())
      runs[size_t(run) - 1]["torque"] = t->toStdString();
  }
}

// Without a row id or a single reading there is nothing a later torque could be written to, so
// last_run is left as it is.
void keep_last_run(ToolModel& m, const std::optional<SentOp>& kept, const HistoryEntry& e) {
  const auto runs = e.params.find("runs");
  if (kept && kept->row && runs != e.params.end() && runs->is_array() && !runs->empty())
    m.last_run = ToolModel::RunOnRecord{*kept->row, int(runs->size())};
}

// Any code other than the point and run ones counts as a calibration task.
QString op_of_calid(int calid) {
  return QString::fromLatin1(calid == CALI_MEAS   ? HIST_OP_POINT_SET
                             : calid == CALI_PROC ? HIST_OP_CALI_RUN
                                                  : HIST_OP_CALI_TASK);
}

}  // namespace

int run_of_slot(int runs, int slot) {
  // A slot that no run has reached yet gives 0; the check also keeps the remainder below from
  // being taken of a negative number.
  if (slot < 0 || slot > 2 || runs <= slot) return 0;
  // The remainder is how many runs came after the last one that filled the slot: for 5 runs and
  // slot 0 it is 4 % 3 = 1, so run 4.
  return runs - (runs - 1 - slot) % 3;
}

const char* refused_op(const QString& reqid) {
  if (reqid == QLatin1String("SpecUpdate")) return HIST_OP_SPEC_WRITE;
  if (reqid == QLatin1String("MtUpdate")) return HIST_OP_CNT_WRITE;
  if (reqid == QLatin1String("FactoryReset")) return HIST_OP_FACTORY_RESET;
  if (reqid == QLatin1String("CaliMeasSet")) return HIST_OP_POINT_SET;
  if (reqid == QLatin1String("CaliProcSet")) return HIST_OP_CALI_RUN;
  if (reqid == QLatin1String("CaliTaskSet")) return HIST_OP_CALI_TASK;
  return nullptr;
}

HistoryService::HistoryService(Journal journal_, std::function<QString()> role_)
    : journal(std::move(journal_)), role(std::move(role_)) {}

HistoryEntry HistoryService::entry(const ToolModel& m, const QString& op) const {
  HistoryEntry e;
  e.time = QDateTime::currentDateTime();
  e.op = op;
  // The default that answered relies on; the other methods that end an operation set their own
  // result.
  e.result = QString::fromLatin1(HIST_RES_CONFIRMED);
  e.role = role ? role() : QString();
  const ToolIdent id = m.ident();
  e.cid = m.cid;
  // The tool's own texts, its control bytes escaped as the records keep them.
  e.sn = utils::escape_controls(id.serial);
  e.model = utils::escape_controls(id.model);
  e.series = m.series();
  e.mac = id.mac;
  e.firmware = id.fw_ver;
  return e;
}

void HistoryService::report(bool ok, const QString& error) {
  if (on_written) on_written(ok, error);
}

// The outcome is reported before the throw, so on_written hears of a failed begin too. Only an
// operation that got a row id is added to the model.
void HistoryService::begin(ToolModel& m, HistoryEntry e) {
  QString error;
  std::optional<qint64> id;
  try {
    if (!journal.begin) error = QStringLiteral("no records store");
    else id = journal.begin(e, &error);
  } catch (const std::exception& ex) {
    error = QString::fromUtf8(ex.what());
  }
  report(id.has_value(), error);
  if (!id) throw NotRecorded(error);
  // Copied first, because the entry is moved from in the next call.
  const QString op = e.op;
  m.add_sent(op, std::move(e), *id);
}

// Completes the row when the sent operation has one, otherwise writes a new row. Unlike begin it
// does not throw on failure but only reports it: the operation is already over and there is
// nothing left to hold back.
void HistoryService::finish(const std::optional<SentOp>& kept, const HistoryEntry& e) {
  QString error;
  bool ok = false;
  try {
    if (kept && kept->row) ok = journal.complete && journal.complete(*kept->row, e, &error);
    else ok = journal.record && journal.record(e, &error).has_value();
  } catch (const std::exception& ex) {
    error = QString::fromUtf8(ex.what());
  }
  report(ok, error);
}

void HistoryService::not_sent(ToolModel& m, const QString& op, const QString& why) {
  const auto kept = m.take_sent(op);
  if (!kept) return;
  HistoryEntry e = kept->entry;
  e.result = QString::fromLatin1(HIST_RES_ERROR);
  e.err = -1;
  e.err_text = why;
  finish(kept, e);
}

void HistoryService::spec_sent(ToolModel& m, const MdMap& spec) {
  HistoryEntry e = entry(m, QString::fromLatin1(HIST_OP_SPEC_WRITE));
  for (const auto& [k, v] : spec) e.params[utf8(k)] = v.toJson();
  // A spec write may change the series, so the entry carries the one being written, not the one
  // the tool had before; answered keeps it.
  if (const MdValue* num = spec.find(QStringLiteral("Type_Num"))) e.series = num->toInt();
  begin(m, std::move(e));
}

void HistoryService::counters_sent(ToolModel& m, qint64 cum, qint64 tot) {
  HistoryEntry e = entry(m, QString::fromLatin1(HIST_OP_CNT_WRITE));
  e.params["Total_Trq_Cnt"] = cum;
  e.params["Total_Cnt"] = tot;
  begin(m, std::move(e));
}

void HistoryService::reset_sent(ToolModel& m) {
  const HistoryEntry e = entry(m, QString::fromLatin1(HIST_OP_FACTORY_RESET));
  begin(m, std::move(e));
}

void HistoryService::task_sent(ToolModel& m, int calid) {
  HistoryEntry e = entry(m, QString::fromLatin1(HIST_OP_CALI_TASK));
  e.params["calid"] = calid;
  e.params["task"] = utf8(tool_ccmd::fent_calid_ent(english, calid));
  begin(m, std::move(e));
}

void HistoryService::point_sent(ToolModel& m, const PointSent& p) {
  HistoryEntry e = entry(m, QString::fromLatin1(HIST_OP_POINT_SET));
  e.params["point"] = p.point;
  e.params["speed"] = p.speed;
  e.params["target_torque"] = utf8(p.target_torque);
  e.params["torques"] = texts(p.torques);
  e.params["average"] = utf8(p.average);
  e.params["adcs"] = texts(p.adcs);
  e.params["average_adc"] = utf8(p.average_adc);
  // The point now holds these torques: they are no longer a run's.
  m.last_run.reset();
  begin(m, std::move(e));
}

void HistoryService::run_sent(ToolModel& m, const RunSent& r) {
  HistoryEntry e = entry(m, QString::fromLatin1(HIST_OP_CALI_RUN));
  e.params["count"] = r.count;
  e.params["torque"] = utf8(r.torque);
  e.params["speed"] = r.speed;
  e.params["rev_angle"] = r.rev_angle;
  e.params["delay"] = utf8(r.delay);
  e.params["offset"] = utf8(r.offset);
  e.params["auto_rev_angle"] = r.auto_rev_angle;
  // Starts as an empty array so that run_result can append to it and run_stopped can look at its
  // last item.
  e.params["runs"] = ojson::array();
  m.last_run.reset();
  begin(m, std::move(e));
}

// The reading is added only to the entry kept in the model; it reaches the journal when the run
// ends. With no run kept it is dropped.
void HistoryService::run_result(ToolModel& m, int err, int adc) {
  if (SentOp* s = m.find_sent(QString::fromLatin1(HIST_OP_CALI_RUN)))
    s->entry.params["runs"].push_back(ojson{{"err", err}, {"adc", adc}});
}

void HistoryService::run_stopped(ToolModel& m) {
  const auto kept = m.take_sent(QString::fromLatin1(HIST_OP_CALI_RUN));
  if (!kept) return;
  HistoryEntry e = kept->entry;
  const ojson& runs = e.params["runs"];
  int last_err = 0;
  if (!runs.empty() && runs.back().is_object() && runs.back().value("err", ojson()).is_number_integer())
    last_err = runs.back()["err"].get<int>();
  // Only the last reading decides: codes 0, 0, 7 give an error with code 7, while 0, 7, 0 give a
  // plain stop, as does a run without readings.
  if (last_err != 0) set_cali_result(e, last_err);
  else e.result = QString::fromLatin1(HIST_RES_STOPPED);
  // Before finish, so that the torques are written along with the result.
  add_typed_torques(m, e);
  finish(kept, e);
  keep_last_run(m, kept, e);
}

void HistoryService::task_stopped(ToolModel& m) {
  const auto kept = m.take_sent(QString::fromLatin1(HIST_OP_CALI_TASK));
  if (!kept) return;
  HistoryEntry e = kept->entry;
  e.result = QString::fromLatin1(HIST_RES_STOPPED);
  finish(kept, e);
}

void HistoryService::answered(ToolModel& m, const QString& op) {
  HistoryEntry e = entry(m, op);
  const auto kept = m.take_sent(op);
  if (kept) {
    // The fresh entry has the time and identity at the answer; what was asked of the tool is known
    // only from the kept one.
    e.params = kept->entry.params;
    if (kept->entry.series) e.series = kept->entry.series;
  }
  finish(kept, e);
}

void HistoryService::write_failed(ToolModel& m, const QString& reqid, int err) {
  const char* op = refused_op(reqid);
  if (!op) return;
  const auto kept = m.take_sent(QString::fromLatin1(op));
  // A refused calibration-mode request of the admission was never an operation.
  if (!kept && reqid == QLatin1String("CaliTaskSet")) return;
  HistoryEntry e = entry(m, QString::fromLatin1(op));
  if (kept) e.params = kept->entry.params;
  e.result = QString::fromLatin1(HIST_RES_ERROR);
  e.err = err;
  // Negative codes get the read error's text, all others the write error's.
  e.err_text = english(err < 0 ? QStringLiteral("READ_ERR") : QStringLiteral("WRITE_ERR"));
  finish(kept, e);
}

void HistoryService::cali_result(ToolModel& m, int calid, int err, std::optional<int> adc) {
  const QString op = op_of_calid(calid);
  HistoryEntry e = entry(m, op);
  const auto kept = m.take_sent(op);
  if (kept) e.params = kept->entry.params;
  if (calid == CALI_PROC && adc) {
    // The result's own reading counts as one more run: after two calls of run_result it is the
    // third. The array is missing when no run was kept.
    if (!e.params.contains("runs")) e.params["runs"] = ojson::array();
    e.params["runs"].push_back(ojson{{"err", err}, {"adc", *adc}});
  }
  // Set from the answer itself, so a task with no kept entry still says which one it was.
  if (calid != CALI_MEAS && calid != CALI_PROC) {
    e.params["calid"] = calid;
    e.params["task"] = utf8(tool_ccmd::fent_calid_ent(english, calid));
  }
  set_cali_result(e, err);
  // Must follow the append above, since the number of runs decides which run each slot belongs to.
  if (calid == CALI_PROC) add_typed_torques(m, e);
  finish(kept, e);
  if (calid == CALI_PROC) keep_last_run(m, kept, e);
}

bool HistoryService::run_torque_typed(ToolModel& m, int slot, const QString& torque) {
  if (!m.last_run) return false;
  const int run = run_of_slot(m.last_run->runs, slot);
  const auto t = torque_text(torque);
  // Two runs leave slot 2 unfilled, so a torque typed there is turned away, as is an unreadable
  // one; neither calls on_written. An empty torque passes and is handed on as an empty text.
  if (run <= 0 || !t) return false;
  QString error;
  bool ok = false;
  try {
    ok = journal.run_torques && journal.run_torques(m.last_run->row, {records::RunTorque{run, *t}}, &error);
    if (!journal.run_torques) error = QStringLiteral("no records store");
  } catch (const std::exception& ex) {
    error = QString::fromUtf8(ex.what());
  }
  report(ok, error);
  return ok;
}

void HistoryService::conn_lost(ToolModel& m) {
  // Each entry goes out as it was sent, with its original time and the readings gathered so far;
  // finish catches journal exceptions, so one failed write does not keep the rest from being
  // written.
  for (const SentOp& s : m.take_all_sent()) {
    HistoryEntry e = s.entry;
    e.result = QString::fromLatin1(HIST_RES_TIMEOUT);
    e.err_text = QStringLiteral("No answer: the connection was closed");
    finish(s, e);
  }
}

}  // namespace tool

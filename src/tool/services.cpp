#include "tool/services.h"

#include "i18n/lang.h"
#include "link/tool_ccmd.h"
#include "link/tool_conn.h"

using tool_ccmd::CALI_MEAS;
using tool_ccmd::CALI_PROC;
using tool_ccmd::CALI_STOP_IMMED;

namespace tool {

namespace {

// The model's tool, or an error: a service is never asked for a tool that is gone.
ToolConn& conn_of(const ToolModel& m) {
  const ToolConnPtr c = m.conn();
  if (!c) throw std::runtime_error("the tool " + m.cid.toStdString() + " is gone");
  return *c;
}

// On record first, then queued: a request the record cannot take is never
// sent, one the link cannot encode leaves its record completed as refused.
template <typename Queue>
void record_then_queue(HistoryService& history, ToolModel& m, const char* op, const std::function<void()>& record,
                       Queue queue) {
  conn_of(m);
  record();
  try {
    queue();
  } catch (const std::exception& e) {
    history.not_sent(m, QString::fromLatin1(op), QString::fromUtf8(e.what()));
    throw;
  }
}

}  // namespace

// ---- spec and factory reset --------------------------------------------------

void SpecService::read(ToolModel& m, bool readback) {
  conn_of(m).request_tool_specinfo(readback);
  m.spec_read_sent();
}

void SpecService::on_read(ToolModel& m) {
  const ToolConnPtr c = m.conn();
  if (c && c->spec) m.spec_read_answered(*c->spec);
}

void SpecService::write(ToolModel& m, const MdMap& spec) {
  record_then_queue(
      history, m, records::HIST_OP_SPEC_WRITE, [&] { history.spec_sent(m, spec); },
      [&] { conn_of(m).update_tool_specinfo(spec); });
}

void SpecService::on_written(ToolModel& m) {
  ++m.confirmed_spec_writes;
  history.answered(m, QString::fromLatin1(records::HIST_OP_SPEC_WRITE));
  m.spec_changed();
}

void SpecService::factory_reset(ToolModel& m) {
  record_then_queue(
      history, m, records::HIST_OP_FACTORY_RESET, [&] { history.reset_sent(m); }, [&] { conn_of(m).factory_reset(); });
}

void SpecService::on_reset(ToolModel& m) {
  history.answered(m, QString::fromLatin1(records::HIST_OP_FACTORY_RESET));
  m.counters_changed();
  m.spec_changed();
}

bool SpecService::mismatch(const ToolModel& m, std::optional<qint64> selected_type_num) {
  const auto own = m.series();
  return selected_type_num && own && *own != *selected_type_num;
}

ResetRefusal SpecService::reset_refusal(const ToolModel& m, std::optional<qint64> selected_type_num) {
  if (!m.spec) return ResetRefusal::NotRead;
  if (mismatch(m, selected_type_num)) return ResetRefusal::Mismatch;
  if (m.confirmed_spec_writes <= 0) return ResetRefusal::NoWrite;
  return ResetRefusal::None;
}

bool SpecService::changes_serial(const ToolModel& m, const QString& serial) {
  const QString own = m.ident().serial;
  return !own.isEmpty() && own != serial;
}

// ---- fastening counters ----------------------------------------------------------

void CounterService::read(ToolModel& m) {
  conn_of(m).request_tool_mtinfo(false);
  m.counters_read_sent();
}

CounterRefusal CounterService::refusal(const ToolModel& m, std::optional<qint64> cum, std::optional<qint64> tot,
                                       bool writable) {
  if (!writable) return CounterRefusal::NotWritable;
  if (!cum || !tot) return CounterRefusal::Invalid;
  if (!m.counters_fresh()) return CounterRefusal::NotRead;
  if (*cum > *tot) return CounterRefusal::CumAboveTotal;
  return CounterRefusal::None;
}

void CounterService::write(ToolModel& m, qint64 cum, qint64 tot, bool maintainer) {
  if (!maintainer) {
    send(m, cum, tot);
    return;
  }
  // The total comes from the tool, not from the entry, so fastenings made
  // since the last read are not lost.
  conn_of(m).request_tool_mtinfo(true);
  m.cum_to_write = cum;
  m.counters_read_sent();
}

CounterRefusal CounterService::on_read(ToolModel& m, bool reread_to_write) {
  const ToolConnPtr c = m.conn();
  if (c && c->mtcnt) {
    // A read shows what the tool holds; the maintainer's count being written stays.
    if (!reread_to_write) m.cum_entry.reset();
    m.tot_entry.reset();
    m.counters_read_answered(*c->mtcnt);
  }
  if (!reread_to_write) return CounterRefusal::None;
  const std::optional<qint64> cum = std::exchange(m.cum_to_write, std::nullopt);
  const std::optional<qint64> tot = m.counter("Total_Cnt");
  if (!cum) return CounterRefusal::None;
  if (!tot) return CounterRefusal::NotRead;
  // The rule once more, with the total the tool holds now.
  if (*cum > *tot) return CounterRefusal::CumAboveTotal;
  send(m, *cum, *tot);
  return CounterRefusal::None;
}

void CounterService::send(ToolModel& m, qint64 cum, qint64 tot) {
  record_then_queue(
      history, m, records::HIST_OP_CNT_WRITE, [&] { history.counters_sent(m, cum, tot); },
      [&] { conn_of(m).update_tool_mtinfo(cum, tot); });
}

void CounterService::on_written(ToolModel& m) {
  history.answered(m, QString::fromLatin1(records::HIST_OP_CNT_WRITE));
  m.counters_changed();
}

// ---- calibration tasks, points and runs --------------------------------------------

void CaliService::start_task(ToolModel& m, int calid) {
  record_then_queue(
      history, m, records::HIST_OP_CALI_TASK, [&] { history.task_sent(m, calid); },
      [&] { conn_of(m).start_tool_cali_task(calid); });
  m.awaited_task = calid;
}

void CaliService::set_point(ToolModel& m, const MeasPoint& p, const PointSent& what) {
  record_then_queue(
      history, m, records::HIST_OP_POINT_SET, [&] { history.point_sent(m, what); },
      [&] { conn_of(m).conf_tool_cali_meas(p.cali_no, p.rpm, p.tor, p.meas_tor, p.meas_adc); });
  m.awaited_task = CALI_MEAS;
}

void CaliService::start_run(ToolModel& m, const ProcArgs& a, const RunSent& what) {
  record_then_queue(
      history, m, records::HIST_OP_CALI_RUN, [&] { history.run_sent(m, what); },
      [&] { conn_of(m).start_tool_cali_proc(a.cnt, a.rev_ang, a.rpm, a.tor, a.delay, a.ofs, a.auto_rev_ang); });
  m.run_active = true;
}

void CaliService::stop_run(ToolModel& m, int mode) {
  conn_of(m).stop_tool_cali_proc(mode);
  if (mode != CALI_STOP_IMMED) return;
  if (m.awaited_task && *m.awaited_task != CALI_MEAS) {
    // Stop Motor during a task: the wait is over, and so is the task.
    m.awaited_task.reset();
    history.task_stopped(m);
  }
  // Stopped at once: the run is over; what still comes of it changes nothing.
  m.run_active = false;
  history.run_stopped(m);
  m.spec_changed();  // the runs before the stop may have changed the block
}

void CaliService::on_point_conf(ToolModel& m) {
  // The tool recomputes its calibration table from the point.
  m.spec_changed();
}

bool CaliService::on_result(ToolModel& m, int calid, int err, std::optional<int> adc) {
  if (!m.expects_result(calid)) return false;
  if (calid == CALI_PROC) m.run_active = false;
  else m.awaited_task.reset();
  history.cali_result(m, calid, err, adc);
  if (err == 0) m.spec_changed();  // the tool stored new calibration values
  return true;
}

bool CaliService::on_count(ToolModel& m, int err, int adc) {
  if (!m.run_active) return false;
  history.run_result(m, err, adc);
  return true;
}

int CaliService::put_run_reading(ToolModel& m, int run_no, int err, int adc) {
  const int n = (std::max(run_no, 1) - 1) % 3;
  if (PointTexts* row = m.current_point())
    (*row)[3 + n] = err != 0 ? QStringLiteral("err(%1)").arg(err) : QString::number(adc);
  return n;
}

// ---- parameter-set backup ------------------------------------------------------------

paramset::Saved BackupService::save(ToolModel& m, const QString& cause) const {
  if (!m.spec) return {QString(), fent(QStringLiteral("PSET_WHY_NOT_READ"))};
  const ToolIdent shown = m.ident();
  paramset::ToolIdent id{shown.serial, shown.model, shown.mac, shown.fw_ver, shown.lcd_ver, QString()};
  if (const auto series = m.series())
    if (const SpecRecord* row = env.specs().find(*series))
      id.series_name = row->value(QStringLiteral("Series_Name")).toText();
  const ToolConnPtr c = m.conn();
  const std::optional<MdMap> counters = m.counters ? m.counters : (c ? c->mtcnt : std::nullopt);
  try {
    const paramset::ParamSet set =
        paramset::make_paramset(*m.spec, counters, id, env.role(), cause, QDateTime::currentDateTime(), env.version());
    return paramset::save(env.data_dir(), set);
  } catch (const std::exception& e) {
    return {QString(), QString::fromUtf8(e.what())};
  }
}

void BackupService::backup_then_send(ToolModel& m, const QString& cause, Send send) {
  if (m.held) {
    // The read asked for the held change answers this one too.
    if (log) log(QStringLiteral("change of %1 (%2) replaces the held one (%3)").arg(m.cid, cause, m.held->cause));
    m.held->cause = cause;
    m.held->send = std::move(send);
    return;
  }
  if (!m.spec_fresh()) {
    HeldChange h{cause, std::move(send), {}};
    h.since.start();
    m.held = std::move(h);
    spec.read(m, false);
    return;
  }
  const paramset::Saved saved = save(m, cause);
  if (!saved.ok()) {
    if (on_failed) on_failed(m, cause, saved);
    return;
  }
  if (log) log(QStringLiteral("parameter set of %1 saved (%2): %3").arg(m.cid, cause, saved.path));
  send(m, saved.path);
}

void BackupService::on_block_read(ToolModel& m, bool selected, qint64 max_wait_ms) {
  if (!m.held || !m.spec_fresh()) return;
  HeldChange h = std::move(*m.held);
  m.held.reset();
  // The operator has moved on to another tool, or this block answers a
  // later read: what was asked of the tool no longer stands.
  const bool late = h.since.elapsed() > max_wait_ms;
  if (!selected || late) {
    if (on_dropped) on_dropped(m, h.cause, late);
    return;
  }
  backup_then_send(m, h.cause, std::move(h.send));
}

}  // namespace tool

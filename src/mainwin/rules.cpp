/*
 * Tests plain values in a fixed order and returns the first reason that refuses, so the order
 * decides which text the user sees. Each rule on writing, resetting or calibrating tests the tool
 * pointer first, which lets the later steps dereference it. The Why then goes to a show function,
 * which takes both the state and the text from it, so the two cannot disagree.
 */
#include "mainwin/rules.h"

#include "i18n/lang.h"
#include "views/useracc.h"

#include <QAction>
#include <QLabel>
#include <QWidget>

QString Why::text() const { return ok() ? QString() : fent(key, values); }

namespace rules {

Why tool_selected(const tool::ToolModel* m) { return m ? Why::allowed() : Why{QStringLiteral("WHY_NO_TOOL")}; }

Why level(int permit, int need) {
  if (permit >= need) return Why::allowed();
  return {QStringLiteral("WHY_LEVEL"), {{QStringLiteral("level"), level_name(need)}}};
}

Why counter_refusal(tool::CounterRefusal r) {
  switch (r) {
    case tool::CounterRefusal::None: return Why::allowed();
    // The login's level is not known here, so 0 takes its place: the call gives the level reason
    // as long as PERM_MAINTAIN is above 0.
    case tool::CounterRefusal::NotWritable: return level(0, PERM_MAINTAIN);
    case tool::CounterRefusal::NotRead: return {QStringLiteral("WHY_CNT_NOT_READ")};
    case tool::CounterRefusal::Invalid: return {QStringLiteral("WHY_CNT_INVALID")};
    case tool::CounterRefusal::CumAboveTotal: return {QStringLiteral("WHY_CUM_ABOVE_TOT")};
  }
  // Reached only by a value outside the enumerators, which is refused rather than allowed.
  return {QStringLiteral("WHY_CNT_INVALID")};
}

Why counter_write(const tool::ToolModel* m, std::optional<qint64> cum, std::optional<qint64> tot, bool writable) {
  if (!m) return tool_selected(m);
  return counter_refusal(tool::CounterService::refusal(*m, cum, tot, writable));
}

Why spec_write(const tool::ToolModel* m, bool series_known, bool model_ok, bool serial_ok) {
  if (!m) return tool_selected(m);
  if (!series_known) return {QStringLiteral("WHY_NO_SERIES")};
  if (!model_ok) return {QStringLiteral("WHY_MODEL_NAME")};
  if (!serial_ok) return {QStringLiteral("WHY_SN_NAME")};
  return Why::allowed();
}

Why factory_reset(const tool::ToolModel* m, std::optional<qint64> selected_type_num) {
  if (!m) return tool_selected(m);
  switch (tool::SpecService::reset_refusal(*m, selected_type_num)) {
    case tool::ResetRefusal::None: return Why::allowed();
    case tool::ResetRefusal::NotRead: return {QStringLiteral("WHY_SPEC_NOT_READ")};
    case tool::ResetRefusal::Mismatch: return {QStringLiteral("WHY_SERIES_MISMATCH")};
    // Leaves the switch for the return below, so that an unknown value is refused too.
    case tool::ResetRefusal::NoWrite: break;
  }
  return {QStringLiteral("WHY_NO_SPEC_WRITE")};
}

Why proc_start(const tool::ToolModel* m, int permit, bool lever_done, bool entries_ok) {
  if (!m) return tool_selected(m);
  // Strictly above: a login at PERM_FACTORY itself still needs the lever release.
  if (!(permit > PERM_FACTORY || lever_done)) return {QStringLiteral("WHY_LEVER_FIRST")};
  if (!entries_ok) return {QStringLiteral("WHY_RUN_ENTRIES")};
  return Why::allowed();
}

Why meas_set(const tool::ToolModel* m, bool entries_ok) {
  if (!m) return tool_selected(m);
  if (!entries_ok) return {QStringLiteral("WHY_POINT_ENTRIES")};
  return Why::allowed();
}

int records_level(RecordsAct act) {
  switch (act) {
    case RecordsAct::CapStudy:
    case RecordsAct::ParamSetRestore: return PERM_CONFIG;
    // A new entry lands here at the Maintainer's level unless it is named above.
    default: return PERM_MAINTAIN;
  }
}

Why records(RecordsAct act, const tool::ToolModel* m, int permit) {
  // Level before tool: a login that is too low gets the level reason even with no tool selected.
  if (Why w = level(permit, records_level(act)); !w.ok()) return w;
  // The history is of the bench, not of one tool.
  if (act == RecordsAct::Menu || act == RecordsAct::History) return Why::allowed();
  return tool_selected(m);
}

}  // namespace rules

void show_rule(QWidget* w, const Why& why) {
  w->setEnabled(why.ok());
  w->setToolTip(why.text());
}

void show_rule(QAction* a, const Why& why) {
  a->setEnabled(why.ok());
  a->setToolTip(why.ok() ? a->text() : why.text());
}

void show_reason_line(QLabel* lb, const Why& why) {
  lb->setText(why.text());
  lb->setVisible(!why.ok());
}

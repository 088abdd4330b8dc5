#pragma once
// The enable rules of the window's controls, each giving the reason a
// control may not be used now (a glossary key with its values) or nothing
// when it may: the control is enabled exactly when its reason is empty, and
// the reason is its tooltip (and, for the Write buttons, the line under
// their group). Rules take values, never widgets.

#include "tool/services.h"
#include "tool/tool_model.h"

#include <QString>
#include <QVariantMap>

#include <optional>

class QAction;
class QLabel;
class QWidget;

struct Why {
  QString key;  // empty: allowed
  QVariantMap values{};
  bool ok() const { return key.isEmpty(); }
  // The reason in the current language; empty when allowed.
  QString text() const;
  static Why allowed() { return {}; }
};

namespace rules {

Why tool_selected(const tool::ToolModel* m);
// `permit` is the run's level, `need` the least level the control asks.
Why level(int permit, int need);

// Counter Write: a tool, a login that may write, both entries counts, the
// tool's counters as read, and the count since maintenance not above the total.
Why counter_write(const tool::ToolModel* m, std::optional<qint64> cum, std::optional<qint64> tot, bool writable);
Why counter_refusal(tool::CounterRefusal r);

// Spec Write: a tool, a series of the catalogue, a model and a serial number
// the tool's block takes.
Why spec_write(const tool::ToolModel* m, bool series_known, bool model_ok, bool serial_ok);

// Factory Reset: the tool's block read, of the selected series, and a spec
// write the tool confirmed on this connection.
Why factory_reset(const tool::ToolModel* m, std::optional<qint64> selected_type_num);

// Start of a calibration run: a tool whose lever release is done (or a
// level above production), and the run's entries.
Why proc_start(const tool::ToolModel* m, int permit, bool lever_done, bool entries_ok);

// Set of a calibration point: a tool and the point's entries.
Why meas_set(const tool::ToolModel* m, bool entries_ok);

// The records menu and its entries.
enum class RecordsAct { Menu, History, CaliReport, CapStudy, ParamSetSave, ParamSetCompare, ParamSetRestore };
// The least level of each entry: the menu from the Maintainer up; what
// drives or rewrites the tool (restore, the study's runs) at the level
// that edits the spec.
int records_level(RecordsAct act);
Why records(RecordsAct act, const tool::ToolModel* m, int permit);

}  // namespace rules

// The control shows its rule: enabled when allowed, else disabled with the
// reason as its tooltip.
void show_rule(QWidget* w, const Why& why);
void show_rule(QAction* a, const Why& why);
// The line under a group: the reason, hidden when allowed.
void show_reason_line(QLabel* lb, const Why& why);

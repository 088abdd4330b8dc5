// The tools' parameter sets: the backup of a tool's block just before every
// spec write and factory reset, and the spec table menu's save, compare and
// restore. A restore goes through the normal spec write, so its read-back
// marks show whether every field took.

#include "mainwin/mainwin.h"
#include "mainwin/mainwin_guard.h"
#include "mainwin/mainwin_spec.h"
#include "mainwin/mainwin_tools.h"

#include "base/vertag.h"
#include "catalogue/speclist.h"
#include "i18n/lang.h"
#include "link/tool_conn.h"
#include "qtx/spinner.h"
#include "records/paramset.h"
#include "views/psetdiff.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>

#include <exception>

namespace {

// The first problem of a refused file, in the current language; the file's
// texts are escaped for the rich message box.
QString refused_text(const QString& path, const paramset::Problem& p) {
  QVariantMap vals;
  for (auto it = p.values.cbegin(); it != p.values.cend(); ++it)
    vals.insert(it.key(), it.value().toString().toHtmlEscaped());
  return fent(QStringLiteral("PSET_FILE_REFUSED"),
              {{QStringLiteral("file"), path.toHtmlEscaped()}, {QStringLiteral("problem"), fent(p.ent, vals)}});
}

// A set the spec write could not send as it stands: a series the catalogue
// lacks, or a model or serial number the entries would not take.
std::optional<paramset::Problem> restore_problem(const paramset::ParamSet& set, const SpecCfg& specs) {
  if (!specs.find(set.type_num))
    return paramset::Problem{QStringLiteral("PSET_ERR_SERIES"), {{QStringLiteral("series"), set.type_num}}};
  for (const char* key : {"Type_Name", "Tool_SN"}) {
    const QString value = set.block.value(QString::fromLatin1(key)).toText();
    if (!is_spec_name(value))
      return paramset::Problem{QStringLiteral("PSET_ERR_NAME"),
                               {{QStringLiteral("field"), QString::fromLatin1(key)}, {QStringLiteral("value"), value}}};
  }
  return std::nullopt;
}

QList<PsetDiffRow> diff_rows(const MdMap& tool, const MdMap& file) {
  const QStringList spec = paramset::spec_keys();
  QList<PsetDiffRow> rows;
  for (const paramset::FieldDiff& d : paramset::diff_fields(tool, file, paramset::block_keys()))
    rows.append({d.key, d.tool.toText(), d.file.toText(), !spec.contains(d.key)});
  return rows;
}

}  // namespace

void MainWin::setup_paramset_menu() {
  auto add = [this](const char* name, const char* what, void (MainWin::*fn)()) {
    auto* act = spec_menu->addAction(QString());
    act->setObjectName(QString::fromLatin1(name));
    connect(act, &QAction::triggered, this, guard_void(this, what, [this, fn] { (this->*fn)(); }));
    return act;
  };
  actParamSetSave = add("actParamSetSave", "on_paramset_save", &MainWin::on_paramset_save);
  actParamSetCompare = add("actParamSetCompare", "on_paramset_compare", &MainWin::on_paramset_compare);
  actParamSetRestore = add("actParamSetRestore", "on_paramset_restore", &MainWin::on_paramset_restore);
  connect(spec_menu, &QMenu::aboutToShow, this,
          guard_void(this, "update_paramset_menu", [this] { update_paramset_menu(); }));
  update_paramset_menu();
  psetdiffbox = new PsetDiffBox(this);
  connect(psetdiffbox, &PsetDiffBox::signal_confirmed, this,
          guard_void(this, "on_paramset_restore_confirmed", [this] { on_paramset_restore_confirmed(); }));
  // Cancel, Close or the window's close: the restore is off.
  connect(psetdiffbox, &QDialog::rejected, this, [this] { pending_restore.reset(); });
}

void MainWin::update_paramset_menu() {
  const bool tool = selected_conn() != nullptr;
  const std::pair<QAction*, const char*> acts[] = {
      {actParamSetSave, "PSET_SAVE"}, {actParamSetCompare, "PSET_COMPARE"}, {actParamSetRestore, "PSET_RESTORE"}};
  for (const auto& [act, ent] : acts) {
    act->setText(fent(QString::fromLatin1(ent)));
    act->setEnabled(tool);
  }
}

QString MainWin::paramset_dir(const ToolConnPtr& conn) const {
  return paramset::tool_dir(user_data_dir(), tool::tool_ident(*conn).serial);
}

void MainWin::read_tool_spec(const ToolConnPtr& conn, bool readback) {
  if (tool::ToolModel* m = model_of(conn)) spec_svc->read(*m, readback);
}

void MainWin::backup_then_send(const ToolConnPtr& conn, const QString& cause, tool::BackupService::Send send) {
  tool::ToolModel* m = model_of(conn);
  if (!m) return;
  backup_svc->backup_then_send(*m, cause, std::move(send));
}

void MainWin::setup_backup_service() {
  backup_svc->log = [this](const QString& msg) { log_debug(msg); };
  backup_svc->on_failed = [this](tool::ToolModel& m, const QString& cause, const paramset::Saved& saved) {
    log_error(QStringLiteral("parameter set of %1 not saved (%2): %3 %4").arg(m.cid, cause, saved.path, saved.error));
    if (loading) loading->stop();
    const bool manual = cause == QLatin1String(paramset::PSET_CAUSE_MANUAL);
    open_errbox(fent(manual ? QStringLiteral("PSET_SAVE_FAILED") : QStringLiteral("PSET_BACKUP_FAILED"),
                     {{QStringLiteral("file"), saved.path.toHtmlEscaped()},
                      {QStringLiteral("why"), saved.error.toHtmlEscaped()}}),
                fent(QStringLiteral("ERROR")), 0);
  };
  backup_svc->on_dropped = [this](tool::ToolModel& m, const QString& cause, bool late) {
    log_error(
        QStringLiteral("held %1 of %2 dropped: %3")
            .arg(cause, m.cid,
                 late ? QStringLiteral("its read came too late") : QStringLiteral("the tool is no longer selected")));
    if (loading) loading->stop();
    if (late && selected_model() == &m)
      open_errbox(
          fent(QStringLiteral("PSET_HELD_DROPPED"), {{QStringLiteral("tool"), m.display_name().toHtmlEscaped()}}),
          fent(QStringLiteral("ERROR")));
  };
}

void MainWin::on_paramset_save() {
  const ToolConnPtr conn = selected_conn();
  if (!conn) return;
  const tool::ToolModel* m = model_of(conn);
  if (m && !m->spec_fresh()) loading->start(fent(QStringLiteral("READING")));
  backup_then_send(conn, QString::fromLatin1(paramset::PSET_CAUSE_MANUAL),
                   [this](tool::ToolModel&, const QString& saved) {
                     stop_loading();
                     open_infobox(fent(QStringLiteral("PSET_SAVED"), {{QStringLiteral("file"), saved.toHtmlEscaped()}}),
                                  std::nullopt, 0);
                   });
}

namespace {

// The file the operator picks in the tool's folder (or the nearest folder
// that is there); empty when cancelled.
QString choose_file(MainWin* w, const QString& title, const QString& dir) {
  QString start = dir;
  if (!QFileInfo(start).isDir()) start = QFileInfo(dir).absolutePath();
  if (!QFileInfo(start).isDir()) start = w->user_data_dir();
  if (w->opts.paramset_chooser) return w->opts.paramset_chooser(w, title, start);
  return QFileDialog::getOpenFileName(w, title, start,
                                      fent(QStringLiteral("PSET_FILES")) + QStringLiteral(" (*") +
                                          QString::fromLatin1(paramset::PSET_SUFFIX) + QLatin1Char(')'));
}

// A set the operator picks for the selected tool, checked whole; a refused
// file has had its error box. Empty also when no tool or block is there, the
// chooser was cancelled, or the tool went while it was open.
struct ChosenSet {
  ToolConnPtr conn;
  MdMap block;  // the tool's block as last read
  QString path;
  paramset::ParamSet set;
};
std::optional<ChosenSet> choose_set(MainWin* w, const char* title_ent) {
  const ToolConnPtr conn = w->selected_conn();
  const tool::ToolModel* m = w->model_of(conn);
  if (!conn || !m) return std::nullopt;
  if (!m->spec) {
    w->open_errbox(fent(QStringLiteral("PSET_NOT_READ")));
    return std::nullopt;
  }
  const QString path = choose_file(w, fent(QString::fromLatin1(title_ent)), w->paramset_dir(conn));
  if (path.isEmpty()) return std::nullopt;
  paramset::Checked c = paramset::read_file(path, app_version());
  if (!c.set) {
    w->open_errbox(refused_text(path, *c.problem), fent(QStringLiteral("ERROR")), 0);
    return std::nullopt;
  }
  if (!w->is_selected(conn) || !m->spec) return std::nullopt;
  return ChosenSet{conn, *m->spec, path, std::move(*c.set)};
}

}  // namespace

void MainWin::on_paramset_compare() {
  const auto chosen = choose_set(this, "PSET_COMPARE_TITLE");
  if (!chosen) return;
  psetdiffbox->open_diff(PsetDiffBox::Mode::Compare, chosen->path, diff_rows(chosen->block, chosen->set.block));
}

void MainWin::on_paramset_restore() {
  const auto chosen = choose_set(this, "PSET_RESTORE_TITLE");
  if (!chosen) return;
  const ToolConnPtr& conn = chosen->conn;
  const QString& path = chosen->path;
  const paramset::ParamSet& set = chosen->set;
  // What the Write button would refuse is refused here too.
  if (const auto problem = restore_problem(set, specs)) {
    open_errbox(refused_text(path, *problem), fent(QStringLiteral("ERROR")), 0);
    return;
  }
  // Only the spec part goes to the tool: the normal spec write.
  MdMap spec;
  for (const QString& k : paramset::spec_keys()) spec.insert(k, set.block.value(k));
  pending_restore = PendingRestore{conn, path, spec, set.type_num};
  const QList<PsetDiffRow> rows = diff_rows(chosen->block, set.block);
  const qint64 tool_series = chosen->block.value(QStringLiteral("Type_Num")).toInt();
  if (tool_series == set.type_num) {
    psetdiffbox->open_diff(PsetDiffBox::Mode::Restore, path, rows);
    return;
  }
  auto series = [this](qint64 num, const QString& name) {
    const SpecRecord* row = specs.find(num);
    const QString n = row ? row->value(QStringLiteral("Series_Name")).toText() : name;
    return (n.isEmpty() ? QString::number(num) : QStringLiteral("%1：%2").arg(num).arg(n)).toHtmlEscaped();
  };
  // Another series is restored only when the operator says so.
  open_quesbox(
      fent(QStringLiteral("PSET_SERIES_OTHER"), {{QStringLiteral("file"), series(set.type_num, set.series_name)},
                                                 {QStringLiteral("tool"), series(tool_series, QString())}}),
      QStringLiteral("WARNING"), [this, path, rows](const MsgBoxResult& r) {
        if (r.name != QLatin1String("confirm") || !pending_restore || pending_restore->path != path) {
          pending_restore.reset();
          return;
        }
        psetdiffbox->open_diff(PsetDiffBox::Mode::Restore, path, rows);
      });
}

// The spec column takes the set, so that the read-back after the write
// marks every field that did not take.
void MainWin::on_paramset_restore_confirmed() {
  if (!pending_restore) return;
  const PendingRestore r = *pending_restore;
  pending_restore.reset();
  const ToolConnPtr conn = r.conn.lock();
  if (!conn || !is_selected(conn) || !speclist) return;
  if (const auto fault = find_spec_fault(r.spec)) {
    open_errbox(refused_text(r.path, {QStringLiteral("PSET_ERR_RANGE"),
                                      {{QStringLiteral("field"), fault->field},
                                       {QStringLiteral("value"), fault->value},
                                       {QStringLiteral("lo"), fault->lo},
                                       {QStringLiteral("hi"), fault->hi}}}),
                fent(QStringLiteral("ERROR")), 0);
    return;
  }
  ui->cbxSeries->setCurrentIndex(ui->cbxSeries->findData(QVariant::fromValue<qint64>(r.type_num)));
  speclist->update_specs(r.spec);
  ui->leModel->setText(r.spec.value(QStringLiteral("Type_Name")).toText());
  ui->leSn->setText(r.spec.value(QStringLiteral("Tool_SN")).toText());
  log_debug(QStringLiteral("restoring parameter set %1 to %2").arg(r.path, conn->cid));
  write_tool_spec(conn, r.spec);
}

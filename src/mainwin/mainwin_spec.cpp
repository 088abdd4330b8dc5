// The spec editor: loading the catalogue into the series list, setting a
// series up (entries, ranges, spec column, settings family), and reading and
// writing the selected tool's spec against the selected series.

#include "mainwin/mainwin_spec.h"
#include "mainwin/mainwin.h"

#include "catalogue/speccfg.h"
#include "catalogue/speclist.h"
#include "i18n/lang.h"
#include "link/mdtype.h"
#include "link/tool_conn.h"
#include "link/tool_mdata.h"
#include "qtx/msgbtn.h"
#include "qtx/res.h"
#include "qtx/spinner.h"
#include "records/paramset.h"
#include "utils/utils.h"
#include "views/calibox.h"
#include "views/meastors.h"
#include "views/pwdbox.h"

#include <QApplication>
#include <QClipboard>
#include <QIntValidator>
#include <QRegularExpression>
#include <QSignalBlocker>

#include <limits>

namespace {

// "1.2 ~ 12": each bound in its shortest general form.
QString range_text(double lo, double hi) { return QString::asprintf(tor_rng_patn, lo, hi); }

void give_float_range(const std::initializer_list<QLineEdit*>& les, QStdFloatValidator* v, double lo, double hi) {
  v->setRange(lo, hi, APP_TOR_UNIT_DP);
  const QString ph = range_text(lo, hi);
  for (QLineEdit* le : les) {
    le->setValidator(v);
    le->setPlaceholderText(ph);
    le->setToolTip(ph + QString::fromLatin1(NM_SUFFIX));
  }
}

// A settings value as the text of an entry; empty when absent.
QString entry_text(const JsonConf::json& v) {
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (v.is_number()) return QString::fromStdString(v.dump());
  return {};
}

// The record shaped to exactly `rows` rows of exactly six texts.
QList<QStringList> shape_meas_rec(const JsonConf::json& stored, qsizetype rows) {
  QList<QStringList> rec;
  if (stored.is_array()) {
    for (const auto& r : stored) {
      if (rec.size() == rows) break;
      QStringList row;
      if (r.is_array())
        for (const auto& t : r) row.append(entry_text(t));
      rec.append(row);
    }
  }
  while (rec.size() < rows) rec.append(QStringList());
  for (QStringList& row : rec) {
    while (row.size() > 6) row.removeLast();
    while (row.size() < 6) row.append(QString());
  }
  return rec;
}

}  // namespace

QString first_upper(const QString& s) { return s.isEmpty() ? s : s.left(1).toUpper() + s.mid(1).toLower(); }

void MainWin::setup_series_specs() {
  // The log tells which catalogue a run used, or why it has none.
  const QString path = env_speccfg_path();
  try {
    specs = load_speccfg_csv(path);
    status_msg(QString());
    log_debug(QStringLiteral("spec catalogue %1 loaded: %2 series").arg(path).arg(specs.size()));
  } catch (const std::exception& ex) {
    specs = SpecCfg();
    log_error(QStringLiteral("Failed to load spec config %1: %2").arg(path, QString::fromUtf8(ex.what())));
    const QString msg = fent(QStringLiteral("LOAD_SPECCFG_ERROR"));
    status_msg(msg);
    // The loader quotes the file, which may hold anything: plain text in the rich box.
    open_errbox(msg + QStringLiteral(":\n") + QString::fromUtf8(ex.what()).toHtmlEscaped(),
                fent(QStringLiteral("ERROR")), 0);
  }
  {
    const QSignalBlocker block(ui->cbxSeries);
    ui->cbxSeries->clear();
    for (const auto& [sid, row] : specs)
      ui->cbxSeries->addItem(QStringLiteral("%1：%2").arg(sid).arg(row.value(QStringLiteral("Series_Name")).toText()),
                             sid);
  }
  if (!specs.empty()) {
    const auto saved = conf->get_int(QStringLiteral("series"));
    const int at = saved ? ui->cbxSeries->findData(QVariant::fromValue<qint64>(*saved)) : -1;
    ui->cbxSeries->setCurrentIndex(at >= 0 ? at : 0);
  }
  on_series_changed(ui->cbxSeries->currentIndex());
}

void MainWin::on_series_changed(int index) {
  const SpecRecord* row = index < 0 ? nullptr : specs.find(ui->cbxSeries->itemData(index).toLongLong());
  if (!row) {
    enable_spec_wxs(false);
    conf->set_fam(QString());
    ui->cbxCaliNo->clear();
    for (QLineEdit* le : {ui->leSp, ui->leTor}) le->clear();
    for (QLineEdit* le : {ui->leModel, ui->leSn}) le->setPlaceholderText(QString());
    if (speclist) speclist->update_specs(MdMap());
    // The entries under the series show nothing, and nothing may be stored
    // under an empty family.
    show_tool_entries();
    conf->set(QStringLiteral("series"), nullptr);
    activate_spec_write_btn();
    return;
  }
  const qint64 sid = ui->cbxSeries->itemData(index).toLongLong();
  const qint64 max_tor_cfg = row->value(QStringLiteral("Max_Torque")).toInt();
  const qint64 min_tor_cfg = row->value(QStringLiteral("Min_Torque")).toInt();
  const double top_tor = double(max_tor_cfg) / CFG_TOR_UNIT_BASE;
  const double bot_tor = double(min_tor_cfg) / CFG_TOR_UNIT_BASE;
  const qint64 top_sp = row->value(QStringLiteral("Max_RPM")).toInt();
  const qint64 bot_sp = row->value(QStringLiteral("Min_RPM")).toInt();

  // The catalogue's model and serial number are only hints: what the
  // entries hold is the selected tool's own (a series never carries one
  // tool's identity to another).
  ui->leModel->setPlaceholderText(row->value(QStringLiteral("Type_Name")).toText());
  ui->leSn->setPlaceholderText(row->value(QStringLiteral("Tool_SN")).toText());
  ui->leSp->setText(QString::number(top_sp));
  ui->leTor->setText(QString::number(top_tor, 'f', APP_TOR_UNIT_DP));
  if (speclist) speclist->update_specs(*row);

  // The window's own validators take each series' ranges, so a long run of
  // series changes makes no new objects.
  sp_validator->setRange(int(bot_sp), int(top_sp));
  const QString sp_rng = QStringLiteral("%1 ~ %2").arg(bot_sp).arg(top_sp);
  for (QLineEdit* le : {ui->leTarSp, ui->leProcSp}) {
    le->setValidator(sp_validator);
    le->setPlaceholderText(sp_rng);
    le->setToolTip(sp_rng);
  }
  give_float_range({ui->leTarTor, ui->leProcTor}, tor_validator, bot_tor, top_tor);
  // 80 % of the bottom and 120 % of the top, from whole numbers: 9 x 12 / 1000
  // is the double nearest 0.108, as the typed "0.108" is (9 x 1.2 / 100 is not).
  const double meas_lo = double(min_tor_cfg * 8) / 1000;
  const double meas_hi = double(max_tor_cfg * 12) / 1000;
  give_float_range({ui->leMeasTor1, ui->leMeasTor2, ui->leMeasTor3}, meas_tor_validator, meas_lo, meas_hi);
  const qint64 points = row->value(QStringLiteral("Total_Cal_Num")).toInt();
  const QString meas_ph = range_text(meas_lo, meas_hi);
  if (meastorser) meastorser->setup(int(points), meas_tor_validator, meas_ph, meas_ph + QString::fromLatin1(NM_SUFFIX));
  if (calibox) calibox->setup_meas(meas_tor_validator, meas_ph, meas_ph + QString::fromLatin1(NM_SUFFIX));
  give_float_range({ui->leProcTorOfs}, ofs_validator, -top_tor, top_tor);

  // One save for the whole set-up.
  conf->autosave = false;
  conf->set(QStringLiteral("series"), sid);
  conf->set_fam(QStringLiteral("s%1").arg(sid));
  // The series' record in the settings keeps its shape; the readings the
  // entries show are the selected tool's own.
  conf->fset(QStringLiteral("meas_rec"), meas_rec_json(shape_meas_rec(conf->fget(QStringLiteral("meas_rec")), points)));
  // One item per calibration point, the highest number first.
  {
    const QSignalBlocker block(ui->cbxCaliNo);
    ui->cbxCaliNo->clear();
    for (qint64 i = 0; i < points; ++i) ui->cbxCaliNo->addItem(QStringLiteral("No. %1").arg(MAX_RNG_CAL_NUM - i));
  }
  show_tool_entries();
  conf->autosave = true;
  conf->save();

  // The spec column takes the entries again: the row has just replaced them.
  if (speclist) {
    speclist->update_spec_field(QStringLiteral("Type_Name"), ui->leModel->text());
    speclist->update_spec_field(QStringLiteral("Tool_SN"), ui->leSn->text());
  }
  enable_spec_wxs(true);
  activate_spec_write_btn();
  activate_tool_reset_btn();
  const ToolConnPtr conn = selected_conn();
  if (conn && !binding_view) check_spec_matched(conn);
}

void MainWin::show_tool_entries() {
  const int index = ui->cbxSeries->currentIndex();
  const SpecRecord* row = index < 0 ? nullptr : specs.find(ui->cbxSeries->itemData(index).toLongLong());
  tool::ToolModel* model = selected_model();
  if (!row) {
    if (model) model->shape_meas_rec(-1, 0);
    show_meas_point();
    return;
  }
  const qint64 sid = ui->cbxSeries->itemData(index).toLongLong();
  const qint64 points = row->value(QStringLiteral("Total_Cal_Num")).toInt();
  if (model) model->shape_meas_rec(sid, int(points));
  const std::pair<QLineEdit*, const char*> proc_entries[] = {
      {ui->leProcRevAng, "caliproc_revang"}, {ui->leProcSp, "caliproc_sp"},
      {ui->leProcTor, "caliproc_tor"},       {ui->leProcDelay, "caliproc_delay"},
      {ui->leProcTorOfs, "caliproc_ofs"},    {ui->leProcAutoRevAng, "caliproc_autorevang"},
      {ui->leProcCnt, "caliproc_cnt"},
  };
  // The run entries of the tool for this series, at first the series' own.
  if (model && model->run_series != sid) {
    model->run_series = sid;
    model->run_entries.clear();
    for (const auto& [le, key] : proc_entries)
      model->run_entries.insert(QString::fromLatin1(key), entry_text(conf->fget(QString::fromLatin1(key))));
  }
  for (const auto& [le, key] : proc_entries)
    le->setText(model ? model->run_entries.value(QString::fromLatin1(key))
                      : entry_text(conf->fget(QString::fromLatin1(key))));
  {
    const QSignalBlocker block(ui->cbxCaliNo);
    ui->cbxCaliNo->setCurrentIndex(model ? model->meas_index : 0);
  }
  show_meas_point();
}

void MainWin::enable_spec_wxs(bool enable) {
  ui->gbCaliMeas->setEnabled(enable);
  ui->gbCaliProc->setEnabled(enable);
}

void MainWin::on_model_changed(const QString& text) {
  if (tool::ToolModel* m = selected_model(); m && !binding_view) m->model_entry = text;
  if (speclist) speclist->update_spec_field(QStringLiteral("Type_Name"), text);
  activate_spec_write_btn();
}

void MainWin::on_sn_changed(const QString& text) {
  if (tool::ToolModel* m = selected_model(); m && !binding_view) m->serial_entry = text;
  if (speclist) speclist->update_spec_field(QStringLiteral("Tool_SN"), text);
  activate_spec_write_btn();
}

void MainWin::activate_spec_write_btn() {
  const int index = ui->cbxSeries->currentIndex();
  const bool series = index >= 0 && specs.contains(ui->cbxSeries->itemData(index).toLongLong());
  const Why why =
      rules::spec_write(selected_model(), series, is_spec_name(ui->leModel->text()), is_spec_name(ui->leSn->text()));
  show_rule(ui->btnSpecWrite, why);
  if (lbSpecWhy) show_reason_line(lbSpecWhy, why);
}

void MainWin::on_specopen_clicked() {
  if (useracc->permit < PERM_CONFIG) {
    pwdbox->open_for(QStringLiteral("PWD_FOR_SPEC_EDIT"), PERM_CONFIG);
    return;
  }
  try {
    open_speccfg_csv(env_speccfg_path());
  } catch (const std::exception& ex) {
    open_errbox(QString::fromUtf8(ex.what()).toHtmlEscaped(), fent(QStringLiteral("ERROR")), 0);
  }
}

void MainWin::on_spec_read_clicked() {
  const ToolConnPtr conn = selected_conn();
  if (!conn) return;
  loading->start(fent(QStringLiteral("READING")));
  read_tool_spec(conn, true);
}

void MainWin::update_tool_conn_spec(const ToolConnPtr& conn, bool readback) {
  log_worker_call(QStringLiteral("update_tool_conn_spec"), conn, QStringLiteral("readback=%1").arg(readback));
  tool::ToolModel* m = model_of(conn);
  if (!m || !conn->spec) return;
  const bool held = m->held.has_value();
  if (readback) {
    // The Read button: the entries take what the tool holds.
    m->model_entry.reset();
    m->serial_entry.reset();
  }
  spec_svc->on_read(*m);
  const bool selected = selected_model() == m;
  if (selected) {
    // The read a held change waited for only changes the read column: the
    // series and entries the operator is writing stay.
    if (held) show_tool_block(*m);
    else show_selected_model();
  }
  backup_svc->on_block_read(*m, selected, qint64(SECS_HELD_CHANGE_MAX) * 1000);
  if (!selected || held) return;
  stop_loading();
  check_spec_matched(conn);
}

void MainWin::show_tool_block(const tool::ToolModel& m) {
  ui->btnToolReset->setVisible(m.spec.has_value());
  if (m.spec)
    ui->lbConnInfo->setText(utils::escape_controls(QStringLiteral("%1 (%2)").arg(
        m.spec->value(QStringLiteral("Tool_SN")).toText(), m.spec->value(QStringLiteral("Type_Name")).toText())));
  else ui->lbConnInfo->clear();
  if (speclist) speclist->update_specs(m.spec.value_or(MdMap()), true);
  activate_tool_reset_btn();
}

std::optional<qint64> MainWin::selected_series() const {
  const int index = ui->cbxSeries->currentIndex();
  const SpecRecord* row = index < 0 ? nullptr : specs.find(ui->cbxSeries->itemData(index).toLongLong());
  if (!row) return std::nullopt;
  return row->value(QStringLiteral("Type_Num")).toInt();
}

void MainWin::activate_tool_reset_btn() {
  show_rule(ui->btnToolReset, rules::factory_reset(selected_model(), selected_series()));
}

void MainWin::check_spec_matched(const ToolConnPtr& conn) {
  const tool::ToolModel* m = model_of(conn);
  if (!m || !m->spec) return;
  if (tool::SpecService::mismatch(*m, selected_series()))
    open_warnbox(fent(QStringLiteral("SPEC_NUM_MISMATCH")), QStringLiteral("WARNING"), 0);
  activate_tool_reset_btn();
}

void MainWin::on_spec_write_clicked() {
  const ToolConnPtr conn = selected_conn();
  const int index = ui->cbxSeries->currentIndex();
  if (!conn || index < 0 || !speclist) return;
  const qint64 sid = ui->cbxSeries->itemData(index).toLongLong();
  if (!specs.contains(sid)) return;
  MdMap spec = speclist->spec_dict();
  spec.insert(QStringLiteral("Type_Num"), sid);
  if (const auto fault = find_spec_fault(spec)) {
    const QVariantMap vals{{QStringLiteral("field"), fault->field},
                           {QStringLiteral("value"), fault->value.toHtmlEscaped()},
                           {QStringLiteral("lo"), fault->lo},
                           {QStringLiteral("hi"), fault->hi},
                           {QStringLiteral("max"), fault->hi}};
    open_errbox(fent(fault->text ? QStringLiteral("SPEC_TEXT_TOO_LONG") : QStringLiteral("SPEC_VAL_OUT_RNG"), vals));
    return;
  }
  write_tool_spec(conn, spec);
}

void MainWin::write_tool_spec(const ToolConnPtr& conn, const MdMap& spec) {
  const tool::ToolModel* m = model_of(conn);
  if (!m) return;
  const QString serial = spec.value(QStringLiteral("Tool_SN")).toText();
  if (!tool::SpecService::changes_serial(*m, serial)) {
    send_tool_spec(conn, spec);
    return;
  }
  // A serial number is the tool's name in its backups and its history:
  // another tool's must never slip onto it.
  std::weak_ptr<ToolConn> weak = conn;
  MsgBoxOptions o = {};
  o.mode = QString::fromLatin1(MB_QUES);
  o.default_btn = QStringLiteral("cancel");
  o.resultcb = [this, weak, spec](const MsgBoxResult& r) {
    const ToolConnPtr c = weak.lock();
    if (r.name != QLatin1String("confirm") || !c || !is_selected(c)) return;
    send_tool_spec(c, spec);
  };
  auto* box =
      new MsgBox(msgbox_mngr,
                 fent(QStringLiteral("SPEC_SN_CHANGE_ASK"), {{QStringLiteral("old"), m->ident().serial.toHtmlEscaped()},
                                                             {QStringLiteral("new"), serial.toHtmlEscaped()}}),
                 fent(QStringLiteral("WARNING")), {MBB_CONFIRM, MBB_CANCEL}, std::move(o));
  box->show();
}

void MainWin::send_tool_spec(const ToolConnPtr& conn, const MdMap& spec) {
  loading->start(fent(QStringLiteral("WRITING")));
  if (tool::ToolModel* m = model_of(conn)) clear_result(*m);
  // What the tool holds is saved first; without that backup nothing is sent.
  backup_then_send(conn, QString::fromLatin1(paramset::PSET_CAUSE_SPEC_WRITE),
                   [this, spec](tool::ToolModel& m, const QString&) {
                     try {
                       spec_svc->write(m, spec);
                     } catch (const std::exception& ex) {
                       // Not on record, or a value the link cannot encode: nothing was queued.
                       tell_not_sent(ex);
                     }
                   });
}

void MainWin::on_tool_conn_spec_update(const ToolConnPtr& conn) {
  log_worker_call(QStringLiteral("on_tool_conn_spec_update"), conn);
  tool::ToolModel* m = model_of(conn);
  if (m) {
    spec_svc->on_written(*m);
    note_result(*m, first_upper(fent(QStringLiteral("SPEC"))));
  }
  if (loading) loading->stop();
  if (!m || selected_model() != m) return;
  activate_tool_reset_btn();
  const QString data = first_upper(fent(QStringLiteral("SPEC")));
  std::weak_ptr<ToolConn> weak = conn;
  open_infobox(fent(QStringLiteral("DATA_UPDATE_OK"), {{QStringLiteral("data"), data}}), std::nullopt, 2000,
               [this, weak](const MsgBoxResult&) {
                 // Read back, so the marks show any field that did not take.
                 const ToolConnPtr c = weak.lock();
                 if (c && conns.value(c->cid) == c) read_tool_spec(c, false);
               });
}

void MainWin::on_spec_copy_clicked() { copy_id2sys_cali_data(); }

QString MainWin::copy_id2sys_cali_data() {
  QStringList lines;
  if (speclist)
    for (const auto& [k, v] : speclist->cali_dict()) lines.append(k + QLatin1Char('=') + v.toText());
  const QString text = lines.join(QLatin1Char('\n'));
  log_debug(text);
  if (QClipboard* cb = QApplication::clipboard()) cb->setText(text);
  return text;
}

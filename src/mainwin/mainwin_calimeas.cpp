// Torque calibration points: the measurement group (target speed and
// torque, the selected point, three measured torques and three ADC readings
// with their exact averages), remembered per series and per point in the
// settings file, and the Set button that sends one point to the tool.

#include "mainwin/mainwin.h"
#include "mainwin/mainwin_spec.h"

#include "catalogue/speccfg.h"
#include "i18n/lang.h"
#include "link/tool_conn.h"
#include "qtx/spinner.h"
#include "qtx/utils.h"
#include "views/meastors.h"

#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include <array>

namespace {

bool acceptable(const QLineEdit* le) { return !le->text().isEmpty() && le->hasAcceptableInput(); }
bool empty_or_acceptable(const QLineEdit* le) { return le->text().isEmpty() || le->hasAcceptableInput(); }

std::optional<int> int_of(const QLineEdit* le) {
  bool ok = false;
  const int v = le->text().toInt(&ok);
  return ok ? std::optional<int>(v) : std::nullopt;
}

using tool::MeasPoint;

std::array<QLineEdit*, 6> meas_entries(const MainWin& w) {
  return {w.ui->leMeasTor1, w.ui->leMeasTor2, w.ui->leMeasTor3, w.ui->leMeasAdc1, w.ui->leMeasAdc2, w.ui->leMeasAdc3};
}

// The point Set would send now, when every entry it needs can be read
// exactly; empty otherwise.
std::optional<MeasPoint> meas_point(const MainWin& w) {
  if (!acceptable(w.ui->leTarSp) || !acceptable(w.ui->leTarTor)) return std::nullopt;
  for (const QLineEdit* le : meas_entries(w))
    if (!empty_or_acceptable(le)) return std::nullopt;
  if (w.ui->leAvgTor->text().isEmpty() || w.ui->leAvgAdc->text().isEmpty()) return std::nullopt;
  const int index = w.ui->cbxCaliNo->currentIndex();
  const auto rpm = int_of(w.ui->leTarSp);
  const auto tor = exact_float_to_int(w.ui->leTarTor->text(), APP_TOR_UNIT_DP);
  const auto meas_tor = exact_float_to_int(w.ui->leAvgTor->text(), APP_TOR_UNIT_DP);
  const auto adc = int_of(w.ui->leAvgAdc);
  if (index < 0 || !rpm || !tor || !meas_tor || !adc) return std::nullopt;
  return MeasPoint{MAX_RNG_CAL_NUM - index, *rpm, *tor, *meas_tor, *adc};
}

}  // namespace

// Loads the selected tool's readings of the point into the entries. The
// entries' handlers write the same texts back; with the same text they do
// not run, so the marks and the averages are brought up to date here as
// well (a new series may have new ranges).
void MainWin::on_cali_no_changed(int index) {
  if (tool::ToolModel* m = selected_model(); m && index >= 0 && index < m->meas_rec.size()) m->meas_index = index;
  show_meas_point();
}

void MainWin::show_meas_point() {
  tool::ToolModel* m = selected_model();
  const tool::PointTexts* row = m ? m->current_point() : nullptr;
  const bool binding = std::exchange(binding_view, true);
  const bool autosave = conf->autosave;
  conf->autosave = false;
  const auto les = meas_entries(*this);
  for (int k = 0; k < 6; ++k) les[k]->setText(row && k < row->size() ? (*row)[k] : QString());
  conf->autosave = autosave;
  binding_view = binding;
  for (QLineEdit* le : les) qtx::refresh_style_prop(le, "valid", empty_or_acceptable(le));
  update_avg_meas_tor();
  update_avg_meas_adc();
}

void MainWin::store_meas_rec() {
  const tool::ToolModel* m = selected_model();
  if (conf->fam.isEmpty() || !m || m->meas_rec.isEmpty()) return;  // nothing to store, or no series to store it under
  conf->fset(QStringLiteral("meas_rec"), meas_rec_json(m->meas_rec));
}

// Entry `pos` (0 to 2 torques, 3 to 5 ADC readings) of the current point:
// the selected tool's reading.
void MainWin::on_meas_changed(int pos, QLineEdit* le, const QString& text) {
  tool::ToolModel* m = selected_model();
  if (tool::PointTexts* row = m ? m->current_point() : nullptr; row && !binding_view) {
    (*row)[pos] = text;
    store_meas_rec();
  }
  qtx::refresh_style_prop(le, "valid", empty_or_acceptable(le));
  if (pos < 3) update_avg_meas_tor();
  else update_avg_meas_adc();
}

void MainWin::on_meas_tor1_changed(const QString& text) { on_meas_changed(0, ui->leMeasTor1, text); }
void MainWin::on_meas_tor2_changed(const QString& text) { on_meas_changed(1, ui->leMeasTor2, text); }
void MainWin::on_meas_tor3_changed(const QString& text) { on_meas_changed(2, ui->leMeasTor3, text); }
void MainWin::on_meas_adc1_changed(const QString& text) { on_meas_changed(3, ui->leMeasAdc1, text); }
void MainWin::on_meas_adc2_changed(const QString& text) { on_meas_changed(4, ui->leMeasAdc2, text); }
void MainWin::on_meas_adc3_changed(const QString& text) { on_meas_changed(5, ui->leMeasAdc3, text); }

// The mean of the non-empty torques, exactly, shown with 3 decimals.
void MainWin::update_avg_meas_tor() {
  QStringList vals;
  for (const QLineEdit* le : {ui->leMeasTor1, ui->leMeasTor2, ui->leMeasTor3}) {
    if (le->text().isEmpty()) continue;
    if (!le->hasAcceptableInput()) {
      ui->leAvgTor->setText(QStringLiteral("Error"));
      activate_meas_set_btn();
      return;
    }
    vals.append(le->text());
  }
  if (vals.isEmpty()) {
    ui->leAvgTor->clear();
  } else {
    const auto mean = decimal_mean(vals);
    ui->leAvgTor->setText(mean ? QString::asprintf(std_tor_patn, *mean) : QStringLiteral("Error"));
  }
  activate_meas_set_btn();
}

// The mean of the non-empty ADC readings, rounded down.
void MainWin::update_avg_meas_adc() {
  QStringList vals;
  for (const QLineEdit* le : {ui->leMeasAdc1, ui->leMeasAdc2, ui->leMeasAdc3}) {
    if (le->text().isEmpty()) continue;
    if (!le->hasAcceptableInput()) {
      ui->leAvgAdc->setText(QStringLiteral("Error"));
      activate_meas_set_btn();
      return;
    }
    vals.append(le->text());
  }
  if (vals.isEmpty()) {
    ui->leAvgAdc->clear();
  } else {
    const auto mean = whole_mean(vals);
    ui->leAvgAdc->setText(mean ? QString::number(*mean) : QStringLiteral("Error"));
  }
  activate_meas_set_btn();
}

void MainWin::on_tar_sp_changed(const QString&) {
  activate_meas_set_btn();
  qtx::refresh_style_prop(ui->leTarSp, "valid", acceptable(ui->leTarSp));
}

void MainWin::on_tar_tor_changed(const QString&) {
  activate_meas_set_btn();
  qtx::refresh_style_prop(ui->leTarTor, "valid", acceptable(ui->leTarTor));
}

// Set needs a tool, the targets, and averages of entries that are each empty
// or acceptable; a value the conversions cannot read exactly keeps it
// disabled, so a click never sends anything but what is shown.
void MainWin::activate_meas_set_btn() {
  show_rule(ui->btnMeasSet, rules::meas_set(selected_model(), meas_point(*this).has_value()));
}

void MainWin::on_calimeas_set() {
  tool::ToolModel* m = selected_model();
  const auto point = meas_point(*this);
  if (!m || !point) return;
  loading->start(fent(QStringLiteral("WRITING")));
  tool::PointSent what;
  what.point = point->cali_no;
  what.speed = point->rpm;
  what.target_torque = ui->leTarTor->text();
  what.average = ui->leAvgTor->text();
  what.average_adc = ui->leAvgAdc->text();
  if (const tool::PointTexts* row = m->current_point()) {
    what.torques = row->mid(0, 3);
    what.adcs = row->mid(3, 3);
  }
  clear_result(*m);
  try {
    cali_svc->set_point(*m, *point, what);
  } catch (const std::exception& ex) {
    // Not on record, or a value the link cannot encode: nothing was queued.
    tell_not_sent(ex);
  }
}

// The tool took the point: the box, then a read of the spec, so that the
// read column shows the tool's recomputed calibration table.
void MainWin::on_tool_conn_meas_conf(const ToolConnPtr& conn) {
  log_worker_call(QStringLiteral("on_tool_conn_meas_conf"), conn);
  tool::ToolModel* m = model_of(conn);
  if (m) cali_svc->on_point_conf(*m);
  if (loading) loading->stop();
  if (!m || selected_model() != m) return;
  const QString data = first_upper(fent(QStringLiteral("CALI_MEAS")));
  std::weak_ptr<ToolConn> weak = conn;
  open_infobox(fent(QStringLiteral("DATA_SET_OK"), {{QStringLiteral("data"), data}}), std::nullopt, 2000,
               [this, weak](const MsgBoxResult&) {
                 const ToolConnPtr c = weak.lock();
                 if (c && conns.value(c->cid) == c) read_tool_spec(c, false);
               });
}

// The measured-torques dialog hands back its rows: they replace the rows of
// the same position, and the settings file is saved once.
void MainWin::update_meas_tors(const QList<QStringList>& recs) {
  const int index = ui->cbxSeries->currentIndex();
  tool::ToolModel* m = selected_model();
  if (index < 0 || !specs.contains(ui->cbxSeries->itemData(index).toLongLong()) || !m || m->meas_rec.isEmpty()) return;
  for (qsizetype i = 0; i < std::min(recs.size(), m->meas_rec.size()); ++i)
    for (int k = 0; k < 6; ++k) m->meas_rec[i][k] = k < recs[i].size() ? recs[i][k] : QString();
  conf->autosave = false;
  show_meas_point();
  store_meas_rec();
  conf->autosave = true;
  conf->save();
}

void MainWin::on_meas_edit_clicked() {
  const tool::ToolModel* m = selected_model();
  meastorser->adc_editable = !ui->leMeasAdc1->isReadOnly();
  meastorser->open(m ? m->meas_rec : QList<QStringList>());
}

// The figure of the calibration points, modal until closed; the main loop
// keeps running meanwhile.
void MainWin::on_meas_fig_show() {
  const QPixmap pm(QStringLiteral(":/icons/cal_pt_fig"));
  auto* dlg = new QDialog(this);
  dlg->setObjectName(QStringLiteral("dlgCaliFig"));
  dlg->setWindowTitle(fent(QStringLiteral("CALI_FIG_TITLE")));
  auto* lb = new QLabel(dlg);
  lb->setPixmap(pm);
  lb->setContentsMargins(0, 0, 0, 0);
  auto* lay = new QVBoxLayout(dlg);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(lb);
  dlg->setFixedSize(pm.size());
  meas_fig = dlg;
  const QPointer<QDialog> guard = dlg;
  dlg->exec();
  delete guard.data();  // closed, and none of its code is running any more
}

void MainWin::reset_adc_vivid() {
  for (QLineEdit* le : {ui->leMeasAdc1, ui->leMeasAdc2, ui->leMeasAdc3}) qtx::refresh_style_prop(le, "vivid", false);
}

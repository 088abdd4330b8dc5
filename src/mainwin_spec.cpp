// The series side of the spec editor: loading the catalogue into the series
// list and setting a series up (entries, ranges, spec column, settings family).

#include "mainwin.h"

#include "catalogue/speccfg.h"
#include "catalogue/speclist.h"
#include "i18n/lang.h"
#include "qtx/res.h"

#include <QIntValidator>
#include <QRegularExpression>
#include <QSignalBlocker>

namespace {

// "1.2 ~ 12": each bound in its shortest general form.
QString range_text(double lo, double hi) { return QString::asprintf(tor_rng_patn, lo, hi); }

void give_float_range(const std::initializer_list<QLineEdit*>& les, double lo, double hi, QObject* owner) {
  const QString ph = range_text(lo, hi);
  for (QLineEdit* le : les) {
    // A line edit does not take ownership of its validator; owner keeps it alive and so must last
    // as long as the entries use it.
    le->setValidator(new QStdFloatValidator(lo, hi, APP_TOR_UNIT_DP, owner));
    le->setPlaceholderText(ph);
    le->setToolTip(ph + QString::fromLatin1(NM_SUFFIX));
  }
}

}  // namespace

// Loads the catalogue, refills the series list, selects the remembered series and sets it up
// through on_series_changed. A failed load takes the same path with an empty catalogue, so the
// form ends up cleared and its calibration groups disabled.
void MainWin::setup_series_specs() {
  // The log tells which catalogue a run used, or why it has none.
  const QString path = env_speccfg_path();
  try {
    specs = load_speccfg_csv(path);
    // Takes away the message an earlier failed load may have left.
    status_msg(QString());
    log_debug(QStringLiteral("spec catalogue %1 loaded: %2 series").arg(path).arg(specs.size()));
  } catch (const std::exception& ex) {
    specs = SpecCfg();
    log_error(QStringLiteral("Failed to load spec config %1: %2").arg(path, QString::fromUtf8(ex.what())));
    const QString msg = fent(QStringLiteral("LOAD_SPECCFG_ERROR"));
    status_msg(msg);
    open_errbox(msg + QStringLiteral(":\n") + QString::fromUtf8(ex.what()), fent(QStringLiteral("ERROR")), 0);
  }
  {
    // clear() would otherwise report index -1, and on_series_changed would then wipe the
    // remembered "series" before it is read below.
    const QSignalBlocker block(cbxSeries);
    cbxSeries->clear();
    for (const auto& [sid, row] : specs)
      cbxSeries->addItem(QStringLiteral("%1：%2").arg(sid).arg(row.value(QStringLiteral("Series_Name")).toText()), sid);
  }
  if (!specs.empty()) {
    const auto saved = conf->get_int(QStringLiteral("series"));
    // Gives -1 for a series the catalogue no longer has; the first one is then taken.
    const int at = saved ? cbxSeries->findData(QVariant::fromValue<qint64>(*saved)) : -1;
    cbxSeries->setCurrentIndex(at >= 0 ? at : 0);
  }
  // Called directly because setCurrentIndex emits nothing when the index stays the same, as with
  // the first series, which filling the list has already made current.
  on_series_changed(cbxSeries->currentIndex());
}

void MainWin::on_series_changed(int index) {
  // No series: everything that depends on one is emptied, the remembered choice included.
  if (index < 0) {
    enable_spec_wxs(false);
    conf->set_fam(QString());
    cbxCaliNo->clear();
    for (QLineEdit* le : {leModel, leSn, leSp, leTor}) le->clear();
    if (speclist) speclist->update_specs(MdMap());
    conf->set(QStringLiteral("series"), nullptr);
    return;
  }
  const qint64 sid = cbxSeries->itemData(index).toLongLong();
  const SpecRecord* row = specs.find(sid);
  if (!row) return;
  const double top_tor = double(row->value(QStringLiteral("Max_Torque")).toInt()) / CFG_TOR_UNIT_BASE;
  const double bot_tor = double(row->value(QStringLiteral("Min_Torque")).toInt()) / CFG_TOR_UNIT_BASE;
  const qint64 top_sp = row->value(QStringLiteral("Max_RPM")).toInt();
  const qint64 bot_sp = row->value(QStringLiteral("Min_RPM")).toInt();

  // Comes before the texts are set: setText runs on_model_changed and on_sn_changed, which write
  // into the spec column, and that has to hold the new series by then.
  if (speclist) speclist->update_specs(*row);
  leModel->setText(row->value(QStringLiteral("Type_Name")).toText());
  leSn->setText(row->value(QStringLiteral("Tool_SN")).toText());
  leSp->setText(QString::number(top_sp));
  leTor->setText(QString::number(top_tor, 'f', APP_TOR_UNIT_DP));

  const QString sp_rng = QStringLiteral("%1 ~ %2").arg(bot_sp).arg(top_sp);
  for (QLineEdit* le : {leTarSp, leProcSp}) {
    le->setValidator(new QIntValidator(int(bot_sp), int(top_sp), le));
    le->setPlaceholderText(sp_rng);
    le->setToolTip(sp_rng);
  }
  give_float_range({leTarTor, leProcTor}, bot_tor, top_tor, this);
  // Measured values may lie somewhat outside the series' range: a Min_Torque of 500 and a
  // Max_Torque of 2000 allow 500 * 0.8 / 100 = 4 up to 2000 * 1.2 / 100 = 24.
  give_float_range({leMeasTor1, leMeasTor2, leMeasTor3},
                   double(row->value(QStringLiteral("Min_Torque")).toInt()) * 0.8 / 100,
                   double(row->value(QStringLiteral("Max_Torque")).toInt()) * 1.2 / 100, this);
  // An offset may go either way, so its range is symmetric around zero.
  give_float_range({leProcTorOfs}, -top_tor, top_tor, this);

  // Held off while series and family change, so that the one save() below writes both together.
  conf->autosave = false;
  conf->set(QStringLiteral("series"), sid);
  conf->set_fam(QStringLiteral("s%1").arg(sid));
  // One item per calibration point, the highest number first.
  cbxCaliNo->clear();
  const qint64 points = row->value(QStringLiteral("Total_Cal_Num")).toInt();
  // Counts down from the fixed maximum, not from the series' own number: were the maximum 8, a
  // series with 5 points would list No. 8 to No. 4. With 0 points the list stays empty.
  for (qint64 i = 0; i < points; ++i) cbxCaliNo->addItem(QStringLiteral("No. %1").arg(MAX_RNG_CAL_NUM - i));
  conf->autosave = true;
  conf->save();
  enable_spec_wxs(true);
}

void MainWin::enable_spec_wxs(bool enable) {
  gbCaliMeas->setEnabled(enable);
  gbCaliProc->setEnabled(enable);
}

void MainWin::on_model_changed(const QString& text) {
  // The handler can run before setup_dialogs has made the spec column, hence the test.
  if (speclist) speclist->update_spec_field(QStringLiteral("Type_Name"), text);
  activate_spec_write_btn();
}

void MainWin::on_sn_changed(const QString& text) {
  if (speclist) speclist->update_spec_field(QStringLiteral("Tool_SN"), text);
  activate_spec_write_btn();
}

// Write needs a model and a serial number of 1 to 20 name characters.
void MainWin::activate_spec_write_btn() {
  // Anchored at both ends, so one foreign character refuses the whole text: "AB-12" passes, "AB
  // 12" and an empty text do not.
  static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_.\\-]{1,20}$"));
  btnSpecWrite->setEnabled(name.match(leModel->text()).hasMatch() && name.match(leSn->text()).hasMatch());
}

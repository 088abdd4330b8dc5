// The main window's form: building it, the fixed set-up of its entries and
// the translation of every text through the glossary.
#include "mainwin/connsel.h"
#include "mainwin/mainwin.h"

#include "catalogue/speclist.h"
#include "i18n/lang.h"
#include "link/tool_mdata.h"
#include "qtx/res.h"
#include "views/useracc.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QIntValidator>
#include <QLocale>
#include <QRegularExpressionValidator>
#include <QScrollArea>

#include <utility>
#include <vector>

// Outside any namespace, as Qt's resource initialiser requires.
static void init_icon_resources() { Q_INIT_RESOURCE(resources); }

namespace {

// Placeholder texts are barely visible: ARGB #40d0d0d0. The style sheet of
// this Qt cannot colour them, and its polish replaces the palette of every
// styled entry, so the colour is put back after each polish or palette change.
constexpr QRgb PLACEHOLDER_ARGB = 0x40d0d0d0;

class PlaceholderTint : public QObject {
 public:
  using QObject::QObject;

  static void tint(QWidget* w) {
    const QColor c = QColor::fromRgba(PLACEHOLDER_ARGB);
    if (w->palette().color(QPalette::PlaceholderText) == c) return;  // also ends the change it causes
    QPalette p = w->palette();
    p.setColor(QPalette::PlaceholderText, c);
    w->setPalette(p);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Polish || event->type() == QEvent::PaletteChange)
      if (auto* w = qobject_cast<QWidget*>(watched)) tint(w);
    return QObject::eventFilter(watched, event);
  }
};

// Shown on the catalogue button until a login above the factory level.
const QString SPEC_OPEN_LOCKED = QStringLiteral("\uFF1F");
const QString SPEC_OPEN_LOCKED_STYLE = QStringLiteral("QPushButton{color:#888;} QPushButton:hover{color:#666;}");

// A number as the validators print their bounds: whole numbers plainly, a
// decimal bound always with its point ("0.0").
QString bound_text(double v) {
  QString s = QString::number(v, 'g', QLocale::FloatingPointShortest);
  if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'))) s += QStringLiteral(".0");
  return s;
}
QString range_text(const QIntValidator* v) {
  return QString::number(v->bottom()) + QStringLiteral(" ~ ") + QString::number(v->top());
}
QString range_text(const QDoubleValidator* v) {
  return bound_text(v->bottom()) + QStringLiteral(" ~ ") + bound_text(v->top());
}

int field_len_end(const char* key) {
  const FieldDesc* f = tool_mdata::find_fld(tool_mdata::ID2_Sys_fldd(), QString::fromLatin1(key));
  return (f && f->range) ? int(f->range->end) : 20;
}

}  // namespace

QIntValidator* plain_int_validator(int bottom, int top, QObject* parent) {
  auto* v = new QIntValidator(bottom, top, parent);
  QLocale plain = QLocale::c();
  plain.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
  v->setLocale(plain);
  return v;
}

void MainWin::init_resources() {
  static const bool done = (init_icon_resources(), true);
  (void)done;
}

void MainWin::setup_form() {
  init_resources();
  ui->setupUi(this);
  // The panels scroll below their natural height, so that the window fits
  // a laptop's screen with its panel and title bar.
  auto* central = qobject_cast<QBoxLayout*>(ui->centralwidget->layout());
  const int at = central->indexOf(ui->wxMain);
  const int stretch = central->stretch(at);
  central->removeWidget(ui->wxMain);
  auto* area = new QScrollArea(ui->centralwidget);
  area->setObjectName(QStringLiteral("saMain"));
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setWidget(ui->wxMain);
  central->insertWidget(at, area, stretch);
  saMain = area;
  // Under the tool's and the counters' group: why Write is off.
  const auto reason_line = [this](QGroupBox* gb, const char* name) {
    auto* grid = qobject_cast<QGridLayout*>(gb->layout());
    auto* lb = new QLabel(gb);
    lb->setObjectName(QString::fromLatin1(name));
    lb->setWordWrap(true);
    lb->setTextFormat(Qt::PlainText);
    lb->setStyleSheet(QStringLiteral("QLabel{color:#a05000;font-size:10pt;}"));
    lb->hide();
    grid->addWidget(lb, grid->rowCount(), 0, 1, grid->columnCount());
    return lb;
  };
  lbSpecWhy = reason_line(ui->gbTool, "lbSpecWhy");
  lbFasnCntWhy = reason_line(ui->gbFasnCnt, "lbFasnCntWhy");
  auto* tint = new PlaceholderTint(this);
  for (QLineEdit* le : findChildren<QLineEdit*>()) {
    le->installEventFilter(tint);
    PlaceholderTint::tint(le);
  }
  // setupUi ran the form's own (empty) text step; the window's replaces it.
  retranslateUi(this);
}

void MainWin::retranslateUi(QMainWindow* /*wxSelf*/) {
  // Model and serial number: the length of their fields in the tool's block.
  auto* common_name_validator =
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z0-9_.\\-]+")), this);
  ui->leModel->setMaxLength(field_len_end("Type_Name"));
  ui->leSn->setMaxLength(field_len_end("Tool_SN"));
  ui->leModel->setValidator(common_name_validator);
  ui->leSn->setValidator(common_name_validator);

  ui->btnSpecOpen->setStyleSheet(SPEC_OPEN_LOCKED_STYLE);
  // At least as wide as its text ("Edit Config"), in every language: the
  // window grows rather than the top bar cutting it.
  ui->btnSpecOpen->setMinimumWidth(0);

  auto* fasn_cnt_validator = plain_int_validator(0, 60000000, this);
  for (QLineEdit* le : {static_cast<QLineEdit*>(ui->leCumCnt), static_cast<QLineEdit*>(ui->leTotCnt)}) {
    le->setMaxLength(10);
    le->setValidator(fasn_cnt_validator);
  }

  auto* proc_cnt_validator = plain_int_validator(0, 10000, this);
  auto* rev_ang_validator = plain_int_validator(0, 30600, this);
  auto* delay_sec_validator = new QStdFloatValidator(0, 25.5, 1, this);
  ui->leProcCnt->setValidator(proc_cnt_validator);
  for (QLineEdit* le : {ui->leProcRevAng, ui->leProcAutoRevAng}) {
    le->setValidator(rev_ang_validator);
    le->setPlaceholderText(range_text(rev_ang_validator));
    le->setToolTip(range_text(rev_ang_validator));
  }
  ui->leProcDelay->setValidator(delay_sec_validator);
  ui->leProcDelay->setPlaceholderText(range_text(delay_sec_validator));
  ui->leProcDelay->setToolTip(range_text(delay_sec_validator));
  ui->leProcCnt->setToolTip(range_text(proc_cnt_validator));

  ui->btnMeasFig->setText(QStringLiteral("?"));
  ui->btnMeasEdit->setText(QStringLiteral("#"));

  auto* adc_validator = plain_int_validator(1, 4095, this);
  const std::vector<std::pair<QLineEdit*, QString>> adcs{{ui->leMeasAdc1, QStringLiteral("Adc1")},
                                                         {ui->leMeasAdc2, QStringLiteral("Adc2")},
                                                         {ui->leMeasAdc3, QStringLiteral("Adc3")}};
  for (const auto& [le, holder] : adcs) {
    le->setValidator(adc_validator);
    le->setPlaceholderText(holder);
    le->setToolTip(range_text(adc_validator));
  }
  ui->leAvgAdc->setPlaceholderText(QStringLiteral("Adc"));

  // The series ranges: one validator each, given new bounds at every series change.
  sp_validator = plain_int_validator(0, 0, this);
  tor_validator = new QStdFloatValidator(0, 0, APP_TOR_UNIT_DP, this);
  meas_tor_validator = new QStdFloatValidator(0, 0, APP_TOR_UNIT_DP, this);
  ofs_validator = new QStdFloatValidator(0, 0, APP_TOR_UNIT_DP, this);

  // The tool list takes the width its items need (connection, MAC, serial
  // number), and its popup shows them whole.
  ui->cbxConnSel->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  ui->cbxConnSel->view()->setTextElideMode(Qt::ElideNone);
  // The closed box keeps that width beside the login label, and cuts an
  // item in its middle should it still be narrower.
  elide_conn_sel_in_middle(ui->cbxConnSel);
  fit_conn_sel_width(ui->cbxConnSel);

  // A tool's serial number and model, and the role names, are shown as they are.
  ui->lbConnInfo->setTextFormat(Qt::PlainText);
  ui->lbUser->setTextFormat(Qt::PlainText);

  ui->btnToolReset->hide();
  ui->btnLeverLoosen->hide();
  ui->btnPushLoosen->hide();

  retranslate_self();
}

void MainWin::retranslate_self() {
  const Lang& lg = lang ? *lang : current_lang();
  auto tr = [&lg](const char* key) { return lg.fent(QString::fromLatin1(key)); };

  ui->btnLang->setText(lg.symbol);

  // Widget, glossary key: buttons and labels get the text, group boxes the title.
  const std::vector<std::pair<QWidget*, const char*>> texts{
      {ui->lbConnSel, "CONN_SEL"},
      {ui->btnToolReset, "FACTORY_RESET"},
      {ui->gbTool, "TOOL"},
      {ui->lbSeries, "SERIES"},
      {ui->lbModel, "MODEL"},
      {ui->lbSn, "SN"},
      {ui->lbTor, "TOR"},
      {ui->lbSp, "SP"},
      {ui->btnSpecReload, "RELOAD_SPEC"},
      {ui->gbFasnCnt, "FASN_CNT"},
      {ui->lbCumCnt, "CUM_CNT"},
      {ui->lbTotCnt, "TOT_CNT"},
      {ui->btnFasnCntRead, "READ"},
      {ui->btnVerRead, "READ"},
      {ui->btnSpecRead, "READ"},
      {ui->btnFasnCntWrite, "WRITE"},
      {ui->btnSpecWrite, "WRITE"},
      {ui->gbVer, "VER"},
      {ui->lbPcbVer, "PCB_VER"},
      {ui->lbLcdVer, "LCD_VER"},
      {ui->gbSpec, "SPEC"},
      {ui->btnSpecCopy, "COPY_SPEC"},
      {ui->gbCaliTask, "CALI_TASK"},
      {ui->btnLeverFull, "LEVER_FULL"},
      {ui->btnLeverLoosen, "LEVER_LOOSEN"},
      {ui->btnPushFull, "PUSH_FULL"},
      {ui->btnPushLoosen, "PUSH_LOOSEN"},
      {ui->btnMotor, "SP_PWM"},
      {ui->btnMotorStop, "STOP_MOTOR"},
      {ui->lbDesc, "DESC"},
      {ui->gbCaliMeas, "CALI_MEAS"},
      {ui->lbTarSp, "SP"},
      {ui->lbTarTor, "TAR_TOR"},
      {ui->lbCaliNo, "CALI_NO"},
      {ui->lbAvgTor, "AVG"},
      {ui->btnMeasSet, "SET"},
      {ui->gbCaliProc, "CALI_PROC"},
      {ui->lbProcRevAng, "REV_ANG"},
      {ui->lbProcSp, "SP"},
      {ui->lbProcTor, "FASN_TOR"},
      {ui->lbProcDelay, "DELAY"},
      {ui->lbProcOfs, "TOR_OFS"},
      {ui->lbProcAutoRevAng, "AUTO_REV_ANG"},
      {ui->lbProcCnt, "PROC_CNT"},
      {ui->btnProcAct, "START"},
  };
  for (const auto& [wx, key] : texts) {
    if (auto* gb = qobject_cast<QGroupBox*>(wx)) gb->setTitle(tr(key));
    else if (auto* btn = qobject_cast<QAbstractButton*>(wx)) btn->setText(tr(key));
    else if (auto* lb = qobject_cast<QLabel*>(wx)) lb->setText(tr(key));
  }

  const QString meas = tr("MEAS_TOR");
  ui->lbMeasTor1->setText(meas + QStringLiteral(" 1"));
  ui->lbMeasTor2->setText(meas + QStringLiteral(" 2"));
  ui->lbMeasTor3->setText(meas + QStringLiteral(" 3"));
  ui->leAvgTor->setPlaceholderText(tr("TOR"));
  ui->leProcCnt->setPlaceholderText(tr("NOLIM"));

  ui->btnSpecOpen->setText(useracc && useracc->permit >= PERM_CONFIG ? tr("OPEN_SPEC") : SPEC_OPEN_LOCKED);
  show_level_tips();

  // During construction the table sets its own headers when it is made.
  if (inited && speclist) speclist->retranslate();
}

void MainWin::change_lang(int lng) {
  lng = ((lng % TOTAL_LANGS) + TOTAL_LANGS) % TOTAL_LANGS;
  if (!lang) lang = &current_lang();
  lang->setup(lng);
  if (conf) conf->set(QStringLiteral("lang"), lang->key.toStdString());
  retranslate_self();
  // The reasons of the controls, in the new language.
  if (inited) {
    enable_conn_wxs(ui->cbxConnSel->count() > 0);
    show_selected_model();
  }
  emit signal_lang_changed();
}

// A control a click unlocks (the password dialog) says which level it needs.
void MainWin::show_level_tips() {
  const int permit = useracc ? useracc->permit : 0;
  ui->btnSpecOpen->setToolTip(rules::level(permit, PERM_CONFIG).text());
  ui->leCumCnt->setToolTip(rules::level(permit, PERM_MAINTAIN).text());
  ui->leTotCnt->setToolTip(rules::level(permit, PERM_FACTORY).text());
}

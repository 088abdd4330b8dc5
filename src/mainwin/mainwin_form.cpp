// The main window's form: building it, the fixed set-up of its entries and
// the translation of every text through the glossary.
#include "mainwin/mainwin.h"

#include "catalogue/speclist.h"
#include "i18n/lang.h"
#include "link/tool_mdata.h"
#include "qtx/res.h"
#include "views/useracc.h"

#include <QEvent>
#include <QIntValidator>
#include <QLocale>
#include <QRegularExpressionValidator>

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
  setupUi(this);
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
  leModel->setMaxLength(field_len_end("Type_Name"));
  leSn->setMaxLength(field_len_end("Tool_SN"));
  leModel->setValidator(common_name_validator);
  leSn->setValidator(common_name_validator);

  btnSpecOpen->setStyleSheet(SPEC_OPEN_LOCKED_STYLE);

  auto* fasn_cnt_validator = plain_int_validator(0, 60000000, this);
  for (QLineEdit* le : {static_cast<QLineEdit*>(leCumCnt), static_cast<QLineEdit*>(leTotCnt)}) {
    le->setMaxLength(10);
    le->setValidator(fasn_cnt_validator);
  }

  auto* proc_cnt_validator = plain_int_validator(0, 10000, this);
  auto* rev_ang_validator = plain_int_validator(0, 30600, this);
  auto* delay_sec_validator = new QStdFloatValidator(0, 25.5, 1, this);
  leProcCnt->setValidator(proc_cnt_validator);
  for (QLineEdit* le : {leProcRevAng, leProcAutoRevAng}) {
    le->setValidator(rev_ang_validator);
    le->setPlaceholderText(range_text(rev_ang_validator));
    le->setToolTip(range_text(rev_ang_validator));
  }
  leProcDelay->setValidator(delay_sec_validator);
  leProcDelay->setPlaceholderText(range_text(delay_sec_validator));
  leProcDelay->setToolTip(range_text(delay_sec_validator));
  leProcCnt->setToolTip(range_text(proc_cnt_validator));

  btnMeasFig->setText(QStringLiteral("?"));
  btnMeasEdit->setText(QStringLiteral("#"));

  auto* adc_validator = plain_int_validator(1, 4095, this);
  const std::vector<std::pair<QLineEdit*, QString>> adcs{
      {leMeasAdc1, QStringLiteral("Adc1")}, {leMeasAdc2, QStringLiteral("Adc2")}, {leMeasAdc3, QStringLiteral("Adc3")}};
  for (const auto& [le, holder] : adcs) {
    le->setValidator(adc_validator);
    le->setPlaceholderText(holder);
    le->setToolTip(range_text(adc_validator));
  }
  leAvgAdc->setPlaceholderText(QStringLiteral("Adc"));

  // The series ranges: one validator each, given new bounds at every series change.
  sp_validator = plain_int_validator(0, 0, this);
  tor_validator = new QStdFloatValidator(0, 0, APP_TOR_UNIT_DP, this);
  meas_tor_validator = new QStdFloatValidator(0, 0, APP_TOR_UNIT_DP, this);
  ofs_validator = new QStdFloatValidator(0, 0, APP_TOR_UNIT_DP, this);

  // A tool's serial number and model, and the role names, are shown as they are.
  lbConnInfo->setTextFormat(Qt::PlainText);
  lbUser->setTextFormat(Qt::PlainText);

  btnToolReset->hide();
  btnLeverLoosen->hide();
  btnPushLoosen->hide();

  retranslate_self();
}

void MainWin::retranslate_self() {
  const Lang& lg = lang ? *lang : current_lang();
  auto tr = [&lg](const char* key) { return lg.fent(QString::fromLatin1(key)); };

  btnLang->setText(lg.symbol);

  // Widget, glossary key: buttons and labels get the text, group boxes the title.
  const std::vector<std::pair<QWidget*, const char*>> texts{
      {lbConnSel, "CONN_SEL"},
      {btnToolReset, "FACTORY_RESET"},
      {gbTool, "TOOL"},
      {lbSeries, "SERIES"},
      {lbModel, "MODEL"},
      {lbSn, "SN"},
      {lbTor, "TOR"},
      {lbSp, "SP"},
      {btnSpecReload, "RELOAD_SPEC"},
      {gbFasnCnt, "FASN_CNT"},
      {lbCumCnt, "CUM_CNT"},
      {lbTotCnt, "TOT_CNT"},
      {btnFasnCntRead, "READ"},
      {btnVerRead, "READ"},
      {btnSpecRead, "READ"},
      {btnFasnCntWrite, "WRITE"},
      {btnSpecWrite, "WRITE"},
      {gbVer, "VER"},
      {lbPcbVer, "PCB_VER"},
      {lbLcdVer, "LCD_VER"},
      {gbSpec, "SPEC"},
      {btnSpecCopy, "COPY_SPEC"},
      {gbCaliTask, "CALI_TASK"},
      {btnLeverFull, "LEVER_FULL"},
      {btnLeverLoosen, "LEVER_LOOSEN"},
      {btnPushFull, "PUSH_FULL"},
      {btnPushLoosen, "PUSH_LOOSEN"},
      {btnMotor, "SP_PWM"},
      {btnMotorStop, "STOP_MOTOR"},
      {lbDesc, "DESC"},
      {gbCaliMeas, "CALI_MEAS"},
      {lbTarSp, "SP"},
      {lbTarTor, "TAR_TOR"},
      {lbCaliNo, "CALI_NO"},
      {lbAvgTor, "AVG"},
      {btnMeasSet, "SET"},
      {gbCaliProc, "CALI_PROC"},
      {lbProcRevAng, "REV_ANG"},
      {lbProcSp, "SP"},
      {lbProcTor, "FASN_TOR"},
      {lbProcDelay, "DELAY"},
      {lbProcOfs, "TOR_OFS"},
      {lbProcAutoRevAng, "AUTO_REV_ANG"},
      {lbProcCnt, "PROC_CNT"},
      {btnProcAct, "START"},
  };
  for (const auto& [wx, key] : texts) {
    if (auto* gb = qobject_cast<QGroupBox*>(wx)) gb->setTitle(tr(key));
    else if (auto* btn = qobject_cast<QAbstractButton*>(wx)) btn->setText(tr(key));
    else if (auto* lb = qobject_cast<QLabel*>(wx)) lb->setText(tr(key));
  }

  const QString meas = tr("MEAS_TOR");
  lbMeasTor1->setText(meas + QStringLiteral(" 1"));
  lbMeasTor2->setText(meas + QStringLiteral(" 2"));
  lbMeasTor3->setText(meas + QStringLiteral(" 3"));
  leAvgTor->setPlaceholderText(tr("TOR"));
  leProcCnt->setPlaceholderText(tr("NOLIM"));

  btnSpecOpen->setText(useracc && useracc->permit >= PERM_CONFIG ? tr("OPEN_SPEC") : SPEC_OPEN_LOCKED);

  // During construction the table sets its own headers when it is made.
  if (inited && speclist) speclist->retranslate();
}

void MainWin::change_lang(int lng) {
  lng = ((lng % TOTAL_LANGS) + TOTAL_LANGS) % TOTAL_LANGS;
  if (!lang) lang = &current_lang();
  lang->setup(lng);
  if (conf) conf->set(QStringLiteral("lang"), lang->key.toStdString());
  retranslate_self();
  emit signal_lang_changed();
}

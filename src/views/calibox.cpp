#include "views/calibox.h"

#include "i18n/lang.h"
#include "link/tool_ccmd.h"
#include "qtx/utils.h"

#include <QCloseEvent>
#include <QKeyEvent>

CaliBox::CaliBox(QWidget* appwin) : BaseDialog(appwin) {}

void CaliBox::retranslate_self() {
  setWindowTitle(fent(QStringLiteral("CALI_PROC")));
  lbMeas1->setText(fent(QStringLiteral("MEAS_TOR")) + QStringLiteral(" 1"));
  lbMeas2->setText(fent(QStringLiteral("MEAS_TOR")) + QStringLiteral(" 2"));
  lbMeas3->setText(fent(QStringLiteral("MEAS_TOR")) + QStringLiteral(" 3"));
  btnImmedStop->setText(fent(QStringLiteral("IMMED_STOP")));
  btnNormStop->setText(fent(QStringLiteral("NORM_STOP")));
}

void CaliBox::init_self() {
  cnt = 0;
  setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
  connect(btnImmedStop, &QPushButton::clicked, this, [this] { stop(tool_ccmd::CALI_STOP_IMMED); });
  connect(btnNormStop, &QPushButton::clicked, this, [this] { stop(tool_ccmd::CALI_STOP_COUNT); });
  const auto les = entries();
  for (int i = 0; i < 3; ++i) {
    QLineEdit* le = les[i];
    connect(le, &QLineEdit::textChanged, this, [this, le, no = i + 1](const QString& text) {
      mark(le);
      Q_EMIT signal_meas_changed(no, text);
    });
    // Enter moves on to the next entry instead of pressing a button.
    QLineEdit* next = les[(i + 1) % 3];
    connect(le, &QLineEdit::returnPressed, next, [next] { next->setFocus(Qt::TabFocusReason); });
  }
  apply_meas();
}

void CaliBox::expose_self() { update_cnt(); }

void CaliBox::setup_meas(QValidator* validr_, const QString& plh_, const QString& tip_) {
  validr = validr_;
  plh = plh_;
  tip = tip_;
  if (_inited) apply_meas();
}

void CaliBox::apply_meas() {
  for (QLineEdit* le : entries()) {
    le->setValidator(validr);
    le->setPlaceholderText(plh);
    le->setToolTip(tip);
    mark(le);
  }
}

void CaliBox::mark(QLineEdit* le) {
  QString text = le->text();
  int pos = 0;
  const bool ok = text.isEmpty() || !validr || validr->validate(text, pos) == QValidator::Acceptable;
  qtx::refresh_style_prop(le, "valid", ok);
}

void CaliBox::open(int cnt_) {
  BaseDialog::open();
  run_going_ = true;
  lbMsg->setText(fent(QStringLiteral("CURR_RUN_CNT")) + QStringLiteral("："));
  update_cnt(cnt_);
  btnNormStop->setEnabled(true);
  qtx::next_tick([this] { qtx::adjust_and_center(this); }, this);
}

void CaliBox::update_cnt(std::optional<int> cnt_) {
  if (cnt_) cnt = *cnt_;
  if (_inited) lbCnt->setText(QString::number(cnt));
}

void CaliBox::inc_cnt() { update_cnt(cnt + 1); }

void CaliBox::stop(int mode) { Q_EMIT signal_stop(mode); }

void CaliBox::freeze(std::optional<QString> msg, std::optional<int> cnt_) {
  if (!_inited) return;
  if (msg) lbMsg->setText(*msg);
  if (cnt_) lbCnt->setText(QString::number(*cnt_));
  btnNormStop->setEnabled(false);
}

// Any way of hiding the dialog (close, reject, hide) ends its part in the
// run; minimising does not hide it.
void CaliBox::setVisible(bool visible) {
  if (!visible) run_going_ = false;
  BaseDialog::setVisible(visible);
}

// While a run goes on, dismissing the dialog by Escape or by the window
// system would hide the run without stopping the tool; the main window
// closes it itself. Shown without a run, it closes as any dialog does.
void CaliBox::keyPressEvent(QKeyEvent* event) {
  if (run_going_ && event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  BaseDialog::keyPressEvent(event);
}

void CaliBox::closeEvent(QCloseEvent* event) {
  if (run_going_ && event->spontaneous()) {
    event->ignore();
    return;
  }
  BaseDialog::closeEvent(event);
}

#include "views/pwdbox.h"

#include "i18n/lang.h"
#include "qtx/res.h"
#include "qtx/task.h"
#include "views/useracc.h"

PwdBox::PwdBox(QWidget* appwin, UserAcc* acc) : BaseDialog(appwin), acc_(acc ? acc : &useracc()) {}

void PwdBox::open() {
  what_.clear();
  level_ = 0;
  BaseDialog::open();
}

void PwdBox::open_for(const QString& what, int level) {
  what_ = what;
  level_ = level;
  BaseDialog::open();
}

void PwdBox::show_purpose() {
  lbPwdFor->setText(purpose_text());
  lbPwdFor->setVisible(!what_.isEmpty());
}

QString PwdBox::purpose_text() const {
  if (what_.isEmpty()) return {};
  return fent(QStringLiteral("PWD_NEEDS"),
              {{QStringLiteral("what"), fent(what_)}, {QStringLiteral("level"), level_name(level_)}});
}

void PwdBox::retranslate_self() {
  setWindowTitle(fent(QStringLiteral("CONFIRM")));
  lbPwd->setText(fent(QStringLiteral("PLS_PSWD")));
  show_purpose();
  btnConfirm->setText(fent(QStringLiteral("CONFIRM")));
  btnCancel->setText(fent(QStringLiteral("CANCEL")));
}

void PwdBox::init_self() {
  connect(btnCancel, &QPushButton::clicked, this, &PwdBox::reject);
  connect(btnConfirm, &QPushButton::clicked, this, &PwdBox::confirm);
  lePwd->setMaxLength(PWD_MAX_LEN);
  lePwd->setValidator(printable_validator());
  lePwd->setEchoMode(QLineEdit::Password);
  btnConfirm->setDefault(true);
}

void PwdBox::expose_self() {
  show_purpose();
  lePwd->clear();
  lePwd->setFocus(Qt::OtherFocusReason);
}

// A wrong password gives no message: the dialog closes and the level stays.
// The check runs on the worker pool, so the window goes on meanwhile; the
// account state changes only here, on the GUI thread, when the answer is in.
void PwdBox::confirm() {
  if (checking_) return;
  QString pwd = lePwd->text();
  lePwd->clear();       // the entry does not keep the password while closed
  if (pwd.isEmpty()) {  // matches no account
    close();
    return;
  }
  checking_ = true;
  set_busy(true);
  const quint64 round = ++round_;
  auto* task = new SimpTask(
      [match = acc_->matcher(), pwd]() mutable {
        const std::optional<Acc> acc = match(pwd);
        pwd.fill(QChar(u'\0'));
        return acc ? QVariant::fromValue(*acc) : QVariant();
      },
      [this, round](const QVariant& result) { finish_check(round, result); },
      [this, round] { finish_check(round, QVariant()); }, this);
  task->start();
}

void PwdBox::finish_check(quint64 round, const QVariant& result) {
  if (round != round_ || !checking_) return;  // closed meanwhile
  checking_ = false;
  set_busy(false);
  if (result.metaType() == QMetaType::fromType<Acc>()) {
    const Acc acc = result.value<Acc>();
    acc_->grant(acc);
    Q_EMIT signal_confirmed(acc);
  }
  close();
}

void PwdBox::set_busy(bool busy) {
  if (!_inited) return;
  lePwd->setEnabled(!busy);
  btnConfirm->setEnabled(!busy);
}

void PwdBox::done(int r) {
  if (checking_) {
    checking_ = false;
    ++round_;
    set_busy(false);
  }
  BaseDialog::done(r);
}

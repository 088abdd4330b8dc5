#include "views/pwdbox.h"

#include "i18n/lang.h"
#include "qtx/res.h"

PwdBox::PwdBox(QWidget* appwin, UserAcc* acc) : BaseDialog(appwin), acc_(acc ? acc : &useracc()) {}

void PwdBox::open() { BaseDialog::open(); }

void PwdBox::retranslate_self() {
  setWindowTitle(fent(QStringLiteral("CONFIRM")));
  lbPwd->setText(fent(QStringLiteral("PLS_PSWD")));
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
  lePwd->clear();
  lePwd->setFocus(Qt::OtherFocusReason);
}

// A wrong password gives no message: the dialog closes and the level stays.
void PwdBox::confirm() {
  QString pwd = lePwd->text();
  lePwd->clear();  // the entry does not keep the password while closed
  const std::optional<Acc> acc = acc_->check_pwd(pwd);
  pwd.fill(QChar(u'\0'));
  if (acc) Q_EMIT signal_confirmed(*acc);
  close();
}

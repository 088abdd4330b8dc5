#pragma once
// The password dialog: raises the run's access level by an account password.

#include "views/basedialog.h"
#include "views/useracc.h"

#include "ui_pwdbox.h"

// The entry takes no more than this many characters.
inline constexpr int PWD_MAX_LEN = 12;

class PwdBox final : public BaseDialog, public Ui_PwdBox {
  Q_OBJECT
 public:
  // `acc` null: the run's account state `useracc()`.
  explicit PwdBox(QWidget* appwin, UserAcc* acc = nullptr);

  // Opens window-modal with an empty entry that has the keyboard focus.
  void open() override;
  int permit() const { return acc_->permit; }
  UserAcc& accounts() { return *acc_; }

 Q_SIGNALS:
  void signal_confirmed(const Acc& acc);

 protected:
  void setup_form() override { setupUi(this); }
  void retranslate_self() override;
  void init_self() override;
  void expose_self() override;

 private:
  void confirm();
  UserAcc* acc_;
};

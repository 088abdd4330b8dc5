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
  // Opens for one function: under the label it says what the dialog opened
  // for (`what`, a glossary key) and the level that needs.
  void open_for(const QString& what, int level);
  // The line under the label in the current language; empty when opened
  // without a purpose.
  QString purpose_text() const;
  int permit() const { return acc_->permit; }
  UserAcc& accounts() { return *acc_; }
  // A password is being checked on the worker pool; the dialog waits, with
  // its entry and buttons disabled, and closes when the answer is in.
  bool checking() const { return checking_; }
  // Every way of closing ends a check in progress: its answer is dropped.
  void done(int r) override;

 Q_SIGNALS:
  void signal_confirmed(const Acc& acc);

 protected:
  void setup_form() override { setupUi(this); }
  void retranslate_self() override;
  void init_self() override;
  void expose_self() override;

 private:
  void confirm();
  void finish_check(quint64 round, const QVariant& result);
  void set_busy(bool busy);
  void show_purpose();
  UserAcc* acc_;
  QString what_;
  int level_ = 0;
  bool checking_ = false;
  quint64 round_ = 0;  // numbers the checks, so a dropped one is recognised
};

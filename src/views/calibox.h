#pragma once
// The calibration run dialog: the number of the run in progress, three
// measured torques, and the two ways of stopping the run.

#include "views/basedialog.h"

#include "ui_calibox.h"

#include <QPointer>
#include <QString>
#include <QValidator>

#include <array>
#include <optional>

class CaliBox final : public BaseDialog, public Ui_CaliBox {
  Q_OBJECT
 public:
  explicit CaliBox(QWidget* appwin);

  int cnt = 0;
  QPointer<QValidator> validr;
  QString plh;
  QString tip;

  // Validator, placeholder and tooltip of the three measurement entries.
  void setup_meas(QValidator* validr, const QString& plh, const QString& tip);
  // Opens window-modal, counting from `cnt`.
  void open(int cnt);
  void open() override { open(1); }
  void update_cnt(std::optional<int> cnt = std::nullopt);
  void inc_cnt();
  void stop(int mode);
  // Waiting for the end of the run: the normal stop is no longer offered.
  void freeze(std::optional<QString> msg = std::nullopt, std::optional<int> cnt = std::nullopt);
  // From open() until the dialog is closed: the run it watches is going.
  bool run_going() const { return run_going_; }
  void setVisible(bool visible) override;

 Q_SIGNALS:
  void signal_stop(int mode);
  void signal_meas_changed(int no, const QString& text);

 protected:
  void setup_form() override { setupUi(this); }
  void retranslate_self() override;
  void init_self() override;
  void expose_self() override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::array<QLineEdit*, 3> entries() const { return {leMeas1, leMeas2, leMeas3}; }
  void apply_meas();
  void mark(QLineEdit* le);
  bool run_going_ = false;
};

#pragma once
// The report dialog: the operator's name and the reference torque meter
// (its identity and calibration due date) that a certificate prints, as
// remembered for this user; a due date in the past is flagged before the
// certificate is made. Confirming hands the typed values over.

#include "records/certsigner.h"
#include "views/basedialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

class CertInfoBox final : public BaseDialog {
  Q_OBJECT
 public:
  explicit CertInfoBox(QWidget* appwin);

  // Shows the dialog with `s` in its entries.
  void open_with(const records::CertSigner& s);
  // What is typed now; a due date that is no date is invalid.
  records::CertSigner signer() const;
  // Whether the due date entry is empty or a valid date.
  bool due_acceptable() const;

  QLineEdit* leCertOperator = nullptr;
  QLineEdit* leCertMeter = nullptr;
  QLineEdit* leCertMeterDue = nullptr;
  QLabel* lbCertWarn = nullptr;
  QPushButton* btnCertOk = nullptr;
  QPushButton* btnCertCancel = nullptr;

 Q_SIGNALS:
  void signal_confirmed(const records::CertSigner& s);

 protected:
  void setup_form() override;
  void retranslate_self() override;
  void init_self() override;

 private:
  void refresh();
  QList<QLabel*> labels;
};

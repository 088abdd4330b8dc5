/*
 * Lets the user type a certificate's signer details and hands them back through a signal.
 * open_with shows the dialog and fills the entries; an edit of the due date runs refresh, which
 * sets the warning text and the OK button; OK closes the dialog and emits what signer reads. The
 * entries' text is the state, parsed anew at each call of signer, so nothing has to be kept in
 * step with it.
 */
#include "views/certinfobox.h"

#include "i18n/lang.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CertInfoBox::CertInfoBox(QWidget* appwin) : BaseDialog(appwin) { setObjectName(QStringLiteral("dlgCertInfo")); }

void CertInfoBox::setup_form() {
  auto* lay = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  // Labels are appended in the order of these calls, and retranslate_self pairs them with its keys
  // by that index.
  const auto entry = [&](QLineEdit*& le, const char* name) {
    le = new QLineEdit(this);
    le->setObjectName(QString::fromLatin1(name));
    le->setMaxLength(200);
    auto* lb = new QLabel(this);
    labels.append(lb);
    form->addRow(lb, le);
  };
  entry(leCertOperator, "leCertOperator");
  entry(leCertMeter, "leCertMeter");
  entry(leCertMeterDue, "leCertMeterDue");
  // Replaces the general limit of 200: yyyy-MM-dd has exactly 10 characters.
  leCertMeterDue->setMaxLength(10);
  leCertMeterDue->setPlaceholderText(QDate::currentDate().addYears(1).toString(Qt::ISODate));
  lay->addLayout(form);
  lbCertWarn = new QLabel(this);
  lbCertWarn->setObjectName(QStringLiteral("lbCertWarn"));
  lbCertWarn->setStyleSheet(QStringLiteral("color:#b00000;font-weight:bold"));
  lbCertWarn->setWordWrap(true);
  lay->addWidget(lbCertWarn);
  auto* foot = new QHBoxLayout();
  btnCertOk = new QPushButton(this);
  btnCertOk->setObjectName(QStringLiteral("btnCertOk"));
  btnCertCancel = new QPushButton(this);
  btnCertCancel->setObjectName(QStringLiteral("btnCertCancel"));
  foot->addStretch(1);
  foot->addWidget(btnCertOk);
  foot->addWidget(btnCertCancel);
  lay->addLayout(foot);
  resize(520, 220);
}

void CertInfoBox::retranslate_self() {
  setWindowTitle(fent(QStringLiteral("CERT_INFO")));
  const char* const keys[] = {"CERT_OPERATOR", "CERT_METER", "CERT_METER_DUE"};
  // A further entry needs its key at the same position above, or this loop reads past the array.
  for (int i = 0; i < labels.size(); ++i) labels[i]->setText(fent(QString::fromLatin1(keys[i])));
  btnCertOk->setText(fent(QStringLiteral("OK")));
  btnCertCancel->setText(fent(QStringLiteral("CANCEL")));
  // A warning already on show is set again in the new language.
  if (_inited) refresh();
}

void CertInfoBox::init_self() {
  connect(leCertMeterDue, &QLineEdit::textChanged, this, [this] { refresh(); });
  connect(btnCertOk, &QPushButton::clicked, this, [this] {
    if (!due_acceptable()) return;
    // Read before the dialog closes and emitted after it, so a directly connected slot finds the
    // dialog already closed.
    const records::CertSigner s = signer();
    close();
    emit signal_confirmed(s);
  });
  connect(btnCertCancel, &QPushButton::clicked, this, &QDialog::close);
}

void CertInfoBox::open_with(const records::CertSigner& s) {
  show();
  leCertOperator->setText(s.operator_name);
  leCertMeter->setText(s.meter_id);
  leCertMeterDue->setText(s.meter_due.isValid() ? s.meter_due.toString(Qt::ISODate) : QString());
  // Called outright because textChanged stays silent when the text is the same as before, while
  // the outcome also depends on today's date.
  refresh();
}

records::CertSigner CertInfoBox::signer() const {
  records::CertSigner s;
  if (!leCertOperator) return s;
  s.operator_name = leCertOperator->text().trimmed();
  s.meter_id = leCertMeter->text().trimmed();
  // Text such as 2025-02-30 gives an invalid QDate, just as an empty entry does; due_acceptable
  // tells the two apart.
  s.meter_due = QDate::fromString(leCertMeterDue->text().trimmed(), Qt::ISODate);
  return s;
}

bool CertInfoBox::due_acceptable() const {
  const QString t = leCertMeterDue->text().trimmed();
  return t.isEmpty() || QDate::fromString(t, Qt::ISODate).isValid();
}

void CertInfoBox::refresh() {
  const records::CertSigner s = signer();
  // An unreadable date blocks OK, a past one is merely flagged. A meter due today is not overdue,
  // as the comparison is strict.
  if (!due_acceptable()) lbCertWarn->setText(fent(QStringLiteral("CERT_DUE_BAD")));
  else if (s.meter_due.isValid() && s.meter_due < QDate::currentDate())
    lbCertWarn->setText(
        fent(QStringLiteral("CERT_METER_OVERDUE"), {{QStringLiteral("value"), s.meter_due.toString(Qt::ISODate)}}));
  else lbCertWarn->clear();
  btnCertOk->setEnabled(due_acceptable());
}

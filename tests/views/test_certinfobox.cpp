// The report dialog: opens with what was remembered, hands over what is
// typed, flags a meter whose calibration has expired, and refuses a due
// date that is no date.

#include "i18n/lang.h"
#include "support/testmain.h"
#include "views/certinfobox.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

class TestCertInfoBox : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }

  void typed_values_handed_over() {
    QWidget win;
    CertInfoBox box(&win);
    // The due date lies far ahead so that the warning stays empty whatever day the test runs.
    box.open_with({QStringLiteral("Lin Mei"), QStringLiteral("TM-0815"), QDate(2099, 1, 31)});
    QCOMPARE(box.leCertMeterDue->text(), QStringLiteral("2099-01-31"));
    QVERIFY(box.lbCertWarn->text().isEmpty());
    QSignalSpy confirmed(&box, &CertInfoBox::signal_confirmed);
    // Blanks on both sides: the operator's name must come out trimmed, while the meter fields
    // nobody touched come back as they were opened.
    box.leCertOperator->setText(QStringLiteral("  Chen Wei "));
    box.btnCertOk->click();
    QCOMPARE(confirmed.size(), 1);
    // value() gives a default CertSigner when the argument holds another type, so the comparisons
    // below would fail on a wrong signal payload too.
    const auto s = confirmed[0][0].value<records::CertSigner>();
    QCOMPARE(s.operator_name, QStringLiteral("Chen Wei"));
    QCOMPARE(s.meter_id, QStringLiteral("TM-0815"));
    QCOMPARE(s.meter_due, QDate(2099, 1, 31));
    QVERIFY(!box.isVisible());
  }

  void due_date_checked_data() {
    QTest::addColumn<QString>("due");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("warned");
    QTest::newRow("later") << "2099-12-31" << true << false;
    // An expired calibration only warns: OK stays enabled.
    QTest::newRow("expired") << "2020-01-01" << true << true;
    QTest::newRow("empty") << "" << true << false;
    // The form is right but February has no 30th, so the entry must be refused as firmly as plain
    // words are.
    QTest::newRow("no date") << "2027-02-30" << false << true;
    QTest::newRow("words") << "next June" << false << true;
  }
  void due_date_checked() {
    QFETCH(QString, due);
    QFETCH(bool, ok);
    QFETCH(bool, warned);
    QWidget win;
    CertInfoBox box(&win);
    box.open_with({});
    box.leCertMeterDue->setText(due);
    // Nothing is clicked after the text is set, so the button and the warning must follow the text
    // change by themselves.
    QCOMPARE(box.btnCertOk->isEnabled(), ok);
    QCOMPARE(!box.lbCertWarn->text().isEmpty(), warned);
    if (due == QLatin1String("2020-01-01")) QVERIFY(box.lbCertWarn->text().contains(QStringLiteral("2020-01-01")));
  }
};

VANTOR_TEST(TestCertInfoBox)
#include "test_certinfobox.moc"

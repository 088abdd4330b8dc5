#include "qtx/res.h"
#include "support/testmain.h"
#include "views/meastors.h"

#include <QTest>

namespace {

// The dialog of the main window: four points from number 4, three decimals.
struct Fixture {
  // The order of the members matters: dlg is built last and destroyed first. It is a child of win,
  // which would otherwise delete it as a child although it is a member, and it uses the validator
  // and the list above it.
  QWidget win;
  QStdFloatValidator validr{0.8, 12.0, 3};
  QList<MeasTors::Recs> handed_back;
  MeasTors dlg{&win, 4, QStringLiteral("%.03f"), [this](const MeasTors::Recs& r) { handed_back << r; }};
  explicit Fixture(int grps = 2) { dlg.setup(grps, &validr, QStringLiteral("0.8 ~ 12"), QStringLiteral("tip")); }
};

}  // namespace

class TestMeasTors : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void groups_follow_the_series() {
    Fixture f(2);
    f.dlg.open({});
    QVERIFY(f.dlg.gb1->isEnabled() && f.dlg.gb2->isEnabled());
    for (QGroupBox* gb : {f.dlg.gb3, f.dlg.gb4, f.dlg.gb5, f.dlg.gb8}) QVERIFY(!gb->isEnabled());
    QCOMPARE(f.dlg.gb1->title(), QStringLiteral("Cal. No. 4"));
    QCOMPARE(f.dlg.gb2->title(), QStringLiteral("Cal. No. 3"));
    // Disabled groups keep their point number while there is one.
    QCOMPARE(f.dlg.gb3->title(), QStringLiteral("Cal. No. 2"));
    QCOMPARE(f.dlg.gb4->title(), QStringLiteral("Cal. No. 1"));
    // Below point 1 there is no calibration point: no number (not 0 to -3).
    for (QGroupBox* gb : {f.dlg.gb5, f.dlg.gb6, f.dlg.gb7, f.dlg.gb8}) QCOMPARE(gb->title(), QString());
    QCOMPARE(f.dlg.lbMeas23->text(), QStringLiteral("Meas. 3"));
    QCOMPARE(f.dlg.lbAvg1->text(), QStringLiteral("Avg."));
    QCOMPARE(f.dlg.leAvg1->placeholderText(), QStringLiteral("Torque"));
    QCOMPARE(f.dlg.btnClear->text(), QStringLiteral("Clear"));
    QCOMPARE(f.dlg.btnUpdate->text(), QStringLiteral("Update"));
    QCOMPARE(f.dlg.windowTitle(), QStringLiteral("Calibration Measured Torques"));
    QCOMPARE(f.dlg.leMeas11->placeholderText(), QStringLiteral("0.8 ~ 12"));
    QCOMPARE(f.dlg.leAdc12->placeholderText(), QStringLiteral("Adc2"));
    QCOMPARE(f.dlg.leAvgAdc1->placeholderText(), QStringLiteral("Adc"));
    QCOMPARE(f.dlg.leMeas31->placeholderText(), QString());
    QCOMPARE(f.dlg.leMeas31->validator(), nullptr);
    QVERIFY(f.dlg.leAvg1->isReadOnly() && f.dlg.leAvgAdc1->isReadOnly());
    f.dlg.btnUpdate->click();
    QCOMPARE(f.handed_back.size(), 1);
    QCOMPARE(f.handed_back[0].size(), 2);
    QVERIFY(!f.dlg.isVisible());
  }

  void means_data() {
    QTest::addColumn<QStringList>("tors");
    QTest::addColumn<QStringList>("adcs");
    QTest::addColumn<QString>("tor_mean");
    QTest::addColumn<QString>("adc_mean");
    // Empty entries are left out of the count: (1.000 + 2.000) / 2 = 1.500. The ADC mean is cut to
    // a whole number, (100 + 101) / 2 = 100.5 giving 100.
    QTest::newRow("gap") << QStringList{"1.000", "", "2.000"} << QStringList{"100", "101", ""} << "1.500"
                         << "100";
    // The mean is 1.0015, a tie in decimal. The nearest double lies slightly above it, so three
    // decimals give 1.002.
    QTest::newRow("half up") << QStringList{"1.001", "1.002", ""} << QStringList{"", "", "7"} << "1.002"
                             << "7";
    // The mean 2.3455 looks like the same tie, but its nearest double lies slightly below, hence
    // 2.345. The ADC mean 5 / 3 gives 1, not 2.
    QTest::newRow("half down") << QStringList{"2.345", "2.346", ""} << QStringList{"1", "2", "2"} << "2.345"
                               << "1";
    QTest::newRow("empty") << QStringList{"", "", ""} << QStringList{"", "", ""} << ""
                           << "";
    // 3.001 / 3 = 1.00033 shows as 1.000. The ADC mean of -3.5 becomes -4: whole means go down,
    // not towards zero.
    QTest::newRow("thirds") << QStringList{"1", "1", "1.001"} << QStringList{"-3", "-4", ""} << "1.000"
                            << "-4";
    // One bad entry spoils the mean of its kind, even beside a good one: 99 is above 12, and "12a"
    // is no number.
    QTest::newRow("out of range") << QStringList{"1.000", "99", ""} << QStringList{"12a", "1", ""} << "Error"
                                  << "Error";
    // "1.5" is a number but not a whole one, which is enough for an error on the ADC side.
    QTest::newRow("not a number") << QStringList{"abc", "", ""} << QStringList{"1.5", "", ""} << "Error"
                                  << "Error";
  }
  void means() {
    QFETCH(QStringList, tors);
    QFETCH(QStringList, adcs);
    QFETCH(QString, tor_mean);
    QFETCH(QString, adc_mean);
    Fixture f(2);
    // The two lists joined make the six texts of one record, torques first.
    f.dlg.open({tors + adcs});
    QCOMPARE(f.dlg.leAvg1->text(), tor_mean);
    QCOMPARE(f.dlg.leAvgAdc1->text(), adc_mean);
    const QList<QLineEdit*> tor_les{f.dlg.leMeas11, f.dlg.leMeas12, f.dlg.leMeas13};
    for (int i = 0; i < 3; ++i) {
      // In the rows that expect "Error", "1.000" is the only acceptable torque text, so any other
      // filled entry must be marked as not valid.
      const bool bad = tor_mean == QLatin1String("Error") && !tors[i].isEmpty() && tors[i] != QLatin1String("1.000");
      QCOMPARE(tor_les[i]->property("valid").toBool(), !bad);
    }
    // Typed texts change the mean too.
    f.dlg.leMeas21->setText(QStringLiteral("3.000"));
    QCOMPARE(f.dlg.leAvg2->text(), QStringLiteral("3.000"));
  }

  // A new list given while the dialog is up is what it shows and hands back.
  void open_while_up_fills_the_new_list() {
    Fixture f(1);
    f.dlg.open({{"1.000", "", "", "", "", ""}});
    // Opened again without closing in between; the first list must leave no trace in the entries
    // or in what Update returns.
    f.dlg.open({{"2.000", "", "", "50", "", ""}});
    QCOMPARE(f.dlg.leMeas11->text(), QStringLiteral("2.000"));
    QCOMPARE(f.dlg.leAvgAdc1->text(), QStringLiteral("50"));
    f.dlg.btnUpdate->click();
    QCOMPARE(f.handed_back[0], (MeasTors::Recs{{"2.000", "", "", "50", "", ""}}));
  }

  void unacceptable_texts_go_back_as_typed() {
    Fixture f(1);
    // "99" is out of range and "12a" is not a number. Both are marked, yet Update gives them back
    // unchanged and in their places.
    f.dlg.open({{"1.000", "99", "", "12a", "", "4"}});
    QVERIFY(!f.dlg.leMeas12->property("valid").toBool());
    QVERIFY(!f.dlg.leAdc11->property("valid").toBool());
    f.dlg.btnUpdate->click();
    QCOMPARE(f.handed_back[0], (MeasTors::Recs{{"1.000", "99", "", "12a", "", "4"}}));
  }

  void clear_hands_nothing_back_until_update() {
    Fixture f(2);
    const MeasTors::Recs recs{{"1.000", "1.100", "", "100", "", ""}, {"2.000", "", "", "", "", ""}};
    f.dlg.open(recs);
    f.dlg.btnClear->click();
    QVERIFY(f.dlg.isVisible());
    QCOMPARE(f.dlg.leMeas11->text(), QString());
    QCOMPARE(f.dlg.leAvg1->text(), QString());
    // Closing without Update calls nothing back, so the emptied entries are lost and the caller's
    // list stays as it was.
    f.dlg.close();
    QVERIFY(f.handed_back.isEmpty());
    f.dlg.open(recs);  // filled from the window's list again
    QCOMPARE(f.dlg.leMeas12->text(), QStringLiteral("1.100"));
    f.dlg.btnClear->click();
    f.dlg.btnUpdate->click();
    QCOMPARE(f.handed_back.size(), 1);
    // After Clear the result is one record of six empty texts for each group, not an empty list.
    QCOMPARE(f.handed_back[0], (MeasTors::Recs{QStringList(6, QString()), QStringList(6, QString())}));
  }

  void setup_before_the_first_opening_applies_when_opened() {
    Fixture f(1);
    QStdFloatValidator newer(0.5, 3.0, 3);
    // Replaces the setup made by the Fixture while the dialog has no widgets yet; open has to
    // build them from these later values.
    f.dlg.setup(3, &newer, QStringLiteral("0.5 ~ 3"), QStringLiteral("t"));
    QVERIFY(!f.dlg._inited);  // nothing built yet
    QVERIFY(!f.dlg.findChild<QGroupBox*>());
    // 4.000 would pass the Fixture's limit of 12, so the error in group 3 shows that the newer
    // validator is the one in use. The empty middle record must read as six empty entries.
    f.dlg.open({{"2.500", "", "", "", "", ""}, {}, {"4.000", "", "", "", "", ""}});
    QVERIFY(f.dlg.gb3->isEnabled() && !f.dlg.gb4->isEnabled());
    QCOMPARE(f.dlg.leMeas31->validator(), &newer);
    QCOMPARE(f.dlg.leAvg1->text(), QStringLiteral("2.500"));
    QCOMPARE(f.dlg.leAvg3->text(), QStringLiteral("Error"));  // 4.000 is above 3
    QCOMPARE(f.dlg.leMeas21->text(), QString());              // a short record
  }

  // Enter in an entry must not press Clear (the first button): it moves on.
  void enter_moves_to_the_next_entry() {
    Fixture f(1);
    f.dlg.open({{"1.000", "", "", "", "", ""}});
    f.dlg.leMeas11->setFocus();
    QTest::keyClick(f.dlg.leMeas11, Qt::Key_Return);
    QCOMPARE(f.dlg.leMeas11->text(), QStringLiteral("1.000"));
    // The order goes across from the torque to the ADC value of the same reading, not on to
    // leMeas12.
    QCOMPARE(f.dlg.focusWidget(), f.dlg.leAdc11);
    QVERIFY(f.dlg.isVisible());
    QVERIFY(f.handed_back.isEmpty());
  }

  void decimal_mean_is_exact_data() {
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<double>("want");
    // Texts with one and two decimals are mixed: (-1.5 + 0.25) / 2 = -0.625.
    QTest::newRow("signs") << QStringList{"-1.5", "0.25"} << -0.625;
    QTest::newRow("scales") << QStringList{"0.1", "0.2", "0.3"} << 0.2;
    QTest::newRow("integers") << QStringList{"7"} << 7.0;
    // A missing integer part and a leading plus are both accepted: (0.5 + 1.5) / 2 = 1.
    QTest::newRow("no int part") << QStringList{".5", "+1.5"} << 1.0;
  }
  void decimal_mean_is_exact() {
    QFETCH(QStringList, texts);
    QFETCH(double, want);
    const auto got = decimal_mean(texts);
    // A failed QVERIFY leaves the function, so the value below is read only if there is one.
    QVERIFY(got.has_value());
    QCOMPARE(*got, want);
  }

  void number_parsers_refuse_other_texts() {
    QVERIFY(!decimal_mean({QStringLiteral("1e3")}));
    QVERIFY(!decimal_mean({QStringLiteral(".")}));
    // No texts give no mean, rather than 0 or a division by zero.
    QVERIFY(!decimal_mean({}));
    QVERIFY(!whole_mean({QStringLiteral("1.0")}));
    // Twenty digits do not fit in 64 bits; such a text is refused instead of wrapping round.
    QVERIFY(!whole_mean({QStringLiteral("99999999999999999999")}));
    // 5.5 goes down to 5. A refused text would turn into 0 here and fail the comparison.
    QCOMPARE(whole_mean({QStringLiteral("+5"), QStringLiteral("6")}).value_or(0), 5);
    QCOMPARE(pattern_decimals(QStringLiteral("%.03f")), 3);
    QCOMPARE(pattern_decimals(QStringLiteral("%.2f")), 2);
    // A pattern that names no decimals falls back to 3.
    QCOMPARE(pattern_decimals(QStringLiteral("%s")), 3);
  }
};
VANTOR_TEST(TestMeasTors)
#include "test_meastors.moc"

// The history dialog on a query of its own: the table and the count of
// skipped lines, the filter handed to the query as typed, and the export:
// cancelled, a name without ".csv", what is shown with its headers, and a
// failed write told as such.

#include "i18n/lang.h"
#include "support/testmain.h"
#include "views/histbox.h"

#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace {

// The dialog's hooks are set to lambdas that capture this and record what they are given, so a
// test reads the outcome from the Rig itself. It has to stay where it was built, since the lambdas
// point back into it.
struct Rig {
  HistBox box{nullptr};
  QList<HistQuery> asked;
  QString path;
  QList<QStringList> written;
  QString written_to;
  bool write_ok = true;
  QList<std::pair<bool, QString>> told;

  Rig() {
    box.query = [this](const HistQuery& q) {
      asked.append(q);
      HistTable t;
      t.headers = {QStringLiteral("Time"), QStringLiteral("Serial No")};
      // A case-sensitive prefix match: "A" keeps A1 and A3, "B" keeps B2, and an empty filter
      // keeps all three.
      for (const QString& sn : {QStringLiteral("A1"), QStringLiteral("B2"), QStringLiteral("A3")})
        if (q.sn.isEmpty() || sn.startsWith(q.sn)) t.rows.append({QStringLiteral("2026-01-01 10:00:00"), sn});
      // Fixed whatever the filter, so the info label has to take this count from the answer and
      // not work it out from the rows.
      t.skipped = 2;
      t.oldest = QDate(2025, 12, 1);
      return t;
    };
    box.choose_csv_path = [this] { return path; };
    box.export_csv = [this](const QString& p, const QList<QStringList>& rows, QString* error) {
      written_to = p;
      written = rows;
      // The text is set only on failure, and the export test looks for it in the message told.
      if (!write_ok) *error = QStringLiteral("disk full");
      return write_ok;
    };
    box.tell = [this](bool ok, const QString& text) { told.append({ok, text}); };
  }
};

}  // namespace

class TestHistBox : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // QtTest runs this once before the first test, so the language is set before any box is built.
  void initTestCase() { current_lang().setup(0); }

  void table_and_filter() {
    Rig r;
    r.box.show();
    QCOMPARE(r.box.deHistFrom->date(), QDate(2025, 12, 1));  // the oldest line
    QCOMPARE(r.box.deHistTo->date(), QDate::currentDate());
    QCOMPARE(r.box.tbHist->rowCount(), 3);
    QCOMPARE(r.box.tbHist->horizontalHeaderItem(1)->text(), QStringLiteral("Serial No"));
    QCOMPARE(r.box.lbHistInfo->text(), QStringLiteral("3 entries · 2 damaged lines skipped"));
    // Setting the text is enough to ask again, with no button and no wait; the blanks around "A"
    // are gone by the time the query gets it.
    r.box.leHistSn->setText(QStringLiteral(" A "));
    QCOMPARE(r.asked.last().sn, QStringLiteral("A"));
    QCOMPARE(r.asked.last().from, QDate(2025, 12, 1));
    QCOMPARE(r.box.tbHist->rowCount(), 2);
    // With A1 and A3 left, the second row is A3: the table was refilled, not just shortened.
    QCOMPARE(r.box.tbHist->item(1, 1)->text(), QStringLiteral("A3"));
    r.box.deHistTo->setDate(QDate(2026, 1, 2));
    QCOMPARE(r.asked.last().to, QDate(2026, 1, 2));
  }

  void csv_export_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("ok");
    // The path expected at the writer. Empty means that nothing is written and nothing is told.
    QTest::addColumn<QString>("file");
    QTest::newRow("cancelled") << QString() << true << QString();
    QTest::newRow("name without .csv") << QStringLiteral("/x/out") << true << QStringLiteral("/x/out.csv");
    // The ending is recognised in either case, so this name must not become "out.CSV.csv".
    QTest::newRow("name with .CSV") << QStringLiteral("/x/out.CSV") << true << QStringLiteral("/x/out.CSV");
    QTest::newRow("write failed") << QStringLiteral("/x/out.csv") << false << QStringLiteral("/x/out.csv");
  }
  void csv_export() {
    QFETCH(QString, chosen);
    QFETCH(bool, ok);
    QFETCH(QString, file);
    Rig r;
    r.path = chosen;
    r.write_ok = ok;
    r.box.show();
    // Narrows three rows to one, so an export of the whole history would differ from an export of
    // the rows shown.
    r.box.leHistSn->setText(QStringLiteral("B"));
    r.box.btnHistExport->click();
    // Holds for the failed write too, because the hook notes the path before it looks at write_ok.
    QCOMPARE(r.written_to, file);
    if (file.isEmpty()) {
      QVERIFY(r.told.isEmpty());
      return;
    }
    // The rows shown, headers first.
    QCOMPARE(r.written, (QList<QStringList>{{"Time", "Serial No"}, {"2026-01-01 10:00:00", "B2"}}));
    QCOMPARE(r.told.size(), 1);
    QCOMPARE(r.told[0].first, ok);
    // Two lists are written but one entry is counted: the header line is left out of the number.
    QVERIFY(r.told[0].second.contains(ok ? QStringLiteral("1 entries exported") : QStringLiteral("disk full")));
  }
};

VANTOR_TEST(TestHistBox)
#include "test_histbox.moc"

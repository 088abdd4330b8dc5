// The history dialog over the records store: the paged table, the filter
// as typed, the proposed file name, and the export that asks before it
// replaces the file it really writes (the name with ".csv" added).

#include "i18n/lang.h"
#include "qtx/celltext.h"
#include "records/histview.h"
#include "records/store.h"
#include "support/testmain.h"
#include "views/histbox.h"

#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace records;

namespace {

// Entries lie n minutes after a fixed start, so each has its own time and the data is the same on
// every run.
HistoryEntry entry(const QString& sn, int n) {
  HistoryEntry e;
  e.time = QDateTime(QDate(2026, 2, 1), QTime(9, 0)).addSecs(n * 60);
  e.sn = sn;
  e.op = QString::fromLatin1(HIST_OP_FACTORY_RESET);
  e.result = QString::fromLatin1(HIST_RES_CONFIRMED);
  return e;
}

// A file that cannot be opened reads as empty, so a comparison with expected content fails instead
// of passing unnoticed.
QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestHistBoxStore : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  // Shared by the tests, which only read from it. It is closed in cleanupTestCase(), while its
  // directory still exists.
  std::unique_ptr<Store> store;

 private Q_SLOTS:
  void initTestCase() {
    StoreConfig c;
    c.dir = dir.path();
    c.bench = QStringLiteral("bench-d");
    store = Store::open(c);
    QVERIFY(store);
    // Every fifth entry gets a serial number with a slash, X/0, X/5 and so on up to X/245, which
    // makes 50 of the 250.
    for (int i = 0; i < 250; ++i)
      QVERIFY(store->record(entry(i % 5 ? QStringLiteral("AB%1").arg(i) : QStringLiteral("X/%1").arg(i), i)));
  }
  void cleanupTestCase() { store.reset(); }

  void table_and_filter() {
    HistBox box(nullptr);
    box.use_store(store.get());
    // The spy exists before the dialog is shown, so the first page cannot arrive unseen.
    QSignalSpy loaded(box.model, &HistModel::page_loaded);
    box.show();
    QVERIFY(loaded.wait(10000));
    QVERIFY(box.tvHist->isVisible());
    QVERIFY(!box.tbHist->isVisible());
    QCOMPARE(box.tvHist->model(), box.model);
    QCOMPARE(box.model->rowCount(), HistModel::PAGE_ROWS);
    QVERIFY2(box.lbHistInfo->text().contains(QStringLiteral("this bench")), qPrintable(box.lbHistInfo->text()));
    QVERIFY(box.lbHistInfo->text().contains(QStringLiteral("more as you scroll")));
    QVERIFY(!box.model->filter().from.isValid());                   // opens on the whole history
    QCOMPARE(box.deHistFrom->text(), QStringLiteral("the first"));  // says so, not a date of long ago
    box.leHistSn->setText(QStringLiteral("x/"));
    QVERIFY(loaded.wait(10000));
    // The lower-case filter has to find the 50 serial numbers that begin with a capital X.
    QCOMPARE(box.model->rowCount(), 50);
    QCOMPARE(box.model->filter().sn, QStringLiteral("x/"));
    QVERIFY(box.lbHistInfo->text().startsWith(QStringLiteral("50 ")));
    // The proposed name: the filter's serial number in safe characters.
    const QString proposed = box.proposed_csv_path();
    // The slash becomes an underscore and a second one separates the next part of the name, hence
    // two in a row.
    QVERIFY2(QFileInfo(proposed).fileName().startsWith(QStringLiteral("history_x__")), qPrintable(proposed));
    QVERIFY(proposed.endsWith(QStringLiteral(".csv")));
  }

  void fitted_widths_data() {
    QTest::addColumn<QList<int>>("want");
    QTest::addColumn<QList<int>>("least");
    QTest::addColumn<int>("room");
    QTest::addColumn<QList<bool>>("keep");
    QTest::addColumn<QList<int>>("widths");
    // The wanted widths add up to 490, and the 110 left over are not shared out.
    QTest::newRow("all fit") << QList<int>{180, 60, 250} << QList<int>{50, 50, 50} << 600 << QList<bool>{}
                             << QList<int>{180, 60, 250};
    // Only the widest column shrinks: 420 less the 60 of the middle one leaves 360, so 180 each,
    // which the first column wants anyway.
    QTest::newRow("the widest give way") << QList<int>{180, 60, 250} << QList<int>{50, 50, 50} << 420 << QList<bool>{}
                                         << QList<int>{180, 60, 180};
    QTest::newRow("two cut to one width")
        << QList<int>{180, 60, 250} << QList<int>{50, 50, 50} << 360 << QList<bool>{} << QList<int>{150, 60, 150};
    // The middle column is raised from 60 to its header's 90, and the other two share the
    // remaining 110.
    QTest::newRow("never below the header")
        << QList<int>{180, 60, 250} << QList<int>{50, 90, 50} << 200 << QList<bool>{} << QList<int>{55, 90, 55};
    // The least widths win over the room: 250 are used although only 100 are there.
    QTest::newRow("headers alone too wide")
        << QList<int>{180, 100} << QList<int>{150, 100} << 100 << QList<bool>{} << QList<int>{150, 100};
    // The time, serial number, operation and result stay whole.
    QTest::newRow("kept columns whole") << QList<int>{150, 140, 300} << QList<int>{50, 50, 50} << 400
                                        << QList<bool>{true, false, false} << QList<int>{150, 125, 125};
    // The kept column takes 150 of the 200. The others would get 25 each but stop at their least
    // width of 90, so the total runs to 330.
    QTest::newRow("kept ones whole past the room") << QList<int>{150, 140, 300} << QList<int>{50, 90, 90} << 200
                                                   << QList<bool>{true, false, false} << QList<int>{150, 90, 90};
  }

  void fitted_widths() {
    QFETCH(QList<int>, want);
    QFETCH(QList<int>, least);
    QFETCH(int, room);
    QFETCH(QList<bool>, keep);
    QFETCH(QList<int>, widths);
    // The leading colons are needed because the test method has the same name and would hide the
    // free function.
    QCOMPARE(::fitted_widths(want, least, room, keep), widths);
  }

  // The columns fit the first page's texts, once: on a wide screen its
  // times, serial numbers, operations and results shown whole, the widths
  // kept as the next page comes in; in a narrow dialog those still whole,
  // the others cut to their headers, the table scrolling sideways.
  void columns_fit_the_first_rows_data() {
    QTest::addColumn<int>("width");
    QTest::newRow("full-HD") << 1900;
    QTest::newRow("narrow") << 700;
  }
  void columns_fit_the_first_rows() {
    QFETCH(int, width);
    HistBox box(nullptr);
    box.use_store(store.get());
    QSignalSpy loaded(box.model, &HistModel::page_loaded);
    box.show();
    // The size is set before the first page arrives, because the widths are fitted once, when it
    // does.
    box.resize(width, 500);
    QVERIFY(loaded.wait(10000));
    auto* cells = qobject_cast<CellTextDelegate*>(box.tvHist->itemDelegate());
    QVERIFY(cells);
    QHeaderView* header = box.tvHist->horizontalHeader();
    // Item views leave the focus frame margin plus one pixel on each side of a text, so the room
    // for the text is the column width less both.
    const int margin = 2 * (box.tvHist->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, box.tvHist) + 1);
    QList<int> widths;
    int sum = 0;
    for (int c = 0; c < HCOL_COUNT; ++c) {
      widths << box.tvHist->columnWidth(c);
      // The last column is left out: if the columns before it are already wider than the viewport,
      // the table must scroll whatever the last one measures.
      if (c + 1 < HCOL_COUNT) sum += widths.back();
      QVERIFY2(widths.back() >= header->sectionSizeHint(c), qPrintable(QString::number(c)));
    }
    // The time, serial number, operation and result whole at any width.
    for (int c : {HCOL_TIME, HCOL_SN, HCOL_OP, HCOL_RESULT})
      for (int r = 0; r < box.model->rowCount(); ++r) {
        const QString text = box.model->data(box.model->index(r, c)).toString();
        // shown_text() gives the text as it fits into that width, so getting it back unchanged
        // means that nothing was cut off.
        QCOMPARE(cells->shown_text(text, box.tvHist->font(), widths[c] - margin), text);
      }
    if (width < 1000) {
      // The others gave way to their headers, and the table scrolls sideways to them.
      for (int c : {HCOL_MAC, HCOL_CID, HCOL_FIRMWARE})
        QCOMPARE(widths[c], std::max(header->sectionSizeHint(c), box.tvHist->horizontalHeader()->minimumSectionSize()));
      QVERIFY(sum > box.tvHist->viewport()->width());
      QVERIFY(box.tvHist->horizontalScrollBar()->maximum() > 0);
    }
    // Asks for the second page as scrolling would. It completes the 250 rows and must not move any
    // column.
    box.model->fetchMore({});
    QVERIFY(loaded.wait(10000));
    QCOMPARE(box.model->rowCount(), 250);
    for (int c = 0; c + 1 < HCOL_COUNT; ++c) QCOMPARE(box.tvHist->columnWidth(c), widths[c]);
  }

  void export_asks_before_replacing() {
    HistBox box(nullptr);
    box.use_store(store.get());
    QSignalSpy loaded(box.model, &HistModel::page_loaded);
    box.show();
    QVERIFY(loaded.wait(10000));
    const QString chosen = QDir(dir.path()).filePath(QStringLiteral("out"));  // the chooser's name
    const QString real = chosen + QStringLiteral(".csv");
    // The directory is shared with the other tests, so a file left there is removed first.
    QFile::remove(real);
    {
      // The scope closes the file, so its content is on disk before the export looks at it.
      QFile f(real);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("keep me");
    }
    QStringList asked;
    bool answer = false;
    QList<std::pair<bool, QString>> told;
    box.choose_csv_path = [&] { return chosen; };
    box.confirm_overwrite = [&](const QString& p) {
      asked << p;
      return answer;
    };
    box.tell = [&](bool ok, const QString& text) { told.append({ok, text}); };
    box.export_shown();
    // The question must name the file that would be replaced, not the name without its extension
    // that the chooser gave.
    QCOMPARE(asked, QStringList{real});
    // The export has a thread of its own, so a wrongly started one gets a moment to do its damage
    // before the file is checked.
    QTest::qWait(100);
    QCOMPARE(read_all(real), QByteArray("keep me"));
    QVERIFY(told.isEmpty());

    answer = true;
    box.export_shown();
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 20000);
    QVERIFY2(told[0].first, qPrintable(told[0].second));
    QVERIFY(told[0].second.contains(QStringLiteral("250")));
    const QByteArray csv = read_all(real);
    // One header line and 250 rows, each with its line end. The table has loaded only its first
    // page here, so the export must read the store and not the table.
    QCOMPARE(csv.count("\r\n"), 251);
  }

  // The export runs on a thread of its own: its texts are those of the
  // language it was asked in, every row of them, whatever language the
  // window takes meanwhile.
  void export_keeps_the_language_it_was_asked_in() {
    QTemporaryDir here;
    StoreConfig c;
    c.dir = here.path();
    c.bench = QStringLiteral("bench-l");
    // A store of its own keeps these rows out of the shared one, whose counts the other tests rely
    // on.
    auto big = Store::open(c);
    QVERIFY(big);
    // Enough rows that the export should still be at work when the language changes.
    constexpr int ROWS = 6000;
    for (int i = 0; i < ROWS; ++i) QVERIFY(big->record(entry(QStringLiteral("LG%1").arg(i), i)));
    // A failing check returns from the test at once, and the guard still sets the language back
    // for the tests that follow.
    const auto reset = qScopeGuard([] { current_lang().setup(0); });
    current_lang().setup(0);
    const QString en = fent(QStringLiteral("HIST_OP_FACTORY_RESET"));
    current_lang().setup(1);
    const QString zh = fent(QStringLiteral("HIST_OP_FACTORY_RESET"));
    // If both languages had the same text, the check of the rows at the end would prove nothing.
    QVERIFY(zh != en);

    HistBox box(nullptr);
    box.use_store(big.get());
    QSignalSpy loaded(box.model, &HistModel::page_loaded);
    box.show();
    QVERIFY(loaded.wait(10000));
    const QString path = QDir(here.path()).filePath(QStringLiteral("zh.csv"));
    QList<std::pair<bool, QString>> told;
    box.choose_csv_path = [&] { return path; };
    box.confirm_overwrite = [](const QString&) { return true; };
    box.tell = [&](bool ok, const QString& text) { told.append({ok, text}); };
    box.export_shown();
    current_lang().setup(0);  // while the export runs
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 60000);
    QVERIFY2(told[0].first, qPrintable(told[0].second));
    // The text ends with a line end, so splitting leaves an empty last piece, which is skipped to
    // get the true number of lines.
    const QStringList lines = QString::fromUtf8(read_all(path)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), ROWS + 1);
    QVERIFY2(lines.first().contains(QStringLiteral("序號")), qPrintable(lines.first()));
    // Row 0 is the header, checked above. Each data row must have the Chinese text and not the
    // English one, so a switch halfway through would show.
    for (int i = 1; i < lines.size(); ++i)
      QVERIFY2(lines[i].contains(zh) && !lines[i].contains(en), qPrintable(QString::number(i) + lines[i]));
  }
};
VANTOR_TEST(TestHistBoxStore)
#include "test_histbox_store.moc"

// The history view over the store: pages fetched as the view scrolls, a new
// filter dropping the answer of the one before, the texts of a row
// (operations in full, what was sent readable, a sent row waiting), and the
// CSV export streamed from the store with formula cells made text.

#include "i18n/lang.h"
#include "records/histview.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace records;

namespace {

// The n is minutes after 08:00 on 1 January 2026, so a higher n is a later entry: entry(sn, 449)
// falls at 15:29. Model, parameters and the confirmed result are the same for each call, so a test
// that needs something else changes it on the returned entry.
HistoryEntry entry(const QString& sn, int n, const char* op = HIST_OP_CNT_WRITE) {
  HistoryEntry e;
  e.time = QDateTime(QDate(2026, 1, 1), QTime(8, 0)).addSecs(60 * n);
  e.sn = sn;
  e.model = QStringLiteral("VT-12");
  e.op = QString::fromLatin1(op);
  e.params = ojson{{"Total_Trq_Cnt", 10}, {"Total_Cnt", 20}};
  e.result = QString::fromLatin1(HIST_RES_CONFIRMED);
  return e;
}

// Only the folder and the bench name are set and the rest of StoreConfig keeps its defaults; the
// tests expect Source::Local from such a store. The caller declares the temporary folder before
// the store, so that the store is destroyed first and its folder is still there. The pointer can
// be null and is checked before use.
std::unique_ptr<Store> open_store(const QTemporaryDir& dir) {
  StoreConfig c;
  c.dir = dir.path();
  c.bench = QStringLiteral("bench-v");
  return Store::open(c);
}

// An idle model answers true at once, because waiting for a signal that has already gone would run
// into the 10 second limit and fail. While a load runs, spy.wait() turns the event loop, which
// lets the page arrive.
bool wait_loaded(HistModel& m) {
  QSignalSpy spy(&m, &HistModel::page_loaded);
  return m.loading() ? spy.wait(10000) : true;
}

// A file that cannot be opened reads as empty, so the caller's check of the first bytes fails
// instead of the helper.
QByteArray read_bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Each test that needs a store opens its own in a fresh temporary folder, so no rows pass from one
// test to the next. The text tests need no store: they call the formatting functions directly,
// with one row of their _data function per case.
class TestHistView : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // The 450 rows must be more than one page and no more than three, since set_filter() loads the
  // first page and the two fetchMore() calls have to bring the rest. A change of PAGE_ROWS outside
  // that range needs another row count here.
  void pages_as_the_view_scrolls() {
    QTemporaryDir dir;
    auto s = open_store(dir);
    QVERIFY(s);
    for (int i = 0; i < 450; ++i) QVERIFY(s->record(entry(QStringLiteral("SN%1").arg(i % 3), i)));
    HistModel m(s.get());
    // An empty filter matches every row, and setting it is also what starts the first load; the
    // model is not asked for rows before this.
    m.set_filter({});
    QVERIFY(wait_loaded(m));
    QCOMPARE(m.rowCount(), HistModel::PAGE_ROWS);
    QCOMPARE(m.columnCount(), int(HCOL_COUNT));
    QCOMPARE(m.source(), Source::Local);
    QVERIFY(m.canFetchMore({}));
    // The newest entry comes first: row 0 is the one recorded last, minute 449, shown as
    // 2026-01-01 15:29:00.
    QCOMPARE(m.data(m.index(0, HCOL_TIME)).toString(),
             entry(QString(), 449).time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    m.fetchMore({});
    QVERIFY(!m.canFetchMore({}));  // one fetch at a time
    QVERIFY(wait_loaded(m));
    m.fetchMore({});
    QVERIFY(wait_loaded(m));
    QCOMPARE(m.rowCount(), 450);
    QVERIFY(m.at_end());
    QVERIFY(!m.canFetchMore({}));
    // The last row is minute 0, 08:00:00. With 450 rows in all and both ends in place, a page
    // fetched from a wrong offset would show here or in the row count.
    QCOMPARE(m.data(m.index(449, HCOL_TIME)).toString(),
             entry(QString(), 0).time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  }

  // A keystroke while the last query runs: only the newest filter's rows.
  void newer_filter_wins() {
    QTemporaryDir dir;
    auto s = open_store(dir);
    QVERIFY(s);
    // Odd i gives AB-1, AB-3 and so on, even i gives CD-0 to CD-28, so each prefix has 15 rows and
    // neither filter letter occurs in the other's serial numbers.
    for (int i = 0; i < 30; ++i)
      s->record(entry(i % 2 ? QStringLiteral("AB-%1").arg(i) : QStringLiteral("CD-%1").arg(i), i));
    HistModel m(s.get());
    // The spy is made before the first filter is set, so that it counts a page of either filter.
    QSignalSpy spy(&m, &HistModel::page_loaded);
    m.set_filter({QStringLiteral("A"), {}, {}, {}});
    // No event loop runs between the two calls, so the second filter replaces the first before any
    // queued answer could be handled.
    m.set_filter({QStringLiteral("C"), {}, {}, {}});
    QVERIFY(spy.wait(10000));
    // wait() returns at the first signal. The further 50 ms give a late page of the dropped filter
    // time to arrive, where it would raise the count to 2.
    QTest::qWait(50);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(m.rowCount(), 15);
    for (int r = 0; r < m.rowCount(); ++r)
      QVERIFY(m.data(m.index(r, HCOL_SN)).toString().startsWith(QLatin1String("CD-")));
  }

  // Each operation in words: its full name, its result, what was sent as
  // readable text with the window's own labels, and the role ("—" without
  // a login).
  void row_texts_data() {
    QTest::addColumn<QString>("op");
    // False puts the operation in the sent state and clears its result, as for a write still
    // without an answer.
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("params");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("op_text");
    QTest::addColumn<QString>("result_text");
    QTest::addColumn<QString>("sent_text");
    QTest::addColumn<QString>("role_text");
    QTest::newRow("counter write") << QString::fromLatin1(HIST_OP_CNT_WRITE) << true
                                   << R"({"Total_Trq_Cnt": 10, "Total_Cnt": 20})"
                                   << "Maintainer"
                                   << "Counter write"
                                   << "Confirmed"
                                   << "Cumulative Count 10, Total Count 20"
                                   << "Maintainer";
    // Empty parameters leave the sent text empty, while an empty role becomes a dash: only the
    // role column has a mark for nothing there.
    QTest::newRow("factory reset, not answered, no login")
        << QString::fromLatin1(HIST_OP_FACTORY_RESET) << false << "{}"
        << ""
        << "Factory reset"
        << "Sent, waiting for the answer"
        << ""
        << "\u2014";
    // A calibration task is named by its task text, and neither that text nor the calid is
    // repeated in the sent column.
    QTest::newRow("lever calibration") << QString::fromLatin1(HIST_OP_CALI_TASK) << true
                                       << R"({"calid": 2, "task": "Lever Cal."})"
                                       << ""
                                       << "Lever Cal."
                                       << "Confirmed"
                                       << ""
                                       << "\u2014";
    QTest::newRow("push calibration") << QString::fromLatin1(HIST_OP_CALI_TASK) << true
                                      << R"({"calid": 4, "task": "Push Cal."})"
                                      << "Producer"
                                      << "Push Cal."
                                      << "Confirmed"
                                      << ""
                                      << "Producer";
    QTest::newRow("speed PWM") << QString::fromLatin1(HIST_OP_CALI_TASK) << true
                               << R"({"calid": 6, "task": "Speed PWM"})"
                               << ""
                               << "Speed PWM"
                               << "Confirmed"
                               << ""
                               << "\u2014";
    QTest::newRow("task known by its name only")
        << QString::fromLatin1(HIST_OP_CALI_TASK) << true << R"({"task": "Speed PWM"})"
        << ""
        << "Speed PWM"
        << "Confirmed"
        << ""
        << "\u2014";
    // The point number goes into the operation's name, not into the sent text. Lists are joined
    // with " / ", and values stored as text keep their zeros, so "5.000" stays 5.000.
    QTest::newRow("calibration point")
        << QString::fromLatin1(HIST_OP_POINT_SET) << true
        << R"({"point": 3, "speed": 800, "target_torque": "5.000", "torques": ["5.010", "4.990"], "average": "5.000", "adcs": ["1800", "1802"], "average_adc": "1801"})"
        << ""
        << "Calibration point No. 3"
        << "Confirmed"
        << "Speed (rpm) 800, Target Trq. 5.000, Meas. 5.010 / 4.990, Avg. 5.000, ADC 1800 / 1802, Avg. ADC 1801"
        << "\u2014";
    // A run with err 0 shows its ADC value and any other shows its error number: {"err": 0, "adc":
    // 812} gives 812, {"err": 3, "adc": 0} gives "error 3". The 5 in the name comes from count,
    // not from the length of the list, which is 2 here.
    QTest::newRow("run of five")
        << QString::fromLatin1(HIST_OP_CALI_RUN) << true
        << R"({"count": 5, "torque": "5", "speed": 800, "rev_angle": 360, "runs": [{"err": 0, "adc": 812}, {"err": 3, "adc": 0}]})"
        << ""
        << "Calibration run \u00D7 5"
        << "Confirmed"
        << "Fasten Trq. 5, Speed (rpm) 800, Rev. Angle 360, Runs: 812, error 3"
        << "\u2014";
    // A count of 0 stands for a run without limit and must not be shown as "× 0".
    QTest::newRow("run without limit") << QString::fromLatin1(HIST_OP_CALI_RUN) << true << R"({"count": 0})"
                                       << ""
                                       << "Calibration run \u00D7 No limit"
                                       << "Confirmed"
                                       << ""
                                       << "\u2014";
    // The model and serial number move to the front though they come second and third in the JSON.
    // The "4 values" counts all the fields, these two included, and the other two follow in their
    // own order.
    QTest::newRow("spec write: model and serial first")
        << QString::fromLatin1(HIST_OP_SPEC_WRITE) << true
        << R"({"Max_Tor": 500, "Type_Name": "VT-12", "Tool_SN": "SN1", "Min_Tor": 50})"
        << ""
        << "Spec write"
        << "Confirmed"
        << "Model VT-12, Serial No SN1, 4 values, Max Tor 500, Min Tor 50"
        << "\u2014";
  }
  void row_texts() {
    QFETCH(QString, op);
    QFETCH(bool, answered);
    QFETCH(QString, params);
    QFETCH(QString, role);
    QFETCH(QString, op_text);
    QFETCH(QString, result_text);
    QFETCH(QString, sent_text);
    QFETCH(QString, role_text);
    StoredOp o;
    o.state = QString::fromLatin1(answered ? OP_STATE_DONE : OP_STATE_SENT);
    o.e = entry(QStringLiteral("SN1"), 0);
    o.e.op = op;
    o.e.params = ojson::parse(params.toStdString());
    o.e.role = role;
    // entry() fills in a confirmed result, which an operation still waiting cannot have.
    if (!answered) o.e.result.clear();
    const QStringList cells = hist_cells(o);
    // The size is checked before the cells are read by column, since an index past the end of a
    // short list would stop the whole run.
    QCOMPARE(cells.size(), int(HCOL_COUNT));
    QCOMPARE(cells[HCOL_OP], op_text);
    QCOMPARE(cells[HCOL_RESULT], result_text);
    QCOMPARE(cells[HCOL_SENT], sent_text);
    QCOMPARE(cells[HCOL_ROLE], role_text);
  }

  // The same operations in the other two languages.
  void row_texts_translated_data() {
    QTest::addColumn<int>("lang");
    QTest::addColumn<QString>("point");
    QTest::addColumn<QString>("run");
    QTest::newRow("Traditional Chinese") << 1 << QString::fromUtf8("第 3 號校正點")
                                         << QString::fromUtf8("校正行程 \u00D7 5");
    QTest::newRow("Simplified Chinese") << 2 << QString::fromUtf8("第 3 号校准点")
                                        << QString::fromUtf8("校准行程 \u00D7 5");
  }
  void row_texts_translated() {
    QFETCH(int, lang);
    QFETCH(QString, point);
    QFETCH(QString, run);
    current_lang().setup(lang);
    // The language is shared by the whole program, and a failing QCOMPARE returns from the test at
    // once. The guard puts language 0 back on that path too; otherwise later tests would compare
    // their English texts against a translated one.
    const auto reset = qScopeGuard([] { current_lang().setup(0); });
    HistoryEntry e = entry(QStringLiteral("SN1"), 0, HIST_OP_POINT_SET);
    e.params = ojson{{"point", 3}};
    QCOMPARE(hist_op_text(e), point);
    e.op = QString::fromLatin1(HIST_OP_CALI_RUN);
    // The entry is used again, so the operation and its parameters have to change together: the
    // name of a run is built from count, which the point's parameters do not have.
    e.params = ojson{{"count", 5}};
    QCOMPARE(hist_op_text(e), run);
  }

  void status_texts_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<qint64>("waiting");
    QTest::addColumn<QString>("text");
    QTest::newRow("off") << int(SyncState::Off) << qint64(0) << QString();
    QTest::newRow("up") << int(SyncState::Up) << qint64(0) << QStringLiteral("Records server: connected");
    // The same state has two texts: with nothing waiting it reads "connected", with 12 waiting the
    // count takes that place.
    QTest::newRow("up, catching up") << int(SyncState::Up) << qint64(12)
                                     << QStringLiteral("Records server: 12 waiting");
    QTest::newRow("away") << int(SyncState::Away) << qint64(7) << QStringLiteral("Records server away: 7 waiting");
    // A refusal shows the server's reason and leaves out the 3 that wait.
    QTest::newRow("refused") << int(SyncState::Refused) << qint64(3)
                             << QStringLiteral("Records server refused: password authentication failed");
  }
  void status_texts() {
    QFETCH(int, state);
    QFETCH(qint64, waiting);
    QFETCH(QString, text);
    SyncStatus s;
    s.state = SyncState(state);
    s.waiting = waiting;
    // The error is set for every row, so the rows of the other states also check that it does not
    // show up in their texts.
    s.error = QStringLiteral("password authentication failed");
    QCOMPARE(sync_status_text(s), text);
  }

  // Spreadsheet programs may take a cell as a formula when it begins with one of these characters.
  // An apostrophe in front makes it text; the rest of the cell stays as it was.
  void csv_safe_cells_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cell");
    QTest::newRow("equals") << QStringLiteral("=HYPERLINK(\"x\")") << QStringLiteral("'=HYPERLINK(\"x\")");
    QTest::newRow("plus") << QStringLiteral("+1") << QStringLiteral("'+1");
    QTest::newRow("minus") << QStringLiteral("-2+3") << QStringLiteral("'-2+3");
    QTest::newRow("at") << QStringLiteral("@SUM(A1)") << QStringLiteral("'@SUM(A1)");
    QTest::newRow("tab") << QStringLiteral("\t=1") << QStringLiteral("'\t=1");
    QTest::newRow("carriage return") << QStringLiteral("\r=1") << QStringLiteral("'\r=1");
    // Only the first character counts, so an equals sign further in adds nothing.
    QTest::newRow("inside is fine") << QStringLiteral("a=b") << QStringLiteral("a=b");
    QTest::newRow("empty") << QString() << QString();
  }
  void csv_safe_cells() {
    QFETCH(QString, text);
    QFETCH(QString, cell);
    QCOMPARE(csv_safe(text), cell);
  }

  void export_streams_filtered_rows() {
    QTemporaryDir dir;
    auto s = open_store(dir);
    QVERIFY(s);
    // This entry has a formula start in two columns, the serial number and the model, so the check
    // does not rest on one column alone.
    HistoryEntry evil = entry(QStringLiteral("=cmd|' /C calc'!A0"), 1);
    evil.model = QStringLiteral("@SUM(1+1)");
    QVERIFY(s->record(evil));
    for (int i = 0; i < 5000; ++i) QVERIFY(s->record(entry(QStringLiteral("SN-%1").arg(i % 7), 10 + i)));
    const QString path = QDir(dir.path()).filePath(QStringLiteral("out.csv"));
    CsvResult r = export_history_csv(*s, {}, path);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.rows, 5001);
    QCOMPARE(r.source, Source::Local);
    const QByteArray bytes = read_bytes(path);
    // The file opens with the UTF-8 byte order mark, by which spreadsheet programs recognise the
    // encoding.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QString text = QString::fromUtf8(bytes);
    // One header line and 5001 rows, each ended by CR LF, make 5002.
    QCOMPARE(text.count(QStringLiteral("\r\n")), 5002);
    // Either form passes, in quotes or bare, because the cell holds no comma or double quote that
    // would call for quoting.
    QVERIFY(text.contains(QStringLiteral("\"'=cmd|' /C calc'!A0\"")) ||
            text.contains(QStringLiteral("'=cmd|' /C calc'!A0")));
    QVERIFY(text.contains(QStringLiteral(",'@SUM(1+1),")));
    // Over the whole file, no unquoted cell after a comma may begin with an equals sign.
    QVERIFY(!text.contains(QStringLiteral(",=")));

    // The filter is in lower case while the rows hold "SN-3", so the match must ignore case. The
    // path is the one already written, so this export also has to replace an existing file.
    r = export_history_csv(*s, {QStringLiteral("sn-3"), {}, {}, {}}, path);
    QVERIFY(r.ok);
    // Counts the i below 5000 with i % 7 == 3. 5000 / 7 is 714 and the remainder is 2, so the
    // last, unfinished round reaches only SN-0 and SN-1 and adds nothing: 714 rows.
    QCOMPARE(r.rows, 5000 / 7 + (5000 % 7 > 3 ? 1 : 0));

    // A folder that is not there: an error, and no file.
    r = export_history_csv(*s, {}, QDir(dir.path()).filePath(QStringLiteral("no/such/out.csv")));
    QVERIFY(!r.ok);
    QVERIFY(!r.error.isEmpty());
  }
};
VANTOR_TEST(TestHistView)
#include "test_histview.moc"

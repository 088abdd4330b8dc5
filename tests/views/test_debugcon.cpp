/*
 * Drives the script console with typed keys and direct commands, and reads the results back from
 * its output pane. The first tests cover the input line and its history list, then the history
 * file, then what commands print and in which colour. The last ones cover closing the console and
 * opening it for a window. An entered line is put into the history before it runs, and the close
 * callback sees that list, which is how a closing command still gets saved. Small helpers type a
 * line and pick out the last output.
 */
#include "base/env.h"
#include "support/testmain.h"
#include "views/debugcon.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QWidget>

#include <stdexcept>

namespace {

// Sets the text at once but sends a real Return key, so the line edit's own key handling records
// the entry and emits its signal.
void enter(HistoryLineEdit* le, const QString& text) {
  le->setText(text);
  QTest::keyClick(le, Qt::Key_Return);
}

// The text of the last non-empty paragraph and its colour.
QPair<QString, QColor> last_output(const QPlainTextEdit* pane) {
  // Output ends in blank lines, so the search goes backwards from the end of the document to the
  // first paragraph with text.
  for (QTextBlock b = pane->document()->lastBlock(); b.isValid(); b = b.previous()) {
    if (b.text().isEmpty()) continue;
    QTextCursor cur(b);
    // charFormat() describes the character before the cursor, so at the end of the block it gives
    // the colour of the paragraph's last character.
    cur.movePosition(QTextCursor::EndOfBlock);
    return {b.text(), cur.charFormat().foreground().color()};
  }
  // A pane without text gives an empty string and an invalid colour, which match no expected
  // output.
  return {};
}

// Stands in for the window and the measuring object. Its property and its invokable method are
// what a script can reach through the meta-object.
class Probe : public QObject {
  Q_OBJECT
  Q_PROPERTY(int level MEMBER level)
 public:
  int level = 7;
  Q_INVOKABLE QString hello(const QString& who) const { return QStringLiteral("hi ") + who; }
};

}  // namespace

class TestDebugCon : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void up_down_walk_the_history() {
    QStringList hist{QStringLiteral("A"), QStringLiteral("B")};
    HistoryLineEdit le(&hist);
    // The walk starts past the newest entry: Up gives B, then A, and a third Up stays on A. Down
    // gives B, then the empty line past the end, where another Down stays.
    const QStringList want{"B", "A", "A", "B", "", ""};
    const QList<Qt::Key> keys{Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down};
    for (int i = 0; i < keys.size(); ++i) {
      QTest::keyClick(&le, keys[i]);
      QCOMPARE(le.text(), want[i]);
    }
  }

  void entering_records_history_data() {
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QStringList>("want");
    // Only a repeat of the entry just before is dropped; in the next row the second A is kept
    // because B lies between.
    QTest::newRow("repeat once") << QStringList{"A", "A"} << QStringList{"A"};
    QTest::newRow("aba") << QStringList{"A", "B", "A"} << QStringList{"A", "B", "A"};
    QTest::newRow("blank ignored") << QStringList{"A", "   ", ""} << QStringList{"A"};
    QTest::newRow("kept as typed") << QStringList{" x + 1 "} << QStringList{" x + 1 "};
  }
  void entering_records_history() {
    QFETCH(QStringList, typed);
    QFETCH(QStringList, want);
    QStringList hist;  // the creator's list, changed in place
    HistoryLineEdit le(&hist);
    QSignalSpy picked(&le, &HistoryLineEdit::signal_pick_text);
    for (const QString& t : typed) enter(&le, t);
    QCOMPARE(hist, want);
    // The index must point past the last entry again, so that the next Up starts with the newest
    // one.
    QCOMPARE(le.histidx, int(hist.size()));
    QCOMPARE(le.text(), QString());
    // A repeated command is still sent on although the history does not store it again: typing A
    // twice leaves one entry but gives two signals.
    int nonblank = 0;
    for (const QString& t : typed) nonblank += t.trimmed().isEmpty() ? 0 : 1;
    QCOMPARE(picked.count(), nonblank);
  }

  void history_keeps_120_entries() {
    QStringList hist;
    // With "new" the 130 entries become 131, so the oldest 11, old0 to old10, must go to get back
    // to 120. The next entry pushes out old11.
    for (int i = 0; i < 130; ++i) hist.append(QStringLiteral("old%1").arg(i));  // a longer file
    HistoryLineEdit le(&hist);
    enter(&le, QStringLiteral("new"));
    QCOMPARE(hist.size(), HistoryLineEdit::max_history);
    QCOMPARE(hist.last(), QStringLiteral("new"));
    QCOMPARE(hist.first(), QStringLiteral("old11"));
    enter(&le, QStringLiteral("newer"));
    QCOMPARE(hist.size(), 120);
    QCOMPARE(hist.first(), QStringLiteral("old12"));
  }

  void history_file_format() {
    const QStringList hist{QStringLiteral("w.level"), QStringLiteral("é\"q\\"), QStringLiteral("中文")};
    QCOMPARE(history_json(hist), QStringLiteral("[\"w.level\", \"\\u00e9\\\"q\\\\\", \"\\u4e2d\\u6587\"]"));
    QCOMPARE(history_json({}), QStringLiteral("[]"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("debugcmds.json"));
    QVERIFY(save_history(path, hist));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray raw = f.readAll();
    QVERIFY(!raw.contains('\n'));
    // 0xe4 is the first UTF-8 byte of the first Chinese character in the list, so finding it would
    // mean the text was written unescaped.
    QVERIFY(!raw.contains(char(0xe4)));  // ASCII only
    QCOMPARE(load_history(path), hist);
  }

  void history_file_damaged_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("want");
    QTest::newRow("not json") << QByteArray("[\"a\", ") << QStringList{};
    QTest::newRow("object") << QByteArray("{\"a\": 1}") << QStringList{};
    // Elements that are no strings are skipped one by one, and the strings around them are kept.
    // Content that is no array at all gives an empty list.
    QTest::newRow("mixed") << QByteArray("[\"a\", 3, null, \"b\"]") << QStringList{"a", "b"};
  }
  void history_file_damaged() {
    QFETCH(QByteArray, content);
    QFETCH(QStringList, want);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.json"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    QCOMPARE(load_history(path), want);
    // A missing file is no error: it reads as an empty history, as on a first start.
    QCOMPARE(load_history(dir.filePath(QStringLiteral("missing.json"))), QStringList{});
  }

  void commands_data() {
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<QString>("want");
    QTest::addColumn<QString>("color");
    const QString ok = QString::fromLatin1(CON_TEXT_COLOR);
    const QString err = QString::fromLatin1(CON_ERROR_COLOR);
    QTest::newRow("expression") << "1 + 2"
                                << "3" << ok;
    QTest::newRow("named object") << "w.level * 2"
                                  << "14" << ok;
    QTest::newRow("invokable") << "meas.hello('x')"
                               << "hi x" << ok;
    // The trailing mark asks for the pretty form. The parentheses are needed because a brace at
    // the start of a statement opens a block in JavaScript, not an object.
    QTest::newRow("pretty") << "({b: 1, a: [1, 'x']})!"
                            << "{\"b\": 1, \"a\": [1, \"x\"]}" << ok;
    QTest::newRow("p callable") << "p([1, 2])"
                                << "[1, 2]" << ok;
    // An empty expected text means that only the colour is compared, here because the list also
    // holds inherited names.
    QTest::newRow("members") << "({zeta: 1, alpha: 2})?"
                             << "" << ok;
    QTest::newRow("unknown name") << "nosuch.x"
                                  << "錯誤: ReferenceError: nosuch is not defined" << err;
    // The wording of a syntax error is left to the engine, so only the colour and the error prefix
    // are checked.
    QTest::newRow("syntax") << "1 +"
                            << "" << err;
    // A script may throw any value, not just an Error object, and that must be reported as an
    // error as well.
    QTest::newRow("thrown value") << "throw 5"
                                  << "錯誤: 5" << err;
  }
  void commands() {
    QFETCH(QString, cmd);
    QFETCH(QString, want);
    QFETCH(QString, color);
    // Declared before the console, so they are destroyed after the engine that refers to them.
    Probe win, meas;
    DebugCon con(nullptr, {{"w", &win}, {"meas", &meas}}, nullptr);
    con.execute_command(cmd);
    const auto [text, col] = last_output(con.output_area);
    if (!want.isEmpty()) QCOMPARE(text, want);
    QCOMPARE(col, QColor(color));
    if (color == QString::fromLatin1(CON_ERROR_COLOR)) QVERIFY(text.startsWith(QStringLiteral("錯誤: ")));
    QVERIFY(con.output_area->toPlainText().startsWith(QStringLiteral(">>> ") + cmd + QLatin1Char('\n')));
    QVERIFY(con.output_area->toPlainText().endsWith(QStringLiteral("\n\n")));
    // Still usable after whatever happened.
    con.execute_command(QStringLiteral("6 * 7"));
    QCOMPARE(last_output(con.output_area).first, QStringLiteral("42"));
  }

  void runaway_command_is_interrupted() {
    DebugCon con(nullptr, {}, nullptr);
    // A short limit, so the endless loop below holds up the test for only a moment.
    con.max_run_ms = 200;
    con.execute_command(QStringLiteral("while (true) {}"));
    const auto [text, col] = last_output(con.output_area);
    QVERIFY2(text.startsWith(QStringLiteral("錯誤: ")), qPrintable(text));
    QCOMPARE(col, QColor(QString::fromLatin1(CON_ERROR_COLOR)));
    // The interruption must end with the command it stopped; an engine left interrupted would
    // refuse this one.
    con.execute_command(QStringLiteral("1 + 1"));
    QCOMPARE(last_output(con.output_area).first, QStringLiteral("2"));
  }

  void member_names_are_listed() {
    Probe win;
    DebugCon con(nullptr, {{"w", &win}}, nullptr);
    con.execute_command(QStringLiteral("w?"));
    const QString out = con.output_area->toPlainText();
    // The first two are declared by Probe, the others are inherited from QObject, so the listing
    // has to include base class members.
    for (const char* name : {"level", "hello", "objectName", "deleteLater"}) {
      QVERIFY2(out.contains(QLatin1Char('"') + QLatin1String(name) + QLatin1Char('"')), name);
    }
    con.execute_command(QStringLiteral("cls"));
    con.execute_command(QStringLiteral("({zeta: 1, alpha: 2})?"));
    const QString names = con.output_area->toPlainText();
    QVERIFY(names.contains(QStringLiteral("\"alpha\"")));
    // The echoed command holds both names without quotes and in the other order. Searching for the
    // quoted names therefore compares positions in the sorted list alone.
    QVERIFY(names.indexOf(QStringLiteral("\"alpha\"")) < names.indexOf(QStringLiteral("\"zeta\"")));
    QVERIFY(names.contains(QStringLiteral("\"hasOwnProperty\"")));
  }

  void statement_has_empty_result() {
    DebugCon con(nullptr, {}, nullptr);
    con.execute_command(QStringLiteral("var k = 5; k * 3#"));
    // The trailing # suppresses the result but not the run: the echo line is followed by an empty
    // result and the usual two line ends. The variable is still there for the next command.
    QCOMPARE(con.output_area->toPlainText(), QStringLiteral(">>> var k = 5; k * 3#\n\n\n"));
    con.execute_command(QStringLiteral("k"));
    QCOMPARE(last_output(con.output_area).first, QStringLiteral("5"));
  }

  void pretty_breaks_long_values() {
    QJSEngine eng;
    const QJSValue small = eng.evaluate(QStringLiteral("({a: 1, b: {c: [1, 2]}})"));
    QCOMPARE(pretty_text(small), QStringLiteral("{\"a\": 1, \"b\": {\"c\": [1, 2]}}"));
    const QJSValue big = eng.evaluate(QStringLiteral("({long: 'x'.repeat(300), n: [1, 2], z: 'y'.repeat(100)})"));
    const QStringList lines = pretty_text(big).split(QLatin1Char('\n'));
    // Two brace lines and one line for each of the three members. The outer object is too long for
    // one line, while the short array inside it stays on one.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QStringLiteral("{"));
    QVERIFY(lines[1].startsWith(QStringLiteral("    \"long\": \"xxx")));
    QCOMPARE(lines[2], QStringLiteral("    \"n\": [1, 2],"));
    QCOMPARE(lines[4], QStringLiteral("}"));
    // The object contains itself, so the printer has to cut the recursion where it meets the
    // object again.
    const QJSValue cyc = eng.evaluate(QStringLiteral("(function(){ var o = {a: 1}; o.self = o; return o; })()"));
    QCOMPARE(pretty_text(cyc), QStringLiteral("{\"a\": 1, \"self\": ...}"));
  }

  void cls_empties_the_pane_and_quit_closes() {
    int closed = 0;
    DebugCon con(nullptr, {}, nullptr, 800, 600, 12, {}, false, [&](DebugCon*) { ++closed; });
    QCOMPARE(con.windowTitle(), QStringLiteral("DebugCon"));
    con.show();
    con.execute_command(QStringLiteral("1"));
    con.execute_command(QStringLiteral("cls"));
    // The echo of cls itself must be gone too, since the pane has to be completely empty.
    QCOMPARE(con.output_area->toPlainText(), QString());
    con.execute_command(QStringLiteral("exit"));
    QVERIFY(!con.isVisible());
    QCOMPARE(closed, 1);
    con.show();
    con.close();
    // The callback runs at each close, not once in the console's life, so a console that is shown
    // again saves again.
    QCOMPARE(closed, 2);
  }

  // The window has no parent: the engine must not take it for its own.
  void named_objects_survive_garbage_collection() {
    auto* win = new Probe;
    // QPointer turns null when the object is deleted, which shows a deletion without touching
    // freed memory.
    QPointer<Probe> guard(win);
    {
      // The inner scope destroys the console and its engine before the check, so neither the
      // collection nor the teardown may delete the object.
      DebugCon con(nullptr, {{"w", win}}, nullptr);
      con.execute_command(QStringLiteral("w.level"));
      con.engine()->collectGarbage();
    }
    QVERIFY(!guard.isNull());
    delete win;
  }

  // The close that "exit" causes writes the history with "exit" in it.
  void closing_command_is_in_the_saved_history() {
    QStringList hist{QStringLiteral("1 + 1")};
    QStringList saved;
    // The list is copied inside the callback, so it shows what a save at that moment would write.
    DebugCon con(nullptr, {}, &hist, 800, 600, 0, {}, false, [&](DebugCon* c) { saved = *c->input_line->hist; });
    con.show();
    enter(con.input_line, QStringLiteral("exit"));
    QVERIFY(!con.isVisible());
    QCOMPARE(saved, (QStringList{"1 + 1", "exit"}));
    QCOMPARE(con.input_line->text(), QString());
  }

  void failing_closecb_does_not_escape_the_close() {
    // Qt does not support exceptions passing through its event handlers, so the close has to catch
    // this one and still hide the window.
    DebugCon con(nullptr, {}, nullptr, 800, 600, 0, {}, false,
                 [](DebugCon*) { throw std::runtime_error("history not written"); });
    con.show();
    QVERIFY_THROWS_NO_EXCEPTION(con.close());
    QVERIFY(!con.isVisible());
    con.show();
    // Escape is another way to close and must contain the exception as well.
    QVERIFY_THROWS_NO_EXCEPTION(QTest::keyClick(con.input_line, Qt::Key_Escape));
    QVERIFY(!con.isVisible());
  }

  void enter_in_the_console_runs_the_command() {
    QStringList hist;
    DebugCon con(nullptr, {}, &hist);
    con.show();
    enter(con.input_line, QStringLiteral("2 + 2"));
    QCOMPARE(last_output(con.output_area).first, QStringLiteral("4"));
    QCOMPARE(hist, QStringList{QStringLiteral("2 + 2")});
  }

  void open_for_reuses_one_console_and_saves_history() {
    QTemporaryDir tmp;
    // The directory has to be set before env_init(), which works out the history path from it. The
    // check below makes sure that the test writes only into its own directory.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    env_init(QStringLiteral("views_tests"));
    QVERIFY(env().PATH_DEBUG_CMDS.startsWith(tmp.path()));
    QVERIFY(save_history(env().PATH_DEBUG_CMDS, {QStringLiteral("earlier")}));

    auto* win = new QWidget;
    Probe meas;
    DebugCon* con = DebugCon::open_for(win, &meas);
    QVERIFY(con->isVisible());
    QCOMPARE(*con->input_line->hist, QStringList{QStringLiteral("earlier")});
    QCOMPARE(con->windowTitle(), QStringLiteral("Debug Console"));
    enter(con->input_line, QStringLiteral("meas.level"));
    QCOMPARE(last_output(con->output_area).first, QStringLiteral("7"));
    con->close();
    QCOMPARE(load_history(env().PATH_DEBUG_CMDS), (QStringList{"earlier", "meas.level"}));

    // The closed console is only hidden: opening it again gives the same object with its earlier
    // output still in the pane.
    QCOMPARE(DebugCon::open_for(win, &meas), con);
    QVERIFY(con->isVisible());
    QVERIFY(con->output_area->toPlainText().contains(QStringLiteral(">>> meas.level")));
    QPointer<DebugCon> guard(con);
    delete win;  // takes its console along
    QVERIFY(guard.isNull());
    qunsetenv("TMPDIR");
  }

  // The window hands its own history list and close callback: the console
  // edits that list in place and reads no file of its own.
  void open_for_with_the_windows_history() {
    auto* win = new QWidget;
    Probe meas;
    QStringList hist{QStringLiteral("from the window")};
    int closes = 0;
    QStringList at_close;
    DebugCon* con = DebugCon::open_for(win, &meas, &hist, [&](DebugCon* c) {
      ++closes;
      at_close = *c->input_line->hist;
    });
    // Compares addresses: the console must work on the window's own list and not on a copy.
    QCOMPARE(con->input_line->hist, &hist);
    QTest::keyClick(con->input_line, Qt::Key_Up);
    QCOMPARE(con->input_line->text(), QStringLiteral("from the window"));
    con->input_line->clear();
    enter(con->input_line, QStringLiteral("1 + 1"));
    QCOMPARE(hist, (QStringList{"from the window", "1 + 1"}));
    con->close();
    QCOMPARE(closes, 1);
    QCOMPARE(at_close, hist);
    // The empty callback given here must not replace the first one, which the second close proves
    // by counting to 2.
    QCOMPARE(DebugCon::open_for(win, &meas, &hist, {}), con);  // the same console, its callback kept
    con->close();
    QCOMPARE(closes, 2);
    QPointer<DebugCon> guard(con);
    delete win;
    QVERIFY(guard.isNull());
  }
};
VANTOR_TEST(TestDebugCon)
#include "test_debugcon.moc"

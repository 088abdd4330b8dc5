/*
 * Checks that a series catalogue in comma-separated text is loaded with the right values, refused
 * with the right message, written with defaults and handed to the desktop's opener. The helpers
 * build a valid header and a valid line from speccfg_keys() and speccfg_props(), and many tests
 * then change one cell, so a failure points to that cell. The text goes to a temporary file, is
 * loaded, and the records or the error message are compared. The tests of opening replace PATH for
 * a moment and apply on Linux only.
 */
#include "catalogue/speccfg.h"
#include "link/tool_mdata.h"
#include "support/testmain.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <string>

namespace {

// The cells of one series line with every column at its default.
QStringList default_cells(qint64 sid, const QString& name) {
  QStringList cells;
  // Cells follow the order of speccfg_props(), which is the order the loader expects. A line built
  // here loads as it is, so tests can spoil one cell at a time.
  for (const SpecProp& p : speccfg_props()) {
    if (p.name == QLatin1String("Series_ID")) cells << QString::number(sid);
    else if (p.name == QLatin1String("Series_Name")) cells << name;
    else cells << p.default_.toText();
  }
  return cells;
}

QStringList with_cell(QStringList cells, const QString& col, const QString& v) {
  // cells is a copy, so the caller's line stays intact. col must be a known column: for others
  // indexOf() gives -1, which is no valid index.
  cells[speccfg_keys().indexOf(col)] = v;
  return cells;
}

QString header_line() { return speccfg_keys().join(QLatin1Char(',')); }

}  // namespace

class TestSpecCfg : public QObject {
  Q_OBJECT

  QTemporaryDir tmp;

  // Calls with the default name overwrite the same file, so load it before writing again. The file
  // is closed on return, which flushes the content before a loader opens it.
  QString write(const QByteArray& content, const QString& name = QStringLiteral("spec.cfg")) {
    const QString path = tmp.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(path));
    f.write(content);
    return path;
  }
  // Ends the last line as well; a test of a missing last line end has to use write().
  QString write_lines(const QStringList& lines) { return write(lines.join(QLatin1Char('\n')).toUtf8() + "\n"); }

  // The message of the load's failure, or a null text when it loaded.
  static QString load_error(const QString& path) {
    // A null result means loaded, so even an empty message would count as a failure. Other
    // exception types pass through and fail the test.
    try {
      load_speccfg_csv(path);
    } catch (const SpecCfgError& e) {
      return e.message();
    }
    return {};
  }

 private Q_SLOTS:
  void columns() {
    const SpecProps& props = speccfg_props();
    QCOMPARE(props.size(), size_t(32));
    QCOMPARE(props.front().name, QStringLiteral("Series_ID"));
    QCOMPARE(props.back().name, QStringLiteral("Igain3"));
    // Widths in characters, used when the default catalogue is written: Series_Name has 11 letters
    // and gets 9 blanks in front to fill 20.
    const std::vector<int> widths{9,  20, 13, 20, 20, 8,  13, 13, 14, 14, 12, 12, 7, 7, 8, 8,
                                  11, 15, 13, 13, 13, 13, 10, 7,  10, 7,  5,  5,  6, 6, 6, 6};
    for (size_t i = 0; i < props.size(); ++i) QCOMPARE(props[i].size, widths[i]);
    // The spec columns are the fields of the tool's spec block, in its order.
    const FieldTable& spec = tool_mdata::Spec_fldd();
    for (size_t i = 0; i < spec.size(); ++i) {
      // Series_ID, Series_Name and Total_Cal_Num come before the spec block, so spec field 0 is
      // column 3.
      QCOMPARE(props[i + 3].name, spec[i].key);
      QCOMPARE(props[i + 3].default_, spec[i].default_);
    }
    QCOMPARE(props[1].ctype, SpecType::Text);
    QCOMPARE(props[3].ctype, SpecType::Text);
    QCOMPARE(props[5].ctype, SpecType::Int);
  }

  // Files that must not load, with the message the operator gets.
  void refused_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("message");  // exact, or a part when it starts with "~"
    const QStringList s1 = default_cells(1, "A");
    // Blank lines and lines whose first visible character is # are skipped, so nothing remains to
    // serve as header.
    QTest::newRow("comments only") << QStringList{"# a catalogue", "", "   # indented", "  "} << "~has no header line";
    // Names are case-sensitive, and the message lists just the unknown one.
    QTest::newRow("misspelt header") << QStringList{"Series_Id,Series_Name", s1.join(',')}
                                     << "Incorrect SpecCfg header fields: {'Series_Id'}";
    // The trailing comma makes a third, nameless column, shown as an empty name.
    QTest::newRow("header trailing comma")
        << QStringList{"Series_ID,Series_Name,", s1.join(',')} << "Incorrect SpecCfg header fields: {''}";
    QTest::newRow("duplicate id") << QStringList{header_line(), s1.join(','), default_cells(1, "B").join(',')}
                                  << "Duplicate Series_ID(1)";
    // This row and the next lie one step outside each end of the range; accepted_data() holds the
    // ends themselves.
    QTest::newRow("cal num 0") << QStringList{header_line(), with_cell(s1, "Total_Cal_Num", "0").join(',')}
                               << "Field \"Total_Cal_Num\" value is out of ValueRange(1, 4)";
    QTest::newRow("cal num 5") << QStringList{header_line(), with_cell(s1, "Total_Cal_Num", "5").join(',')}
                               << "Field \"Total_Cal_Num\" value is out of ValueRange(1, 4)";
    QTest::newRow("sn 21 chars") << QStringList{header_line(), with_cell(s1, "Tool_SN", QString(21, 'S')).join(',')}
                                 << "Field \"Tool_SN\" string length is out of ValueRange(0, 20)";
    QTest::newRow("batt temp 128") << QStringList{header_line(), with_cell(s1, "Max_Batt_Temp", "128").join(',')}
                                   << "Field \"Max_Batt_Temp\" is value out of ValueRange(-128, 127)";
    QTest::newRow("mos temp -129") << QStringList{header_line(), with_cell(s1, "Min_Mos_Temp", "-129").join(',')}
                                   << "Field \"Min_Mos_Temp\" is value out of ValueRange(-128, 127)";
    QTest::newRow("empty number") << QStringList{header_line(), with_cell(s1, "Max_Vin", "").join(',')}
                                  << "~\"Max_Vin\" is not a whole number";
    // Loading replaces Type_Num with the series id, but the cell must still be a whole number.
    QTest::newRow("type num text") << QStringList{header_line(), with_cell(s1, "Type_Num", "x7").join(',')}
                                   << "~\"Type_Num\" is not a whole number";
    QTest::newRow("decimal number") << QStringList{header_line(), with_cell(s1, "Pgain", "20.5").join(',')}
                                    << "~\"Pgain\" is not a whole number";
    QTest::newRow("33 cells") << QStringList{header_line(), (s1 + QStringList{"9"}).join(',')}
                              << "~Line 2 of the spec config has 33 cells";
    // Line numbers count skipped lines too: comment 1, header 2, blank 3, this one 4. With 30 of
    // 32 cells the last two columns are missing.
    QTest::newRow("too few cells") << QStringList{"# head", header_line(), "", s1.mid(0, 30).join(',')}
                                   << "Line 4 of the spec config has 30 of the 32 columns; missing: Pgain3, Igain3";
    // One bad line refuses the whole file, even when an earlier series was fine.
    QTest::newRow("bad line after good") << QStringList{header_line(), s1.join(','),
                                                        with_cell(default_cells(2, "B"), "Series_ID", "two").join(',')}
                                         << "~Line 3 of the spec config: \"Series_ID\"";
  }
  void refused() {
    QFETCH(QStringList, lines);
    QFETCH(QString, message);
    const QString err = load_error(write_lines(lines));
    QVERIFY2(!err.isNull(), "the file loaded");
    if (message.startsWith('~')) QVERIFY2(err.contains(message.mid(1)), qPrintable(err));
    else QCOMPARE(err, message);
  }

  // Edge values that must load, with the value the record then holds.
  void accepted_data() {
    QTest::addColumn<QString>("col");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<MdValue>("want");
    QTest::newRow("cal num 1") << "Total_Cal_Num"
                               << "1" << MdValue(1);
    QTest::newRow("cal num 4") << "Total_Cal_Num"
                               << "4" << MdValue(4);
    QTest::newRow("sn 20 chars") << "Tool_SN" << QString(20, 'S') << MdValue(QString(20, 'S'));
    // Takes 60 bytes in UTF-8 but is 20 characters long: the limit counts characters.
    QTest::newRow("sn chinese 20") << "Tool_SN" << QString(20, QChar(0x5de5)) << MdValue(QString(20, QChar(0x5de5)));
    // Characters outside the basic plane count once each.
    const QString wrenches = QString::fromUcs4(std::u32string(20, U'\U0001F527').c_str(), 20);
    // Each wrench takes two UTF-16 units, so QString::size() is 40 here; a limit checked against
    // it would refuse the cell.
    QTest::newRow("sn 20 astral") << "Tool_SN" << wrenches << MdValue(wrenches);
    QTest::newRow("batt temp -128") << "Max_Batt_Temp"
                                    << "-128" << MdValue(-128);
    // A leading plus sign is allowed, and 127 is the top of the range.
    QTest::newRow("batt temp +127") << "Max_Batt_Temp"
                                    << "+127" << MdValue(127);
    QTest::newRow("max torque 99999") << "Max_Torque"
                                      << "99999" << MdValue(99999);
    // An empty text cell is a value, unlike an empty number, which refused_data() expects to fail.
    QTest::newRow("empty model") << "Type_Name"
                                 << "" << MdValue(QString());
    // A # inside a line does not start a comment, and quotes are ordinary characters.
    QTest::newRow("hash in cell") << "Series_Name"
                                  << "A#1 \"x\"" << MdValue(QStringLiteral("A#1 \"x\""));
    // Blanks around a number are trimmed before it is read.
    QTest::newRow("padded number") << "Max_Vin"
                                   << "   360 " << MdValue(360);
  }
  void accepted() {
    QFETCH(QString, col);
    QFETCH(QString, cell);
    QFETCH(MdValue, want);
    const QString path = write_lines({header_line(), with_cell(default_cells(3, "S"), col, cell).join(',')});
    const SpecCfg cfg = load_speccfg_csv(path);
    QCOMPARE(cfg.size(), 1);
    QCOMPARE(cfg.find(3)->value(col), want);
  }

  void type_num_takes_series_id() {
    const SpecCfg cfg =
        load_speccfg_csv(write_lines({header_line(), with_cell(default_cells(2, "B"), "Type_Num", "7").join(',')}));
    // The cell said 7; the record holds the series id instead.
    QCOMPARE(cfg.find(2)->value("Type_Num"), MdValue(2));
  }

  // The header's names and order play no part in where the cells go.
  void short_reordered_header() {
    // The header names three columns, the last two swapped, while the line has all 32 cells. Cells
    // are placed by position: were the header followed, the second cell, Fifth, would land in
    // Total_Cal_Num.
    const SpecCfg cfg =
        load_speccfg_csv(write_lines({"Series_ID, Total_Cal_Num ,Series_Name", default_cells(5, "Fifth").join(" , ")}));
    const SpecRecord* rec = cfg.find(5);
    QVERIFY(rec);
    QCOMPARE(rec->value("Series_Name"), MdValue("Fifth"));
    QCOMPARE(rec->value("Total_Cal_Num"), MdValue(4));
    QCOMPARE(rec->size(), 32);
  }

  void comments_blanks_and_line_ends() {
    const QByteArray s0 = default_cells(9, "Nine").join(',').toUtf8();
    const QByteArray s1 = default_cells(4, "Four").join(',').toUtf8();
    // Mixes CR LF, a lone CR after the header, and LF, and leaves the last line without an end. If
    // the lone CR did not split lines, the header would swallow the first series.
    const QByteArray text =
        "  # before the header\r\n\r\n" + header_line().toUtf8() + "\r" + s0 + "\n   \n\t# between\n" + s1;
    const SpecCfg cfg = load_speccfg_csv(write(text));
    QCOMPARE(cfg.ids(), (QList<qint64>{9, 4}));  // file order, not id order
    QCOMPARE(cfg.at(1).second.value("Series_Name"), MdValue("Four"));
  }

  void byte_order_mark_spoils_header() {
    // The mark is not stripped: it sticks to the first name, which then matches no column.
    const QString err = load_error(write("\xEF\xBB\xBF" + header_line().toUtf8() + "\n"));
    QCOMPARE(err, QStringLiteral("Incorrect SpecCfg header fields: {'\uFEFFSeries_ID'}"));
  }

  void unreadable_files() {
    QVERIFY(load_error(tmp.filePath("missing.cfg")).contains("missing.cfg"));
    // The bytes FF and FE never occur in UTF-8.
    QVERIFY(load_error(write(header_line().toUtf8() + "\n1,\xff\xfe,4\n")).contains("not UTF-8"));
    // A character cut off at the very end of an otherwise sound file.
    const QByteArray sound = header_line().toUtf8() + "\n" + default_cells(1, "A").join(',').toUtf8() + "\n";
    // Shows that the base file loads, so the next failure comes from the added bytes alone.
    QVERIFY(load_error(write(sound)).isNull());
    // Two bytes of a three-byte character, inside a comment line: the encoding is checked there
    // too, although the line is otherwise skipped.
    QVERIFY(load_error(write(sound + "# \xE5\xB7")).contains("not UTF-8"));
  }

  void default_catalogue_reads_back() {
    const QString path = tmp.filePath("created.cfg");
    create_speccfg_csv(path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    QCOMPARE(lines.size(), 5);  // header, three series, the empty rest after the last line end
    QVERIFY(lines[0].startsWith("Series_ID,         Series_Name,Total_Cal_Num,"));
    QVERIFY(lines[4].isEmpty());
    // An empty text cell is written as blanks of its column's width.
    QVERIFY(lines[1].contains("," + QByteArray(20, ' ') + ","));

    const SpecCfg cfg = load_speccfg_csv(path);
    QCOMPARE(cfg.ids(), (QList<qint64>{0, 1, 2}));
    for (const auto& [sid, rec] : cfg) {
      QCOMPARE(rec.value("Total_Cal_Num"), MdValue(4));
      QCOMPARE(rec.value("Type_Num"), MdValue(sid));
      QVERIFY(!rec.value("Series_Name").toText().isEmpty());
      // Type_Num is left out because it follows the series id and not its default.
      for (const FieldDesc& fd : tool_mdata::Spec_fldd())
        if (fd.key != QLatin1String("Type_Num")) QCOMPARE(rec.value(fd.key), fd.default_);
    }
  }

  void create_replaces_file() {
    // This content would not load, so finding three series shows that it was replaced, not added
    // to.
    const QString path = write("old content that is not a catalogue\n", "replace.cfg");
    create_speccfg_csv(path);
    QCOMPARE(load_speccfg_csv(path).size(), 3);
  }

#if defined(Q_OS_LINUX)
  // The opener gets the absolute path as one argument and is reaped later.
  void open_runs_xdg_open() {
    // A fake xdg-open in this folder records its arguments, one per line.
    QTemporaryDir bin;
    const QString argsfile = bin.filePath("args");
    QFile script(bin.filePath("xdg-open"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script writes to a .tmp file and renames it, so the poll below never finds a
    // half-written one. mv needs its full path because PATH holds just the script's folder.
    script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + argsfile.toUtf8() +
                 ".tmp\"\n/bin/mv \"" + argsfile.toUtf8() + ".tmp\" \"" + argsfile.toUtf8() + "\"\n");
    script.close();
    // Without execute permission the script could not be started.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldpath = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8());
    // A shell would split this path at the blanks and the semicolon; the single output line at the
    // end shows that it arrived as one argument.
    const QString odd = tmp.filePath("my spec; rm -rf x.cfg");
    open_speccfg_csv(odd);
    qputenv("PATH", oldpath);
    // The opener runs in its own process, so the test waits for the file and does not expect it at
    // once.
    QTRY_VERIFY(QFile::exists(argsfile));
    QFile got(argsfile);
    QVERIFY(got.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(got.readAll()), odd + "\n");
  }

  void open_without_xdg_open_does_nothing() {
    const QByteArray oldpath = qgetenv("PATH");
    QTemporaryDir empty;
    // With an empty folder as PATH, xdg-open cannot be found.
    qputenv("PATH", empty.path().toUtf8());
    const auto before = qApp->findChildren<QProcess*>().size();
    open_speccfg_csv(tmp.filePath("spec.cfg"));  // prints its notice and returns
    qputenv("PATH", oldpath);
    // A failed start must leave no extra QProcess behind on the application object.
    QCOMPARE(qApp->findChildren<QProcess*>().size(), before);
  }
#endif
};
VANTOR_TEST(TestSpecCfg)
#include "test_speccfg.moc"

// The service history file: the line of an entry and its way back, a line cut
// by a crash (skipped and counted, and not glued to the next line), invalid
// lines, the filter by serial number and dates, the CSV export with its byte
// order mark and quoting (a round trip of Chinese text), and a folder that
// cannot be written.

#include "records/history.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace records;

namespace {

HistoryEntry entry(const QString& sn, const QDateTime& time,
                   const QString& op = QString::fromLatin1(HIST_OP_CALI_TASK)) {
  HistoryEntry e;
  e.time = time;
  e.sn = sn;
  e.model = QStringLiteral("VT-12");
  e.series = 2;
  e.cid = QStringLiteral("127.0.0.1:40001");
  e.mac = QStringLiteral("02:00:00:00:00:01");
  e.firmware = QStringLiteral("1.023");
  e.op = op;
  e.params = ojson{{"calid", 2}, {"task", "Lever Cal."}};
  e.result = QString::fromLatin1(HIST_RES_CONFIRMED);
  e.role = QStringLiteral("Maintainer");
  return e;
}

mode_t mode_of(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : mode_t(07777);
}

QDateTime at(int y, int m, int d, int h = 10) { return QDateTime(QDate(y, m, d), QTime(h, 0)); }

QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A CSV parser for the round trip: quoted fields with doubled quotes and
// line breaks inside, CR LF between rows.
QList<QStringList> parse_csv(const QString& text) {
  QList<QStringList> rows;
  QStringList row;
  QString cell;
  bool quoted = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quoted) {
      if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
        cell += c;
        ++i;
      } else if (c == QLatin1Char('"')) {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == QLatin1Char('"')) {
      quoted = true;
    } else if (c == QLatin1Char(',')) {
      row.append(cell);
      cell.clear();
    } else if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
      row.append(cell);
      rows.append(row);
      row.clear();
      cell.clear();
      ++i;
    } else {
      cell += c;
    }
  }
  if (!cell.isEmpty() || !row.isEmpty()) rows.append(row << cell);
  return rows;
}

}  // namespace

class TestHistory : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The fields in their fixed order, the time with its offset, and the way back.
  void line_format() {
    HistoryEntry e =
        entry(QStringLiteral("SN-1"), QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::OffsetFromUTC, 8 * 3600));
    e.result = QString::fromLatin1(HIST_RES_ERROR);
    e.err = 3;
    e.err_text = QStringLiteral("CalPntErr_MoreThanPre");
    const QByteArray line = history_line(e);
    QVERIFY(!line.contains('\n'));
    QVERIFY2(line.startsWith(
                 "{\"time\":\"2026-03-04T05:06:07.089+08:00\",\"sn\":\"SN-1\",\"model\":\"VT-12\",\"series\":2,"),
             line.constData());
    const ojson j = ojson::parse(line.toStdString());
    QStringList keys;
    for (const auto& [k, v] : j.items()) keys.append(QString::fromStdString(k));
    QCOMPARE(keys, QStringList({"time", "sn", "model", "series", "cid", "mac", "firmware", "op", "params", "result",
                                "err", "err_text", "role"}));
    const auto back = history_from_json(j);
    QVERIFY(back);
    QCOMPARE(back->time, e.time);
    QCOMPARE(back->sn, e.sn);
    QCOMPARE(back->series, e.series);
    QVERIFY(back->params == e.params);
    QCOMPARE(back->err, 3);
    QCOMPARE(back->err_text, e.err_text);
    QCOMPARE(back->role, e.role);
  }

  // Lines that are not an entry are skipped and counted; the others are read.
  void invalid_lines_data() {
    QTest::addColumn<QByteArray>("bad");
    QTest::newRow("cut") << QByteArray("{\"time\":\"2026-01-01T10:00:00.000+00:00\",\"sn\":\"A\",\"op\":\"cali");
    QTest::newRow("not json") << QByteArray("garbage");
    QTest::newRow("array") << QByteArray("[1,2]");
    QTest::newRow("unknown op") << QByteArray(
        "{\"time\":\"2026-01-01T10:00:00Z\",\"sn\":\"A\",\"op\":\"x\",\"result\":\"error\"}");
    QTest::newRow("no time") << QByteArray("{\"sn\":\"A\",\"op\":\"cali_task\",\"result\":\"error\"}");
    QTest::newRow("bad time") << QByteArray(
        "{\"time\":\"soon\",\"sn\":\"A\",\"op\":\"cali_task\",\"result\":\"error\"}");
    QTest::newRow("sn a number") << QByteArray(
        "{\"time\":\"2026-01-01T10:00:00Z\",\"sn\":5,\"op\":\"cali_task\",\"result\":\"error\"}");
    QTest::newRow("deep") << QByteArray(200, '[');
  }
  void invalid_lines() {
    QFETCH(QByteArray, bad);
    const QByteArray good1 = history_line(entry(QStringLiteral("A"), at(2026, 1, 1)));
    const QByteArray good2 = history_line(entry(QStringLiteral("B"), at(2026, 1, 2)));
    const HistoryRead r = parse_history(good1 + "\n" + bad + "\n\n" + good2 + "\n");
    QCOMPARE(r.skipped, 1);
    QCOMPARE(r.entries.size(), 2);
    QCOMPARE(r.entries[0].sn, QStringLiteral("A"));
    QCOMPARE(r.entries[1].sn, QStringLiteral("B"));
  }

  // A crash cut the last line: it is skipped and counted, and the next
  // append starts a line of its own, so it is not lost with the cut one.
  void cut_last_line() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(DOC_HISTORY));
    const HistoryAppender app(path);
    QVERIFY(app.append(entry(QStringLiteral("A"), at(2026, 1, 1))));
    QVERIFY(app.append(entry(QStringLiteral("B"), at(2026, 1, 2))));
    QByteArray data = read_all(path);
    QCOMPARE(data.count('\n'), 2);
    {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(data.left(data.size() - 20));  // the second line cut inside
    }
    HistoryRead r = read_history(path);
    QCOMPARE(r.entries.size(), 1);
    QCOMPARE(r.skipped, 1);
    QVERIFY(r.error.isEmpty());

    QVERIFY(app.append(entry(QStringLiteral("C"), at(2026, 1, 3))));
    r = read_history(path);
    QCOMPARE(r.skipped, 1);
    QCOMPARE(r.entries.size(), 2);
    QCOMPARE(r.entries[1].sn, QStringLiteral("C"));
  }

  void missing_file_is_empty() {
    QTemporaryDir dir;
    const HistoryRead r = read_history(dir.filePath(QStringLiteral("none.jsonl")));
    QVERIFY(r.entries.isEmpty());
    QCOMPARE(r.skipped, 0);
    QVERIFY(r.error.isEmpty());
  }

  // A history that cannot be written: the append says so and why, and
  // leaves nothing behind. (A plain file where the folder should be, and a
  // folder where the file should be, fail for root as well.)
  void unwritable_data() {
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<QString>("target");
    QTest::newRow("folder is a file") << QStringLiteral("userdata") << QStringLiteral("userdata/history.jsonl");
    QTest::newRow("file is a folder") << QString() << QStringLiteral("history.jsonl");
  }
  void unwritable() {
    QFETCH(QString, blocker);
    QFETCH(QString, target);
    QTemporaryDir dir;
    if (blocker.isEmpty()) {
      QVERIFY(QDir().mkpath(dir.filePath(target)));
    } else {
      QFile f(dir.filePath(blocker));
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QString error;
    QVERIFY(!HistoryAppender(dir.filePath(target)).append(entry(QStringLiteral("A"), at(2026, 1, 1)), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFileInfo(dir.filePath(target)).isFile());
  }

  // The history and its folder are the user's own: created owner-only, and
  // a link, a FIFO or another user's file or folder in their place refused
  // at once, nothing written where a link points.
  void created_owner_only() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.jsonl"));
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    QString error;
    QVERIFY2(HistoryAppender(path).append(entry(QStringLiteral("A"), at(2026, 1, 1)), &error), qPrintable(error));
    QCOMPARE(mode_of(path), mode_t(0600));
    QCOMPARE(mode_of(dir.path()), mode_t(0700));
  }

  void unsafe_place_refused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("file is a link") << "link"
                                    << "symbolic link";
    QTest::newRow("file is a FIFO") << "fifo"
                                    << "a FIFO";
    QTest::newRow("file of another user") << "foreign-file"
                                          << "another user";
    QTest::newRow("folder is a link") << "link-dir"
                                      << "symbolic link";
    QTest::newRow("folder of another user") << "foreign-dir"
                                            << "another user";
  }
  void unsafe_place_refused() {
    QFETCH(QString, kind);
    QFETCH(QString, why);
    QTemporaryDir dir, elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("history.jsonl"));
    {
      QFile f(victim);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("theirs\n");
    }
    QString data = dir.filePath(QStringLiteral("data"));
    const QString path = data + QStringLiteral("/history.jsonl");
    if (kind == QLatin1String("link-dir")) {
      QVERIFY(QFile::link(elsewhere.path(), data));
    } else {
      QVERIFY(QDir().mkdir(data));
    }
    const bool root = ::geteuid() == 0;
    if (kind == QLatin1String("link")) QVERIFY(QFile::link(victim, path));
    if (kind == QLatin1String("fifo")) QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    if (kind.startsWith(QLatin1String("foreign"))) {
      if (!root) QSKIP("needs root to hand a file to another user");
      if (kind == QLatin1String("foreign-file")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("theirs\n");
        f.close();
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
      } else {
        QVERIFY(::chmod(QFile::encodeName(data).constData(), 0777) == 0);
        QVERIFY(::chown(QFile::encodeName(data).constData(), 65534, 65534) == 0);
      }
    }
    QString error;
    QVERIFY(!HistoryAppender(path).append(entry(QStringLiteral("A"), at(2026, 1, 1)), &error));
    QVERIFY2(error.contains(why), qPrintable(error));
    QCOMPARE(read_all(victim), QByteArray("theirs\n"));
    if (kind == QLatin1String("foreign-file")) QCOMPARE(read_all(path), QByteArray("theirs\n"));
    if (kind == QLatin1String("foreign-dir")) QVERIFY(!QFileInfo::exists(path));
  }

  // A serial number with a NUL, a line break or a terminal escape is stored
  // escaped, in the parameters too; the line stays one line of text.
  void control_bytes_stored_escaped() {
    HistoryEntry e = entry(QString::fromUtf8("SIM\0\x1b[2J\n1", 10), at(2026, 1, 1));
    e.model = QStringLiteral("VT\r12");
    e.params = ojson{{"Tool_SN", std::string("A\0B", 3)}, {"list", ojson::array({"x\ty"})}};
    const QByteArray line = history_line(e);
    for (char c : line) QVERIFY2(static_cast<unsigned char>(c) >= 0x20, line.constData());
    QVERIFY(!line.contains("\\u0000") && !line.contains("\\u001b"));
    const HistoryRead back = parse_history(line + '\n');
    QCOMPARE(back.entries.size(), 1);
    QCOMPARE(back.entries[0].sn, QStringLiteral("SIM\\x00\\x1b[2J\\x0a1"));
    QCOMPARE(back.entries[0].model, QStringLiteral("VT\\x0d12"));
    QCOMPARE(back.entries[0].params["Tool_SN"].get<std::string>(), std::string("A\\x00B"));
    QCOMPARE(back.entries[0].params["list"][0].get<std::string>(), std::string("x\\x09y"));
    // Read and written again, the line is the same.
    QCOMPARE(history_line(back.entries[0]), line);
  }

  void filter_data() {
    QTest::addColumn<QString>("sn");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QStringList>("expected");
    const QDate none;
    QTest::newRow("all") << QString() << none << none << QStringList{"VT001", "VT002", "vt001", "XZ9"};
    QTest::newRow("serial, any case") << QStringLiteral("VT001") << none << none << QStringList{"VT001", "vt001"};
    QTest::newRow("part of a serial") << QStringLiteral("00") << none << none << QStringList{"VT001", "VT002", "vt001"};
    QTest::newRow("from, inclusive") << QString() << QDate(2026, 2, 1) << none << QStringList{"VT002", "vt001", "XZ9"};
    QTest::newRow("to, inclusive") << QString() << none << QDate(2026, 2, 1) << QStringList{"VT001", "VT002"};
    QTest::newRow("one day") << QString() << QDate(2026, 2, 15) << QDate(2026, 2, 15) << QStringList{"vt001"};
    QTest::newRow("serial and dates") << QStringLiteral("vt") << QDate(2026, 2, 2) << QDate(2026, 3, 1)
                                      << QStringList{"vt001"};
    QTest::newRow("nothing") << QStringLiteral("nope") << none << none << QStringList{};
  }
  void filter() {
    QFETCH(QString, sn);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QStringList, expected);
    const QList<HistoryEntry> all{
        entry(QStringLiteral("VT001"), at(2026, 1, 31, 23)), entry(QStringLiteral("VT002"), at(2026, 2, 1, 0)),
        entry(QStringLiteral("vt001"), at(2026, 2, 15)), entry(QStringLiteral("XZ9"), at(2026, 3, 2))};
    QStringList got;
    for (const HistoryEntry& e : filter_history(all, sn, from, to)) got.append(e.sn);
    QCOMPARE(got, expected);
  }

  void csv_quoting_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << QStringLiteral("abc") << QStringLiteral("abc");
    QTest::newRow("comma") << QStringLiteral("a,b") << QStringLiteral("\"a,b\"");
    QTest::newRow("quote") << QStringLiteral("say \"hi\"") << QStringLiteral("\"say \"\"hi\"\"\"");
    QTest::newRow("line feed") << QStringLiteral("a\nb") << QStringLiteral("\"a\nb\"");
    QTest::newRow("carriage return") << QStringLiteral("a\rb") << QStringLiteral("\"a\rb\"");
    QTest::newRow("empty") << QString() << QString();
  }
  void csv_quoting() {
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(csv_field(text), field);
  }

  // Chinese texts, quotes, commas and line breaks come back as they went in;
  // the file starts with the UTF-8 byte order mark.
  void csv_round_trip() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    const QList<QStringList> rows{
        {QStringLiteral("時間"), QStringLiteral("序號"), QStringLiteral("操作"), QStringLiteral("結果")},
        {QStringLiteral("2026-01-01 10:00"), QStringLiteral("VT001"), QStringLiteral("校正行程"),
         QStringLiteral("錯誤碼 3：扭力ADC超過上個校正點")},
        {QStringLiteral("2026-01-02"), QStringLiteral("a,b"), QStringLiteral("{\"runs\":[1,2]}"),
         QStringLiteral("两行\n文字")},
    };
    QString error;
    QVERIFY2(write_csv(path, rows, &error), qPrintable(error));
    const QByteArray data = read_all(path);
    QVERIFY(data.startsWith("\xEF\xBB\xBF"));
    QVERIFY(!data.mid(3).startsWith("\xEF\xBB\xBF"));
    QCOMPARE(parse_csv(QString::fromUtf8(data.mid(3))), rows);
  }

  void csv_unwritable() {
    QTemporaryDir dir;
    QString error;
    QVERIFY(!write_csv(dir.filePath(QStringLiteral("no/such/folder/out.csv")), {{QStringLiteral("a")}}, &error));
    QVERIFY(!error.isEmpty());
  }
};

VANTOR_TEST(TestHistory)
#include "test_history.moc"

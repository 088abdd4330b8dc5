#include "base/noter.h"
#include "support/capture.h"
#include "support/testmain.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <stdexcept>

// Lets the level travel through QTest's data table, which stores its cells as QVariant.
Q_DECLARE_METATYPE(LogLevel)

namespace {
// Gives a local time on one fixed day. The formatter prints local time as well, so the expected
// clock reading holds in whatever zone the tests run.
std::chrono::system_clock::time_point at(int h, int m, int s, int ms) {
  return to_tp(QDateTime(QDate(2024, 1, 31), QTime(h, m, s, ms)));
}

// Names a moment that does not depend on the zone, so a row can be built before its zone is set
// and the wanted text shows the conversion.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Sets the local time zone for one test and puts the old one back.
class ZoneGuard {
 public:
  // The old state is read in the initializers, before the body overwrites TZ.
  explicit ZoneGuard(const QByteArray& tz) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
    qputenv("TZ", tz);
    // The C library keeps its own copy of the zone and takes up the changed variable here.
    tzset();
  }
  ~ZoneGuard() {
    if (had_) qputenv("TZ", old_);
    else qunsetenv("TZ");
    tzset();
  }
  // A copy would put the old zone back a second time, perhaps while another guard is in force.
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  // Tells an unset TZ from an empty one; qgetenv returns an empty array for both, but they need
  // not mean the same zone.
  bool had_;
  QByteArray old_;
};
}  // namespace

class TestNoter : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void record_layout_data() {
    QTest::addColumn<LogLevel>("level");
    QTest::addColumn<int>("ms");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QString>("want");
    // Milliseconds are filled to three digits and the level is right-aligned in seven places: INFO
    // gets three spaces of padding after the separating one.
    QTest::newRow("info") << LogLevel::Info << 7 << "x"
                          << "[09:05:03.007    INFO] x";
    QTest::newRow("debug") << LogLevel::Debug << 0 << "d"
                           << "[09:05:03.000   DEBUG] d";
    QTest::newRow("warning") << LogLevel::Warning << 999 << "w"
                             << "[09:05:03.999 WARNING] w";
    QTest::newRow("error") << LogLevel::Error << 42 << ""
                           << "[09:05:03.042   ERROR] ";
    // CRITICAL has eight letters, one more than the field, and must run over rather than be cut.
    QTest::newRow("critical") << LogLevel::Critical << 100 << "c"
                              << "[09:05:03.100 CRITICAL] c";
    // Later lines of a message get neither a prefix nor an indent.
    QTest::newRow("multi-line") << LogLevel::Info << 7 << "a\nb\n c"
                                << "[09:05:03.007    INFO] a\nb\n c";
    // Placeholders inside a message must come out as typed; filling the layout with chained
    // QString::arg calls or expanding it twice would change them.
    QTest::newRow("chinese") << LogLevel::Info << 7 << QString::fromUtf8("結束連線 %1 %(message)s")
                             << QString::fromUtf8("[09:05:03.007    INFO] 結束連線 %1 %(message)s");
  }
  void record_layout() {
    QFETCH(LogLevel, level);
    QFETCH(int, ms);
    QFETCH(QString, msg);
    QFETCH(QString, want);
    QCOMPARE(Noter::default_fmtr->format(level, at(9, 5, 3, ms), msg), want);
  }

  // The time of day is kept from one record to the next while the second
  // stays the same: the record after `prev` must still show its own time.
  void time_follows_records_data() {
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<QString>("datefmt");
    QTest::addColumn<QDateTime>("prev");
    QTest::addColumn<QDateTime>("cur");
    QTest::addColumn<QString>("want");
    const QString hms = QString::fromLatin1(default_datefmt);
    QTest::newRow("same second") << QByteArray("UTC") << hms << utc(2024, 1, 31, 9, 5, 3, 1)
                                 << utc(2024, 1, 31, 9, 5, 3, 998) << "[09:05:03.998    INFO] x";
    QTest::newRow("next second") << QByteArray("UTC") << hms << utc(2024, 1, 31, 9, 5, 3, 999)
                                 << utc(2024, 1, 31, 9, 5, 4, 0) << "[09:05:04.000    INFO] x";
    QTest::newRow("next minute") << QByteArray("UTC") << hms << utc(2024, 1, 31, 9, 5, 59, 999)
                                 << utc(2024, 1, 31, 9, 6, 0, 0) << "[09:06:00.000    INFO] x";
    QTest::newRow("next hour") << QByteArray("UTC") << hms << utc(2024, 1, 31, 9, 59, 59, 999)
                               << utc(2024, 1, 31, 10, 0, 0, 0) << "[10:00:00.000    INFO] x";
    QTest::newRow("back a millisecond") << QByteArray("UTC") << hms << utc(2024, 1, 31, 9, 5, 4, 0)
                                        << utc(2024, 1, 31, 9, 5, 3, 999) << "[09:05:03.999    INFO] x";
    QTest::newRow("an hour on, same minute and second")
        << QByteArray("UTC") << hms << utc(2024, 1, 31, 9, 5, 3, 500) << utc(2024, 1, 31, 10, 5, 3, 500)
        << "[10:05:03.500    INFO] x";
    QTest::newRow("midnight, dated") << QByteArray("UTC") << "%y%m%d %H:%M:%S" << utc(2024, 1, 31, 23, 59, 59, 999)
                                     << utc(2024, 2, 1, 0, 0, 0, 0) << "[240201 00:00:00.000    INFO] x";
    QTest::newRow("a day on, dated") << QByteArray("UTC") << "%d %H:%M:%S" << utc(2024, 1, 31, 9, 5, 3, 7)
                                     << utc(2024, 2, 1, 9, 5, 3, 7) << "[01 09:05:03.007    INFO] x";
    QTest::newRow("before 1970") << QByteArray("UTC") << hms << utc(1970, 1, 1, 0, 0, 0, 0)
                                 << utc(1969, 12, 31, 23, 59, 59, 999) << "[23:59:59.999    INFO] x";
    // 02:00 CET is 03:00 CEST; later 03:00 CEST is 02:00 CET again.
    QTest::newRow("summer time begins") << QByteArray("Europe/Berlin") << hms << utc(2024, 3, 31, 0, 59, 59, 999)
                                        << utc(2024, 3, 31, 1, 0, 0, 0) << "[03:00:00.000    INFO] x";
    QTest::newRow("summer time ends") << QByteArray("Europe/Berlin") << hms << utc(2024, 10, 27, 0, 59, 59, 999)
                                      << utc(2024, 10, 27, 1, 0, 0, 0) << "[02:00:00.000    INFO] x";
    // The local time is looked up once a minute and counted on from there.
    QTest::newRow("summer time begun, later in the minute")
        << QByteArray("Europe/Berlin") << hms << utc(2024, 3, 31, 1, 0, 0, 0) << utc(2024, 3, 31, 1, 0, 45, 0)
        << "[03:00:45.000    INFO] x";
    QTest::newRow("summer time ended, later in the minute")
        << QByteArray("Europe/Berlin") << hms << utc(2024, 10, 27, 1, 0, 1, 0) << utc(2024, 10, 27, 1, 0, 59, 999)
        << "[02:00:59.999    INFO] x";
    QTest::newRow("offset of 5:45, seconds on") << QByteArray("Asia/Kathmandu") << hms << utc(2024, 1, 31, 9, 5, 3, 0)
                                                << utc(2024, 1, 31, 9, 5, 58, 0) << "[14:50:58.000    INFO] x";
  }
  void time_follows_records() {
    QFETCH(QByteArray, tz);
    QFETCH(QString, datefmt);
    QFETCH(QDateTime, prev);
    QFETCH(QDateTime, cur);
    QFETCH(QString, want);
#ifdef Q_OS_WIN
    if (tz != "UTC") QSKIP("zone names in TZ are understood on POSIX systems only");
#endif
    const ZoneGuard zone(tz);
    const NoterFormatter f(QString::fromLatin1(default_fmt), datefmt);
    f.format(LogLevel::Info, to_tp(prev), QStringLiteral("x"));
    QCOMPARE(f.format(LogLevel::Info, to_tp(cur), QStringLiteral("x")), want);
  }

  void custom_layout() {
    // Covers the other field forms: -8s pads WARNING on the right with one space, levelno gives 30
    // for a warning, 05d turns 5 into 00005, and %% becomes a single percent sign. The name field
    // is not filled in and stays as written.
    const NoterFormatter f(
        QStringLiteral("%(asctime)s|%(levelname)-8s|%(levelno)d|%(msecs)05d|%%|%(name)s|%(message)s"),
        QStringLiteral("%Y-%m-%d %H.%M.%S"));
    QCOMPARE(f.format(LogLevel::Warning, at(23, 59, 1, 5), QStringLiteral("m")),
             QStringLiteral("2024-01-31 23.59.01|WARNING |30|00005|%|%(name)s|m"));
  }

  void ascii85_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("want");
    // Reference values from an independent Ascii85 encoder.
    QTest::newRow("Man ") << QByteArray("Man ") << QByteArray("9jqo^");
    // A whole group of four zero bytes is shortened to z in place of five exclamation marks.
    QTest::newRow("zero group") << QByteArray(4, '\0') << QByteArray("z");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // A short group is filled up with zero bytes, encoded, and cut to one character more than it
    // had bytes. M becomes 0x4D000000, whose first two base-85 digits are 24 and 63; added to the
    // code of '!' they give 9 and the backquote.
    QTest::newRow("one byte") << QByteArray("M") << QByteArray("9`");
    QTest::newRow("two bytes") << QByteArray("Ma") << QByteArray("9jn");
    QTest::newRow("three bytes") << QByteArray("Man") << QByteArray("9jqo");
    // The z form is for whole groups only, so a single zero byte is written out as two digits.
    QTest::newRow("partial zero") << QByteArray(1, '\0') << QByteArray("!!");
    QTest::newRow("zero group then partial") << QByteArray(5, '\0') << QByteArray("z!!");
    // The largest value a group can hold, which needs unsigned 32-bit arithmetic.
    QTest::newRow("all ones") << QByteArray(4, '\xff') << QByteArray("s8W-!");
    // Twenty bytes are five whole groups, so 25 characters come out with nothing cut off.
    QTest::newRow("sentence") << QByteArray("Man is distinguished") << QByteArray("9jqo^BlbD-BleB1DJ+*+F(f,q");
  }
  void ascii85() {
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, want);
    QCOMPARE(ascii85_encode(raw), want);
  }

  void base85_record() {
    const auto f = use_formatter();  // Base85Formatter by default
    QVERIFY(dynamic_cast<Base85Formatter*>(f.get()) != nullptr);
    // What gets encoded is the line in the default layout as UTF-8: 23 bytes up to the message and
    // two characters of three bytes each, 29 in all. Seven whole groups and one byte left over
    // make 35 + 2 = 37 characters.
    QCOMPARE(f->format(LogLevel::Info, at(9, 5, 3, 7), QString::fromUtf8("中文")),
             QStringLiteral(">;/&u0JtmF1G1@82]s4c+A#<t:L,+(\\?4nZLB"));
    // The argument becomes the layout, and with the message alone in it neither time nor level
    // appears.
    const auto plain = use_formatter<NoterFormatter>(QStringLiteral("%(message)s"));
    QCOMPARE(plain->format(LogLevel::Info, at(1, 2, 3, 4), QStringLiteral("only")), QStringLiteral("only"));
  }

  void console_sink_levels() {
    QTemporaryDir dir;
    // Takes the place of the console and can be read back; the system deletes it once it is
    // closed.
    FILE* tmp = std::tmpfile();
    NoterOptions o;
    o.disp = NoterDisp::to(tmp);
    // Two thresholds work one after the other: level decides what is logged at all, con_level
    // narrows the console further. Debug reaches neither place, info only the file, warnings and
    // above both.
    o.level = LogLevel::Info;
    o.con_level = LogLevel::Warning;
    Noter n(QStringLiteral("levels-test"), dir.path(), o);
    QVERIFY(n.has_file_sink && n.has_console_sink && n.hlog);
    QCOMPARE(n.logr->ext(), QStringLiteral(".log"));
    n.logr->debug(QStringLiteral("dropped everywhere"));
    n.logr->info(QStringLiteral("file only"));
    n.logr->warn(QStringLiteral("both"));
    n.logr->fatal(QStringLiteral("both too"));
    std::fflush(tmp);
    // C requires a flush or a reposition between writing and reading on the same stream.
    std::rewind(tmp);
    char buf[512] = {};
    // One byte stays unused, so buf remains zero-terminated for the failure message below.
    const size_t got = std::fread(buf, 1, sizeof buf - 1, tmp);
    std::fclose(tmp);
    // Anchored at both ends, so a debug or info record on the console would break the match.
    static const QRegularExpression con(
        QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3} WARNING\\] both\\n\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                       "CRITICAL\\] both too\\n$"));
    QVERIFY2(con.match(QString::fromUtf8(buf, qsizetype(got))).hasMatch(), buf);
    const QStringList file = QString::fromUtf8(read_all(dir.filePath(QStringLiteral("levels-test.log")))).split('\n');
    QCOMPARE(file.size(), 4);  // three records and the empty rest after the last line end
    QVERIFY(file[0].endsWith(QStringLiteral("    INFO] file only")));
    QVERIFY(file[2].endsWith(QStringLiteral("CRITICAL] both too")));
    QCOMPARE(file[3], QString());
  }

  void file_is_utf8_with_base85_choice() {
    QTemporaryDir dir;
    NoterOptions o;
    o.disp = NoterDisp::none();
    o.fmtr = use_formatter<Base85Formatter>();
    o.ext = QStringLiteral(".txt");
    Noter n(QStringLiteral("b85-test"), dir.path(), o);
    QVERIFY(!n.has_console_sink);
    n.logr->info(QStringLiteral("a\nb"));
    const QByteArray text = read_all(dir.filePath(QStringLiteral("b85-test.txt")));
    // One line of Ascii85 per record, even for a message with line breaks.
    QCOMPARE(text.count('\n'), 1);
    QVERIFY(text.endsWith('\n'));
    // The 85 digits run from ! to u, with z for a zero group. Spaces are outside this range, so a
    // plain record would not match.
    static const QRegularExpression alphabet(QStringLiteral("^[!-uz]+\\n$"));
    QVERIFY(alphabet.match(QString::fromLatin1(text)).hasMatch());
  }

  // Messages handed on as bytes reach the file as UTF-8 text, even when
  // they are not valid UTF-8 themselves.
  void file_gets_valid_utf8() {
    QTemporaryDir dir;
    const auto when = at(9, 5, 3, 7);
    // The handler is built directly with a clock that stands still, which keeps a rotation by time
    // out of this test.
    NoterRotatingFileHandler h(dir.filePath(QStringLiteral("u.log")), Noter::default_fmtr,
                               QString::fromLatin1(default_ft_patn), QString::fromLatin1(default_log_ext),
                               LOG_KEEPPING_HOURS, [when] { return when; });
    // A text cut off inside a three-byte character, a byte that is never valid, and two whole
    // characters.
    const QByteArray raw[] = {QByteArray("ok\xe4\xb8"), QByteArray("\xff"), QByteArray("\xe7\xb5\x90\xe6\x9d\x9f")};
    QByteArray want;
    for (const QByteArray& m : raw) {
      h.handle_utf8(LogLevel::Info, when, m);
      // QString::fromUtf8 replaces invalid bytes with U+FFFD, so the lone 0xff is expected in the
      // file as ef bf bd.
      want += "[09:05:03.007    INFO] " + QString::fromUtf8(m).toUtf8() + '\n';
    }
    const QByteArray got = read_all(dir.filePath(QStringLiteral("u.log")));
    QCOMPARE(got, want);
    QVERIFY(!got.contains("\xff"));
    QVERIFY(got.contains("\xe7\xb5\x90\xe6\x9d\x9f"));  // valid text kept as it is
  }

  void trace_carries_exception() {
    CaptureLog cap(QStringLiteral("trace"));
    try {
      throw std::invalid_argument("bad frame");
    } catch (...) {
      // trace() is given no exception and finds the one being handled by itself, so it has to be
      // called inside the catch block.
      cap.logr->trace(QString::fromUtf8("處理失敗"));
    }
    cap.logr->trace(QStringLiteral("no exception"));
    // The exception adds a line with its type, without std::, and its what() text. The call made
    // outside a catch block yields just the plain error record.
    QCOMPARE(cap.lines(),
             (QStringList{QString::fromUtf8("  ERROR] 處理失敗"), QStringLiteral("invalid_argument: bad frame"),
                          QStringLiteral("  ERROR] no exception")}));
  }

  void failures_do_not_raise() {
    // The log folder cannot exist: its parent is a regular file.
    QTemporaryDir dir;
    QVERIFY(write_file(dir.filePath(QStringLiteral("f")), "x"));
    NoterOptions o;
    o.disp = NoterDisp::none();
    // Starts before the Noter is built, so a complaint from the constructor is caught as well as
    // one from the first record.
    StdCapture err(stderr);
    Noter n(QStringLiteral("broken-test"), dir.filePath(QStringLiteral("f/logs")), o);
    n.logr->info(QStringLiteral("lost"));
    n.logr->error(QStringLiteral("lost too"));
    const QString said = err.text();
    QVERIFY2(said.contains(QStringLiteral("logging failed: cannot open log file")), qPrintable(said));
    QCOMPARE(read_all(dir.filePath(QStringLiteral("f"))), QByteArray("x"));
  }
};
VANTOR_TEST(TestNoter)
#include "test_noter.moc"

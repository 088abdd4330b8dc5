// kill -9 at any moment: the settings file is always the old or a newer
// complete file, never cut or empty, and the log keeps every record it was
// handed up to its last line. A helper process saves (or logs) as fast as it
// can and is killed after a varying amount of work, twenty times in a row.
#include "base/jsonconf.h"
#include "support/capture.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

constexpr int ROUNDS = 20;

// Starts the helper and kills it once it has reported `reports` times;
// returns the last count it reported, or -1 when it never did.
long long run_and_kill(const QString& mode, const QString& where, int reports) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(QStringLiteral(VANTOR_CRASH_SAVER), {mode, where});
  if (!p.waitForStarted(10000)) return -1;
  long long last = -1;
  QByteArray pending;
  for (int seen = 0; seen < reports;) {
    if (!p.waitForReadyRead(20000)) break;
    pending += p.readAllStandardOutput();
    qsizetype nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const QList<QByteArray> words = pending.left(nl).split(' ');
      pending.remove(0, nl + 1);
      if (words.size() == 2) last = words[1].toLongLong();
      ++seen;
    }
  }
  ::kill(pid_t(p.processId()), SIGKILL);
  p.waitForFinished(10000);
  return last;
}

}  // namespace

class TestCrashSafety : public QObject {
  Q_OBJECT
  QTemporaryDir tmp;

 private Q_SLOTS:
  void settings_survive_kill_9() {
    const QString path = tmp.filePath(QStringLiteral("config.json"));
    long long before = -1;
    for (int round = 0; round < ROUNDS; ++round) {
      const long long saved = run_and_kill(QStringLiteral("conf"), path, 1 + round % 4);
      QVERIFY2(saved >= 0, "the helper never reported a save");
      StdCapture out(stdout);
      JsonConf conf(path);
      const QString printed = out.text();
      QVERIFY2(printed.isEmpty(), qPrintable(printed));  // it loads: neither cut nor empty
      QVERIFY(conf.load_error.isEmpty());
      const auto n = conf.get_int(QStringLiteral("n"));
      const auto pad = conf.get_text(QStringLiteral("pad"));
      QVERIFY(n.has_value() && pad.has_value());
      // The two keys of one save agree, and the file holds what was reported saved.
      QVERIFY2(pad->endsWith(QString::number(*n)) && pad->size() == 1000 + *n % 3000 + QString::number(*n).size(),
               qPrintable(QString::number(*n)));
      QVERIFY2(*n >= saved, qPrintable(QStringLiteral("%1 < %2").arg(*n).arg(saved)));
      before = *n;
    }
    QVERIFY(before >= 0);
    // No temporary file of the killed runs is taken for the settings.
    for (const QString& f : QDir(tmp.path()).entryList({QStringLiteral("config.json*")}, QDir::Files))
      QVERIFY2(f == QStringLiteral("config.json") || f.startsWith(QStringLiteral("config.json.tmp-")), qPrintable(f));
  }

  void log_keeps_every_record_up_to_the_last_line() {
    const QString dir = tmp.filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(dir));
    const QString log = dir + QStringLiteral("/app.log");
    static const QRegularExpression record(
        QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}    INFO\\] record (\\d+) y*$"));
    long long next = 0;  // every run appends; numbers restart at 0 in each
    int lines_before = 0;
    for (int round = 0; round < ROUNDS; ++round) {
      const long long logged = run_and_kill(QStringLiteral("log"), dir, 1 + round % 4);
      QVERIFY2(logged >= 0, "the helper never reported a record");
      const QByteArray all = read_all(log);
      QVERIFY(all.endsWith('\n'));  // one write per record: no record cut in two
      const QList<QByteArray> lines = all.left(all.size() - 1).split('\n');
      next = 0;
      long long highest = -1;
      for (qsizetype i = lines_before; i < lines.size(); ++i) {
        const auto m = record.match(QString::fromUtf8(lines[i]));
        QVERIFY2(m.hasMatch(), lines[i].constData());
        const long long got = m.captured(1).toLongLong();
        QCOMPARE(got, next);  // none lost or doubled before the kill
        QCOMPARE(m.captured(0).count(QLatin1Char('y')), int(got % 200));
        ++next;
        highest = got;
      }
      QVERIFY2(highest >= logged, qPrintable(QStringLiteral("%1 < %2").arg(highest).arg(logged)));
      lines_before = int(lines.size());
    }
  }
};
VANTOR_TEST(TestCrashSafety)
#include "test_crashsafety.moc"

// The window starts whatever stands in place of its settings file and its
// catalogue: a FIFO, a link to /dev/zero, a file nested 100,000 deep or too
// big. The settings fall back to the defaults (the bad file kept beside as
// config.json.bad), the catalogue fault shows its error box with the reason,
// and the tool port opens.
#include "base/jsonconf.h"
#include "base/noter.h"
#include "mainwin/mainwin.h"
#include "support/capture.h"
#include "support/testmain.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

class TestBadStart : public QObject {
  Q_OBJECT
  QTemporaryDir dir;

  // 0 none, 1 FIFO, 2 link to /dev/zero, 3 the content given
  static bool place(const QString& path, int kind, const QByteArray& content) {
    const QByteArray p = QFile::encodeName(path);
    ::unlink(p.constData());
    if (kind == 1) return ::mkfifo(p.constData(), 0600) == 0;
    if (kind == 2) return ::symlink("/dev/zero", p.constData()) == 0;
    if (kind == 3) return write_file(path, content);
    return true;
  }

 private Q_SLOTS:
  void starts_data() {
    QTest::addColumn<int>("conf_kind");
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<int>("cfg_kind");
    QTest::addColumn<QByteArray>("cfg");
    QTest::addColumn<QString>("cfg_error");  // in the error box; empty: the catalogue loads
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    QTest::newRow("settings 100000 deep") << 3 << deep << 0 << QByteArray() << "";
    QTest::newRow("settings fifo, catalogue fifo") << 1 << QByteArray() << 1 << QByteArray() << "FIFO";
    QTest::newRow("both links to /dev/zero") << 2 << QByteArray() << 2 << QByteArray() << "device";
    QTest::newRow("catalogue over 1 MiB")
        << 0 << QByteArray() << 3 << QByteArray(2 * 1024 * 1024, '#') << "limit of 1 MiB";
  }
  void starts() {
    QFETCH(int, conf_kind);
    QFETCH(QByteArray, conf);
    QFETCH(int, cfg_kind);
    QFETCH(QByteArray, cfg);
    QFETCH(QString, cfg_error);
    const QString conf_path = dir.filePath("config.json");
    const QString cfg_path = dir.filePath("spec.cfg");
    QFile::remove(conf_path + ".bad");
    QVERIFY(place(conf_path, conf_kind, conf));
    if (cfg_kind == 0)
      QVERIFY(QFile::copy(QStringLiteral(VANTOR_SOURCE_DIR "/assets/speccfg/spec.cfg"), cfg_path) ||
              QFileInfo::exists(cfg_path));
    else QVERIFY(place(cfg_path, cfg_kind, cfg));

    MainWinOptions o;
    o.tool_port = 0;
    o.config_path = conf_path;
    o.deploy_path = dir.filePath("deploy.json");
    o.speccfg_path = cfg_path;
    o.show = false;
    o.capture_stdio = false;
    o.delete_on_finish = false;
    StdCapture out(stdout);
    auto win = std::make_unique<MainWin>(qApp, get_logger("test"), o);
    win->mainloop_timer->stop();
    win->mainloop();
    const QString printed = out.text();
    QVERIFY(win->serv_open());
    if (conf_kind != 0) {
      QVERIFY2(printed.contains(QStringLiteral("failed to load jsonconf: ")), qPrintable(printed));
      // Start-up saved the language: the bad one went aside, a regular file took its place.
      QVERIFY(win->conf->flush());
      QVERIFY(QFileInfo(conf_path).isFile() && !QFileInfo(conf_path).isSymLink());
      QVERIFY(QFileInfo::exists(conf_path + ".bad") || QFileInfo(conf_path + ".bad").isSymLink());
      QVERIFY(JsonConf(conf_path).get_text(QStringLiteral("lang")).has_value());
    }
    QStringList boxes;
    for (auto* b : win->findChildren<QMessageBox*>()) boxes << b->text();
    if (cfg_error.isEmpty()) {
      QVERIFY(win->ui->cbxSeries->count() > 0);
      QCOMPARE(boxes, QStringList());
    } else {
      QCOMPARE(win->ui->cbxSeries->count(), 0);
      QCOMPARE(boxes.size(), 1);
      QVERIFY2(boxes[0].contains(cfg_error) && boxes[0].contains(cfg_path), qPrintable(boxes[0]));
    }
    win.reset();
    ::unlink(QFile::encodeName(conf_path + ".bad").constData());
    ::unlink(QFile::encodeName(cfg_path).constData());
  }
};
VANTOR_TEST(TestBadStart)
#include "test_bad_start.moc"

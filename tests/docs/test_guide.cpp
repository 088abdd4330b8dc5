// The operator's guide names its pictures as Markdown images; a picture the
// guide names but the docs folder lacks, or that the screenshot tool no
// longer draws, would leave the guide with a hole after the next redraw.

#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString docs_dir() { return QStringLiteral(VANTOR_SOURCE_DIR "/docs"); }

// The file names of the images a Markdown text shows: ![alt](name.png).
QStringList image_names(const QString& markdown) {
  static const QRegularExpression re(QStringLiteral(R"(!\[[^\]]*\]\(([^)\s]+\.png)\))"));
  QStringList names;
  for (auto it = re.globalMatch(markdown); it.hasNext();) names << it.next().captured(1);
  return names;
}

// The picture files a Markdown text links without showing: [text](name.png).
QStringList linked_pictures(const QString& markdown) {
  static const QRegularExpression re(QStringLiteral(R"((?<!!)\[[^\]]*\]\(([^)\s]+\.png)\))"));
  QStringList names;
  for (auto it = re.globalMatch(markdown); it.hasNext();) names << it.next().captured(1);
  return names;
}

QString read_text(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

}  // namespace

class TestGuide : public QObject {
  Q_OBJECT

  QString guide;
  QStringList pictures;

 private Q_SLOTS:
  void initTestCase() {
    guide = read_text(docs_dir() + QStringLiteral("/guide.md"));
    QVERIFY2(!guide.isEmpty(), "docs/guide.md is missing or empty");
    pictures = image_names(guide) + linked_pictures(guide);
    pictures.removeDuplicates();
  }

  void finds_the_images_of_a_markdown_text() {
    const QString md = QStringLiteral("a ![one](a.png) b [link](b.png) ![c](c.png) [page](#anchor) ![x](x.jpg)");
    QCOMPARE(image_names(md), (QStringList{QStringLiteral("a.png"), QStringLiteral("c.png")}));
    QCOMPARE(linked_pictures(md), QStringList{QStringLiteral("b.png")});
  }

  // Each workflow section shows at least one picture, and the README leads
  // to the guide.
  void every_task_section_has_a_picture() {
    const QStringList sections =
        guide.split(QRegularExpression(QStringLiteral("^## "), QRegularExpression::MultilineOption));
    int tasks = 0;
    for (const QString& s : sections) {
      const QString title = s.section(QLatin1Char('\n'), 0, 0).trimmed();
      if (!s.contains(QStringLiteral("What it is for"))) continue;
      ++tasks;
      QVERIFY2(!image_names(s).isEmpty(), qPrintable(QStringLiteral("section without a picture: ") + title));
    }
    QVERIFY(tasks >= 8);
    QVERIFY(read_text(QStringLiteral(VANTOR_SOURCE_DIR "/README.md")).contains(QStringLiteral("(docs/guide.md)")));
  }

  void every_named_picture_is_in_docs() {
    QVERIFY(!pictures.isEmpty());
    for (const QString& name : std::as_const(pictures)) {
      const QImage img(docs_dir() + QLatin1Char('/') + name);
      QVERIFY2(!img.isNull(), qPrintable(QStringLiteral("not a picture in docs/: ") + name));
    }
  }

  // The screenshot tool of this build, run offscreen into an empty folder,
  // draws every picture the guide names.
  void the_screenshot_tool_redraws_every_named_picture() {
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QProcess p;
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    penv.insert(QStringLiteral("TMPDIR"), out.path());
    penv.insert(QStringLiteral("XDG_DATA_HOME"), out.filePath(QStringLiteral("xdg-data")));
    p.setProcessEnvironment(penv);
    p.setProcessChannelMode(QProcess::MergedChannels);
    const QString shots = out.filePath(QStringLiteral("shots"));
    p.start(QStringLiteral(VANTOR_SCREENSHOTS), {shots});
    QVERIFY(p.waitForFinished(300000));
    const QString log = QString::fromUtf8(p.readAll());
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, qPrintable(log.right(2000)));
    for (const QString& name : std::as_const(pictures))
      QVERIFY2(!QImage(QDir(shots).filePath(name)).isNull(), qPrintable(QStringLiteral("not redrawn: ") + name));
  }
};

VANTOR_TEST(TestGuide)
#include "test_guide.moc"

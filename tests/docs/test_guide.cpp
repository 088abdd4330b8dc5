// The operator's guide, in English, Traditional and Simplified Chinese, names
// its pictures as Markdown images; a picture a guide names but the docs
// folder lacks, that the screenshot tool no longer draws, or that shows the
// window in another language than the guide's, would leave the guide with a
// hole or a wrong picture after the next redraw.

#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

QString docs_dir() { return QStringLiteral(VANTOR_SOURCE_DIR "/docs"); }

// Each guide: its file under docs/, the folder of its pictures, and the words
// that open a task section.
struct Guide {
  const char* file;
  const char* folder;
  const char* task_opening;
};
const Guide GUIDES[] = {
    {"guide.md", "", "What it is for"},
    {"guide.zh_TW.md", "zh_TW", "用途："},
    {"guide.zh_CN.md", "zh_CN", "用途："},
};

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

QString base_name(const QString& path) { return QFileInfo(path).fileName(); }

QProcessEnvironment offscreen_env(const QString& scratch) {
  QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
  penv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  penv.insert(QStringLiteral("TMPDIR"), scratch);
  penv.insert(QStringLiteral("XDG_DATA_HOME"), scratch + QStringLiteral("/xdg-data"));
  return penv;
}

}  // namespace

class TestGuide : public QObject {
  Q_OBJECT

  // Per guide, in GUIDES order: its text and the pictures it names.
  QStringList texts;
  QList<QStringList> pictures;
  QStringList listed;  // what the screenshot tool says it draws

 private Q_SLOTS:
  void initTestCase() {
    for (const Guide& g : GUIDES) {
      const QString text = read_text(docs_dir() + QLatin1Char('/') + QString::fromLatin1(g.file));
      QVERIFY2(!text.isEmpty(), g.file);
      QStringList names = image_names(text) + linked_pictures(text);
      names.removeDuplicates();
      texts << text;
      pictures << names;
    }
    QProcess p;
    p.start(QStringLiteral(VANTOR_SCREENSHOTS), {QStringLiteral("--list")});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    listed = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!listed.isEmpty());
  }

  void finds_the_images_of_a_markdown_text() {
    const QString md = QStringLiteral("a ![one](a.png) b [link](b.png) ![c](zh_TW/c.png) [page](#anchor) ![x](x.jpg)");
    QCOMPARE(image_names(md), (QStringList{QStringLiteral("a.png"), QStringLiteral("zh_TW/c.png")}));
    QCOMPARE(linked_pictures(md), QStringList{QStringLiteral("b.png")});
  }

  // Each task section shows at least one picture, and the README leads to
  // each guide.
  void every_task_section_has_a_picture_data() {
    QTest::addColumn<int>("guide");
    for (int i = 0; i < int(std::size(GUIDES)); ++i) QTest::newRow(GUIDES[i].file) << i;
  }
  void every_task_section_has_a_picture() {
    QFETCH(int, guide);
    const QStringList sections =
        texts[guide].split(QRegularExpression(QStringLiteral("^## "), QRegularExpression::MultilineOption));
    int tasks = 0;
    for (const QString& s : sections) {
      const QString title = s.section(QLatin1Char('\n'), 0, 0).trimmed();
      if (!s.contains(QString::fromUtf8(GUIDES[guide].task_opening))) continue;
      ++tasks;
      QVERIFY2(!image_names(s).isEmpty(), qPrintable(QStringLiteral("section without a picture: ") + title));
    }
    QVERIFY(tasks >= 8);
    const QString readme = read_text(QStringLiteral(VANTOR_SOURCE_DIR "/README.md"));
    QVERIFY2(readme.contains(QStringLiteral("(docs/") + QString::fromLatin1(GUIDES[guide].file) + QLatin1Char(')')),
             GUIDES[guide].file);
  }

  // A guide shows the pictures of its own language, each one in docs/ and
  // one the screenshot tool draws.
  void every_named_picture_is_in_its_folder_data() { every_task_section_has_a_picture_data(); }
  void every_named_picture_is_in_its_folder() {
    QFETCH(int, guide);
    const QString folder = QString::fromLatin1(GUIDES[guide].folder);
    QVERIFY(!pictures[guide].isEmpty());
    for (const QString& name : std::as_const(pictures[guide])) {
      const QString dir = QFileInfo(name).path();
      QVERIFY2(dir == (folder.isEmpty() ? QStringLiteral(".") : folder),
               qPrintable(QStringLiteral("a picture of another language: ") + name));
      QVERIFY2(!QImage(docs_dir() + QLatin1Char('/') + name).isNull(),
               qPrintable(QStringLiteral("not a picture in docs/: ") + name));
      QVERIFY2(listed.contains(name), qPrintable(QStringLiteral("not drawn by the screenshot tool: ") + name));
    }
  }

  // The translations show what the English guide shows, no picture more or less.
  void the_guides_name_the_same_pictures() {
    QSet<QString> english;
    for (const QString& name : std::as_const(pictures[0])) english.insert(base_name(name));
    for (int g = 1; g < int(std::size(GUIDES)); ++g) {
      QSet<QString> names;
      for (const QString& name : std::as_const(pictures[g])) names.insert(base_name(name));
      const QSet<QString> missing = english - names, extra = names - english;
      QVERIFY2(missing.isEmpty() && extra.isEmpty(),
               qPrintable(QStringLiteral("%1: missing %2; not in the English guide %3")
                              .arg(QString::fromLatin1(GUIDES[g].file), QStringList(missing.values()).join(u' '),
                                   QStringList(extra.values()).join(u' '))));
    }
  }

  // The screenshot tool of this build, run offscreen into an empty folder
  // (the three languages side by side), draws every picture it lists.
  void the_screenshot_tool_draws_what_it_lists() {
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString shots = out.filePath(QStringLiteral("shots"));
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const Guide& g : GUIDES) {
      const QString lang = QString::fromLatin1(g.folder).toLower();
      const QString scratch = out.filePath(QStringLiteral("tmp-") + (lang.isEmpty() ? QStringLiteral("en") : lang));
      QVERIFY(QDir().mkpath(scratch));
      auto p = std::make_unique<QProcess>();
      p->setProcessEnvironment(offscreen_env(scratch));
      p->setProcessChannelMode(QProcess::MergedChannels);
      p->start(QStringLiteral(VANTOR_SCREENSHOTS),
               {QStringLiteral("--lang"), lang.isEmpty() ? QStringLiteral("en") : lang,
                lang.isEmpty() ? shots : shots + QLatin1Char('/') + QString::fromLatin1(g.folder)});
      runs.push_back(std::move(p));
    }
    for (auto& p : runs) {
      QVERIFY(p->waitForFinished(600000));
      const QString log = QString::fromUtf8(p->readAll());
      QVERIFY2(p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0, qPrintable(log.right(3000)));
    }
    for (const QString& name : std::as_const(listed))
      QVERIFY2(!QImage(QDir(shots).filePath(name)).isNull(), qPrintable(QStringLiteral("not drawn: ") + name));
  }
};

VANTOR_TEST(TestGuide)
#include "test_guide.moc"

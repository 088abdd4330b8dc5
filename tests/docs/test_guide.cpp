// The operator's guide, in English, Traditional and Simplified Chinese, names
// its pictures as Markdown images; a picture a guide names but the docs
// folder lacks, that the screenshot tool no longer draws, or that shows the
// window in another language than the guide's, would leave the guide with a
// hole or a wrong picture after the next redraw.

#include "i18n/glossrc.h"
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

#include <algorithm>
#include <memory>
#include <vector>

namespace {

QString docs_dir() { return QStringLiteral(VANTOR_SOURCE_DIR "/docs"); }

// Each guide: its file under docs/, the folder of its pictures, the words
// that open a task section, how it quotes a box text in bold, and the
// glossary column of its language.
struct Guide {
  const char* file;
  const char* folder;
  const char* task_opening;
  const char* box_quote;
  int glossary_column;
};
const Guide GUIDES[] = {
    {"guide.md", "", "What it is for", R"re(\*\*"(.+?)"\*\*)re", 0},
    {"guide.zh_TW.md", "zh_TW", "用途：", R"re(\*\*「(.+?)」\*\*)re", 1},
    {"guide.zh_CN.md", "zh_CN", "用途：", R"re(\*\*「(.+?)」\*\*)re", 2},
};

// How many characters of `a` and `b` a text fitting both patterns can have
// in common at most ('*' standing for any run of characters in either;
// spaces not counted); -1 when no text fits both.
int common_letters(const QString& a, const QString& b) {
  const qsizetype n = a.size(), m = b.size();
  // best[i][j]: the most letters the rest of `a` from i and of `b` from j share.
  std::vector<std::vector<int>> best(n + 1, std::vector<int>(m + 1, -1));
  best[n][m] = 0;
  for (qsizetype i = n; i >= 0; --i)
    for (qsizetype j = m; j >= 0; --j) {
      if (i == n && j == m) continue;
      int most = -1;
      if (i < n && a[i] == u'*') most = std::max({most, best[i + 1][j], j < m ? best[i][j + 1] : -1});
      if (j < m && b[j] == u'*') most = std::max({most, best[i][j + 1], i < n ? best[i + 1][j] : -1});
      if (i < n && j < m && a[i] != u'*' && b[j] != u'*' && a[i] == b[j] && best[i + 1][j + 1] >= 0)
        most = std::max(most, best[i + 1][j + 1] + (a[i] == u' ' ? 0 : 1));
      best[i][j] = most;
    }
  return best[0][0];
}

int letters(const QString& pattern) { return int(QString(pattern).remove(u'*').remove(u' ').size()); }

// A quote is a glossary text when some text fits both and most of the
// glossary text's letters, and a third of the quote's, are the same
// letters: an elision in the quote stands for what the window fills in, not
// for the glossary's own words.
bool quote_fits(const QString& quote, const QString& glossary) {
  const int common = common_letters(quote, glossary);
  return common >= 0 && common * 10 >= letters(glossary) * 6 && common * 3 >= letters(quote);
}

QString squeezed(QString s) {
  return s.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
}

// A glossary text as a pattern: its placeholders stand for anything, its
// markup and line breaks for a space. A box shows it whole, or its first
// lines (the rest being the file or the reason), so each of those counts.
QStringList glossary_patterns(const QString& text) {
  QString t = text;
  t.replace(QRegularExpression(QStringLiteral("<[^>]*>")), QStringLiteral(" "));
  t.replace(QRegularExpression(QStringLiteral("\\{\\w*\\}")), QStringLiteral("*"));
  QStringList patterns;
  const QStringList lines = t.split(QLatin1Char('\n'));
  for (qsizetype k = 1; k <= lines.size(); ++k) {
    QString p = squeezed(lines.mid(0, k).join(u' '));
    if (k < lines.size()) p.remove(QRegularExpression(QStringLiteral("[:：]$")));
    // A text that is all placeholders would fit any quote.
    if (QString(p).remove(u'*').remove(u' ').size() >= 2) patterns << p;
  }
  return patterns;
}

// The patterns of every glossary text in one language (English where a row
// has no text of it).
QStringList glossary_of(int column) {
  QStringList glossary;
  for (const GlosRow& row : glos_rows()) {
    const char* text = row.texts[column] ? row.texts[column] : row.texts[0];
    if (text) glossary << glossary_patterns(QString::fromUtf8(text));
  }
  return glossary;
}

// A quoted box text as a pattern: "…" stands for what the box fills in. A
// text the window puts after its own glossary text ("…: the reason") may be
// quoted with it.
QStringList quote_patterns(const QString& quote) {
  const QString q = squeezed(QString(quote).replace(QChar(0x2026), u'*'));
  QStringList patterns{q};
  static const QRegularExpression tail(QStringLiteral("\\s*[:：]\\s*\\*$"));
  if (q.contains(tail)) patterns << QString(q).remove(tail);
  return patterns;
}

bool program_shows(const QStringList& glossary, const QString& quote) {
  for (const QString& q : quote_patterns(quote))
    for (const QString& g : glossary)
      if (quote_fits(q, g)) return true;
  return false;
}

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

  void quote_fits_data() {
    QTest::addColumn<QString>("quote");
    QTest::addColumn<QString>("glossary");
    QTest::addColumn<bool>("fits");
    QTest::newRow("same") << "Write failed"
                          << "Write failed" << true;
    QTest::newRow("other words") << "Write failed"
                                 << "Read failed" << false;
    QTest::newRow("placeholder") << "Spec update successful"
                                 << "* update successful" << true;
    QTest::newRow("wrong ending") << "Spec updated successfully"
                                  << "* update successful" << false;
    QTest::newRow("both elided") << "ERRL：n * calibration failed."
                                 << "ERRL：* * Tool * [*] calibration failed." << true;
    QTest::newRow("missing dot") << "its record could not be written (*)"
                                 << "its record could not be written (*)." << false;
    QTest::newRow("one space for two") << "Tool is gone"
                                       << "Tool * is gone" << false;
    // The quote's elision would have to hold all the glossary's words.
    QTest::newRow("elision for words") << "The operation was not sent (*)"
                                       << "* = * is out of range * ~ *" << false;
    QTest::newRow("mostly filled in") << "SIM00001 SIM00002 VT-110 changed"
                                      << "* * * changed" << false;
  }
  void quote_fits() {
    QFETCH(QString, quote);
    QFETCH(QString, glossary);
    QFETCH(bool, fits);
    QCOMPARE(::quote_fits(quote, glossary), fits);
  }

  // Box texts against the shipped English glossary: the program's words
  // with what it fills in, or its first line, pass; other words do not.
  void program_shows_data() {
    QTest::addColumn<QString>("quote");
    QTest::addColumn<bool>("shown");
    QTest::newRow("filled in") << QStringLiteral("Spec update successful") << true;
    QTest::newRow("other words") << QStringLiteral("Spec updated successfully") << false;
    QTest::newRow("whole") << QStringLiteral("Tool series mismatch") << true;
    QTest::newRow("word added") << QStringLiteral("Tool series mismatched") << false;
    QTest::newRow("first line") << QStringLiteral("Backup of the tool failed, nothing was sent to the tool") << true;
    QTest::newRow("reason after it") << QStringLiteral("Failed to load spec config: \u2026") << true;
    QTest::newRow("elided") << QStringLiteral("ERRL：8 \u2026 [Speed PWM] calibration failed.") << true;
    QTest::newRow("made up") << QStringLiteral("The tool is busy, try later") << false;
  }
  void program_shows() {
    QFETCH(QString, quote);
    QFETCH(bool, shown);
    QCOMPARE(::program_shows(glossary_of(0), quote), shown);
  }

  // A box text a guide quotes in bold is one the program shows in that
  // guide's language: a glossary text of that language, its placeholders
  // filled in.
  void quoted_box_texts_are_the_programs_data() { every_task_section_has_a_picture_data(); }
  void quoted_box_texts_are_the_programs() {
    QFETCH(int, guide);
    const QStringList glossary = glossary_of(GUIDES[guide].glossary_column);
    const QRegularExpression quoted(QString::fromUtf8(GUIDES[guide].box_quote));
    int quotes = 0;
    for (auto it = quoted.globalMatch(texts[guide]); it.hasNext(); ++quotes) {
      const QString quote = it.next().captured(1);
      QVERIFY2(::program_shows(glossary, quote), qPrintable(QStringLiteral("not a text the program shows: ") + quote));
    }
    QVERIFY(quotes >= 20);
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

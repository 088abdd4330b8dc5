/*
 * Installs the built tree once into a temporary prefix with CMake's own install step, then judges
 * the result from outside: by its file list, by the content of the data files and by what the
 * installed program prints. The first slot fills the prefix, and the later ones read from it, so
 * none of them means anything without it. Programs are started through one helper that gives them
 * a trimmed environment and a temp folder under the second temporary directory. That folder is
 * shared by the runs, which lets the help test see whether one of them left application folders
 * behind.
 */
#include "base/vertag.h"
#include "support/capture.h"
#include "support/testmain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <map>

namespace {

// After a timeout or a failed start both texts stay empty; after a crash they hold what was
// printed, and code alone shows the failure.
struct Run {
  int code = -1;  // -1: did not end normally
  QString out;
  QString err;
};

// Runs `program` with no display and nothing of the caller's deployment, with
// `tmp` as its system temp folder and `tmp`/xdg-data as the user's data home.
Run run(const QString& program, const QStringList& args, const QString& cwd, const QString& tmp) {
  QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
  // QT_QPA_PLATFORM goes too: a caller's setting such as "offscreen" would let a program start
  // without a display and hide that it needs one. The removal acts on a copy, so the test's own
  // environment keeps its values.
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "VANTOR_DEPLOY_FILE"})
    penv.remove(QString::fromLatin1(v));
  // Qt takes its temp path from TMPDIR and its data folder from XDG_DATA_HOME, so the places
  // printed by --help can be foretold and the user's real folders stay out of the test.
  penv.insert(QStringLiteral("TMPDIR"), tmp);
  penv.insert(QStringLiteral("XDG_DATA_HOME"), tmp + QStringLiteral("/xdg-data"));
  QProcess p;
  p.setProcessEnvironment(penv);
  p.setWorkingDirectory(cwd);
  p.start(program, args);
  Run r;
  // The wait is also false when the program could not be started, so a missing file ends here as
  // well as a run longer than two minutes. The second wait lets the killed process end before
  // QProcess is destroyed.
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  // An exit code has no meaning after a crash, so code then keeps its -1.
  if (p.exitStatus() == QProcess::NormalExit) r.code = p.exitCode();
  return r;
}

// The value of each "Key=Value" line of a desktop entry's main group.
std::map<QString, QString> desktop_keys(const QByteArray& text, QString* group) {
  std::map<QString, QString> keys;
  const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  if (!lines.isEmpty()) *group = lines.first();
  for (const QString& l : lines) {
    // The first '=' splits the line, so a value may hold more of them. Lines without one (-1),
    // such as group headers, and lines with an empty key (0) are passed over. If a key comes
    // twice, the later value stays.
    const qsizetype eq = l.indexOf(QLatin1Char('='));
    if (eq > 0 && !l.startsWith(QLatin1Char('#'))) keys[l.left(eq)] = l.mid(eq + 1);
  }
  return keys;
}

// The file list, the image check and the desktop entry check all run over these sizes, so a new
// size here needs an installed icon to go with it.
const int ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256};

}  // namespace

// Qt Test runs initTestCase before the other slots and skips them if it fails. A slot ending in
// _data supplies the rows for the slot of the same name without that ending.
class TestInstall : public QObject {
  Q_OBJECT

  QTemporaryDir prefix;  // the installed tree
  // Kept apart from the prefix, so that nothing written by a run can turn up in the list of
  // installed files.
  QTemporaryDir work;    // working folders and the temp folder of the installed program's runs

  // Canonical, as the programs see their own folder and current directory.
  QString root() const { return QFileInfo(prefix.path()).canonicalFilePath(); }
  QString bin(const QString& name) const { return root() + QStringLiteral("/bin/") + name; }
  // canonicalFilePath gives an empty string for a path that does not exist, so these helpers need
  // both temporary folders to have been created, which initTestCase checks first.
  QString wpath() const { return QFileInfo(work.path()).canonicalFilePath(); }
  QString tmp() const { return wpath() + QStringLiteral("/tmp"); }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(prefix.isValid() && work.isValid());
    QVERIFY(QDir().mkpath(tmp()));
    // "--install" copies what is already built and builds nothing, so the binary folder must be up
    // to date before this test runs.
    const Run r =
        run(QStringLiteral(VANTOR_CMAKE_COMMAND),
            {QStringLiteral("--install"), QStringLiteral(VANTOR_BINARY_DIR), QStringLiteral("--prefix"), prefix.path()},
            work.path(), tmp());
    QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
  }

  // The two programs, the catalogue, the desktop entry and its icons, and
  // nothing else: no test program, benchmark, generator or library.
  void installs_the_programs_and_their_data_only() {
    QStringList want{QStringLiteral("bin/vantor"), QStringLiteral("bin/vantor-toolsim"),
                     QStringLiteral("share/vantor/speccfg/spec.cfg"),
                     QStringLiteral("share/applications/vantor.desktop")};
    // arg replaces both %1 marks at once: 16 gives "16x16".
    for (const int n : ICON_SIZES) want << QStringLiteral("share/icons/hicolor/%1x%1/apps/vantor.png").arg(n);
    QStringList got;
    // Hidden and System bring in dot files and broken links, which would otherwise slip past the
    // "nothing else" check.
    QDirIterator it(prefix.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) got << QDir(prefix.path()).relativeFilePath(it.next());
    // The iterator promises no order, so both lists are sorted before they are compared.
    want.sort();
    got.sort();
    QCOMPARE(got, want);
    for (const char* p : {"vantor", "vantor-toolsim"}) QVERIFY(QFileInfo(bin(QString::fromLatin1(p))).isExecutable());
  }

  void catalogue_is_the_shipped_one() {
    QCOMPARE(read_all(prefix.filePath(QStringLiteral("share/vantor/speccfg/spec.cfg"))),
             read_all(QStringLiteral(VANTOR_SOURCE_DIR "/assets/speccfg/spec.cfg")));
  }

  void icons_fit_their_theme_folder_data() {
    QTest::addColumn<int>("size");
    for (const int n : ICON_SIZES) QTest::addRow("%dx%d", n, n) << n;
  }
  void icons_fit_their_theme_folder() {
    QFETCH(int, size);
    const QImage img(prefix.filePath(QStringLiteral("share/icons/hicolor/%1x%1/apps/vantor.png").arg(size)));
    // A null image means that the file is missing or cannot be decoded.
    QVERIFY(!img.isNull());
    QCOMPARE(img.size(), QSize(size, size));
    QVERIFY(img.hasAlphaChannel());
  }

  // The entry starts the installed program and names the installed icon.
  void desktop_entry_starts_the_installed_program() {
    QString group;
    auto keys = desktop_keys(read_all(prefix.filePath(QStringLiteral("share/applications/vantor.desktop"))), &group);
    QCOMPARE(group, QStringLiteral("[Desktop Entry]"));
    // Reading a missing key through [] gives an empty text, so its absence shows up as a plain
    // mismatch.
    QCOMPARE(keys[QStringLiteral("Type")], QStringLiteral("Application"));
    QCOMPARE(keys[QStringLiteral("Name")], QStringLiteral("Vantor"));
    QCOMPARE(keys[QStringLiteral("Terminal")], QStringLiteral("false"));
    // The command is the first word of Exec, without any arguments behind it. It is looked up
    // under the installed bin folder, so it has to be a bare program name.
    const QString exec = keys[QStringLiteral("Exec")].section(QLatin1Char(' '), 0, 0);
    QVERIFY2(QFileInfo(bin(exec)).isExecutable(), qPrintable(exec));
    const QString icon = keys[QStringLiteral("Icon")];
    QVERIFY(!icon.isEmpty());
    // The first arg fills both %1 marks and the second fills %2, so the icon name must come
    // without folder or extension and exist in all the sizes.
    for (const int n : ICON_SIZES)
      QVERIFY(
          QFileInfo::exists(prefix.filePath(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(n).arg(icon))));
    const QString cats = keys[QStringLiteral("Categories")];
    // The semicolon is part of the search, so a longer category that merely begins with
    // "Engineering" does not match.
    QVERIFY2(cats.endsWith(QLatin1Char(';')) && cats.contains(QLatin1String("Engineering;")), qPrintable(cats));
    QVERIFY(!keys[QStringLiteral("Comment")].isEmpty());
  }

  void version_needs_no_display() {
    const Run r = run(bin(QStringLiteral("vantor")), {QStringLiteral("--version")}, work.path(), tmp());
    QCOMPARE(r.code, 0);
    // The whole output is compared, so a stray line on standard output fails the test too.
    QCOMPARE(r.out, QStringLiteral("vantor %1\n").arg(app_version()));
  }

  // The usage lists every option and the places of the files of such a run,
  // without creating the application folders.
  void help_names_options_and_files_data() {
    QTest::addColumn<QString>("program");  // relative to the work folder, or "<bin>/..."
    QTest::addColumn<QString>("cwd");      // relative to the work folder
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QString>("deploy");
    const QString inst = root() + QStringLiteral("/share/vantor/speccfg/");
    const QString w = wpath() + QLatin1Char('/');
    // The three rows differ in program name and current folder. The installed name in a plain
    // folder uses the files under share; the name ending in TEST uses the current folder; the
    // marker in the current folder leads to the folder above it. The "./" and "../" parts stay in,
    // because the printed text is compared, not the resolved path.
    QTest::newRow("installed") << "<bin>/vantor"
                               << "plain" << inst + "spec.cfg" << inst + "deploy.json";
    QTest::newRow("named TEST") << "devbin/vantorTEST"
                                << "plain" << w + "plain/./spec.cfg" << w + "plain/./deploy.json";
    QTest::newRow("coding marker") << "<bin>/vantor"
                                   << "coding" << w + "coding/../spec.cfg" << w + "coding/../deploy.json";
  }
  void help_names_options_and_files() {
    QFETCH(QString, program);
    QFETCH(QString, cwd);
    QFETCH(QString, catalogue);
    QFETCH(QString, deploy);
    QDir w(wpath());
    QVERIFY(w.mkpath(QStringLiteral("plain")) && w.mkpath(QStringLiteral("coding/.dev")) &&
            w.mkpath(QStringLiteral("devbin")));
    QVERIFY(write_file(w.filePath(QStringLiteral("coding/.dev/.coding")), {}));
    const QString link = w.filePath(QStringLiteral("devbin/vantorTEST"));
    // The link outlives the first row and QFile::link fails on an existing name, hence the check
    // before it. A link gives the installed program a second name without adding a file to the
    // prefix.
    QVERIFY(QFileInfo(link).isSymLink() || QFile::link(bin(QStringLiteral("vantor")), link));
    // "<bin>/" is 6 characters long, so "<bin>/vantor" becomes bin("vantor").
    const QString exe = program.startsWith(QLatin1String("<bin>/")) ? bin(program.mid(6)) : w.filePath(program);

    const Run r = run(exe, {QStringLiteral("--help")}, w.filePath(cwd), tmp());
    QCOMPARE(r.code, 0);
    // The line break, the two spaces and the space behind pin the option to the start of its own
    // usage line; a mention inside a sentence does not count.
    for (const char* opt : {"--dump-glossary", "--set-secret NAME", "--version", "--help"})
      QVERIFY2(r.out.contains(QStringLiteral("\n  %1 ").arg(QString::fromLatin1(opt))), opt);
    QVERIFY(r.out.startsWith(QStringLiteral("Usage: vantor")));
    QVERIFY(r.out.contains(QLatin1String("TEST")) && r.out.contains(QLatin1String(".dev/.coding")));
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    // Gives the text behind the label of the first matching line: "  settings   /a/config.json"
    // yields "/a/config.json". A missing label yields a text that names it, so the failed
    // comparison tells which line was absent.
    auto line_of = [&](const QString& head) {
      for (const QString& l : lines)
        if (l.startsWith(QStringLiteral("  ") + head)) return l.mid(2 + head.size()).trimmed();
      return QStringLiteral("<no %1 line>").arg(head);
    };
    QCOMPARE(line_of(QStringLiteral("spec catalogue")), catalogue);
    // A remark follows the path on this line. The space after the path makes sure that the path
    // ends there.
    QVERIFY(line_of(QStringLiteral("deployment file")).startsWith(deploy + QLatin1Char(' ')));
    const QString app_temp = tmp() + QStringLiteral("/@brelmo/vantor/");
    QCOMPARE(line_of(QStringLiteral("settings")), app_temp + QStringLiteral("config.json"));
    QVERIFY(line_of(QStringLiteral("logs")).startsWith(app_temp + QStringLiteral("logs ")));
    QCOMPARE(line_of(QStringLiteral("console history")), app_temp + QStringLiteral("debugcmds.json"));
    QCOMPARE(line_of(QStringLiteral("user data")), tmp() + QStringLiteral("/xdg-data/brelmo/vantor"));
    // All runs share this temp folder, so a folder made by an earlier row or by the --version run
    // would be noticed here as well.
    QVERIFY(!QFileInfo::exists(tmp() + QStringLiteral("/@brelmo")));
    QVERIFY(!QFileInfo::exists(tmp() + QStringLiteral("/xdg-data")));
  }
};
VANTOR_TEST(TestInstall)
#include "test_install.moc"

/*
 * Checks how the program's paths and run mode are worked out, and how its folders are made or
 * refused. make_env() turns an EnvInputs into an Env, so most tests pass in their own folders
 * instead of changing the process. prepare_app_folders() then makes the temp folders of that Env;
 * when it returns false, without_app_temp() gives the Env to go on with. prepare_user_data() does
 * both steps for the user data folder and returns the Env itself. Only env_report() goes through
 * the process's real environment and working directory, which it has to put back.
 */
#include "base/env.h"
#include "base/vertag.h"
#include "support/capture.h"
#include "support/testmain.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Uses lstat, so a link is judged itself and not its target. On failure the result is mode_t(-1),
// which equals none of the modes compared here, so a missing folder fails the check.
mode_t mode_of(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}
}  // namespace

class TestEnv : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each row gives the program path, whether the coding marker and a resource folder exist, and
  // the expected mode and paths. Without a resource folder spec.cfg is taken from the working
  // folder; with one, a plain run takes it from there.
  void run_modes_data() {
    QTest::addColumn<QString>("argv0");
    QTest::addColumn<bool>("marker");
    QTest::addColumn<bool>("resources");
    QTest::addColumn<bool>("test");
    QTest::addColumn<bool>("coding");
    QTest::addColumn<QString>("wd");
    QTest::addColumn<QString>("speccfg");  // "<res>" stands for the resource folder
    QTest::newRow("release") << "/opt/vantor/bin/vantor" << false << false << false << false << "."
                             << "./spec.cfg";
    QTest::newRow("installed") << "/opt/vantor/bin/vantor" << false << true << false << false << "."
                               << "<res>/speccfg/spec.cfg";
    // A base name ending in TEST turns on test mode, and spec.cfg then comes from the working
    // folder although a resource folder exists.
    QTest::newRow("toolTEST.exe") << "C:/bench/toolTEST.exe" << false << true << true << false << "."
                                  << "./spec.cfg";
    QTest::newRow("toolTEST") << "./toolTEST" << false << true << true << false << "."
                              << "./spec.cfg";
    // The ending is case-sensitive: Test does not count.
    QTest::newRow("toolTest") << "./toolTest.exe" << false << true << false << false << "."
                              << "<res>/speccfg/spec.cfg";
    // Only the file name is looked at, not the folders above it.
    QTest::newRow("folder TEST") << "/work/TEST/tool.exe" << false << true << false << false << "."
                                 << "<res>/speccfg/spec.cfg";
    // The extension is cut off first, so the name checked here is tool.
    QTest::newRow("extension TEST") << "/work/tool.TEST" << false << true << false << false << "."
                                    << "<res>/speccfg/spec.cfg";
    // The marker file moves the working folder one level up and also wins over the resource
    // folder.
    QTest::newRow("coding") << "vantor" << true << true << false << true << ".."
                            << "../spec.cfg";
    // Both modes can be on at once; the paths are then those of coding.
    QTest::newRow("coding and TEST") << "vantorTEST" << true << false << true << true << ".."
                                     << "../spec.cfg";
  }
  void run_modes() {
    QFETCH(QString, argv0);
    QFETCH(bool, marker);
    QFETCH(bool, resources);
    QFETCH(bool, test);
    QFETCH(bool, coding);
    QFETCH(QString, wd);
    QFETCH(QString, speccfg);
    QTemporaryDir cwd, res;
    // The marker is looked for below the working folder passed in, so a marker in the folder the
    // tests run from has no effect.
    if (marker) {
      QVERIFY(QDir(cwd.path()).mkpath(QStringLiteral(".dev")));
      QVERIFY(write_file(cwd.filePath(QStringLiteral(".dev/.coding")), ""));
    }
    // In order: program path, working folder, system temp folder, resource folder (empty for none)
    // and deploy file override.
    EnvInputs in{argv0, cwd.path(), QStringLiteral("/sys-tmp"), resources ? res.path() : QString(), QString()};
    const Env e = make_env(in);
    QCOMPARE(e.ENV_TEST, test);
    QCOMPARE(e.ENV_IN_CODING, coding);
    QCOMPARE(e.ENV_FOR_DEV, test || coding);
    QCOMPARE(e.DPO_WD, wd);
    QCOMPARE(e.PATH_SPECCFG, QString(speccfg).replace(QStringLiteral("<res>"), res.path()));
    // deploy.json sits beside whichever spec.cfg was chosen: ./spec.cfg gives ./deploy.json,
    // ../spec.cfg gives ../deploy.json.
    QCOMPARE(e.PATH_DEPLOY, QFileInfo(e.PATH_SPECCFG).path() + QStringLiteral("/deploy.json"));
    // The temp-folder paths do not depend on the run mode.
    QCOMPARE(e.DPO_APP_TEMP, QStringLiteral("/sys-tmp/@brelmo/vantor"));
    QCOMPARE(e.DPO_APP_CONF, e.DPO_APP_TEMP);
    QCOMPARE(e.DPO_APP_LOGS, QStringLiteral("/sys-tmp/@brelmo/vantor/logs"));
    QCOMPARE(e.PATH_CONFIG, QStringLiteral("/sys-tmp/@brelmo/vantor/config.json"));
    QCOMPARE(e.PATH_DEBUG_CMDS, QStringLiteral("/sys-tmp/@brelmo/vantor/debugcmds.json"));
  }

  void deploy_override() {
    const Env e = make_env({QStringLiteral("vantor"), QStringLiteral("/x"), QStringLiteral("/t"), QString(),
                            QStringLiteral("/bench/deploy-test.json")});
    // The override is taken as it stands; without it this Env would give ./deploy.json.
    QCOMPARE(e.PATH_DEPLOY, QStringLiteral("/bench/deploy-test.json"));
  }

  // Files the user keeps live in the per-user data folder given by the
  // platform, also when the temporary folder is refused.
  void user_data_folder() {
    EnvInputs in{QStringLiteral("vantor"),
                 QStringLiteral("/x"),
                 QStringLiteral("/t"),
                 QString(),
                 QString(),
                 QStringLiteral("/home/op/.local/share/brelmo/vantor")};
    const Env e = make_env(in);
    QCOMPARE(e.DPO_USER_DATA, QStringLiteral("/home/op/.local/share/brelmo/vantor"));
    // Losing the temp folder must not cost the user the files kept in the data folder.
    QCOMPARE(without_app_temp(e).DPO_USER_DATA, e.DPO_USER_DATA);
  }

  void folders_created_owner_only() {
    QTemporaryDir sys;
    // A folder left too open by an earlier run is tightened.
    QVERIFY(QDir(sys.path()).mkpath(QStringLiteral("@brelmo")));
    // The mode is set outright, so the test does not depend on the umask it runs under.
    QVERIFY(::chmod(QFile::encodeName(sys.filePath(QStringLiteral("@brelmo"))).constData(), 0755) == 0);
    const Env e = make_env({QStringLiteral("vantor"), sys.path(), sys.path(), QString(), QString()});
    StdCapture err(stderr);
    QVERIFY(prepare_app_folders(e));
    QCOMPARE(err.text(), QString());
    // Every level is checked by itself, as tightening only the innermost folder would leave
    // @brelmo at 0755.
    for (const QString& d : {sys.filePath(QStringLiteral("@brelmo")), e.DPO_APP_TEMP, e.DPO_APP_LOGS}) {
      QVERIFY2(QFileInfo(d).isDir(), qPrintable(d));
      QCOMPARE(mode_of(d), mode_t(0700));
    }
    QVERIFY(prepare_app_folders(e));  // existing folders are no error
  }

  // The kind selects what is set up in place of a folder; the second column is the part of the
  // message that has to name the reason.
  void unsafe_folder_refused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("link @brelmo") << "link-parent"
                                  << "symbolic link";
    QTest::newRow("link vantor") << "link-app"
                                 << "symbolic link";
    QTest::newRow("file vantor") << "file-app"
                                 << "not a folder";
    QTest::newRow("file logs") << "file-logs"
                               << "not a folder";
    QTest::newRow("other user") << "foreign"
                                << "another user";
  }
  void unsafe_folder_refused() {
    QFETCH(QString, kind);
    QFETCH(QString, why);
    QTemporaryDir sys, elsewhere;
    const QDir root(sys.path());
    const QString parent = root.filePath(QStringLiteral("@brelmo"));
    const QString app = parent + QStringLiteral("/vantor");
    if (kind == QLatin1String("link-parent")) {
      // The link stands in for @brelmo itself, so that folder must not be made first.
      QVERIFY(QFile::link(elsewhere.path(), parent));
    } else if (kind == QLatin1String("link-app")) {
      // Here the parent is a proper folder, so the refusal can only come from the level below it.
      QVERIFY(root.mkpath(QStringLiteral("@brelmo")));
      QVERIFY(QFile::link(elsewhere.path(), app));
    } else if (kind == QLatin1String("file-app")) {
      QVERIFY(root.mkpath(QStringLiteral("@brelmo")));
      QVERIFY(write_file(app, "x"));
    } else if (kind == QLatin1String("file-logs")) {
      QVERIFY(root.mkpath(QStringLiteral("@brelmo/vantor")));
      QVERIFY(write_file(app + QStringLiteral("/logs"), "x"));
    } else {
      // Only root can give a folder away, so this row is skipped for an ordinary user.
      if (::geteuid() != 0) QSKIP("needs root to hand a folder to another user");
      QVERIFY(root.mkpath(QStringLiteral("@brelmo")));
      QVERIFY(::chown(QFile::encodeName(parent).constData(), 65534, 65534) == 0);
    }
    const Env e = make_env({QStringLiteral("vantor"), sys.path(), sys.path(), QString(), QString()});
    StdCapture err(stderr);
    const bool ok = prepare_app_folders(e);
    const QString said = err.text();
    QVERIFY(!ok);
    // The message has to give both the reason and the consequence for the run.
    QVERIFY2(said.contains(why) && said.contains(QStringLiteral("without settings file and log file")),
             qPrintable(said));
    // Nothing was put where the link points.
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

    // The fallback empties each path below the temp folder, so nothing can be written there by
    // mistake, but keeps the spec.cfg path, which does not depend on that folder.
    const Env off = without_app_temp(e);
    QVERIFY(!off.app_temp_usable);
    QVERIFY(off.PATH_CONFIG.isEmpty() && off.PATH_DEBUG_CMDS.isEmpty() && off.DPO_APP_LOGS.isEmpty());
    QCOMPARE(off.PATH_SPECCFG, e.PATH_SPECCFG);
  }

  // The user data folder: its missing levels are made owner-only, a folder
  // left open is tightened.
  void user_data_created_owner_only() {
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("share/brelmo/vantor"));
    // Only the data folder is filled in; prepare_user_data() is tested on that path alone.
    Env e;
    e.DPO_USER_DATA = data;
    StdCapture err(stderr);
    const Env ready = prepare_user_data(e);
    QCOMPARE(err.text(), QString());
    QCOMPARE(ready.DPO_USER_DATA, data);
    QVERIFY(ready.user_data_refused.isEmpty());
    // The share level was missing too, so all three folders are new and each must be closed to
    // others.
    for (const QString& d :
         {home.filePath(QStringLiteral("share")), home.filePath(QStringLiteral("share/brelmo")), data})
      QCOMPARE(mode_of(d), mode_t(0700));
    // The user's own folder is repaired from 0777 to 0700 and used, unlike the folder of another
    // user in the test below.
    QVERIFY(::chmod(QFile::encodeName(data).constData(), 0777) == 0);
    QCOMPARE(prepare_user_data(e).DPO_USER_DATA, data);
    QCOMPARE(mode_of(data), mode_t(0700));
  }

  // A data folder that is a link or another user's is not used: the run
  // goes on without the features that keep files there, and says why.
  void unsafe_user_data_refused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("link") << "link"
                          << "symbolic link";
    QTest::newRow("file") << "file"
                          << "not a folder";
    QTest::newRow("other user, open to all") << "foreign"
                                             << "another user";
  }
  void unsafe_user_data_refused() {
    QFETCH(QString, kind);
    QFETCH(QString, why);
    QTemporaryDir home, elsewhere;
    const QString data = home.filePath(QStringLiteral("vantor"));
    if (kind == QLatin1String("link")) {
      QVERIFY(QFile::link(elsewhere.path(), data));
    } else if (kind == QLatin1String("file")) {
      QVERIFY(write_file(data, "x"));
    } else {
      if (::geteuid() != 0) QSKIP("needs root to hand a folder to another user");
      QVERIFY(QDir().mkdir(data));
      // Open to everyone, so the mode gives no reason to refuse it; the refusal has to come from
      // the owner.
      QVERIFY(::chmod(QFile::encodeName(data).constData(), 0777) == 0);
      QVERIFY(::chown(QFile::encodeName(data).constData(), 65534, 65534) == 0);
    }
    Env e;
    e.DPO_USER_DATA = data;
    StdCapture err(stderr);
    const Env off = prepare_user_data(e);
    const QString said = err.text();
    // An empty path is how the rest of the run sees that there is no data folder;
    // user_data_refused keeps the reason and the path for later.
    QVERIFY(off.DPO_USER_DATA.isEmpty());
    QVERIFY2(off.user_data_refused.contains(why) && off.user_data_refused.contains(data),
             qPrintable(off.user_data_refused));
    QVERIFY2(said.contains(why) && said.contains(QStringLiteral("without parameter-set backups, service history")),
             qPrintable(said));
    // Proves that no file was made through the link; in the other rows this folder is not
    // involved.
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    if (kind == QLatin1String("foreign")) QCOMPARE(mode_of(data), mode_t(0777));  // another user's: left alone
  }

  void sepline() {
    // Forty dashes on each side of a 24-hour time: 23:59:59 matches, 24:00:00 does not.
    static const QRegularExpression rx(QStringLiteral("^-{40} ([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d -{40}$"));
    QVERIFY2(rx.match(sepline_text()).hasMatch(), qPrintable(sepline_text()));
    StdCapture out(stdout);
    print_sepline();
    const QString line = out.text();
    // Checked by itself, because $ in the pattern would also match before a final newline.
    QVERIFY(line.endsWith(QLatin1Char('\n')));
    QVERIFY(rx.match(line.chopped(1)).hasMatch());
  }

  void absolute_paths_keep_dotdot() {
    // The dots stay because folding them as text can name another file: if b is a link,
    // /a/b/../spec.cfg is not /a/spec.cfg.
    QCOMPARE(abs_path_unfolded(QStringLiteral("../spec.cfg"), QStringLiteral("/a/b")),
             QStringLiteral("/a/b/../spec.cfg"));
    // A base of "/" must not lead to a double slash.
    QCOMPARE(abs_path_unfolded(QStringLiteral("./spec.cfg"), QStringLiteral("/")), QStringLiteral("/./spec.cfg"));
    // A path that is already absolute ignores the base.
    QCOMPARE(abs_path_unfolded(QStringLiteral("/t/x.json"), QStringLiteral("/a")), QStringLiteral("/t/x.json"));
  }

  void env_report() {
    QTemporaryDir sys, cwd;
    const QByteArray old_tmp = qgetenv("TMPDIR");
    const QString old_cwd = QDir::currentPath();
    // Both the temp folder and the working folder have to be set before env_init(), which works
    // out the paths from them.
    qputenv("TMPDIR", QFile::encodeName(sys.path()));
    QVERIFY(QDir::setCurrent(cwd.path()));
    env_init(QStringLiteral("vantor"));
    StdCapture out(stdout);
    report_env_info();
    const QStringList lines = out.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Put back before the checks below, since a failing check returns at once and would leave
    // later tests in a folder that is about to be removed.
    QDir::setCurrent(old_cwd);
    qputenv("TMPDIR", old_tmp);
    QVERIFY(env().app_temp_usable);
    // Two separator lines around the version line and three paths; empty lines were dropped by the
    // split.
    QCOMPARE(lines.size(), 6);
    QVERIFY(lines[0].startsWith(QStringLiteral("-----")) && lines[5].startsWith(QStringLiteral("-----")));
    QVERIFY(lines[1].contains(QStringLiteral("Qt ")));
    // The system reports the working folder with links resolved, so the expected path needs the
    // same. The temp folder below is compared as it was given in TMPDIR.
    const QString base = QDir(cwd.path()).canonicalPath();
    QCOMPARE(lines[2], QStringLiteral("SPECCFG: ") + base + QStringLiteral("/./spec.cfg"));
    QCOMPARE(lines[3], QStringLiteral("CONFIG: ") + sys.path() + QStringLiteral("/@brelmo/vantor/config.json"));
    QCOMPARE(lines[4], QStringLiteral("LOGS: ") + sys.path() + QStringLiteral("/@brelmo/vantor/logs"));
    // The folders were really made, not only named in the report.
    QVERIFY(QFileInfo(sys.path() + QStringLiteral("/@brelmo/vantor/logs")).isDir());
  }

  // The text is fixed here, so a new version number needs a change in this line as well.
  void version_tag() { QCOMPARE(app_version(), QStringLiteral("1.0.1.0")); }
};
VANTOR_TEST(TestEnv)
#include "test_env.moc"

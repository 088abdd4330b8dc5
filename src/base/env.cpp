/*
 * Works out the run mode and the paths of the program from a set of inputs, then prepares the
 * folders on disk and keeps the result for the whole process. make_env only computes and looks for
 * the coding marker, while the prepare functions create and check folders. A refused folder does
 * not stop the start: its paths are emptied, and the run goes on without them. env_init ties these
 * steps together and has to run before env() gives useful values.
 */
#include "base/env.h"

#include "utils/safefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTime>

#include <cstdio>

Env make_env(const EnvInputs& in) {
  Env e;
  const QFileInfo prog(in.argv0);
  // Extension removed: everything after the last dot of the file name.
  QString stem = prog.fileName();
  // "vantorTEST.exe" has its last dot at 10 and becomes "vantorTEST", a test run. A dot at 0 is
  // kept, so ".TEST" does not turn into an empty name.
  if (const qsizetype dot = stem.lastIndexOf(QLatin1Char('.')); dot > 0) stem.truncate(dot);
  e.ENV_TEST = stem.endsWith(QLatin1String("TEST"));
  e.ENV_IN_CODING = QFileInfo::exists(QDir(in.cwd).filePath(QStringLiteral(".dev/.coding")));
  e.ENV_FOR_DEV = e.ENV_TEST || e.ENV_IN_CODING;
  e.DPO_WD = e.ENV_IN_CODING ? QStringLiteral("..") : QStringLiteral(".");
  e.DPO_APP_TEMP = QDir(in.system_temp).filePath(QStringLiteral("@brelmo/vantor"));
  e.DPO_APP_CONF = e.DPO_APP_TEMP;
  e.DPO_APP_LOGS = QDir(e.DPO_APP_TEMP).filePath(QStringLiteral("logs"));
  // A developer run takes the catalogue from the working folder even when installed data files
  // exist.
  e.DPO_SPEC = (e.ENV_FOR_DEV || in.resource_dir.isEmpty()) ? e.DPO_WD
                                                            : QDir(in.resource_dir).filePath(QStringLiteral("speccfg"));
  e.PATH_CONFIG = QDir(e.DPO_APP_TEMP).filePath(QString::fromLatin1(DOC_CONFIG));
  e.PATH_DEBUG_CMDS = QDir(e.DPO_APP_TEMP).filePath(QString::fromLatin1(DOC_DEBUG_CMDS));
  e.PATH_SPECCFG = QDir(e.DPO_SPEC).filePath(QString::fromLatin1(DOC_SPECCFG));
  // An override is taken as given, so a relative one counts from the current directory.
  e.PATH_DEPLOY =
      !in.deploy_override.isEmpty() ? in.deploy_override : QDir(e.DPO_SPEC).filePath(QString::fromLatin1(DOC_DEPLOY));
  e.DPO_USER_DATA = in.user_data;
  return e;
}

namespace {

// Returns false in every case, so that a caller can report and fail in one expression.
bool refuse_dir(const QString& path, const QString& why) {
  std::fprintf(stderr, "vantor: refusing application folder %s: %s; going on without settings file and log file\n",
               qPrintable(QDir::toNativeSeparators(path)), qPrintable(why));
  std::fflush(stderr);
  return false;
}

// Creates one folder level (owner-only on Unix) and checks that it is a real
// folder of ours: the system temp folder is shared by all users, and a folder
// planted there by someone else (or a link to elsewhere) must not receive our
// files.
bool ensure_private_dir(const QString& path) {
  const QString why = utils::private_dir_error(path);
  return why.isEmpty() || refuse_dir(path, why);
}

// The levels of `path` that are missing, created owner-only from the top.
void make_missing_levels(const QString& path) {
  QStringList missing;
  // Climbs until a level exists. For /home/u/a/b/c with only /home/u present the list becomes a,
  // b, c, topmost first, the order in which they must be created.
  for (QString at = QDir::cleanPath(path); !at.isEmpty() && !QFileInfo::exists(at);) {
    missing.prepend(at);
    const QString up = QFileInfo(at).path();
    // A root is its own parent; without this stop a missing root would loop forever.
    if (up == at) break;
    at = up;
  }
  // The last level is the data folder itself: made and checked by the caller.
  if (!missing.isEmpty()) missing.removeLast();
  // The results are dropped: the caller's check of the last level decides whether the folder is
  // used.
  for (const QString& level : std::as_const(missing)) utils::private_dir_error(level);
}

// Before env_init this holds a default Env, whose paths are empty.
Env& env_storage() {
  static Env e;
  return e;
}

}  // namespace

bool prepare_app_folders(const Env& e) {
  // Both levels under the shared temp folder are checked: "@brelmo" too.
  const QString parent = QFileInfo(e.DPO_APP_TEMP).path();
  // The order matters: && stops at the first refusal, so nothing is created inside a refused
  // parent.
  return ensure_private_dir(parent) && ensure_private_dir(e.DPO_APP_TEMP) && ensure_private_dir(e.DPO_APP_LOGS);
}

Env prepare_user_data(Env e) {
  if (e.DPO_USER_DATA.isEmpty()) return e;
  make_missing_levels(e.DPO_USER_DATA);
  const QString why = utils::private_dir_error(e.DPO_USER_DATA);
  if (why.isEmpty()) return e;
  std::fprintf(stderr,
               "vantor: refusing user data folder %s: %s; going on without parameter-set backups, service history "
               "and calibration reports\n",
               qPrintable(QDir::toNativeSeparators(e.DPO_USER_DATA)), qPrintable(why));
  std::fflush(stderr);
  // Built before the next line clears the path it quotes.
  e.user_data_refused = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(e.DPO_USER_DATA), why);
  e.DPO_USER_DATA.clear();
  return e;
}

// DPO_APP_TEMP keeps naming the refused folder, so app_temp_usable has to be asked before using
// it. The catalogue and deployment paths are left alone.
Env without_app_temp(Env e) {
  e.app_temp_usable = false;
  e.DPO_APP_CONF.clear();
  e.DPO_APP_LOGS.clear();
  e.PATH_CONFIG.clear();
  e.PATH_DEBUG_CMDS.clear();
  return e;
}

EnvInputs process_env_inputs(const QString& argv0) {
  EnvInputs in;
  in.argv0 = argv0;
  in.cwd = QDir::currentPath();
  in.system_temp = QDir::tempPath();
  in.deploy_override = qEnvironmentVariable("VANTOR_DEPLOY_FILE");
  in.user_data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  // An installed application keeps its data files in share/vantor beside bin/.
  const QString res = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../share/vantor"));
  // Without this folder resource_dir stays empty, and make_env falls back to the working folder.
  if (QFileInfo(res).isDir()) in.resource_dir = QDir::cleanPath(res);
  return in;
}

void env_init(const QString& argv0) {
  const Env e = make_env(process_env_inputs(argv0));
  // The user data folder is prepared in both cases, since a refused temp folder says nothing about
  // it.
  env_storage() = prepare_user_data(prepare_app_folders(e) ? e : without_app_temp(e));
}

const Env& env() { return env_storage(); }

QString sepline_text() {
  // The whole line is 40 + 1 + 8 + 1 + 40 = 90 characters long.
  const QString dashes(40, QLatin1Char('-'));
  return dashes + QLatin1Char(' ') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') +
         dashes;
}

void print_sepline() {
  std::printf("%s\n", sepline_text().toUtf8().constData());
  std::fflush(stdout);
}

// "../spec.cfg" against "/work/run" gives "/work/run/../spec.cfg". An empty path stays empty
// rather than turning into the current directory, and a cwd of "/" gets no second slash.
QString abs_path_unfolded(const QString& path, const QString& cwd) {
  if (path.isEmpty() || QFileInfo(path).isAbsolute()) return path;
  return cwd.endsWith(QLatin1Char('/')) ? cwd + path : cwd + QLatin1Char('/') + path;
}

void report_env_info() {
  const Env& e = env();
  const QString cwd = QDir::currentPath();
  auto abs = [&](const QString& p) {
    // Empty here means that without_app_temp cleared the path.
    return p.isEmpty() ? QStringLiteral("(none: application temp folder refused)")
                       : QDir::toNativeSeparators(abs_path_unfolded(p, cwd));
  };
  print_sepline();
  std::printf("Qt %s (built with %s) on %s\n", qVersion(), QT_VERSION_STR,
              QSysInfo::prettyProductName().toUtf8().constData());
  std::printf("SPECCFG: %s\n", abs(e.PATH_SPECCFG).toUtf8().constData());
  std::printf("CONFIG: %s\n", abs(e.PATH_CONFIG).toUtf8().constData());
  std::printf("LOGS: %s\n", abs(e.DPO_APP_LOGS).toUtf8().constData());
  print_sepline();
}

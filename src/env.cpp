#include "env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTime>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

Env make_env(const EnvInputs& in) {
  Env e;
  const QFileInfo prog(in.argv0);
  // Extension removed: everything after the last dot of the file name.
  QString stem = prog.fileName();
  if (const qsizetype dot = stem.lastIndexOf(QLatin1Char('.')); dot > 0) stem.truncate(dot);
  e.ENV_TEST = stem.endsWith(QLatin1String("TEST"));
  e.ENV_IN_CODING = QFileInfo::exists(QDir(in.cwd).filePath(QStringLiteral(".dev/.coding")));
  e.ENV_FOR_DEV = e.ENV_TEST || e.ENV_IN_CODING;
  e.DPO_WD = e.ENV_IN_CODING ? QStringLiteral("..") : QStringLiteral(".");
  e.DPO_APP_TEMP = QDir(in.system_temp).filePath(QStringLiteral("@brelmo/vantor"));
  e.DPO_APP_CONF = e.DPO_APP_TEMP;
  e.DPO_APP_LOGS = QDir(e.DPO_APP_TEMP).filePath(QStringLiteral("logs"));
  e.DPO_SPEC = (e.ENV_FOR_DEV || in.resource_dir.isEmpty()) ? e.DPO_WD
                                                             : QDir(in.resource_dir).filePath(QStringLiteral("speccfg"));
  e.PATH_CONFIG = QDir(e.DPO_APP_TEMP).filePath(QString::fromLatin1(DOC_CONFIG));
  e.PATH_DEBUG_CMDS = QDir(e.DPO_APP_TEMP).filePath(QString::fromLatin1(DOC_DEBUG_CMDS));
  e.PATH_SPECCFG = QDir(e.DPO_SPEC).filePath(QString::fromLatin1(DOC_SPECCFG));
  e.PATH_DEPLOY = !in.deploy_override.isEmpty() ? in.deploy_override
                                                : QDir(e.DPO_SPEC).filePath(QString::fromLatin1(DOC_DEPLOY));
  return e;
}

namespace {

// Creates `path` (owner-only on Unix) and checks that it is a real folder of
// ours: the system temp folder is shared by all users, and a folder planted
// there by someone else (or a link to elsewhere) must not receive our files.
bool ensure_private_dir(const QString& path) {
  const QFileInfo fi(path);
  if (fi.isSymLink()) {
    std::fprintf(stderr, "refusing folder %s: it is a symbolic link\n", qPrintable(path));
    return false;
  }
  if (!fi.exists() && !QDir().mkpath(path)) {
    std::fprintf(stderr, "cannot create folder %s\n", qPrintable(path));
    return false;
  }
#ifdef Q_OS_UNIX
  struct stat st {};
  const QByteArray p = QFile::encodeName(path);
  if (lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "refusing folder %s: not a folder\n", qPrintable(path));
    return false;
  }
  if (st.st_uid != geteuid()) {
    std::fprintf(stderr, "refusing folder %s: it belongs to another user\n", qPrintable(path));
    return false;
  }
  if ((st.st_mode & 0077) != 0) chmod(p.constData(), 0700);
#endif
  return true;
}

// A function-local static is built on first use, so it does not depend on the initialisation order
// of other globals.
Env& env_storage() {
  static Env e;
  return e;
}

}  // namespace

bool prepare_app_folders(const Env& e) {
  // Both levels under the shared temp folder are checked: "@brelmo" too.
  const QString parent = QFileInfo(e.DPO_APP_TEMP).path();
  // The order counts: mkdir makes a single level, so each parent must exist before its child. The
  // first refusal ends the chain, and the deeper folders are not touched.
  return ensure_private_dir(parent) && ensure_private_dir(e.DPO_APP_TEMP) && ensure_private_dir(e.DPO_APP_LOGS);
}

void env_init(const QString& argv0) {
  EnvInputs in;
  in.argv0 = argv0;
  in.cwd = QDir::currentPath();
  in.system_temp = QDir::tempPath();
  in.deploy_override = qEnvironmentVariable("VANTOR_DEPLOY_FILE");
  // An installed application keeps its data files in share/vantor beside bin/.
  const QString res = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../share/vantor"));
  if (QFileInfo(res).isDir()) in.resource_dir = QDir::cleanPath(res);
  Env e = make_env(in);
  e.app_temp_usable = prepare_app_folders(e);
  env_storage() = e;
}

const Env& env() { return env_storage(); }

QString sepline_text() {
  const QString dashes(40, QLatin1Char('-'));
  return dashes + QLatin1Char(' ') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') + dashes;
}

void print_sepline() {
  std::printf("%s\n", qPrintable(sepline_text()));
  std::fflush(stdout);
}

void report_env_info() {
  const Env& e = env();
  const QDir cwd = QDir::current();
  // Made absolute without folding ".." away.
  auto abs = [&](const QString& p) { return QFileInfo(p).isAbsolute() ? p : cwd.path() + QLatin1Char('/') + p; };
  print_sepline();
  std::printf("Qt %s (built with %s)\n", qVersion(), QT_VERSION_STR);
  std::printf("SPECCFG: %s\n", qPrintable(abs(e.PATH_SPECCFG)));
  std::printf("CONFIG: %s\n", qPrintable(abs(e.PATH_CONFIG)));
  std::printf("LOGS: %s\n", qPrintable(abs(e.DPO_APP_LOGS)));
  print_sepline();
}

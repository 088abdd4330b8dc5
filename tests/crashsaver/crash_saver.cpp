// A process for the crash tests to kill: it saves settings (or logs records)
// as fast as it can, forever, and says on standard output how far it got.
//   vantor-crash-saver conf <config.json>   saves; "saved <n>" every 16 saves
//   vantor-crash-saver log <folder>         logs "record <n>"; "logged <n>" every 16
#include "base/jsonconf.h"
#include "base/noter.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s conf FILE | log FOLDER\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  const QString where = QString::fromLocal8Bit(argv[2]);
  if (std::strcmp(argv[1], "conf") == 0) {
    JsonConf conf(where, {{"series", nullptr}});
    for (long long n = 0;; ++n) {
      // Two keys that must agree: a file cut or mixed would show it.
      conf.autosave = false;
      conf.set(QStringLiteral("n"), n);
      conf.autosave = true;
      conf.set(QStringLiteral("pad"), std::string(size_t(1000 + n % 3000), 'x') + std::to_string(n));
      if (n % 16 == 0) {
        conf.flush();  // so that "saved <n>" means: on disk
        std::printf("saved %lld\n", n);
        std::fflush(stdout);
      }
    }
  }
  if (std::strcmp(argv[1], "log") == 0) {
    NoterOptions o;
    o.disp = NoterDisp::none();
    Noter noter(QStringLiteral("app"), where, o);
    for (long long n = 0;; ++n) {
      noter.logr->info(QStringLiteral("record %1 ").arg(n) + QString(int(n % 200), QLatin1Char('y')));
      if (n % 16 == 0) {
        std::printf("logged %lld\n", n);
        std::fflush(stdout);
      }
    }
  }
  return 2;
}

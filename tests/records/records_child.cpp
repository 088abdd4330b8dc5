// A second process for the journal tests: it opens a store and begins an
// operation, then either waits to be killed ("begin") or, under a file-size
// limit that stands for a full disk, tries to begin one more ("full").

#include "records/store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <sys/resource.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>

using namespace records;

namespace {

HistoryEntry entry(const char* op, std::size_t params_size = 0) {
  HistoryEntry e;
  e.time = QDateTime::currentDateTime();
  e.sn = QStringLiteral("SN-CHILD");
  e.op = QString::fromLatin1(op);
  e.params = ojson{{"Total_Cnt", 7}};
  if (params_size) e.params["pad"] = std::string(params_size, 'x');
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) return 2;
  const QString mode = QString::fromLocal8Bit(argv[1]);
  StoreConfig cfg;
  cfg.dir = QString::fromLocal8Bit(argv[2]);
  cfg.bench = QStringLiteral("child");
  QString error;
  auto store = Store::open(cfg, nullptr, &error);
  if (!store) {
    std::printf("open failed: %s\n", qPrintable(error));
    return 3;
  }
  if (mode == QLatin1String("begin")) {
    const auto id = store->begin(entry(HIST_OP_CNT_WRITE), &error);
    if (!id) return 4;
    std::printf("id %lld\n", static_cast<long long>(*id));
    std::fflush(stdout);
    ::pause();  // killed here, between the send and the answer
    return 0;
  }
  if (mode == QLatin1String("full")) {
    // No file of this process may grow past what it has now, give or take
    // a few pages: the disk is full.
    std::signal(SIGXFSZ, SIG_IGN);
    qint64 largest = 0;
    for (const QFileInfo& f : QDir(cfg.dir).entryInfoList(QDir::Files)) largest = std::max(largest, f.size());
    const rlimit lim{rlim_t(largest + 16 * 1024), rlim_t(largest + 16 * 1024)};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 5;
    const auto id = store->begin(entry(HIST_OP_SPEC_WRITE, 2 * 1024 * 1024), &error);
    if (id) {
      std::printf("written %lld\n", static_cast<long long>(*id));
      return 1;
    }
    std::printf("refused: %s\n", qPrintable(error));
    return 0;
  }
  return 2;
}

// noter_bench: records per second of the "app" logging path.
//
// (1) Logger -> file sink: a frame line as the tool link writes it at INFO,
//     every record written whole and flushed to a log file in a temp folder.
// (2) The same with a Traditional Chinese message.
// (3) The plain formatter alone, laying the frame line out as text.
// Each case runs several rounds; the median round is reported. For the file
// cases also the time of single records (median, p99, p99.9, max over all
// rounds), since a write that waits on the file system shows only there.

#include "base/noter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

// A 64-byte frame in the form the tool link logs it.
QString frame_message() {
  QString hex;
  for (int i = 0; i < 64; ++i)
    hex += QStringLiteral("%1%2").arg(i ? "," : "").arg((i * 37 + 0x3b) & 0xff, 2, 16, QLatin1Char('0'));
  return QStringLiteral("ToolConnManager 127.0.0.1:50123 >> ") + hex;
}

// Runs `one(i)` `count` times per round; returns the median records/s.
double median_rate(int count, int rounds, const std::function<void(int)>& one) {
  std::vector<double> rates;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = steady::now();
    for (int i = 0; i < count; ++i) one(i);
    const double secs = std::chrono::duration<double>(steady::now() - t0).count();
    rates.push_back(secs > 0 ? count / secs : 0);
  }
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

void report(const char* what, double rate) {
  std::printf("  %-44s %10.0f records/s  %7.2f us/record\n", what, rate, rate > 0 ? 1e6 / rate : 0.0);
}

// Prints the rate, the log file size and the times of single records.
void file_case(const char* title, const QString& name, const QString& msg, int count, int rounds) {
  QTemporaryDir dir;
  NoterOptions o;
  o.disp = NoterDisp::none();
  o.level = LogLevel::Info;
  Noter noter(name, dir.path(), o);
  Logger& logr = *noter.logr;
  std::vector<double> single;
  single.reserve(size_t(count) * size_t(rounds));
  const double rate = median_rate(count, rounds, [&](int) {
    const auto t0 = steady::now();
    logr.info(msg);
    single.push_back(std::chrono::duration<double, std::micro>(steady::now() - t0).count());
  });
  report(title, rate);
  std::printf("    log file: %.1f MB\n", double(QFileInfo(dir.filePath(name + QStringLiteral(".log"))).size()) / 1e6);
  std::sort(single.begin(), single.end());
  auto pct = [&single](double p) { return single[std::min(single.size() - 1, size_t(double(single.size()) * p))]; };
  std::printf("    one record: median %.2f us, p99 %.2f us, p99.9 %.2f us, max %.0f us\n", pct(0.5), pct(0.99),
              pct(0.999), single.back());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::printf("noter_bench: %d records per round, median of %d rounds\n", count, rounds);

  const QString frame = frame_message();
  const QString chinese = QString::fromUtf8("ToolConnManager 127.0.0.1:50123 結束連線: 逾時未回應 (120 秒)");
  file_case("file sink, frame line (~230 bytes)", QStringLiteral("bench-frame"), frame, count, rounds);
  file_case("file sink, Chinese text", QStringLiteral("bench-chinese"), chinese, count, rounds);

  const auto when = std::chrono::system_clock::now();
  qsizetype sink = 0;  // keeps the results alive
  report("formatter only, frame line", median_rate(count, rounds, [&](int i) {
           sink += Noter::default_fmtr->format(LogLevel::Info, when + std::chrono::milliseconds(i), frame).size();
         }));
  std::printf("  (%lld characters formatted)\n", static_cast<long long>(sink));
  return 0;
}

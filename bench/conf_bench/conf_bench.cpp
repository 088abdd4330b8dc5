// The cost of a keystroke in a calibration-run field: each one is a keyed
// write of the settings, which saves the file. Measures the time the
// caller (the GUI thread) spends in that write, keystroke by keystroke, on
// the settings of a real run (the series' measurements and run entries
// filled in), in a folder on the disk where the settings live.
//   conf_bench [keystrokes = 400] [folder = system temp folder]
// Prints median, p90, p99 and max of the per-keystroke time, then the time
// until the last keystroke's data is on disk.
#include "base/jsonconf.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using clk = std::chrono::steady_clock;

namespace {

double ms(clk::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Waits for the data on disk where the settings object can say so (a
// writer in the background); a save that writes at once has nothing to wait for.
template <typename C>
void flush_if_any(C& conf) {
  if constexpr (requires(C & c) { c.flush(); }) conf.flush();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
  const QString base = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath();
  QTemporaryDir dir(base + QStringLiteral("/conf_bench-XXXXXX"));
  if (!dir.isValid()) {
    std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(base));
    return 1;
  }
  const QString path = dir.filePath(QStringLiteral("config.json"));
  std::vector<double> per_key;
  per_key.reserve(size_t(n));
  clk::time_point last_key;
  {
    JsonConf conf(path, {{"series", nullptr}});
    conf.autosave = false;
    conf.set(QStringLiteral("lang"), "zh_tw");
    for (int s = 0; s < 8; ++s) {
      const QString fam = QStringLiteral("s%1_").arg(s);
      conf.set(fam + QStringLiteral("meas_rec"),
               JsonConf::json::array({{"12.345", "12.350", "12.340", "2048", "2050", "2047"},
                                      {"8.1", "8.2", "8.0", "1500", "1501", "1499"}}));
      for (const char* k : {"caliproc_revang", "caliproc_sp", "caliproc_tor", "caliproc_delay", "caliproc_ofs",
                            "caliproc_autorevang", "caliproc_cnt"})
        conf.set(fam + QLatin1String(k), "100");
    }
    conf.autosave = true;
    conf.save();
    flush_if_any(conf);
    // Typing into the torque field: every keystroke is one keyed write.
    std::string text;
    for (int i = 0; i < n; ++i) {
      if (i % 8 == 0) text.clear();  // the field emptied and typed again
      else text.push_back(char('0' + i % 10));
      const auto t0 = clk::now();
      conf.set(QStringLiteral("s3_caliproc_tor"), text);
      const auto t1 = clk::now();
      per_key.push_back(ms(t1 - t0));
      last_key = t1;
    }
    flush_if_any(conf);
  }
  const double settle = ms(clk::now() - last_key);
  std::vector<double> s = per_key;
  std::sort(s.begin(), s.end());
  auto pct = [&](double p) { return s[std::min(s.size() - 1, size_t(p * double(s.size())))]; };
  double total = 0;
  for (double v : per_key) total += v;
  std::printf("folder: %s\n", qPrintable(base));
  std::printf(
      "keystrokes: %d, time in the keyed write per keystroke (ms): median %.3f  p90 %.3f  p99 %.3f  max %.3f  "
      "mean %.3f\n",
      n, pct(0.5), pct(0.9), pct(0.99), s.back(), total / n);
  std::printf("last keystroke's data on disk after: %.3f ms\n", settle);
  return 0;
}

// A probe of GUI-thread timer delays, loaded into any Qt program as a
// generic plugin (QT_QPA_GENERIC_PLUGINS=vantortimerprobe:<file>), so that
// the program under test needs no code for it. It does nothing until the
// first SIGUSR1; then a 16 ms timer runs on the GUI thread and records how
// late each of its timeouts is. The next SIGUSR1 appends one line to <file>:
//   timer-probe n=<timeouts> p50=<ms> p99=<ms> max=<ms>
// and stops the timer until the next start.

#include <QElapsedTimer>
#include <QFile>
#include <QGenericPlugin>
#include <QSocketNotifier>
#include <QTimer>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

int g_sigfd[2] = {-1, -1};

void on_sigusr1(int) {
  const char c = 1;
  [[maybe_unused]] const auto n = ::write(g_sigfd[1], &c, 1);
}

constexpr int PROBE_MS = 16;

class TimerProbe : public QObject {
 public:
  TimerProbe(const QString& path, QObject* parent) : QObject(parent), path_(path) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(PROBE_MS);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_sigfd) != 0) return;
    notifier_ = new QSocketNotifier(g_sigfd[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
      char c;
      [[maybe_unused]] const auto n = ::read(g_sigfd[0], &c, 1);
      toggle();
    });
    struct sigaction sa = {};
    sa.sa_handler = on_sigusr1;
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &sa, nullptr);
  }

 private:
  void toggle() {
    if (!timer_.isActive()) {
      delays_.clear();
      clock_.start();
      last_ns_ = 0;
      timer_.start();
      return;
    }
    timer_.stop();
    std::sort(delays_.begin(), delays_.end());
    auto at = [this](double q) {
      return delays_.empty() ? 0.0 : delays_[std::min(delays_.size() - 1, size_t(double(delays_.size()) * q))];
    };
    QFile f(path_);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
      f.write(QStringLiteral("timer-probe n=%1 p50=%2 p99=%3 max=%4\n")
                  .arg(delays_.size())
                  .arg(at(0.5), 0, 'f', 3)
                  .arg(at(0.99), 0, 'f', 3)
                  .arg(delays_.empty() ? 0.0 : delays_.back(), 0, 'f', 3)
                  .toUtf8());
  }
  void tick() {
    const qint64 now = clock_.nsecsElapsed();
    delays_.push_back(std::max(0.0, double(now - last_ns_) / 1e6 - PROBE_MS));
    last_ns_ = now;
  }

  QString path_;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ns_ = 0;
  std::vector<double> delays_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace

class TimerProbePlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "timer_probe.json")
 public:
  QObject* create(const QString& key, const QString& spec) override {
    if (key.compare(QLatin1String("vantortimerprobe"), Qt::CaseInsensitive) != 0) return nullptr;
    return new TimerProbe(spec, nullptr);
  }
};

#include "timer_probe.moc"

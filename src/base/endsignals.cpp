#include "base/endsignals.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <cstdlib>
#include <iterator>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#endif

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Requests seen so far; the second one ends the process.
std::atomic<int> requests{0};

}  // namespace

#ifdef Q_OS_UNIX

namespace {

constexpr int END_SIGNALS[] = {SIGTERM, SIGHUP};
int pipe_fds[2] = {-1, -1};
struct sigaction previous[2];

// Only async-signal-safe calls: an atomic counter, write(), signal(), raise().
void on_end_signal(int sig) {
  const int saved_errno = errno;
  if (requests.fetch_add(1) > 0) {
    EndSignals::end_at_once(sig);
  } else {
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(pipe_fds[1], &b, 1);
  }
  errno = saved_errno;
}

bool open_pipe() {
  if (::pipe(pipe_fds) != 0) return false;
  for (int fd : pipe_fds) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);  // the handler never waits
  }
  return true;
}

}  // namespace

EndSignals::EndSignals(QObject* parent) : QObject(parent) {
  requests = 0;
  if (pipe_fds[0] >= 0 || !open_pipe()) return;
  notifier_ = new QSocketNotifier(pipe_fds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &EndSignals::on_readable);
  struct sigaction sa {};
  sa.sa_handler = on_end_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : END_SIGNALS) sigaddset(&sa.sa_mask, s);  // one handler at a time
  sa.sa_flags = SA_RESTART;
  installed_ = true;
  for (size_t i = 0; i < std::size(END_SIGNALS); ++i)
    if (::sigaction(END_SIGNALS[i], &sa, &previous[i]) != 0) installed_ = false;
}

EndSignals::~EndSignals() {
  if (pipe_fds[0] < 0) return;
  for (size_t i = 0; i < std::size(END_SIGNALS); ++i) ::sigaction(END_SIGNALS[i], &previous[i], nullptr);
  delete notifier_;
  for (int& fd : pipe_fds) {
    ::close(fd);
    fd = -1;
  }
}

void EndSignals::on_readable() {
  unsigned char b = 0;
  bool got = false;
  int sig = 0;
  while (::read(pipe_fds[0], &b, 1) == 1) {
    got = true;
    if (sig == 0) sig = b;
  }
  if (got) Q_EMIT signal_end_requested(sig);
}

void EndSignals::end_at_once(int sig) {
  ::signal(sig, SIG_DFL);
  ::raise(sig);  // delivered when the handler returns: the default end
}

QString EndSignals::signal_name(int sig) {
  switch (sig) {
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGHUP: return QStringLiteral("SIGHUP");
    default: return QStringLiteral("signal %1").arg(sig);
  }
}

#elif defined(Q_OS_WIN)

namespace {

QPointer<EndSignals> instance;
HANDLE ended = nullptr;  // set when the object goes, i.e. the orderly end is over

// Runs on a thread of its own that the system starts; the process is ended
// when it returns, so it waits (a little less than the system's 5 s) for
// the orderly end to finish.
BOOL WINAPI on_console_event(DWORD type) {
  if (type != CTRL_CLOSE_EVENT && type != CTRL_LOGOFF_EVENT && type != CTRL_SHUTDOWN_EVENT)
    return FALSE;  // Ctrl+C and Ctrl+Break go on as before
  const int sig = int(type);
  if (requests.fetch_add(1) > 0) EndSignals::end_at_once(sig);
  if (EndSignals* o = instance.data())
    QMetaObject::invokeMethod(
        o, [o, sig] { Q_EMIT o->signal_end_requested(sig); }, Qt::QueuedConnection);
  if (ended) WaitForSingleObject(ended, 4500);
  return TRUE;
}

}  // namespace

EndSignals::EndSignals(QObject* parent) : QObject(parent) {
  requests = 0;
  if (instance) return;
  instance = this;
  ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  installed_ = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

EndSignals::~EndSignals() {
  if (instance != this) return;
  SetConsoleCtrlHandler(on_console_event, FALSE);
  if (ended) SetEvent(ended);
}

void EndSignals::on_readable() {}

void EndSignals::end_at_once(int sig) { ExitProcess(UINT(128 + sig)); }

QString EndSignals::signal_name(int sig) {
  switch (DWORD(sig)) {
    case CTRL_CLOSE_EVENT: return QStringLiteral("console close");
    case CTRL_LOGOFF_EVENT: return QStringLiteral("log-off");
    case CTRL_SHUTDOWN_EVENT: return QStringLiteral("shutdown");
    default: return QStringLiteral("console event %1").arg(sig);
  }
}

#else

EndSignals::EndSignals(QObject* parent) : QObject(parent) {}
EndSignals::~EndSignals() = default;
void EndSignals::on_readable() {}
void EndSignals::end_at_once(int sig) { std::_Exit(128 + sig); }
QString EndSignals::signal_name(int sig) { return QStringLiteral("signal %1").arg(sig); }

#endif

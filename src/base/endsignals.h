#pragma once
// The system's requests to end the program (SIGTERM and SIGHUP on Unix: a
// log-out, `kill`, systemd, a package upgrade; on Windows the console's
// close, log-off and shutdown events) turned into one Qt signal on the GUI
// thread, so that they end the run as closing the window does. A second
// request ends the process at once, also when the first one's end hangs.
//
// The handler itself only counts and writes one byte to a pipe (Unix) or
// queues a call (Windows); everything else happens on the GUI thread.

#include <QObject>

class QSocketNotifier;

class EndSignals final : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers; at most one object at a time. The interrupt
  // signal (SIGINT) is left as it is.
  explicit EndSignals(QObject* parent = nullptr);
  // Puts back what was there before.
  ~EndSignals() override;

  // False when the handlers could not be installed (the run then ends on
  // those signals as before).
  bool installed() const { return installed_; }

  // "SIGTERM", "SIGHUP", "console close", "log-off", "shutdown".
  static QString signal_name(int sig);

  // The process's way of ending at once on a second request: the signal's
  // default action (Unix), or an exit with 128 + `sig` (Windows).
  static void end_at_once(int sig);

 Q_SIGNALS:
  // The first request, delivered on the thread of this object.
  void signal_end_requested(int sig);

 private:
  void on_readable();
  bool installed_ = false;
  QSocketNotifier* notifier_ = nullptr;
};

#include "views/peekcon.h"

#include "base/env.h"
#include "qtx/res.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

// Descriptor-level capture of standard output and standard error: both are
// pointed at one pipe, so that text from either reaches the console in the
// order in which it was written. A reader thread turns the bytes into text;
// a second pipe wakes it up for a stop.
class FdCapture {
 public:
  explicit FdCapture(ConsoleOutput* out) : out_(out) {}
  ~FdCapture() { stop(); }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  bool start();
  void stop();
  bool running() const { return reader_.joinable(); }

 private:
#ifdef Q_OS_UNIX
  void run();
  void pass_on(QStringDecoder& dec, const char* data, ssize_t n);
  void hand_over();
  static constexpr int MSECS_HAND_OVER = 16;
  static constexpr qsizetype SZC_HAND_OVER_MAX = 256 * 1024;
  QString pending_;  // read, not handed over yet (reader thread only)
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int saved_out_ = -1;
  int saved_err_ = -1;
  int data_[2] = {-1, -1};
  int wake_[2] = {-1, -1};
#endif
  ConsoleOutput* out_;
  std::thread reader_;
};

#ifdef Q_OS_UNIX

bool FdCapture::start() {
  if (running()) return true;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  if (::pipe2(data_, O_CLOEXEC) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    close_fd(data_[0]), close_fd(data_[1]);
    return false;
  }
  // The reader drains without blocking once it has been told to stop.
  ::fcntl(data_[0], F_SETFL, ::fcntl(data_[0], F_GETFL) | O_NONBLOCK);
  saved_out_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  saved_err_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_out_ < 0 || saved_err_ < 0) {
    close_fd(saved_out_), close_fd(saved_err_);
    close_fd(data_[0]), close_fd(data_[1]), close_fd(wake_[0]), close_fd(wake_[1]);
    return false;
  }
  try {
    reader_ = std::thread([this] { run(); });
  } catch (...) {
    close_fd(saved_out_), close_fd(saved_err_);
    close_fd(data_[0]), close_fd(data_[1]), close_fd(wake_[0]), close_fd(wake_[1]);
    return false;
  }
  ::dup2(data_[1], STDOUT_FILENO);
  ::dup2(data_[1], STDERR_FILENO);
  // A pipe would make stdio buffer whole blocks; lines keep the console
  // current and in step with unbuffered standard error.
  // (A buffer of our own: glibc ignores a mode change without one.)
  static char line_buf[BUFSIZ];
  std::setvbuf(stdout, line_buf, _IOLBF, sizeof line_buf);
  return true;
}

void FdCapture::stop() {
  if (!running()) return;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out_, STDOUT_FILENO);
  ::dup2(saved_err_, STDERR_FILENO);
  close_fd(saved_out_), close_fd(saved_err_);
  close_fd(data_[1]);
  const char wake = 1;
  while (::write(wake_[1], &wake, 1) < 0 && errno == EINTR) {
  }
  reader_.join();
  close_fd(data_[0]), close_fd(wake_[0]), close_fd(wake_[1]);
}

void FdCapture::pass_on(QStringDecoder& dec, const char* data, ssize_t n) {
  pending_ += dec.decode(QByteArrayView(data, n));
}

void FdCapture::hand_over() {
  if (pending_.isEmpty()) return;
  out_->write(pending_);
  pending_.clear();
}

// Nothing in here may write to standard output or standard error: the
// reader would end up waiting on its own pipe.
//
// What is read is handed to the console at most once per frame (the console
// shows no more often), so that a program writing often does not wake the
// GUI thread for every write; the order stays as written.
void FdCapture::run() {
  using clock = std::chrono::steady_clock;
  QStringDecoder dec(QStringDecoder::Utf8);
  char buf[65536];  // a pass's records come in one write: take them in one read
  bool stopping = false;
  clock::time_point first{};  // when the oldest text not handed over was read
  for (;;) {
    int wait_ms = -1;
    if (!pending_.isEmpty()) {
      const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - first).count();
      wait_ms = int(std::max<qint64>(0, MSECS_HAND_OVER - age));
      if (wait_ms == 0 || pending_.size() >= SZC_HAND_OVER_MAX) {
        hand_over();
        wait_ms = -1;
      }
    }
    pollfd fds[2] = {{data_[0], POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int n = ::poll(fds, stopping ? 1 : 2, stopping ? 0 : wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0 && !stopping) continue;  // time to hand over what waits
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t r = ::read(data_[0], buf, sizeof buf);
      if (r > 0) {
        if (pending_.isEmpty()) first = clock::now();
        pass_on(dec, buf, r);
        continue;
      }
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
        if (stopping) break;
        continue;
      }
      break;  // end of file or a read error
    }
    if (stopping) break;  // nothing left to read
    if (fds[1].revents) stopping = true;
  }
  hand_over();
}

#else

bool FdCapture::start() { return false; }
void FdCapture::stop() {}

#endif

ConsoleOutput::ConsoleOutput(QObject* parent) : QObject(parent) {}

ConsoleOutput::~ConsoleOutput() { stop_capture(); }

void ConsoleOutput::write(const QString& msg) { Q_EMIT signal_output(msg); }

bool ConsoleOutput::start_capture() {
  if (!capture_) capture_ = std::make_unique<FdCapture>(this);
  return capture_->start();
}

void ConsoleOutput::stop_capture() {
  if (capture_) capture_->stop();
}

bool ConsoleOutput::capturing() const { return capture_ && capture_->running(); }

// ---- the held text ----------------------------------------------------------

qsizetype ConsoleBuf::count_breaks(QStringView text) {
  qsizetype n = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\r') {
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      ++n;
    } else if (c == u'\n' || c == QChar::ParagraphSeparator) {
      ++n;
    }
  }
  return n;
}

void ConsoleBuf::append(const QString& text, const QString& color) {
  if (text.isEmpty()) return;
  const qsizetype breaks = count_breaks(text);
  // Runs of one colour are joined, except where the join would make one
  // \r\n break of two separate ones.
  if (!runs_.empty() && runs_.back().color == color && runs_.back().text.size() + text.size() <= SZC_RUN_JOIN &&
      !(runs_.back().text.endsWith(u'\r') && text.startsWith(u'\n'))) {
    runs_.back().text += text;
    runs_.back().breaks += breaks;
  } else {
    runs_.push_back({text, color, breaks});
  }
  breaks_ += breaks;
  if (paragraphs() > max_) trim();
}

void ConsoleBuf::clear() {
  runs_.clear();
  breaks_ = 0;
  dropped_ = false;
}

// Drops whole paragraphs from the front until `max_` are left.
void ConsoleBuf::trim() {
  qsizetype excess = paragraphs() - max_;
  dropped_ = true;
  while (excess > 0 && !runs_.empty()) {
    Run& r = runs_.front();
    if (r.breaks < excess) {
      // All of it, a run without breaks too, belongs to paragraphs that go.
      excess -= r.breaks;
      breaks_ -= r.breaks;
      runs_.pop_front();
      continue;
    }
    // Cut after the excess-th break of this run; the rest opens a kept
    // paragraph. The cut only moves the run's start: no text is moved.
    qsizetype seen = 0, i = r.skip;
    for (; i < r.text.size() && seen < excess; ++i) {
      const QChar c = r.text[i];
      if (c == u'\r') {
        if (i + 1 < r.text.size() && r.text[i + 1] == u'\n') ++i;
        ++seen;
      } else if (c == u'\n' || c == QChar::ParagraphSeparator) {
        ++seen;
      }
    }
    r.skip = i;
    r.breaks -= excess;
    breaks_ -= excess;
    excess = 0;
    if (r.skip >= r.text.size()) runs_.pop_front();
  }
}

PeekCon::PeekCon(QWidget* parent, int w, int h) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Orvik Output Console"));
  setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  resize(w, h);
  setStyleSheet(QStringLiteral("PeekCon{background:#222;}"));
  setFont(fontset[12]);

  output = new QPlainTextEdit(this);
  output->setObjectName(QStringLiteral("output"));
  output->setReadOnly(true);
  output->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  output->setWordWrapMode(QTextOption::WrapAnywhere);
  output->setMaximumBlockCount(MAX_PARAGRAPHS);
  output->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  output->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  output->setStyleSheet(
      QStringLiteral("QPlainTextEdit{background:#111;color:#ccc;padding:4px 8px;border:none;}"
                     "QScrollBar:vertical{width:20px;}QScrollBar:horizontal{height:20px;}"));

  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  lay->addWidget(output);

  batch_timer = new QTimer(this);
  batch_timer->setSingleShot(true);
  batch_timer->setInterval(MSECS_RENDER_BATCH);
  connect(batch_timer, &QTimer::timeout, this, &PeekCon::render_held);

  console = new ConsoleOutput(this);
  connect(console, &ConsoleOutput::signal_output, this, [this](const QString& text) { log(text); });
}

PeekCon::~PeekCon() {
  // The reader thread must be gone before the pane it feeds.
  console->stop_capture();
}

void PeekCon::log(const QString& msg, const QString& color) {
  held.append(msg, color.isEmpty() ? QString::fromLatin1(COLOR_LOG) : color);
  // Hidden: rendered when shown. Visible: with the rest of this frame's text.
  if (isVisible() && !batch_timer->isActive()) batch_timer->start();
}

void PeekCon::render_held() {
  batch_timer->stop();
  if (held.empty()) return;
  QScrollBar* bar = output->verticalScrollBar();
  const int pos = bar->value();
  const int max = bar->maximum();
  // More than the pane keeps arrived: nothing shown before survives it.
  if (held.dropped_head()) output->clear();
  QTextCursor cur(output->document());
  cur.beginEditBlock();  // one layout for the whole batch
  cur.movePosition(QTextCursor::End);
  QTextCharFormat fmt;
  for (const ConsoleBuf::Run& run : held.runs()) {
    fmt.setForeground(QColor(run.color));
    cur.insertText(run.skip ? run.view().toString() : run.text, fmt);
  }
  cur.endEditBlock();
  held.clear();
  // A reader looking at older text stays where they are; a view at the end
  // follows the output.
  if (pos < max) bar->setValue(pos);
  else scroll_to_bottom();
}

void PeekCon::scroll_to_bottom() {
  QScrollBar* bar = output->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void PeekCon::clear() {
  held.clear();
  batch_timer->stop();
  output->clear();
}

void PeekCon::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F9 && event->modifiers() == Qt::ControlModifier) {
    clear();
  } else if (event->key() == Qt::Key_F9 && event->modifiers() == Qt::NoModifier) {
    print_sepline();
  } else if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::NoModifier) {
    report_env_info();
  } else {
    QDialog::keyPressEvent(event);
    return;
  }
  event->accept();
}

void PeekCon::showEvent(QShowEvent* event) {
  render_held();
  scroll_to_bottom();
  QDialog::showEvent(event);
}

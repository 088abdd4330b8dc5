#pragma once
// The output console: a window that shows everything the process writes to
// its standard output and standard error, log records included.

#include <QDialog>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>

class QPlainTextEdit;
class QTimer;

inline constexpr const char* COLOR_LOG = "#aaa";
inline constexpr const char* COLOR_WARN = "#ee0";
inline constexpr const char* COLOR_ERR = "#f40";

class FdCapture;

// The stream that stands in for standard output and standard error.
// `write` may be called from any thread; the signal then reaches receivers
// on the GUI thread queued, in the order of the writes.
class ConsoleOutput final : public QObject {
  Q_OBJECT
 public:
  explicit ConsoleOutput(QObject* parent = nullptr);
  ~ConsoleOutput() override;

  void write(const QString& msg);
  void flush() {}

  // Sends file descriptors 1 and 2 into this stream: whatever reaches them
  // (stdio, iostreams, write(2), libraries) comes out of `signal_output`.
  // Returns false, leaving the descriptors alone, when the pipe or the
  // reader thread cannot be set up.
  bool start_capture();
  // Puts the descriptors back and stops the reader after it has passed on
  // every byte written before the call. Safe to call when not capturing.
  void stop_capture();
  bool capturing() const;

 Q_SIGNALS:
  void signal_output(const QString& text);

 private:
  std::unique_ptr<FdCapture> capture_;
};

// Text on its way to the pane, in runs of one colour, bounded by the pane's
// own rule: at most `max_paragraphs` paragraphs (the open last one counted),
// the oldest dropped first. Paragraphs end where the pane starts a new block:
// at \n, \r\n, a lone \r and U+2029.
class ConsoleBuf {
 public:
  explicit ConsoleBuf(int max_paragraphs) : max_(max_paragraphs) {}
  // Writes of one colour are joined into runs of about this many characters,
  // so that dropping the oldest paragraphs moves little text.
  static constexpr qsizetype SZC_RUN_JOIN = 4096;
  struct Run {
    QString text;
    QString color;
    qsizetype breaks = 0;
    qsizetype skip = 0;  // characters at the front already dropped
    QStringView view() const { return QStringView(text).mid(skip); }
  };
  void append(const QString& text, const QString& color);
  void clear();
  bool empty() const { return runs_.empty(); }
  // Paragraphs held, the open last one counted.
  qsizetype paragraphs() const { return breaks_ + 1; }
  // Whole paragraphs were dropped from the front: whatever came before the
  // held text is gone from the pane too.
  bool dropped_head() const { return dropped_; }
  const std::deque<Run>& runs() const { return runs_; }

  // Paragraph breaks in `text` as the pane counts them.
  static qsizetype count_breaks(QStringView text);

 private:
  void trim();
  int max_;
  std::deque<Run> runs_;
  qsizetype breaks_ = 0;
  bool dropped_ = false;
};

// While hidden the console lays nothing out: what is written is held (as
// the pane would keep it) and rendered when the window is shown. While
// visible, writes are rendered in batches, at most one layout per frame.
class PeekCon final : public QDialog {
  Q_OBJECT
 public:
  static constexpr int MAX_PARAGRAPHS = 4096;
  // Least time between two renderings while visible: one screen frame.
  static constexpr int MSECS_RENDER_BATCH = 16;

  explicit PeekCon(QWidget* parent = nullptr, int w = 1024, int h = 768);
  ~PeekCon() override;

  ConsoleOutput* console = nullptr;
  QPlainTextEdit* output = nullptr;
  ConsoleBuf held{MAX_PARAGRAPHS};
  QTimer* batch_timer = nullptr;

  void log(const QString& msg, const QString& color = QString::fromLatin1(COLOR_LOG));
  void warn(const QString& msg) { log(msg, QString::fromLatin1(COLOR_WARN)); }
  void error(const QString& msg) { log(msg, QString::fromLatin1(COLOR_ERR)); }
  // Puts the held text into the pane now, with the scroll rule applied once.
  void render_held();
  void scroll_to_bottom();
  void clear();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
};

#pragma once
// The output console: a window that shows everything the process writes to
// its standard output and standard error, log records included.

#include <QDialog>
#include <QObject>
#include <QString>

#include <memory>

class QPlainTextEdit;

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

class PeekCon final : public QDialog {
  Q_OBJECT
 public:
  static constexpr int MAX_PARAGRAPHS = 4096;

  explicit PeekCon(QWidget* parent = nullptr, int w = 1024, int h = 768);
  ~PeekCon() override;

  ConsoleOutput* console = nullptr;
  QPlainTextEdit* output = nullptr;

  void log(const QString& msg, const QString& color = QString::fromLatin1(COLOR_LOG));
  void warn(const QString& msg) { log(msg, QString::fromLatin1(COLOR_WARN)); }
  void error(const QString& msg) { log(msg, QString::fromLatin1(COLOR_ERR)); }
  void scroll_to_bottom();
  void clear();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
};

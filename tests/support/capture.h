#pragma once
// Test helpers: capture what the code under test writes to standard output
// or standard error (at the descriptor level, as printf and fwrite go there),
// and a logger whose records land in a temporary stream.

#include "base/noter.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QString>

#include <chrono>
#include <cstdio>

#include <unistd.h>

// Redirects `stream` (stdout or stderr) into a temporary file until text().
class StdCapture {
 public:
  explicit StdCapture(FILE* stream) : stream_(stream), fd_(fileno(stream)) {
    std::fflush(stream_);
    tmp_ = std::tmpfile();
    saved_ = ::dup(fd_);
    ::dup2(fileno(tmp_), fd_);
  }
  ~StdCapture() { restore(); }
  StdCapture(const StdCapture&) = delete;
  StdCapture& operator=(const StdCapture&) = delete;

  // Stops the capture and returns everything written meanwhile.
  QString text() {
    restore();
    return captured_;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stream_);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
    std::rewind(tmp_);
    QByteArray all;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, tmp_)) > 0;) all.append(buf, qsizetype(n));
    std::fclose(tmp_);
    captured_ = QString::fromUtf8(all);
  }
  FILE* stream_;
  int fd_;
  int saved_ = -1;
  FILE* tmp_ = nullptr;
  QString captured_;
};

// A logger with only a console sink on a temporary stream. Logger names are
// process-wide, so each one gets a name of its own.
class CaptureLog {
 public:
  explicit CaptureLog(const QString& tag, LogLevel level = LogLevel::Debug) : tmp_(std::tmpfile()) {
    static int serial = 0;
    NoterOptions o;
    o.disp = NoterDisp::to(tmp_);
    o.level = level;
    logr = Noter(QStringLiteral("capture-%1-%2").arg(tag).arg(++serial), QString(), o).logr;
  }
  ~CaptureLog() { std::fclose(tmp_); }
  CaptureLog(const CaptureLog&) = delete;
  CaptureLog& operator=(const CaptureLog&) = delete;

  // The records so far, each with its time of day cut off: "   INFO] msg".
  QStringList lines() const {
    std::fflush(tmp_);
    std::rewind(tmp_);
    QByteArray all;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, tmp_)) > 0;) all.append(buf, qsizetype(n));
    std::fseek(tmp_, 0, SEEK_END);
    QStringList out = QString::fromUtf8(all).split(QLatin1Char('\n'));
    if (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    for (QString& l : out) l.remove(stamp);
    return out;
  }
  Logr logr;

 private:
  FILE* tmp_;
};

inline std::chrono::system_clock::time_point to_tp(const QDateTime& t) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

inline QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

inline bool write_file(const QString& path, const QByteArray& content) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

inline bool set_mtime(const QString& path, const QDateTime& t) {
  QFile f(path);
  return f.open(QIODevice::ReadWrite | QIODevice::Append) && f.setFileTime(t, QFileDevice::FileModificationTime);
}

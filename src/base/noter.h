#pragma once
// The application log: one named logger with an hourly rotating file sink and
// a console sink, both writing the same one-line record layout.

#include <QDateTime>
#include <QFile>
#include <QString>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <typeinfo>
#include <vector>

namespace spdlog {
class logger;
}

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL".
QString log_level_name(LogLevel level);

inline constexpr int LOG_KEEPPING_HOURS = 168;
inline constexpr const char* default_fmt = "[%(asctime)s.%(msecs)03d %(levelname)7s] %(message)s";
inline constexpr const char* default_datefmt = "%H:%M:%S";
inline constexpr const char* default_ft_patn = ".%y%m%d-%H%M";
inline constexpr const char* default_log_ext = ".log";

// Wall clock used for record times and rotation; tests replace it.
using NoterClock = std::function<std::chrono::system_clock::time_point()>;

// Applies a strftime-like pattern to a local time: %y %Y %m %d %H %M %S
// (two digits each, four for %Y) and %%; anything else is copied.
QString noter_strftime(const QString& patn, const QDateTime& t);

// The readable name of a C++ type, without namespaces ("TcpServer").
QString demangled_type_name(const std::type_info& type);

// Lays one record out as text (without the line end). `fmt` takes the
// fields %(asctime)s (the time through `datefmt`), %(msecs)d,
// %(levelname)s, %(levelno)d and %(message)s, each with an optional "-"
// (left-align), "0" (zero fill) and width, as in "%(levelname)7s".
// The layout is parsed once, at construction, and the time of day is
// laid out once per second: every record of the same second reuses it.
class NoterFormatter {
 public:
  NoterFormatter(QString fmt = default_fmt, QString datefmt = default_datefmt);
  virtual ~NoterFormatter() = default;
  NoterFormatter(const NoterFormatter&) = delete;
  NoterFormatter& operator=(const NoterFormatter&) = delete;

  QString format(LogLevel level, std::chrono::system_clock::time_point when, const QString& msg) const;
  // Appends the record, UTF-8 encoded, to `out`; `msg` is UTF-8. The sinks
  // take this path, so a message reaches the file without a round trip
  // through QString.
  virtual void format_utf8(QByteArray& out, LogLevel level, std::chrono::system_clock::time_point when,
                           QByteArrayView msg) const;
  const QString fmt;
  const QString datefmt;

  // One piece of the parsed layout: text copied as it is, or a field.
  struct Part {
    enum Kind { Text, AscTime, Msecs, LevelName, LevelNo, Message };
    Kind kind = Text;
    QByteArray text;  // Text only, UTF-8
    bool left = false;
    bool zero = false;
    int width = 0;
  };

 private:
  // The time of day of one second of the epoch, as `datefmt` lays it out.
  struct SecondText {
    qint64 second = 0;
    bool valid = false;
    QByteArray utf8;
    qsizetype width = 0;  // in UTF-16 units, as field widths count
  };
  SecondText time_of_day(qint64 second) const;

  std::vector<Part> parts_;
  bool uses_time_ = false;
  mutable std::mutex cache_lock_;  // the formatter may serve several sinks
  mutable SecondText cache_;
  // The local date and time at the start of one minute, as plain fields:
  // the seconds of that minute are counted on from it, so that the local
  // time is looked up (the zone file stat'ed) once a minute, not once a
  // second on the way of a record. No zone changes its offset within a
  // minute.
  mutable qint64 minute_ = 0;
  mutable bool minute_valid_ = false;
  mutable QDateTime minute_fields_;
};

// The plain layout, then the whole UTF-8 text as one line of Ascii85.
class Base85Formatter : public NoterFormatter {
 public:
  using NoterFormatter::NoterFormatter;
  void format_utf8(QByteArray& out, LogLevel level, std::chrono::system_clock::time_point when,
                   QByteArrayView msg) const override;
};

// Standard Ascii85 ("!".."u", "z" for four zero bytes, no delimiters).
QByteArray ascii85_encode(const QByteArray& data);

template <typename F = Base85Formatter>
std::shared_ptr<NoterFormatter> use_formatter(QString fmt = default_fmt, QString datefmt = default_datefmt) {
  return std::make_shared<F>(std::move(fmt), std::move(datefmt));
}

// A sink that can keep the records of a pass and write them together when
// the outermost pass ends (passes nest).
class NoterPassSink {
 public:
  virtual ~NoterPassSink() = default;
  virtual void hold() noexcept = 0;
  virtual void release() noexcept = 0;
  // Held records are written early beyond this, so that a long pass does
  // not pile up text.
  static constexpr qsizetype SZB_HELD_MAX = 256 * 1024;
};

// The logger handed out by Noter. Every call is noexcept: logging never
// raises into the code that logs; failures are reported on standard error.
class Logger final {
 public:
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  Logger(std::shared_ptr<spdlog::logger> core, QString name, QString ext);
  void log(LogLevel level, const QString& msg) noexcept;
  // The same with a message already in UTF-8: no conversion on the way.
  void log_utf8(LogLevel level, QByteArrayView msg) noexcept;
  void debug(const QString& msg) noexcept { log(LogLevel::Debug, msg); }
  void info(const QString& msg) noexcept { log(LogLevel::Info, msg); }
  void warn(const QString& msg) noexcept { log(LogLevel::Warning, msg); }
  void error(const QString& msg) noexcept { log(LogLevel::Error, msg); }
  void fatal(const QString& msg) noexcept { log(LogLevel::Critical, msg); }
  // An ERROR record followed by the type and description of the exception
  // being handled (std::current_exception), when there is one.
  void trace(const QString& msg) noexcept;
  const QString& name() const { return name_; }
  const QString& ext() const { return ext_; }
  void set_ext(QString e) { ext_ = std::move(e); }
  spdlog::logger& core() { return *core_; }

  // Between begin_pass and the matching end_pass, the sinks hold their
  // records and write them in one go at the end (see NoterPass).
  void begin_pass() noexcept;
  void end_pass() noexcept;
  void add_pass_sink(std::shared_ptr<NoterPassSink> sink);

 private:
  std::shared_ptr<spdlog::logger> core_;
  QString name_;
  QString ext_;
  std::vector<std::shared_ptr<NoterPassSink>> pass_sinks_;
};
using Logr = std::shared_ptr<Logger>;

// One pass of a loop that logs much (the main loop with the tool link's
// frame records): the records of the pass go to the file, and to the console
// stream, in one write each when the outermost pass ends, never later, so a
// crash loses at most the pass in progress. A WARNING or worse goes to the
// file at once, with the records of the pass before it. Records outside a
// pass are written at once, as always.
class NoterPass {
 public:
  explicit NoterPass(Logr logr) : logr_(std::move(logr)) {
    if (logr_) logr_->begin_pass();
  }
  ~NoterPass() {
    if (logr_) logr_->end_pass();
  }
  NoterPass(const NoterPass&) = delete;
  NoterPass& operator=(const NoterPass&) = delete;

 private:
  Logr logr_;
};

// The process-wide logger of that name (created without sinks when new).
Logr get_logger(const QString& name);

// The log file sink: appends each record (UTF-8, platform line ends) and
// rotates the file every hour. The first deadline is one hour after the
// file's last modification when it exists at set-up, else one hour after
// set-up; each rotation sets the next one hour after itself. A rotation
// renames the file to <stem><stamp><ext> (the stamp being the deadline less
// one hour, through `ft_patn`), appending to that file when it exists
// already, then deletes the rotated files older than `keep_hours` by
// modification time. With `compress`, a background thread then gzips every
// plain rotated file into <stem><stamp><ext>.gz (a further gzip member when
// that exists already; the modification time kept) and removes the plain
// one; a file that cannot be compressed stays plain and is tried again at
// the next rotation. The current file is always plain text. Nothing here
// throws: failures go to standard error.
class NoterRotatingFileHandler final : public NoterPassSink {
 public:
  NoterRotatingFileHandler(QString path, std::shared_ptr<NoterFormatter> fmtr, QString ft_patn = default_ft_patn,
                           QString ext = default_log_ext, int keep_hours = LOG_KEEPPING_HOURS, NoterClock clock = {},
                           bool compress = true);
  ~NoterRotatingFileHandler() override;
  NoterRotatingFileHandler(const NoterRotatingFileHandler&) = delete;
  NoterRotatingFileHandler& operator=(const NoterRotatingFileHandler&) = delete;

  // Rotates first when the deadline has passed, then writes the record
  // (or keeps it for the end of the pass, between hold and release).
  void handle(LogLevel level, std::chrono::system_clock::time_point when, const QString& msg) noexcept;
  // The same with a UTF-8 message, as the logger passes it on.
  void handle_utf8(LogLevel level, std::chrono::system_clock::time_point when, QByteArrayView msg) noexcept;
  void do_rollover(std::chrono::system_clock::time_point now) noexcept;
  void sweep(std::chrono::system_clock::time_point now) noexcept;
  // The rotated file name for a stamp time, beside the log file.
  QString rotated_name(std::chrono::system_clock::time_point stamp) const;
  // Whether a file name (without folder) is one of this sink's rotated
  // files, plain or compressed (".gz" after the extension).
  bool is_rotated_name(const QString& file_name) const;
  // Compresses the plain rotated files now, on the calling thread; returns
  // how many were compressed.
  int compress_rotated() noexcept;
  // Waits for the background compression started by the last rotation.
  void wait_compressed() noexcept;
  void hold() noexcept override;
  void release() noexcept override;

  const QString& path() const { return path_; }
  std::chrono::system_clock::time_point rollover_at() const { return rollover_at_; }
  std::chrono::system_clock::time_point now() const;
  std::shared_ptr<NoterFormatter> fmtr;
  const int keep_hours;
  const bool compress;

 private:
  bool is_plain_rotated_name(const QString& file_name) const;
  bool open_file() noexcept;
  void report(const QString& what) noexcept;
  QString path_, dir_, stem_, ft_patn_, ext_;
  NoterClock clock_;
  QFile file_;  // unbuffered: each record goes to the system in one write
  void write_out(const QByteArray& bytes) noexcept;
  void write_held() noexcept;
  QByteArray line_;  // reused for every record
  QByteArray held_;  // records of the pass in progress
  int hold_depth_ = 0;
  std::mutex lock_;  // records and passes may come from different callers
  std::chrono::system_clock::time_point rollover_at_;
  bool failing_ = false;  // last write failed: report again only after a success
  std::thread compressor_;
};

// Console sink target: standard error, a given stdio stream, or none.
struct NoterDisp {
  bool enabled = true;
  FILE* stream = nullptr;  // nullptr: standard error
  static NoterDisp none() { return {false, nullptr}; }
  static NoterDisp to(FILE* s) { return {true, s}; }
};

struct NoterOptions {
  NoterDisp disp{};
  std::shared_ptr<NoterFormatter> fmtr{};  // default_fmtr when empty
  LogLevel level = LogLevel::Debug;
  std::shared_ptr<NoterFormatter> con_fmtr{};  // fmtr when empty
  std::optional<LogLevel> con_level{};         // level when empty
  QString ext = default_log_ext;
  QString ft_patn = default_ft_patn;
  int keep_hours = LOG_KEEPPING_HOURS;
  NoterClock clock{};            // system clock when empty
  bool compress_rotated = true;  // rotated files gzipped
};

// Sets up the logger `name` with its file sink in `dpo` and its console
// sink. One per logger name: a second one adds a second pair of sinks.
class Noter {
 public:
  static const std::shared_ptr<NoterFormatter> default_fmtr;
  // `dpo` empty: no file sink. `name` empty: "noter".
  Noter(QString name, QString dpo, NoterOptions opts = {});
  QString name;
  Logr logr;
  std::shared_ptr<NoterRotatingFileHandler> hlog;  // the file sink, or empty
  bool has_file_sink = false;
  bool has_console_sink = false;
  QString ext;
};

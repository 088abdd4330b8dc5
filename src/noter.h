#pragma once
// The application log: one named logger with an hourly rotating file sink and
// a console sink, both writing the same one-line record layout.

#include <QString>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace spdlog { class logger; }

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

// Lays one record out as text (without the line end).
class NoterFormatter {
 public:
  NoterFormatter(QString fmt = default_fmt, QString datefmt = default_datefmt);
  virtual ~NoterFormatter() = default;
  virtual QString format(LogLevel level, std::chrono::system_clock::time_point when, const QString& msg) const;
  QString fmt;
  QString datefmt;
};

// The plain layout, then the whole UTF-8 text as one line of Ascii85.
class Base85Formatter : public NoterFormatter {
 public:
  using NoterFormatter::NoterFormatter;
  QString format(LogLevel level, std::chrono::system_clock::time_point when, const QString& msg) const override;
};

// Standard Ascii85 ("!".."u", "z" for four zero bytes, no delimiters).
QByteArray ascii85_encode(const QByteArray& data);

template <typename F = Base85Formatter>
std::shared_ptr<NoterFormatter> use_formatter(QString fmt = default_fmt, QString datefmt = default_datefmt) {
  return std::make_shared<F>(std::move(fmt), std::move(datefmt));
}

// The logger handed out by Noter. Every call is noexcept: logging never
// raises into the code that logs; failures are reported on standard error.
class Logger {
 public:
  Logger(std::shared_ptr<spdlog::logger> core, QString name, QString ext);
  void log(LogLevel level, const QString& msg) noexcept;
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
  spdlog::logger& core() { return *core_; }

 private:
  std::shared_ptr<spdlog::logger> core_;
  QString name_;
  QString ext_;
};
using Logr = std::shared_ptr<Logger>;

// The process-wide logger of that name (created without sinks when new).
Logr get_logger(const QString& name);

// Console sink target: standard error, a given stdio stream, or none.
struct NoterDisp {
  bool enabled = true;
  FILE* stream = nullptr;  // nullptr: standard error
  static NoterDisp none() { return {false, nullptr}; }
  static NoterDisp to(FILE* s) { return {true, s}; }
};

struct NoterOptions {
  NoterDisp disp{};
  std::shared_ptr<NoterFormatter> fmtr{};      // default_fmtr when empty
  LogLevel level = LogLevel::Debug;
  std::shared_ptr<NoterFormatter> con_fmtr{};  // fmtr when empty
  std::optional<LogLevel> con_level{};         // level when empty
  QString ext = default_log_ext;
  QString ft_patn = default_ft_patn;
  int keep_hours = LOG_KEEPPING_HOURS;
  NoterClock clock{};                          // system clock when empty
};

class Noter {
 public:
  static const std::shared_ptr<NoterFormatter> default_fmtr;
  // `dpo` empty: no file sink. `name` empty: "noter".
  Noter(QString name, QString dpo, NoterOptions opts = {});
  QString name;
  Logr logr;
  bool has_file_sink = false;
  bool has_console_sink = false;
  QString ext;
};

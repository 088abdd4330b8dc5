/*
 * Sends log records through named spdlog loggers to a file, a console or both. A Noter takes the
 * Logger shared under its name and adds sinks to its core; Logger passes each text on as UTF-8,
 * and the sinks turn it back, format it and flush it at once. Failures are printed to stderr,
 * since logging them could fail again. spdlog does not lock the sink list, so a Noter has to be
 * built before other threads use its logger.
 */
#include "noter.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <exception>
#include <mutex>
#include <typeinfo>

namespace {

LogLevel from_spd(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace:
    case spdlog::level::debug: return LogLevel::Debug;
    case spdlog::level::info: return LogLevel::Info;
    case spdlog::level::warn: return LogLevel::Warning;
    case spdlog::level::err: return LogLevel::Error;
    // Takes critical, and also off, which has no level of its own here.
    default: return LogLevel::Critical;
  }
}

spdlog::level::level_enum to_spd(LogLevel l) {
  switch (l) {
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warning: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
    case LogLevel::Critical: return spdlog::level::critical;
  }
  return spdlog::level::critical;
}

void report_stderr(const char* what) noexcept { std::fprintf(stderr, "logging failed: %s\n", what); }

// Writes each record through our formatter, then a line feed, then flushes.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  ConsoleSink(FILE* stream, std::shared_ptr<NoterFormatter> fmtr) : stream_(stream), fmtr_(std::move(fmtr)) {}

 protected:
  // base_sink holds its mutex during this call, so lines from several threads do not mix. The
  // layout comes from fmtr_; a pattern set on the spdlog logger has no effect.
  void sink_it_(const spdlog::details::log_msg& m) override {
    const QString msg = QString::fromUtf8(m.payload.data(), qsizetype(m.payload.size()));
    const QByteArray line = fmtr_->format(from_spd(m.level), m.time, msg).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stream_);
    std::fflush(stream_);
  }
  void flush_() override { std::fflush(stream_); }

 private:
  // Borrowed and never closed here, so it has to stay open as long as the sink lives.
  FILE* stream_;
  std::shared_ptr<NoterFormatter> fmtr_;
};

// Appends records to the log file.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  FileSink(const QString& path, std::shared_ptr<NoterFormatter> fmtr) : file_(path), fmtr_(std::move(fmtr)) {
    // A failed open is reported once; the sink stays in place and sink_it_ drops its records, so
    // the program runs on without the file.
    if (!file_.open(QIODevice::Append | QIODevice::WriteOnly))
      std::fprintf(stderr, "cannot open log file %s: %s\n", qPrintable(path), qPrintable(file_.errorString()));
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& m) override {
    if (!file_.isOpen()) return;
    const QString msg = QString::fromUtf8(m.payload.data(), qsizetype(m.payload.size()));
    QByteArray line = fmtr_->format(from_spd(m.level), m.time, msg).toUtf8();
#ifdef Q_OS_WIN
    // The file is not opened in text mode, so line ends are made here, those inside a message
    // included: "a\nb" is written as "a\r\nb\r\n".
    line.replace("\n", "\r\n");
    line += "\r\n";
#else
    line += '\n';
#endif
    if (file_.write(line) != line.size()) report_stderr(qPrintable(file_.errorString()));
    // Hands each record to the system at once, so that a crash of the program does not lose the
    // last lines.
    file_.flush();
  }
  void flush_() override { file_.flush(); }

 private:
  QFile file_;
  std::shared_ptr<NoterFormatter> fmtr_;
};

}  // namespace

QString log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return QStringLiteral("DEBUG");
    case LogLevel::Info: return QStringLiteral("INFO");
    case LogLevel::Warning: return QStringLiteral("WARNING");
    case LogLevel::Error: return QStringLiteral("ERROR");
    case LogLevel::Critical: return QStringLiteral("CRITICAL");
  }
  return QStringLiteral("CRITICAL");
}

NoterFormatter::NoterFormatter(QString f, QString df) : fmt(std::move(f)), datefmt(std::move(df)) {}

// Gives lines such as "[09:05:07.042    INFO] ready" in local time, the level right-aligned to 7
// characters. The milliseconds are brought into 0 to 999 even before 1970: -1 ms gives (-1 + 1000)
// % 1000 = 999. The message goes in last, so a "%1" in it stays as written.
QString NoterFormatter::format(LogLevel level, std::chrono::system_clock::time_point when, const QString& msg) const {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
  return QStringLiteral("[%1.%2 %3] %4")
      .arg(t.toString(QStringLiteral("HH:mm:ss")))
      .arg(int(((ms % 1000) + 1000) % 1000), 3, 10, QLatin1Char('0'))
      .arg(log_level_name(level), 7)
      .arg(msg);
}

QString Base85Formatter::format(LogLevel level, std::chrono::system_clock::time_point when, const QString& msg) const {
  // Encodes the whole line, time and level included. The result has no line breaks, so a record of
  // several lines becomes one line in the file.
  return QString::fromLatin1(ascii85_encode(NoterFormatter::format(level, when, msg).toUtf8()));
}

// Reads 4 bytes as one big-endian number and writes it as 5 digits of base 85, counted from '!'. A
// last group of len bytes is padded with zeros and cut to len + 1 characters: "A" becomes 65 << 24
// = 1090519040, whose first two digits 20 and 75 give "5l".
QByteArray ascii85_encode(const QByteArray& data) {
  QByteArray out;
  const qsizetype n = data.size();
  for (qsizetype i = 0; i < n; i += 4) {
    const qsizetype len = std::min<qsizetype>(4, n - i);
    quint32 v = 0;
    for (qsizetype k = 0; k < 4; ++k) v = (v << 8) | (k < len ? quint8(data[i + k]) : 0u);
    // Only a full group may be shortened to 'z'; a single zero byte gives "!!", which keeps its
    // length.
    if (len == 4 && v == 0) {
      out += 'z';
      continue;
    }
    char g[5];
    // The remainder yields the lowest digit first, so the group is filled from the back.
    for (int k = 4; k >= 0; --k) {
      g[k] = char('!' + v % 85);
      v /= 85;
    }
    out.append(g, len + 1);
  }
  return out;
}

Logger::Logger(std::shared_ptr<spdlog::logger> core, QString name, QString ext)
    : core_(std::move(core)), name_(std::move(name)), ext_(std::move(ext)) {}

void Logger::log(LogLevel level, const QString& msg) noexcept {
  try {
    const QByteArray u = msg.toUtf8();
    // Passed as a string view and not as a format string, so braces in a message are printed as
    // they are. The view points into u, which has to live until the call returns.
    core_->log(to_spd(level), spdlog::string_view_t(u.constData(), size_t(u.size())));
  } catch (const std::exception& e) {
    report_stderr(e.what());
  } catch (...) {
    report_stderr("unknown error");
  }
}

// Adds the exception being handled, which exists only inside a catch block; elsewhere just the
// text is logged. Rethrowing is the way to reach its type and message. The record is logged at
// level Error.
void Logger::trace(const QString& msg) noexcept {
  QString text = msg;
  if (auto ep = std::current_exception()) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      text += QStringLiteral("\nTraceback: %1: %2").arg(QString::fromUtf8(typeid(e).name()), QString::fromUtf8(e.what()));
    } catch (...) {
      text += QStringLiteral("\nTraceback: unknown exception");
    }
  }
  log(LogLevel::Error, text);
}

Logr get_logger(const QString& name) {
  // One Logger per name for the whole run. A new one has no sinks, so its records go nowhere until
  // a Noter of that name adds some. The map has no lock of its own.
  static std::map<QString, Logr> registry;
  auto& slot = registry[name];
  if (!slot) {
    auto core = std::make_shared<spdlog::logger>(name.toStdString());
    core->set_level(spdlog::level::debug);
    slot = std::make_shared<Logger>(core, name, QString::fromLatin1(default_log_ext));
  }
  return slot;
}

const std::shared_ptr<NoterFormatter> Noter::default_fmtr = std::make_shared<NoterFormatter>();

// Works on the logger shared by name: a second Noter of the same name replaces its level and adds
// its sinks to those already there, so both sets get each record.
Noter::Noter(QString name_, QString dpo, NoterOptions opts) : name(name_.isEmpty() ? QStringLiteral("noter") : name_) {
  ext = opts.ext.isEmpty() ? QString::fromLatin1(default_log_ext) : opts.ext;
  logr = get_logger(name);
  auto& core = logr->core();
  core.set_level(to_spd(opts.level));
  auto fmtr = opts.fmtr ? opts.fmtr : default_fmtr;
  if (!dpo.isEmpty()) {
    QDir().mkpath(dpo);
    auto sink = std::make_shared<FileSink>(QDir(dpo).filePath(name + ext), fmtr);
    sink->set_level(to_spd(opts.level));
    core.sinks().push_back(sink);
    has_file_sink = true;
  }
  if (opts.disp.enabled) {
    auto sink = std::make_shared<ConsoleSink>(opts.disp.stream ? opts.disp.stream : stderr,
                                              opts.con_fmtr ? opts.con_fmtr : fmtr);
    // The core filters first, so a con_level below opts.level shows nothing more: with Info there
    // and Debug here, debug records never reach this sink.
    sink->set_level(to_spd(opts.con_level.value_or(opts.level)));
    core.sinks().push_back(sink);
    has_console_sink = true;
  }
}

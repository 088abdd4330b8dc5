/*
 * Puts a name tag before each text message and hands the result to the sink of its level, after a
 * size check that can drop it. The tag may come from the object's class, so the paths that use it
 * settle the names first. Text already in UTF-8 takes a second path: straight to the logger when
 * one is bound, else through the level's sink. Exceptions raised while writing end here with a
 * line on standard error.
 */
#include "base/dumper.h"

#include <cstdio>
#include <typeinfo>

Logr Dumper::default_logr;

Dumper::Dumper(QString name_, Logr logr_, std::optional<QString> prefix_) : name(std::move(name_)) {
  name_from_type_ = name.isEmpty();
  prefix_from_type_ = name_from_type_ && !prefix_;
  // With no name and no prefix given this stays empty until settle_names fills it; a prefix that
  // was given is kept even then.
  prefix = prefix_.value_or(name);
  set_logr(std::move(logr_));
}

void Dumper::settle_names() const {
  // typeid(*this) names the most derived class only once construction is
  // over, hence here and not in the constructor.
  if (!name_from_type_) return;
  name = demangled_type_name(typeid(*this));
  if (prefix_from_type_) prefix = name;
  name_from_type_ = prefix_from_type_ = false;
}

const QString& Dumper::class_name() const {
  settle_names();
  return name;
}

void Dumper::set_logr(Logr l) {
  if (!l) l = default_logr;
  // The constructor comes through here before a class name can be known, so a nameless object
  // falls back to the logger "Dumper".
  if (!l) l = get_logger(name.isEmpty() ? QStringLiteral("Dumper") : name);
  logr = l;
  direct_ = l;
  // The sinks capture the logger and not `this`, so copies of them stay usable after this object
  // is gone.
  log_info = [l](const QString& m) { l->info(m); };
  log_warn = [l](const QString& m) { l->warn(m); };
  log_error = [l](const QString& m) { l->error(m); };
  log_debug = [l](const QString& m) { l->debug(m); };
  log_trace = [l](const QString& m) { l->trace(m); };
  log_fatal = [l](const QString& m) { l->fatal(m); };
}

Dumper& Dumper::set_prefix(QString p) {
  // Settling first clears the flags; otherwise the first message would overwrite the new prefix
  // with the class name.
  settle_names();
  prefix = std::move(p);
  return *this;
}

QString Dumper::dumps(const QString& msg) const {
  settle_names();
  return prefix + QLatin1Char(' ') + msg;
}

void Dumper::pass(const Sink& sink, const QString& msg) const noexcept {
  try {
    if (!sink) return;
    // Must precede the size check, which reads prefix: "Link" and a 10-unit message give 4 + 1 +
    // 10 = 15, the length dumps() returns.
    settle_names();
    // The bound is asked first: a record it drops costs no text.
    if (admit(prefix.size() + 1 + msg.size())) sink(dumps(msg));
  } catch (...) {
    std::fputs("logging failed: a sink raised\n", stderr);
  }
}

namespace {
// The level's sink of a set, or its logger when it has one.
template <typename S>
void write_through(const Logr& direct, const S& s, LogLevel level, QByteArrayView text) noexcept {
  try {
    if (direct) {
      direct->log_utf8(level, text);
      return;
    }
    const Dumper::Sink* sink = &s.log_fatal;
    switch (level) {
      case LogLevel::Debug: sink = &s.log_debug; break;
      case LogLevel::Info: sink = &s.log_info; break;
      case LogLevel::Warning: sink = &s.log_warn; break;
      case LogLevel::Error: sink = &s.log_error; break;
      case LogLevel::Critical: break;
    }
    if (*sink) (*sink)(QString::fromUtf8(text));
  } catch (...) {
    std::fputs("logging failed: a sink raised\n", stderr);
  }
}
}  // namespace

namespace {
template <typename S>
bool can_write(const Logr& direct, const S& s, LogLevel level) {
  if (direct) return true;
  switch (level) {
    case LogLevel::Debug: return bool(s.log_debug);
    case LogLevel::Info: return bool(s.log_info);
    case LogLevel::Warning: return bool(s.log_warn);
    case LogLevel::Error: return bool(s.log_error);
    case LogLevel::Critical: return bool(s.log_fatal);
  }
  return false;
}
}  // namespace

bool Dumper::Sinks::can(LogLevel level) const { return can_write(direct, *this, level); }

bool Dumper::can_log(LogLevel level) const { return can_write(direct_, *this, level); }

// Neither adds the prefix nor asks admit(); both are left to the caller.
void Dumper::pass_utf8(LogLevel level, QByteArrayView text) const noexcept {
  write_through(direct_, *this, level, text);
}

void write_utf8(const Dumper::Sinks& s, LogLevel level, QByteArrayView text) noexcept {
  write_through(s.direct, s, level, text);
}

void Dumper::use_sinks(const Sinks& s) {
  log_info = s.log_info;
  log_warn = s.log_warn;
  log_error = s.log_error;
  log_debug = s.log_debug;
  log_trace = s.log_trace;
  log_fatal = s.log_fatal;
  // Has to change together with the sinks, or UTF-8 records would still go to the former logger.
  // logr, name and prefix stay as they were.
  direct_ = s.direct;
}

#include "base/dumper.h"

#include <cstdio>
#include <typeinfo>

Logr Dumper::default_logr;

Dumper::Dumper(QString name_, Logr logr_, std::optional<QString> prefix_) : name(std::move(name_)) {
  name_from_type_ = name.isEmpty();
  prefix_from_type_ = name_from_type_ && !prefix_;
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
  if (!l) l = get_logger(name.isEmpty() ? QStringLiteral("Dumper") : name);
  logr = l;
  log_info = [l](const QString& m) { l->info(m); };
  log_warn = [l](const QString& m) { l->warn(m); };
  log_error = [l](const QString& m) { l->error(m); };
  log_debug = [l](const QString& m) { l->debug(m); };
  log_trace = [l](const QString& m) { l->trace(m); };
  log_fatal = [l](const QString& m) { l->fatal(m); };
}

Dumper& Dumper::set_prefix(QString p) {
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
    const QString text = dumps(msg);
    if (admit(text)) sink(text);
  } catch (...) {
    std::fputs("logging failed: a sink raised\n", stderr);
  }
}

void Dumper::use_sinks(const Sinks& s) {
  log_info = s.log_info;
  log_warn = s.log_warn;
  log_error = s.log_error;
  log_debug = s.log_debug;
  log_trace = s.log_trace;
  log_fatal = s.log_fatal;
}

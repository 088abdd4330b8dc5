/*
 * Binds six logging sinks to one logger, or takes them over from another object.
 */
#include "dumper.h"

Logr Dumper::default_logr;

// Reading name here is sound because it is declared, and so initialised, before prefix.
Dumper::Dumper(QString name_, Logr logr_, std::optional<QString> prefix_)
    : name(std::move(name_)), prefix(prefix_.value_or(name)) {
  set_logr(std::move(logr_));
}

void Dumper::set_logr(Logr l) {
  // The given logger wins, then the shared default, then one named after the object.
  logr = l ? l : (default_logr ? default_logr : get_logger(name));
  // The sinks hold this copy, so assigning logr directly would not redirect them.
  Logr bound = logr;
  log_info = [bound](const QString& m) { bound->info(m); };
  log_warn = [bound](const QString& m) { bound->warn(m); };
  log_error = [bound](const QString& m) { bound->error(m); };
  log_debug = [bound](const QString& m) { bound->debug(m); };
  log_trace = [bound](const QString& m) { bound->trace(m); };
  log_fatal = [bound](const QString& m) { bound->fatal(m); };
}

Dumper& Dumper::set_prefix(QString p) {
  prefix = std::move(p);
  return *this;
}

QString Dumper::dumps(const QString& msg) const { return prefix + QLatin1Char(' ') + msg; }

void Dumper::use_sinks(const Sinks& s) {
  log_info = s.log_info;
  log_warn = s.log_warn;
  log_error = s.log_error;
  log_debug = s.log_debug;
  log_trace = s.log_trace;
  log_fatal = s.log_fatal;
}

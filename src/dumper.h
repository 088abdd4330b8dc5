#pragma once
// Base (or member) of every long-lived object that logs under a tag of its own.

#include "noter.h"

#include <QString>

#include <functional>
#include <optional>

class Dumper {
 public:
  using Sink = std::function<void(const QString&)>;

  // Set once at start-up; instances bind their sinks when they are built.
  static Logr default_logr;

  // `name` is the most derived class's name (C++ cannot see it from here, so
  // each subclass passes its own); `prefix` defaults to `name`.
  explicit Dumper(QString name, Logr logr = {}, std::optional<QString> prefix = {});
  virtual ~Dumper() = default;

  void set_logr(Logr logr);
  Dumper& set_prefix(QString prefix);
  QString dumps(const QString& msg) const;

  void info(const QString& msg) const { log_info(dumps(msg)); }
  void warn(const QString& msg) const { log_warn(dumps(msg)); }
  void error(const QString& msg) const { log_error(dumps(msg)); }
  void debug(const QString& msg) const { log_debug(dumps(msg)); }
  void trace(const QString& msg) const { log_trace(dumps(msg)); }
  void fatal(const QString& msg) const { log_fatal(dumps(msg)); }

  // Objects that log on behalf of a Dumper copy these six sinks.
  struct Sinks {
    Sink log_info, log_warn, log_error, log_debug, log_trace, log_fatal;
  };
  Sinks sinks() const { return {log_info, log_warn, log_error, log_debug, log_trace, log_fatal}; }
  void use_sinks(const Sinks& s);

  QString name;
  QString prefix;
  Logr logr;
  Sink log_info, log_warn, log_error, log_debug, log_trace, log_fatal;
};

#pragma once
// Base (or member) of every long-lived object that logs under a tag of its own.

#include "base/noter.h"

#include <QString>

#include <functional>
#include <optional>

class Dumper {
 public:
  using Sink = std::function<void(const QString&)>;

  // Set once at start-up; instances bind their sinks when they are built, so
  // a later change does not reach instances that exist.
  static Logr default_logr;

  // `name` empty: the name of the instance's most derived class, settled at
  // its first message (or class_name()), when the whole object exists.
  // `prefix` defaults to `name`.
  explicit Dumper(QString name = {}, Logr logr = {}, std::optional<QString> prefix = {});
  virtual ~Dumper() = default;
  Dumper(const Dumper&) = default;
  Dumper& operator=(const Dumper&) = default;

  // Takes the first present of: `logr`, default_logr, the logger named
  // after `name`; binds the six sinks from it.
  void set_logr(Logr logr);
  Dumper& set_prefix(QString prefix);
  QString dumps(const QString& msg) const;
  const QString& class_name() const;

  void info(const QString& msg) const { pass(log_info, msg); }
  void warn(const QString& msg) const { pass(log_warn, msg); }
  void error(const QString& msg) const { pass(log_error, msg); }
  void debug(const QString& msg) const { pass(log_debug, msg); }
  // For exception handlers: the record carries the exception being handled.
  void trace(const QString& msg) const { pass(log_trace, msg); }
  void fatal(const QString& msg) const { pass(log_fatal, msg); }

  // Objects that log on behalf of a Dumper copy these six sinks.
  struct Sinks {
    Sink log_info, log_warn, log_error, log_debug, log_trace, log_fatal;
  };
  Sinks sinks() const { return {log_info, log_warn, log_error, log_debug, log_trace, log_fatal}; }
  void use_sinks(const Sinks& s);

  mutable QString name;
  mutable QString prefix;
  Logr logr;
  Sink log_info, log_warn, log_error, log_debug, log_trace, log_fatal;

 protected:
  // Whether a record (its whole text) may be written; a host bounds the
  // records of each connection here.
  virtual bool admit(const QString& text) const {
    (void)text;
    return true;
  }

 private:
  void settle_names() const;
  // Logging never raises into the caller, even through an empty sink.
  void pass(const Sink& sink, const QString& msg) const noexcept;
  mutable bool name_from_type_ = false;
  mutable bool prefix_from_type_ = false;
};

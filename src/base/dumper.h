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

  // Objects that log on behalf of a Dumper copy these six sinks. `direct`
  // is the logger they write to when set_logr bound them (records already
  // in UTF-8 then go to it without a detour through QString); empty for
  // sinks of one's own.
  struct Sinks {
    Sink log_info, log_warn, log_error, log_debug, log_trace, log_fatal;
    Logr direct{};
    // Whether a record of this level goes anywhere.
    bool can(LogLevel level) const;
  };
  Sinks sinks() const { return {log_info, log_warn, log_error, log_debug, log_trace, log_fatal, direct_}; }
  void use_sinks(const Sinks& s);
  // Whether a record of this level goes anywhere (a logger or a sink).
  bool can_log(LogLevel level) const;

  mutable QString name;
  mutable QString prefix;
  Logr logr;
  Sink log_info, log_warn, log_error, log_debug, log_trace, log_fatal;

 protected:
  // Whether a record whose whole text is `len` UTF-16 units long may be
  // written; asked before the text is built. A host bounds the records of
  // each connection here.
  virtual bool admit(qsizetype len) const {
    (void)len;
    return true;
  }
  // Writes a record's whole text (prefix included), already UTF-8.
  void pass_utf8(LogLevel level, QByteArrayView text) const noexcept;

 private:
  Logr direct_;
  void settle_names() const;
  // Logging never raises into the caller, even through an empty sink.
  void pass(const Sink& sink, const QString& msg) const noexcept;
  mutable bool name_from_type_ = false;
  mutable bool prefix_from_type_ = false;
};

// Writes one record's whole text, already UTF-8, through a set of sinks: to
// their logger when they have one, else through the level's sink.
void write_utf8(const Dumper::Sinks& sinks, LogLevel level, QByteArrayView text) noexcept;

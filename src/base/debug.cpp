/*
 * Holds the three sinks that every peek goes through, switched together between standard output
 * and a logger.
 */
#include "base/debug.h"

#include <cstdio>

namespace {
void print_line(const QString& text) {
  const QByteArray u = text.toUtf8() + '\n';
  std::fwrite(u.constData(), 1, size_t(u.size()), stdout);
  // Flushed per line, so output shows at once even when stdout is a buffered pipe.
  std::fflush(stdout);
}
QString tagged(const char* tag, const QString& t) {
  const QString head = QString::fromLatin1(tag);
  // Empty text gives the bare tag, without a trailing space.
  return t.isEmpty() ? head : head + QLatin1Char(' ') + t;
}
void print_err_line(const QString& t) { print_line(tagged("!!! ERROR !!!", t)); }
void print_warn_line(const QString& t) { print_line(tagged("!!! WARNING !!!", t)); }
}  // namespace

PeekFrame::Sink PeekFrame::print = print_line;
PeekFrame::Sink PeekFrame::print_err = print_err_line;
PeekFrame::Sink PeekFrame::print_warn = print_warn_line;

void PeekFrame::use_logr(const Logr& logr) {
  if (!logr) return use_stdout();
  // Captured by copy, since the sink outlives the caller's reference.
  print = [logr](const QString& t) { logr->debug(t); };
  print_warn = [logr](const QString& t) { logr->warn(t); };
  print_err = [logr](const QString& t) { logr->error(t); };
}

void PeekFrame::use_stdout() {
  print = print_line;
  print_err = print_err_line;
  print_warn = print_warn_line;
}

// With the default separator, tag "rx" and value 5 print "rx: 5".
NamedPeek named_peek(const QString& tag, const QString& tag_sep) { return NamedPeek{tag + tag_sep}; }

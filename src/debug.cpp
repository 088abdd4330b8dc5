/*
 * Routes diagnostic text through three replaceable sinks, which start on standard output and can
 * be switched to a logger and back.
 */
#include "debug.h"

#include <cstdio>

namespace {
void print_line(const QString& text) {
  // The line feed joins the text before the single write, so both go out together.
  const QByteArray u = text.toUtf8() + '\n';
  std::fwrite(u.constData(), 1, size_t(u.size()), stdout);
  std::fflush(stdout);
}
}  // namespace

PeekFrame::Sink PeekFrame::print = print_line;
PeekFrame::Sink PeekFrame::print_err = [](const QString& t) { print_line(QStringLiteral("!!! ERROR !!! ") + t); };
PeekFrame::Sink PeekFrame::print_warn = [](const QString& t) { print_line(QStringLiteral("!!! WARNING !!! ") + t); };

void PeekFrame::use_logr(const Logr& logr) {
  print = [logr](const QString& t) { logr->debug(t); };
  print_warn = [logr](const QString& t) { logr->warn(t); };
  print_err = [logr](const QString& t) { logr->error(t); };
}

void PeekFrame::use_stdout() {
  print = print_line;
  print_err = [](const QString& t) { print_line(QStringLiteral("!!! ERROR !!! ") + t); };
  print_warn = [](const QString& t) { print_line(QStringLiteral("!!! WARNING !!! ") + t); };
}

std::function<void(const QString&)> named_peek(const QString& tag, const QString& tag_sep) {
  const QString head = tag + tag_sep;
  // Looks up PeekFrame::print at each call, so functions made earlier follow a later switch of
  // sinks.
  return [head](const QString& t) { PeekFrame::print(head + QLatin1Char(' ') + t); };
}

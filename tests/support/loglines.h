/*
 * Lets a test assert on log output: the sinks append to one shared list, which the query methods
 * search.
 */
#pragma once
// A collector of what a Dumper logs, one "LEVEL text" line per call.

#include "base/dumper.h"

#include <QStringList>

#include <memory>

struct LogLines {
  std::shared_ptr<QStringList> lines = std::make_shared<QStringList>();
  Dumper::Sinks sinks() const {
    // Each sink shares ownership of the list, so it can outlive this object; `level` stays a bare
    // pointer, hence the literals.
    auto to = [l = lines](const char* level) {
      return [l, level](const QString& m) { l->append(QString::fromLatin1(level) + QLatin1Char(' ') + m); };
    };
    return {to("INFO"), to("WARNING"), to("ERROR"), to("DEBUG"), to("TRACE"), to("CRITICAL")};
  }
  int count(const QString& part) const { return int(lines->filter(part).size()); }
  QStringList matching(const QString& part) const { return lines->filter(part); }
  QString dump() const { return lines->join(QLatin1Char('\n')); }
};

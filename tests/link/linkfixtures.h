#pragma once
// Fixtures shared by the tool link tests: a clock that moves only when the
// test says so, and a collector of what a Dumper logs.

#include "dumper.h"
#include "link/mctimer.h"

#include <QStringList>

#include <memory>

struct ManualClock {
  std::shared_ptr<double> t = std::make_shared<double>(1000.0);
  MonoClock fn() const {
    return [t = t] { return *t; };
  }
  void set(double v) const { *t = v; }
  void advance(double secs) const { *t += secs; }
};

// Collects log calls as "LEVEL text" lines.
struct LogLines {
  std::shared_ptr<QStringList> lines = std::make_shared<QStringList>();
  Dumper::Sinks sinks() const {
    auto to = [l = lines](const char* level) {
      return [l, level](const QString& m) { l->append(QString::fromLatin1(level) + QLatin1Char(' ') + m); };
    };
    return {to("INFO"), to("WARNING"), to("ERROR"), to("DEBUG"), to("TRACE"), to("CRITICAL")};
  }
  int count(const QString& part) const { return int(lines->filter(part).size()); }
  QStringList matching(const QString& part) const { return lines->filter(part); }
  QString dump() const { return lines->join(QLatin1Char('\n')); }
};

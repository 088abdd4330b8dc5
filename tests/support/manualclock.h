#pragma once
// A monotonic clock that moves only when the test says so, for timer queues,
// connections and the server's sweeps.

#include "link/mctimer.h"

#include <memory>

struct ManualClock {
  std::shared_ptr<double> t = std::make_shared<double>(1000.0);
  MonoClock fn() const {
    return [t = t] { return *t; };
  }
  void set(double v) const { *t = v; }
  void advance(double secs) const { *t += secs; }
};

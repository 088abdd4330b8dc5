#pragma once
// The guard around every handler the window connects (widgets, menus,
// dialogs): an error never leaves into Qt's event handling; it is logged and
// the window goes on.

#include "mainwin/mainwin.h"

#include <exception>
#include <functional>

template <typename... Args>
auto guard(MainWin* w, const char* what, std::function<void(Args...)> fn) {
  return [w, what, fn = std::move(fn)](Args... args) {
    try {
      fn(args...);
    } catch (const std::exception& e) {
      if (w->logr)
        w->logr->error(QStringLiteral("%1 failed: %2").arg(QLatin1String(what), QString::fromUtf8(e.what())));
    } catch (...) {
      if (w->logr) w->logr->error(QStringLiteral("%1 failed").arg(QLatin1String(what)));
    }
  };
}

// The same for a handler without arguments.
inline auto guard_void(MainWin* w, const char* what, std::function<void()> fn) { return guard(w, what, std::move(fn)); }

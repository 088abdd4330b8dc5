#include "qtx/modal.h"

#include "base/debug.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <stdexcept>

// The manager is a child of the window and goes away with it. The signal leads back to this same
// object, so within one thread reshow() runs before the emit returns.
WindowModalManager::WindowModalManager(QWidget* appwin_, bool disable_non_topmost_)
    : QObject(appwin_), appwin(appwin_), app(QCoreApplication::instance()), disable_non_topmost(disable_non_topmost_) {
  connect(this, &WindowModalManager::signal_reshow, this, &WindowModalManager::reshow);
}

// Null and already enrolled boxes are ignored, so a box holds one place in the stack.
void WindowModalManager::enroll(QWidget* target) {
  if (!target || roll.contains(target)) return;
  // The box's own platform window, created when it was shown.
  if (QWindow* metawin = target->windowHandle()) {
    // Both directions are stored: presses are looked up by platform window, removal by box.
    targets_metawins.insert(target, metawin);
    metawins_targets.insert(metawin, target);
  }
  // Must be tested before the append: an empty roll means the filter is not installed yet,
  // otherwise last() is still the box about to be covered.
  if (roll.isEmpty()) app->installEventFilter(this);
  else if (disable_non_topmost) roll.last()->setEnabled(false);
  roll.append(target);
  connect(target, &QObject::destroyed, this, [this, target] { drop(target); });
}

void WindowModalManager::disenroll(QWidget* target) {
  if (!roll.contains(target)) return;
  // Cut first, so the later deletion of the box no longer calls drop() here.
  disconnect(target, &QObject::destroyed, this, nullptr);
  drop(target);
}

// Shared end of both ways out; a box already gone changes nothing. With A, B, C enrolled, dropping
// C enables B, while dropping A leaves C the newest and usable.
void WindowModalManager::drop(QWidget* target) {
  if (!roll.removeOne(target)) return;
  if (QWindow* metawin = targets_metawins.take(target)) metawins_targets.remove(metawin);
  if (roll.isEmpty()) app->removeEventFilter(this);
  else if (disable_non_topmost) roll.last()->setEnabled(true);
}

QWidget* WindowModalManager::pressed_target(QObject* watched) const {
  // Gives nullptr for a platform window that belongs to no enrolled box.
  if (watched->isWindowType()) return metawins_targets.value(static_cast<QWindow*>(watched));
  // Qt drops a press on the platform window of a box that a newer
  // application-modal box blocks before any event filter sees it; a press
  // that is delivered to the box's widgets instead still counts as a press
  // on that box. roll.indexOf() leaves widgets of other windows out.
  if (watched->isWidgetType()) return static_cast<QWidget*>(watched)->window();
  return nullptr;
}

bool WindowModalManager::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::WindowActivate) {
    // Where the window system activates the box a click landed on, that
    // activation is all Qt lets through of a press on a blocked box.
    if (watched->isWidgetType()) raise_newer(roll.indexOf(static_cast<QWidget*>(watched)));
    // The activation itself is passed on; only the stacking order is corrected.
    return false;
  }
  if (event->type() != QEvent::MouseButtonPress) return false;
  QWidget* target = pressed_target(watched);
  if (!target) return false;
  const qsizetype k = roll.indexOf(target);
  // With A, B, C enrolled, a press on C (k = 2) goes through. A press on A (k = 0) hides B and C
  // and emits 1, so reshow() starts at B.
  if (k < 0 || k == roll.size() - 1) return false;
  for (qsizetype i = k + 1; i < roll.size(); ++i) roll[i]->hide();
  emit signal_reshow(int(k + 1));
  // Consumed, so the older box does not react to the press.
  return true;
}

void WindowModalManager::raise_newer(qsizetype k) {
  // Also what ends the sequence: activating the newest box sends another WindowActivate, whose k
  // is the last position. A window outside the stack gives -1.
  if (k < 0 || k >= roll.size() - 1) return;
  // Raised rather than hidden and shown: hiding the active box would hand
  // the activation back to an older one and start over.
  const QList<QWidget*> boxes = roll.mid(k + 1);
  for (QWidget* box : boxes) box->raise();
  boxes.last()->activateWindow();
}

void WindowModalManager::reshow(int from) {
  // Oldest first, so the newest ends up in front.
  const QList<QWidget*> boxes = roll.mid(from);
  for (QWidget* box : boxes) {
    box->show();
    box->raise();
  }
}

WidgetModalService::WidgetModalService(QWidget* appwin_)
    : QObject(appwin_), appwin(appwin_), app(QCoreApplication::instance()) {}

void WidgetModalService::setup(const std::variant<bool, QString>& with_appname) {
  const QWindowList wins = QGuiApplication::topLevelWindows();
  if (wins.isEmpty())
    throw std::logic_error(QStringLiteral("QApplication 目前沒有任何頂層視窗用來設置 WidgetModalService\n"
                                          "請先執行 MainWindow.show() 或 "
                                          "MainWindow.setWindowState(Qt.WindowState.WindowFullScreen)")
                               .toStdString());
  QString appname;
  if (const bool* b = std::get_if<bool>(&with_appname)) {
    // With no window or an empty object name, the choice falls to the first top-level window
    // below.
    if (*b && appwin) appname = appwin->objectName();
  } else {
    appname = std::get<QString>(with_appname);
  }
  metawin = nullptr;
  if (!appname.isEmpty())
    for (QWindow* w : wins)
      if (w->objectName() == appname + QStringLiteral("Window")) {
        // Qt names a widget's platform window after the widget plus "Window", so object name
        // "Main" matches "MainWindow".
        metawin = w;
        break;
      }
  if (!metawin) metawin = wins.first();
  peek(QStringLiteral("WidgetModalService MetaWin:"), metawin->objectName());
  // Running setup again discards every registration, and the filter goes with them.
  if (!outclick_roster.isEmpty()) app->removeEventFilter(this);
  outclick_roster.clear();
  outclick_catalog.clear();
  curr_outclick_iid.clear();
  curr_outclick_rect = {};
  curr_outclick_callback = {};
}

void WidgetModalService::register_outclick_check(const QString& iid, const QRect& watch_rect,
                                                 OutclickCallback callback) {
  // The newest registration becomes the front one. Registering a, b and then a again gives the
  // roster [a, b], and the insert below replaces the old rectangle and callback of a.
  if (outclick_roster.isEmpty()) {
    outclick_roster.append(iid);
    app->installEventFilter(this);
  } else if (!outclick_roster.contains(iid)) {
    outclick_roster.prepend(iid);
  } else {
    outclick_roster.removeOne(iid);
    outclick_roster.prepend(iid);
    peekwarn(QStringLiteral("重覆登錄 outside click item"), iid);
  }
  outclick_catalog.insert(iid, {watch_rect, std::move(callback)});
  use_front();
}

void WidgetModalService::revoke_outclick_check(const QString& iid) {
  if (!outclick_roster.contains(iid)) {
    peekwarn(QStringLiteral("註銷不存在的 outside click item"), iid);
    return;
  }
  outclick_roster.removeOne(iid);
  outclick_catalog.remove(iid);
  if (outclick_roster.isEmpty()) {
    app->removeEventFilter(this);
    curr_outclick_iid.clear();
    curr_outclick_rect = {};
    // Only revoking the front entry changes what is watched; revoking another leaves the current
    // rectangle and callback in place.
    curr_outclick_callback = {};
  } else if (iid == curr_outclick_iid) {
    use_front();
  }
}

// Needs a non-empty roster whose first id is in the catalog, as operator[] would otherwise add an
// empty entry.
void WidgetModalService::use_front() {
  curr_outclick_iid = outclick_roster.first();
  const Outclick& entry = outclick_catalog[curr_outclick_iid];
  curr_outclick_rect = entry.rect;
  curr_outclick_callback = entry.callback;
}

bool WidgetModalService::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress || watched != metawin || !curr_outclick_callback) return false;
  auto* me = static_cast<QMouseEvent*>(event);
  // Relative to the watched window, so the registered rectangle has to use that window's
  // coordinates too.
  const QPoint pos = me->position().toPoint();
  if (curr_outclick_rect.contains(pos)) return false;
  try {
    return curr_outclick_callback(curr_outclick_iid, pos, me);
  } catch (const std::exception& e) {
    // An exception must not pass through Qt's event delivery; after logging, the press continues
    // as if not consumed.
    peekerr(QStringLiteral("outside click callback failed:"), QString::fromUtf8(e.what()));
  } catch (...) {
    peekerr(QStringLiteral("outside click callback failed"));
  }
  return false;
}

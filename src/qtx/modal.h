#pragma once
// Keeps the open message boxes of a window in a stack: only the newest one is
// usable, and a press on an older one brings the newer ones back in front.
// Also a watcher of presses outside a registered area of the main window.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <variant>

class QCoreApplication;
class QEvent;
class QWidget;
class QWindow;

class WindowModalManager : public QObject {
  Q_OBJECT
 public:
  explicit WindowModalManager(QWidget* appwin, bool disable_non_topmost = true);

  // Called by a box right after it has been shown and placed.
  void enroll(QWidget* target);
  // Called by a box once, when it reports its result, before it closes.
  void disenroll(QWidget* target);

  // Installed on the whole application exactly while `roll` is not empty.
  bool eventFilter(QObject* watched, QEvent* event) override;

  QWidget* appwin = nullptr;
  QCoreApplication* app = nullptr;
  bool disable_non_topmost = true;
  QList<QWidget*> roll;  // oldest first, newest last
  QHash<QWidget*, QWindow*> targets_metawins;
  QHash<QWindow*, QWidget*> metawins_targets;

 Q_SIGNALS:
  void signal_reshow(int from);

 private:
  void reshow(int from);
  // The box a press belongs to: the box of its platform window, or the
  // window of the widget it was delivered to; nullptr for other receivers.
  QWidget* pressed_target(QObject* watched) const;
  // An older box was activated: the boxes after position k come back in
  // front, in `roll` order, and the newest takes the activation.
  void raise_newer(qsizetype k);
  // Forgets a box that was destroyed without withdrawing (its window went
  // away with its parent); `target` is compared only, never dereferenced.
  void drop(QWidget* target);
};

class QMouseEvent;

// Reports mouse presses on the main window outside a registered rectangle.
class WidgetModalService : public QObject {
  Q_OBJECT
 public:
  // Receives the id, the press position and the event; true consumes the press.
  using OutclickCallback = std::function<bool(const QString& iid, const QPoint& pos, QMouseEvent* event)>;
  struct Outclick {
    QRect rect;
    OutclickCallback callback;
  };

  explicit WidgetModalService(QWidget* appwin);

  // Chooses the watched window; run after the main window has been shown.
  // `with_appname`: true uses the window's object name, a text names it,
  // false none. Throws std::logic_error while the application has no window.
  void setup(const std::variant<bool, QString>& with_appname = true);
  void register_outclick_check(const QString& iid, const QRect& watch_rect, OutclickCallback callback);
  void revoke_outclick_check(const QString& iid);

  bool eventFilter(QObject* watched, QEvent* event) override;

  QWidget* appwin = nullptr;
  QCoreApplication* app = nullptr;
  QWindow* metawin = nullptr;
  QStringList outclick_roster;  // most recent first
  QHash<QString, Outclick> outclick_catalog;
  QString curr_outclick_iid;
  QRect curr_outclick_rect;
  OutclickCallback curr_outclick_callback;

 private:
  void use_front();
};

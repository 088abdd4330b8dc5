#pragma once
// The toolkit's process-wide configuration and the interfaces it expects of
// the application window and of an on-screen keyboard.

#include <QMap>
#include <QMessageBox>
#include <QString>
#include <QVariantMap>

class QApplication;
class QWidget;

// One kind of message box: icon, border colour (frameless variant only),
// text colour, background and the glossary key of its heading. An empty
// colour means none.
struct MsgBoxMode {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString border;
  QString color;
  QString bg;
  QString heading_ent;
  bool operator==(const MsgBoxMode&) const = default;
};

struct QtxConf {
  bool stadalone = false;  // frameless, bordered message boxes
  bool touch_only = false;
  QString imgs_dir = QStringLiteral("./imgs/");
  QString font_family = QStringLiteral("Microsoft JhengHei UI");
  QMap<QString, MsgBoxMode> msgbox_mode_conf;  // kind name -> kind
  QVariantMap msgbox_style;                    // style key -> value
  QVariantMap xtable_style;
};

// The one configuration record of the process. The application may change
// it before the other toolkit units are first used.
QtxConf& qtx_conf();

// Adds to `conf` every entry of `fill` whose key `conf` lacks; entries that
// `conf` already has stay as they are.
template <typename Map>
void backfill_config(Map& conf, const Map& fill) {
  for (auto it = fill.cbegin(); it != fill.cend(); ++it)
    if (!conf.contains(it.key())) conf.insert(it.key(), it.value());
}

// What the toolkit may ask of an application window.
class BaseAppWin {
 public:
  static constexpr double DBLTOUCHED_ACCEPTED_TIME = 0.4;  // seconds
  virtual ~BaseAppWin() = default;
  // The key itself, with the values in parentheses when any are given.
  virtual QString fent(const QString& ent, const QVariantMap& values = {}) const;
  // Prints "REG_MSGBOX: ", "[title] " when a title is given, then the message.
  virtual void req_msgbox(const QString& msg, const QString& title = {});
  QApplication* app = nullptr;
};

// An on-screen keyboard; the application has none, so exposing does nothing.
class BaseVirtualKb {
 public:
  virtual ~BaseVirtualKb() = default;
  virtual void expose(QWidget* target);
  QWidget* target = nullptr;
};

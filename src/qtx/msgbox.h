#pragma once
// The application's message box: information, warning, error and question
// boxes that never block their caller. Construction shows the box and
// returns; the answer arrives later, exactly once, through `resultcb`.

#include "qtx/bases.h"
#include "qtx/defs.h"
#include "qtx/msgbtn.h"
#include "qtx/utils.h"

#include <QMap>
#include <QMessageBox>
#include <QPixmap>
#include <QString>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

class QTimer;
class WindowModalManager;
class MsgBox;

// What a box reports: a button's (code, name), (-1, "close") or (-2, "timeout").
struct MsgBoxResult {
  int code = 0;
  QString name;
  bool operator==(const MsgBoxResult&) const = default;
};
inline constexpr int MSGBOX_CODE_CLOSE = -1;
inline constexpr int MSGBOX_CODE_TIMEOUT = -2;

using MsgBoxResultCb = std::function<void(const MsgBoxResult&)>;
// Called on each tick with the box, the current time and the start time (ms).
using MsgBoxTimingCb = std::function<void(MsgBox* box, qint64 now_ms, qint64 start_ms)>;
// "auto": the kind's icon; a message-box icon; a picture; "": no icon.
using MsgBoxIconArg = std::variant<QString, QMessageBox::Icon, QPixmap>;

struct MsgBoxOptions {
  std::variant<QString, MsgBoxMode> mode = QString::fromLatin1(MB_NORM);  // kind name or record
  MsgBoxIconArg icon = QStringLiteral("auto");
  qtx::SizePair pos = qtx::POS_CENTER;  // where the box's centre goes in the window
  bool no_btn_icon = false;
  QString bg = QStringLiteral("auto");  // "auto": the kind's; a colour; "": none
  std::optional<QString> align{};       // "left", "center", "right"
  MsgBoxResultCb resultcb{};
  std::optional<int> timeout{};   // ms; none or 0: never
  std::optional<int> interval{};  // tick period for `timingcb`, ms
  MsgBoxTimingCb timingcb{};
  std::optional<int> minw{};  // minimum width of the message label, px
  // The name of the button that Enter presses (a destructive action names
  // its safe one); Qt's choice when none.
  std::optional<QString> default_btn{};
};

// Fills the kinds and style values the application has not configured.
// Runs once, at the first box.
void load_msgbox_defaults();

class MsgBox final : public QMessageBox {
  Q_OBJECT
 public:
  // On a manager: the box belongs to its window and enrols in it.
  MsgBox(WindowModalManager* mngr, const QString& msg, const QString& heading = {},
         const std::vector<MsgBtn>& btns = {}, MsgBoxOptions opts = {});
  // Directly on a window, without a manager.
  MsgBox(QWidget* appwin, const QString& msg, const QString& heading = {}, const std::vector<MsgBtn>& btns = {},
         MsgBoxOptions opts = {});

  // Replaces the message and/or the heading; a text left out stays.
  void set_text(const std::optional<QString>& msg, const std::optional<QString>& heading = std::nullopt);

  // Every other way of finishing the box (reject(), accept(), done() called
  // by the application) reports (-1, "close"), so no box ends unreported.
  void done(int r) override;

  // Monotonic milliseconds of the time-out ticks; tests replace it.
  static std::function<qint64()> clock;

  QWidget* appwin = nullptr;
  WindowModalManager* mngr = nullptr;
  QString mode_ent;
  QString msg;
  QString heading;
  std::optional<QString> align;
  QMap<QAbstractButton*, MsgBtn> btns;
  MsgBoxResultCb resultcb;
  QTimer* timer = nullptr;
  qint64 time_start = 0;
  qint64 time_stop = 0;
  MsgBoxTimingCb timingcb;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  MsgBox(WindowModalManager* mngr, QWidget* appwin, const QString& msg, const QString& heading,
         const std::vector<MsgBtn>& btns, MsgBoxOptions opts);
  QString text_of(const QString& ent) const;
  void on_btn_clicked(QAbstractButton* button);
  void on_tick();
  // Stops the timer, calls `resultcb` and withdraws from the manager, once.
  bool report(int code, const QString& name);
  bool reported_ = false;
};

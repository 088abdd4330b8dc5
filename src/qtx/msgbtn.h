#pragma once
// One button of a message box and the predefined buttons.

#include <QIcon>
#include <QString>
#include <QStyle>

#include <variant>

// A button's icon: none, a standard pixmap of the style, a theme icon name
// or an icon.
using MsgBtnIcon = std::variant<std::monostate, QStyle::StandardPixmap, QString, QIcon>;

struct MsgBtn {
  int code = 0;   // result code
  QString name;   // result name
  QString ent;    // glossary key of the label
  QString color;  // text colour; empty: none
  QString bg;     // background colour; empty: none
  MsgBtnIcon icon;

  // "MsgBtn(code, 'name', ent, bg, color, icon)" for debugging output.
  QString repr() const;
};

// The predefined buttons, one row each.
// clang-format off
inline const MsgBtn MBB_QUIT{0, QStringLiteral("quit"), QStringLiteral("QUIT"), QStringLiteral("#666666"),
                             QStringLiteral("#bfbfbf"), QStyle::SP_DialogCloseButton};
inline const MsgBtn MBB_CANCEL{0, QStringLiteral("cancel"), QStringLiteral("CANCEL"), QStringLiteral("#444"),
                               QStringLiteral("#bfbfbf"), QStyle::SP_DialogCancelButton};
inline const MsgBtn MBB_OK{1, QStringLiteral("ok"), QStringLiteral("OK"), QStringLiteral("#fff"),
                           QStringLiteral("#8db0f2"), QStyle::SP_DialogOkButton};
inline const MsgBtn MBB_CONFIRM{2, QStringLiteral("confirm"), QStringLiteral("CONFIRM"), QStringLiteral("#fff"),
                                QStringLiteral("#90a0df"), QStyle::SP_DialogApplyButton};
inline const MsgBtn MBB_DELETE{3, QStringLiteral("delete"), QStringLiteral("DELETE"), QStringLiteral("#fff"),
                               QStringLiteral("#ff4040"), QStyle::SP_DialogDiscardButton};
// clang-format on

// The values of a predefined button with another label (the calibration and
// factory-reset warnings use MBB_CONFIRM with their own keys).
inline MsgBtn relabel_btn(MsgBtn btn, const QString& ent) {
  btn.ent = ent;
  return btn;
}

/*
 * Gives Qt enumerators short compile-time aliases that keep their own Qt types, so an alias fits
 * wherever Qt takes the original. Being inline constexpr, they can be included by many source
 * files without duplicate definitions. The message-box part works differently: the MB_ texts are
 * lookup keys into the table of kinds that msgbox.cpp fills, and the MBICON_ values are the icons
 * stored in it.
 */
#pragma once
// Short upper-case names for the Qt values the windows use most, grouped by
// prefix, and the message-box kinds and icons.

#include <QAbstractItemView>
#include <QColor>
#include <QEvent>
#include <QIcon>
#include <QMessageBox>
#include <QSizePolicy>
#include <QStyle>
#include <QTextCursor>
#include <Qt>

#include <array>

// Standard pixmaps of the style and message-box icons.
using QStdIcon = QStyle::StandardPixmap;
using QMsgBoxIcon = QMessageBox::Icon;
// A colour argument: QColor itself is built from a whole number (QRgb), a
// colour name, a QRgba64 or a Qt global colour.
using QColorType = QColor;

// Window types and hints.
inline constexpr auto QWINTYPE_WIDGET = Qt::Widget;
inline constexpr auto QWINTYPE_WINDOW = Qt::Window;
// Dialog, popup, tool and tooltip values all contain the Window bit, and the tool value also
// contains the popup and dialog bits. Testing one with a plain bitwise AND can therefore match
// another type; compare windowType() instead.
inline constexpr auto QWINTYPE_DIALOG = Qt::Dialog;
inline constexpr auto QWINTYPE_POPUP = Qt::Popup;
inline constexpr auto QWINTYPE_TOOL = Qt::Tool;
inline constexpr auto QWINTYPE_TOOLTIP = Qt::ToolTip;
// The hints are separate bits to be ORed onto a window type. setWindowFlags() replaces the whole
// set and hides a visible widget, so add to windowFlags() and do it before show().
inline constexpr auto QWINTYPE_FRAMELESS_HINT = Qt::FramelessWindowHint;
inline constexpr auto QWINTYPE_TITLE_HINT = Qt::WindowTitleHint;
inline constexpr auto QWINTYPE_CLOSE_BTN_HINT = Qt::WindowCloseButtonHint;
inline constexpr auto QWINTYPE_STAYS_ON_TOP_HINT = Qt::WindowStaysOnTopHint;

// Widget attributes.
inline constexpr auto QWINATTR_DELETE_ON_CLOSE = Qt::WA_DeleteOnClose;
// On Windows this takes effect only together with the frameless hint.
inline constexpr auto QWINATTR_TRANSLUCENT_BG = Qt::WA_TranslucentBackground;
// The widget's children are skipped too; the mouse events go to whatever lies beneath.
inline constexpr auto QWINATTR_TRANSPARENT_MOUSE = Qt::WA_TransparentForMouseEvents;
inline constexpr auto QWINATTR_NO_SYSTEM_BG = Qt::WA_NoSystemBackground;
inline constexpr auto QWINATTR_SHOW_NO_ACTIVATE = Qt::WA_ShowWithoutActivating;

// Event types.
inline constexpr auto QEVENT_RESIZE = QEvent::Resize;
inline constexpr auto QEVENT_MOVE = QEvent::Move;
inline constexpr auto QEVENT_SHOW = QEvent::Show;
inline constexpr auto QEVENT_HIDE = QEvent::Hide;
inline constexpr auto QEVENT_CLOSE = QEvent::Close;
inline constexpr auto QEVENT_TOOLTIP = QEvent::ToolTip;
inline constexpr auto QEVENT_KEY_PRESS = QEvent::KeyPress;
inline constexpr auto QEVENT_MOUSE_BUTTON_PRESS = QEvent::MouseButtonPress;
inline constexpr auto QEVENT_MOUSE_BUTTON_RELEASE = QEvent::MouseButtonRelease;
// The second press of a double click arrives as this type and not as a button press: press,
// release, double click, release. A handler that counts presses has to look at both types.
inline constexpr auto QEVENT_MOUSE_BUTTON_DBLCLICK = QEvent::MouseButtonDblClick;
// Without mouse tracking a widget gets moves only while a button is held down.
inline constexpr auto QEVENT_MOUSE_MOVE = QEvent::MouseMove;

// Alignment.
inline constexpr auto QALIGN_LEFT = Qt::AlignLeft;
inline constexpr auto QALIGN_RIGHT = Qt::AlignRight;
inline constexpr auto QALIGN_HCENTER = Qt::AlignHCenter;
inline constexpr auto QALIGN_TOP = Qt::AlignTop;
inline constexpr auto QALIGN_BOTTOM = Qt::AlignBottom;
inline constexpr auto QALIGN_VCENTER = Qt::AlignVCenter;
// Equals QALIGN_HCENTER | QALIGN_VCENTER. Combine at most one horizontal with one vertical flag.
inline constexpr auto QALIGN_CENTER = Qt::AlignCenter;

// Item data roles.
inline constexpr auto QITEMDATA_DISPLAY = Qt::DisplayRole;
inline constexpr auto QITEMDATA_EDIT = Qt::EditRole;
inline constexpr auto QITEMDATA_TOOLTIP = Qt::ToolTipRole;
inline constexpr auto QITEMDATA_FOREGROUND = Qt::ForegroundRole;
inline constexpr auto QITEMDATA_BACKGROUND = Qt::BackgroundRole;
inline constexpr auto QITEMDATA_ALIGN = Qt::TextAlignmentRole;
// First role free for application data; further ones are numbered upwards from it, as
// QITEMDATA_USER + 1.
inline constexpr auto QITEMDATA_USER = Qt::UserRole;

// Selection modes (SIGNLE is the name the windows use).
inline constexpr auto QSELMODE_NO = QAbstractItemView::NoSelection;
inline constexpr auto QSELMODE_SIGNLE = QAbstractItemView::SingleSelection;
inline constexpr auto QSELMODE_MULTI = QAbstractItemView::MultiSelection;
// Here a plain click clears the earlier selection and Ctrl or Shift extends it, while in multi
// mode each click toggles one item.
inline constexpr auto QSELMODE_EXTENDED = QAbstractItemView::ExtendedSelection;

// Scroll-bar policies and scroll positions.
inline constexpr auto QSCROLL_AS_NEEDED = Qt::ScrollBarAsNeeded;
inline constexpr auto QSCROLL_ALWAYS_OFF = Qt::ScrollBarAlwaysOff;
inline constexpr auto QSCROLL_ALWAYS_ON = Qt::ScrollBarAlwaysOn;
// Scrolls only as far as needed, and not at all for an item already in view; the other three ask
// for a definite place.
inline constexpr auto QSCRLPOS_ENSURE_VISIBLE = QAbstractItemView::EnsureVisible;
inline constexpr auto QSCRLPOS_TOP = QAbstractItemView::PositionAtTop;
inline constexpr auto QSCRLPOS_BOTTOM = QAbstractItemView::PositionAtBottom;
inline constexpr auto QSCRLPOS_CENTER = QAbstractItemView::PositionAtCenter;

// Size policies.
inline constexpr auto QSIZEPOLICY_FIXED = QSizePolicy::Fixed;
// The names describe the role of the size hint, not the resulting size: with Minimum the hint is
// the lower bound and the widget may grow, with Maximum it is the upper bound and the widget may
// shrink.
inline constexpr auto QSIZEPOLICY_MINIMUM = QSizePolicy::Minimum;
inline constexpr auto QSIZEPOLICY_MAXIMUM = QSizePolicy::Maximum;
inline constexpr auto QSIZEPOLICY_PREFERRED = QSizePolicy::Preferred;
inline constexpr auto QSIZEPOLICY_EXPANDING = QSizePolicy::Expanding;
// Disregards the size hint and takes as much space as the layout can give.
inline constexpr auto QSIZEPOLICY_IGNORED = QSizePolicy::Ignored;

// Icon modes.
inline constexpr auto QICON_NORMAL = QIcon::Normal;
inline constexpr auto QICON_DISABLED = QIcon::Disabled;
inline constexpr auto QICON_ACTIVE = QIcon::Active;
inline constexpr auto QICON_SELECTED = QIcon::Selected;

// Check states.
inline constexpr auto QCHK_UNCHECKED = Qt::Unchecked;
// The numeric values are 0, 1 and 2, so partially checked also converts to true. Compare with
// QCHK_CHECKED when only a full check counts.
inline constexpr auto QCHK_PARTIALLY = Qt::PartiallyChecked;
inline constexpr auto QCHK_CHECKED = Qt::Checked;

// Gestures.
inline constexpr auto QGEST_TAP = Qt::TapGesture;
// As with the other gestures, a widget receives it only after calling grabGesture() for that type.
inline constexpr auto QGEST_TAP_AND_HOLD = Qt::TapAndHoldGesture;
inline constexpr auto QGEST_PAN = Qt::PanGesture;
inline constexpr auto QGEST_SWIPE = Qt::SwipeGesture;

// Sort orders.
inline constexpr auto QSORT_ASC = Qt::AscendingOrder;
inline constexpr auto QSORT_DESC = Qt::DescendingOrder;

// Text cursor moves.
inline constexpr auto QTEXTCURS_START = QTextCursor::Start;
inline constexpr auto QTEXTCURS_END = QTextCursor::End;
inline constexpr auto QTEXTCURS_UP = QTextCursor::Up;
inline constexpr auto QTEXTCURS_DOWN = QTextCursor::Down;

// Aspect-ratio modes and transformation modes.
inline constexpr auto QRATIO_IGNORE = Qt::IgnoreAspectRatio;
inline constexpr auto QRATIO_KEEP = Qt::KeepAspectRatio;
// Scaling 100x50 to 40x40 gives 40x40 when the ratio is ignored, 40x20 when it is kept, and 80x40
// here, which covers the target and overflows it.
inline constexpr auto QRATIO_EXPANDING = Qt::KeepAspectRatioByExpanding;
inline constexpr auto QTRANS_FAST = Qt::FastTransformation;
inline constexpr auto QTRANS_SMOOTH = Qt::SmoothTransformation;

// Mouse buttons.
inline constexpr auto QMOUSE_LEFTBUTTON = Qt::LeftButton;
inline constexpr auto QMOUSE_RIGHTBUTTON = Qt::RightButton;
inline constexpr auto QMOUSE_MIDDLEBUTTON = Qt::MiddleButton;

// The two keys that confirm an entry.
inline constexpr std::array<Qt::Key, 2> KEY_ENTERS{Qt::Key_Return, Qt::Key_Enter};

// Message-box icons.
inline constexpr auto MBICON_NONE = QMessageBox::NoIcon;
inline constexpr auto MBICON_INFO = QMessageBox::Information;
inline constexpr auto MBICON_WARN = QMessageBox::Warning;
inline constexpr auto MBICON_ALERT = QMessageBox::Critical;
inline constexpr auto MBICON_QUES = QMessageBox::Question;

// Message-box kinds (the names of the kind records).
inline constexpr const char* MB_NORM = "norm";
// These texts must match the keys of msgbox_mode_conf exactly, including case. A name without a
// record falls back to the MB_NORM kind with a warning.
inline constexpr const char* MB_INFO = "info";
inline constexpr const char* MB_WARN = "warn";
inline constexpr const char* MB_ALERT = "alert";
inline constexpr const char* MB_QUES = "ques";

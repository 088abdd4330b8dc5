#pragma once
// Helpers of the UI toolkit: timers, geometry, item views, styling, icons
// and pictures. GUI thread only.

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTextCursor>
#include <QTime>
#include <QVariant>

#include <functional>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

class QComboBox;
class QLabel;
class QLayout;
class QListWidget;
class QObject;
class QStandardItemModel;
class QTabWidget;
class QTextEdit;
class QPlainTextEdit;
class QWidget;
class QWindow;

namespace qtx {

// A position or size value: a whole number is pixels, a fraction up to 1.0
// a share of the size, a text such as "45%" a percentage of it.
using SizeValue = std::variant<int, double, QString>;
using SizePair = std::pair<SizeValue, SizeValue>;
inline const SizePair POS_CENTER{0.5, 0.5};

// Milliseconds and seconds of a monotonic clock.
qint64 monotonic_ms();
double monotonic_secs();

// Calls `cb` once after `ms` milliseconds (never, when `context` is
// destroyed first).
void after_msec(int ms, std::function<void()> cb, QObject* context = nullptr);
// Calls `cb` once control is back in the event loop and the events already
// queued have been handled.
void next_tick(std::function<void()> cb, QObject* context = nullptr);

QTime get_time();

void show_tooltip(const QPoint& pos, const QString& text, QWidget* widget = nullptr);
void hide_tooltip();

// A new palette whose window-text colour is `color`.
void set_label_color(QLabel* lb, const QColor& color);

// The first of `widgets` whose object name is `name`, else nullptr.
template <typename T>
T* find_widget_by_name(const QString& name, const QList<T*>& widgets) {
  for (T* w : widgets)
    if (w && w->objectName() == name) return w;
  return nullptr;
}

// Fits the widget to its contents and centres it on its screen's available area.
void adjust_and_center(QWidget* widget);

// Evaluates `val` against `size`: whole numbers unchanged; "N%" gives
// size * N / 100 rounded down; a fraction not above 1.0 gives size * fraction
// truncated; anything else gives `def`.
int eval_size(int size, const SizeValue& val, int def);

std::tuple<int, int, int, int> wx_geom_tuple(const QWidget* widget);
std::tuple<int, int, int, int> rect_tuple(const QRect& rect);

// Top-left corner that puts the widget's centre at `pos` within `window`.
QPoint calc_move_xy(const QWidget* widget, const QWidget* window, const SizePair& pos = POS_CENTER);

// Placement of an object next to a target rectangle within a window.
// `align`: "auto", "left", "center", "right", "wincx", "wincxy" or a pair.
using AttachAlign = std::variant<QString, SizePair>;
QPoint calc_attach_xy(const QRect& target, const QSize& obj, const QSize& win,
                      const AttachAlign& align = QStringLiteral("auto"));

// Item user data. Without `by_eq` only the same object matches: a variant
// holding a pointer matches the same address; values (texts, numbers) have
// no identity of their own, so they match only with `by_eq`.
bool userdata_matches(const QVariant& item, const QVariant& data, bool by_eq);
int find_userdata(const QComboBox* wx, const QVariant& data, bool by_eq = false);
// Selects the found item (-1 clears the selection) and returns its index.
int set_userdata_index(QComboBox* wx, const QVariant& data, bool by_eq = false);

// Sets a dynamic property and re-polishes, so style rules on it apply at once.
void refresh_style_prop(QWidget* widget, const char* prop, const QVariant& val);
void refresh_style(QWidget* widget);

// True when one single screen's geometry holds the whole rectangle.
bool screen_contains(const QRect& rect);

// The icon rendered at w x h as PNG in standard Base64; throws
// std::invalid_argument for an empty icon.
QString icon_base64(const QIcon& icon, int w = 32, int h = 32);
// "url(data:image/png;base64,...)" for style sheets.
QString icon_url(const QIcon& icon, int w = 32, int h = 32);

// The picture folder is joined to file names by plain concatenation, so it
// ends with a separator.
void set_imgdir(const QString& folder);
QString imgdir();
std::optional<QPixmap> load_pixmap(const QString& fname, std::optional<QSize> resize = {}, double ang = 0);

// ---- further helpers ----
QWidget* get_root_parent(QWidget* widget);
QList<QWidget*> get_parents(QWidget* widget);  // nearest first
std::tuple<int, int, int, int> get_wx_global_xywh(const QWidget* widget);
QRect get_wx_global_rect(const QWidget* widget);
// Takes every item out of the layout and schedules its widget for deletion;
// an item without a widget throws std::runtime_error unless `skip_nowx`.
void purge_layout(QLayout* layout, bool skip_nowx = false);
void hide_layout_wxs(QLayout* layout, bool hide = true);
void disable_tab(QTabWidget* tabs, QWidget* page, bool disable = true);
void select_tab(QTabWidget* tabs, QWidget* page);
void fent_wx_items(QListWidget* wx, const QStringList& ents);
void fent_wx_items(QComboBox* wx, const QStringList& ents);
void set_wx_index_silently(QComboBox* wx, int index);
void set_wx_index_silently(QTabWidget* wx, int index);
void disable_model_item(QStandardItemModel* model, int row, bool disable, const QColor& color);
void move_text_cursor(QTextEdit* wx, QTextCursor::MoveOperation op);
void move_text_cursor(QPlainTextEdit* wx, QTextCursor::MoveOperation op);
void refresh_textwx(QWidget* wx);  // line edits: text changed with the current text
void refresh_textwxs(const QList<QWidget*>& wxs);
void refresh_indexwx(QWidget* wx);  // combo boxes and tab widgets: index changed
void refresh_indexwxs(const QList<QWidget*>& wxs);

}  // namespace qtx

#include "qtx/utils.h"

#include "base/debug.h"
#include "i18n/lang.h"
#include "qtx/bases.h"
#include "utils/utils.h"

#include <QBuffer>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>
#include <QTransform>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace qtx {

using utils::floor_div;

// The steady clock ignores changes of the system time. Its zero point is arbitrary, so only
// differences between two readings mean something.
qint64 monotonic_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

double monotonic_secs() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void after_msec(int ms, std::function<void()> cb, QObject* context) {
  // With a context, the callback runs in that object's thread and is dropped if the object is
  // destroyed before the time is up.
  if (context) QTimer::singleShot(ms, context, std::move(cb));
  else QTimer::singleShot(ms, std::move(cb));
}

void next_tick(std::function<void()> cb, QObject* context) { after_msec(0, std::move(cb), context); }

QTime get_time() { return QTime::currentTime(); }

void show_tooltip(const QPoint& pos, const QString& text, QWidget* widget) { QToolTip::showText(pos, text, widget); }

void hide_tooltip() { QToolTip::hideText(); }

void set_label_color(QLabel* lb, const QColor& color) {
  // A fresh palette sets this one role and leaves the others to be inherited; it replaces any
  // palette set on the label before.
  QPalette pal;
  pal.setColor(QPalette::WindowText, color);
  lb->setPalette(pal);
}

void adjust_and_center(QWidget* widget) {
  // The size must be settled first, because the position is computed from it.
  widget->adjustSize();
  QScreen* screen = widget->screen();
  if (!screen) return;
  // QRect::center() lies half a pixel up and left of the true centre (it
  // averages the last pixel, not the far edge), so centre on the edges.
  const QRect avail = screen->availableGeometry();
  // A widget 301 px wide on an area of 1920 starts at floor(1619 / 2) = 809. One wider than the
  // area gets a negative offset and sticks out on both sides.
  widget->move(avail.x() + floor_div(avail.width() - widget->width(), 2),
               avail.y() + floor_div(avail.height() - widget->height(), 2));
}

namespace {
// Offsets far outside any screen still fit an int instead of overflowing it.
int clamp_to_int(double v) {
  return int(std::clamp(v, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

// The number of a percentage: only ASCII digits before the "%" (no sign, no
// blanks, no decimals); -1 for anything else.
qint64 percent_number(const QString& text) {
  // A lone "%" is refused here as well, since it carries no digits.
  if (text.size() < 2 || !text.endsWith(QLatin1Char('%'))) return -1;
  qint64 n = 0;
  for (const QChar c : QStringView(text).chopped(1)) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return -1;
    // Capping at every digit keeps n * 10 + 9 within 64 bits however long the text is.
    n = std::min<qint64>(n * 10 + (c.unicode() - '0'), std::numeric_limits<int>::max());
  }
  return n;
}
}  // namespace

// With a size of 800, the integer 20 gives 20, the fraction 0.25 gives 200 and "50%" gives 400.
// The result is not limited to the size: "150%" gives 1200 and -0.1 gives -80.
int eval_size(int size, const SizeValue& val, int def) {
  if (const int* px = std::get_if<int>(&val)) return *px;
  if (const double* frac = std::get_if<double>(&val)) {
    // The type decides the meaning: the double 1.0 is the whole size, the integer 1 a single
    // pixel. Fractions above 1.0, infinities and NaN take the default.
    if (std::isfinite(*frac) && *frac <= 1.0) return clamp_to_int(std::trunc(size * *frac));
    return def;
  }
  const qint64 pct = percent_number(std::get<QString>(val));
  if (pct < 0) return def;
  // |size| * pct stays below 2^62, so the product cannot overflow.
  return clamp_to_int(double(floor_div(qint64(size) * pct, qint64(100))));
}

std::tuple<int, int, int, int> wx_geom_tuple(const QWidget* widget) { return rect_tuple(widget->geometry()); }

std::tuple<int, int, int, int> rect_tuple(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// Puts the widget's centre at `pos` inside the window, in the coordinates of the window's own
// geometry. For a window at (100, 50) of 800 x 600 and a widget of 200 x 100, "50%" twice gives
// (100 + 400 - 100, 50 + 300 - 50) = (400, 300).
QPoint calc_move_xy(const QWidget* widget, const QWidget* window, const SizePair& pos) {
  const auto [wx, wy, ww, wh] = wx_geom_tuple(window);
  const int dx = eval_size(ww, pos.first, floor_div(ww, 2));
  const int dy = eval_size(wh, pos.second, floor_div(wh, 2));
  return {wx + dx - floor_div(widget->width(), 2), wy + dy - floor_div(widget->height(), 2)};
}

namespace {
QString size_value_text(const SizeValue& v) {
  if (const int* i = std::get_if<int>(&v)) return QString::number(*i);
  if (const double* d = std::get_if<double>(&v)) return QString::number(*d);
  return std::get<QString>(v);
}
QString align_text(const AttachAlign& align) {
  if (const QString* s = std::get_if<QString>(&align)) return *s;
  const auto& p = std::get<SizePair>(align);
  return QStringLiteral("(%1, %2)").arg(size_value_text(p.first), size_value_text(p.second));
}
}  // namespace

// Finds the top left corner for an object attached to `target`, with the window's corner as
// origin. A pair of sizes places the object's centre freely and skips the fitting below; a named
// alignment sets x relative to the target or window, then y below or above the target.
QPoint calc_attach_xy(const QRect& target, const QSize& obj, const QSize& win, const AttachAlign& align) {
  constexpr int margin = 8;
  const int tarx = target.x(), tary = target.y(), tarw = target.width(), tarh = target.height();
  const int objw = obj.width(), objh = obj.height(), winw = win.width(), winh = win.height();
  int x = 0, y = 0;
  if (const auto* pair = std::get_if<SizePair>(&align)) {
    x = eval_size(winw, pair->first, floor_div(winw, 2)) - floor_div(objw, 2);
    y = eval_size(winh, pair->second, floor_div(winh, 2)) - floor_div(objh, 2);
  } else {
    const QString& a = std::get<QString>(align);
    const bool is_auto = a == QLatin1String("auto");
    // An object wider than the window is centred under every named alignment, so it overhangs
    // equally on both sides.
    if (a == QLatin1String("wincx") || a == QLatin1String("wincxy") || objw > winw) {
      x = floor_div(winw - objw, 2);
    } else {
      x = tarx;
      // For a target at x 700, 80 wide, and an object 200 wide, "center" gives 700 - 60 = 640 and
      // "right" gives 700 - 120 = 580.
      if (a == QLatin1String("center")) x += floor_div(tarw - objw, 2);
      else if (a == QLatin1String("right")) x += tarw - objw;
      // Pulls an overhanging object back to the right edge; "auto" also leaves the margin. In a
      // window of 800, an object of 200 at x 700 moves to 600, or to 592 with "auto".
      if (x + objw > winw) x = winw - objw - (is_auto ? margin : 0);
      // Comes after the right-edge step because that step can push x below zero. With "auto", an
      // object of 795 in a window of 800 gets -3 there; as both margins cannot fit, it is centred
      // at 2.
      if (x < 0) x = !is_auto ? 0 : (objw + margin >= winw ? floor_div(winw - objw, 2) : margin);
    }
    if (a == QLatin1String("wincxy")) {
      y = floor_div(winh - objh, 2);
    } else {
      y = tary + tarh;
      // Flips above the target only if the object fits there completely; otherwise it stays below,
      // even past the window's bottom edge.
      if (y + objh > winh && tary - objh >= 0) y = tary - objh;
    }
  }
  peek(QStringLiteral("calc_attach_xy align-%1 target(%2, %3, %4, %5) attobj(%6, %7) appwin(%8, %9) => (%10, %11)")
           .arg(align_text(align))
           .arg(tarx)
           .arg(tary)
           .arg(tarw)
           .arg(tarh)
           .arg(objw)
           .arg(objh)
           .arg(winw)
           .arg(winh)
           .arg(x)
           .arg(y));
  return {x, y};
}

bool userdata_matches(const QVariant& item, const QVariant& data, bool by_eq) {
  // Equality compares the stored values; the other mode below accepts only the same pointer.
  if (by_eq) return item == data;
  const QMetaType t = data.metaType();
  if (!t.isValid() || item.metaType() != t) return false;
  // Identity has a meaning only for pointers, so in this mode values of other types do not match,
  // even when equal.
  if (!(t.flags() & (QMetaType::IsPointer | QMetaType::PointerToQObject))) return false;
  // constData() gives the address of the stored pointer, hence the extra dereference before the
  // two are compared.
  return *static_cast<void* const*>(item.constData()) == *static_cast<void* const*>(data.constData());
}

// Returns the first match, so of several entries with the same data the topmost wins; -1 means
// none.
int find_userdata(const QComboBox* wx, const QVariant& data, bool by_eq) {
  for (int i = 0; i < wx->count(); ++i)
    if (userdata_matches(wx->itemData(i), data, by_eq)) return i;
  return -1;
}

int set_userdata_index(QComboBox* wx, const QVariant& data, bool by_eq) {
  const int idx = find_userdata(wx, data, by_eq);
  // Without a match the index is -1, which clears the selection rather than keeping the old one.
  wx->setCurrentIndex(idx);
  return idx;
}

void refresh_style_prop(QWidget* widget, const char* prop, const QVariant& val) {
  // The property must be set before the restyling, which evaluates style sheet selectors against
  // it.
  widget->setProperty(prop, val);
  refresh_style(widget);
}

void refresh_style(QWidget* widget) {
  // A style sheet rule that depends on a property is not re-evaluated when the property changes;
  // removing and reapplying the style forces it.
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}

// The whole rectangle must lie within a single screen; one that spans two screens gives false.
bool screen_contains(const QRect& rect) {
  for (const QScreen* s : QGuiApplication::screens())
    if (s->geometry().contains(rect)) return true;
  return false;
}

QString icon_base64(const QIcon& icon, int w, int h) {
  if (icon.isNull()) throw std::invalid_argument("指定的 icon 為無效 icon");
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  // QIcon does not enlarge its pictures, so the encoded image can be smaller than w x h.
  icon.pixmap(w, h).save(&buf, "PNG");
  return QString::fromLatin1(png.toBase64());
}

QString icon_url(const QIcon& icon, int w, int h) {
  return QStringLiteral("url(data:image/png;base64,") + icon_base64(icon, w, h) + QLatin1Char(')');
}

namespace {
// The optional tells "not set" from "set to an empty text"; only the former falls back to the
// configured folder.
std::optional<QString>& imgdir_slot() {
  static std::optional<QString> dir;
  return dir;
}
}  // namespace

void set_imgdir(const QString& folder) { imgdir_slot() = folder; }

QString imgdir() { return imgdir_slot().value_or(qtx_conf().imgs_dir); }

std::optional<QPixmap> load_pixmap(const QString& fname, std::optional<QSize> resize, double ang) {
  // Folder and name are joined as they are, so the folder has to end with a separator.
  QPixmap pix(imgdir() + fname);
  if (pix.isNull()) {
    peekerr(QStringLiteral("ERROR null pixmap"), fname);
    return std::nullopt;
  }
  // Rotation comes first, so `resize` bounds the final picture: 200 x 100 turned by 90 degrees
  // becomes 100 x 200 and fits a 50 x 50 box as 25 x 50.
  if (ang != 0) pix = pix.transformed(QTransform().rotate(ang));
  if (resize) pix = pix.scaled(*resize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return pix;
}

QWidget* get_root_parent(QWidget* widget) {
  while (widget && widget->parentWidget()) widget = widget->parentWidget();
  return widget;
}

QList<QWidget*> get_parents(QWidget* widget) {
  QList<QWidget*> chain;
  // Lists the nearest parent first and the root last, without the widget itself; null gives an
  // empty list.
  for (QWidget* p = widget ? widget->parentWidget() : nullptr; p; p = p->parentWidget()) chain << p;
  return chain;
}

std::tuple<int, int, int, int> get_wx_global_xywh(const QWidget* widget) {
  return rect_tuple(get_wx_global_rect(widget));
}

QRect get_wx_global_rect(const QWidget* widget) { return {widget->mapToGlobal(QPoint(0, 0)), widget->size()}; }

void purge_layout(QLayout* layout, bool skip_nowx) {
  while (layout->count() > 0) {
    QLayoutItem* item = layout->itemAt(0);
    QWidget* w = item->widget();
    // Thrown before the item is taken, so it stays in the layout while those ahead of it are
    // already gone.
    if (!w && !skip_nowx) throw std::runtime_error("purge_layout: layout item without widget");
    delete layout->takeAt(0);
    // The widget is deleted later from the event loop, so a purge started by one of its own
    // signals does not destroy it in mid-call.
    if (w) w->deleteLater();
  }
}

void hide_layout_wxs(QLayout* layout, bool hide) {
  for (int i = 0; i < layout->count(); ++i)
    if (QWidget* w = layout->itemAt(i)->widget()) w->setVisible(!hide);
}

void disable_tab(QTabWidget* tabs, QWidget* page, bool disable) {
  const int i = tabs->indexOf(page);
  if (i >= 0) tabs->setTabEnabled(i, !disable);
}

void select_tab(QTabWidget* tabs, QWidget* page) {
  const int i = tabs->indexOf(page);
  if (i >= 0) tabs->setCurrentIndex(i);
}

void fent_wx_items(QListWidget* wx, const QStringList& ents) {
  // The shorter of the two lists sets the end; surplus entries keep their text and surplus keys
  // are ignored.
  for (int i = 0; i < ents.size() && i < wx->count(); ++i) wx->item(i)->setText(fent(ents[i]));
}

void fent_wx_items(QComboBox* wx, const QStringList& ents) {
  for (int i = 0; i < ents.size() && i < wx->count(); ++i) wx->setItemText(i, fent(ents[i]));
}

void set_wx_index_silently(QComboBox* wx, int index) {
  // Signals stay blocked until the function returns, so listeners do not hear of this change.
  const QSignalBlocker block(wx);
  wx->setCurrentIndex(index);
}

void set_wx_index_silently(QTabWidget* wx, int index) {
  const QSignalBlocker block(wx);
  wx->setCurrentIndex(index);
}

void disable_model_item(QStandardItemModel* model, int row, bool disable, const QColor& color) {
  if (QStandardItem* item = model->item(row)) {
    item->setEnabled(!disable);
    // The colour is applied for either state, so the caller passes the one that suits `disable`.
    item->setForeground(color);
  }
}

void move_text_cursor(QTextEdit* wx, QTextCursor::MoveOperation op) {
  // textCursor() returns a copy; moving it has no effect on the editor until it is set back.
  QTextCursor c = wx->textCursor();
  c.movePosition(op);
  wx->setTextCursor(c);
}

void move_text_cursor(QPlainTextEdit* wx, QTextCursor::MoveOperation op) {
  QTextCursor c = wx->textCursor();
  c.movePosition(op);
  wx->setTextCursor(c);
}

void refresh_textwx(QWidget* wx) {
  // Emits the signal with the unchanged text so that connected slots run again; widgets other than
  // line edits are ignored.
  if (auto* le = qobject_cast<QLineEdit*>(wx)) emit le->textChanged(le->text());
}

void refresh_textwxs(const QList<QWidget*>& wxs) {
  for (QWidget* w : wxs) refresh_textwx(w);
}

void refresh_indexwx(QWidget* wx) {
  // Repeats the index signal without an index change, for combo boxes and tab widgets only.
  if (auto* cbx = qobject_cast<QComboBox*>(wx)) emit cbx->currentIndexChanged(cbx->currentIndex());
  else if (auto* tabs = qobject_cast<QTabWidget*>(wx)) emit tabs->currentChanged(tabs->currentIndex());
}

void refresh_indexwxs(const QList<QWidget*>& wxs) {
  for (QWidget* w : wxs) refresh_indexwx(w);
}

}  // namespace qtx

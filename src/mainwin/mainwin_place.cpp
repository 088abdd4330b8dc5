// The window's place: kept inside the screen that shows it, saved at close
// in the user's config folder and brought back at the next start.

#include "mainwin/mainwin.h"
#include "mainwin/winplace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace {

// Half of a difference, rounded down also when it is negative.
int half_down(int d) { return d >= 0 ? d / 2 : -((-d + 1) / 2); }

// How far the frame (title bar, borders) reaches beyond the client area;
// nothing before the window manager has framed the window.
QMargins frame_margins(const QWidget& w) {
  const QRect f = w.frameGeometry();
  const QRect c = w.geometry();
  return {c.left() - f.left(), c.top() - f.top(), f.right() - c.right(), f.bottom() - c.bottom()};
}

QSize least_size(const QWidget& w) { return w.minimumSizeHint().expandedTo(w.minimumSize()); }

}  // namespace

void MainWin::keep_on_screen() {
  QScreen* s = screen();
  if (!s || !isVisible() || isMaximized() || isFullScreen()) return;
  const QMargins m = frame_margins(*this);
  const QRect frame = frameGeometry();
  const QRect fit = winplace::fit_into(frame, s->availableGeometry(), least_size(*this).grownBy(m));
  if (fit == frame) return;
  move(fit.topLeft());
  resize(fit.size().shrunkBy(m));
}

void MainWin::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (hold_on_screen) QTimer::singleShot(0, this, [this] { keep_on_screen(); });
}

QString MainWin::window_place_path() const { return opts.window_place_path.value_or(winplace::default_path()); }

void MainWin::restore_place() {
  const std::optional<winplace::Saved> saved = winplace::load(window_place_path());
  QScreen* primary = QGuiApplication::primaryScreen();
  if (!saved || !primary) return;
  QList<winplace::ScreenArea> areas;
  for (QScreen* s : QGuiApplication::screens()) areas.append({s->name(), s->availableGeometry()});
  const QRect r =
      winplace::restore_rect(*saved, areas, {primary->name(), primary->availableGeometry()}, least_size(*this));
  // The screen first, so that the rect is taken on that one.
  for (QScreen* s : QGuiApplication::screens())
    if (s->availableGeometry().intersects(r)) {
      setScreen(s);
      break;
    }
  setGeometry(r);
  if (!saved->state.isEmpty()) restoreState(saved->state);
  if (saved->maximized) setWindowState(windowState() | Qt::WindowMaximized);
  log_debug(QStringLiteral("window placed at %1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()));
}

void MainWin::save_place() const {
  winplace::Saved s;
  s.geom = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
  if (!s.geom.isValid()) s.geom = geometry();
  s.screen = screen() ? screen()->name() : QString();
  s.maximized = isMaximized();
  s.state = saveState();
  if (!winplace::save(window_place_path(), s)) log_error(QStringLiteral("the window's place could not be saved"));
}

void MainWin::grow_about_centre(const QRect& before, QSize size) {
  // The least size of the layout as it is now (a panel just shown, a text
  // just changed), not as it was at the last pass of the event loop.
  if (QWidget* c = centralWidget(); c && c->layout()) c->layout()->activate();
  if (layout()) layout()->activate();
  size = size.expandedTo(least_size(*this));
  const QMargins m = frame_margins(*this);
  const QRect old_frame = before.marginsAdded(m);
  const QRect want(old_frame.x() - half_down(size.width() - before.width()),
                   old_frame.y() - half_down(size.height() - before.height()), size.width() + m.left() + m.right(),
                   size.height() + m.top() + m.bottom());
  QScreen* s = screen();
  const QRect fit = s ? winplace::fit_into(want, s->availableGeometry(), least_size(*this).grownBy(m)) : want;
  move(fit.topLeft());
  resize(fit.size().shrunkBy(m));
  // Panels just shown are polished in the passes of the event loop that
  // follow and may widen the window once more: for a moment each resize
  // keeps it on its screen too.
  hold_on_screen = true;
  QTimer::singleShot(MS_HOLD_ON_SCREEN, this, [this] { hold_on_screen = false; });
  QTimer::singleShot(0, this, [this] { keep_on_screen(); });
  log_debug(QStringLiteral("window grown to %1,%2 %3x%4 (frame included)")
                .arg(fit.x())
                .arg(fit.y())
                .arg(fit.width())
                .arg(fit.height()));
}

#include "qtx/spinner.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

#include "base/debug.h"
#include "qtx/res.h"
#include "utils/utils.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

using utils::floor_div;

double spinner_line_opacity(int i, int cnt, int lines, int dist_threshold, double a, double min_alpha) {
  int dist = cnt - i;
  if (dist < 0) dist += lines;
  if (dist == 0) return a;
  if (dist <= dist_threshold) return std::clamp(a - (a - min_alpha) / (dist_threshold + 1) * dist, 0.0, 1.0);
  return min_alpha;
}

Spinner::Spinner(QWidget* parent, SpinnerOptions o)
    : QWidget(parent),
      disable_parent(o.disable_parent),
      color(o.color),
      backdrop_color(o.backdrop_color),
      lines(std::max(1, o.lines)),
      line_length(o.line_length),
      line_width(o.line_width),
      radius(o.radius),
      fade(o.fade),
      opacity(o.opacity),
      rps(o.rps > 0 ? o.rps : std::numbers::pi / 2),
      roundness(std::clamp(o.roundness, 0.0, 100.0)),
      spacing(o.spacing),
      cx(o.cx),
      cy(o.cy),
      timercb(std::move(o.timercb)) {
  timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, &Spinner::on_tick);
  setFocusPolicy(Qt::ClickFocus);
  update_derived();

  text = new SpinnerText(this);
  msg = new SpinnerMsg(this);
  for (QLabel* lb : {static_cast<QLabel*>(text), static_cast<QLabel*>(msg)}) {
    lb->setAlignment(Qt::AlignCenter);
    lb->setAttribute(Qt::WA_TranslucentBackground);
    lb->setStyleSheet(QStringLiteral("background:transparent;"));
  }
  set_text(o.text, o.text_color, o.text_font ? *o.text_font : fontset[14]);
  set_msg(o.msg, o.msg_color, o.msg_font ? *o.msg_font : fontset[16]);

  // The overlay follows the covered window's size for its whole life.
  if (parent) parent->installEventFilter(this);
  hide();
}

// One tick moves the leader by one line, so `lines` ticks make a turn. The defaults give 1000 /
// (16 * 1.571) = 39.8, cut to 39 ms; the floor of 1 keeps very high speeds from yielding a zero
// interval.
int Spinner::period() const { return std::max(1, int(1000.0 / (lines * rps))); }

void Spinner::update_derived() {
  min_alpha = opacity / 100.0;
  dist_threshold = int(std::ceil((lines - 1) * fade / 100.0));
  // Centres the line on the x axis it is drawn along: a width of 6 spans y from -3 to 3.
  line_rect = QRect(0, floor_div(-line_width, 2), line_length, line_width);
  timer->setInterval(period());
}

void Spinner::start(const std::optional<QString>& text_, const std::optional<QString>& msg_) {
  if (text_) set_text(*text_);
  if (msg_) set_msg(*msg_);
  layout();
  if (disable_parent && parentWidget()) parentWidget()->setEnabled(false);
  if (!timer->isActive()) {
    cnt = 0;
    running = clock();
    timer->start(period());
  }
  const bool was_up = isVisible();
  show();
  raise();
  // The keys go to the overlay: the button just clicked keeps no focus for
  // Space to click it again, nor the tool list for an arrow key.
  if (!was_up) {
    QWidget* f = QApplication::focusWidget();
    focus_before = f && f != this && parentWidget() && parentWidget()->isAncestorOf(f) ? f : nullptr;
  }
  setFocus(Qt::OtherFocusReason);
}

void Spinner::stop() {
  running = 0;
  const bool had_focus = hasFocus() || (live_ && live_->hasFocus());
  hide();
  if (disable_parent && parentWidget()) parentWidget()->setEnabled(true);
  if (timer->isActive()) timer->stop();
  // The live control belongs to one run (a task's Stop Motor).
  live_.clear();
  clearMask();
  if (had_focus && focus_before && focus_before->isVisible() && focus_before->isEnabled())
    focus_before->setFocus(Qt::OtherFocusReason);
  focus_before.clear();
}

void Spinner::set_live(QWidget* w) {
  live_ = w;
  update_mask();
}

void Spinner::update_mask() {
  QWidget* p = parentWidget();
  if (!live_ || !p || !live_->isVisible()) {
    clearMask();
    return;
  }
  const QRect r(live_->mapTo(p, QPoint(0, 0)), live_->size());
  setMask(QRegion(rect()).subtracted(QRegion(r)));
}

void Spinner::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && live_ && live_->isEnabled()) {
    if (auto* b = qobject_cast<QAbstractButton*>(live_.data())) b->click();
  }
  event->accept();  // nothing under the overlay gets a key
}

void Spinner::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

bool Spinner::focusNextPrevChild(bool) { return false; }  // Tab stays on the overlay

void Spinner::set_text(const std::optional<QString>& t, const std::optional<QColor>& c, const std::optional<QFont>& f) {
  text->setText(t.value_or(QString()));
  if (f) text->setFont(*f);
  if (c) qtx::set_label_color(text, *c);
  // layout() centres the label by its size, so the size must fit the new text and font first; the
  // label itself moves at the next layout().
  text->adjustSize();
}

void Spinner::set_msg(const std::optional<QString>& m, const std::optional<QColor>& c, const std::optional<QFont>& f) {
  msg->setText(m.value_or(QString()));
  if (f) msg->setFont(*f);
  if (c) qtx::set_label_color(msg, *c);
  msg->adjustSize();
  // layout() reads this to decide whether the ring moves up to make room for the message.
  has_msg = !msg->text().isEmpty();
}

void Spinner::set_color(const std::optional<QColor>& c, const std::optional<QColor>& backdrop) {
  if (c) color = *c;
  if (backdrop) backdrop_color = *backdrop;
  update();
}

void Spinner::set_roundness(double r) { roundness = std::clamp(r, 0.0, 100.0); }

void Spinner::set_min_trail_opacity(double pct) {
  opacity = pct;
  update_derived();
}

void Spinner::set_trail_fade_percent(double pct) {
  fade = pct;
  update_derived();
}

void Spinner::set_rps(double r) {
  // Zero or negative speeds would give no tick period at all.
  if (!(r > 0)) {
    // The negated test also catches NaN; the previous speed stays in force.
    peekwarn(QStringLiteral("Spinner rps must be positive:"), r);
    return;
  }
  rps = r;
  update_derived();
}

void Spinner::set_lines(int n) {
  lines = std::max(1, n);
  // Keeps the leader a valid line number: with `cnt` at 12, a change to 8 lines restarts at 0.
  if (cnt >= lines) cnt = 0;
  update_derived();
}

void Spinner::set_line_length(int px) {
  line_length = px;
  update_derived();
}

void Spinner::set_line_width(int px) {
  line_width = px;
  update_derived();
}

void Spinner::set_inner_radius(int px) {
  radius = px;
  update_derived();
}

void Spinner::layout() {
  if (QWidget* p = parentWidget()) {
    setFixedSize(p->size());
    move(0, 0);
  }
  update_mask();
  const int w = width(), h = height();
  center_x = qtx::eval_size(w, cx, floor_div(w, 2));
  center_y = qtx::eval_size(h, cy, floor_div(h, 2));
  const int d = 2 * (radius + line_length);
  spin_cx = center_x;
  if (has_msg) {
    const int mh = msg->height(), mw = msg->width();
    spin_cy = center_y - floor_div(spacing + mh, 2);
    msg->move(center_x - floor_div(mw, 2), spin_cy + floor_div(d, 2) + spacing);
    msg->show();
  } else {
    spin_cy = center_y;
    msg->hide();
  }
  text->move(spin_cx - floor_div(text->width(), 2), spin_cy - floor_div(text->height(), 2));
}

void Spinner::on_tick() {
  cnt = (cnt + 1) % lines;
  if (timercb) {
    try {
      // Runs before the repaint request, so changes it makes show in this frame. An exception is
      // logged and the animation continues, since it must not escape into Qt's event loop.
      timercb(this);
    } catch (...) {
      peekerr(QStringLiteral("Spinner timercb failed"));
    }
  }
  update();
}

bool Spinner::eventFilter(QObject* watched, QEvent* event) {
  // Only observes the resize; the parent still receives the event.
  if (watched == parentWidget() && event->type() == QEvent::Resize) layout();
  return QWidget::eventFilter(watched, event);
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), backdrop_color);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  const double a = color.alphaF();
  for (int i = 0; i < lines; ++i) {
    // Each line starts from the unrotated state; without save and restore the angles would add up.
    painter.save();
    painter.translate(spin_cx, spin_cy);
    painter.rotate(360.0 * i / lines);
    // After the rotation the x axis points outwards, so this shift leaves the inner radius free.
    painter.translate(radius, 0);
    QColor c = color;
    c.setAlphaF(float(std::clamp(spinner_line_opacity(i, cnt, lines, dist_threshold, a, min_alpha), 0.0, 1.0)));
    painter.setBrush(c);
    // Relative radii are per cent of half the line's length and width, so 100 draws an ellipse and
    // 0 a plain rectangle.
    painter.drawRoundedRect(line_rect, roundness, roundness, Qt::RelativeSize);
    painter.restore();
  }
}

// The overlay keeps presses, releases and double clicks from the window.
void Spinner::mousePressEvent(QMouseEvent* event) { event->accept(); }
void Spinner::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void Spinner::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

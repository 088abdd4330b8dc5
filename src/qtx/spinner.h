#pragma once
// The busy spinner: a translucent overlay over a window with a ring of short
// rounded lines, one bright line running around with a fading trail, a text
// in the ring and an optional message below it. The overlay takes the
// clicks and the keys meant for the window's controls (the focus comes back
// where it was when it stops), except for one control that may stay live
// above it (a stop button, with Escape as its key).

#include "qtx/utils.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <numbers>
#include <optional>

class QTimer;

// What the rest of the application sees of a busy indicator.
class BaseLoading {
 public:
  virtual ~BaseLoading() = default;
  virtual void start(const std::optional<QString>& text = std::nullopt,
                     const std::optional<QString>& msg = std::nullopt) = 0;
  virtual void stop() = 0;
  // 0 while stopped, else the monotonic time in seconds the run started.
  double running = 0;
};

class SpinnerText : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
};

class SpinnerMsg : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
};

class Spinner;

struct SpinnerOptions {
  bool disable_parent = false;
  QColor color = Qt::white;                       // its alpha: the leading line's opacity
  QColor backdrop_color = QColor(0, 0, 0, 0xa0);  // "#a0000000"
  int lines = 16;
  int line_length = 24;
  int line_width = 6;
  int radius = 24;                    // inner radius
  double fade = 80.0;                 // trail, per cent of (lines - 1)
  double opacity = std::numbers::pi;  // lines outside the trail, per cent
  double rps = std::numbers::pi / 2;  // revolutions per second
  double roundness = 100.0;           // per cent, 0 to 100
  std::optional<QString> text;
  QColor text_color = Qt::white;
  std::optional<QFont> text_font;  // toolkit font at 14 pt
  std::optional<QString> msg;
  QColor msg_color = Qt::white;
  std::optional<QFont> msg_font;  // toolkit font at 16 pt
  int spacing = 8;
  qtx::SizeValue cx = QStringLiteral("50%");
  qtx::SizeValue cy = QStringLiteral("50%");
  std::function<void(Spinner*)> timercb;
};

// Opacity of line `i` while line `cnt` leads: the colour's alpha `a` for the
// leader, a linear fade over `dist_threshold` lines behind it, `min_alpha`
// for the rest.
double spinner_line_opacity(int i, int cnt, int lines, int dist_threshold, double a, double min_alpha);

class Spinner final : public QWidget, public BaseLoading {
  Q_OBJECT
 public:
  // The control that stays reachable while the spinner runs (none: null):
  // the overlay leaves its rectangle free, and Escape clicks it.
  void set_live(QWidget* w);
  QWidget* live() const { return live_.data(); }
  explicit Spinner(QWidget* parent, SpinnerOptions opts = {});

  void start(const std::optional<QString>& text = std::nullopt,
             const std::optional<QString>& msg = std::nullopt) override;
  void stop() override;

  void set_text(const std::optional<QString>& text, const std::optional<QColor>& color = std::nullopt,
                const std::optional<QFont>& font = std::nullopt);
  void set_msg(const std::optional<QString>& msg, const std::optional<QColor>& color = std::nullopt,
               const std::optional<QFont>& font = std::nullopt);
  void set_color(const std::optional<QColor>& color, const std::optional<QColor>& backdrop_color = std::nullopt);
  void set_roundness(double r);
  void set_min_trail_opacity(double pct);
  void set_trail_fade_percent(double pct);
  void set_rps(double rps);
  void set_lines(int n);
  void set_line_length(int px);
  void set_line_width(int px);
  void set_inner_radius(int px);

  // Milliseconds between animation ticks.
  int period() const;
  // Places the overlay over the covered window and the labels in it.
  void layout();

  // Monotonic seconds for `running`; tests replace it.
  std::function<double()> clock = qtx::monotonic_secs;

  bool disable_parent = false;
  QColor color;
  QColor backdrop_color;
  int lines = 16;
  int line_length = 24;
  int line_width = 6;
  int radius = 24;
  double fade = 80.0;
  double opacity = 0;
  double rps = 0;
  double roundness = 100.0;
  int spacing = 8;
  qtx::SizeValue cx;
  qtx::SizeValue cy;
  std::function<void(Spinner*)> timercb;

  // Derived state.
  double min_alpha = 0;
  int dist_threshold = 0;
  QRect line_rect;
  int cnt = 0;  // leading line
  int center_x = 0, center_y = 0;
  int spin_cx = 0, spin_cy = 0;
  bool has_msg = false;
  SpinnerText* text = nullptr;
  SpinnerMsg* msg = nullptr;
  QTimer* timer = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void update_derived();
  void on_tick();
  // The overlay's shape: all of it but the live control.
  void update_mask();
  QPointer<QWidget> live_;
  QPointer<QWidget> focus_before;
};

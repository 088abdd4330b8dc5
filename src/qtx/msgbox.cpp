#include "qtx/msgbox.h"

#include "base/debug.h"
#include "i18n/lang.h"
#include "qtx/modal.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QSize>
#include <QStyle>
#include <QTimer>

#include <exception>

namespace {

// Field order is icon, border, text colour, background, heading key; an empty text leaves that
// part out of the style sheet.
const QMap<QString, MsgBoxMode>& default_modes() {
  static const QMap<QString, MsgBoxMode> modes{
      {MB_NORM, {MBICON_NONE, {}, QStringLiteral("#ff0000"), {}, QStringLiteral("MB_NORM")}},
      {MB_INFO, {MBICON_INFO, {}, {}, {}, QStringLiteral("MB_INFO")}},
      {MB_WARN, {MBICON_WARN, {}, QStringLiteral("#ffb570"), {}, QStringLiteral("MB_WARN")}},
      {MB_ALERT, {MBICON_ALERT, {}, QStringLiteral("#ffb0b0"), {}, QStringLiteral("MB_ALERT")}},
      {MB_QUES, {MBICON_QUES, {}, {}, {}, QStringLiteral("MB_QUES")}},
  };
  return modes;
}

// The font family is read when the defaults are loaded, so a change to it after the first box no
// longer reaches msgbox_style.
QVariantMap default_style() {
  return {
      {QStringLiteral("font_family"), qtx_conf().font_family},
      {QStringLiteral("padding"), QStringLiteral("60px")},
      {QStringLiteral("font_size"), QStringLiteral("12pt")},
      {QStringLiteral("btn_font_size"), QStringLiteral("12pt")},
      {QStringLiteral("btn_padding"), QStringLiteral("0px 12px")},
      {QStringLiteral("btn_border"), QStringLiteral("3px solid #000")},
      {QStringLiteral("btn_hover_border"), QStringLiteral("4px solid #f4cc46")},
      {QStringLiteral("btn_pressed_border"), QStringLiteral("3px solid #fff")},
      {QStringLiteral("btn_radius"), QStringLiteral("10px")},
      {QStringLiteral("btn_height"), QStringLiteral("32px")},
      {QStringLiteral("btb_icon_size"), QSize(20, 20)},
  };
}

// A missing key yields an empty text. Values that are not text, such as the icon size, must be
// read with their own conversion.
QString style_value(const char* key) { return qtx_conf().msgbox_style.value(QLatin1String(key)).toString(); }

// A complete record is taken as it is. A name is looked up in the configuration; an unknown one
// gives the configured MB_NORM, or the built-in one if that is missing too.
MsgBoxMode resolve_mode(const std::variant<QString, MsgBoxMode>& mode) {
  if (const auto* rec = std::get_if<MsgBoxMode>(&mode)) return *rec;
  const QString& name = std::get<QString>(mode);
  const auto& conf = qtx_conf().msgbox_mode_conf;
  if (auto it = conf.constFind(name); it != conf.cend()) return it.value();
  peekwarn(QStringLiteral("MsgBox unknown mode"), name);
  return conf.value(QString::fromLatin1(MB_NORM), default_modes().value(QString::fromLatin1(MB_NORM)));
}

QString btn_style(const MsgBtn& b) {
  QString rule;
  if (!b.color.isEmpty()) rule += QStringLiteral("color:%1;").arg(b.color);
  if (!b.bg.isEmpty()) rule += QStringLiteral("background:%1;").arg(b.bg);
  rule += QStringLiteral("height:%1;min-height:%1;font-size:%2;padding:%3;border:%4;border-radius:%5;")
              .arg(style_value("btn_height"), style_value("btn_font_size"), style_value("btn_padding"),
                   style_value("btn_border"), style_value("btn_radius"));
  // Pressed stands after hover on purpose: both match while the mouse holds the button down, and
  // the later rule wins.
  return QStringLiteral("QPushButton{%1}QPushButton:hover{border:%2;}QPushButton:pressed{border:%3;}")
      .arg(rule, style_value("btn_hover_border"), style_value("btn_pressed_border"));
}

QIcon btn_icon(const MsgBtnIcon& icon, const QStyle* style) {
  if (const auto* sp = std::get_if<QStyle::StandardPixmap>(&icon)) return style->standardIcon(*sp);
  if (const auto* name = std::get_if<QString>(&icon)) return QIcon::fromTheme(*name);
  if (const auto* ic = std::get_if<QIcon>(&icon)) return *ic;
  // Reached when the record holds no icon; the constructor skips null icons.
  return {};
}

}  // namespace

// Runs its work once per process. Only missing keys are added, so what the application configured
// earlier survives; entries removed later are not restored.
void load_msgbox_defaults() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  backfill_config(qtx_conf().msgbox_mode_conf, default_modes());
  backfill_config(qtx_conf().msgbox_style, default_style());
}

// Read for both the start time and every tick. A replacement must count in milliseconds, because
// the time-out is added to it and also handed to QTimer.
std::function<qint64()> MsgBox::clock = qtx::monotonic_ms;

// The owner window comes from the manager; a null manager gives a box without owner and without
// stacking.
MsgBox::MsgBox(WindowModalManager* mngr_, const QString& msg_, const QString& heading_,
               const std::vector<MsgBtn>& btns_, MsgBoxOptions opts)
    : MsgBox(mngr_, mngr_ ? mngr_->appwin : nullptr, msg_, heading_, btns_, std::move(opts)) {}

MsgBox::MsgBox(QWidget* appwin_, const QString& msg_, const QString& heading_, const std::vector<MsgBtn>& btns_,
               MsgBoxOptions opts)
    : MsgBox(nullptr, appwin_, msg_, heading_, btns_, std::move(opts)) {}

MsgBox::MsgBox(WindowModalManager* mngr_, QWidget* appwin_, const QString& msg_, const QString& heading_,
               const std::vector<MsgBtn>& btns_, MsgBoxOptions opts)
    : QMessageBox(appwin_),
      appwin(appwin_),
      mngr(mngr_),
      align(opts.align),
      resultcb(std::move(opts.resultcb)),
      timingcb(std::move(opts.timingcb)) {
  load_msgbox_defaults();
  // 1. Kind, owner, parent; destroyed once closed.
  const MsgBoxMode mode = resolve_mode(opts.mode);
  mode_ent = mode.heading_ent;
  setAttribute(Qt::WA_DeleteOnClose);
  if (qtx_conf().stadalone) setWindowFlags(windowFlags() | Qt::FramelessWindowHint);

  // 2. Icon.
  if (const auto* name = std::get_if<QString>(&opts.icon)) {
    setIcon(*name == QLatin1String("auto") ? mode.icon : QMessageBox::NoIcon);
  } else if (const auto* ic = std::get_if<QMessageBox::Icon>(&opts.icon)) {
    setIcon(*ic);
  } else {
    setIconPixmap(std::get<QPixmap>(opts.icon));
  }

  // 3. Style: one rule for the box, one for its labels.
  const QString bg = opts.bg == QLatin1String("auto") ? mode.bg : opts.bg;
  QString box_rule;
  if (!bg.isEmpty()) box_rule += QStringLiteral("background:%1;").arg(bg);
  if (!mode.color.isEmpty()) box_rule += QStringLiteral("color:%1;").arg(mode.color);
  box_rule += QStringLiteral("padding:%1;").arg(style_value("padding"));
  if (qtx_conf().stadalone && !mode.border.isEmpty())
    box_rule += QStringLiteral("border:2px solid %1;").arg(mode.border);
  QString label_rule =
      QStringLiteral("font-family:%1;font-size:%2;").arg(style_value("font_family"), style_value("font_size"));
  if (opts.minw) label_rule += QStringLiteral("min-width:%1px;").arg(*opts.minw);
  setStyleSheet(QStringLiteral("QMessageBox{%1}QLabel{%2}").arg(box_rule, label_rule));

  // 4. Texts.
  setTextFormat(Qt::RichText);
  set_text(msg_, heading_);

  // 5. Buttons in the given order; none at all for an empty list.
  const QSize icon_size = qtx_conf().msgbox_style.value(QStringLiteral("btb_icon_size")).toSize();
  for (const MsgBtn& b : btns_) {
    QPushButton* pb = addButton(text_of(b.ent), QMessageBox::ActionRole);
    if (!opts.no_btn_icon) {
      const QIcon ic = btn_icon(b.icon, style());
      if (!ic.isNull()) {
        pb->setIcon(ic);
        pb->setIconSize(icon_size);
      }
    }
    pb->setStyleSheet(btn_style(b));
    if (opts.default_btn && *opts.default_btn == b.name) {
      setDefaultButton(pb);
      pb->setFocus();
    }
    btns.insert(pb, b);
  }
  if (btns_.empty()) setStandardButtons(QMessageBox::NoButton);

  // 6. Clicks, show, then centre on the chosen point of the window.
  connect(this, &QMessageBox::buttonClicked, this, &MsgBox::on_btn_clicked);
  show();
  if (appwin) move(qtx::calc_move_xy(this, appwin, opts.pos));

  // 7. Time-out ticks.
  if (opts.timeout && *opts.timeout > 0) {
    time_start = clock();
    time_stop = time_start + *opts.timeout;
    const bool ticking = timingcb && opts.interval && *opts.interval > 0;
    timer = new QTimer(this);
    // A coarse timer may fire a little early; the tick would then fall short
    // of the stop time and the box would stay open for a whole extra period.
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &MsgBox::on_tick);
    timer->start(ticking ? *opts.interval : *opts.timeout);
  }

  // 8. Stack on the manager.
  if (mngr) mngr->enroll(this);
}

QString MsgBox::text_of(const QString& ent) const {
  // A window that implements BaseAppWin supplies the wording; for a null or other window the cast
  // gives null and fent() is used.
  if (const auto* win = dynamic_cast<const BaseAppWin*>(appwin)) return win->fent(ent);
  return fent(ent);
}

// An absent argument keeps the current text, an empty one replaces it. "a\nb" with align "center"
// becomes <p align="center">a<br>b</p>.
void MsgBox::set_text(const std::optional<QString>& msg_, const std::optional<QString>& heading_) {
  if (msg_) msg = *msg_;
  if (heading_) heading = *heading_;
  QString body = msg;
  body.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  QString para = QStringLiteral("<p");
  if (align) para += QStringLiteral(" align=\"%1\"").arg(*align);
  setText(para + QLatin1Char('>') + body + QStringLiteral("</p>"));
  QString title = heading;
  if (title.isEmpty()) title = text_of(mode_ent);
  // Last resort after the given heading and the kind's own, so the title is never empty.
  if (title.isEmpty()) title = QStringLiteral(" ");
  setWindowTitle(title);
}

bool MsgBox::report(int code, const QString& name) {
  if (reported_) return false;
  // Set before the callback runs, so a callback that closes the box cannot cause a second report.
  reported_ = true;
  if (timer) timer->stop();
  if (resultcb) {
    // The callback belongs to the caller; its failure must not escape into Qt.
    try {
      resultcb({code, name});
    } catch (const std::exception& e) {
      peekerr(QStringLiteral("MsgBox resultcb failed:"), QString::fromUtf8(e.what()));
    } catch (...) {
      peekerr(QStringLiteral("MsgBox resultcb failed"));
    }
  }
  // Comes after the callback, so an older box that was disabled becomes usable only once the
  // caller has handled the result, even if the callback threw.
  if (mngr) mngr->disenroll(this);
  return true;
}

void MsgBox::on_btn_clicked(QAbstractButton* button) {
  auto it = btns.constFind(button);
  if (it == btns.cend()) return;
  // A copy, so whatever the callback does to btns cannot alter the code passed to done().
  const MsgBtn b = it.value();
  if (report(b.code, b.name)) done(b.code);
}

void MsgBox::on_tick() {
  // Read once, so the callback and the stop test see the same time.
  const qint64 now = clock();
  if (timingcb) {
    try {
      timingcb(this, now, time_start);
    } catch (const std::exception& e) {
      peekerr(QStringLiteral("MsgBox timingcb failed:"), QString::fromUtf8(e.what()));
    } catch (...) {
      peekerr(QStringLiteral("MsgBox timingcb failed"));
    }
  }
  // The callback has already run, so it also sees the final tick. With a time-out of 5000 and an
  // interval of 2000, ticks near 2000 and 4000 return here and the one near 6000 closes the box.
  if (now < time_stop) return;
  // Does nothing more if timingcb has already closed the box, because report() then returns false.
  if (report(MSGBOX_CODE_TIMEOUT, QStringLiteral("timeout"))) done(MSGBOX_CODE_TIMEOUT);
}

void MsgBox::closeEvent(QCloseEvent* event) {
  event->accept();
  // After a result is reported, a further close event is only accepted.
  if (report(MSGBOX_CODE_CLOSE, QStringLiteral("close"))) done(MSGBOX_CODE_CLOSE);
}

void MsgBox::done(int r) {
  // QDialog::done() closes without a close event reaching closeEvent().
  if (report(MSGBOX_CODE_CLOSE, QStringLiteral("close"))) r = MSGBOX_CODE_CLOSE;
  // A direct done(5), or a reject(), is reported and closed with the close code. After a click or
  // time-out, report() returns false above and r keeps the code already reported.
  QMessageBox::done(r);
}

// Small services of the main window that the workflows use: message boxes,
// the status bar, the busy spinner and the environment report.

#include "mainwin/mainwin.h"

#include "base/env.h"
#include "qtx/msgbtn.h"
#include "qtx/spinner.h"
#include "qtx/task.h"
#include "qtx/utils.h"

#include <QStatusBar>

#include <chrono>
#include <thread>

// Gives the workflows their message boxes, status texts, loading spinner and a readable JSON dump.
// The box helpers differ in mode and buttons and meet in open_box; they show the box and return at
// once, so an answer arrives through the result callback and never as a return value. stop_loading
// ends the window's spinner either directly or through a worker task that waits out the minimum
// time. pobj turns a JSON value into indented text by way of the recursive pretty.
MsgBox* MainWin::open_msgbox(const QString& msg, MsgBoxOptions options) {
  // The box belongs to the window and deletes itself when it closes.
  auto* box = new MsgBox(msgbox_mngr, msg, QString(), {MBB_OK}, std::move(options));
  box->show();
  return box;
}

namespace {

MsgBoxOptions box_options(const char* mode, int timeout_ms, MsgBoxResultCb resultcb) {
  MsgBoxOptions o;
  o.mode = QString::fromLatin1(mode);
  // Zero or a negative time leaves the option's timeout unset, so callers pass 0 for a box without
  // a time limit of their own.
  if (timeout_ms > 0) o.timeout = timeout_ms;
  o.resultcb = std::move(resultcb);
  return o;
}

}  // namespace

static MsgBox* open_box(WindowModalManager* mngr, const QString& msg, const std::optional<QString>& heading,
                        std::vector<MsgBtn> btns, MsgBoxOptions o) {
  auto* box = new MsgBox(mngr, msg, heading.value_or(QString()), btns, std::move(o));
  box->show();
  return box;
}

MsgBox* MainWin::open_infobox(const QString& msg, std::optional<QString> heading, int timeout_ms,
                              MsgBoxResultCb resultcb) {
  return open_box(msgbox_mngr, msg, heading, {MBB_OK}, box_options(MB_INFO, timeout_ms, std::move(resultcb)));
}

MsgBox* MainWin::open_errbox(const QString& msg, std::optional<QString> heading, int timeout_ms,
                             MsgBoxResultCb resultcb) {
  return open_box(msgbox_mngr, msg, heading, {MBB_OK}, box_options(MB_ALERT, timeout_ms, std::move(resultcb)));
}

MsgBox* MainWin::open_warnbox(const QString& msg, std::optional<QString> heading, int timeout_ms,
                              MsgBoxResultCb resultcb) {
  return open_box(msgbox_mngr, msg, heading, {MBB_OK}, box_options(MB_WARN, timeout_ms, std::move(resultcb)));
}

MsgBox* MainWin::open_quesbox(const QString& msg, std::optional<QString> heading, MsgBoxResultCb resultcb) {
  // The time is fixed at 0: a question gets no timeout from here, and the callback has to tell
  // confirm from cancel.
  return open_box(msgbox_mngr, msg, heading, {MBB_CONFIRM, MBB_CANCEL}, box_options(MB_QUES, 0, std::move(resultcb)));
}

// With a timeout of 0 Qt keeps the message until the next one replaces or clears it.
void MainWin::status_msg(const QString& msg, int timeout_ms) { statusBar()->showMessage(msg, timeout_ms); }

Spinner* MainWin::create_loading(QWidget* parent, bool bigmode) {
  SpinnerOptions o;
  o.lines = 16;
  // The big mode only lengthens the lines; radius, speed and the rest are shared.
  o.line_length = bigmode ? 40 : 24;
  o.line_width = 8;
  o.fade = 24.0;
  o.radius = 36;
  o.rps = 2;
  o.opacity = 24.0;
  o.roundness = 80.0;
  return new Spinner(parent, o);
}

// The spinner stays up at least `delay` seconds, so a quick read still shows
// that something happened; the wait runs on the worker pool, never here.
void MainWin::stop_loading(double delay) {
  // `running` is the clock reading at the start, zero or less while the spinner is idle, so a
  // second stop does nothing.
  if (!loading || loading->running <= 0) return;
  const double shown = loading->clock() - loading->running;
  if (shown >= delay) {
    loading->stop();
    return;
  }
  // With a delay of 0.5 s and 0.2 s already shown, the worker sleeps the remaining 0.3 s.
  const auto rest = std::chrono::duration<double>(delay - shown);
  // The spinner may be destroyed during the wait; the QPointer then turns null and the callback
  // leaves it alone.
  QPointer<Spinner> spinner = loading;
  auto* task = new SimpTask(
      [rest] {
        std::this_thread::sleep_for(rest);
        return QVariant();
      },
      [spinner](const QVariant&) {
        if (spinner) spinner->stop();
      },
      {}, this);
  task->start();
}

namespace {

// Appends to `out` from the current position: the caller has already written the indent and the
// key, so an opening bracket lands on that same line.
void pretty(const JsonConf::json& v, int level, QString& out) {
  const QString pad(4 * (level + 1), QLatin1Char(' '));
  const QString endpad(4 * level, QLatin1Char(' '));
  auto scalar = [](const JsonConf::json& s) {
    // Text that is not valid UTF-8 gets replacement characters; the strict handler would throw and
    // lose the whole dump.
    return QString::fromStdString(s.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  };
  if (v.is_object() && !v.empty()) {
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    // Short maps that fit the width stay on one line.
    const QString flat = scalar(v);
    // The indent counts against the width: at level 2 a map may take 352 characters before it is
    // split.
    if (flat.size() + 4 * level <= 360) {
      out += flat;
      return;
    }
    out += QStringLiteral("{\n");
    for (size_t i = 0; i < keys.size(); ++i) {
      // The key goes through the JSON dump too, which quotes and escapes it.
      out += pad + scalar(JsonConf::json(keys[i])) + QStringLiteral(": ");
      pretty(v.at(keys[i]), level + 1, out);
      out += (i + 1 < keys.size() ? QStringLiteral(",\n") : QStringLiteral("\n"));
    }
    out += endpad + QLatin1Char('}');
  } else if (v.is_array() && !v.empty()) {
    const QString flat = scalar(v);
    if (flat.size() + 4 * level <= 360) {
      out += flat;
      return;
    }
    out += QStringLiteral("[\n");
    for (size_t i = 0; i < v.size(); ++i) {
      out += pad;
      pretty(v[i], level + 1, out);
      out += (i + 1 < v.size() ? QStringLiteral(",\n") : QStringLiteral("\n"));
    }
    out += endpad + QLatin1Char(']');
  } else {
    // Plain values end up here, and so do empty maps and arrays, which print as {} and [].
    out += scalar(v);
  }
}

}  // namespace

QString MainWin::pobj(const JsonConf::json& value, bool sort) {
  QString out;
  if (sort) {
    // The unordered flavour keeps its keys sorted at every level.
    const auto sorted = JsonConf::json::parse(nlohmann::json(value).dump());
    // The parsed copy took its keys in sorted order, so the same printer serves both cases.
    pretty(sorted, 0, out);
    return out;
  }
  pretty(value, 0, out);
  return out;
}

void MainWin::app_info() const { report_env_info(); }

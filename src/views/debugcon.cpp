/*
 * Runs JavaScript typed into an entry in a QJSEngine on the GUI thread and prints the outcome in a
 * read-only text area. Enter records the text and emits signal_pick_text; execute_command handles
 * the console's own words itself, strips a trailing ?, ! or #, passes the rest to evaluate and
 * prints the result as that suffix asks. The entry edits the history list through a pointer, so
 * whoever supplied the list sees the changes at once. open_for keeps one console per window in a
 * static map and loads and saves the history when the caller brings none.
 */
#include "views/debugcon.h"

#include "base/debug.h"
#include "base/dumper.h"
#include "base/env.h"
#include "qtx/res.h"
#include "utils/safefile.h"

#include <QFile>
#include <QHash>
#include <QJSValueIterator>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScrollBar>
#include <QSet>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// ---- history entry ----

HistoryLineEdit::HistoryLineEdit(QStringList* hist, QWidget* parent)
    : QLineEdit(parent), hist(hist), histidx(int(hist->size())) {
  setStyleSheet(QStringLiteral("QLineEdit{background:#333;color:#fff;padding:4px 8px;}"));
}

void HistoryLineEdit::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const int len = int(hist->size());
  if (key == Qt::Key_Up) {
    if (len > 0 && histidx > 0) {
      // The index may lie past the end if the shared list has shrunk elsewhere: with 3 entries and
      // index 5 this gives 2, the newest.
      histidx = std::min(histidx, len) - 1;
      setText(hist->at(histidx));
    }
  } else if (key == Qt::Key_Down) {
    // An index equal to the length stands for the blank line after the newest entry: with 3
    // entries, Down from index 2 goes to 3 and empties the field.
    if (histidx < len) {
      ++histidx;
      setText(histidx < len ? hist->at(histidx) : QString());
    }
  } else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !text().trimmed().isEmpty()) {
    // Recorded before it runs: a command that closes the console (whose
    // close writes the history file) is in the file too.
    const QString cmd = text();
    // A command equal to the newest entry is not stored again; an older duplicate stays where it
    // is.
    if (hist->isEmpty() || hist->last() != cmd) hist->append(cmd);
    while (hist->size() > max_history) hist->removeFirst();
    histidx = int(hist->size());
    clear();
    Q_EMIT signal_pick_text(cmd);
  }
  QLineEdit::keyPressEvent(event);
}

// ---- pretty formatter ----

namespace {

// The JSON dump does the escaping of quotes, backslashes and control characters. Characters
// outside ASCII stay readable, and the replace handler keeps invalid UTF-8 from throwing.
QString quoted(const QString& s) {
  const std::string j = nlohmann::json(s.toStdString()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return QString::fromStdString(j);
}

// Dates, functions, errors, wrapped QObjects and the like count as scalars, so they print as one
// short text instead of being walked member by member.
bool is_container(const QJSValue& v) {
  return v.isArray() || (v.isObject() && !v.isQObject() && !v.isCallable() && !v.isError() && !v.isDate() &&
                         !v.isRegExp() && !v.isVariant() && !v.isQMetaObject());
}

struct Member {
  QString key;
  QJSValue value;
};

// Array elements get an empty key, and a hole in an array comes out as undefined. Objects keep the
// iterator's order.
std::vector<Member> members_of(const QJSValue& v) {
  std::vector<Member> out;
  if (v.isArray()) {
    const int n = v.property(QStringLiteral("length")).toInt();
    for (int i = 0; i < n; ++i) out.push_back({{}, v.property(quint32(i))});
    return out;
  }
  QJSValueIterator it(v);
  while (it.hasNext()) {
    it.next();
    out.push_back({it.name(), it.value()});
  }
  return out;
}

// Bounds the recursion for values that are deep without being cyclic. Depths 0 to 16 are expanded,
// anything deeper prints as "...".
constexpr int MAX_DEPTH = 16;

class Pretty {
 public:
  Pretty(int indent, int width) : indent_(indent), width_(width) {}

  QString flat(const QJSValue& v, int depth) {
    if (!is_container(v)) return scalar(v);
    if (depth > MAX_DEPTH || on_path(v)) return QStringLiteral("...");
    // Pushed for the time its members are visited and popped after, so an object that appears
    // twice side by side is printed twice and only a real cycle ends in "...".
    path_.push_back(v);
    QStringList parts;
    for (const Member& m : members_of(v)) {
      const QString val = flat(m.value, depth + 1);
      parts.append(v.isArray() ? val : quoted(m.key) + QStringLiteral(": ") + val);
    }
    path_.pop_back();
    return v.isArray() ? QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']')
                       : QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
  }

  // One line when the value fits in the width from `column`, else one
  // member per line, indented one step deeper.
  QString layout(const QJSValue& v, int column, int depth) {
    const QString one = flat(v, depth);
    if (!is_container(v) || column + one.size() <= width_ || depth > MAX_DEPTH || on_path(v)) return one;
    const std::vector<Member> ms = members_of(v);
    // An empty container has nothing to break over lines, even where it passes the width.
    if (ms.empty()) return one;
    path_.push_back(v);
    const QString pad(column + indent_, QLatin1Char(' '));
    QStringList lines;
    for (const Member& m : ms) {
      const QString head = v.isArray() ? QString() : quoted(m.key) + QStringLiteral(": ");
      // A member's column includes its key, so nested lines align under the value, not under the
      // key. With column 0, indent 4 and key "ab", the head takes 6 characters and the value
      // starts at column 10; if it breaks, its own members stand at 14 and its closing bracket at
      // 10.
      lines.append(pad + head + layout(m.value, int(pad.size() + head.size()), depth + 1));
    }
    path_.pop_back();
    const QString close(column, QLatin1Char(' '));
    const QChar open = v.isArray() ? QLatin1Char('[') : QLatin1Char('{');
    const QChar end = v.isArray() ? QLatin1Char(']') : QLatin1Char('}');
    return open + QLatin1Char('\n') + lines.join(QStringLiteral(",\n")) + QLatin1Char('\n') + close + end;
  }

 private:
  static QString scalar(const QJSValue& v) {
    if (v.isString()) return quoted(v.toString());
    if (v.isUndefined()) return QStringLiteral("undefined");
    if (v.isNull()) return QStringLiteral("null");
    if (v.isCallable()) return QStringLiteral("<function>");
    return v.toString();
  }
  bool on_path(const QJSValue& v) const {
    // Strict equality compares objects by identity, so an equal but separate object is not taken
    // for a cycle.
    return std::any_of(path_.begin(), path_.end(), [&](const QJSValue& p) { return p.strictlyEquals(v); });
  }
  int indent_;
  int width_;
  std::vector<QJSValue> path_;  // containers being laid out, to stop at cycles
};

}  // namespace

QString pretty_text(const QJSValue& value, int indent, int width) {
  Pretty p(indent, width);
  return p.layout(value, 0, 0);
}

// ---- history file ----

QString history_json(const QStringList& hist) {
  // Joined by hand since a compact dump of a whole array puts no space after its commas. An empty
  // list gives [].
  QStringList parts;
  for (const QString& cmd : hist) {
    const std::string j =
        nlohmann::json(cmd.toStdString()).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    parts.append(QString::fromStdString(j));
  }
  return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QStringList parse_history(const QByteArray& raw, QString* error) {
  QStringList out;
  // The returned list is still empty at each use, as all the checks come before the loop that
  // fills it.
  const auto fail = [&](const QString& why) {
    if (error) *error = why;
    return out;
  };
  if (const QString deep = utils::json_depth_error(raw); !deep.isEmpty()) return fail(deep);
  // With exceptions turned off, malformed input comes back as a discarded value instead of a
  // throw.
  const auto doc = nlohmann::ordered_json::parse(raw.begin(), raw.end(), nullptr, false);
  if (doc.is_discarded()) return fail(QStringLiteral("not valid JSON"));
  if (!doc.is_array()) return fail(QStringLiteral("not a JSON array"));
  for (const auto& e : doc) {
    if (e.is_string()) out.append(QString::fromStdString(e.get<std::string>()));
  }
  return out;
}

QStringList load_history(const QString& path) {
  const utils::FileRead file = utils::read_regular_file(path, utils::SZB_SETTINGS_MAX);
  if (!file.exists) return {};
  QString error = file.error;
  // The error starts as that of the read, and parse_history sets it when the content is bad, so
  // one check below covers both.
  QStringList hist = file.ok() ? parse_history(file.data, &error) : QStringList();
  if (!error.isEmpty()) peekwarn(QStringLiteral("debug console history %1 not read: %2").arg(path, error));
  return hist;
}

bool save_history(const QString& path, const QStringList& hist) {
  if (path.isEmpty()) return false;
  // QSaveFile writes to a temporary file and puts it in place at commit, so a failed write leaves
  // the previous history intact and makes commit return false.
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(history_json(hist).toUtf8());
  return f.commit();
}

// ---- console ----

namespace {

// The QPointer turns null when a console is deleted by other means; of() then returns null and
// open_for builds a new one.
QHash<QWidget*, QPointer<DebugCon>>& consoles() {
  static QHash<QWidget*, QPointer<DebugCon>> map;
  return map;
}

// Walks the prototype chain, so inherited and non-enumerable names are listed too. Object(v) wraps
// primitives: a string yields the methods of String. Null and undefined yield an empty list.
const char* const NAMES_FN =
    "(function (v) {"
    "  var names = [];"
    "  if (v === null || v === undefined) return names;"
    "  for (var o = Object(v); o !== null; o = Object.getPrototypeOf(o))"
    "    Object.getOwnPropertyNames(o).forEach(function (k) {"
    "      if (names.indexOf(k) < 0) names.push(k);"
    "    });"
    "  return names;"
    "})";

}  // namespace

DebugCon::DebugCon(QWidget* parent, const DebugVars& vars_, QStringList* hist, int w, int h, int font_pt,
                   const QString& title, bool topmost, CloseCb closecb_)
    : QDialog(parent), vars(vars_), closecb(std::move(closecb_)) {
  setWindowTitle(title.isEmpty() ? QStringLiteral("DebugCon") : title);
  Qt::WindowFlags flags =
      Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint;
  if (topmost) flags |= Qt::WindowStaysOnTopHint;
  setWindowFlags(flags);
  resize(w, h);
  setStyleSheet(QStringLiteral("DebugCon{background:#222;}"));

  output_area = new QPlainTextEdit(this);
  output_area->setObjectName(QStringLiteral("output_area"));
  output_area->setReadOnly(true);
  // Past this count the oldest paragraphs are dropped from the top, which bounds the memory of a
  // long session.
  output_area->setMaximumBlockCount(MAX_PARAGRAPHS);
  output_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  output_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  output_area->setStyleSheet(
      QStringLiteral("QPlainTextEdit{background:#111;color:#fff;padding:4px 8px;}"
                     "QScrollBar:vertical{width:20px;}QScrollBar:horizontal{height:20px;}"));

  // The entry keeps this pointer and reads the list at each key, so a list given by the caller
  // must outlive the console.
  input_line = new HistoryLineEdit(hist ? hist : &own_hist_, this);
  input_line->setObjectName(QStringLiteral("input_line"));
  input_line->setPlaceholderText(QStringLiteral("輸入 Debug 命令，按 Enter 執行 ..."));
  if (font_pt > 0) {
    output_area->setFont(fontset[font_pt]);
    input_line->setFont(fontset[font_pt]);
  }

  auto* lay = new QVBoxLayout(this);
  lay->addWidget(output_area, 1);
  lay->addWidget(input_line);
  setFocusProxy(input_line);

  // The objects stay the application's: the engine must never collect them.
  QJSEngine::setObjectOwnership(&pretty_, QJSEngine::CppOwnership);
  QJSValue global = engine_.globalObject();
  global.setProperty(QStringLiteral("__pretty"), engine_.newQObject(&pretty_));
  engine_.evaluate(QStringLiteral("function p(v) { return __pretty.format(v); }"));
  for (auto it = vars.cbegin(); it != vars.cend(); ++it) {
    // A null object gets no global at all; a command naming it fails with a reference error.
    if (!it.value()) continue;
    QJSEngine::setObjectOwnership(it.value(), QJSEngine::CppOwnership);
    global.setProperty(it.key(), engine_.newQObject(it.value()));
  }
  // Held as a value outside the global object, so a command cannot replace it by assigning a name.
  names_fn_ = engine_.evaluate(QString::fromLatin1(NAMES_FN));

  connect(input_line, &HistoryLineEdit::signal_pick_text, this, &DebugCon::execute_command);
}

DebugCon::~DebugCon() = default;

DebugCon* DebugCon::of(QWidget* win) { return consoles().value(win).data(); }

DebugCon* DebugCon::open_for(QWidget* win, QObject* meas, QStringList* hist, CloseCb closecb) {
  DebugCon* con = of(win);
  if (!con) {
    DebugVars vars{{QStringLiteral("w"), win}, {QStringLiteral("meas"), meas}};
    // A caller's own callback takes the place of this saving, and a caller's own list is left to
    // its owner.
    if (!closecb && !hist) {
      const QString path = env().PATH_DEBUG_CMDS;
      closecb = [path](DebugCon* c) { save_history(path, *c->input_line->hist); };
    }
    const bool own = !hist;
    con = new DebugCon(nullptr, vars, hist, 800, 600, 12, QStringLiteral("Debug Console"), false, std::move(closecb));
    if (own) {
      *con->input_line->hist = load_history(env().PATH_DEBUG_CMDS);
      // The entry was built while the list was still empty, so the index is moved to the end by
      // hand; otherwise Up would find nothing to recall.
      con->input_line->histidx = int(con->input_line->hist->size());
    }
    // The connection below has the console as its context: if the console goes first, the
    // connection goes with it and nothing is deleted twice. By the time the signal arrives the
    // window is being destroyed, so its pointer serves just as a key.
    consoles().insert(win, con);
    // A window of its own, yet it goes with the window it serves.
    QObject::connect(win, &QObject::destroyed, con, [win, con] {
      consoles().remove(win);
      delete con;
    });
    con->show();
    return con;
  }
  con->show();
  con->raise();
  con->activateWindow();
  return con;
}

void DebugCon::write(const QString& text, const char* color) {
  QTextCharFormat fmt;
  fmt.setForeground(QColor(QString::fromLatin1(color)));
  // A cursor of its own leaves the user's selection in the text area alone. It does not scroll
  // either; execute_command does that once the output is complete.
  QTextCursor cur(output_area->document());
  cur.movePosition(QTextCursor::End);
  cur.insertText(text, fmt);
}

namespace {

// Interrupts a command that runs longer than its time: the engine runs on
// the GUI thread, which also drives the tool link.
class Watchdog {
 public:
  Watchdog(QJSEngine* engine, int ms)
      : thread_([this, engine, ms] {
          std::unique_lock<std::mutex> lock(mutex_);
          // The predicate covers spurious wake-ups and a command that ends before the wait begins.
          // False means the time ran out with the command still going. Qt allows setInterrupted
          // from another thread.
          if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; })) {
            engine->setInterrupted(true);
          }
        }) {}
  ~Watchdog() {
    {
      // Set under the lock so that the change cannot slip in between the thread's check and its
      // wait, which would cost the full timeout.
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    // After the join the thread can no longer touch the engine.
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace

DebugCon::Outcome DebugCon::evaluate(const QString& code) {
  QStringList trace;
  QJSValue r;
  {
    // The inner scope ends the watchdog before the interrupted flag is read, so the flag cannot
    // change between the check and the reset.
    Watchdog dog(&engine_, max_run_ms);
    r = engine_.evaluate(code, QStringLiteral("<console>"), 1, &trace);
  }
  if (engine_.isInterrupted()) {
    // Without the reset the next command would be interrupted as well.
    engine_.setInterrupted(false);
    return {QJSValue(QStringLiteral("interrupted after %1 ms").arg(max_run_ms)), true};
  }
  // A thrown value that is not an Error object shows only in the trace.
  if (r.isError() || !trace.isEmpty()) return {r, true};
  return {r, false};
}

QStringList DebugCon::member_names(const QJSValue& value) {
  QStringList names;
  // Wrapped QObjects are listed from their meta-object, base classes included, plus the properties
  // set at run time. Everything else goes through the script function.
  if (QObject* obj = value.toQObject()) {
    const QMetaObject* mo = obj->metaObject();
    for (int i = 0; i < mo->propertyCount(); ++i) names.append(QString::fromLatin1(mo->property(i).name()));
    for (int i = 0; i < mo->methodCount(); ++i) {
      const QMetaMethod m = mo->method(i);
      if (m.access() != QMetaMethod::Private) names.append(QString::fromLatin1(m.name()));
    }
    for (const QByteArray& dyn : obj->dynamicPropertyNames()) names.append(QString::fromUtf8(dyn));
  } else {
    const QJSValue list = names_fn_.call({value});
    const int n = list.property(QStringLiteral("length")).toInt();
    for (int i = 0; i < n; ++i) names.append(list.property(quint32(i)).toString());
  }
  // Overloads share a name, since the meta-method's name carries no signature.
  names.removeDuplicates();
  names.sort();
  return names;
}

void DebugCon::execute_command(const QString& cmd) {
  write(QStringLiteral(">>> ") + cmd + QLatin1Char('\n'), CON_PROMPT_COLOR);
  const QString c = cmd.trimmed();
  if (c == QLatin1String("cls") || c == QLatin1String("clear")) {
    output_area->clear();
    return;
  }
  if (c == QLatin1String("quit") || c == QLatin1String("exit")) {
    close();
    return;
  }
  // Blank text, possible when called directly, has a null last character that matches no suffix.
  const QChar last = c.isEmpty() ? QChar() : c.back();
  const QString rest = c.left(c.size() - 1);
  const bool suffixed = last == QLatin1Char('?') || last == QLatin1Char('!') || last == QLatin1Char('#');
  // The suffix is cut off before evaluation. For a string abc, no suffix prints abc, ! prints it
  // in quotes, ? lists its member names and # prints just the blank lines; a failure is shown
  // whatever the suffix.
  const Outcome out = evaluate(suffixed ? rest : c);
  QString text;
  if (out.failed) text = QStringLiteral("錯誤: ") + out.value.toString();
  else if (last == QLatin1Char('?')) text = pretty_text(engine_.toScriptValue(member_names(out.value)));
  else if (last == QLatin1Char('!')) text = pretty_text(out.value);
  else if (last != QLatin1Char('#')) text = out.value.toString();
  write(text + QStringLiteral("\n\n"), out.failed ? CON_ERROR_COLOR : CON_TEXT_COLOR);
  QScrollBar* bar = output_area->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void DebugCon::done(int result) {
  // The base class hides the dialog and sets the result first, so the callback sees a closed
  // console.
  QDialog::done(result);
  if (!closecb) return;
  // Reached from Qt's event handling: a failing callback must not unwind
  // through it.
  try {
    closecb(this);
  } catch (...) {
    if (Dumper::default_logr) Dumper::default_logr->trace(QStringLiteral("DebugCon closecb 失敗"));
  }
}

void DebugCon::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The console is reused after closing, so the focus returns to the entry at each showing.
  input_line->setFocus();
}

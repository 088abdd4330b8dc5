#pragma once
// The developer's console: JavaScript commands evaluated against a few named
// objects of the running application, with a command history kept across runs.

#include <QDialog>
#include <QJSEngine>
#include <QJSValue>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QPlainTextEdit;

inline constexpr const char* CON_TEXT_COLOR = "#fff";
inline constexpr const char* CON_ERROR_COLOR = "#f40";
inline constexpr const char* CON_PROMPT_COLOR = "#ff0";

// The command entry. `hist` is the creator's list, changed in place.
class HistoryLineEdit final : public QLineEdit {
  Q_OBJECT
 public:
  static constexpr int max_history = 120;

  HistoryLineEdit(QStringList* hist, QWidget* parent = nullptr);

  QStringList* hist;
  int histidx = 0;

 Q_SIGNALS:
  void signal_pick_text(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// Lays a script value out as text: an indent of 4, lines up to `width`
// characters, object members in their own order.
QString pretty_text(const QJSValue& value, int indent = 4, int width = 360);

// `p` of the console: the pretty formatter as an object the script can call.
class PrettyFormatter : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  Q_INVOKABLE QString format(const QJSValue& value) const { return pretty_text(value); }
};

// The named objects the commands see. The console never owns them.
using DebugVars = QMap<QString, QObject*>;

// The history file: one JSON array of texts in one line, ", " between the
// elements, characters outside ASCII as \u escapes.
QString history_json(const QStringList& hist);
// The texts of a history file's content; elements that are not texts are
// left out. Not valid JSON, nested too deep or not an array: empty, with
// the reason in `error` when given.
QStringList parse_history(const QByteArray& raw, QString* error = nullptr);
// Missing, unreadable (not a regular file, above utils::SZB_SETTINGS_MAX)
// or not an array: empty, and a warning record says why (a missing file is
// no fault).
QStringList load_history(const QString& path);
// Replaces the file; false when it could not be written.
bool save_history(const QString& path, const QStringList& hist);

class DebugCon final : public QDialog {
  Q_OBJECT
 public:
  using CloseCb = std::function<void(DebugCon*)>;
  static constexpr int MAX_PARAGRAPHS = 1024;

  // `hist` null: the console keeps a list of its own. `font_pt` 0: the
  // default font. `title` empty: "DebugCon".
  DebugCon(QWidget* parent, const DebugVars& vars, QStringList* hist, int w = 800, int h = 600, int font_pt = 0,
           const QString& title = {}, bool topmost = false, CloseCb closecb = {});
  ~DebugCon() override;

  // The window's console: created at the first call, shown, raised and
  // activated at every call, deleted with the window. `w` is offered as "w",
  // `meas` as "meas". With `hist` the console edits that list (the window's,
  // changed in place) and `closecb` runs at every close; without, the history
  // is read from env().PATH_DEBUG_CMDS and written back there at every close.
  static DebugCon* open_for(QWidget* win, QObject* meas, QStringList* hist = nullptr, CloseCb closecb = {});
  // The console of `win` if it has one.
  static DebugCon* of(QWidget* win);

  void execute_command(const QString& cmd);

  QPlainTextEdit* output_area = nullptr;
  HistoryLineEdit* input_line = nullptr;
  DebugVars vars;
  CloseCb closecb;
  // A command running longer is interrupted and reported as failed.
  int max_run_ms = 10000;
  QJSEngine* engine() { return &engine_; }

 public Q_SLOTS:
  // Every way of closing the window ends here (close button, Escape, close()).
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void write(const QString& text, const char* color);
  struct Outcome {
    QJSValue value;  // the result, or what was thrown
    bool failed = false;
  };
  Outcome evaluate(const QString& code);
  QStringList member_names(const QJSValue& value);

  QStringList own_hist_;
  PrettyFormatter pretty_;
  QJSEngine engine_;  // after `pretty_`: gone before the objects it wraps
  QJSValue names_fn_;
};

#pragma once
// The small JSON settings file in which the main window remembers the
// operator's choices from one run to the next.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

class JsonConf final {
 public:
  JsonConf(const JsonConf&) = delete;
  JsonConf& operator=(const JsonConf&) = delete;
  using json = nlohmann::ordered_json;

  // Copies `defaults` into `data` and loads the file at once. An empty
  // `path` (the application temp folder was refused) keeps the object in
  // memory only: it never reads or writes a file.
  explicit JsonConf(QString path, json defaults = json::object());
  // Waits until the newest data handed to the background writer is on disk.
  ~JsonConf();

  QString path;
  json data = json::object();  // always an object
  bool autosave = true;        // while true, every keyed write saves at once
  QString fam;                 // current family name, empty until set

  // Keyed read; a key that is not there is a programming error and throws
  // nlohmann's out_of_range.
  const json& at(const QString& key) const;
  const json& operator[](const QString& key) const { return at(key); }
  // Keyed write: stores the value, then saves if `autosave` is on.
  void set(const QString& key, json value);
  bool contains(const QString& key) const;
  json get(const QString& key, const json& def = nullptr) const;

  // Typed reads: a value of another type counts as absent.
  std::optional<QString> get_text(const QString& key) const;
  std::optional<qint64> get_int(const QString& key) const;

  // Family keys: "<fam>_<key>".
  void set_fam(QString f) { fam = std::move(f); }
  QString famkey(const QString& key) const { return fam + QLatin1Char('_') + key; }
  json fget(const QString& key, const json& def = nullptr) const { return get(famkey(key), def); }
  void fset(const QString& key, json value) { set(famkey(key), std::move(value)); }
  std::optional<QString> fget_text(const QString& key) const { return get_text(famkey(key)); }

  // Reads the file and merges it over `data`. Returns false after printing
  // "failed to load jsonconf: {e}" when the file exists but cannot be used
  // (not valid JSON, nested deeper than utils::JSON_DEPTH_MAX, above
  // utils::SZB_SETTINGS_MAX, not a regular file); a missing or empty file
  // is no failure. Writes of the same file still on their way are waited
  // for first, so a load always sees the newest save.
  bool load();
  // Hands the whole of `data` to the background writer and returns at once
  // (true), without waiting for the disk: a save on every keystroke costs
  // the GUI thread only the serialising. The writer writes a sibling
  // temporary file, syncs it and renames it over the file, always with the
  // newest data handed to it, so the file on disk is at every moment either
  // the previous or a newer complete one, also when the program is killed.
  // A symbolic link in the file's place is replaced, never written through.
  // A failed write prints "failed to save jsonconf: {e}" and leaves the
  // previous file whole; the next save tries again. False without a
  // message when there is no path. The first save after a failed load first
  // keeps the unreadable file beside as "<file>.bad" (replacing an older
  // one) and says so.
  bool save();
  // Waits until everything saved so far is on disk; false when the last
  // write failed (or there is no path).
  bool flush();
  // Why the last load failed; empty when it did not.
  QString load_error;

  // The file's text: two-blank indent, pure ASCII with \u escapes, the
  // platform's line ends, no line end after the closing brace.
  static QByteArray dumps(const json& data);
  // Parses a file's text into a record to merge; an empty text is an empty
  // record. Throws on text that is not a JSON object.
  static json parse(const QByteArray& text);

 private:
  void keep_bad_file();
};

// The settings file's atomic replace, for the program's other files: writes
// `text` to a sibling temporary file, syncs it and renames it over `path`,
// so the name holds the old or the new whole file at every moment. Empty
// when written, else why not (the previous file is left whole).
QString write_file_atomic(const QString& path, const QByteArray& text);

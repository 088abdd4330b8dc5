#pragma once
// Reading the program's own files without trusting them: only regular files,
// opened without blocking (a FIFO or a device in their place must not hang
// or flood the start), and never more than a given size. Writing them only
// into folders of this user, as regular files of this user, owner-only.

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

namespace utils {

// Size limits of the files read at start.
inline constexpr qsizetype SZB_SETTINGS_MAX = 1024 * 1024;  // settings and console history
inline constexpr qsizetype SZB_CATALOGUE_MAX = 1024 * 1024;
inline constexpr qsizetype SZB_DEPLOY_MAX = 1024 * 1024;
// Deepest nesting of arrays and objects accepted in a JSON file; the files
// of this program need three levels.
inline constexpr int JSON_DEPTH_MAX = 64;

struct FileRead {
  bool exists = false;  // false: nothing by that name (no error)
  QByteArray data;
  QString error;  // empty when the file was read whole
  bool ok() const { return error.isEmpty(); }
};

// Reads `path` whole. Refuses anything that is not a regular file (after
// following symbolic links) and a file above `max_bytes`, with a message
// that says why (and names the limit).
FileRead read_regular_file(const QString& path, qsizetype max_bytes);

// "1 MiB (1048576 bytes)": a limit as the messages name it.
QString size_limit_text(qsizetype bytes);

// Empty when the JSON text nests arrays and objects at most `max_depth`
// deep, else a message saying so. Strings are skipped, so brackets inside
// them do not count. Linear and without recursion, so that it can run
// before a parser that would recurse once per level.
QString json_depth_error(QByteArrayView text, int max_depth = JSON_DEPTH_MAX);

// Makes `path` a folder that only this user may use: created owner-only
// (0700 on Unix) when missing, tightened to owner-only when it is looser.
// Empty when done; else why it cannot be used ("it is a symbolic link", "it
// belongs to another user", "it is not a folder", or the system's error).
// Its parent must exist.
QString private_dir_error(const QString& path);
// private_dir_error for `root` and then for each level of the relative path
// `sub` below it (created as needed); empty when all of them can be used,
// else the first refused folder and why.
QString private_dirs_error(const QString& root, const QString& sub);

// Opens `file` (not open yet) on `path` for writing (`mode` holds WriteOnly
// or ReadWrite, and Append or Truncate as wanted). A missing file is created
// owner-only (0600 on Unix). The name is refused, untouched, when it is a
// symbolic link (never followed), not a regular file (a FIFO is not waited
// for) or a file of another user; a looser mode of our own file is
// tightened to owner-only. Truncate empties the file only after these
// checks. False with the reason in `error`.
bool open_private_file(QFile& file, const QString& path, QIODevice::OpenMode mode, QString* error = nullptr);

}  // namespace utils

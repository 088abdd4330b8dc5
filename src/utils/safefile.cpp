/*
 * Guards the reading and writing of files and the making of folders that belong to the program.
 * The Unix half opens a file first and then judges the open descriptor with fstat, so that the
 * checks hold for the very file that is read or written; the other half asks QFileInfo about the
 * path. Both halves define the same three functions, while private_dirs_error and json_depth_error
 * are common to both. Refusals come back as text, and an empty text means success.
 */
#include "utils/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#endif

namespace utils {

// Uses the largest unit that divides the size without a remainder: 2048 gives "2 KiB (2048
// bytes)", while 1536 leaves 512 over and stays "1536 bytes".
QString size_limit_text(qsizetype bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
    return QStringLiteral("%1 MiB (%2 bytes)").arg(bytes / (1024 * 1024)).arg(bytes);
  if (bytes >= 1024 && bytes % 1024 == 0) return QStringLiteral("%1 KiB (%2 bytes)").arg(bytes / 1024).arg(bytes);
  return QStringLiteral("%1 bytes").arg(bytes);
}

namespace {

QString too_big(qsizetype max_bytes) {
  return QStringLiteral("the file is larger than the limit of %1").arg(size_limit_text(max_bytes));
}

}  // namespace

#ifdef Q_OS_UNIX

namespace {

// strerror answers in the encoding of the locale, hence the conversion from local 8-bit.
QString errno_text(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// Called only after S_ISREG has failed, so the last line covers the types not named above it.
QString kind_text(mode_t m) {
  if (S_ISFIFO(m)) return QStringLiteral("a FIFO");
  if (S_ISCHR(m) || S_ISBLK(m)) return QStringLiteral("a device");
  if (S_ISSOCK(m)) return QStringLiteral("a socket");
  if (S_ISDIR(m)) return QStringLiteral("a folder");
  return QStringLiteral("not a regular file");
}

}  // namespace

QString private_dir_error(const QString& path) {
  if (path.isEmpty()) return QStringLiteral("no folder named");
  const QByteArray p = QFile::encodeName(path);
  // An existing name is no failure here; the checks below decide whether it can be used. Trying
  // mkdir without asking first leaves no gap between a test and the creation.
  if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) return errno_text(errno);
  struct stat st {};
  // lstat describes a link itself, so even a link to a usable folder is caught.
  if (::lstat(p.constData(), &st) != 0) return errno_text(errno);
  if (S_ISLNK(st.st_mode)) return QStringLiteral("it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return QStringLiteral("it is not a folder");
  // Ownership comes before the mode, so that root does not change the mode of someone else's
  // folder.
  if (st.st_uid != ::geteuid()) return QStringLiteral("it belongs to another user");
  // 0077 covers the group and other bits: 0755 leaves 0055 and is tightened, 0700 leaves 0 and
  // needs no chmod.
  if ((st.st_mode & 0077) != 0 && ::chmod(p.constData(), 0700) != 0)
    return QStringLiteral("cannot make it owner-only: ") + errno_text(errno);
  return {};
}

bool open_private_file(QFile& file, const QString& path, QIODevice::OpenMode mode, QString* error) {
  const auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (path.isEmpty()) return fail(QStringLiteral("no file named"));
  const QByteArray p = QFile::encodeName(path);
  // O_TRUNC is left out because it would empty the file before its owner is known; ftruncate does
  // that further down. O_CLOEXEC keeps the descriptor out of programs started later.
  int flags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // ReadWrite contains the ReadOnly bit, WriteOnly does not.
  flags |= mode.testFlag(QIODevice::ReadOnly) ? O_RDWR : O_WRONLY;
  if (mode.testFlag(QIODevice::Append)) flags |= O_APPEND;
  const int fd = ::open(p.constData(), flags, 0600);
  if (fd < 0) {
    // Saved at once, since the lstat below may overwrite errno.
    const int e = errno;
    struct stat st {};
    // ELOOP: the name is a link; ENXIO: a FIFO without a reader.
    if (::lstat(p.constData(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return fail(QStringLiteral("refused: it is a symbolic link"));
      if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("refused: it is %1, not a regular file").arg(kind_text(st.st_mode)));
    }
    return fail(QStringLiteral("cannot open: ") + errno_text(e));
  }
  // Every refusal after the open goes through here, or the descriptor would leak. The caller
  // builds `why` before close runs, so the errno in it is still that of the failed call.
  const auto close_fail = [&](const QString& why) {
    ::close(fd);
    return fail(why);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return close_fail(QStringLiteral("cannot read its type: ") + errno_text(errno));
  if (!S_ISREG(st.st_mode))
    return close_fail(QStringLiteral("refused: it is %1, not a regular file").arg(kind_text(st.st_mode)));
  if (st.st_uid != ::geteuid()) return close_fail(QStringLiteral("refused: it belongs to another user"));
  if ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0600) != 0)
    return close_fail(QStringLiteral("cannot make it owner-only: ") + errno_text(errno));
  // Writes to a regular file block as they should.
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    return close_fail(QStringLiteral("cannot open: ") + errno_text(errno));
  if (mode.testFlag(QIODevice::Truncate) && ::ftruncate(fd, 0) != 0)
    return close_fail(QStringLiteral("cannot empty it: ") + errno_text(errno));
  // Truncate is dropped because the file has been emptied already. With AutoCloseHandle `file`
  // owns the descriptor from here on and closes it.
  if (!file.open(fd, mode & ~QIODevice::Truncate, QFileDevice::AutoCloseHandle))
    return close_fail(QStringLiteral("cannot open: ") + file.errorString());
  return true;
}

FileRead read_regular_file(const QString& path, qsizetype max_bytes) {
  FileRead r;
  if (path.isEmpty()) return r;
  const QByteArray p = QFile::encodeName(path);
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(p.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    // A dangling link, or a folder on the way that is a file, counts as no file.
    if (e == ENOENT || e == ENOTDIR) return r;
    // Something has that name but cannot be opened, for instance for lack of permission; the
    // caller can tell this from a missing file.
    r.exists = true;
    r.error = QStringLiteral("cannot open: ") + errno_text(e);
    return r;
  }
  r.exists = true;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    r.error = QStringLiteral("cannot read its type: ") + errno_text(errno);
  } else if (!S_ISREG(st.st_mode)) {
    r.error = QStringLiteral("refused: it is %1, not a regular file").arg(kind_text(st.st_mode));
  } else if (st.st_size > max_bytes) {
    r.error = too_big(max_bytes);
  } else {
    // The size may change while reading: never more than one byte past the limit.
    QByteArray buf(qsizetype(st.st_size) + 1, '\0');
    qsizetype got = 0;
    // The spare byte lets a further read find the end: 100 bytes fill 100 of 101, and the next
    // read returns 0. For a file that grows, the buffer doubles up to the limit plus one: with a
    // limit of 1000 and a size of 600, 601 becomes 1001, and filling that ends the loop.
    for (;;) {
      if (got == buf.size()) {
        if (buf.size() > max_bytes) break;
        buf.resize(std::min<qsizetype>(buf.size() * 2, max_bytes + 1));
      }
      const ssize_t n = ::read(fd, buf.data() + got, size_t(buf.size() - got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        r.error = QStringLiteral("cannot read: ") + errno_text(errno);
        break;
      }
      if (n == 0) break;
      got += n;
    }
    if (r.error.isEmpty() && got > max_bytes) r.error = too_big(max_bytes);
    if (r.error.isEmpty()) {
      // Cuts off the zero filling behind the bytes really read.
      buf.truncate(got);
      r.data = std::move(buf);
    }
  }
  ::close(fd);
  return r;
}

#else

QString private_dir_error(const QString& path) {
  if (path.isEmpty()) return QStringLiteral("no folder named");
  const QFileInfo fi(path);
  // Asked before exists(), which follows the link and is false for a dangling one.
  if (fi.isSymLink()) return QStringLiteral("it is a symbolic link");
  if (!fi.exists() && !QDir().mkdir(path)) return QStringLiteral("cannot create it");
  // A new QFileInfo, because `fi` may have cached its answer from before the mkdir.
  if (!QFileInfo(path).isDir()) return QStringLiteral("it is not a folder");
  return {};
}

bool open_private_file(QFile& file, const QString& path, QIODevice::OpenMode mode, QString* error) {
  const auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (path.isEmpty()) return fail(QStringLiteral("no file named"));
  const QFileInfo fi(path);
  if (fi.isSymLink()) return fail(QStringLiteral("refused: it is a symbolic link"));
  if (fi.exists() && !fi.isFile()) return fail(QStringLiteral("refused: not a regular file"));
  file.setFileName(path);
  if (!file.open(mode)) return fail(QStringLiteral("cannot open: ") + file.errorString());
  return true;
}

FileRead read_regular_file(const QString& path, qsizetype max_bytes) {
  FileRead r;
  if (path.isEmpty()) return r;
  const QFileInfo fi(path);
  if (!fi.exists()) return r;
  r.exists = true;
  if (!fi.isFile()) {
    r.error = QStringLiteral("refused: not a regular file");
    return r;
  }
  if (fi.size() > max_bytes) {
    r.error = too_big(max_bytes);
    return r;
  }
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    r.error = QStringLiteral("cannot open: ") + f.errorString();
    return r;
  }
  // The one byte beyond the limit tells a file that grew after the size check from one that just
  // fits.
  r.data = f.read(max_bytes + 1);
  if (f.error() != QFileDevice::NoError) r.error = QStringLiteral("cannot read: ") + f.errorString();
  else if (r.data.size() > max_bytes) r.error = too_big(max_bytes);
  // A failed read hands out no partial content.
  if (!r.ok()) r.data.clear();
  return r;
}

#endif

QString private_dirs_error(const QString& root, const QString& sub) {
  QString at = root;
  QString why = private_dir_error(at);
  // cleanPath folds "a/../b" into "b", so a ".." that is left leads out of `root`, as in "../x",
  // and is refused. An empty `sub` checks `root` alone. The levels go from the top down, since
  // private_dir_error needs the parent to exist.
  for (const QString& level : QDir::cleanPath(sub).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    // Stops before `at` moves on, so that the message names the folder that was refused.
    if (!why.isEmpty()) break;
    if (level == QLatin1String(".") || level == QLatin1String(".."))
      return QStringLiteral("%1: not a folder name").arg(level);
    at = QDir(at).filePath(level);
    why = private_dir_error(at);
  }
  return why.isEmpty() ? QString() : QDir::toNativeSeparators(at) + QStringLiteral(": ") + why;
}

// Works on single bytes, which suits UTF-8: no byte of a multi-byte character equals a quote,
// backslash or bracket. [{"a":"]"}] reaches depth 2, so it passes with `max_depth` 2 and fails
// with 1.
QString json_depth_error(QByteArrayView text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;  // the escaped character cannot end the string
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return QStringLiteral("JSON nested deeper than %1 levels").arg(max_depth);
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;  // a stray closer is the parser's to report
    }
  }
  return {};
}

}  // namespace utils

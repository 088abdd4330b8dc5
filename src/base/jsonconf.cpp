#include "base/jsonconf.h"

#include "base/debug.h"
#include "utils/safefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#endif

namespace {

std::string key_of(const QString& key) { return key.toStdString(); }

void print_line(const QString& text) {
  const QByteArray u = text.toUtf8() + '\n';
  std::fwrite(u.constData(), 1, size_t(u.size()), stdout);
  std::fflush(stdout);
}

// Temporary files of the atomic replace: "<file>.tmp-<pid>".
QString tmp_prefix(const QString& path) { return path + QStringLiteral(".tmp-"); }

#ifdef Q_OS_UNIX

QString errno_text(const char* what, int e) {
  return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(e));
}

bool write_all(int fd, const QByteArray& text) {
  qsizetype done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Writes `text` to a fresh sibling file, syncs it and renames it over
// `path`. rename() replaces a symbolic link itself, never its target, and
// is atomic: at every moment the name holds the old or the new whole file.
QString replace_file(const QString& path, const QByteArray& text) {
  const QByteArray p = QFile::encodeName(path);
  const QByteArray tmp = QFile::encodeName(tmp_prefix(path) + QString::number(::getpid()));
  ::unlink(tmp.constData());  // left by a killed run whose pid was the same
  const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno_text("cannot create the temporary file", errno);
  QString err;
  if (!write_all(fd, text)) err = errno_text("cannot write the temporary file", errno);
  else if (::fsync(fd) != 0) err = errno_text("cannot sync the temporary file", errno);
  if (::close(fd) != 0 && err.isEmpty()) err = errno_text("cannot close the temporary file", errno);
  if (err.isEmpty() && ::rename(tmp.constData(), p.constData()) != 0)
    err = errno_text("cannot replace the file", errno);
  if (!err.isEmpty()) {
    ::unlink(tmp.constData());
    return err;
  }
  // The rename itself reaches the disk with the folder.
  const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
  if (const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

#else

QString replace_file(const QString& path, const QByteArray& text) {
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return f.errorString();
  if (f.write(text) != text.size()) {
    const QString err = f.errorString();
    f.cancelWriting();
    return err;
  }
  if (!f.commit()) return f.errorString();
  return {};
}

#endif

// The one background writer of the process: for each file it writes the
// newest text handed to it; texts superseded before their turn are skipped.
class ConfWriter {
 public:
  static ConfWriter& instance() {
    static ConfWriter w;
    return w;
  }
  ConfWriter(const ConfWriter&) = delete;
  ConfWriter& operator=(const ConfWriter&) = delete;

  void submit(const QString& path, QByteArray text) {
    const std::lock_guard<std::mutex> g(m_);
    File& f = files_[path];
    f.text = std::move(text);
    ++f.submitted;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    cv_.notify_all();
  }

  // Waits until the newest text of `path` is written; whether that worked.
  bool wait(const QString& path) {
    std::unique_lock<std::mutex> l(m_);
    const auto it = files_.find(path);
    if (it == files_.end()) return true;
    const File& f = it->second;
    cv_.wait(l, [&] { return f.written == f.submitted; });
    return f.ok;
  }

 private:
  ConfWriter() = default;
  ~ConfWriter() {
    {
      const std::lock_guard<std::mutex> g(m_);
      stop_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();  // writes what is still pending first
  }

  struct File {
    QByteArray text;
    quint64 submitted = 0;  // texts handed over
    quint64 taken = 0;      // the newest one taken for writing
    quint64 written = 0;    // the newest one whose write ended
    bool ok = true;         // how that write ended
  };

  void run() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      auto due =
          std::find_if(files_.begin(), files_.end(), [](const auto& e) { return e.second.taken < e.second.submitted; });
      if (due == files_.end()) {
        if (stop_) return;
        cv_.wait(l);
        continue;
      }
      const QString path = due->first;
      File& f = due->second;
      const QByteArray text = std::exchange(f.text, {});
      const quint64 gen = f.taken = f.submitted;
      l.unlock();
      const QString err = replace_file(path, text);
      if (!err.isEmpty()) print_line(QStringLiteral("failed to save jsonconf: ") + err);
      l.lock();
      f.written = gen;
      f.ok = err.isEmpty();
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::map<QString, File> files_;  // never erased: a few per process
  std::thread thread_;
  bool stop_ = false;
};

// Temporary files left by a killed run (older than a minute, so that a
// second instance's write in progress is not taken away).
void remove_stale_tmp_files(const QString& path) {
  const QFileInfo fi(path);
  const QString prefix = fi.fileName() + QStringLiteral(".tmp-");
  const QDateTime old = QDateTime::currentDateTime().addSecs(-60);
  const QFileInfoList left =
      QDir(fi.absolutePath()).entryInfoList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
  for (const QFileInfo& t : left)
    if (t.lastModified() < old) QFile::remove(t.filePath());
}

}  // namespace

QString write_file_atomic(const QString& path, const QByteArray& text) { return replace_file(path, text); }

JsonConf::JsonConf(QString p, json defaults) : path(std::move(p)) {
  if (defaults.is_object()) data = std::move(defaults);
  load();
  if (!path.isEmpty()) remove_stale_tmp_files(path);
}

JsonConf::~JsonConf() { flush(); }

const JsonConf::json& JsonConf::at(const QString& key) const { return data.at(key_of(key)); }

void JsonConf::set(const QString& key, json value) {
  data[key_of(key)] = std::move(value);
  if (autosave) save();
}

bool JsonConf::contains(const QString& key) const { return data.contains(key_of(key)); }

JsonConf::json JsonConf::get(const QString& key, const json& def) const {
  const auto it = data.find(key_of(key));
  return it == data.end() ? def : *it;
}

std::optional<QString> JsonConf::get_text(const QString& key) const {
  const auto it = data.find(key_of(key));
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get_ref<const std::string&>());
}

std::optional<qint64> JsonConf::get_int(const QString& key) const {
  const auto it = data.find(key_of(key));
  if (it == data.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<quint64>() > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
  return it->get<qint64>();
}

JsonConf::json JsonConf::parse(const QByteArray& text) {
  if (text.isEmpty()) return json::object();
  // The parser recurses once per level: refuse deep nesting before it runs.
  if (const QString deep = utils::json_depth_error(text); !deep.isEmpty()) throw std::runtime_error(deep.toStdString());
  json rec = json::parse(text.constData(), text.constData() + text.size());
  if (!rec.is_object()) throw std::runtime_error("the top level is not a JSON object");
  return rec;
}

bool JsonConf::load() {
  if (path.isEmpty()) return true;
  flush();
  load_error.clear();
  const utils::FileRead file = utils::read_regular_file(path, utils::SZB_SETTINGS_MAX);
  if (!file.exists) return true;
  json rec;
  try {
    if (!file.ok()) throw std::runtime_error(file.error.toStdString());
    rec = parse(file.data);
  } catch (const std::exception& e) {
    load_error = QString::fromUtf8(e.what());
    print_line(QStringLiteral("failed to load jsonconf: ") + load_error);
    return false;
  }
  // Keys already in data keep their place; new ones follow in file order.
  for (auto& [k, v] : rec.items()) data[k] = v;
  return true;
}

QByteArray JsonConf::dumps(const json& d) {
  // ensure_ascii: every non-ASCII character as \uXXXX, surrogate pairs
  // beyond the 16-bit range. Invalid UTF-8 is replaced rather than thrown.
  const std::string s = d.dump(2, ' ', true, json::error_handler_t::replace);
  QByteArray text(s.data(), qsizetype(s.size()));
#ifdef Q_OS_WIN
  text.replace("\n", "\r\n");
#endif
  return text;
}

bool JsonConf::save() {
  if (path.isEmpty()) return false;
  QByteArray text;
  try {
    text = dumps(data);
  } catch (const std::exception& e) {
    print_line(QStringLiteral("failed to save jsonconf: ") + QString::fromUtf8(e.what()));
    return false;
  }
  if (!load_error.isEmpty()) keep_bad_file();
  ConfWriter::instance().submit(path, std::move(text));
  return true;
}

bool JsonConf::flush() {
  if (path.isEmpty()) return false;
  return ConfWriter::instance().wait(path);
}

// The operator's unreadable file is not simply overwritten: it goes beside
// as "<file>.bad" (a rename: a link or a special file moves as it is).
void JsonConf::keep_bad_file() {
  const QString why = std::exchange(load_error, {});
  const QString bad = path + QStringLiteral(".bad");
  QFile::remove(bad);
  if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(bad).constData()) == 0)
    peekwarn(QStringLiteral("unreadable settings file (%1) kept as %2; a new one is written").arg(why, bad));
  else peekwarn(QStringLiteral("unreadable settings file (%1) could not be kept as %2; it is replaced").arg(why, bad));
}

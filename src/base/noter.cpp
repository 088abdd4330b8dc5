#include "base/noter.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <zlib.h>

#include "utils/utils.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define VANTOR_HAVE_CXXABI 1
#endif

using sys_clock = std::chrono::system_clock;

namespace {

LogLevel from_spd(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace:
    case spdlog::level::debug: return LogLevel::Debug;
    case spdlog::level::info: return LogLevel::Info;
    case spdlog::level::warn: return LogLevel::Warning;
    case spdlog::level::err: return LogLevel::Error;
    default: return LogLevel::Critical;
  }
}

spdlog::level::level_enum to_spd(LogLevel l) {
  switch (l) {
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warning: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
    case LogLevel::Critical: return spdlog::level::critical;
  }
  return spdlog::level::critical;
}

void report_stderr(const QString& what) noexcept {
  try {
    const QByteArray u = QStringLiteral("logging failed: %1\n").arg(what).toUtf8();
    std::fwrite(u.constData(), 1, size_t(u.size()), stderr);
    std::fflush(stderr);
  } catch (...) {
  }
}

qint64 to_msecs(sys_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
sys_clock::time_point from_msecs(qint64 ms) { return sys_clock::time_point(std::chrono::milliseconds(ms)); }
QDateTime local_time(sys_clock::time_point t) { return QDateTime::fromMSecsSinceEpoch(to_msecs(t)); }

const char* level_name_utf8(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Critical: return "CRITICAL";
  }
  return "CRITICAL";
}

QByteArrayView payload(const spdlog::details::log_msg& m) { return {m.payload.data(), qsizetype(m.payload.size())}; }

// Writes each record through our formatter, then a line feed, then flushes;
// during a pass the records are kept and written together at its end.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex>, public NoterPassSink {
 public:
  ConsoleSink(FILE* stream, std::shared_ptr<NoterFormatter> fmtr) : stream_(stream), fmtr_(std::move(fmtr)) {}
  ~ConsoleSink() override { write_out(held_); }

  void hold() noexcept override {
    const std::lock_guard<std::mutex> guard(mutex_);
    ++depth_;
  }
  void release() noexcept override {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (depth_ > 0 && --depth_ == 0) {
      write_out(held_);
      held_.resize(0);
    }
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& m) override {
    QByteArray& out = depth_ > 0 ? held_ : line_;
    if (depth_ == 0) line_.resize(0);
    fmtr_->format_utf8(out, from_spd(m.level), m.time, payload(m));
    out.append('\n');
    if (depth_ == 0) {
      write_out(line_);
    } else if (held_.size() >= SZB_HELD_MAX) {
      write_out(held_);
      held_.resize(0);
    }
  }
  void flush_() override { std::fflush(stream_); }

 private:
  void write_out(const QByteArray& bytes) noexcept {
    if (bytes.isEmpty()) return;
#ifdef Q_OS_UNIX
    // A line-buffered stream would write the lines of a pass one by one:
    // what stdio holds goes first, then the pass in one write.
    bool ok = std::fflush(stream_) == 0;
    for (qsizetype done = 0; ok && done < bytes.size();) {
      const ssize_t n = ::write(::fileno(stream_), bytes.constData() + done, size_t(bytes.size() - done));
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += n;
    }
#else
    const bool ok = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream_) == size_t(bytes.size()) &&
                    std::fflush(stream_) == 0;
#endif
    if (!ok && !failing_ && stream_ != stderr) report_stderr(QStringLiteral("cannot write to the console stream"));
    failing_ = !ok;
  }
  FILE* stream_;
  std::shared_ptr<NoterFormatter> fmtr_;
  QByteArray line_;  // reused for every record
  QByteArray held_;  // records of the pass in progress
  int depth_ = 0;
  bool failing_ = false;
};

// Hands records to the rotating file handler.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FileSink(std::shared_ptr<NoterRotatingFileHandler> h) : h_(std::move(h)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& m) override { h_->handle_utf8(from_spd(m.level), m.time, payload(m)); }
  void flush_() override {}

 private:
  std::shared_ptr<NoterRotatingFileHandler> h_;
};

// One "%(key)<flags><width><type>" field of a record layout.
struct FmtField {
  QString key;
  bool left = false;
  bool zero = false;
  int width = 0;
};

// Parses the field starting at fmt[i] == '%' followed by '('; returns the
// index after it, or -1 when it is not a well-formed field.
qsizetype parse_field(const QString& fmt, qsizetype i, FmtField& f) {
  const qsizetype close = fmt.indexOf(QLatin1Char(')'), i + 2);
  if (close < 0) return -1;
  f.key = fmt.mid(i + 2, close - i - 2);
  qsizetype j = close + 1;
  for (; j < fmt.size() && (fmt[j] == QLatin1Char('-') || fmt[j] == QLatin1Char('0')); ++j)
    (fmt[j] == QLatin1Char('-') ? f.left : f.zero) = true;
  for (; j < fmt.size() && fmt[j].isDigit(); ++j) f.width = f.width * 10 + fmt[j].digitValue();
  if (j >= fmt.size() || (fmt[j] != QLatin1Char('s') && fmt[j] != QLatin1Char('d'))) return -1;
  return j + 1;
}

QString pad_field(const QString& v, const FmtField& f) {
  if (v.size() >= f.width) return v;
  const QString fill(f.width - v.size(), f.zero && !f.left ? QLatin1Char('0') : QLatin1Char(' '));
  return f.left ? v + fill : fill + v;
}

}  // namespace

QString log_level_name(LogLevel level) { return QString::fromLatin1(level_name_utf8(level)); }

QString noter_strftime(const QString& patn, const QDateTime& t) {
  QString out;
  auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  for (qsizetype i = 0; i < patn.size(); ++i) {
    if (patn[i] != QLatin1Char('%') || i + 1 >= patn.size()) {
      out += patn[i];
      continue;
    }
    const QChar c = patn[++i];
    switch (c.toLatin1()) {
      case 'y': out += two(t.date().year() % 100); break;
      case 'Y': out += QStringLiteral("%1").arg(t.date().year(), 4, 10, QLatin1Char('0')); break;
      case 'm': out += two(t.date().month()); break;
      case 'd': out += two(t.date().day()); break;
      case 'H': out += two(t.time().hour()); break;
      case 'M': out += two(t.time().minute()); break;
      case 'S': out += two(t.time().second()); break;
      case '%': out += QLatin1Char('%'); break;
      default: out += QLatin1Char('%'); out += c;
    }
  }
  return out;
}

QString demangled_type_name(const std::type_info& type) {
  QString name = QString::fromUtf8(type.name());
#ifdef VANTOR_HAVE_CXXABI
  int status = 0;
  if (char* d = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status)) {
    if (status == 0) name = QString::fromUtf8(d);
    std::free(d);
  }
#endif
  // Drop namespaces, unless they sit inside template arguments.
  const qsizetype tpl = name.indexOf(QLatin1Char('<'));
  const qsizetype sep = name.lastIndexOf(QStringLiteral("::"), tpl < 0 ? -1 : tpl);
  return sep < 0 ? name : name.mid(sep + 2);
}

namespace {

using Part = NoterFormatter::Part;

// Parses `fmt` into its pieces; neighbouring text is merged into one piece.
std::vector<Part> parse_layout(const QString& fmt) {
  std::vector<Part> parts;
  auto add_text = [&parts](const QString& t) {
    if (parts.empty() || parts.back().kind != Part::Text) parts.push_back({});
    parts.back().text += t.toUtf8();
  };
  for (qsizetype i = 0; i < fmt.size();) {
    if (fmt[i] == QLatin1Char('%') && i + 1 < fmt.size() && fmt[i + 1] == QLatin1Char('%')) {
      add_text(QStringLiteral("%"));
      i += 2;
      continue;
    }
    FmtField f;
    const qsizetype next = (fmt[i] == QLatin1Char('%') && i + 1 < fmt.size() && fmt[i + 1] == QLatin1Char('('))
                               ? parse_field(fmt, i, f)
                               : -1;
    if (next < 0) {
      add_text(QString(fmt[i++]));
      continue;
    }
    static const std::pair<const char*, Part::Kind> keys[] = {{"asctime", Part::AscTime},
                                                              {"msecs", Part::Msecs},
                                                              {"levelname", Part::LevelName},
                                                              {"levelno", Part::LevelNo},
                                                              {"message", Part::Message}};
    const auto key =
        std::find_if(std::begin(keys), std::end(keys), [&f](const auto& k) { return f.key == QLatin1String(k.first); });
    if (key == std::end(keys)) {
      add_text(pad_field(fmt.mid(i, next - i), f));  // unknown field: kept as written
    } else {
      Part p;
      p.kind = key->second;
      p.left = f.left;
      p.zero = f.zero;
      p.width = f.width;
      parts.push_back(std::move(p));
    }
    i = next;
  }
  return parts;
}

// Appends `v`, `len` UTF-16 units long, padded to the width of `p`.
void append_padded(QByteArray& out, QByteArrayView v, qsizetype len, const Part& p) {
  const qsizetype fill = p.width - len;
  if (fill <= 0) {
    out.append(v);
    return;
  }
  const char c = p.zero && !p.left ? '0' : ' ';
  if (!p.left) out.append(fill, c);
  out.append(v);
  if (p.left) out.append(fill, c);
}

void append_number(QByteArray& out, long long v, const Part& p) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  append_padded(out, QByteArrayView(digits, end), end - digits, p);
}

bool is_ascii(QByteArrayView s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

NoterFormatter::NoterFormatter(QString f, QString df)
    : fmt(std::move(f)), datefmt(std::move(df)), parts_(parse_layout(fmt)) {
  uses_time_ = std::any_of(parts_.begin(), parts_.end(), [](const Part& p) { return p.kind == Part::AscTime; });
}

NoterFormatter::SecondText NoterFormatter::time_of_day(qint64 second) const {
  const std::lock_guard<std::mutex> guard(cache_lock_);
  if (!cache_.valid || cache_.second != second) {
    // The only local-time conversion: once per minute of records.
    const qint64 minute = utils::floor_div(second, qint64(60));
    if (!minute_valid_ || minute_ != minute) {
      const QDateTime local = QDateTime::fromMSecsSinceEpoch(minute * 60000);
      minute_fields_ = QDateTime(local.date(), local.time(), Qt::UTC);
      minute_ = minute;
      minute_valid_ = true;
    }
    const QString text = noter_strftime(datefmt, minute_fields_.addSecs(second - minute * 60));
    cache_ = {second, true, text.toUtf8(), text.size()};
  }
  return cache_;
}

void NoterFormatter::format_utf8(QByteArray& out, LogLevel level, sys_clock::time_point when,
                                 QByteArrayView msg) const {
  const qint64 ms = to_msecs(when);
  const qint64 second = utils::floor_div(ms, qint64(1000));
  const SecondText tod = uses_time_ ? time_of_day(second) : SecondText{};
  // Text that is not plain ASCII goes through QString once, so that any
  // malformed UTF-8 is replaced the same way as everywhere else in Qt.
  QByteArray normal;
  qsizetype msg_len = msg.size();
  if (!is_ascii(msg)) {
    const QString text = QString::fromUtf8(msg);
    normal = text.toUtf8();
    msg = normal;
    msg_len = text.size();
  }
  out.reserve(out.size() + msg.size() + 64);
  for (const Part& p : parts_) {
    switch (p.kind) {
      case Part::Text: out.append(p.text); break;
      case Part::AscTime: append_padded(out, tod.utf8, tod.width, p); break;
      case Part::Msecs: append_number(out, ms - second * 1000, p); break;
      case Part::LevelName: {
        const char* name = level_name_utf8(level);
        append_padded(out, name, qsizetype(std::strlen(name)), p);
        break;
      }
      case Part::LevelNo: append_number(out, int(level), p); break;
      case Part::Message: append_padded(out, msg, msg_len, p); break;
    }
  }
}

QString NoterFormatter::format(LogLevel level, sys_clock::time_point when, const QString& msg) const {
  QByteArray out;
  format_utf8(out, level, when, msg.toUtf8());
  return QString::fromUtf8(out);
}

void Base85Formatter::format_utf8(QByteArray& out, LogLevel level, sys_clock::time_point when,
                                  QByteArrayView msg) const {
  QByteArray plain;
  NoterFormatter::format_utf8(plain, level, when, msg);
  out.append(ascii85_encode(plain));
}

QByteArray ascii85_encode(const QByteArray& data) {
  QByteArray out;
  const qsizetype n = data.size();
  out.reserve(n / 4 * 5 + 5);
  for (qsizetype i = 0; i < n; i += 4) {
    const qsizetype len = std::min<qsizetype>(4, n - i);
    quint32 v = 0;
    for (qsizetype k = 0; k < 4; ++k) v = (v << 8) | (k < len ? quint8(data[i + k]) : 0u);
    if (len == 4 && v == 0) {
      out += 'z';
      continue;
    }
    char g[5];
    for (int k = 4; k >= 0; --k) {
      g[k] = char('!' + v % 85);
      v /= 85;
    }
    out.append(g, len + 1);  // a partial group keeps one character more than its bytes
  }
  return out;
}

Logger::Logger(std::shared_ptr<spdlog::logger> core, QString name, QString ext)
    : core_(std::move(core)), name_(std::move(name)), ext_(std::move(ext)) {}

void Logger::log(LogLevel level, const QString& msg) noexcept {
  try {
    const QByteArray u = msg.toUtf8();
    core_->log(to_spd(level), spdlog::string_view_t(u.constData(), size_t(u.size())));
  } catch (const std::exception& e) {
    report_stderr(QString::fromUtf8(e.what()));
  } catch (...) {
    report_stderr(QStringLiteral("unknown error"));
  }
}

void Logger::log_utf8(LogLevel level, QByteArrayView msg) noexcept {
  try {
    core_->log(to_spd(level), spdlog::string_view_t(msg.data(), size_t(msg.size())));
  } catch (const std::exception& e) {
    report_stderr(QString::fromUtf8(e.what()));
  } catch (...) {
    report_stderr(QStringLiteral("unknown error"));
  }
}

void Logger::begin_pass() noexcept {
  for (const auto& s : pass_sinks_) s->hold();
}

void Logger::end_pass() noexcept {
  for (const auto& s : pass_sinks_) s->release();
}

void Logger::add_pass_sink(std::shared_ptr<NoterPassSink> sink) {
  if (sink) pass_sinks_.push_back(std::move(sink));
}

void Logger::trace(const QString& msg) noexcept {
  try {
    QString text = msg;
    if (auto ep = std::current_exception()) {
      try {
        std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        text += QLatin1Char('\n') + demangled_type_name(typeid(e)) + QStringLiteral(": ") + QString::fromUtf8(e.what());
      } catch (...) {
        text += QStringLiteral("\nunknown exception");
      }
    }
    log(LogLevel::Error, text);
  } catch (...) {
    report_stderr(QStringLiteral("cannot describe the exception"));
  }
}

Logr get_logger(const QString& name) {
  static std::mutex lock;
  static std::map<QString, Logr> registry;
  const std::lock_guard<std::mutex> guard(lock);
  auto& slot = registry[name];
  if (!slot) {
    auto core = std::make_shared<spdlog::logger>(name.toStdString());
    core->set_level(spdlog::level::debug);
    slot = std::make_shared<Logger>(core, name, QString::fromLatin1(default_log_ext));
  }
  return slot;
}

// ---- rotating file handler

NoterRotatingFileHandler::NoterRotatingFileHandler(QString path, std::shared_ptr<NoterFormatter> f, QString ft_patn,
                                                   QString ext, int keep, NoterClock clock, bool compress_rotated)
    : fmtr(f ? std::move(f) : Noter::default_fmtr),
      keep_hours(keep),
      compress(compress_rotated),
      path_(std::move(path)),
      ft_patn_(std::move(ft_patn)),
      ext_(std::move(ext)),
      clock_(std::move(clock)),
      file_(path_) {
  const QFileInfo fi(path_);
  dir_ = fi.path();
  stem_ = fi.fileName();
  if (!ext_.isEmpty() && stem_.endsWith(ext_) && stem_.size() > ext_.size()) stem_.chop(ext_.size());
  // A file left from an earlier run rotates with its own last-write hour.
  const auto base = fi.exists() ? from_msecs(fi.lastModified().toMSecsSinceEpoch()) : now();
  rollover_at_ = base + std::chrono::hours(1);
  open_file();
}

// A pass still open at the end loses nothing it held; a compression under
// way is finished.
NoterRotatingFileHandler::~NoterRotatingFileHandler() {
  write_held();
  wait_compressed();
}

sys_clock::time_point NoterRotatingFileHandler::now() const { return clock_ ? clock_() : sys_clock::now(); }

void NoterRotatingFileHandler::report(const QString& what) noexcept { report_stderr(what); }

bool NoterRotatingFileHandler::open_file() noexcept {
  if (file_.isOpen()) return true;
  QString why;
#ifdef Q_OS_UNIX
  // Only a regular file of our own: O_NONBLOCK so that a FIFO in its place
  // cannot hang the start, O_NOFOLLOW so that a link cannot send the records
  // elsewhere (a device, another file).
  const QByteArray p = QFile::encodeName(path_);
  const int fd = ::open(p.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st {};
  if (fd < 0) {
    why = QString::fromLocal8Bit(std::strerror(errno));
    if (::lstat(p.constData(), &st) == 0 && !S_ISREG(st.st_mode)) why = QStringLiteral("it is not a regular file");
  } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = QStringLiteral("it is not a regular file");
    ::close(fd);
  } else {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (file_.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
      return true;
    why = file_.errorString();
    ::close(fd);
  }
#else
  if (file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return true;
  why = file_.errorString();
#endif
  if (!failing_) report(QStringLiteral("cannot open log file %1: %2; records go to the console only").arg(path_, why));
  failing_ = true;  // retried with every record, reported once
  return false;
}

QString NoterRotatingFileHandler::rotated_name(sys_clock::time_point stamp) const {
  return QDir(dir_).filePath(stem_ + noter_strftime(ft_patn_, local_time(stamp)) + ext_);
}

bool NoterRotatingFileHandler::is_rotated_name(const QString& file_name) const {
  static const QString gz = QStringLiteral(".gz");
  return is_plain_rotated_name(file_name.endsWith(gz) ? file_name.chopped(gz.size()) : file_name);
}

bool NoterRotatingFileHandler::is_plain_rotated_name(const QString& file_name) const {
  // The whole name must be the stem, the stamp pattern and the extension,
  // and the stamp a valid date and time.
  QString rx = QStringLiteral("^") + QRegularExpression::escape(stem_);
  QList<QChar> fields;
  for (qsizetype i = 0; i < ft_patn_.size(); ++i) {
    const QChar c = ft_patn_[i];
    if (c == QLatin1Char('%') && i + 1 < ft_patn_.size()) {
      const QChar k = ft_patn_[++i];
      if (QStringLiteral("ymdHMS").contains(k)) {
        rx += QStringLiteral("(\\d{2})");
        fields.append(k);
      } else if (k == QLatin1Char('Y')) {
        rx += QStringLiteral("(\\d{4})");
        fields.append(k);
      } else {
        rx += QRegularExpression::escape(k == QLatin1Char('%') ? QStringLiteral("%") : QStringLiteral("%") + k);
      }
    } else {
      rx += QRegularExpression::escape(QString(c));
    }
  }
  rx += QRegularExpression::escape(ext_) + QStringLiteral("$");
  const QRegularExpressionMatch m = QRegularExpression(rx).match(file_name);
  if (!m.hasMatch()) return false;
  int y = 1900, mo = 1, d = 1, h = 0, mi = 0, s = 0;
  for (qsizetype i = 0; i < fields.size(); ++i) {
    const int v = m.captured(int(i) + 1).toInt();
    switch (fields[i].toLatin1()) {
      case 'y': y = v < 69 ? 2000 + v : 1900 + v; break;
      case 'Y': y = v; break;
      case 'm': mo = v; break;
      case 'd': d = v; break;
      case 'H': h = v; break;
      case 'M': mi = v; break;
      case 'S': s = v; break;
    }
  }
  return QDate(y, mo, d).isValid() && QTime(h, mi, s).isValid();
}

void NoterRotatingFileHandler::sweep(sys_clock::time_point at) noexcept {
  try {
    const qint64 oldest = to_msecs(at - std::chrono::hours(keep_hours));
    const QFileInfoList files = QDir(dir_).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& fi : files) {
      if (!is_rotated_name(fi.fileName())) continue;
      if (fi.lastModified().toMSecsSinceEpoch() >= oldest) continue;
      // One that cannot go now (held open elsewhere) is tried at the next sweep.
      QFile f(fi.filePath());
      if (!f.remove()) report(QStringLiteral("cannot delete old log file %1: %2").arg(fi.filePath(), f.errorString()));
    }
  } catch (const std::exception& e) {
    report(QStringLiteral("log sweep: %1").arg(QString::fromUtf8(e.what())));
  }
}

namespace {

// Gzips `src` into `part` (created anew); the error, or nothing.
QString gzip_file(const QString& src, const QString& part) {
  QFile in(src), out(part);
  if (!in.open(QIODevice::ReadOnly)) return in.errorString();
  QFile::remove(part);  // a leftover of an interrupted run
  if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return out.errorString();
  z_stream zs{};
  // 15 + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return QStringLiteral("zlib init");
  QString err;
  std::vector<char> obuf(1 << 16);
  bool done = false;
  while (!done && err.isEmpty()) {
    const QByteArray chunk = in.read(1 << 16);
    if (in.error() != QFileDevice::NoError) {
      err = in.errorString();
      break;
    }
    const bool last = chunk.isEmpty() || in.atEnd();
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.constData()));
    zs.avail_in = uInt(chunk.size());
    int rc = Z_OK;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(obuf.data());
      zs.avail_out = uInt(obuf.size());
      rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) {
        err = QStringLiteral("zlib deflate");
        break;
      }
      const qint64 have = qint64(obuf.size() - zs.avail_out);
      if (have > 0 && out.write(obuf.data(), have) != have) {
        err = out.errorString();
        break;
      }
    } while (zs.avail_out == 0);
    done = last && rc == Z_STREAM_END;
  }
  deflateEnd(&zs);
  if (err.isEmpty() && !out.flush()) err = out.errorString();
#ifdef Q_OS_UNIX
  if (err.isEmpty() && ::fsync(out.handle()) != 0) err = QString::fromLocal8Bit(std::strerror(errno));
#endif
  out.close();
  if (!err.isEmpty()) QFile::remove(part);
  return err;
}

// Puts the compressed `part` at `dest`: renamed there, or appended as one
// more gzip member when `dest` exists. Its modification time becomes `mtime`
// (the plain file's), unless `dest` was newer.
QString place_gzip(const QString& part, const QString& dest, const QDateTime& mtime) {
  QString err;
  QDateTime newest = mtime;
  if (!QFileInfo::exists(dest)) {
    if (QFile f(part); !f.rename(dest)) err = f.errorString();
  } else {
    newest = std::max(newest, QFileInfo(dest).lastModified());
    QFile in(part), out(dest);
    if (!in.open(QIODevice::ReadOnly)) err = in.errorString();
    else if (!out.open(QIODevice::WriteOnly | QIODevice::Append)) err = out.errorString();
    while (err.isEmpty() && !in.atEnd()) {
      const QByteArray chunk = in.read(1 << 16);
      if (out.write(chunk) != chunk.size()) err = out.errorString();
    }
    if (err.isEmpty() && !out.flush()) err = out.errorString();
    in.close();
    out.close();
    QFile::remove(part);
  }
  if (err.isEmpty()) {
    QFile f(dest);
    if (f.open(QIODevice::Append)) f.setFileTime(newest, QFileDevice::FileModificationTime);
  }
  return err;
}

}  // namespace

int NoterRotatingFileHandler::compress_rotated() noexcept {
  int done = 0;
  try {
    const QFileInfoList files = QDir(dir_).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& fi : files) {
      if (!is_plain_rotated_name(fi.fileName())) continue;
      const QString dest = fi.filePath() + QStringLiteral(".gz");
      const QString part = QDir(dir_).filePath(QLatin1Char('.') + fi.fileName() + QStringLiteral(".gz.part"));
      QString err = gzip_file(fi.filePath(), part);
      if (err.isEmpty()) err = place_gzip(part, dest, fi.lastModified());
      if (err.isEmpty() && !QFile::remove(fi.filePath())) err = QStringLiteral("cannot remove the plain file");
      if (!err.isEmpty()) {
        report(QStringLiteral("cannot compress log file %1: %2").arg(fi.filePath(), err));
        continue;
      }
      ++done;
    }
  } catch (const std::exception& e) {
    report(QStringLiteral("log compression: %1").arg(QString::fromUtf8(e.what())));
  }
  return done;
}

void NoterRotatingFileHandler::wait_compressed() noexcept {
  try {
    if (compressor_.joinable()) compressor_.join();
  } catch (...) {
  }
}

namespace {
// Appends the whole of `src` to `dest` and removes `src` when that worked.
QString append_and_remove(const QString& src, const QString& dest) {
  QFile in(src), out(dest);
  if (!in.open(QIODevice::ReadOnly)) return in.errorString();
  if (!out.open(QIODevice::WriteOnly | QIODevice::Append)) return out.errorString();
  while (!in.atEnd()) {
    const QByteArray chunk = in.read(1 << 16);
    if (in.error() != QFileDevice::NoError) return in.errorString();
    if (out.write(chunk) != chunk.size()) return out.errorString();
  }
  if (!out.flush()) return out.errorString();
  in.close();
  if (!in.remove()) return in.errorString();
  return {};
}
}  // namespace

void NoterRotatingFileHandler::do_rollover(sys_clock::time_point at) noexcept {
  try {
    wait_compressed();  // the last one, long done by now
    const QString dest = rotated_name(rollover_at_ - std::chrono::hours(1));
    file_.close();
    if (QFileInfo::exists(path_)) {
      if (QFileInfo::exists(dest)) {
        if (const QString err = append_and_remove(path_, dest); !err.isEmpty())
          report(QStringLiteral("cannot rotate log file %1 into %2: %3").arg(path_, dest, err));
      } else if (QFile f(path_); !f.rename(dest)) {
        report(QStringLiteral("cannot rotate log file %1 to %2: %3").arg(path_, dest, f.errorString()));
      }
    }
    sweep(at);
    rollover_at_ = at + std::chrono::hours(1);
    open_file();
    // Off the logging thread: an hour of log takes a while to compress.
    if (compress) compressor_ = std::thread([this] { compress_rotated(); });
  } catch (const std::exception& e) {
    report(QStringLiteral("log rotation: %1").arg(QString::fromUtf8(e.what())));
  }
}

void NoterRotatingFileHandler::handle(LogLevel level, sys_clock::time_point when, const QString& msg) noexcept {
  try {
    handle_utf8(level, when, msg.toUtf8());
  } catch (...) {
    report(QStringLiteral("log write: out of memory"));
  }
}

void NoterRotatingFileHandler::handle_utf8(LogLevel level, sys_clock::time_point when, QByteArrayView msg) noexcept {
  try {
    const std::lock_guard<std::mutex> guard(lock_);
    // The deadline is kept in memory: no look at the file per record.
    const auto t = now();
    if (t >= rollover_at_) {
      write_held();  // what the pass held so far belongs to the file being rotated
      do_rollover(t);
    }
    line_.resize(0);
    fmtr->format_utf8(line_, level, when, msg);
#ifdef Q_OS_WIN
    line_.replace("\r\n", "\n");
    line_.replace("\n", "\r\n");
    line_ += "\r\n";
#else
    line_ += '\n';
#endif
    if (hold_depth_ > 0) {
      held_ += line_;
      // A warning or worse is on disk at once, behind what the pass held
      // before it: the records a fault report needs most survive a crash.
      if (level >= LogLevel::Warning || held_.size() >= SZB_HELD_MAX) write_held();
      return;
    }
    write_out(line_);
  } catch (const std::exception& e) {
    report(QStringLiteral("log write: %1").arg(QString::fromUtf8(e.what())));
  } catch (...) {
    report(QStringLiteral("log write: unknown error"));
  }
}

// The file is unbuffered: the bytes go to the system in one write, so a
// crash of the program loses nothing already written out.
void NoterRotatingFileHandler::write_out(const QByteArray& bytes) noexcept {
  if (bytes.isEmpty() || !open_file()) return;
  const bool ok = file_.write(bytes) == bytes.size();
  if (!ok && !failing_) report(QStringLiteral("cannot write log file %1: %2").arg(path_, file_.errorString()));
  failing_ = !ok;
}

void NoterRotatingFileHandler::write_held() noexcept {
  write_out(held_);
  held_.resize(0);
}

void NoterRotatingFileHandler::hold() noexcept {
  const std::lock_guard<std::mutex> guard(lock_);
  ++hold_depth_;
}

void NoterRotatingFileHandler::release() noexcept {
  const std::lock_guard<std::mutex> guard(lock_);
  if (hold_depth_ > 0 && --hold_depth_ == 0) write_held();
}

// ---- Noter

const std::shared_ptr<NoterFormatter> Noter::default_fmtr = std::make_shared<NoterFormatter>();

Noter::Noter(QString name_, QString dpo, NoterOptions opts) : name(name_.isEmpty() ? QStringLiteral("noter") : name_) {
  ext = opts.ext.isEmpty() ? QString::fromLatin1(default_log_ext) : opts.ext;
  logr = get_logger(name);
  auto& core = logr->core();
  core.set_level(to_spd(opts.level));
  auto fmtr = opts.fmtr ? opts.fmtr : default_fmtr;
  if (!dpo.isEmpty()) {
    if (!QDir().mkpath(dpo)) report_stderr(QStringLiteral("cannot create log folder %1").arg(dpo));
    hlog = std::make_shared<NoterRotatingFileHandler>(QDir(dpo).filePath(name + ext), fmtr, opts.ft_patn, ext,
                                                      opts.keep_hours, opts.clock, opts.compress_rotated);
    auto sink = std::make_shared<FileSink>(hlog);
    sink->set_level(to_spd(opts.level));
    core.sinks().push_back(sink);
    logr->add_pass_sink(hlog);
    has_file_sink = true;
  }
  if (opts.disp.enabled) {
    auto sink = std::make_shared<ConsoleSink>(opts.disp.stream ? opts.disp.stream : stderr,
                                              opts.con_fmtr ? opts.con_fmtr : fmtr);
    sink->set_level(to_spd(opts.con_level.value_or(opts.level)));
    core.sinks().push_back(sink);
    logr->add_pass_sink(sink);
    has_console_sink = true;
  }
  logr->set_ext(ext);
}

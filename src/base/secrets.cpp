/*
 * Keeps a deployment file, a JSON object with Argon2id hashes of the account passwords and the
 * test-mode code, next to numeric limits and a few texts. Loading sorts the entries into separate
 * maps: usable hashes, hashes refused for their cost, limits and texts; saving writes the whole
 * file again from those maps. Checks of a typed secret run through first_match, which looks at the
 * usable hashes only. The command that stores a secret loads the file, reads and checks one line
 * of input, hashes it, replaces the entry and saves. Code that calls libsodium for hashing or
 * verifying asks sodium_ready first.
 */
#include "base/secrets.h"

#include "utils/safefile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <sodium.h>

#include <QRegularExpression>

#include <atomic>
#include <cstring>
#include <map>
#include <string>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// Keys the test-mode digest, so that it matches no other use of the hash.
constexpr char TESTMODE_TOKEN_CONTEXT[] = "vantor.settings.testmode.v1";
constexpr char HASH_PREFIX[] = "$argon2id$";
constexpr qsizetype MAX_ACCOUNT_PWD = 12;  // what the password entry takes
constexpr qsizetype MAX_TESTMODE_CODE = 128;

// A rehash answer of -1 means libsodium cannot parse the string; 0 and 1 both pass, so a hash made
// with other costs than the interactive ones is accepted here. How high those costs may go is
// checked separately by argon2_limit_problem. The size must stay below crypto_pwhash_STRBYTES
// because that constant counts the closing NUL.
bool valid_hash(const QByteArray& h) {
  return sodium_ready() && h.startsWith(HASH_PREFIX) && h.size() < qsizetype(crypto_pwhash_STRBYTES) &&
         crypto_pwhash_str_needs_rehash(h.constData(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

// Counts the Argon2 computations made by first_match, on both of its paths and whether or not they
// match. Hashing a new secret does not add to it.
std::atomic<quint64> derivations{0};

// The parts of "$argon2id$v=19$m=65536,t=2,p=1$<salt>$<hash>".
struct HashParts {
  quint32 version = 0;
  quint64 memory_kib = 0;
  quint32 passes = 0;
  quint32 lanes = 0;
  QByteArray salt;
  QByteArray hash;
  QByteArray head;  // everything before the hash: parameters and salt
};

// Decodes unpadded standard Base64; an empty result means failure. Four characters give three
// bytes, so a buffer as long as the text is large enough: 22 characters become the 16 bytes of a
// salt. With no end pointer passed, libsodium fails on text it cannot consume completely.
QByteArray from_base64(const QByteArray& text) {
  QByteArray out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), size_t(out.size()), text.constData(),
                        size_t(text.size()), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0)
    return {};
  out.truncate(qsizetype(len));
  return out;
}

// The digit counts in the pattern keep the conversions from overflowing: nine digits fit in 32
// bits, and twelve digits of KiB still fit in 64 bits after the multiplication by 1024. Text of
// another shape gives no value, as does a salt or hash that does not decode.
std::optional<HashParts> hash_parts(const QByteArray& h) {
  static const QRegularExpression re(QStringLiteral(
      "^\\$argon2id\\$v=(\\d{1,9})\\$m=(\\d{1,12}),t=(\\d{1,9}),p=(\\d{1,9})\\$([A-Za-z0-9+/]+)\\$([A-Za-z0-9+/]+)$"));
  const auto m = re.match(QString::fromLatin1(h));
  if (!m.hasMatch()) return std::nullopt;
  HashParts p;
  p.version = m.captured(1).toUInt();
  p.memory_kib = m.captured(2).toULongLong();
  p.passes = m.captured(3).toUInt();
  p.lanes = m.captured(4).toUInt();
  p.salt = from_base64(m.captured(5).toLatin1());
  p.hash = from_base64(m.captured(6).toLatin1());
  // Cuts at the last "$", which is left out. Two entries whose heads are equal have the same
  // parameters and salt, which is what lets first_match share one computation between them.
  p.head = h.left(h.lastIndexOf('$'));
  if (p.salt.isEmpty() || p.hash.isEmpty()) return std::nullopt;
  return p;
}

// Whether one computation with the hash's salt can stand for a verification
// (libsodium computes one lane of version 1.3 only).
bool derivable(const HashParts& p) {
  // 0x13 is the 19 written as "v=19" in the string. The lower bounds are those crypto_pwhash
  // itself demands; a hash outside them is left to crypto_pwhash_str_verify. For "m=65536" the
  // memory compared is 65536 * 1024 = 67108864 bytes.
  return p.version == 0x13 && p.lanes == 1 && p.salt.size() == qsizetype(crypto_pwhash_SALTBYTES) &&
         p.hash.size() >= qsizetype(crypto_pwhash_BYTES_MIN) && p.passes >= crypto_pwhash_OPSLIMIT_MIN &&
         p.memory_kib * 1024 >= crypto_pwhash_MEMLIMIT_MIN;
}

// Overwrites a buffer that held a secret before it is released.
void wipe(QByteArray& b) {
  // The array must not be shared when it comes here: data() detaches a shared QByteArray, so the
  // zeros would go into a fresh copy and the other holder would keep the secret. sodium_memzero is
  // used because a plain memset before a release may be optimised away.
  if (!b.isEmpty()) sodium_memzero(b.data(), size_t(b.size()));
  b.clear();
}
void wipe(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

bool is_account_name(const QString& name) {
  for (const auto& a : ACCOUNT_SECRETS)
    if (name == QLatin1String(a.name)) return true;
  return false;
}

// Why `secret` cannot be stored under `name`; empty when it can.
QString secret_problem(const QString& name, const std::string& secret) {
  // The caller passes the raw bytes as read, before any conversion to QString. Account passwords
  // are limited to ASCII, so their byte count is also their character count; the test-mode code
  // may hold UTF-8, and its limit counts bytes.
  if (secret.empty()) return QStringLiteral("the secret is empty");
  if (is_account_name(name)) {
    if (qsizetype(secret.size()) > MAX_ACCOUNT_PWD) return QStringLiteral("a password has at most 12 characters");
    for (unsigned char c : secret)
      if (c < 32 || c > 126) return QStringLiteral("a password takes printable ASCII characters only");
    return {};
  }
  if (qsizetype(secret.size()) > MAX_TESTMODE_CODE) return QStringLiteral("the code has at most 128 bytes");
  // The unsigned type matters: where char is signed, UTF-8 bytes from 128 up would be negative and
  // fail the test against 32.
  for (unsigned char c : secret)
    if (c < 32 || c == 127) return QStringLiteral("the code takes no control characters");
  return {};
}

// Reads one line without echo when `in` is a terminal.
bool read_secret_line(FILE* in, std::string& out) {
#ifdef Q_OS_UNIX
  // Echo is switched off only when the current terminal settings could be read, since they are
  // needed to restore it afterwards. Piped input skips this and is read as it comes.
  const int fd = fileno(in);
  termios saved{};
  const bool tty = fd >= 0 && isatty(fd) && tcgetattr(fd, &saved) == 0;
  if (tty) {
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // TCSAFLUSH also drops what was typed before the echo went off, so earlier key presses do not
    // become part of the secret.
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
#endif
  // The result tells end of input from an empty line: with no character at all it is false, while
  // a lone line end gives true and an empty string, which secret_problem then refuses. A last line
  // without a line end is accepted.
  out.clear();
  bool got = false;
  for (int c; (c = std::fgetc(in)) != EOF;) {
    got = true;
    if (c == '\n') break;
    out.push_back(char(c));
  }
  // Takes off the carriage return of a CRLF line end, so "abc\r\n" gives "abc".
  if (!out.empty() && out.back() == '\r') out.pop_back();
#ifdef Q_OS_UNIX
  if (tty) {
    tcsetattr(fd, TCSAFLUSH, &saved);
    // The Enter key was not echoed either, so the cursor is moved to a new line here.
    std::fputc('\n', stderr);
  }
#endif
  return got;
}

bool is_limit_name(const QString& name) {
  return name == QLatin1String(LIMIT_TOL_PCT) || name == QLatin1String(LIMIT_CM_MIN) ||
         name == QLatin1String(LIMIT_CMK_MIN);
}

// A limit's text: a JSON number or a string holding one; empty for any
// other value. Numbers are read from their JSON text, never through a
// double, so that 1.67 stays 1.67.
QString limit_text(const nlohmann::json& v) {
  if (v.is_number()) return QString::fromStdString(v.dump());
  if (v.is_string()) return QString::fromStdString(v.get<std::string>()).trimmed();
  return {};
}

// Accepts one to six digits with up to three decimals, and not zero: "0.001" and "1.67" pass,
// "0.000", "-1", "1.6670" and "1e-05" do not. The loop looks for a digit other than 0, which
// settles the zero case without converting the text to a number.
bool valid_limit(const QString& text) {
  static const QRegularExpression re(QStringLiteral("^\\d{1,6}(\\.\\d{1,3})?$"));
  if (!re.match(text).hasMatch()) return false;
  for (QChar c : text)
    if (c != QLatin1Char('0') && c != QLatin1Char('.')) return true;
  return false;  // zero
}

// Hands the exit code back so that a caller can report and return in one statement.
int fail(const QString& msg, int code = 1) {
  std::fprintf(stderr, "vantor: %s\n", msg.toUtf8().constData());
  return code;
}

}  // namespace

bool sodium_ready() {
  // sodium_init gives 1 when the library was set up already and -1 on failure, hence the test for
  // 0 or more. The static runs it once, even with several threads calling, and a failure is
  // remembered for the life of the process.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

QString account_secret_name(int permit) {
  for (const auto& a : ACCOUNT_SECRETS)
    if (a.permit == permit) return QString::fromLatin1(a.name);
  return {};
}

// The order counts: save writes the known hashes in it, and run_set_secret lists the names in it.
QStringList secret_names() {
  QStringList names{QString::fromLatin1(SECRET_TESTMODE)};
  for (const auto& a : ACCOUNT_SECRETS) names << QString::fromLatin1(a.name);
  return names;
}

// An empty result means no limit is exceeded, not that the hash is well formed: text that
// hash_parts cannot split gives empty as well. Callers therefore run valid_hash first.
QString argon2_limit_problem(const QByteArray& hash) {
  const std::optional<HashParts> p = hash_parts(hash);
  if (!p) return {};
  if (p->memory_kib > ARGON2_MEMORY_MAX_KIB)
    return QStringLiteral("memory %1 KiB is above the limit of %2 KiB (256 MiB)")
        .arg(p->memory_kib)
        .arg(ARGON2_MEMORY_MAX_KIB);
  if (p->passes > ARGON2_PASSES_MAX)
    return QStringLiteral("%1 passes are above the limit of %2").arg(p->passes).arg(ARGON2_PASSES_MAX);
  if (p->lanes > ARGON2_LANES_MAX)
    return QStringLiteral("%1 lanes are above the limit of %2").arg(p->lanes).arg(ARGON2_LANES_MAX);
  return {};
}

quint64 argon2_derivations() { return derivations.load(); }

// libsodium draws a new random salt at each call, so the same secret gives a different string
// every time. An empty result means failure.
QByteArray hash_secret(const QString& secret) {
  if (!sodium_ready()) return {};
  QByteArray pwd = secret.toUtf8();
  QByteArray out(crypto_pwhash_STRBYTES, '\0');
  const int rc = crypto_pwhash_str(out.data(), pwd.constData(), quint64(pwd.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                   crypto_pwhash_MEMLIMIT_INTERACTIVE);
  wipe(pwd);
  if (rc != 0) return {};
  // The buffer has the full crypto_pwhash_STRBYTES length, filled with NULs behind the string.
  // Without the cut, valid_hash would refuse the result for its size.
  out.truncate(qsizetype(std::strlen(out.constData())));
  return out;
}

// A missing file gives an empty deployment and no error. A bad entry is reported and left out
// while the remaining ones are still read; a failure of the whole file ends in the catch block.
Deployment Deployment::load(const QString& path, QString* error) {
  Deployment d;
  QStringList problems;
  const utils::FileRead file = utils::read_regular_file(path, utils::SZB_DEPLOY_MAX);
  if (file.exists) {
    try {
      if (!file.ok()) throw std::runtime_error(file.error.toStdString());
      const QByteArray& text = file.data;
      // The depth is checked on the raw text, before the parser builds anything from it.
      if (const QString deep = utils::json_depth_error(text); !deep.isEmpty())
        throw std::runtime_error(deep.toStdString());
      const auto doc = text.trimmed().isEmpty()
                           ? nlohmann::json::object()
                           : nlohmann::json::parse(text.constData(), text.constData() + text.size());
      if (!doc.is_object()) throw std::runtime_error("the top level is not a JSON object");
      for (const auto& [k, v] : doc.items()) {
        const QString name = QString::fromStdString(k);
        if (k == DEPLOY_RECORDS || k == DEPLOY_BENCH) {
          if (v.is_string()) d.values_[name] = QString::fromStdString(v.get<std::string>());
          else problems << QStringLiteral("entry %1 is not a text").arg(name);
          continue;
        }
        if (is_limit_name(name)) {
          if (!d.set_limit(name, limit_text(v)))
            problems << QStringLiteral("entry %1 is not a positive number with at most 3 decimals").arg(name);
          continue;
        }
        // Every name not handled above is taken for a hash entry. A value that is not a string
        // becomes an empty array, which valid_hash refuses, so it is reported in the same way.
        const QByteArray hash = v.is_string() ? QByteArray::fromStdString(v.get<std::string>()) : QByteArray();
        if (!valid_hash(hash)) problems << QStringLiteral("entry %1 is not an Argon2id hash string").arg(name);
        else if (const QString over = argon2_limit_problem(hash); !over.isEmpty()) {
          // Both texts go into one arg call, which replaces the markers in a single pass; a "%2"
          // inside the entry name is then left as it is.
          problems << QStringLiteral("entry %1 refused: its Argon2id %2").arg(name, over);
          d.too_costly_[name] = hash;
        } else {
          d.hashes_[name] = hash;
        }
      }
    } catch (const std::exception& e) {
      problems << QString::fromUtf8(e.what());
      d.unreadable_ = true;
    }
  }
  // Each entry refused for its cost adds exactly one problem and one map entry, so unequal counts
  // mean some other problem. Two costly hashes alone give 2 and 2; with a bad limit added it is 3
  // and 2, and the file counts as unreadable.
  if (problems.size() != qsizetype(d.too_costly_.size())) d.unreadable_ = true;
  if (error) {
    *error = problems.isEmpty()
                 ? QString()
                 : QStringLiteral("deployment file %1: %2").arg(path, problems.join(QStringLiteral("; ")));
  }
  return d;
}

// The text is kept twice: in limits_ for use, and in limits_set_ so that save writes just the
// limits that were set. A refused text changes neither.
bool Deployment::set_limit(const QString& name, const QString& text) {
  if (!is_limit_name(name) || !valid_limit(text)) return false;
  if (name == QLatin1String(LIMIT_TOL_PCT)) limits_.tol_pct = text;
  else if (name == QLatin1String(LIMIT_CM_MIN)) limits_.cm_min = text;
  else limits_.cmk_min = text;
  limits_set_[name] = text;
  return true;
}

QString Deployment::value(const QString& name) const {
  const auto it = values_.find(name);
  return it == values_.end() ? QString() : it->second;
}

void Deployment::set_value(const QString& name, const QString& value) { values_[name] = value; }

// An entry refused for its cost counts as absent here, in names() and in verification.
bool Deployment::has(const QString& name) const { return hashes_.count(name) != 0; }

QStringList Deployment::names() const {
  QStringList out;
  for (const auto& [k, v] : hashes_) out << k;
  return out;
}

bool Deployment::verify(const QString& name, const QString& secret) const {
  return first_match({name}, secret).has_value();
}

// Gives the index of the first name in list order whose hash matches, and stops there. Names
// without a usable hash are skipped, and an empty secret matches nothing.
std::optional<qsizetype> Deployment::first_match(const QStringList& names, const QString& secret) const {
  if (secret.isEmpty() || !sodium_ready()) return std::nullopt;
  QByteArray pwd = secret.toUtf8();
  // The output of one computation per parameters, salt and length.
  std::map<QByteArray, QByteArray> computed;
  std::optional<qsizetype> found;
  for (qsizetype i = 0; i < names.size() && !found; ++i) {
    const auto it = hashes_.find(names[i]);
    if (it == hashes_.end()) continue;
    const std::optional<HashParts> p = hash_parts(it->second);
    if (!p || !derivable(*p)) {
      ++derivations;
      if (crypto_pwhash_str_verify(it->second.constData(), pwd.constData(), quint64(pwd.size())) == 0) found = i;
      continue;
    }
    // The length belongs in the key because Argon2 mixes the output length into its result: a
    // 16-byte output is not the start of a 32-byte one. Several accounts hashed with one salt and
    // equal parameters thus cost a single computation.
    const QByteArray key = p->head + '$' + QByteArray::number(p->hash.size());
    auto c = computed.find(key);
    if (c == computed.end()) {
      ++derivations;
      QByteArray out(p->hash.size(), '\0');
      if (crypto_pwhash(reinterpret_cast<unsigned char*>(out.data()), quint64(out.size()), pwd.constData(),
                        quint64(pwd.size()), reinterpret_cast<const unsigned char*>(p->salt.constData()),
                        quint64(p->passes), size_t(p->memory_kib * 1024), crypto_pwhash_ALG_ARGON2ID13) != 0)
        out.clear();
      // A failed computation is stored as an empty array. Its size differs from that of the hash,
      // so the test below finds no match, and the same key is not tried again.
      c = computed.emplace(key, out).first;
    }
    if (c->second.size() == p->hash.size() &&
        sodium_memcmp(c->second.constData(), p->hash.constData(), size_t(p->hash.size())) == 0)
      found = i;
  }
  for (auto& [k, out] : computed) wipe(out);
  wipe(pwd);
  return found;
}

// A keyed digest of the stored hash string, as hex text. It depends on the salt too, so storing
// the code anew, even the same code, changes the token and a setting saved with the old one no
// longer matches it. Without a test-mode hash it is empty.
QString Deployment::testmode_token() const {
  const auto it = hashes_.find(QString::fromLatin1(SECRET_TESTMODE));
  if (it == hashes_.end() || !sodium_ready()) return {};
  unsigned char digest[crypto_generichash_BYTES];
  // The "- 1" leaves out the closing NUL, so the key is the 27 characters of the text.
  static_assert(sizeof(TESTMODE_TOKEN_CONTEXT) - 1 >= crypto_generichash_KEYBYTES_MIN);
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(it->second.constData()),
                     quint64(it->second.size()), reinterpret_cast<const unsigned char*>(TESTMODE_TOKEN_CONTEXT),
                     sizeof(TESTMODE_TOKEN_CONTEXT) - 1);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

bool Deployment::is_testmode_value(const nlohmann::ordered_json& value) const {
  if (!value.is_string()) return false;
  const std::string& s = value.get_ref<const std::string&>();
  const QByteArray token = testmode_token().toLatin1();
  if (token.isEmpty() || s.empty()) return false;
  // The cheap comparison with the token comes first; an Argon2 computation follows only when it
  // fails.
  if (qsizetype(s.size()) == token.size() && sodium_memcmp(s.data(), token.constData(), s.size()) == 0) return true;
  // Settings written by hand (or by older installations) hold the code itself.
  return verify(QString::fromLatin1(SECRET_TESTMODE), QString::fromStdString(s));
}

// Gives the JSON value false when switched off, and also when switched on with no test-mode hash
// stored; is_testmode_value takes false as off.
nlohmann::ordered_json Deployment::testmode_setting(bool on) const {
  const QString token = on ? testmode_token() : QString();
  return token.isEmpty() ? nlohmann::ordered_json(false) : nlohmann::ordered_json(token.toStdString());
}

bool Deployment::set_hash(const QString& name, const QByteArray& hash) {
  if (name.isEmpty() || !valid_hash(hash) || !argon2_limit_problem(hash).isEmpty()) return false;
  hashes_[name] = hash;
  // Keeps a name in one of the two maps only, so the old costly hash is gone once its replacement
  // is accepted.
  too_costly_.erase(name);
  return true;
}

bool Deployment::save(const QString& path, QString* error) const {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const QString& n : secret_names())  // known names first, in their order
    if (const auto it = hashes_.find(n); it != hashes_.end()) doc[n.toStdString()] = it->second.toStdString();
  for (const auto& [k, v] : hashes_)
    if (!doc.contains(k.toStdString())) doc[k.toStdString()] = v.toStdString();
  // Entries refused for their cost stay as they were, for the administrator to replace.
  for (const auto& [k, v] : too_costly_)
    if (!doc.contains(k.toStdString())) doc[k.toStdString()] = v.toStdString();
  // The limits as numbers, their digits as the file had them.
  for (const auto& [k, v] : limits_set_) {
    // The last argument turns exceptions off: text that is no JSON gives a discarded value, for
    // which is_number() is false. It is then written as a string, which load accepts for a limit
    // as well.
    const auto num = nlohmann::ordered_json::parse(v.toStdString(), nullptr, false);
    doc[k.toStdString()] = num.is_number() ? num : nlohmann::ordered_json(v.toStdString());  // "05" is no JSON number
  }
  for (const auto& [k, v] : values_) doc[k.toStdString()] = v.toStdString();
  const std::string text = doc.dump(2) + "\n";
  // QSaveFile writes beside the target and replaces it in commit(). When an earlier step of the
  // chain fails, commit() is not reached and the old file stays as it was.
  QSaveFile f(path);
  // The temporary file that replaces the old one is owner-only from the start.
  const bool ok = f.open(QIODevice::WriteOnly) && f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                  f.write(text.data(), qint64(text.size())) == qint64(text.size()) && f.commit();
  if (!ok && error) *error = QStringLiteral("cannot write deployment file %1: %2").arg(path, f.errorString());
  return ok;
}

// Exit codes: 0 when stored, 2 for a wrong name or an empty path, 1 for other failures.
int run_set_secret(const QString& name, FILE* in, const QString& path) {
  if (!secret_names().contains(name))
    return fail(
        QStringLiteral("unknown secret name \"%1\"; one of: %2").arg(name, secret_names().join(QStringLiteral(", "))),
        2);
  if (path.isEmpty()) return fail(QStringLiteral("no deployment file path"), 2);
  if (!sodium_ready()) return fail(QStringLiteral("libsodium cannot be initialised"));
  QString err;
  // Loading comes before the prompt, so that nobody types a secret for a file that will be
  // refused. An unreadable file has to stop the command: save writes only what load kept, and the
  // entries left out would be lost.
  Deployment d = Deployment::load(path, &err);
  // Entries refused only for their cost do not stop writing another one
  // (or their replacement); they are kept as they are.
  if (d.unreadable_) return fail(err + QStringLiteral("; file left unchanged"));
  if (!err.isEmpty()) std::fprintf(stderr, "vantor: %s\n", err.toUtf8().constData());
  std::string secret;
#ifdef Q_OS_UNIX
  if (isatty(fileno(in))) std::fprintf(stderr, "%s: ", name.toUtf8().constData());
#endif
  if (!read_secret_line(in, secret)) return fail(QStringLiteral("no secret on standard input"));
  if (const QString why = secret_problem(name, secret); !why.isEmpty()) {
    wipe(secret);
    return fail(why + QStringLiteral("; file left unchanged"));
  }
  QString text = QString::fromUtf8(secret.data(), qsizetype(secret.size()));
  wipe(secret);
  const QByteArray hash = hash_secret(text);
  // Overwrites the QString copy as soon as the hash exists, before either outcome below.
  text.fill(QLatin1Char('\0'));
  if (hash.isEmpty() || !d.set_hash(name, hash)) return fail(QStringLiteral("hashing the secret failed"));
  if (!d.save(path, &err)) return fail(err);
  std::fprintf(stderr, "vantor: secret %s stored in %s\n", name.toUtf8().constData(), path.toUtf8().constData());
  return 0;
}

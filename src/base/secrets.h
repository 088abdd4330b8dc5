#pragma once
// Deployment secrets: the test-mode code and the passwords of the four
// accounts. They belong to the installation, not to the program, and live in
// a JSON file (env().PATH_DEPLOY) as libsodium Argon2id hash strings only:
//   {"testmode": "$argon2id$...", "super": "$argon2id$...", ...}
// Nothing here logs, prints or keeps a secret in the clear. The same file
// holds the installation's quality limits, as numbers:
//   {"calreport_tol_pct": 5, "cm_min": 1.67, "cmk_min": 1.33}

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <optional>

// Plain entries (see Deployment::value).
inline constexpr const char* DEPLOY_RECORDS = "records";
inline constexpr const char* DEPLOY_BENCH = "bench";

// Entry name of the test-mode code.
inline constexpr const char* SECRET_TESTMODE = "testmode";

// Entry names of the account passwords, in the order the accounts are
// tried, with the account's access level.
struct AccountSecret {
  const char* name;
  int permit;
};
inline constexpr AccountSecret ACCOUNT_SECRETS[] = {
    {"super", 10},    // "§ 開發人員", PERM_SUPER
    {"config", 8},    // "§ 設定人員", PERM_CONFIG
    {"factory", 5},   // "Producer", PERM_FACTORY
    {"maintain", 3},  // "Maintainer", PERM_MAINTAIN
};
// The entry name of the account of level `permit`; empty when none.
QString account_secret_name(int permit);
// "testmode" and the four account names.
QStringList secret_names();

// Initialises libsodium once per process; false when it cannot be used.
bool sodium_ready();

// An Argon2id hash string (interactive limits) of `secret`; empty on failure.
QByteArray hash_secret(const QString& secret);

// The most a deployment's hash may ask of a login: every verification
// costs its memory and passes, so a hash above these is refused at load.
inline constexpr quint64 ARGON2_MEMORY_MAX_KIB = 256 * 1024;  // 256 MiB
inline constexpr quint32 ARGON2_PASSES_MAX = 10;
inline constexpr quint32 ARGON2_LANES_MAX = 4;
// Why the parameters of an Argon2id hash string exceed those limits (the
// first that does, with the limit); empty when they do not or when the
// string cannot be read.
QString argon2_limit_problem(const QByteArray& hash);

// Argon2id computations made by this process so far: what logins cost.
quint64 argon2_derivations();
// Quality limits of the installation, as decimal texts: the calibration
// certificate's tolerance in percent and the capability study's minimum Cm
// and Cmk. An entry the file lacks, or cannot be read, is its default.
inline constexpr const char* LIMIT_TOL_PCT = "calreport_tol_pct";
inline constexpr const char* LIMIT_CM_MIN = "cm_min";
inline constexpr const char* LIMIT_CMK_MIN = "cmk_min";
struct QualityLimits {
  QString tol_pct = QStringLiteral("5");
  QString cm_min = QStringLiteral("1.67");
  QString cmk_min = QStringLiteral("1.33");
};

class Deployment {
 public:
  // Reads the file; a missing file gives an empty deployment (every secret
  // unavailable) and no error. A file that cannot be read or parsed, an
  // entry that is not a valid hash string, or one whose parameters exceed
  // the limits above, is skipped and described in `error` (the file's path,
  // the entry names and the limits only).
  static Deployment load(const QString& path, QString* error = nullptr);

  bool has(const QString& name) const;
  // Whether `secret` is the one stored under `name`; false for an empty
  // secret or a name the deployment lacks.
  bool verify(const QString& name, const QString& secret) const;
  // The index of the first of `names` whose stored secret is `secret`;
  // empty when none is. Entries with the same parameters and salt share
  // one Argon2id computation, so such a deployment costs one per attempt;
  // names the deployment lacks cost nothing.
  std::optional<qsizetype> first_match(const QStringList& names, const QString& secret) const;

  // The value the program stores in the settings to turn test mode on: the
  // hex BLAKE2b digest of the stored hash string under a fixed context. It
  // reveals nothing of the code. Empty without a test-mode entry.
  QString testmode_token() const;
  // Whether a settings value turns test mode on: the token, or the code itself.
  bool is_testmode_value(const nlohmann::ordered_json& value) const;
  // What to store under `testmode`: the token when `on` and the deployment
  // has a test-mode code, else false.
  nlohmann::ordered_json testmode_setting(bool on) const;

  // Editing (for --set-secret): `hash` must be a valid hash string.
  bool set_hash(const QString& name, const QByteArray& hash);
  // Writes the file atomically, owner-only; false with `error` on failure.
  bool save(const QString& path, QString* error = nullptr) const;

  QStringList names() const;

  const QualityLimits& limits() const { return limits_; }
  // Sets a limit (one of the LIMIT_ names) from a decimal text, 0 < v <
  // 1000000 with at most 3 decimals; false, and nothing changed, otherwise.
  bool set_limit(const QString& name, const QString& text);
  // Plain entries of the installation that are no secrets: the shared
  // records server's URI ("records", without a password) and the bench's
  // name ("bench"). Empty when absent.
  QString value(const QString& name) const;
  void set_value(const QString& name, const QString& value);

 private:
  friend int run_set_secret(const QString& name, FILE* in, const QString& path);
  std::map<QString, QByteArray> hashes_;
  // Entries refused for parameters above the limits: never verified, kept
  // by save() as they were.
  std::map<QString, QByteArray> too_costly_;
  bool unreadable_ = false;  // a problem other than a too costly entry
  QualityLimits limits_;
  std::map<QString, QString> limits_set_;  // the limits the file holds, written back as they were
  std::map<QString, QString> values_;
};

// `vantor --set-secret NAME`: reads one line from `in` (not echoed when it
// is a terminal), hashes it and writes or replaces the entry `name` of the
// deployment file `path`, created owner-only. Account passwords must be 1 to
// 12 printable ASCII characters, as the password entry accepts no more.
// Returns the process exit code; messages go to standard error.
int run_set_secret(const QString& name, FILE* in, const QString& path);

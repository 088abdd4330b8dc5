#pragma once
// Deployment secrets: the test-mode code and the passwords of the four
// accounts. They belong to the installation, not to the program, and live in
// a JSON file (env().PATH_DEPLOY) as libsodium Argon2id hash strings only:
//   {"testmode": "$argon2id$...", "super": "$argon2id$...", ...}
// Nothing here logs, prints or keeps a secret in the clear.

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

class Deployment {
 public:
  // Reads the file; a missing file gives an empty deployment (every secret
  // unavailable) and no error. A file that cannot be read or parsed, or an
  // entry that is not a valid hash string, is skipped and described in
  // `error` (the file's path and the entry names only).
  static Deployment load(const QString& path, QString* error = nullptr);

  bool has(const QString& name) const;
  // Whether `secret` is the one stored under `name`; false for an empty
  // secret or a name the deployment lacks.
  bool verify(const QString& name, const QString& secret) const;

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

  // Plain entries of the installation that are no secrets: the shared
  // records server's URI ("records", without a password) and the bench's
  // name ("bench"). Empty when absent.
  QString value(const QString& name) const;
  void set_value(const QString& name, const QString& value);

 private:
  std::map<QString, QByteArray> hashes_;
  std::map<QString, QString> values_;
};

// `vantor --set-secret NAME`: reads one line from `in` (not echoed when it
// is a terminal), hashes it and writes or replaces the entry `name` of the
// deployment file `path`, created owner-only. Account passwords must be 1 to
// 12 printable ASCII characters, as the password entry accepts no more.
// Returns the process exit code; messages go to standard error.
int run_set_secret(const QString& name, FILE* in, const QString& path);

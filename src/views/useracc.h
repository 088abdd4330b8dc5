#pragma once
// Access levels and the run's account state. The four roles and their levels
// are fixed; their passwords belong to the deployment and are only ever held
// as slow salted hashes, so a password is checked through a verifier.

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

inline constexpr int PERM_SUPER = 10;
inline constexpr int PERM_CONFIG = 8;
inline constexpr int PERM_FACTORY = 5;
inline constexpr int PERM_MAINTAIN = 3;

// One account. `secret` names the account's password entry in the
// deployment file; the password itself is never stored here.
struct Acc {
  QString role;
  QString secret;
  int permit = 0;
  bool operator==(const Acc&) const = default;
};

Q_DECLARE_METATYPE(Acc)

// The accounts in the order in which a password is tried.
const std::vector<Acc>& account_table();
// The role that stands for a level where a text names it ("Producer"): the
// lowest account that reaches it.
QString level_name(int permit);

// True when `pwd` is the configured password of the entry `secret`. An entry
// without a configured password must give false.
using PwdVerifier = std::function<bool(const QString& secret, const QString& pwd)>;
// The index in `secrets` of the first entry whose configured password is
// `pwd`; empty when none is. Checks all the accounts of an attempt at once,
// so that entries sharing their hash parameters cost one computation.
using PwdFinder = std::function<std::optional<qsizetype>(const QStringList& secrets, const QString& pwd)>;

// Finds the account of a password without touching any account state; safe
// to run on a worker thread (the check of one password takes a quarter of a
// second per account).
using AccMatcher = std::function<std::optional<Acc>(const QString& pwd)>;

class Deployment;

class UserAcc final {
 public:
  UserAcc(const UserAcc&) = delete;
  UserAcc& operator=(const UserAcc&) = delete;
  explicit UserAcc(PwdVerifier verify, std::vector<Acc> accounts = account_table());
  explicit UserAcc(PwdFinder find, std::vector<Acc> accounts = account_table());

  // Tries the accounts in table order; the first whose password is exactly
  // `pwd` is the match: its role joins `roles` and `permit` rises to its
  // level when that is higher. Without a match nothing changes.
  std::optional<Acc> check_pwd(const QString& pwd);
  // The first half of check_pwd: the account a password matches, from a copy
  // of the verifier and the accounts, so it may outlive this object.
  AccMatcher matcher() const;
  // The second half: `acc` joins the roles and raises the level.
  void grant(const Acc& acc);

  QStringList roles;
  int permit = 0;
  const std::vector<Acc>& accounts() const { return accounts_; }

 private:
  PwdFinder find_;
  std::vector<Acc> accounts_;
};

// The verifier over the deployment file at `path`, read once, now. A file
// that is missing or unreadable configures no password at all.
PwdVerifier deployment_verifier(const QString& path);
// The verifier over a deployment already read.
PwdVerifier deployment_verifier(std::shared_ptr<const Deployment> deploy);
// The finder over a deployment already read: one attempt tries only the
// accounts the deployment configures, sharing the computations it can.
PwdFinder deployment_finder(std::shared_ptr<const Deployment> deploy);
// The same over the deployment file at `path`, read once, now.
PwdFinder deployment_finder(const QString& path);

// The one account state of the run, checked against the deployment file of
// this run (env().PATH_DEPLOY), created on first use.
UserAcc& useracc();

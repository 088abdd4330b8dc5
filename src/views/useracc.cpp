/*
 * Matches a password to an account and raises the access level held in the account state. Both
 * constructors end in one search path: the matcher hands the accounts' secrets to the finder and
 * turns the returned index back into an account. Matching works on copies and granting changes the
 * state, so the two can run on different threads.
 */
#include "views/useracc.h"

#include "base/dumper.h"
#include "base/env.h"
#include "base/secrets.h"

#include <memory>
#include <utility>

const std::vector<Acc>& account_table() {
  static const std::vector<Acc> table{
      {QStringLiteral("§ 開發人員"), account_secret_name(PERM_SUPER), PERM_SUPER},
      {QStringLiteral("§ 設定人員"), account_secret_name(PERM_CONFIG), PERM_CONFIG},
      {QStringLiteral("Producer"), account_secret_name(PERM_FACTORY), PERM_FACTORY},
      {QStringLiteral("Maintainer"), account_secret_name(PERM_MAINTAIN), PERM_MAINTAIN},
  };
  return table;
}

// With the table above, 4 gives "Producer" (5 is the lowest level reaching it), while 11 is
// reached by none and gives "11".
QString level_name(int permit) {
  const Acc* best = nullptr;
  for (const Acc& a : account_table())
    if (a.permit >= permit && (!best || a.permit < best->permit)) best = &a;
  return best ? best->role : QString::number(permit);
}

UserAcc::UserAcc(PwdVerifier verify, std::vector<Acc> accounts) : accounts_(std::move(accounts)) {
  // An empty verifier leaves `find_` empty, which the matcher treats as no match.
  if (verify)
    find_ = [verify = std::move(verify)](const QStringList& secrets, const QString& pwd) -> std::optional<qsizetype> {
      for (qsizetype i = 0; i < secrets.size(); ++i)
        if (verify(secrets[i], pwd)) return i;
      return std::nullopt;
    };
}

UserAcc::UserAcc(PwdFinder find, std::vector<Acc> accounts) : find_(std::move(find)), accounts_(std::move(accounts)) {}

std::optional<Acc> UserAcc::check_pwd(const QString& pwd) {
  const std::optional<Acc> acc = matcher()(pwd);
  if (acc) grant(*acc);
  return acc;
}

AccMatcher UserAcc::matcher() const {
  QStringList secrets;
  for (const Acc& acc : accounts_) secrets.append(acc.secret);
  return [find = find_, accounts = accounts_, secrets](const QString& pwd) -> std::optional<Acc> {
    if (!find) return std::nullopt;
    const std::optional<qsizetype> i = find(secrets, pwd);
    // The index comes from a supplied callable, so it is range-checked before use.
    if (!i || *i < 0 || size_t(*i) >= accounts.size()) return std::nullopt;
    return accounts[size_t(*i)];
  };
}

// Repeated grants add no duplicate role, and the level never drops: granting 5 at level 8 leaves
// 8.
void UserAcc::grant(const Acc& acc) {
  if (!roles.contains(acc.role)) roles.append(acc.role);
  if (acc.permit > permit) permit = acc.permit;
}

namespace {

std::shared_ptr<const Deployment> load_deployment(const QString& path) {
  QString error;
  auto dep = std::make_shared<const Deployment>(Deployment::load(path, &error));
  if (!error.isEmpty() && Dumper::default_logr) Dumper::default_logr->warn(error);
  return dep;
}

}  // namespace

PwdVerifier deployment_verifier(const QString& path) { return deployment_verifier(load_deployment(path)); }

PwdFinder deployment_finder(const QString& path) { return deployment_finder(load_deployment(path)); }

PwdFinder deployment_finder(std::shared_ptr<const Deployment> deploy) {
  // The captured shared pointer keeps the deployment alive as long as any copy of the finder.
  return [dep = std::move(deploy)](const QStringList& secrets, const QString& pwd) {
    return dep->first_match(secrets, pwd);
  };
}

PwdVerifier deployment_verifier(std::shared_ptr<const Deployment> deploy) {
  return [dep = std::move(deploy)](const QString& secret, const QString& pwd) { return dep->verify(secret, pwd); };
}

UserAcc& useracc() {
  static UserAcc acc(deployment_finder(env().PATH_DEPLOY));
  return acc;
}

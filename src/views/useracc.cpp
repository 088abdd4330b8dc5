#include "views/useracc.h"

#include "dumper.h"
#include "env.h"
#include "secrets.h"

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

UserAcc::UserAcc(PwdVerifier verify, std::vector<Acc> accounts)
    : verify_(std::move(verify)), accounts_(std::move(accounts)) {}

std::optional<Acc> UserAcc::check_pwd(const QString& pwd) {
  if (!verify_) return std::nullopt;
  for (const Acc& acc : accounts_) {
    if (!verify_(acc.secret, pwd)) continue;
    if (!roles.contains(acc.role)) roles.append(acc.role);
    if (acc.permit > permit) permit = acc.permit;
    return acc;
  }
  return std::nullopt;
}

PwdVerifier deployment_verifier(const QString& path) {
  QString error;
  auto dep = std::make_shared<const Deployment>(Deployment::load(path, &error));
  if (!error.isEmpty() && Dumper::default_logr) Dumper::default_logr->warn(error);
  return [dep](const QString& secret, const QString& pwd) { return dep->verify(secret, pwd); };
}

UserAcc& useracc() {
  static UserAcc acc(deployment_verifier(env().PATH_DEPLOY));
  return acc;
}

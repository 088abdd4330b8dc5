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

UserAcc::UserAcc(PwdVerifier verify, std::vector<Acc> accounts)
    : verify_(std::move(verify)), accounts_(std::move(accounts)) {}

std::optional<Acc> UserAcc::check_pwd(const QString& pwd) {
  const std::optional<Acc> acc = matcher()(pwd);
  if (acc) grant(*acc);
  return acc;
}

AccMatcher UserAcc::matcher() const {
  return [verify = verify_, accounts = accounts_](const QString& pwd) -> std::optional<Acc> {
    if (!verify) return std::nullopt;
    for (const Acc& acc : accounts)
      if (verify(acc.secret, pwd)) return acc;
    return std::nullopt;
  };
}

void UserAcc::grant(const Acc& acc) {
  if (!roles.contains(acc.role)) roles.append(acc.role);
  if (acc.permit > permit) permit = acc.permit;
}

PwdVerifier deployment_verifier(const QString& path) {
  QString error;
  auto dep = std::make_shared<const Deployment>(Deployment::load(path, &error));
  if (!error.isEmpty() && Dumper::default_logr) Dumper::default_logr->warn(error);
  return deployment_verifier(std::move(dep));
}

PwdVerifier deployment_verifier(std::shared_ptr<const Deployment> deploy) {
  return [dep = std::move(deploy)](const QString& secret, const QString& pwd) { return dep->verify(secret, pwd); };
}

UserAcc& useracc() {
  static UserAcc acc(deployment_verifier(env().PATH_DEPLOY));
  return acc;
}

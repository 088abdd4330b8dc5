/*
 * Builds the store's configuration from the deployment file, the environment and the settings; a
 * value that is blank after trimming counts as not given, so the next source is used.
 */
#include "records/storeconf.h"

#include "base/secrets.h"

namespace records {

StoreConfig store_config(const QString& user_data_dir, const QString& deploy_path, const QString& settings_bench,
                         QString* problem) {
  StoreConfig c;
  c.dir = user_data_dir;
  QString err;
  const Deployment d = deploy_path.isEmpty() ? Deployment() : Deployment::load(deploy_path, &err);
  // An empty deploy path loads nothing and leaves an empty text here.
  if (problem) *problem = err;
  const QString env = qEnvironmentVariable(ENV_RECORDS).trimmed();
  c.server = env.isEmpty() ? d.value(QString::fromLatin1(DEPLOY_RECORDS)).trimmed() : env;
  const QString deployed = d.value(QString::fromLatin1(DEPLOY_BENCH)).trimmed();
  c.bench = bench_name(deployed.isEmpty() ? settings_bench : deployed);
  return c;
}

}  // namespace records

#pragma once
// Where this bench keeps its records and whether it shares them: the
// deployment file's "records" (a libpq URI) or the environment's
// VANTOR_RECORDS, and the bench's name from the deployment file's "bench",
// else the settings' value, else the host name.

#include "records/store.h"

namespace records {

inline const char* const ENV_RECORDS = "VANTOR_RECORDS";
// The settings key of the bench's name.
inline const char* const CONF_BENCH_NAME = "bench_name";

// `problem` gets what was wrong with the deployment file (the store then
// stays local).
StoreConfig store_config(const QString& user_data_dir, const QString& deploy_path, const QString& settings_bench,
                         QString* problem = nullptr);

}  // namespace records

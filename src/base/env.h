#pragma once
// Run modes, folders and file paths, settled once at start.

#include <QString>

inline constexpr const char* DOC_SPECCFG = "spec.cfg";
inline constexpr const char* DOC_CONFIG = "config.json";
inline constexpr const char* DOC_DEBUG_CMDS = "debugcmds.json";
inline constexpr const char* DOC_DEPLOY = "deploy.json";

struct Env {
  bool ENV_TEST = false;       // program name, less its extension, ends in "TEST"
  bool ENV_IN_CODING = false;  // ".dev/.coding" exists in the current directory
  bool ENV_FOR_DEV = false;    // ENV_TEST or ENV_IN_CODING
  QString DPO_WD;              // ".." when in coding, else "."
  QString DPO_APP_TEMP;        // <system temp>/@brelmo/vantor
  QString DPO_APP_CONF;        // same as DPO_APP_TEMP
  QString DPO_APP_LOGS;        // DPO_APP_TEMP/logs
  QString DPO_SPEC;            // DPO_WD in a developer run or without a resource folder
  QString PATH_CONFIG;
  QString PATH_DEBUG_CMDS;
  QString PATH_SPECCFG;
  QString PATH_DEPLOY;  // deployment secrets (hashed), beside the catalogue unless overridden
  // The user's own data folder of this program (the platform's per-user
  // application data location, never the temporary folder, which the system
  // may empty): parameter-set backups and the service history live there.
  // Made owner-only at start (env_init); empty when the platform has none or
  // when it was refused.
  QString DPO_USER_DATA;
  // Why the user data folder was refused (a symbolic link, another user's
  // folder, not creatable): the folder and the reason; empty when it was not.
  // The backups, the service history and the reports are then off for the run.
  QString user_data_refused;
  // False when the application temp folder could not be made safe to use
  // (a symbolic link, another user's folder, or not creatable): the run then
  // goes on without a settings file or log file. env_init then also empties
  // DPO_APP_CONF, DPO_APP_LOGS, PATH_CONFIG and PATH_DEBUG_CMDS, so that a
  // JsonConf, a Noter or a history file given them stays off the disk.
  bool app_temp_usable = true;
};

// Inputs of the computation, so that tests need not touch the real process.
struct EnvInputs {
  QString argv0;            // the program path as given on the command line
  QString cwd;              // current directory
  QString system_temp;      // QDir::tempPath()
  QString resource_dir;     // folder of installed data files; empty when none
  QString deploy_override;  // value of VANTOR_DEPLOY_FILE, if set
  QString user_data{};      // the per-user application data folder; empty when none
};

Env make_env(const EnvInputs& in);

// Creates both levels of DPO_APP_TEMP and DPO_APP_LOGS (owner-only on Unix)
// and refuses a folder that is a symbolic link, not a folder, or belongs to
// another user. Returns false (after a message on standard error) when they
// cannot be used.
bool prepare_app_folders(const Env& e);

// The user data folder made ready: its missing levels created owner-only,
// the folder itself refused (after a message on standard error) when it is
// a symbolic link, not a folder or another user's, and tightened to
// owner-only when looser. A refused folder empties DPO_USER_DATA and says
// why in user_data_refused.
Env prepare_user_data(Env e);

// The Env of a run whose application temp folder was refused: the same,
// with the folders and files inside it emptied.
Env without_app_temp(Env e);

// The inputs of this process (needs the application object for the
// program's folder). Reading them changes nothing on disk.
EnvInputs process_env_inputs(const QString& argv0);

// The process's Env: computed and prepared by env_init, read by env().
void env_init(const QString& argv0);
const Env& env();

// Separator line: 40 "-", a blank, HH:MM:SS, a blank, 40 "-".
QString sepline_text();
// `path` made absolute against `cwd` without folding ".." away.
QString abs_path_unfolded(const QString& path, const QString& cwd);
void print_sepline();
void report_env_info();

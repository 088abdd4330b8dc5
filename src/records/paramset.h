#pragma once
// A tool's parameter set: every field of its system block as last read, the
// two counters when read, and who and what the values came from. Kept as a
// JSON file in the tool's own folder under "backups" in the user's data
// folder, one folder per serial number. The program saves one just before
// each spec write and factory reset; the operator saves, compares and
// restores them from the spec table's menu.
//
// A file is checked whole before anything uses it: a set that is refused
// names its first problem as a glossary key with its values, so the window
// shows it in the operator's language.

#include "link/mdata.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace paramset {

using json = nlohmann::ordered_json;

// The layout of the file this program writes and reads.
inline constexpr int PSET_FORMAT = 1;
// The newest sets kept per tool; older ones are deleted at each save.
inline constexpr int PSET_KEEP_MAX = 50;
// Largest file read: a set is about 4 KiB.
inline constexpr qsizetype SZB_PSET_MAX = 256 * 1024;
// The folder of the sets inside the user's data folder.
inline constexpr const char* DPO_BACKUPS = "backups";
inline constexpr const char* PSET_SUFFIX = ".json";

// What made a save.
inline constexpr const char* PSET_CAUSE_MANUAL = "manual";
inline constexpr const char* PSET_CAUSE_SPEC_WRITE = "spec_write";
inline constexpr const char* PSET_CAUSE_FACTORY_RESET = "factory_reset";

// What the window knows of a tool besides its blocks, as it shows it.
struct ToolIdent {
  QString serial;  // of the identity answer; empty: the block's Tool_SN
  QString model;   // of the identity answer; empty: the block's Type_Name
  QString mac;
  QString fw_ver;       // "1.023"
  QString lcd_ver;      // "2.005"
  QString series_name;  // the catalogue's name of the block's Type_Num; empty when it has none
};

struct ParamSet {
  int format = PSET_FORMAT;
  QString program;  // version of the program that saved it
  QDateTime saved_at;
  QString cause;
  QString role;  // of the highest access level reached; empty before any login
  QString serial;
  QString model;
  qint64 type_num = 0;
  QString series_name;
  QString mac;
  QString fw_ver;
  QString lcd_ver;
  MdMap block;                    // every field of the system block, in block order
  std::optional<MdMap> counters;  // Total_Cnt and Total_Trq_Cnt, when read
};

// Why a file was refused: a glossary key and its placeholder values.
struct Problem {
  QString ent;
  QVariantMap values;
};

// A set of a tool's state. Throws MdError when `block` lacks a field of the
// system block.
ParamSet make_paramset(const MdMap& block, const std::optional<MdMap>& counters, const ToolIdent& ident,
                       const QString& role, const QString& cause, const QDateTime& now, const QString& program);

json to_json(const ParamSet& set);
QByteArray to_text(const ParamSet& set);

// The set of a parsed document, or its first problem.
struct Checked {
  std::optional<ParamSet> set;
  std::optional<Problem> problem;
};
// Checks the document against this program and the system block: format
// version, a program not newer than `program`, the block's size, every field
// present, known, of its type and in its range, the counters' types.
Checked from_json(const json& doc, const QString& program);
// The same from a file's text (not JSON, nested too deep).
Checked from_text(const QByteArray& text, const QString& program);
// The same from a file (not a regular file, above SZB_PSET_MAX, unreadable).
Checked read_file(const QString& path, const QString& program);

// -1, 0 or 1 as dotted version `a` is older than, the same as or newer than `b`;
// nullopt when either is not dotted whole numbers.
std::optional<int> compare_versions(const QString& a, const QString& b);

// A part of a file name: ASCII letters and digits and "-", ".", "_", "~"
// kept, every other byte of the UTF-8 text as %XX (different texts give
// different names),
// at most `max_len` characters; "_" for an empty text, "%2E" for ".".
QString name_part(const QString& text, int max_len = 32);
// "20261218T220304.123Z_SIM00001_1-BSD-25_1.023.json": the time in UTC
// first, so that a folder listing sorts by time, then serial number, series
// and firmware version.
QString file_name(const ParamSet& set);
// Whether `name` is a file name as file_name() makes them (pruning deletes
// nothing else).
bool is_set_file_name(const QString& name);
// <user data>/backups/<serial as a name part, uncut>.
QString tool_dir(const QString& user_data_dir, const QString& serial);

// Where a save went, or why it failed (the folder's or the file's error).
struct Saved {
  QString path;
  QString error;
  bool ok() const { return error.isEmpty(); }
};
// Writes the set atomically into its tool's folder (created as needed,
// owner-only; the data folder, "backups" and the tool's folder must each be
// a real folder of this user, never a link), owner-only, then prunes that folder to the newest PSET_KEEP_MAX sets. A
// name that is taken is made with the time a millisecond later (the document keeps the real time), so the names still
// sort by time. On failure `path` is the file or folder that could not be written.
Saved save(const QString& user_data_dir, const ParamSet& set);

// One file of a tool's folder: its set, or why it cannot be used.
struct Listed {
  QString path;
  QString name;
  std::optional<ParamSet> set;
  std::optional<Problem> problem;
};
// The ".json" files of `dir`, newest first (by name); a file that cannot be
// read or checked is listed with its problem and never stops the others.
std::vector<Listed> list_dir(const QString& dir, const QString& program);

// Deletes the oldest set files of `dir` beyond the newest `keep`; files of
// other names, and the set named `spare` (which counts among the kept), are
// left alone. Returns the deleted paths.
QStringList prune_dir(const QString& dir, int keep = PSET_KEEP_MAX, const QString& spare = {});

// One field whose values differ.
struct FieldDiff {
  QString key;
  MdValue tool;
  MdValue file;
};
// The fields of `keys`, in that order, whose values in `tool` and `file`
// differ (a value missing on one side counts as null).
std::vector<FieldDiff> diff_fields(const MdMap& tool, const MdMap& file, const QStringList& keys);
// The keys of the system block, in block order, and of its spec part.
QStringList block_keys();
QStringList spec_keys();

}  // namespace paramset

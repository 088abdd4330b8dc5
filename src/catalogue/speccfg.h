#pragma once
// The spec catalogue "spec.cfg": one comma-separated line per tool series with
// the series' number, name, count of torque calibration points and the values
// of the spec part of the tool's system parameter block (Spec_fldd).

#include "link/mdata.h"
#include "link/valrng.h"

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <utility>
#include <vector>

inline constexpr int MIN_RNG_CAL_NUM = 1;  // least calibration points of a series
inline constexpr int MAX_RNG_CAL_NUM = 4;  // most points; also the first (highest) point number
inline constexpr ValueRange RNG_CAL_NUM{MIN_RNG_CAL_NUM, MAX_RNG_CAL_NUM};
inline constexpr int LEN_SERIAL_NAME = 20;  // column width of Series_Name
// Most series a catalogue may list: the series list and the spec table hold
// them all, and a bench handles a few dozen.
inline constexpr int SPECCFG_SERIES_MAX = 1000;

// Every failure of the catalogue: the caller shows what() to the operator.
class SpecCfgError : public std::runtime_error {
 public:
  explicit SpecCfgError(const QString& msg) : std::runtime_error(msg.toStdString()) {}
  QString message() const { return QString::fromStdString(what()); }
};

enum class SpecType { Int, Text };

// One column of the catalogue.
struct SpecProp {
  QString name;      // as it stands in the header
  int size = 0;      // width in characters when the file is written
  MdValue default_;  // what the default catalogue puts in the column
  SpecType ctype = SpecType::Int;
};
using SpecProps = std::vector<SpecProp>;

// The 32 columns: Series_ID, Series_Name, Total_Cal_Num, then the fields of
// Spec_fldd in their order, each as wide as its name or its value.
SpecProps make_speccfg_props();
const SpecProps& speccfg_props();   // built once
const QStringList& speccfg_keys();  // the column names in the same order

// A series record: column name to value (whole number or text).
using SpecRecord = MdMap;

// The loaded catalogue: Series_ID to series record, in the order of the file.
class SpecCfg {
 public:
  using Item = std::pair<qint64, SpecRecord>;

  bool contains(qint64 sid) const { return find(sid) != nullptr; }
  const SpecRecord* find(qint64 sid) const;
  void insert(qint64 sid, SpecRecord rec);  // replaces an existing record in place
  QList<qint64> ids() const;
  qsizetype size() const { return qsizetype(items_.size()); }
  bool empty() const { return items_.empty(); }
  const Item& at(qsizetype i) const { return items_.at(size_t(i)); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<Item> items_;
};

// Reads `fname` (PATH_SPECCFG when empty). All or nothing: any fault throws
// SpecCfgError with its message and nothing is returned.
// The file must be a regular file of at most utils::SZB_CATALOGUE_MAX bytes
// listing at most SPECCFG_SERIES_MAX series.
SpecCfg load_speccfg_csv(const QString& fname = {});
// The same checks on a file's content; `path` names the file in messages.
SpecCfg parse_speccfg(const QByteArray& raw, const QString& path);

// Writes a catalogue of three series with every other column at its default
// to `fname` (PATH_SPECCFG when empty), replacing the file. Throws SpecCfgError.
void create_speccfg_csv(const QString& fname = {});

// Opens `fname` (PATH_SPECCFG when empty) in the desktop's associated
// application and returns at once. Throws SpecCfgError on an unsupported system.
void open_speccfg_csv(const QString& fname = {});

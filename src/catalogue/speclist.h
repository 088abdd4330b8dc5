#pragma once
// The spec table: one row per field of the tool's system block, with the
// value the selected catalogue series prescribes ("Setting"), the value read
// from the tool ("Read") and a mark telling whether the two agree.

#include "link/mdata.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

class QLabel;
class QTableWidget;
class QWidget;
class TableAutoTooltip;

struct SpecCol {
  QString ent;  // glossary key of the column header
};

inline constexpr int COL_MARK = 0;
inline constexpr int COL_NAME = 1;
inline constexpr int COL_DEF = 2;
inline constexpr int COL_VAL = 3;
extern const std::array<SpecCol, 4> COLS;

// Names of the calibration rows, which only a tool supplies.
inline constexpr const char* cali_param_color = "#888";

class SpecList final : public QObject {
  Q_OBJECT
 public:
  enum class Mark { None, Ok, Err };

  // Sets the table up; `appwin` is the window whose glossary the headers use.
  SpecList(QWidget* appwin, QTableWidget* tb);

  void retranslate();
  void adjust_col_widths();

  // A catalogue series (for_vals false) or a tool's record (for_vals true);
  // an empty record clears its column and every mark.
  void update_specs(const MdMap& spec, bool for_vals = false);
  // One catalogue value replaced by what the operator typed.
  void update_spec_field(const QString& field, const QString& fval);

  // The 29 spec fields from the series shown, in their order (null where the
  // series has no value).
  MdMap spec_dict() const;
  // The 39 calibration fields from the tool shown, null where it has none.
  MdMap cali_dict() const;

  Mark mark(int row) const { return marks_.at(size_t(row)); }
  int row_of(const QString& field) const { return int(param_keys.indexOf(field)); }

  QWidget* appwin = nullptr;
  QTableWidget* tb = nullptr;
  QStringList param_keys;  // the 68 fields of the system block, one row each
  QStringList spec_keys;   // the 29 fields of the spec, Tool_SN to Igain3
  int spec_key_end = 0;    // row of Igain3
  MdMap spec;              // catalogue record shown in "Setting"
  MdMap vals;              // tool record shown in "Read"
  QPixmap pix_ok, pix_err, pix_none;
  TableAutoTooltip* autotip = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void set_mark(int row, const MdValue* a, const MdValue* b);
  QLabel* mark_label(int row) const;

  std::vector<Mark> marks_;
  QPointer<QWidget> viewport_;
};

/*
 * Builds the rows once from the system block's field table, so a row number is also the index into
 * param_keys and marks_ from then on. Catalogue and tool records arrive separately and in either
 * order: update_specs compares the new record with the one kept from the other side, then keeps it
 * for the next comparison. A single edit goes through update_spec_field and changes only the kept
 * catalogue record. The two dict getters read the kept records, not the cell texts.
 */
#include "catalogue/speclist.h"

#include "i18n/lang.h"
#include "link/tool_mdata.h"
#include "qtx/res.h"
#include "qtx/tabletip.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableWidget>

#include <algorithm>

const std::array<SpecCol, 4> COLS{{{QStringLiteral("COL_MARK")},
                                   {QStringLiteral("COL_NAME")},
                                   {QStringLiteral("COL_DEF")},
                                   {QStringLiteral("COL_VAL")}}};

namespace {

constexpr int MARK_SIZE = 15;
constexpr int MARK_COL_WIDTH = 20;
constexpr int VALUE_COL_MIN = 45;
constexpr int NAME_COL_MIN = 128;
constexpr double VALUE_COL_SHARE = 0.29;

QStringList keys_of(const FieldTable& t) {
  QStringList k;
  for (const FieldDesc& f : t) k << f.key;
  return k;
}

QPixmap mark_pixmap(const QString& res) {
  const QPixmap p(res);
  return p.isNull() ? p : p.scaled(MARK_SIZE, MARK_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

SpecList::SpecList(QWidget* appwin_, QTableWidget* tb_) : QObject(tb_), appwin(appwin_), tb(tb_) {
  pix_ok = mark_pixmap(QStringLiteral(":/icons/check"));
  pix_err = mark_pixmap(QStringLiteral(":/icons/uncheck"));

  param_keys = keys_of(tool_mdata::ID2_Sys_fldd());
  spec_keys = keys_of(tool_mdata::Spec_fldd());
  // Splits the rows: those up to and including this index are spec fields, the later ones
  // calibration. The name colour and cali_dict rely on it, so the spec fields must stay at the
  // front of the block.
  spec_key_end = int(param_keys.indexOf(QLatin1String(tool_mdata::SPEC_LAST_KEY)));

  tb->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tb->setSelectionMode(QAbstractItemView::SingleSelection);
  tb->setSelectionBehavior(QAbstractItemView::SelectRows);
  tb->setColumnCount(int(COLS.size()));
  tb->verticalHeader()->hide();
  // The style's minimum would keep the mark column wider than its 20 pixels.
  tb->horizontalHeader()->setMinimumSectionSize(MARK_COL_WIDTH);
  // Labels reach only columns that exist, so this has to follow setColumnCount.
  retranslate();
  tb->setRowCount(int(param_keys.size()));
  marks_.assign(size_t(param_keys.size()), Mark::None);
  for (int row = 0; row < param_keys.size(); ++row) {
    auto* lb = new QLabel;
    lb->setAlignment(Qt::AlignCenter);
    tb->setCellWidget(row, COL_MARK, lb);
    auto* name = new QTableWidgetItem(param_keys[row]);
    if (row > spec_key_end) name->setForeground(QColor(QString::fromLatin1(cali_param_color)));
    tb->setItem(row, COL_NAME, name);
    // Both value cells get an item here because the update methods write through tb->item()
    // without a null check.
    for (int col : {COL_DEF, COL_VAL}) {
      auto* it = new QTableWidgetItem(QString());
      it->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      tb->setItem(row, col, it);
    }
  }
  // The viewport's size is what the widths follow; it changes with the
  // table's and with the vertical scroll bar coming and going.
  viewport_ = tb->viewport();
  viewport_->installEventFilter(this);
  autotip = new TableAutoTooltip(tb, 0, fontset.metrics(12));
}

void SpecList::retranslate() {
  QStringList labels;
  for (const SpecCol& c : COLS) labels << fent(c.ent);
  tb->setHorizontalHeaderLabels(labels);
}

void SpecList::adjust_col_widths() {
  int w = tb->viewport()->width() - 20;
  if (tb->verticalScrollBar()->isVisible()) w -= tb->verticalScrollBar()->width();
  // With w = 510 each value column gets int(147.9) = 147 pixels and the name column 510 - 294 =
  // 216. With w = 150 the minimums of 45 and 128 apply, and the columns are together wider than
  // the viewport.
  const int value_w = std::max(VALUE_COL_MIN, int(w * VALUE_COL_SHARE));
  tb->setColumnWidth(COL_DEF, value_w);
  tb->setColumnWidth(COL_VAL, value_w);
  tb->setColumnWidth(COL_NAME, std::max(NAME_COL_MIN, w - 2 * value_w));
  tb->setColumnWidth(COL_MARK, MARK_COL_WIDTH);
}

bool SpecList::eventFilter(QObject* watched, QEvent* event) {
  // The stored viewport is compared first: the table is not touched while it
  // goes away and its viewport still reports events.
  if (event->type() == QEvent::Resize && watched == viewport_) adjust_col_widths();
  return QObject::eventFilter(watched, event);
}

QLabel* SpecList::mark_label(int row) const { return qobject_cast<QLabel*>(tb->cellWidget(row, COL_MARK)); }

void SpecList::set_mark(int row, const MdValue* a, const MdValue* b) {
  Mark m = Mark::None;
  // A mismatch needs a value on both sides; a field missing on either side shows no mark.
  if (a && b) m = (*a == *b) ? Mark::Ok : Mark::Err;
  marks_[size_t(row)] = m;
  if (QLabel* lb = mark_label(row)) lb->setPixmap(m == Mark::Ok ? pix_ok : m == Mark::Err ? pix_err : pix_none);
}

void SpecList::update_specs(const MdMap& rec, bool for_vals) {
  const int col = for_vals ? COL_VAL : COL_DEF;
  // The comparison partner is the record of the opposite column, which stays stored even when an
  // empty record clears the marks, so the next non-empty record is compared with it again.
  const MdMap& other = for_vals ? spec : vals;
  for (int row = 0; row < param_keys.size(); ++row) {
    const QString& key = param_keys[row];
    const MdValue* v = rec.empty() ? nullptr : rec.find(key);
    set_mark(row, v, rec.empty() ? nullptr : other.find(key));
    tb->item(row, col)->setText(v ? v->toText() : QString());
  }
  (for_vals ? vals : spec) = rec;
}

void SpecList::update_spec_field(const QString& field, const QString& fval) {
  const int row = row_of(field);
  if (row < 0) return;
  const MdValue typed(fval);
  set_mark(row, &typed, vals.find(field));
  tb->item(row, COL_DEF)->setText(fval);
  spec.insert(field, typed);
}

MdMap SpecList::spec_dict() const {
  MdMap out;
  for (const QString& k : spec_keys) out.insert(k, spec.value(k));
  return out;
}

MdMap SpecList::cali_dict() const {
  MdMap out;
  // Starts one row past the last spec field.
  for (int row = spec_key_end + 1; row < param_keys.size(); ++row)
    out.insert(param_keys[row], vals.value(param_keys[row]));
  return out;
}

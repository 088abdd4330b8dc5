#include "tool/spec_rules.h"

#include "link/mdtype.h"
#include "link/tool_mdata.h"

#include <QRegularExpression>

#include <limits>

namespace {

// The whole numbers a field of `size` bytes holds.
std::pair<qint64, qint64> type_bounds(const mdtype::TypeSpec& t) {
  const int bits = 8 * t.size;
  if (bits >= 64) return {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()};
  if (t.is_signed) return {-(qint64(1) << (bits - 1)), (qint64(1) << (bits - 1)) - 1};
  return {0, (qint64(1) << bits) - 1};
}

}  // namespace

std::optional<SpecFault> find_spec_fault(const MdMap& spec) {
  for (const FieldDesc& f : tool_mdata::Spec_fldd()) {
    const MdValue v = spec.value(f.key);
    const mdtype::TypeSpec* t = mdtype::find_type(f.dtype);
    if (!t) continue;
    if (t->kind == mdtype::Kind::Bytes) {
      const QString text = v.toText();
      if (text.toUtf8().size() > f.length) return SpecFault{f.key, text, true, 0, f.length};
      continue;
    }
    auto [lo, hi] = type_bounds(*t);
    if (f.range) {
      lo = std::max(lo, qint64(f.range->lo()));
      hi = std::min(hi, qint64(f.range->hi()));
    }
    bool ok = false;
    const qint64 n = v.toInt(&ok);
    if (!ok || !v.isNumber() || n < lo || n > hi) return SpecFault{f.key, v.toText(), false, lo, hi};
  }
  return std::nullopt;
}

JsonConf::json meas_rec_json(const QList<QStringList>& rec) {
  JsonConf::json out = JsonConf::json::array();
  for (const QStringList& row : rec) {
    JsonConf::json r = JsonConf::json::array();
    for (const QString& t : row) r.push_back(t.toStdString());
    out.push_back(std::move(r));
  }
  return out;
}

bool is_spec_name(const QString& text) {
  static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_.\\-]{1,20}$"));
  return name.match(text).hasMatch();
}

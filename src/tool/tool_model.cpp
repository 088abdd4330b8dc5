#include "tool/tool_model.h"

#include "link/tool_ccmd.h"
#include "link/tool_conn.h"
#include "utils/utils.h"

#include <algorithm>

namespace tool {

namespace {

// A result nobody asked for is logged at most this often.
constexpr int MS_UNEXPECTED_LOG_GAP = 1000;

}  // namespace

QString fresh_name(Fresh f) {
  switch (f) {
    case Fresh::None: return QStringLiteral("none");
    case Fresh::Reading: return QStringLiteral("reading");
    case Fresh::Fresh: return QStringLiteral("fresh");
    case Fresh::Stale: return QStringLiteral("stale");
  }
  return {};
}

QString version_text(qint64 ver, qint64 sa) {
  QString t = QStringLiteral("%1.%2").arg(ver / 1000).arg(ver % 1000, 3, 10, QLatin1Char('0'));
  if (sa != 0) t += QStringLiteral("_SA%1").arg(sa);
  return t;
}

ToolIdent tool_ident(const ToolConn& conn) {
  ToolIdent s;
  auto text = [](const std::optional<MdMap>& m, const char* key) {
    return m ? m->value(QString::fromLatin1(key)).toText() : QString();
  };
  s.serial = text(conn.auth, "sn");
  if (s.serial.isEmpty()) s.serial = text(conn.spec, "Tool_SN");
  s.model = text(conn.auth, "model");
  if (s.model.isEmpty()) s.model = text(conn.spec, "Type_Name");
  if (conn.auth) {
    const MdMap& a = *conn.auth;
    QStringList bytes;
    const MdValue mac = a.value(QStringLiteral("mac"));  // toList() refers into it
    for (const MdValue& b : mac.toList())
      bytes.append(QStringLiteral("%1").arg(b.toInt() & 0xFF, 2, 16, QLatin1Char('0')));
    s.mac = bytes.join(QLatin1Char(':'));
    s.fw_ver = version_text(a.value(QStringLiteral("fwv")).toInt(), a.value(QStringLiteral("fwv_sa")).toInt());
    s.lcd_ver = version_text(a.value(QStringLiteral("lcdv")).toInt(), a.value(QStringLiteral("lcdv_sa")).toInt());
  }
  if (conn.mac) s.mac = *conn.mac;
  return s;
}

ToolModel::ToolModel(const ToolConnPtr& conn, QObject* parent) : QObject(parent), conn_(conn) {
  if (conn) cid = conn->cid;
}

ToolIdent ToolModel::ident() const {
  const ToolConnPtr c = conn();
  return c ? tool_ident(*c) : ToolIdent{};
}

QString ToolModel::display_name() const {
  // A serial number is the tool's own text: its control bytes show escaped.
  const QString sn = utils::escape_controls(ident().serial);
  return sn.isEmpty() ? cid : QStringLiteral("%1 (%2)").arg(sn, cid);
}

void ToolModel::spec_read_sent() {
  if (spec_state != Fresh::Fresh) spec_state = Fresh::Reading;
}

void ToolModel::spec_read_answered(const MdMap& block) {
  spec = block;
  spec_state = Fresh::Fresh;
  Q_EMIT signal_changed();
}

void ToolModel::counters_read_sent() {
  if (cnt_state != Fresh::Fresh) cnt_state = Fresh::Reading;
}

void ToolModel::counters_read_answered(const MdMap& block) {
  counters = block;
  cnt_state = Fresh::Fresh;
  Q_EMIT signal_changed();
}

void ToolModel::spec_changed() {
  if (spec_state != Fresh::None) spec_state = Fresh::Stale;
  Q_EMIT signal_changed();
}

void ToolModel::counters_changed() {
  if (cnt_state != Fresh::None) cnt_state = Fresh::Stale;
  Q_EMIT signal_changed();
}

std::optional<qint64> ToolModel::counter(const char* key) const {
  if (!counters) return std::nullopt;
  const MdValue* v = counters->find(QString::fromLatin1(key));
  if (!v || !v->isNumber()) return std::nullopt;
  return v->toInt();
}

std::optional<qint64> ToolModel::series() const {
  if (!spec) return std::nullopt;
  const MdValue* v = spec->find(QStringLiteral("Type_Num"));
  if (!v || !v->isNumber()) return std::nullopt;
  return v->toInt();
}

quint64 ToolModel::add_sent(const QString& op, records::HistoryEntry entry, std::optional<qint64> row) {
  const quint64 id = next_op_id++;
  sent.push_back(SentOp{id, op, std::move(entry), row});
  return id;
}

SentOp* ToolModel::find_sent(const QString& op) {
  for (SentOp& s : sent)
    if (s.op == op) return &s;
  return nullptr;
}

std::optional<SentOp> ToolModel::take_sent(const QString& op) {
  const auto it = std::find_if(sent.begin(), sent.end(), [&](const SentOp& s) { return s.op == op; });
  if (it == sent.end()) return std::nullopt;
  SentOp s = std::move(*it);
  sent.erase(it);
  return s;
}

std::vector<SentOp> ToolModel::take_all_sent() { return std::exchange(sent, {}); }

bool ToolModel::expects_result(int calid) const {
  if (calid == tool_ccmd::CALI_PROC) return run_active;
  return awaited_task && *awaited_task == calid;
}

bool ToolModel::may_log_unexpected() {
  ++unexpected_results;
  if (unexpected_logged.isValid() && unexpected_logged.elapsed() < MS_UNEXPECTED_LOG_GAP) return false;
  unexpected_logged.start();
  return true;
}

void ToolModel::shape_meas_rec(qint64 series, int points) {
  if (series != meas_series) {
    meas_rec.clear();
    meas_index = 0;
    meas_series = series;
  }
  while (meas_rec.size() > points) meas_rec.removeLast();
  while (meas_rec.size() < points) meas_rec.append(PointTexts(POINT_TEXTS));
  for (PointTexts& row : meas_rec) {
    while (row.size() > POINT_TEXTS) row.removeLast();
    while (row.size() < POINT_TEXTS) row.append(QString());
  }
  if (meas_index >= meas_rec.size()) meas_index = 0;
}

PointTexts* ToolModel::current_point() {
  if (meas_index < 0 || meas_index >= meas_rec.size()) return nullptr;
  return &meas_rec[meas_index];
}

ToolModel* ToolModels::add(const ToolConnPtr& conn) {
  if (ToolModel* m = find(conn)) return m;
  models.push_back(std::make_unique<ToolModel>(conn));
  return models.back().get();
}

void ToolModels::remove(const ToolConnPtr& conn) {
  std::erase_if(models, [&](const std::unique_ptr<ToolModel>& m) {
    const ToolConnPtr c = m->conn();
    return !c || c == conn;
  });
}

ToolModel* ToolModels::find(const ToolConnPtr& conn) const { return find(conn.get()); }

ToolModel* ToolModels::find(const ToolConn* conn) const {
  if (!conn) return nullptr;
  for (const auto& m : models)
    if (m->conn().get() == conn) return m.get();
  return nullptr;
}

}  // namespace tool

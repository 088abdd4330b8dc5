#include "records/store_sql.h"

#include <QSqlRecord>

namespace records::sql {

namespace {

// Names compare byte by byte on both sides, so that a serial-number prefix
// is a range of the index whatever the server's locale.
QString text_key(bool server) { return server ? QStringLiteral("TEXT COLLATE \"C\"") : QStringLiteral("TEXT"); }

QStringList schema_v1(bool server) {
  const QString key = text_key(server);
  const QString big = server ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER");
  // Locally the row id is the journal's own; on the server a row is
  // identified by its bench and that id, so that copying it again changes
  // nothing.
  const QString id = server ? QStringLiteral("bench %1 NOT NULL, id BIGINT NOT NULL,").arg(key)
                            : QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT, bench %1 NOT NULL,").arg(key);
  const QString op_key = server ? QStringLiteral(", PRIMARY KEY (bench, id)") : QString();
  // Local rows carry what the sender needs: a revision, raised by every
  // change, and whether the server has the latest one.
  const QString sync_cols =
      server ? QString() : QStringLiteral(", rev INTEGER NOT NULL DEFAULT 1, dirty INTEGER NOT NULL DEFAULT 1");
  QStringList s;
  s << QStringLiteral(
           "CREATE TABLE operations (%1 time_ms %2 NOT NULL, utc_offset INTEGER NOT NULL, sn TEXT NOT NULL, "
           "sn_key %3 NOT NULL, model TEXT NOT NULL, series %2, cid TEXT NOT NULL, mac TEXT NOT NULL, "
           "firmware TEXT NOT NULL, op %3 NOT NULL, params TEXT NOT NULL, role TEXT NOT NULL, "
           "result TEXT NOT NULL, err INTEGER NOT NULL, err_text TEXT NOT NULL, state TEXT NOT NULL, "
           "done_ms %2, done_offset INTEGER%4%5)")
           .arg(id, big, key, sync_cols, op_key);
  s << QStringLiteral("CREATE INDEX operations_time ON operations (time_ms, bench, id)");
  s << QStringLiteral("CREATE INDEX operations_sn ON operations (sn_key, time_ms, bench, id)");
  s << QStringLiteral("CREATE INDEX operations_op ON operations (op, time_ms, bench, id)");
  if (!server) {
    s << QStringLiteral("CREATE INDEX operations_dirty ON operations (id) WHERE dirty = 1");
    s << QStringLiteral("CREATE INDEX operations_sent ON operations (id) WHERE state = 'sent'");
  }
  const QString rd_owner = server ? QStringLiteral("bench %1 NOT NULL, op_id BIGINT NOT NULL,").arg(key)
                                  : QStringLiteral("op_id INTEGER NOT NULL REFERENCES operations (id),");
  const QString rd_key = server ? QStringLiteral("bench, op_id, kind, idx") : QStringLiteral("op_id, kind, idx");
  s << QStringLiteral(
           "CREATE TABLE readings (%1 kind TEXT NOT NULL, idx INTEGER NOT NULL, point INTEGER, adc %2, "
           "torque TEXT, err INTEGER, PRIMARY KEY (%3))%4")
           .arg(rd_owner, big, rd_key, server ? QString() : QStringLiteral(" WITHOUT ROWID"));
  const QString ps_id = server ? QStringLiteral("bench %1 NOT NULL, id BIGINT NOT NULL,").arg(key)
                               : QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT, bench %1 NOT NULL,").arg(key);
  s << QStringLiteral(
           "CREATE TABLE paramsets (%1 path TEXT NOT NULL, sn TEXT NOT NULL, sn_key %2 NOT NULL, "
           "time_ms %3 NOT NULL, utc_offset INTEGER NOT NULL, cause TEXT NOT NULL, sha256 TEXT NOT NULL%4%5)")
           .arg(ps_id, key, big, server ? QString() : QStringLiteral(", dirty INTEGER NOT NULL DEFAULT 1"),
                server ? QStringLiteral(", PRIMARY KEY (bench, id)") : QString());
  s << QStringLiteral("CREATE INDEX paramsets_sn ON paramsets (sn_key, time_ms)");
  if (!server) {
    s << QStringLiteral("CREATE INDEX paramsets_dirty ON paramsets (id) WHERE dirty = 1");
    s << QStringLiteral("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  }
  return s;
}

qint64 next_day_ms(const QDate& d) { return QDateTime(d.addDays(1), QTime(0, 0)).toMSecsSinceEpoch(); }

QVariant int_or_null(const ojson& v) {
  if (v.is_number_integer()) return QVariant(qlonglong(v.get<qint64>()));
  if (v.is_string()) {
    bool ok = false;
    const qlonglong n = QString::fromStdString(v.get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) return n;
  }
  return {};
}

QVariant text_or_null(const ojson& v) {
  if (v.is_null()) return {};
  const QString t = json_cell(v);
  return t.isEmpty() ? QVariant() : QVariant(t);
}

}  // namespace

QStringList migration(int v, bool server) {
  switch (v) {
    case 1: return schema_v1(server);
    default: return {};
  }
}

const char* const OP_COLUMNS =
    "bench, id, time_ms, utc_offset, sn, model, series, cid, mac, firmware, op, params, role, result, err, "
    "err_text, state, done_ms, done_offset";

StoredOp row_op(const QSqlQuery& q, int c) {
  StoredOp o;
  o.bench = q.value(c + 0).toString();
  o.id = q.value(c + 1).toLongLong();
  const int offset = q.value(c + 3).toInt();
  o.e.time = time_at(q.value(c + 2).toLongLong(), offset);
  o.e.sn = q.value(c + 4).toString();
  o.e.model = q.value(c + 5).toString();
  if (!q.isNull(c + 6)) o.e.series = q.value(c + 6).toLongLong();
  o.e.cid = q.value(c + 7).toString();
  o.e.mac = q.value(c + 8).toString();
  o.e.firmware = q.value(c + 9).toString();
  o.e.op = q.value(c + 10).toString();
  const QByteArray params = q.value(c + 11).toString().toUtf8();
  const ojson p = ojson::parse(params.constBegin(), params.constEnd(), nullptr, false);
  o.e.params = p.is_object() ? p : ojson::object();
  o.e.role = q.value(c + 12).toString();
  o.e.result = q.value(c + 13).toString();
  o.e.err = q.value(c + 14).toInt();
  o.e.err_text = q.value(c + 15).toString();
  o.state = q.value(c + 16).toString();
  if (!q.isNull(c + 17)) o.done = time_at(q.value(c + 17).toLongLong(), q.value(c + 18).toInt());
  return o;
}

QDateTime time_at(qint64 ms, int utc_offset) {
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, utc_offset);
}

QString sn_key(const QString& sn) { return sn.trimmed().toUpper(); }

namespace {

// A prefix is the range [prefix, prefix with its last character raised).
void add_prefix(QStringList& where, Stmt& s, const QString& prefix, const QString& column) {
  QString upper = prefix;
  const QChar last = upper.back();
  if (last.unicode() < 0xFFFF) {
    upper.back() = QChar(char16_t(last.unicode() + 1));
    where << QStringLiteral("%1 >= ? AND %1 < ?").arg(column);
    s.values << prefix << upper;
  } else {
    where << QStringLiteral("%1 >= ?").arg(column);
    s.values << prefix;
  }
}

}  // namespace

Stmt sn_count_stmt(const QString& sn, int cap) {
  Stmt s;
  QStringList where;
  add_prefix(where, s, sn_key(sn), QStringLiteral("sn_key"));
  s.text = QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM operations WHERE %1 LIMIT %2)")
               .arg(where.join(QStringLiteral(" AND ")))
               .arg(cap);
  return s;
}

Stmt page_stmt(const RecordFilter& f, const PageKey& after, int limit, bool sn_by_time) {
  Stmt s;
  QStringList where;
  const QString prefix = sn_key(f.sn);
  // SQLite's unary + makes a column unusable for an index.
  if (!prefix.isEmpty())
    add_prefix(where, s, prefix, sn_by_time ? QStringLiteral("+sn_key") : QStringLiteral("sn_key"));
  if (f.from.isValid()) {
    where << QStringLiteral("time_ms >= ?");
    s.values << qlonglong(QDateTime(f.from, QTime(0, 0)).toMSecsSinceEpoch());
  }
  if (f.to.isValid()) {
    where << QStringLiteral("time_ms < ?");
    s.values << qlonglong(next_day_ms(f.to));
  }
  if (!f.ops.isEmpty()) {
    QStringList marks;
    for (const QString& op : f.ops) {
      marks << QStringLiteral("?");
      s.values << op;
    }
    where << QStringLiteral("op IN (%1)").arg(marks.join(QLatin1Char(',')));
  }
  if (after.valid) {
    where << QStringLiteral("(time_ms < ? OR (time_ms = ? AND (bench < ? OR (bench = ? AND id < ?))))");
    s.values << qlonglong(after.time_ms) << qlonglong(after.time_ms) << after.bench << after.bench
             << qlonglong(after.id);
  }
  s.text = QStringLiteral("SELECT %1 FROM operations%2 ORDER BY time_ms DESC, bench DESC, id DESC LIMIT %3")
               .arg(QLatin1String(OP_COLUMNS),
                    where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND ")))
               .arg(limit);
  return s;
}

Stmt tool_stmt(const QString& sn) {
  Stmt s;
  s.text = QStringLiteral("SELECT %1 FROM operations WHERE sn_key = ? ORDER BY time_ms, bench, id")
               .arg(QLatin1String(OP_COLUMNS));
  s.values << sn_key(sn);
  return s;
}

bool exec(QSqlQuery& q, const Stmt& s) {
  q.setForwardOnly(true);
  if (!q.prepare(s.text)) return false;
  for (const QVariant& v : s.values) q.addBindValue(v);
  return q.exec();
}

QList<Reading> readings_of(const HistoryEntry& e) {
  QList<Reading> out;
  const ojson& p = e.params;
  if (!p.is_object()) return out;
  if (e.op == QLatin1String(HIST_OP_POINT_SET)) {
    const auto t = p.find("torques");
    const auto a = p.find("adcs");
    const size_t n =
        std::max(t != p.end() && t->is_array() ? t->size() : 0, a != p.end() && a->is_array() ? a->size() : 0);
    const auto pt = p.find("point");
    for (size_t i = 0; i < n; ++i) {
      Reading r;
      r.kind = QStringLiteral("point");
      r.idx = int(i) + 1;
      if (pt != p.end()) r.point = int_or_null(*pt);
      if (t != p.end() && t->is_array() && i < t->size()) r.torque = text_or_null((*t)[i]);
      if (a != p.end() && a->is_array() && i < a->size()) r.adc = int_or_null((*a)[i]);
      out << r;
    }
  } else if (e.op == QLatin1String(HIST_OP_CALI_RUN)) {
    const auto runs = p.find("runs");
    if (runs == p.end() || !runs->is_array()) return out;
    int i = 0;
    for (const auto& run : *runs) {
      Reading r;
      r.kind = QStringLiteral("run");
      r.idx = ++i;
      if (run.is_object()) {
        if (const auto it = run.find("adc"); it != run.end()) r.adc = int_or_null(*it);
        if (const auto it = run.find("err"); it != run.end()) r.err = int_or_null(*it);
        if (const auto it = run.find("torque"); it != run.end()) r.torque = text_or_null(*it);
      }
      out << r;
    }
  }
  return out;
}

}  // namespace records::sql

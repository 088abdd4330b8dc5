/*
 * Builds the SQL of the records store in two dialects, SQLite for the local file and PostgreSQL
 * for the shared server, and converts between rows and the store's structs. Migrations yield the
 * statements that create the tables. The statement builders return text with ? marks plus the
 * values for them, which exec() binds by position, so text and values must be added in the same
 * order. The row readers go by column position, so each column list, its reader and, for studies
 * and runs, its value list must change together.
 */
#include "records/store_sql.h"

#include <QSqlRecord>

namespace records::sql {

namespace {

// Names compare byte by byte on both sides, so that a serial-number prefix
// is a range of the index whatever the server's locale.
QString text_key(bool server) { return server ? QStringLiteral("TEXT COLLATE \"C\"") : QStringLiteral("TEXT"); }

// Statements are returned in the order they must run, each table before its indexes. Version 2
// relies on the meta table made here for local databases.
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
  // The several-argument form of arg() fills the places in one pass, so text already put in is not
  // scanned again. The sync columns come before the key clause because table constraints must
  // follow the columns.
  s << QStringLiteral(
           "CREATE TABLE operations (%1 time_ms %2 NOT NULL, utc_offset INTEGER NOT NULL, sn TEXT NOT NULL, "
           "sn_key %3 NOT NULL, model TEXT NOT NULL, series %2, cid TEXT NOT NULL, mac TEXT NOT NULL, "
           "firmware TEXT NOT NULL, op %3 NOT NULL, params TEXT NOT NULL, role TEXT NOT NULL, "
           "result TEXT NOT NULL, err INTEGER NOT NULL, err_text TEXT NOT NULL, state TEXT NOT NULL, "
           "done_ms %2, done_offset INTEGER%4%5)")
           .arg(id, big, key, sync_cols, op_key);
  // The three indexes end in time_ms, bench, id, the sort order of the history page, so a page can
  // be read by walking an index backwards instead of sorting.
  s << QStringLiteral("CREATE INDEX operations_time ON operations (time_ms, bench, id)");
  s << QStringLiteral("CREATE INDEX operations_sn ON operations (sn_key, time_ms, bench, id)");
  s << QStringLiteral("CREATE INDEX operations_op ON operations (op, time_ms, bench, id)");
  if (!server) {
    // Partial indexes hold only the rows still to be copied or answered, so they stay small
    // however long the history grows. SQLite uses one only when the query's own condition implies
    // the WHERE given here.
    s << QStringLiteral("CREATE INDEX operations_dirty ON operations (id) WHERE dirty = 1");
    s << QStringLiteral("CREATE INDEX operations_sent ON operations (id) WHERE state = 'sent'");
  }
  // Operation ids are unique only within one bench, so the server's key starts with the bench. The
  // local table needs the id alone, and WITHOUT ROWID stores its rows in key order, which keeps
  // the readings of one operation together.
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

// Schema 2: the report numbers of the bench, and the capability studies
// with their runs.
QStringList schema_v2(bool server) {
  const QString key = text_key(server);
  const QString big = server ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER");
  const QString real = server ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("REAL");
  QStringList s;
  if (!server) {
    // One row per bench holds the last number. It is a local table only, so numbering does not
    // depend on the server.
    s << QStringLiteral("CREATE TABLE report_seq (bench TEXT PRIMARY KEY, last INTEGER NOT NULL)");
    // This store's own name, told apart from every other store that copies
    // rows to a server under the same bench name.
    s << QStringLiteral("INSERT INTO meta (key, value) VALUES ('store_uid', lower(hex(randomblob(16))))");
  } else {
    // Which store copies its rows under a bench name: rows are keyed by the
    // bench and the store's own row ids, so two stores under one name would
    // write over each other's rows.
    s << QStringLiteral(
             "CREATE TABLE benches (bench %1 PRIMARY KEY, store_uid TEXT NOT NULL, since_ms BIGINT NOT NULL)")
             .arg(key);
  }
  const QString id = server ? QStringLiteral("bench %1 NOT NULL, id BIGINT NOT NULL,").arg(key)
                            : QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT, bench %1 NOT NULL,").arg(key);
  s << QStringLiteral(
           "CREATE TABLE studies (%1 op_id %2, sn TEXT NOT NULL, sn_key %3 NOT NULL, model TEXT NOT NULL, "
           "firmware TEXT NOT NULL, lcd TEXT NOT NULL, mac TEXT NOT NULL, series %2, series_name TEXT NOT NULL, "
           "tor_lo TEXT NOT NULL, tor_hi TEXT NOT NULL, target TEXT NOT NULL, tol_pct TEXT NOT NULL, "
           "planned INTEGER NOT NULL, rpm INTEGER NOT NULL, cm_min TEXT NOT NULL, cmk_min TEXT NOT NULL, "
           "started_ms %2 NOT NULL, started_offset INTEGER NOT NULL, ended_ms %2, ended_offset INTEGER, "
           "end_state TEXT NOT NULL, fault INTEGER NOT NULL, n INTEGER NOT NULL, mean_nm %4, s_nm %4, min_nm %4, "
           "max_nm %4, cm %4, cmk %4, usl %4, lsl %4, verdict TEXT NOT NULL%5)")
           .arg(id, big, key, real,
                server ? QStringLiteral(", PRIMARY KEY (bench, id)")
                       : QStringLiteral(", rev INTEGER NOT NULL DEFAULT 1, dirty INTEGER NOT NULL DEFAULT 1"));
  s << QStringLiteral("CREATE INDEX studies_sn ON studies (sn_key, started_ms, bench, id)");
  if (!server) s << QStringLiteral("CREATE INDEX studies_dirty ON studies (id) WHERE dirty = 1");
  const QString owner = server ? QStringLiteral("bench %1 NOT NULL, study_id BIGINT NOT NULL,").arg(key)
                               : QStringLiteral("study_id INTEGER NOT NULL REFERENCES studies (id),");
  s << QStringLiteral(
           "CREATE TABLE study_runs (%1 no INTEGER NOT NULL, time_ms %2 NOT NULL, utc_offset INTEGER NOT NULL, "
           "err INTEGER NOT NULL, adc %2, reading TEXT, missing INTEGER NOT NULL, PRIMARY KEY (%3))%4")
           .arg(owner, big, server ? QStringLiteral("bench, study_id, no") : QStringLiteral("study_id, no"),
                server ? QString() : QStringLiteral(" WITHOUT ROWID"));
  return s;
}

// The first instant after the local day `d`, used as an exclusive bound: a filter ending on the
// 5th stops at midnight starting the 6th. Going through the calendar instead of adding 24 hours
// keeps days of 23 or 25 hours right when the clocks change.
qint64 next_day_ms(const QDate& d) { return QDateTime(d.addDays(1), QTime(0, 0)).toMSecsSinceEpoch(); }

// Accepts an integer or a string holding one, so 42 and " 42 " both give 42. A fraction such as
// 4.5, other text and other JSON types give NULL instead of a rounded or zero value.
QVariant int_or_null(const ojson& v) {
  if (v.is_number_integer()) return QVariant(qlonglong(v.get<qint64>()));
  if (v.is_string()) {
    bool ok = false;
    const qlonglong n = QString::fromStdString(v.get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) return n;
  }
  return {};
}

// Null and empty text both become SQL NULL, so a reading that was not given has a single form in
// the table.
QVariant text_or_null(const ojson& v) {
  if (v.is_null()) return {};
  const QString t = json_cell(v);
  return t.isEmpty() ? QVariant() : QVariant(t);
}

}  // namespace

// Each version only adds to the ones before it, so they must be applied in rising order. An
// unknown version gives an empty list.
QStringList migration(int v, bool server) {
  switch (v) {
    case 1: return schema_v1(server);
    case 2: return schema_v2(server);
    default: return {};
  }
}

// row_op() reads these by position, 0 to 18. A column inserted in the middle shifts the later
// ones, and its offsets must follow.
const char* const OP_COLUMNS =
    "bench, id, time_ms, utc_offset, sn, model, series, cid, mac, firmware, op, params, role, result, err, "
    "err_text, state, done_ms, done_offset";

// `c` is the position of the first operation column, so a query may select other columns in front
// of them.
StoredOp row_op(const QSqlQuery& q, int c) {
  StoredOp o;
  o.bench = q.value(c + 0).toString();
  o.id = q.value(c + 1).toLongLong();
  const int offset = q.value(c + 3).toInt();
  o.e.time = time_at(q.value(c + 2).toLongLong(), offset);
  o.e.sn = q.value(c + 4).toString();
  o.e.model = q.value(c + 5).toString();
  // A NULL read as a number would come back as 0 and pass for a real series, so the field is left
  // unset instead.
  if (!q.isNull(c + 6)) o.e.series = q.value(c + 6).toLongLong();
  o.e.cid = q.value(c + 7).toString();
  o.e.mac = q.value(c + 8).toString();
  o.e.firmware = q.value(c + 9).toString();
  o.e.op = q.value(c + 10).toString();
  const QByteArray params = q.value(c + 11).toString().toUtf8();
  // With exceptions switched off, text that does not parse gives a discarded value, which is no
  // object. The row then still loads, with empty parameters, and one bad cell does not end the
  // whole page.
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

// The 35 columns are in the order of study_values() and row_study(). The local rev and dirty
// columns are left out, so whoever writes a row must handle them separately.
const char* const STUDY_COLUMNS =
    "bench, id, op_id, sn, sn_key, model, firmware, lcd, mac, series, series_name, tor_lo, tor_hi, target, tol_pct, "
    "planned, rpm, cm_min, cmk_min, started_ms, started_offset, ended_ms, ended_offset, end_state, fault, n, "
    "mean_nm, s_nm, min_nm, max_nm, cm, cmk, usl, lsl, verdict";

// The names keep their order, so name i belongs to value i of study_values(). Splitting at commas
// works because the list holds plain names, without expressions.
QStringList study_column_names() {
  QStringList out;
  for (const QString& c : QString::fromLatin1(STUDY_COLUMNS).split(QLatin1Char(','))) out << c.trimmed();
  return out;
}

namespace {

// An empty optional becomes a null variant that still carries its type, so the driver binds NULL
// and knows what kind of value the column takes.
QVariant ll_or_null(const std::optional<qint64>& v) {
  return v ? QVariant(qlonglong(*v)) : QVariant(QMetaType::fromType<qlonglong>());
}
QVariant int_or_null(const std::optional<int>& v) { return v ? QVariant(*v) : QVariant(QMetaType::fromType<int>()); }
QVariant real_or_null(const std::optional<double>& v) {
  return v ? QVariant(*v) : QVariant(QMetaType::fromType<double>());
}
// Qt binds a null QString as SQL NULL, which the NOT NULL text columns refuse; an empty string is
// accepted.
QString text_nn(const QString& s) { return s.isNull() ? QStringLiteral("") : s; }
std::optional<double> real_at(const QSqlQuery& q, int c) {
  return q.isNull(c) ? std::nullopt : std::optional<double>(q.value(c).toDouble());
}

}  // namespace

// A study not yet kept (id 0) binds a NULL id, for which SQLite assigns the next one. A missing
// start time is replaced by the present, taken once so that the milliseconds and the offset
// describe the same moment.
QVariantList study_values(const StoredStudy& s, const QString& bench) {
  const QDateTime started = s.started.isValid() ? s.started : QDateTime::currentDateTime();
  return {
      text_nn(bench),
      s.id > 0 ? QVariant(qlonglong(s.id)) : QVariant(QMetaType::fromType<qlonglong>()),
      ll_or_null(s.op_id),
      text_nn(s.sn),
      sn_key(s.sn),
      text_nn(s.model),
      text_nn(s.firmware),
      text_nn(s.lcd),
      text_nn(s.mac),
      ll_or_null(s.series),
      text_nn(s.series_name),
      text_nn(s.tor_lo),
      text_nn(s.tor_hi),
      text_nn(s.target),
      text_nn(s.tol_pct),
      s.planned,
      s.rpm,
      text_nn(s.cm_min),
      text_nn(s.cmk_min),
      qlonglong(started.toMSecsSinceEpoch()),
      started.offsetFromUtc(),
      s.ended.isValid() ? QVariant(qlonglong(s.ended.toMSecsSinceEpoch())) : QVariant(QMetaType::fromType<qlonglong>()),
      s.ended.isValid() ? QVariant(s.ended.offsetFromUtc()) : QVariant(QMetaType::fromType<int>()),
      text_nn(s.end),
      s.fault,
      s.n,
      real_or_null(s.mean),
      real_or_null(s.s),
      real_or_null(s.min),
      real_or_null(s.max),
      real_or_null(s.cm),
      real_or_null(s.cmk),
      real_or_null(s.usl),
      real_or_null(s.lsl),
      text_nn(s.verdict)};
}

// Position 4, sn_key, is skipped: it is derived from the serial number and has no field in the
// struct.
StoredStudy row_study(const QSqlQuery& q, int c) {
  StoredStudy s;
  s.bench = q.value(c + 0).toString();
  s.id = q.value(c + 1).toLongLong();
  if (!q.isNull(c + 2)) s.op_id = q.value(c + 2).toLongLong();
  s.sn = q.value(c + 3).toString();
  s.model = q.value(c + 5).toString();
  s.firmware = q.value(c + 6).toString();
  s.lcd = q.value(c + 7).toString();
  s.mac = q.value(c + 8).toString();
  if (!q.isNull(c + 9)) s.series = q.value(c + 9).toLongLong();
  s.series_name = q.value(c + 10).toString();
  s.tor_lo = q.value(c + 11).toString();
  s.tor_hi = q.value(c + 12).toString();
  s.target = q.value(c + 13).toString();
  s.tol_pct = q.value(c + 14).toString();
  s.planned = q.value(c + 15).toInt();
  s.rpm = q.value(c + 16).toInt();
  s.cm_min = q.value(c + 17).toString();
  s.cmk_min = q.value(c + 18).toString();
  s.started = time_at(q.value(c + 19).toLongLong(), q.value(c + 20).toInt());
  if (!q.isNull(c + 21)) s.ended = time_at(q.value(c + 21).toLongLong(), q.value(c + 22).toInt());
  s.end = q.value(c + 23).toString();
  s.fault = q.value(c + 24).toInt();
  s.n = q.value(c + 25).toInt();
  s.mean = real_at(q, c + 26);
  s.s = real_at(q, c + 27);
  s.min = real_at(q, c + 28);
  s.max = real_at(q, c + 29);
  s.cm = real_at(q, c + 30);
  s.cmk = real_at(q, c + 31);
  s.usl = real_at(q, c + 32);
  s.lsl = real_at(q, c + 33);
  s.verdict = q.value(c + 34).toString();
  return s;
}

// The owner's columns, study_id and on the server bench, are not in this list and have to be added
// by the statement that writes the runs.
const char* const STUDY_RUN_COLUMNS = "no, time_ms, utc_offset, err, adc, reading, missing";

// The reading is trimmed first, so one of blanks only counts as missing: it is stored as NULL with
// missing = 1, while " 12.5 " is stored as "12.5" with missing = 0.
QVariantList run_values(const StudyRun& r) {
  const QDateTime t = r.time.isValid() ? r.time : QDateTime::currentDateTime();
  const QString reading = r.reading.trimmed();
  return {r.no,
          qlonglong(t.toMSecsSinceEpoch()),
          t.offsetFromUtc(),
          r.err,
          int_or_null(r.adc),
          reading.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(reading),
          reading.isEmpty() ? 1 : 0};
}

// The missing flag is not read back, since a NULL reading leaves the text empty, which already
// says so.
StudyRun row_run(const QSqlQuery& q, int c) {
  StudyRun r;
  r.no = q.value(c + 0).toInt();
  r.time = time_at(q.value(c + 1).toLongLong(), q.value(c + 2).toInt());
  r.err = q.value(c + 3).toInt();
  if (!q.isNull(c + 4)) r.adc = q.value(c + 4).toInt();
  if (!q.isNull(c + 5)) r.reading = q.value(c + 5).toString();
  return r;
}

// The offset is in seconds and is the one stored with the row, so a time shows the wall clock of
// where it was recorded, whatever zone the reader is in. For example, ms 0 with offset 3600 reads
// 01:00.
QDateTime time_at(qint64 ms, int utc_offset) {
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, utc_offset);
}

// Stored keys and searches must use the same rule: " ab12 " becomes "AB12" in both. After a change
// here, keys already in the tables would no longer match.
QString sn_key(const QString& sn) { return sn.trimmed().toUpper(); }

namespace {

// A prefix is the range [prefix, prefix with its last character raised).
void add_prefix(QStringList& where, Stmt& s, const QString& prefix, const QString& column) {
  // For "AB1" the range is from "AB1" up to but excluding "AB2", which takes in "AB1" and "AB19".
  // The prefix must not be empty, since its last character is needed.
  QString upper = prefix;
  const QChar last = upper.back();
  // The highest code unit cannot be raised, as adding one would wrap to 0 and leave an empty
  // range. Such a prefix gets only the lower bound.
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

// The inner LIMIT ends the search after `cap` matches, so the cost stays bounded; a result equal
// to `cap` means that many or more. `sn` must hold more than blanks.
Stmt sn_count_stmt(const QString& sn, int cap) {
  Stmt s;
  QStringList where;
  add_prefix(where, s, sn_key(sn), QStringLiteral("sn_key"));
  s.text = QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM operations WHERE %1 LIMIT %2)")
               .arg(where.join(QStringLiteral(" AND ")))
               .arg(cap);
  return s;
}

// With sn_by_time the serial index is ruled out, so SQLite can walk the rows by time and stop once
// the page is full, which pays when many rows match the prefix. Without it the serial range can be
// read from its index and then sorted, better for few matches. The flag is for the local database
// only: PostgreSQL has no unary + for text.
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
  // An empty list adds no condition and so means all operations. Three operations give "op IN
  // (?,?,?)", with one bound value for each mark.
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
    // Time and bench are bound twice because each has two marks. After a row with time 500, bench
    // B, id 7, the next page may start with 500/B/6, 500/A/99 or any row of time 499, but never
    // repeats 500/B/7. Unlike an OFFSET, this does not shift when newer rows arrive between two
    // pages.
    s.values << qlonglong(after.time_ms) << qlonglong(after.time_ms) << after.bench << after.bench
             << qlonglong(after.id);
  }
  s.text = QStringLiteral("SELECT %1 FROM operations%2 ORDER BY time_ms DESC, bench DESC, id DESC LIMIT %3")
               .arg(QLatin1String(OP_COLUMNS),
                    where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND ")))
               .arg(limit);
  return s;
}

// The key is compared whole, so "AB1" does not bring in "AB12". The order matches the serial
// index, read forwards for oldest first.
Stmt tool_stmt(const QString& sn) {
  Stmt s;
  s.text = QStringLiteral("SELECT %1 FROM operations WHERE sn_key = ? ORDER BY time_ms, bench, id")
               .arg(QLatin1String(OP_COLUMNS));
  s.values << sn_key(sn);
  return s;
}

bool exec(QSqlQuery& q, const Stmt& s) {
  // Must be set before the query runs. The result can then only be stepped through with next(),
  // which spares Qt from caching rows already passed.
  q.setForwardOnly(true);
  if (!q.prepare(s.text)) return false;
  for (const QVariant& v : s.values) q.addBindValue(v);
  return q.exec();
}

// Derives the rows of the readings table from an operation's parameters. Operations other than
// setting a point or a calibration run have none, and neither do parameters that are not an
// object.
QList<Reading> readings_of(const HistoryEntry& e) {
  QList<Reading> out;
  const ojson& p = e.params;
  if (!p.is_object()) return out;
  if (e.op == QLatin1String(HIST_OP_POINT_SET)) {
    const auto t = p.find("torques");
    const auto a = p.find("adcs");
    // The longer array sets the number of rows, so nothing is dropped when they differ: two
    // torques and one ADC value give two rows, the second without an ADC value. An absent or
    // non-array entry counts as length 0.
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
      // Counted for every entry, even one that is not an object, which gives a row without values.
      // The index therefore stays the run's position in the list, 1 first.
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

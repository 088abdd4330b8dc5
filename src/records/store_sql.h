#pragma once
// The store's tables and the statements shared by the local database and the
// server (internal to the store).

#include "records/store.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVariantList>

namespace records::sql {

inline constexpr int SCHEMA_VERSION = 2;

// The statements that bring a schema from version v-1 to v, for v in
// 1..SCHEMA_VERSION; `server` selects PostgreSQL's dialect.
QStringList migration(int v, bool server);

// The columns every read selects, in the order row_op reads them.
extern const char* const OP_COLUMNS;
StoredOp row_op(const QSqlQuery& q, int first = 0);
inline constexpr int OP_COLUMN_COUNT = 19;

// A statement with its values in the order of its placeholders.
struct Stmt {
  QString text;
  QVariantList values;
};
// The page query: filtered, after `after`, newest first. `sn_by_time`
// (SQLite only) keeps the serial-number index out of it: for a prefix that
// many rows match, walking the time index until the page is full beats
// sorting every match.
Stmt page_stmt(const RecordFilter& f, const PageKey& after, int limit, bool sn_by_time = false);
// How many rows the serial-number prefix matches, counted up to `cap`.
Stmt sn_count_stmt(const QString& sn, int cap);
// Every operation of one serial number, oldest first.
Stmt tool_stmt(const QString& sn);

bool exec(QSqlQuery& q, const Stmt& s);
// The serial number as it is indexed (upper case, trimmed).
QString sn_key(const QString& sn);

// A stored time: milliseconds since the epoch, shown at its UTC offset.
QDateTime time_at(qint64 ms, int utc_offset);

// The columns of a study, in the order study_values gives and row_study
// reads them.
extern const char* const STUDY_COLUMNS;
QStringList study_column_names();
QVariantList study_values(const StoredStudy& s, const QString& bench);
StoredStudy row_study(const QSqlQuery& q, int first = 0);
// The columns of a study's run after its owner's, as run_values gives them.
extern const char* const STUDY_RUN_COLUMNS;
QVariantList run_values(const StudyRun& r);
StudyRun row_run(const QSqlQuery& q, int first = 0);

// A reading of a calibration point or run.
struct Reading {
  QString kind;  // "point" or "run"
  int idx = 0;   // 1-based within its operation
  QVariant point;
  QVariant adc;
  QVariant torque;
  QVariant err;
};
// The readings an operation's parameters hold.
QList<Reading> readings_of(const HistoryEntry& e);

}  // namespace records::sql

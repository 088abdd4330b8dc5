/*
 * Keeps operations with their readings, an index of parameter set files, studies and report
 * numbers in a local SQLite file, and copies changed rows to a PostgreSQL server when one is
 * configured. A write goes to the writer thread and runs there in one transaction; an update also
 * raises the row's rev and sets dirty = 1. The sender thread reads dirty rows in batches, puts
 * them on the server in one transaction, and then has the writer clear the marks. Reads run on the
 * reader thread, which tries the server first and falls back to the local file. The writer has to
 * finish setup_local() before the other threads open the file, and the sender has to end before
 * the writer it calls.
 */
#include "records/store.h"

#include "records/dbthread.h"
#include "records/import.h"
#include "records/serveruri.h"
#include "records/store_sql.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>

#include <atomic>
#include <mutex>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace records {

using namespace std::chrono_literals;
using sql::Stmt;

namespace {

// Numbers the stores of this process, so that each gets its own connection prefix ("records-0",
// "records-1"). Qt keeps connection names in one table for the whole process, and adding a name a
// second time would replace the first store's connection.
std::atomic<int> store_serial{0};

// SQLite's result codes in QSqlError::nativeErrorCode().
bool is_corrupt_error(const QSqlError& e) {
  // The driver gives the code as text, hence the string comparison. Just these two codes make
  // setup_local() move the file aside; any other, such as a busy database, is returned as an error
  // and the file stays where it is.
  const QString code = e.nativeErrorCode();
  return code == QLatin1String("11") || code == QLatin1String("26");  // SQLITE_CORRUPT, SQLITE_NOTADB
}

// The text is never empty, because migrate_local() and setup_local() return an empty string for
// success. A query that ran but gave no row has no error text of its own and comes out as "unknown
// database error".
QString sql_error(const QSqlError& e) {
  const QString t = e.databaseText().isEmpty() ? e.text() : e.databaseText();
  return t.trimmed().isEmpty() ? QStringLiteral("unknown database error") : t.trimmed();
}

// The folder owner-only, and no link in the last step of its path.
QString prepare_dir(const QString& dir) {
  // An empty result means the folder can be used; any other text is the reason it cannot, which
  // open() hands to its caller.
  if (dir.isEmpty()) return QStringLiteral("no user data folder");
  if (!QDir().mkpath(dir)) return QStringLiteral("cannot create %1").arg(dir);
#ifdef Q_OS_UNIX
  // mkpath() is content with a link that leads to a folder, so the path is looked at again with
  // lstat(), which describes the link itself and not its target.
  struct stat st {};
  const QByteArray d = QFile::encodeName(dir);
  if (::lstat(d.constData(), &st) != 0) return QStringLiteral("cannot read %1").arg(dir);
  if (S_ISLNK(st.st_mode)) return QStringLiteral("%1 is a symbolic link").arg(dir);
  if (!S_ISDIR(st.st_mode)) return QStringLiteral("%1 is not a folder").arg(dir);
  if (st.st_uid != ::geteuid()) return QStringLiteral("%1 belongs to another user").arg(dir);
  // 077 covers the rights of group and others. A folder with mode 0755 gives 055 and is set to
  // 0700; one with 0700 gives 0 and is not touched, so no chmod is tried without need.
  if ((st.st_mode & 077) != 0 && ::chmod(d.constData(), 0700) != 0)
    return QStringLiteral("cannot make %1 owner-only").arg(dir);
#endif
  return {};
}

// The database file (and its journal files, when there) must be regular
// files of this user: a link, a FIFO or a device is refused, not opened.
QString prepare_file(const QString& path, bool create) {
#ifdef Q_OS_UNIX
  // Either file may be absent, as after a clean close, so a failing lstat() is accepted here. Only
  // one that exists and is of the wrong kind or owner stops the opening.
  for (const char* suffix : {"-wal", "-shm"}) {
    struct stat st {};
    const QByteArray p = QFile::encodeName(path + QLatin1String(suffix));
    if (::lstat(p.constData(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()))
      return QStringLiteral("%1 is not a regular file of this user").arg(path + QLatin1String(suffix));
  }
  const QByteArray p = QFile::encodeName(path);
  // O_NOFOLLOW makes the open fail with ELOOP when the last step of the path is a link, and
  // O_NONBLOCK keeps it from waiting on a special file. Without O_CREAT a missing file is an
  // error, so a reader does not leave an empty database behind.
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
  const int fd = ::open(p.constData(), flags, 0600);
  if (fd < 0) {
    // errno is copied first, since building the message may call functions that change it.
    const int e = errno;
    if (e == ELOOP) return QStringLiteral("%1 is a symbolic link").arg(path);
    return QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(e)));
  }
  struct stat st {};
  QString why;
  // The questions go to the open descriptor and not to the path, so the answers are about the file
  // that was opened. The first one that fails gives the reason. A link count other than 1 means
  // the same file can be reached under another name, perhaps outside the owner-only folder.
  if (::fstat(fd, &st) != 0) why = QStringLiteral("cannot read %1").arg(path);
  else if (!S_ISREG(st.st_mode)) why = QStringLiteral("%1 is not a regular file").arg(path);
  else if (st.st_uid != ::geteuid()) why = QStringLiteral("%1 belongs to another user").arg(path);
  else if (st.st_nlink != 1) why = QStringLiteral("%1 has other names (hard links)").arg(path);
  else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)
    why = QStringLiteral("cannot make %1 owner-only").arg(path);
  ::close(fd);
  return why;
#else
  Q_UNUSED(create);
  Q_UNUSED(path);
  return {};
#endif
}

// A server error that says the server refused us (the login, the database,
// the rights or the schema), as opposed to one that could not reach it.
bool is_refusal(const QString& text) {
  // Matched anywhere in the text and without regard to case. The answer selects the state
  // sync_once() reports and the ceiling of its retry delay. Two marks are for messages made in
  // this code: "newer than" for the schema check of ensure_server_schema() and "is not installed"
  // for the missing driver in open_server(). Rewording those messages changes how they are
  // classed.
  static const char* const marks[] = {"password authentication failed",
                                      "no password supplied",
                                      "does not exist",
                                      "permission denied",
                                      "pg_hba.conf",
                                      "authentication",
                                      "newer than",
                                      "SSL",
                                      "certificate",
                                      "must be owner",
                                      "too many connections for role",
                                      "is not installed"};
  for (const char* m : marks)
    if (text.contains(QLatin1String(m), Qt::CaseInsensitive)) return true;
  return false;
}

qint64 now_ms() { return QDateTime::currentMSecsSinceEpoch(); }

// A text for a NOT NULL column: Qt binds a null QString as NULL.
QString nn(const QString& s) { return s.isNull() ? QStringLiteral("") : s; }

// An operation as read for the server. rev is the value at the time of reading: sync_once() clears
// the mark only where the row still has it, so a change made during the copy is not lost.
struct DirtyOp {
  StoredOp op;
  qint64 rev = 0;
  QList<sql::Reading> readings;
};

// A parameter set row for the server. It carries no rev, because nothing here changes such a row
// after its insert apart from clearing its mark.
struct DirtySet {
  qint64 id = 0;
  QString bench;
  ParamSetFile f;
};

// A study for the server, with its runs added by a second query. rev serves as in DirtyOp:
// save_study() raises it, and a study saved again during the copy stays marked.
struct DirtyStudy {
  StoredStudy study;
  qint64 rev = 0;
};

// "BENCH1-000042": six digits at least, more when the bench has printed that many.
QString report_no_text(const QString& bench, qint64 n) {
  return QStringLiteral("%1-%2").arg(bench).arg(n, 6, 10, QLatin1Char('0'));
}

}  // namespace

// ---- the store's threads and connections --------------------------------------

struct Store::Impl {
  // open() fills in the bench name when it is empty, before any thread starts. After that the
  // threads read this without a lock, so it must not change.
  StoreConfig cfg;
  QString path;
  // An empty host stands for "no server": server_readable() and open() test just that. open() puts
  // an empty address here when the URI is refused.
  ServerAddress server;
  Store* q = nullptr;
  QString conn_prefix;
  std::unique_ptr<DbThread> writer;
  std::unique_ptr<DbThread> reader;
  // Null when there is no server or the store is read-only. read() and wait_synced() test it to
  // learn whether anything in this process copies rows and keeps the status current.
  std::unique_ptr<DbThread> sender;

  // Guards status, which the sender changes in set_status() and the reader in read(), while
  // sync_status() may be called from elsewhere.
  mutable std::mutex status_mu;
  mutable SyncStatus status;
  // Set first in the destructor. From then on schedule() posts nothing and a sync_once() that is
  // about to start returns at once.
  std::atomic<bool> stopping{false};
  // The delay before the next try, used on the sender thread. 0 means the last round succeeded;
  // the first failure makes it 500, and later ones double it up to a ceiling.
  int backoff_ms = 0;
  // Cleared whenever sync_once() drops the connection, so the server's schema is looked at again
  // after each reconnect.
  bool sender_schema_ok = false;
  QString store_uid;  // from the meta table

  // One name for each pair of thread and database: -w for the writer, -r and -rs for the reader's
  // local and server connections, -sl and -ss for the sender's. Qt allows a connection to be used
  // only on the thread that made it, so these must not be shared.
  QString wname() const { return conn_prefix + QStringLiteral("-w"); }
  QString rname() const { return conn_prefix + QStringLiteral("-r"); }
  QString rsname() const { return conn_prefix + QStringLiteral("-rs"); }
  QString slname() const { return conn_prefix + QStringLiteral("-sl"); }
  QString ssname() const { return conn_prefix + QStringLiteral("-ss"); }

  void log(bool error, const QString& line) const {
    // cfg.log is called from the store's threads.
    if (cfg.log) cfg.log(error, line);
  }

  // ---- connections (each opened and used on its own thread) ----
  bool open_local(const QString& name, QString* error) const;
  bool open_server(const QString& name, QString* error) const;
  // The inner block ends the life of the handle before removeDatabase(), which needs every
  // QSqlDatabase and QSqlQuery on that connection to be gone. The argument false keeps the lookup
  // from opening a connection just to close it. Threads call this through set_at_exit().
  static void close(const QString& name) {
    {
      QSqlDatabase db = QSqlDatabase::database(name, false);
      if (db.isValid()) db.close();
    }
    if (QSqlDatabase::contains(name)) QSqlDatabase::removeDatabase(name);
  }

  // ---- writer thread ----
  // One write transaction; on success a checkpoint is asked for now and then.
  bool transact(QSqlDatabase& db, QString* error, const std::function<bool(QString*)>& body);
  // A write of the caller's: refused on a reader, else `body` in one
  // transaction on the writer thread, which the caller waits for.
  bool write(QString* error, const std::function<bool(QSqlDatabase&, QString*)>& body);
  // The WAL is copied into the database by a thread of its own, so that no
  // commit waits for it (SQLite would otherwise do it in the committing
  // call every 1000 pages).
  std::unique_ptr<DbThread> checkpointer;
  // Successful transactions since the last checkpoint was asked for; see transact().
  std::atomic<int> commits{0};
  // True from the moment a checkpoint is posted until it has run, so that no more than one waits
  // in the checkpointer's queue.
  std::atomic<bool> checkpoint_asked{false};
  QString cpname() const { return conn_prefix + QStringLiteral("-cp"); }
  QString setup_local(OpenReport* report);  // checks, migrates, recovers, imports
  QString migrate_local(QSqlDatabase& db);
  // Leaves store_uid empty when the row cannot be read. The store still works locally then, but
  // claim_bench() refuses to copy anything to the server.
  void read_store_uid(QSqlDatabase& db) {
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'store_uid'")) && q.next())
      store_uid = q.value(0).toString();
  }
  // The report numbers a damaged store had given, read from it as far as
  // it can be, so that the new one goes on after them.
  void carry_report_numbers(QSqlDatabase& db, const QString& bad);
  // Whether the server has this bench's name for this store (claimed now
  // when no store has it); false with the reason otherwise.
  bool claim_bench(QSqlDatabase& srv, QString* error);
  // Cleared together with a new schema check, so the claim is made again after each reconnect
  // before any row is sent.
  bool bench_claimed = false;
  std::optional<qint64> insert_op(QSqlDatabase& db, const HistoryEntry& e, const QString& state, QString* error);
  bool write_readings(QSqlDatabase& db, qint64 id, const HistoryEntry& e, QString* error);
  void import_history(QSqlDatabase& db, OpenReport* report);

  // ---- reader thread ----
  // Runs the statement `make` gives for the source, on the server when it
  // answers, else locally.
  RecordPage read(const std::function<Stmt(Source)>& make, int limit, bool newest_first) const;
  // Runs a counting query on the reader's local connection, so it may be called on the reader
  // thread only.
  Stmt local_page_stmt(const RecordFilter& f, const PageKey& after, int limit) const;
  // Away and Refused send a read straight to the local file, so a page does not wait for a
  // connection timeout while the sender keeps trying. Connecting counts as readable, so that the
  // first read tries the server before the sender has reported anything.
  bool server_readable() const {
    if (server.host.isEmpty()) return false;
    std::lock_guard lock(status_mu);
    return status.state == SyncState::Up || status.state == SyncState::Connecting;
  }

  // ---- sender thread ----
  void sync_once();
  bool ensure_server_schema(QSqlDatabase& db, QString* error);
  void set_status(SyncState s, const QString& error, qint64 waiting);
  qint64 count_waiting(QSqlDatabase& local) const;
  // Keeps the sender going: every way out of sync_once() calls this once, apart from the early
  // return when stopping. A new return without it would end the copying for the life of the store.
  void schedule(std::chrono::milliseconds after) {
    if (!stopping) sender->post([this] { sync_once(); }, after);
  }
};

// Makes a new connection under `name` on the calling thread. The file itself is hardly looked at
// here, so damage shows up only with the first statement, which setup_local() counts on.
bool Store::Impl::open_local(const QString& name, QString* error) const {
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
  if (!db.isValid()) {
    *error = QStringLiteral("the SQLite driver of Qt (libqt6sql6-sqlite) is not installed");
    return false;
  }
  db.setDatabaseName(path);
  // Lets a statement wait up to busy_ms for a lock held by another connection and not fail at
  // once. The writer, the checkpointer and other running programs all share this file.
  db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(cfg.busy_ms));
  if (!db.open()) {
    *error = sql_error(db.lastError());
    return false;
  }
  return true;
}

// The first call registers the connection and sets its address; later calls find it registered and
// just open it again after a close(). No password is set here.
bool Store::Impl::open_server(const QString& name, QString* error) const {
  QSqlDatabase db = QSqlDatabase::database(name, false);
  if (!db.isValid()) {
    db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    if (!db.isValid()) {
      *error = QStringLiteral("the PostgreSQL driver of Qt (libqt6sql6-psql) is not installed");
      return false;
    }
    db.setHostName(server.host);
    db.setPort(server.port);
    db.setUserName(server.user);
    db.setDatabaseName(server.dbname);
    db.setConnectOptions(server.options);
  }
  // This tells only that the connection was opened, not that the server still answers. A
  // connection lost since then shows up as an error of the next statement, upon which the callers
  // close it and a later call connects anew.
  if (db.isOpen()) return true;
  if (!db.open()) {
    *error = sql_error(db.lastError());
    return false;
  }
  return true;
}

// ---- opening --------------------------------------------------------------------

QString Store::Impl::migrate_local(QSqlDatabase& db) {
  QSqlQuery q(db);
  // A new file has user_version 0, so all migrations run on it. With version 1 in the file and
  // SCHEMA_VERSION at 3, the loop below runs steps 2 and 3.
  if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) return sql_error(q.lastError());
  const int have = q.value(0).toInt();
  // Ends the reading statement, so that it does not stay open across the transactions below.
  q.finish();
  // A newer schema is refused before anything is changed, since this program cannot know what the
  // added parts mean.
  if (have > sql::SCHEMA_VERSION)
    return QStringLiteral("%1 was written by a newer version of the program (schema %2, this one knows %3)")
        .arg(path)
        .arg(have)
        .arg(sql::SCHEMA_VERSION);
  // Each step has a transaction of its own, and the version number is set inside it. If step 3
  // fails after step 2, the file stays at a complete version 2 and the next opening goes on from
  // there.
  for (int v = have + 1; v <= sql::SCHEMA_VERSION; ++v) {
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) return sql_error(q.lastError());
    for (const QString& s : sql::migration(v, false))
      if (!q.exec(s)) {
        const QString why = sql_error(q.lastError());
        q.exec(QStringLiteral("ROLLBACK"));
        return why;
      }
    if (!q.exec(QStringLiteral("PRAGMA user_version = %1").arg(v)) || !q.exec(QStringLiteral("COMMIT"))) {
      const QString why = sql_error(q.lastError());
      q.exec(QStringLiteral("ROLLBACK"));
      return why;
    }
  }
  return {};
}

// Runs on the writer thread while open() waits. The result is empty on success, else the reason.
// The loop goes round a second time only when the first pass found a damaged file and moved it
// aside, so the second pass creates and fills a new one.
QString Store::Impl::setup_local(OpenReport* report) {
  QString moved_aside;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (const QString why = prepare_file(path, !cfg.read_only); !why.isEmpty()) return why;
    QString err;
    if (!open_local(wname(), &err)) return err;
    QSqlDatabase db = QSqlDatabase::database(wname(), false);
    QSqlQuery q(db);
    bool corrupt = false;
    QString check;
    // The quick check reads every page and proves each b-tree sound (cells,
    // free list, pages used twice or never); it leaves out only whether each
    // index holds exactly its table's rows, which costs the full check five
    // times as long (2.6 s against 0.53 s at a million operations) before the
    // window can open.
    if (!q.exec(QStringLiteral("PRAGMA quick_check"))) {
      // A file that is no database at all fails here with code 26. Damage further inside lets the
      // statement run and shows as a first row other than "ok". Any other error returns, so a file
      // that is merely locked is not taken for a damaged one.
      if (!is_corrupt_error(q.lastError())) return sql_error(q.lastError());
      corrupt = true;
      check = sql_error(q.lastError());
    } else if (q.next() && q.value(0).toString() != QLatin1String("ok")) {
      corrupt = true;
      check = q.value(0).toString();
    }
    q.finish();
    if (corrupt) {
      // A reader reports the damage and leaves the file in place; moving it is left to a store
      // opened for writing.
      if (cfg.read_only) return QStringLiteral("%1 is damaged: %2").arg(path, check);
      // Both objects refer to the connection, so they are replaced by empty ones before close()
      // removes it.
      q = QSqlQuery();
      db = QSqlDatabase();
      close(wname());
      const QString bad =
          path + QStringLiteral(".bad-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
      if (!QFile::rename(path, bad)) return QStringLiteral("%1 is damaged and cannot be moved aside").arg(path);
      // The -wal file may hold commits that are not in the main file yet, so it gets the matching
      // new name and SQLite finds it when carry_report_numbers() opens the damaged copy. Left
      // behind, it would lie beside a new database it does not belong to.
      for (const char* suffix : {"-wal", "-shm"})
        if (QFile::exists(path + QLatin1String(suffix)))
          QFile::rename(path + QLatin1String(suffix), bad + QLatin1String(suffix));
      log(true,
          QStringLiteral("records: %1 is damaged (%2); moved aside as %3, a new store started").arg(path, check, bad));
      if (report) report->moved_aside = bad;
      moved_aside = bad;
      continue;
    }
    // A reader leaves before the steps for sent operations and for the import, which change the
    // records. query_only comes last because migrate_local() has to write; take_report_no() lifts
    // it for a moment.
    if (cfg.read_only) {
      // The tables a newer program added are made here too (they only add),
      // so that a reader finds them before a window has run.
      if (const QString why = migrate_local(db); !why.isEmpty()) return why;
      read_store_uid(db);
      if (!q.exec(QStringLiteral("PRAGMA query_only = 1"))) return sql_error(q.lastError());
      return {};
    }
    // WAL lets readers go on while a write is under way, and FULL syncs the log at each commit.
    // Foreign keys are off by default in SQLite and have to be switched on for each connection.
    // The last one leaves checkpoints to the checkpointer. They stand before the migration because
    // SQLite ignores or refuses such changes inside a transaction.
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL", "PRAGMA foreign_keys = ON",
                               "PRAGMA wal_autocheckpoint = 0"})
      if (!q.exec(QString::fromLatin1(pragma))) return sql_error(q.lastError());
    q.finish();
    if (const QString why = migrate_local(db); !why.isEmpty()) return why;
    read_store_uid(db);
    // Has to follow the migration, which makes the report_seq table these numbers go into.
    if (!moved_aside.isEmpty()) carry_report_numbers(db, moved_aside);
    // What an earlier run sent and never heard back on.
    QSqlQuery r(db);
    // begin() leaves a row in state 'sent' until complete() is called, so such a row has an
    // outcome nobody recorded. The done time is that of this opening. Raising rev and setting
    // dirty makes the sender copy the new state.
    r.prepare(
        QStringLiteral("UPDATE operations SET state = 'done', result = ?, err_text = ?, done_ms = ?, done_offset = ?, "
                       "rev = rev + 1, dirty = 1 WHERE state = 'sent'"));
    r.addBindValue(QString::fromLatin1(HIST_RES_UNKNOWN));
    r.addBindValue(QString::fromLatin1(UNKNOWN_ERR_TEXT));
    r.addBindValue(qlonglong(now_ms()));
    r.addBindValue(QDateTime::currentDateTime().offsetFromUtc());
    if (!r.exec()) return sql_error(r.lastError());
    if (r.numRowsAffected() > 0) {
      if (report) report->unknown = r.numRowsAffected();
      log(false, QStringLiteral("records: %1 operations of an earlier run completed as unknown (%2)")
                     .arg(r.numRowsAffected())
                     .arg(QLatin1String(UNKNOWN_ERR_TEXT)));
    }
    // A failed import is logged and put in the report, but does not keep the store from opening.
    import_history(db, report);
    return {};
  }
  // Reached only when both passes found a damaged file.
  return QStringLiteral("%1 cannot be started anew").arg(path);
}

// Takes the older history file into the database once. The rows and the meta row
// 'history_imported' are committed together, so after a crash either all of it is there or
// nothing, and a later opening can tell which. The rename follows the commit.
void Store::Impl::import_history(QSqlDatabase& db, OpenReport* report) {
  const QString old = QDir(cfg.dir).filePath(QString::fromLatin1(DOC_HISTORY));
  const QFileInfo info(old);
  // exists() follows links and is false for one that leads nowhere. Asking isSymLink() as well
  // makes such a link get reported further down and not pass as "no old history".
  if (!info.exists() && !info.isSymLink()) return;
  const QString done = QDir(cfg.dir).filePath(QString::fromLatin1(DOC_HISTORY_IMPORTED));
  const auto fail = [&](const QString& why) {
    if (report) report->import_error = why;
    log(true, QStringLiteral("records: %1 not imported: %2").arg(old, why));
  };
  QSqlQuery q(db);
  q.prepare(QStringLiteral("SELECT value FROM meta WHERE key = 'history_imported'"));
  if (q.exec() && q.next()) {
    // Imported before, but the rename failed then: only the rename is left.
    q.finish();
    // Reading the file again would double its operations, so only the rename is tried.
    // QFile::rename() does not replace an existing file; with one already under that name, the
    // problem is reported at each opening.
    if (!QFile::exists(done) && QFile::rename(old, done)) return;
    return fail(QStringLiteral("imported before, but it cannot be renamed to %1").arg(done));
  }
  q.finish();
  if (info.isSymLink() || !info.isFile()) return fail(QStringLiteral("not a regular file"));
#ifdef Q_OS_UNIX
  // Opened without following a link and without waiting on a FIFO. The type is then asked of the
  // descriptor, since the path could have come to name something else after the check above.
  const int fd = ::open(QFile::encodeName(old).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(QStringLiteral("not a regular file"));
  }
  QFile in;
  // AutoCloseHandle gives the descriptor to the QFile once the open succeeds. On failure it is
  // still ours and is closed by hand.
  if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return fail(in.errorString());
  }
#else
  QFile in(old);
  if (!in.open(QIODevice::ReadOnly)) return fail(in.errorString());
#endif
  // One transaction for the whole file: it makes the import all or nothing and avoids a sync to
  // disk for every line.
  if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) return fail(sql_error(q.lastError()));
  QString err;
  bool ok = true;
  // The callback cannot stop the reading, so after the first failure it skips the remaining
  // entries and `err` keeps the first reason. Imported entries go in as done, under this bench's
  // name and with the times they carry.
  const ImportCount n = read_history_lines(in, [&](const HistoryEntry& e) {
    if (!ok) return;
    const auto id = insert_op(db, e, QString::fromLatin1(OP_STATE_DONE), &err);
    ok = id && write_readings(db, *id, e, &err);
  });
  if (ok) {
    q.prepare(QStringLiteral("INSERT INTO meta (key, value) VALUES ('history_imported', ?)"));
    q.addBindValue(QStringLiteral("%1 lines, %2 skipped").arg(n.imported).arg(n.skipped));
    ok = q.exec();
    if (!ok) err = sql_error(q.lastError());
  }
  if (!ok || !q.exec(QStringLiteral("COMMIT"))) {
    // `err` is still empty only when the COMMIT itself failed. Its text has to be fetched before
    // the ROLLBACK, which runs on the same query and would replace it.
    if (err.isEmpty()) err = sql_error(q.lastError());
    q.exec(QStringLiteral("ROLLBACK"));
    return fail(err);
  }
  // Closed before the rename, since some systems refuse to rename a file that is open.
  in.close();
  if (report) {
    report->imported = int(n.imported);
    report->skipped = int(n.skipped);
  }
  log(false, QStringLiteral("records: %1 imported: %2 operations, %3 cut or invalid lines skipped")
                 .arg(old)
                 .arg(n.imported)
                 .arg(n.skipped));
  // The operations are already committed, so this failure costs nothing: the next opening finds
  // the meta row and tries only the rename.
  if (!QFile::rename(old, done)) fail(QStringLiteral("imported, but it cannot be renamed to %1").arg(done));
}

// ---- writing ----------------------------------------------------------------------

std::optional<qint64> Store::Impl::insert_op(QSqlDatabase& db, const HistoryEntry& e, const QString& state,
                                             QString* error) {
  QSqlQuery q(db);
  q.prepare(QStringLiteral(
      "INSERT INTO operations (bench, time_ms, utc_offset, sn, sn_key, model, series, cid, mac, firmware, op, "
      "params, role, result, err, err_text, state, done_ms, done_offset) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  // An entry without a valid time is stored with the present one, as a row needs a time to be
  // placed in the lists.
  const QDateTime t = e.time.isValid() ? e.time : QDateTime::currentDateTime();
  // Decides how the last columns are filled. A done row takes the entry's result, and its own time
  // as the done time. A sent row gets an empty result, error 0 and NULL done times, whatever the
  // entry holds, until complete() fills them in.
  const bool done = state == QLatin1String(OP_STATE_DONE);
  q.addBindValue(nn(cfg.bench));
  q.addBindValue(qlonglong(t.toMSecsSinceEpoch()));
  q.addBindValue(t.offsetFromUtc());
  q.addBindValue(nn(e.sn));
  q.addBindValue(sql::sn_key(e.sn));
  q.addBindValue(nn(e.model));
  // An entry without a series is stored as NULL, which keeps it apart from series 0.
  q.addBindValue(e.series ? QVariant(qlonglong(*e.series)) : QVariant());
  q.addBindValue(nn(e.cid));
  q.addBindValue(nn(e.mac));
  q.addBindValue(nn(e.firmware));
  q.addBindValue(nn(e.op));
  // Parameters that are not a JSON object are stored as {}. The replace handler puts a substitute
  // character for bytes that are not valid UTF-8, where dump() would otherwise throw.
  q.addBindValue(QString::fromStdString(
      (e.params.is_object() ? e.params : ojson::object()).dump(-1, ' ', false, ojson::error_handler_t::replace)));
  q.addBindValue(nn(e.role));
  q.addBindValue(done ? nn(e.result) : QStringLiteral(""));
  q.addBindValue(done ? e.err : 0);
  q.addBindValue(done ? nn(e.err_text) : QStringLiteral(""));
  q.addBindValue(nn(state));
  q.addBindValue(done ? QVariant(qlonglong(t.toMSecsSinceEpoch())) : QVariant());
  q.addBindValue(done ? QVariant(t.offsetFromUtc()) : QVariant());
  if (!q.exec()) {
    *error = sql_error(q.lastError());
    return std::nullopt;
  }
  // The id SQLite gave the new row. Together with the bench name it is also the row's key on the
  // server.
  return q.lastInsertId().toLongLong();
}

// Replaces the readings of one operation with those sql::readings_of() draws from the entry. It is
// called in the same transaction as the change to the operation, so the two tables agree. Deleting
// first makes it work alike for a new row and for one whose parameters changed.
bool Store::Impl::write_readings(QSqlDatabase& db, qint64 id, const HistoryEntry& e, QString* error) {
  QSqlQuery q(db);
  q.prepare(QStringLiteral("DELETE FROM readings WHERE op_id = ?"));
  q.addBindValue(qlonglong(id));
  if (!q.exec()) {
    *error = sql_error(q.lastError());
    return false;
  }
  const QList<sql::Reading> rs = sql::readings_of(e);
  if (rs.isEmpty()) return true;
  q.prepare(
      QStringLiteral("INSERT INTO readings (op_id, kind, idx, point, adc, torque, err) VALUES (?, ?, ?, ?, ?, ?, ?)"));
  // The prepared statement is used again for each reading. Qt starts counting positions anew after
  // exec(), so the values have to be added in the full column order each time.
  for (const sql::Reading& r : rs) {
    q.addBindValue(qlonglong(id));
    q.addBindValue(r.kind);
    q.addBindValue(r.idx);
    q.addBindValue(r.point);
    q.addBindValue(r.adc);
    q.addBindValue(r.torque);
    q.addBindValue(r.err);
    if (!q.exec()) {
      *error = sql_error(q.lastError());
      return false;
    }
  }
  return true;
}

namespace {

// Runs `body` in one write transaction; false with the reason when any part
// of it, or the commit, failed (and then nothing of it is kept).
bool in_transaction(QSqlDatabase& db, QString* error, const std::function<bool(QString*)>& body) {
  QSqlQuery q(db);
  // IMMEDIATE takes the write lock at the start, so any wait for another writer happens here. A
  // transaction that began by reading could find out halfway that it cannot write.
  if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
    *error = sql_error(q.lastError());
    return false;
  }
  // The body must set the reason before it returns false, and must not begin a transaction of its
  // own, which SQLite does not nest.
  if (!body(error)) {
    q.exec(QStringLiteral("ROLLBACK"));
    return false;
  }
  if (!q.exec(QStringLiteral("COMMIT"))) {
    *error = sql_error(q.lastError());
    // A COMMIT refused because the database is busy leaves the transaction open, and the next
    // BEGIN on this connection would then fail.
    q.exec(QStringLiteral("ROLLBACK"));
    return false;
  }
  return true;
}

}  // namespace

// The caller is blocked until the writer is done, which is why the lambdas may refer to its local
// variables. The reason is collected in a local string because `error` may be null.
bool Store::Impl::write(QString* error, const std::function<bool(QSqlDatabase&, QString*)>& body) {
  if (cfg.read_only) {
    if (error) *error = QStringLiteral("the records are open for reading only");
    return false;
  }
  QString err;
  const bool ok = writer->call([this, &body, &err] {
    QSqlDatabase db = QSqlDatabase::database(wname(), false);
    return transact(db, &err, [&](QString* why) { return body(db, why); });
  });
  if (!ok && error) *error = err;
  return ok;
}

// Runs on the writer thread. The result tells only about the transaction: trouble with the
// checkpoint is logged later and does not turn a committed write into a failure.
bool Store::Impl::transact(QSqlDatabase& db, QString* error, const std::function<bool(QString*)>& body) {
  if (!in_transaction(db, error, body)) return false;
  constexpr int EVERY = 100;
  // The 100th commit posts a checkpoint and starts the count again. If the previous one is still
  // pending by the next 100th, nothing is posted, the count goes on to 101, 102 and so on, and the
  // first commit after it has finished asks again. The flag is tested last, so it is not set while
  // the count is below 100.
  if (checkpointer && ++commits >= EVERY && !checkpoint_asked.exchange(true)) {
    commits = 0;
    checkpointer->post([this] {
      QString err;
      if (!QSqlDatabase::contains(cpname()) && !open_local(cpname(), &err)) {
        log(true, QStringLiteral("records: no checkpoint connection: %1").arg(err));
      } else {
        // PASSIVE: copies what no reader still needs, and never blocks a writer.
        QSqlQuery q(QSqlDatabase::database(cpname(), false));
        if (!q.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")))
          log(true, QStringLiteral("records: checkpoint failed: %1").arg(sql_error(q.lastError())));
      }
      // Cleared after a failure too, so that a later commit can ask again.
      checkpoint_asked = false;
    });
  }
  return true;
}

Store::Store(std::unique_ptr<Impl> impl) : d(std::move(impl)) { d->q = this; }

// The sender goes first because sync_once() waits for the writer to clear marks; with the writer
// gone it would have nobody to call. Each thread closes its own connections through its exit
// function.
Store::~Store() {
  d->stopping = true;
  d->sender.reset();
  d->reader.reset();
  d->checkpointer.reset();
  d->writer.reset();
}

// Builds the store in the order its parts need: folder, server address, writer with setup_local(),
// checkpointer, reader and last the sender. Any local failure returns null with the reason. A
// server address that cannot be used does not count as one: the store opens and works on the local
// file alone.
std::unique_ptr<Store> Store::open(const StoreConfig& cfg, OpenReport* report, QString* error) {
  // The status is sent out from the sender thread, and Qt can queue a signal to another thread
  // only when it knows the argument's type. The static makes this happen once per process.
  static const int registered = qRegisterMetaType<records::SyncStatus>();
  Q_UNUSED(registered);
  auto impl = std::make_unique<Impl>();
  impl->cfg = cfg;
  if (impl->cfg.bench.isEmpty()) impl->cfg.bench = bench_name(QString());
  impl->path = QDir(cfg.dir).filePath(QString::fromLatin1(DOC_RECORDS));
  impl->conn_prefix = QStringLiteral("records-%1").arg(store_serial.fetch_add(1));
  const auto fail = [error](const QString& why) {
    if (error) *error = why;
    return std::unique_ptr<Store>();
  };
  if (!cfg.read_only)
    if (const QString why = prepare_dir(cfg.dir); !why.isEmpty()) return fail(why);
  // A reader does not create the database, so a missing file gets a message of its own before any
  // thread is started.
  if (cfg.read_only && !QFileInfo::exists(impl->path))
    return fail(QStringLiteral("there are no records yet (%1 does not exist)").arg(impl->path));
  if (!cfg.server.trimmed().isEmpty()) {
    impl->server = parse_server_uri(cfg.server);
    impl->status.server = masked_server_uri(cfg.server);
    if (!impl->server.ok()) {
      impl->log(true, QStringLiteral("records server %1 not used: %2").arg(impl->status.server, impl->server.error));
      impl->status.state = SyncState::Refused;
      impl->status.error = impl->server.error;
      // The address may be partly filled although it was refused. Emptying it keeps the reader off
      // the server and stops the sender from being created.
      impl->server = ServerAddress();
    } else {
      if (impl->server.had_password)
        impl->log(true, QStringLiteral("records server %1: the password in the URI is not used; "
                                       "it belongs in ~/.pgpass or the file PGPASSFILE names")
                            .arg(impl->status.server));
      impl->status.state = SyncState::Connecting;
    }
  }
  Impl* p = impl.get();
  p->writer = std::make_unique<DbThread>(QStringLiteral("records-writer"));
  p->writer->set_at_exit([p] { Impl::close(p->wname()); });
  // The call waits until the file is checked and migrated. The other connections are opened after
  // it, so they find a sound file with all its tables.
  const QString why = p->writer->call([p, report] { return p->setup_local(report); });
  if (!why.isEmpty()) return fail(why);
  if (!cfg.read_only) {
    p->checkpointer = std::make_unique<DbThread>(QStringLiteral("records-checkpoint"));
    p->checkpointer->set_at_exit([p] { Impl::close(p->cpname()); });
  }
  p->reader = std::make_unique<DbThread>(QStringLiteral("records-reader"));
  p->reader->set_at_exit([p] {
    Impl::close(p->rname());
    Impl::close(p->rsname());
  });
  QString rerr;
  // Opened now, so that a failure stops open() and not the first read. The reader's server
  // connection is made only when a read wants it.
  if (!p->reader->call([p, &rerr] { return p->open_local(p->rname(), &rerr); })) return fail(rerr);
  if (!p->server.host.isEmpty() && !cfg.read_only) {
    p->sender = std::make_unique<DbThread>(QStringLiteral("records-sender"));
    p->sender->set_at_exit([p] {
      Impl::close(p->slname());
      Impl::close(p->ssname());
    });
    QString serr;
    if (!p->sender->call([p, &serr] { return p->open_local(p->slname(), &serr); })) return fail(serr);
    p->schedule(0ms);
  }
  return std::unique_ptr<Store>(new Store(std::move(impl)));
}

// Puts an operation on record before its outcome is known. The returned id has to be given to
// complete(); if that does not happen in this run, the next opening for writing completes the row
// as unknown.
std::optional<qint64> Store::begin(const HistoryEntry& e, QString* error) {
  std::optional<qint64> id;
  // The id is set inside the transaction, but it is returned only after the commit, so the caller
  // does not get one for a row that was rolled back.
  if (!d->write(error, [&](QSqlDatabase& db, QString* why) {
        id = d->insert_op(db, e, QString::fromLatin1(OP_STATE_SENT), why);
        return id && d->write_readings(db, *id, e, why);
      }))
    return std::nullopt;
  return id;
}

// Closes a row made by begin(). Only the result, error, parameters, series and done time are
// replaced; the tool, the role and the start time stay as begin() stored them.
bool Store::complete(qint64 id, const HistoryEntry& e, QString* error) {
  return d->write(error, [&](QSqlDatabase& db, QString* why) {
    QSqlQuery q(db);
    q.prepare(
        QStringLiteral("UPDATE operations SET state = 'done', result = ?, err = ?, err_text = ?, params = ?, "
                       "series = COALESCE(?, series), done_ms = ?, done_offset = ?, rev = rev + 1, dirty = 1 "
                       "WHERE id = ? AND state = 'sent'"));
    // The done time is the moment of this call and not e.time. COALESCE above keeps the stored
    // series when the entry brings none.
    const QDateTime t = QDateTime::currentDateTime();
    q.addBindValue(nn(e.result));
    q.addBindValue(e.err);
    q.addBindValue(nn(e.err_text));
    q.addBindValue(QString::fromStdString(
        (e.params.is_object() ? e.params : ojson::object()).dump(-1, ' ', false, ojson::error_handler_t::replace)));
    q.addBindValue(e.series ? QVariant(qlonglong(*e.series)) : QVariant());
    q.addBindValue(qlonglong(t.toMSecsSinceEpoch()));
    q.addBindValue(t.offsetFromUtc());
    q.addBindValue(qlonglong(id));
    if (!q.exec()) {
      *why = sql_error(q.lastError());
      return false;
    }
    // The statement matches only a row still in state 'sent'. An unknown id or a second call for
    // the same one changes no row and is reported as an error, so a first result is not
    // overwritten.
    if (q.numRowsAffected() != 1) {
      *why = QStringLiteral("operation %1 is not waiting for an answer").arg(id);
      return false;
    }
    return d->write_readings(db, id, e, why);
  });
}

// For an operation whose outcome is already known: the row goes in as done in one step, with the
// entry's time serving as both start and done time.
std::optional<qint64> Store::record(const HistoryEntry& e, QString* error) {
  std::optional<qint64> id;
  if (!d->write(error, [&](QSqlDatabase& db, QString* why) {
        id = d->insert_op(db, e, QString::fromLatin1(OP_STATE_DONE), why);
        return id && d->write_readings(db, *id, e, why);
      }))
    return std::nullopt;
  return id;
}

// Stores just the path, hash and origin it is given; the file itself is not opened here.
bool Store::index_paramset(const ParamSetFile& f, QString* error) {
  return d->write(error, [&](QSqlDatabase& db, QString* why) {
    QSqlQuery q(db);
    q.prepare(
        QStringLiteral("INSERT INTO paramsets (bench, path, sn, sn_key, time_ms, utc_offset, cause, sha256) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    const QDateTime t = f.time.isValid() ? f.time : QDateTime::currentDateTime();
    for (const QVariant& v :
         QVariantList{nn(d->cfg.bench), nn(f.path), nn(f.sn), nn(sql::sn_key(f.sn)), qlonglong(t.toMSecsSinceEpoch()),
                      t.offsetFromUtc(), nn(f.cause), nn(f.sha256)})
      q.addBindValue(v);
    if (!q.exec()) {
      *why = sql_error(q.lastError());
      return false;
    }
    return true;
  });
}

// Adds torques to the runs inside the stored parameters of a calibration run. The JSON is read,
// changed and written back in one transaction on the writer thread, so no other write can come
// between.
bool Store::record_run_torques(qint64 op_id, const QList<RunTorque>& torques, QString* error) {
  return d->write(error, [&](QSqlDatabase& db, QString* why) {
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT op, state, params FROM operations WHERE id = ?"));
    q.addBindValue(qlonglong(op_id));
    if (!q.exec()) {
      *why = sql_error(q.lastError());
      return false;
    }
    if (!q.next()) {
      *why = QStringLiteral("operation %1 is not in the records").arg(op_id);
      return false;
    }
    HistoryEntry e;
    e.op = q.value(0).toString();
    const QString state = q.value(1).toString();
    const QByteArray text = q.value(2).toString().toUtf8();
    // Closes the read before the same query object is prepared for the update.
    q.finish();
    if (e.op != QLatin1String(HIST_OP_CALI_RUN) || state != QLatin1String(OP_STATE_DONE)) {
      *why = QStringLiteral("operation %1 is not a completed calibration run").arg(op_id);
      return false;
    }
    // Parsing with exceptions off gives a discarded value for broken text, which is not an object
    // and is replaced by {}. There are no runs in it then, so any torque in the list is refused
    // below.
    e.params = ojson::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (!e.params.is_object()) e.params = ojson::object();
    ojson& runs = e.params["runs"];
    if (!runs.is_array()) runs = ojson::array();
    for (const RunTorque& t : torques) {
      // Runs are counted from 1: with three runs, run 3 is element 2, and runs 0 and 4 are
      // refused. A refusal rolls the transaction back, so torques set earlier in the same list are
      // not kept either.
      if (t.run < 1 || size_t(t.run) > runs.size() || !runs[size_t(t.run) - 1].is_object()) {
        *why = QStringLiteral("operation %1 has no run %2").arg(op_id).arg(t.run);
        return false;
      }
      ojson& run = runs[size_t(t.run) - 1];
      const QString v = t.torque.trimmed();
      // An empty or blank text takes a torque away again. Any other is stored as the trimmed text
      // and not as a number.
      if (v.isEmpty()) run.erase("torque");
      else run["torque"] = v.toStdString();
    }
    q.prepare(QStringLiteral("UPDATE operations SET params = ?, rev = rev + 1, dirty = 1 WHERE id = ?"));
    q.addBindValue(QString::fromStdString(e.params.dump(-1, ' ', false, ojson::error_handler_t::replace)));
    q.addBindValue(qlonglong(op_id));
    if (!q.exec()) {
      *why = sql_error(q.lastError());
      return false;
    }
    // The readings were drawn from the old parameters, so they are made again from the changed
    // ones.
    return d->write_readings(db, op_id, e, why);
  });
}

// An id of 0 or less adds a new study; any other replaces the study with that id and all of its
// runs. The result is the study's id, given only when the whole transaction was committed.
std::optional<qint64> Store::save_study(const StoredStudy& study, QString* error) {
  std::optional<qint64> out;
  if (!d->write(error, [&](QSqlDatabase& db, QString* why) {
        QSqlQuery q(db);
        // Names and values run in parallel, with the bench and the id as the first two. The update
        // below skips those two by position, so that order must be kept.
        const QStringList cols = sql::study_column_names();
        const QVariantList values = sql::study_values(study, d->cfg.bench);
        if (study.id <= 0) {
          QStringList marks;
          for (qsizetype i = 0; i < cols.size(); ++i) marks << QStringLiteral("?");
          q.prepare(QStringLiteral("INSERT INTO studies (%1) VALUES (%2)")
                        .arg(cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
          for (const QVariant& v : values) q.addBindValue(v);
          if (!q.exec()) {
            *why = sql_error(q.lastError());
            return false;
          }
          out = q.lastInsertId().toLongLong();
        } else {
          // The bench and the id stay; everything else is replaced.
          QStringList set;
          for (qsizetype i = 2; i < cols.size(); ++i) set << cols[i] + QStringLiteral(" = ?");
          q.prepare(QStringLiteral("UPDATE studies SET %1, rev = rev + 1, dirty = 1 WHERE id = ?")
                        .arg(set.join(QStringLiteral(", "))));
          for (qsizetype i = 2; i < values.size(); ++i) q.addBindValue(values[i]);
          q.addBindValue(qlonglong(study.id));
          if (!q.exec()) {
            *why = sql_error(q.lastError());
            return false;
          }
          // Checked before the runs are touched: without it, runs would be stored for a study that
          // does not exist.
          if (q.numRowsAffected() != 1) {
            *why = QStringLiteral("study %1 is not in the records").arg(study.id);
            return false;
          }
          out = study.id;
          // The runs are replaced as a whole, so that one removed from the study does not stay
          // behind.
          q.prepare(QStringLiteral("DELETE FROM study_runs WHERE study_id = ?"));
          q.addBindValue(qlonglong(study.id));
          if (!q.exec()) {
            *why = sql_error(q.lastError());
            return false;
          }
        }
        // Eight marks: the study's id and seven run columns. A column added to STUDY_RUN_COLUMNS
        // needs one more here and in the matching statement of sync_once().
        q.prepare(QStringLiteral("INSERT INTO study_runs (study_id, %1) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
                      .arg(QLatin1String(sql::STUDY_RUN_COLUMNS)));
        for (const StudyRun& r : study.runs) {
          q.addBindValue(qlonglong(*out));
          for (const QVariant& v : sql::run_values(r)) q.addBindValue(v);
          if (!q.exec()) {
            *why = sql_error(q.lastError());
            return false;
          }
        }
        return true;
      }))
    return std::nullopt;
  return out;
}

// Gives the next report number of this bench: the first is 1, and after 41 comes 42, shown as
// "-000042" behind the bench name. A number is used up once committed, even when no report is
// printed with it.
std::optional<QString> Store::take_report_no(QString* error) {
  QString err;
  const auto no = d->writer->call([this, &err]() -> std::optional<QString> {
    QSqlDatabase db = QSqlDatabase::database(d->wname(), false);
    QSqlQuery q(db);
    // A reader may write this one row: the number must be on record before
    // it is printed.
    if (d->cfg.read_only && !q.exec(QStringLiteral("PRAGMA query_only = 0"))) {
      err = sql_error(q.lastError());
      return std::nullopt;
    }
    std::optional<qint64> n;
    // Uses in_transaction() directly, since write() turns away a read-only store. Under the write
    // lock the SELECT sees the value this call has just stored, so two programs on one file cannot
    // get the same number.
    const bool ok = in_transaction(db, &err, [&](QString* why) {
      QSqlQuery u(db);
      u.prepare(
          QStringLiteral("INSERT INTO report_seq (bench, last) VALUES (?, 1) "
                         "ON CONFLICT (bench) DO UPDATE SET last = last + 1"));
      u.addBindValue(nn(d->cfg.bench));
      if (!u.exec()) {
        *why = sql_error(u.lastError());
        return false;
      }
      u.prepare(QStringLiteral("SELECT last FROM report_seq WHERE bench = ?"));
      u.addBindValue(nn(d->cfg.bench));
      if (!u.exec() || !u.next()) {
        *why = sql_error(u.lastError());
        return false;
      }
      n = u.value(0).toLongLong();
      return true;
    });
    // Set again after a failure too, so that the connection does not stay open for writing.
    if (d->cfg.read_only) q.exec(QStringLiteral("PRAGMA query_only = 1"));
    if (!ok || !n) return std::nullopt;
    return report_no_text(d->cfg.bench, *n);
  });
  if (!no && error) *error = err;
  return no;
}

// ---- reading ------------------------------------------------------------------------

Stmt Store::Impl::local_page_stmt(const RecordFilter& f, const PageKey& after, int limit) const {
  // Many rows under the prefix: the time index finds a page of them sooner.
  constexpr int MANY = 5000;
  bool many = false;
  // Counts only when the filter has a serial number. 4999 matching rows keep the usual statement,
  // 5000 choose the other one. A failing count leaves `many` false, which affects the choice of
  // the statement and not the rows asked for.
  if (!sql::sn_key(f.sn).isEmpty()) {
    QSqlQuery q(QSqlDatabase::database(rname(), false));
    many = sql::exec(q, sql::sn_count_stmt(f.sn, MANY)) && q.next() && q.value(0).toInt() >= MANY;
  }
  return sql::page_stmt(f, after, limit, many);
}

RecordPage Store::Impl::read(const std::function<Stmt(Source)>& make, int limit, bool newest_first) const {
  // The same steps serve both databases. `make` is told the source because the statements may
  // differ, and the page carries it so that the caller knows whose rows these are.
  const auto run = [&](const QString& name, Source src) {
    RecordPage page;
    page.source = src;
    QSqlQuery q(QSqlDatabase::database(name, false));
    if (!sql::exec(q, make(src))) {
      page.error = sql_error(q.lastError());
      return page;
    }
    while (q.next()) page.rows.append(sql::row_op(q));
    // A limit of 0 means no limit, so such a page is the end. With a limit of 50, 49 rows end the
    // list, while 50 do not, even if no more exist; the next page is then empty.
    page.at_end = limit <= 0 || page.rows.size() < limit;
    if (!page.rows.isEmpty() && newest_first) {
      const StoredOp& last = page.rows.back();
      // The next page starts after this row. Bench and id are part of the key because several
      // operations can share one millisecond, and the time alone would skip or repeat some of
      // them.
      page.next = PageKey{true, last.e.time.toMSecsSinceEpoch(), last.bench, last.id};
    }
    return page;
  };
  // A failure on the server does not reach the caller as an error. It is logged and the same
  // question is put to the local file, so page.error is set only when that fails as well.
  if (server_readable()) {
    QString err;
    if (open_server(rsname(), &err)) {
      RecordPage page = run(rsname(), Source::Server);
      if (page.error.isEmpty()) return page;
      err = page.error;
      // Closed so that the next read connects anew and does not use a broken connection again.
      QSqlDatabase::database(rsname(), false).close();
    }
    if (!sender) {
      // No sender watches the server in this process: stop trying it.
      std::lock_guard lock(status_mu);
      status.state = SyncState::Away;
      status.error = err;
    }
    log(true, QStringLiteral("records server %1 not read (the local records are shown): %2").arg(status.server, err));
  }
  // The local file holds this bench's own records, so a page from here may have fewer rows than
  // one from the server.
  return run(rname(), Source::Local);
}

RecordPage Store::page(const RecordFilter& f, const PageKey& after, int limit) const {
  return d->reader->call([this, f, after, limit] { return d->read(page_maker(f, after, limit), limit, true); });
}

// Only wraps the arguments. The statement is made later on the reader thread, because the local
// one needs a query on the reader's connection first.
std::function<sql::Stmt(Source)> Store::page_maker(const RecordFilter& f, const PageKey& after, int limit) const {
  return [this, f, after, limit](Source src) {
    return src == Source::Server ? sql::page_stmt(f, after, limit) : d->local_page_stmt(f, after, limit);
  };
}

void Store::page_async(const RecordFilter& f, const PageKey& after, int limit, QObject* ctx,
                       std::function<void(RecordPage)> done) const {
  page_async(f, after, limit, ctx, {}, std::move(done));
}

void Store::page_async(const RecordFilter& f, const PageKey& after, int limit, QObject* ctx,
                       std::function<void(RecordPage&)> prepare, std::function<void(RecordPage)> done) const {
  QPointer<QObject> guard(ctx);
  d->reader->post(
      [this, make = page_maker(f, after, limit), limit, guard, prepare = std::move(prepare), done = std::move(done)] {
        // `prepare` runs here on the reader thread, before the page is handed over. It suits slow
        // work on the rows, but must not touch anything that belongs to the main thread.
        RecordPage page = d->read(make, limit, true);
        if (prepare) prepare(page);
        // The callback runs on the main thread, where `ctx` lives and is
        // deleted, so checking the guard there is free of races.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done, page = std::move(page)]() mutable {
              if (guard) done(std::move(page));
            },
            Qt::QueuedConnection);
      });
}

RecordPage Store::tool_ops(const QString& sn) const {
  // The same statement goes to both sources. Limit 0 brings all the tool's operations in one page,
  // and with newest_first false no key for a next page is set.
  const Stmt s = sql::tool_stmt(sn);
  return d->reader->call([this, s] { return d->read([&s](Source) { return s; }, 0, false); });
}

bool Store::scan(const RecordFilter& f, const std::function<bool(const StoredOp&)>& sink, Source* source,
                 QString* error) const {
  // 4500 rows come as 2000, 2000 and 500. Each chunk starts after the last row of the one before
  // and not at a row count, so operations added during the scan do not shift the chunks.
  constexpr int CHUNK = 2000;
  PageKey after;
  std::optional<Source> from;
  for (;;) {
    const RecordPage p = page(f, after, CHUNK);
    if (!p.error.isEmpty()) {
      if (error) *error = p.error;
      return false;
    }
    // A switch between server and local in the middle would mix two lists.
    if (from && *from != p.source) {
      // Rows passed to the sink before this point are not taken back, so the caller has to drop
      // them.
      if (error) *error = QStringLiteral("the records server went away during the export; try again");
      return false;
    }
    from = p.source;
    if (source) *source = p.source;
    // A sink that returns false ends the scan on purpose, and that counts as success; false is
    // kept for errors.
    for (const StoredOp& o : p.rows)
      if (!sink(o)) return true;
    if (p.at_end) return true;
    after = p.next;
  }
}

// Reads the local index only, oldest first. A failed query gives an empty list, just like a tool
// without any sets.
QList<ParamSetFile> Store::paramsets(const QString& sn) const {
  return d->reader->call([this, sn] {
    QList<ParamSetFile> out;
    QSqlQuery q(QSqlDatabase::database(d->rname(), false));
    q.prepare(QStringLiteral(
        "SELECT path, sn, time_ms, utc_offset, cause, sha256 FROM paramsets WHERE sn_key = ? ORDER BY time_ms, id"));
    q.addBindValue(sql::sn_key(sn));
    if (!q.exec()) return out;
    while (q.next())
      out.append({q.value(0).toString(), q.value(1).toString(),
                  sql::time_at(q.value(2).toLongLong(), q.value(3).toInt()), q.value(4).toString(),
                  q.value(5).toString()});
    return out;
  });
}

// No study and an empty error means the tool has none. When the server answers, its answer stands,
// even if it knows no study; the local file is asked only when the server could not be read.
std::optional<StoredStudy> Store::latest_study(const QString& sn, Source* source, QString* error) const {
  struct Found {
    std::optional<StoredStudy> study;
    Source source = Source::Local;
    QString error;
  };
  const Found f = d->reader->call([this, sn] {
    const auto run = [&](const QString& name, Source src) {
      Found out;
      out.source = src;
      QSqlDatabase db = QSqlDatabase::database(name, false);
      QSqlQuery q(db);
      q.setForwardOnly(true);
      // Bench and id settle the order when two studies began in the same millisecond, so the
      // choice stays the same from call to call.
      q.prepare(QStringLiteral("SELECT %1 FROM studies WHERE sn_key = ? ORDER BY started_ms DESC, bench DESC, id DESC "
                               "LIMIT 1")
                    .arg(QLatin1String(sql::STUDY_COLUMNS)));
      q.addBindValue(sql::sn_key(sn));
      if (!q.exec()) {
        out.error = sql_error(q.lastError());
        return out;
      }
      if (!q.next()) return out;
      StoredStudy st = sql::row_study(q);
      // A forward-only query has to be finished before another one runs on the same PostgreSQL
      // connection.
      q.finish();
      QSqlQuery r(db);
      r.setForwardOnly(true);
      // On the server a study is known by bench and id together, as two benches may both have a
      // study 7. The local runs are found by the id alone.
      if (src == Source::Server) {
        r.prepare(QStringLiteral("SELECT %1 FROM study_runs WHERE bench = ? AND study_id = ? ORDER BY no")
                      .arg(QLatin1String(sql::STUDY_RUN_COLUMNS)));
        r.addBindValue(st.bench);
      } else {
        r.prepare(QStringLiteral("SELECT %1 FROM study_runs WHERE study_id = ? ORDER BY no")
                      .arg(QLatin1String(sql::STUDY_RUN_COLUMNS)));
      }
      r.addBindValue(qlonglong(st.id));
      if (!r.exec()) {
        out.error = sql_error(r.lastError());
        return out;
      }
      while (r.next()) st.runs.append(sql::row_run(r));
      out.study = std::move(st);
      return out;
    };
    if (d->server_readable()) {
      QString err;
      if (d->open_server(d->rsname(), &err)) {
        Found found = run(d->rsname(), Source::Server);
        if (found.error.isEmpty()) return found;
        err = found.error;
        QSqlDatabase::database(d->rsname(), false).close();
      }
      d->log(true,
             QStringLiteral("records server %1 not read (the local records are used): %2").arg(d->status.server, err));
    }
    return run(d->rname(), Source::Local);
  });
  if (source) *source = f.source;
  if (error) *error = f.error;
  return f.study;
}

QString Store::path() const { return d->path; }
const StoreConfig& Store::config() const { return d->cfg; }

SyncStatus Store::sync_status() const {
  std::lock_guard lock(d->status_mu);
  return d->status;
}

// Blocks the caller, asking every 20 ms whether any row is still marked. At least one count is
// made, even with ms = 0. A failed count gives -1, which is not taken for "all copied", and
// without a sender the answer is false at once.
bool Store::wait_synced(int ms) const {
  if (!d->sender) return false;
  QElapsedTimer t;
  t.start();
  for (;;) {
    const qint64 waiting = d->reader->call([this] {
      QSqlQuery q(QSqlDatabase::database(d->rname(), false));
      qint64 n = -1;
      if (q.exec(QStringLiteral("SELECT (SELECT count(*) FROM operations WHERE dirty = 1) + "
                                "(SELECT count(*) FROM paramsets WHERE dirty = 1) + "
                                "(SELECT count(*) FROM studies WHERE dirty = 1)")) &&
          q.next())
        n = q.value(0).toLongLong();
      return n;
    });
    if (waiting == 0) return true;
    if (t.elapsed() > ms) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// ---- the sender -------------------------------------------------------------------

qint64 Store::Impl::count_waiting(QSqlDatabase& local) const {
  QSqlQuery q(local);
  if (q.exec(QStringLiteral("SELECT (SELECT count(*) FROM operations WHERE dirty = 1) + "
                            "(SELECT count(*) FROM paramsets WHERE dirty = 1) + "
                            "(SELECT count(*) FROM studies WHERE dirty = 1)")) &&
      q.next())
    return q.value(0).toLongLong();
  // set_status() takes a negative number as "not known" and keeps the count it had.
  return -1;
}

// Runs on the sender thread. The new status is copied under the lock, while logging and the signal
// come after it is released: a receiver that calls sync_status() directly would otherwise wait for
// a lock its own thread holds.
void Store::Impl::set_status(SyncState s, const QString& error, qint64 waiting) {
  SyncStatus now;
  bool changed = false;
  bool state_changed = false;
  {
    std::lock_guard lock(status_mu);
    state_changed = status.state != s || status.error != error;
    changed = state_changed || (waiting >= 0 && status.waiting != waiting);
    status.state = s;
    status.error = error;
    if (waiting >= 0) status.waiting = waiting;
    now = status;
  }
  // Only a new state or error text is logged, so repeated tries with the same failure leave one
  // line. A changed count of waiting rows is signalled but not logged.
  if (state_changed) {
    if (s == SyncState::Up) log(false, QStringLiteral("records server %1 up").arg(now.server));
    else log(true, QStringLiteral("records server %1 %2: %3").arg(now.server, sync_state_name(s), error));
  }
  if (changed) Q_EMIT q->sync_status_changed(now);
}

bool Store::Impl::ensure_server_schema(QSqlDatabase& db, QString* error) {
  QSqlQuery q(db);
  const auto fail = [&](const QString& why) {
    *error = why;
    // Also reached before the BEGIN, where the server answers a ROLLBACK with a mere warning. The
    // reason is stored first, as this statement would replace the query's error.
    q.exec(QStringLiteral("ROLLBACK"));
    return false;
  };
  // Asked first, so that the server has no notice to print for it.
  if (!q.exec(QStringLiteral("SELECT to_regclass('vantor_schema') IS NULL")) || !q.next())
    return fail(sql_error(q.lastError()));
  const bool missing = q.value(0).toBool();
  q.finish();
  // Made outside the transaction, since the table has to exist before it can be locked. IF NOT
  // EXISTS covers another bench making it between the question and this statement.
  if (missing && !q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS vantor_schema (version INTEGER NOT NULL)")))
    return fail(sql_error(q.lastError()));
  // This lock mode conflicts with itself, so benches that upgrade at the same time take turns. The
  // second one reads the version after the first has committed and finds nothing left to do.
  if (!q.exec(QStringLiteral("BEGIN")) ||
      !q.exec(QStringLiteral("LOCK TABLE vantor_schema IN SHARE ROW EXCLUSIVE MODE")) ||
      !q.exec(QStringLiteral("SELECT max(version) FROM vantor_schema")) || !q.next())
    return fail(sql_error(q.lastError()));
  // An empty table gives NULL as its maximum, which counts as version 0.
  const int have = q.isNull(0) ? 0 : q.value(0).toInt();
  if (have > sql::SCHEMA_VERSION)
    return fail(
        QStringLiteral("the server's schema %1 is newer than this program's %2").arg(have).arg(sql::SCHEMA_VERSION));
  // Unlike migrate_local(), all steps share one transaction. PostgreSQL can roll back changes to
  // tables, so a failure leaves the server at the version it had.
  for (int v = have + 1; v <= sql::SCHEMA_VERSION; ++v) {
    for (const QString& s : sql::migration(v, true))
      if (!q.exec(s)) return fail(sql_error(q.lastError()));
    if (!q.exec(QStringLiteral("INSERT INTO vantor_schema (version) VALUES (%1)").arg(v)))
      return fail(sql_error(q.lastError()));
  }
  if (!q.exec(QStringLiteral("COMMIT"))) return fail(sql_error(q.lastError()));
  return true;
}

void Store::Impl::carry_report_numbers(QSqlDatabase& db, const QString& bad) {
  QList<std::pair<QString, qint64>> last;
  QString why;
  {
    const QString name = conn_prefix + QStringLiteral("-bad");
    {
      QSqlDatabase old = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
      old.setDatabaseName(bad);
      // Read-only, so that the damaged copy is kept as it was found.
      old.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
      if (!old.open()) {
        why = sql_error(old.lastError());
      } else {
        QSqlQuery q(old);
        // Rows that were read before a damaged spot stay in `last` and are carried over. Only a
        // failure to open the file or to start the query is taken as nothing readable.
        if (!q.exec(QStringLiteral("SELECT bench, last FROM report_seq"))) why = sql_error(q.lastError());
        while (q.next()) last.append({q.value(0).toString(), q.value(1).toLongLong()});
      }
      old.close();
    }
    // Comes after the inner block, when the connection and its query are gone, as removeDatabase()
    // requires.
    QSqlDatabase::removeDatabase(name);
  }
  if (!why.isEmpty()) {
    // No table (an older schema) or no reading it: nothing more can be done.
    log(true, QStringLiteral("records: the report numbers of %1 cannot be read (%2); numbers of this bench "
                             "printed before may be given again")
                  .arg(bad, why));
    return;
  }
  QString err;
  const bool ok = in_transaction(db, &err, [&](QString* e) {
    QSqlQuery q(db);
    // Keeps the higher number if the new table already has one for the bench. With 41 in the
    // damaged file, the next report of that bench gets 42 and no number is given twice.
    q.prepare(
        QStringLiteral("INSERT INTO report_seq (bench, last) VALUES (?, ?) "
                       "ON CONFLICT (bench) DO UPDATE SET last = max(last, excluded.last)"));
    for (const auto& [bench, n] : last) {
      q.addBindValue(bench);
      q.addBindValue(qlonglong(n));
      if (!q.exec()) {
        *e = sql_error(q.lastError());
        return false;
      }
    }
    return true;
  });
  if (!ok) log(true, QStringLiteral("records: the report numbers of %1 not carried over: %2").arg(bad, err));
  else if (!last.isEmpty()) log(false, QStringLiteral("records: the report numbers of %1 carried over").arg(bad));
}

bool Store::Impl::claim_bench(QSqlDatabase& srv, QString* error) {
  // Without an id, this store could not be told apart from another one that uses the same bench
  // name.
  if (store_uid.isEmpty()) {
    *error = QStringLiteral("the local records have no store id");
    return false;
  }
  QSqlQuery q(srv);
  // The insert takes the name only if it is free, and the SELECT then reads whose it is. When two
  // stores try at once, the server lets one insert win and both read the same owner.
  q.prepare(QStringLiteral(
      "INSERT INTO benches (bench, store_uid, since_ms) VALUES (?, ?, ?) ON CONFLICT (bench) DO NOTHING"));
  q.addBindValue(nn(cfg.bench));
  q.addBindValue(store_uid);
  q.addBindValue(qlonglong(now_ms()));
  if (!q.exec()) {
    *error = sql_error(q.lastError());
    return false;
  }
  q.prepare(QStringLiteral("SELECT store_uid FROM benches WHERE bench = ?"));
  q.addBindValue(nn(cfg.bench));
  if (!q.exec() || !q.next()) {
    *error = sql_error(q.lastError());
    return false;
  }
  // Rows on the server are keyed by bench and id, so two stores under one name would overwrite
  // each other's operations. sync_once() knows this case by the opening words "the bench name", so
  // the two texts have to be changed together.
  if (q.value(0).toString() != store_uid) {
    *error = QStringLiteral(
                 "the bench name \"%1\" is already used by the records of another bench on this server; nothing "
                 "is copied until this bench has a name of its own (\"bench\" in the deployment file)")
                 .arg(cfg.bench);
    return false;
  }
  return true;
}

// One round of copying on the sender thread: connect, check the schema, claim the bench name, read
// a batch, write it to the server, clear the marks and post the next round. A failure on the
// server's side goes through `away`, which keeps the local marks, so the same rows are tried again
// later.
void Store::Impl::sync_once() {
  if (stopping) return;
  QSqlDatabase local = QSqlDatabase::database(slname(), false);
  const qint64 waiting = count_waiting(local);
  const int retry_max = cfg.retry_max_ms;
  const auto away = [&](const QString& why, bool refused) {
    // The connection is closed and the schema flag cleared, so the next round starts from the
    // beginning.
    QSqlDatabase::database(ssname(), false).close();
    sender_schema_ok = false;
    set_status(refused ? SyncState::Refused : SyncState::Away, why, waiting);
    // With retry_max at 3000 the delays are 500, 1000, 2000, 3000 and then stay there. A refusal
    // is unlikely to pass by itself, so there the delay may grow to 60000.
    backoff_ms = backoff_ms == 0 ? 500 : std::min(backoff_ms * 2, refused ? 60000 : retry_max);
    schedule(std::chrono::milliseconds(backoff_ms));
  };
  QString err;
  if (!open_server(ssname(), &err))
    return away(QStringLiteral("%1 on %2, database %3: %4").arg(server.user, server.host, server.dbname, err),
                is_refusal(err));
  QSqlDatabase srv = QSqlDatabase::database(ssname(), false);
  if (!sender_schema_ok) {
    if (!ensure_server_schema(srv, &err)) return away(err, is_refusal(err));
    sender_schema_ok = true;
    bench_claimed = false;
  }
  if (!bench_claimed) {
    bool refused = false;
    if (!claim_bench(srv, &err)) {
      // A name taken by another store is a refusal as well, though its text has none of the marks
      // is_refusal() looks for.
      refused = err.startsWith(QLatin1String("the bench name"));
      return away(err, refused || is_refusal(err));
    }
    bench_claimed = true;
  }
  // A batch of changed rows, with their readings.
  constexpr int BATCH = 500;
  // At most 500 rows of each kind go in one round, lowest id first, so a long backlog is copied in
  // pieces and one transaction stays small.
  QList<DirtyOp> ops;
  {
    QSqlQuery q(local);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT %1, rev FROM operations WHERE dirty = 1 ORDER BY id LIMIT %2")
                    .arg(QLatin1String(sql::OP_COLUMNS))
                    .arg(BATCH))) {
      // A local read error says nothing about the server, so the status is left as it is and the
      // round is tried again in five seconds.
      log(true, QStringLiteral("records: the rows for the server cannot be read: %1").arg(sql_error(q.lastError())));
      schedule(5s);
      return;
    }
    while (q.next()) {
      // rev is selected right behind OP_COLUMNS, so its index is the number of those columns. The
      // readings are drawn from the parameters again and not fetched from their table.
      DirtyOp o{sql::row_op(q), q.value(sql::OP_COLUMN_COUNT).toLongLong(), {}};
      o.readings = sql::readings_of(o.op.e);
      ops.append(o);
    }
  }
  QList<DirtySet> sets;
  {
    QSqlQuery q(local);
    if (q.exec(QStringLiteral("SELECT id, bench, path, sn, time_ms, utc_offset, cause, sha256 FROM paramsets "
                              "WHERE dirty = 1 ORDER BY id LIMIT %1")
                   .arg(BATCH)))
      while (q.next())
        sets.append({q.value(0).toLongLong(), q.value(1).toString(),
                     ParamSetFile{q.value(2).toString(), q.value(3).toString(),
                                  sql::time_at(q.value(4).toLongLong(), q.value(5).toInt()), q.value(6).toString(),
                                  q.value(7).toString()}});
  }
  QList<DirtyStudy> studies;
  {
    QSqlQuery q(local);
    q.setForwardOnly(true);
    // rev follows the study columns here too and is read at index 35, which holds only while
    // STUDY_COLUMNS names 35 columns. A column added there moves it.
    if (q.exec(QStringLiteral("SELECT %1, rev FROM studies WHERE dirty = 1 ORDER BY id LIMIT %2")
                   .arg(QLatin1String(sql::STUDY_COLUMNS))
                   .arg(BATCH)))
      while (q.next()) studies.append({sql::row_study(q), q.value(35).toLongLong()});
    QSqlQuery r(local);
    r.setForwardOnly(true);
    r.prepare(QStringLiteral("SELECT %1 FROM study_runs WHERE study_id = ? ORDER BY no")
                  .arg(QLatin1String(sql::STUDY_RUN_COLUMNS)));
    for (DirtyStudy& st : studies) {
      r.addBindValue(qlonglong(st.study.id));
      if (r.exec())
        while (r.next()) st.study.runs.append(sql::row_run(r));
    }
  }
  if (!ops.isEmpty() || !sets.isEmpty() || !studies.isEmpty()) {
    QSqlQuery q(srv);
    // The reason is copied before the ROLLBACK, since `which` may be the very query that runs it.
    // `away` then closes the connection and sets the time of the next try.
    const auto failed = [&](const QSqlQuery& which) {
      const QString why = sql_error(which.lastError());
      q.exec(QStringLiteral("ROLLBACK"));
      away(why, is_refusal(why));
    };
    // The whole batch is one transaction on the server, so an operation does not appear there
    // without its readings, or a study without the runs sent with it.
    if (!q.exec(QStringLiteral("BEGIN"))) return failed(q);
    QSqlQuery up(srv), del(srv), ins(srv), ps(srv);
    // A row the server already has is overwritten with the present values. This serves both an
    // operation completed after its first copy and a batch sent a second time because its marks
    // were not cleared.
    up.prepare(QStringLiteral(
        "INSERT INTO operations (bench, id, time_ms, utc_offset, sn, sn_key, model, series, cid, mac, firmware, op, "
        "params, role, result, err, err_text, state, done_ms, done_offset) VALUES "
        "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (bench, id) DO UPDATE SET "
        "time_ms = EXCLUDED.time_ms, utc_offset = EXCLUDED.utc_offset, sn = EXCLUDED.sn, sn_key = EXCLUDED.sn_key, "
        "model = EXCLUDED.model, series = EXCLUDED.series, cid = EXCLUDED.cid, mac = EXCLUDED.mac, "
        "firmware = EXCLUDED.firmware, op = EXCLUDED.op, params = EXCLUDED.params, role = EXCLUDED.role, "
        "result = EXCLUDED.result, err = EXCLUDED.err, err_text = EXCLUDED.err_text, state = EXCLUDED.state, "
        "done_ms = EXCLUDED.done_ms, done_offset = EXCLUDED.done_offset"));
    del.prepare(QStringLiteral("DELETE FROM readings WHERE bench = ? AND op_id = ?"));
    ins.prepare(QStringLiteral(
        "INSERT INTO readings (bench, op_id, kind, idx, point, adc, torque, err) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    ps.prepare(
        QStringLiteral("INSERT INTO paramsets (bench, id, path, sn, sn_key, time_ms, utc_offset, cause, sha256) VALUES "
                       "(?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (bench, id) DO NOTHING"));
    for (const DirtyOp& o : ops) {
      const HistoryEntry& e = o.op.e;
      // The values stand in the order of the columns named in the statement above, twenty in all.
      // An absent number is bound as a null that still has its type, so the driver knows what kind
      // of NULL it is sending.
      const QVariantList values{
          nn(o.op.bench),
          qlonglong(o.op.id),
          qlonglong(e.time.toMSecsSinceEpoch()),
          e.time.offsetFromUtc(),
          nn(e.sn),
          nn(sql::sn_key(e.sn)),
          nn(e.model),
          e.series ? QVariant(qlonglong(*e.series)) : QVariant(QMetaType::fromType<qlonglong>()),
          nn(e.cid),
          nn(e.mac),
          nn(e.firmware),
          nn(e.op),
          QString::fromStdString(e.params.dump(-1, ' ', false, ojson::error_handler_t::replace)),
          nn(e.role),
          nn(e.result),
          e.err,
          nn(e.err_text),
          nn(o.op.state),
          o.op.done.isValid() ? QVariant(qlonglong(o.op.done.toMSecsSinceEpoch()))
                              : QVariant(QMetaType::fromType<qlonglong>()),
          o.op.done.isValid() ? QVariant(o.op.done.offsetFromUtc()) : QVariant(QMetaType::fromType<int>())};
      for (const QVariant& v : values) up.addBindValue(v);
      if (!up.exec()) {
        return failed(up);
      }
      // The server's readings are replaced in the same way as write_readings() does it locally, so
      // a changed operation leaves no old ones behind.
      del.addBindValue(o.op.bench);
      del.addBindValue(qlonglong(o.op.id));
      if (!del.exec()) {
        return failed(del);
      }
      for (const sql::Reading& r : o.readings) {
        for (const QVariant& v :
             QVariantList{o.op.bench, qlonglong(o.op.id), r.kind, r.idx, r.point, r.adc, r.torque, r.err})
          ins.addBindValue(v);
        if (!ins.exec()) {
          return failed(ins);
        }
      }
    }
    for (const DirtySet& s : sets) {
      for (const QVariant& v : QVariantList{nn(s.bench), qlonglong(s.id), nn(s.f.path), nn(s.f.sn),
                                            nn(sql::sn_key(s.f.sn)), qlonglong(s.f.time.toMSecsSinceEpoch()),
                                            s.f.time.offsetFromUtc(), nn(s.f.cause), nn(s.f.sha256)})
        ps.addBindValue(v);
      if (!ps.exec()) {
        return failed(ps);
      }
    }
    if (!studies.isEmpty()) {
      const QStringList cols = sql::study_column_names();
      QStringList marks, set;
      for (qsizetype i = 0; i < cols.size(); ++i) {
        marks << QStringLiteral("?");
        // The first two columns, bench and id, are the key of the conflict and are not updated.
        if (i >= 2) set << QStringLiteral("%1 = EXCLUDED.%1").arg(cols[i]);
      }
      QSqlQuery st(srv), sdel(srv), sins(srv);
      st.prepare(
          QStringLiteral("INSERT INTO studies (%1) VALUES (%2) ON CONFLICT (bench, id) DO UPDATE SET %3")
              .arg(cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")), set.join(QStringLiteral(", "))));
      sdel.prepare(QStringLiteral("DELETE FROM study_runs WHERE bench = ? AND study_id = ?"));
      // Nine marks: bench, study id and the seven run columns.
      sins.prepare(QStringLiteral("INSERT INTO study_runs (bench, study_id, %1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                       .arg(QLatin1String(sql::STUDY_RUN_COLUMNS)));
      for (const DirtyStudy& ds : studies) {
        for (const QVariant& v : sql::study_values(ds.study, ds.study.bench)) st.addBindValue(v);
        if (!st.exec()) return failed(st);
        sdel.addBindValue(nn(ds.study.bench));
        sdel.addBindValue(qlonglong(ds.study.id));
        if (!sdel.exec()) return failed(sdel);
        for (const StudyRun& r : ds.study.runs) {
          sins.addBindValue(nn(ds.study.bench));
          sins.addBindValue(qlonglong(ds.study.id));
          for (const QVariant& v : sql::run_values(r)) sins.addBindValue(v);
          if (!sins.exec()) return failed(sins);
        }
      }
    }
    // The marks are cleared only after this succeeds. If the program ends in between, the rows are
    // still dirty and go out again in the next run; clearing first could lose them.
    if (!q.exec(QStringLiteral("COMMIT"))) return failed(q);
    // The server has them: clear what did not change meanwhile.
    writer->call([this, &ops, &sets, &studies] {
      QSqlDatabase db = QSqlDatabase::database(wname(), false);
      QString err;
      const bool ok = transact(db, &err, [&](QString* why) {
        QSqlQuery u(db);
        // Suppose an operation was read at rev 3 and complete() raised it to 4 during the copy.
        // The condition rev = 3 then matches no row, the mark stays, and the next round sends the
        // finished operation.
        u.prepare(QStringLiteral("UPDATE operations SET dirty = 0 WHERE id = ? AND rev = ?"));
        for (const DirtyOp& o : ops) {
          u.addBindValue(qlonglong(o.op.id));
          u.addBindValue(qlonglong(o.rev));
          if (!u.exec()) {
            *why = sql_error(u.lastError());
            return false;
          }
        }
        u.prepare(QStringLiteral("UPDATE studies SET dirty = 0 WHERE id = ? AND rev = ?"));
        for (const DirtyStudy& st : studies) {
          u.addBindValue(qlonglong(st.study.id));
          u.addBindValue(qlonglong(st.rev));
          if (!u.exec()) {
            *why = sql_error(u.lastError());
            return false;
          }
        }
        u.prepare(QStringLiteral("UPDATE paramsets SET dirty = 0 WHERE id = ?"));
        for (const DirtySet& s : sets) {
          u.addBindValue(qlonglong(s.id));
          if (!u.exec()) {
            *why = sql_error(u.lastError());
            return false;
          }
        }
        return true;
      });
      // Rows left marked are sent again, which the server takes as a no-op.
      if (!ok) log(true, QStringLiteral("records: copied rows not marked as copied: %1").arg(err));
    });
  }
  backoff_ms = 0;
  // Counted again after the marks were cleared, so the status shows what is still waiting and not
  // the number from the start of the round.
  set_status(SyncState::Up, QString(), count_waiting(local));
  // A full batch suggests that more is waiting, so the next round follows at once: 1200 marked
  // operations go as 500, 500 and 200. Otherwise the sender looks again after 300 ms, which is how
  // it notices new rows, since writes do not wake it.
  const bool more = ops.size() == BATCH || sets.size() == BATCH || studies.size() == BATCH;
  schedule(more ? 0ms : 300ms);
}

QString sync_state_name(SyncState s) {
  switch (s) {
    case SyncState::Off: return QStringLiteral("off");
    case SyncState::Connecting: return QStringLiteral("connecting");
    case SyncState::Up: return QStringLiteral("up");
    case SyncState::Away: return QStringLiteral("away");
    case SyncState::Refused: return QStringLiteral("refused");
  }
  return {};
}

// Blanks around the configured name are dropped. An empty name gives way to the machine's host
// name, or to "bench" if that is empty too, so the result is not empty. It becomes part of the
// report numbers and of the row keys on the server, so two machines need different ones.
QString bench_name(const QString& configured) {
  const QString t = configured.trimmed();
  if (!t.isEmpty()) return t;
  const QString host = QSysInfo::machineHostName();
  return host.isEmpty() ? QStringLiteral("bench") : host;
}

}  // namespace records

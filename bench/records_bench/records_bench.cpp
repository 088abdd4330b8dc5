// The records store with a long history (1,000,000 operations by default:
// 400 serial numbers over two years): the history view opened to its first
// rows, filter keystrokes, scrolling, the longest the GUI thread is kept
// from its events meanwhile, the memory this takes, the calibration
// report's data of one tool, appending operations (commit included), the
// start (the check of the database) and a whole CSV export. The history
// dialog itself is then scrolled as a user does, by the wheel and by
// dragging the scroll bar to its end again and again, to --scroll-rows rows.
//   records_bench [--ops N] [--dir DIR] [--reuse] [--scroll-rows N] [--no-export] [--server URI]
// --reuse takes the database already in DIR as it is (filled by an earlier
// run with the same --ops) instead of filling it again.
// With --server the store shares that PostgreSQL database (the password from
// ~/.pgpass or PGPASSFILE); the server is filled with the same operations
// under four bench names and the reads come from it.

#include "records/histview.h"
#include "records/serveruri.h"
#include "records/store.h"
#include "records/store_sql.h"
#include "views/histbox.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

using namespace records;

namespace {

struct Stats {
  double median = 0, p99 = 0, max = 0;
};
Stats stats(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
  s.max = v.back();
  return s;
}

double rss_mb() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> parts = f.readAll().split(' ');
  return parts.size() > 1 ? double(parts[1].toLongLong()) * 4096.0 / (1024.0 * 1024.0) : 0;
}

const char* const OPS[] = {HIST_OP_SPEC_WRITE, HIST_OP_CNT_WRITE, HIST_OP_FACTORY_RESET,
                           HIST_OP_CALI_TASK,  HIST_OP_POINT_SET, HIST_OP_CALI_RUN};

QString serial(int i) { return QStringLiteral("VT%1").arg(100000 + i); }

// One operation as the program writes them, the i-th of n over two years.
HistoryEntry op_at(qint64 i, qint64 n, std::mt19937& rng) {
  HistoryEntry e;
  const qint64 start = QDateTime(QDate(2025, 1, 1), QTime(8, 0)).toMSecsSinceEpoch();
  const qint64 span = qint64(730) * 24 * 3600 * 1000;
  e.time = QDateTime::fromMSecsSinceEpoch(start + span * i / std::max<qint64>(n, 1), Qt::OffsetFromUTC, 8 * 3600);
  e.sn = serial(int(rng() % 400));
  e.model = QStringLiteral("VT-12");
  e.series = 2;
  e.cid = QStringLiteral("192.168.4.%1:%2").arg(rng() % 40 + 10).arg(40000 + rng() % 1000);
  e.mac = QStringLiteral("02:00:00:00:%1:%2").arg(rng() % 90 + 10).arg(rng() % 90 + 10);
  e.firmware = QStringLiteral("1.023");
  e.op = QString::fromLatin1(OPS[rng() % 6]);
  e.role = QStringLiteral("Maintainer");
  e.result = QString::fromLatin1(HIST_RES_CONFIRMED);
  if (e.op == QLatin1String(HIST_OP_POINT_SET))
    e.params = ojson{{"point", int(rng() % 4) + 1}, {"speed", 300},
                     {"target_torque", "1.50"},     {"torques", {"1.49", "1.51", "1.50"}},
                     {"average", "1.50"},           {"adcs", {"801", "805", "803"}},
                     {"average_adc", "803"}};
  else if (e.op == QLatin1String(HIST_OP_CALI_RUN))
    e.params = ojson{{"count", 3},
                     {"torque", "1.50"},
                     {"speed", 300},
                     {"runs", {{{"err", 0}, {"adc", 810}}, {{"err", 0}, {"adc", 812}}, {{"err", 0}, {"adc", 809}}}}};
  else if (e.op == QLatin1String(HIST_OP_SPEC_WRITE))
    e.params = ojson{{"Type_Num", 2}, {"Max_Torque", 2000}, {"Min_Torque", 500}, {"Speed", 300}};
  else if (e.op == QLatin1String(HIST_OP_CALI_TASK)) e.params = ojson{{"calid", 2}, {"task", "Lever Cal."}};
  else e.params = ojson{{"Total_Trq_Cnt", 100}, {"Total_Cnt", 200}};
  return e;
}

std::string dump(const ojson& j) { return j.dump(-1, ' ', false, ojson::error_handler_t::replace); }

// Fills the local database straight with `n` operations of this bench, in
// big transactions (appending them one by one, each synced, would take
// hours); they count as copied to the server.
bool fill_local(const QString& path, const QString& bench, qint64 n) {
  bool ok = true;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
    db.setDatabaseName(path);
    ok = db.open();
    QSqlQuery q(db);
    q.exec(QStringLiteral("PRAGMA synchronous = OFF"));
    q.exec(QStringLiteral("BEGIN"));
    q.prepare(QStringLiteral(
        "INSERT INTO operations (bench, time_ms, utc_offset, sn, sn_key, model, series, cid, mac, firmware, op, "
        "params, role, result, err, err_text, state, done_ms, done_offset, dirty) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, '', 'done', ?, ?, 0)"));
    std::mt19937 rng(7);
    for (qint64 i = 0; i < n && ok; ++i) {
      const HistoryEntry e = op_at(i, n, rng);
      for (const QVariant& v : QVariantList{bench, qlonglong(e.time.toMSecsSinceEpoch()), e.time.offsetFromUtc(), e.sn,
                                            e.sn.toUpper(), e.model, qlonglong(*e.series), e.cid, e.mac, e.firmware,
                                            e.op, QString::fromStdString(dump(e.params)), e.role, e.result,
                                            qlonglong(e.time.toMSecsSinceEpoch()), e.time.offsetFromUtc()})
        q.addBindValue(v);
      ok = q.exec();
      if (!ok) std::fprintf(stderr, "fill: %s\n", qPrintable(q.lastError().text()));
      if (i % 200000 == 199999) {
        QSqlQuery t(db);  // not `q`: exec with a text would replace its statement
        t.exec(QStringLiteral("COMMIT"));
        t.exec(QStringLiteral("BEGIN"));
      }
    }
    q.exec(QStringLiteral("COMMIT"));
    q.exec(QStringLiteral("ANALYZE"));
    db.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("fill"));
  return ok;
}

// The server gets the same history under four bench names, 1000 rows a
// statement.
bool fill_server(const QString& uri, qint64 n) {
  const ServerAddress a = parse_server_uri(uri);
  if (!a.ok()) {
    std::fprintf(stderr, "server: %s\n", qPrintable(a.error));
    return false;
  }
  bool ok = true;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("fill-pg"));
    db.setHostName(a.host);
    db.setPort(a.port);
    db.setUserName(a.user);
    db.setDatabaseName(a.dbname);
    db.setConnectOptions(a.options);
    ok = db.open();
    if (!ok) std::fprintf(stderr, "server: %s\n", qPrintable(db.lastError().text()));
    QSqlQuery q(db);
    std::mt19937 rng(11);
    QStringList rows;
    const auto flush = [&] {
      if (rows.isEmpty() || !ok) return;
      ok = q.exec(QStringLiteral("INSERT INTO operations (bench, id, time_ms, utc_offset, sn, sn_key, model, series, "
                                 "cid, mac, firmware, op, params, role, result, err, err_text, state, done_ms, "
                                 "done_offset) VALUES ") +
                  rows.join(QLatin1Char(',')));
      if (!ok) std::fprintf(stderr, "server fill: %s\n", qPrintable(q.lastError().text()));
      rows.clear();
    };
    const auto lit = [](const QString& t) {
      return QLatin1Char('\'') + QString(t).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
    };
    ok = ok && q.exec(QStringLiteral("BEGIN"));
    for (qint64 i = 0; i < n && ok; ++i) {
      const HistoryEntry e = op_at(i, n, rng);
      const qint64 ms = e.time.toMSecsSinceEpoch();
      rows << QStringLiteral("(%1,%2,%3,%4,%5,%6,%7,2,%8,%9,%10,%11,%12,%13,%14,0,'','done',%15,%4)")
                  .arg(lit(QStringLiteral("other-%1").arg(i % 4)))
                  .arg(i + 1)
                  .arg(ms)
                  .arg(e.time.offsetFromUtc())
                  .arg(lit(e.sn), lit(e.sn.toUpper()), lit(e.model), lit(e.cid), lit(e.mac), lit(e.firmware), lit(e.op),
                       lit(QString::fromStdString(dump(e.params))), lit(e.role))
                  .arg(lit(e.result))
                  .arg(ms);
      if (rows.size() == 1000) flush();
    }
    flush();
    ok = ok && q.exec(QStringLiteral("COMMIT")) && q.exec(QStringLiteral("ANALYZE"));
    db.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("fill-pg"));
  return ok;
}

// Times every event the GUI thread dispatches from its loop, so that the
// longest passes can be named: what kind of event, to which class.
class TimedApp final : public QApplication {
 public:
  using QApplication::QApplication;
  struct Pass {
    double ms = 0;
    QString what;
  };
  bool timing = false;
  std::vector<Pass> longest;  // the longest few, longest first

  bool notify(QObject* to, QEvent* e) override {
    if (!timing || depth_ > 0) {
      ++depth_;
      const bool r = QApplication::notify(to, e);
      --depth_;
      return r;
    }
    const QEvent::Type type = e->type();
    const QString cls = QString::fromLatin1(to->metaObject()->className());
    QElapsedTimer t;
    t.start();
    ++depth_;
    const bool r = QApplication::notify(to, e);
    --depth_;
    note(double(t.nsecsElapsed()) / 1e6, type, cls);
    return r;
  }
  QString longest_text() const {
    QStringList parts;
    for (const Pass& p : longest) parts << QStringLiteral("%1 ms %2").arg(p.ms, 0, 'f', 1).arg(p.what);
    return parts.join(QStringLiteral(", "));
  }

 private:
  void note(double ms, QEvent::Type type, const QString& cls) {
    if (longest.size() == 5 && ms <= longest.back().ms) return;
    const char* name = type == QEvent::UpdateRequest   ? "paint"
                       : type == QEvent::MetaCall      ? "queued call"
                       : type == QEvent::Timer         ? "timer"
                       : type == QEvent::Wheel         ? "wheel"
                       : type == QEvent::LayoutRequest ? "layout"
                                                       : nullptr;
    const QString what =
        (name ? QString::fromLatin1(name) : QStringLiteral("event %1").arg(int(type))) + QStringLiteral(" to ") + cls;
    longest.push_back({ms, what});
    std::sort(longest.begin(), longest.end(), [](const Pass& a, const Pass& b) { return a.ms > b.ms; });
    if (longest.size() > 5) longest.pop_back();
  }
  int depth_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  TimedApp app(argc, argv);
  qint64 n = 1000000;
  QString dir;
  QString server;
  bool reuse = false;
  int scroll_rows = 20000;
  const QStringList args = app.arguments();
  reuse = args.contains(QStringLiteral("--reuse"));
  const bool export_all = !args.contains(QStringLiteral("--no-export"));
  for (qsizetype i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == QLatin1String("--ops")) n = args[i + 1].toLongLong();
    if (args[i] == QLatin1String("--scroll-rows")) scroll_rows = args[i + 1].toInt();
    if (args[i] == QLatin1String("--dir")) dir = args[i + 1];
    if (args[i] == QLatin1String("--server")) server = args[i + 1];
  }
  QTemporaryDir tmp(QDir::homePath() + QStringLiteral("/.records-bench-XXXXXX"));  // a real disk, not tmpfs
  if (dir.isEmpty()) dir = tmp.path();
  std::printf("records_bench: %lld operations in %s%s\n", static_cast<long long>(n), qPrintable(dir),
              server.isEmpty() ? "" : qPrintable(QStringLiteral(", server ") + masked_server_uri(server)));

  StoreConfig cfg;
  cfg.dir = dir;
  cfg.bench = QStringLiteral("bench-0");
  cfg.server = server;
  QElapsedTimer t;
  {
    // The schema, locally and on the server.
    auto s = Store::open(cfg);
    if (!s) return 1;
    if (!server.isEmpty()) {
      t.start();
      while (s->sync_status().state != SyncState::Up && t.elapsed() < 20000) QThread::msleep(20);
      if (s->sync_status().state != SyncState::Up) {
        std::fprintf(stderr, "server not up: %s\n", qPrintable(s->sync_status().error));
        return 1;
      }
    }
  }
  const QString db = QDir(dir).filePath(QString::fromLatin1(DOC_RECORDS));
  QElapsedTimer fill;
  fill.start();
  if (reuse) {
    std::printf("  the database as it is (%.0f MB)\n", double(QFileInfo(db).size()) / 1e6);
  } else {
    if (!fill_local(db, cfg.bench, n)) return 1;
    std::printf("  filled locally in %.1f s (%.0f MB)\n", double(fill.elapsed()) / 1000,
                double(QFileInfo(db).size()) / 1e6);
  }
  if (!server.isEmpty() && !reuse) {
    fill.restart();
    if (!fill_server(server, n)) return 1;
    std::printf("  filled the server in %.1f s\n", double(fill.elapsed()) / 1000);
  }

  // The start: opening checks the whole database.
  t.start();
  QString error;
  OpenReport report;
  auto store = Store::open(cfg, &report, &error);
  if (!store) {
    std::fprintf(stderr, "open: %s\n", qPrintable(error));
    return 1;
  }
  std::printf("  open (the database's check, migrations): %lld ms\n", static_cast<long long>(t.elapsed()));
  if (!server.isEmpty()) {
    t.restart();
    while (store->sync_status().state != SyncState::Up && t.elapsed() < 20000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  // The GUI thread's longest gap between two ticks of a 2 ms timer, over
  // everything the view does.
  QElapsedTimer tick_clock;
  tick_clock.start();
  qint64 last_tick = 0;
  qint64 worst_gap = 0;
  int phase = 0;  // open, filter, scroll, the dialog scrolled at two sizes
  const char* const PHASES[] = {"opening", "filtering", "scrolling", "the dialog scrolled", "the dialog full-HD"};
  constexpr int PHASE_COUNT = 5;
  qint64 worst_of[PHASE_COUNT] = {};
  int over_16_of[PHASE_COUNT] = {};  // passes longer than 16 ms
  QTimer ticker;
  ticker.setInterval(2);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = tick_clock.nsecsElapsed();
    if (last_tick) {
      worst_gap = std::max(worst_gap, now - last_tick);
      worst_of[phase] = std::max(worst_of[phase], now - last_tick);
      if (now - last_tick > 18'000'000) ++over_16_of[phase];
    }
    last_tick = now;
  });
  const auto wait_page = [&](HistModel& m) {
    while (m.loading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QCoreApplication::processEvents();
  };
  // The window is up before the history is opened: fonts and styles are
  // loaded by then, so a table shown once first takes their cost.
  {
    QTableView warm;
    warm.resize(1200, 700);
    warm.show();
    QCoreApplication::processEvents();
    warm.repaint();
  }
  const double rss0 = rss_mb();
  ticker.start();
  QCoreApplication::processEvents();

  // Opening the view: the first rows on screen.
  QElapsedTimer open;
  open.start();
  auto* model = new HistModel(store.get());
  QTableView view;
  // As the history dialog sets it: rows of one height, so that the view
  // need not measure each row that comes in.
  view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view.verticalHeader()->hide();
  view.setWordWrap(false);
  view.setModel(model);
  view.resize(1200, 700);
  model->set_filter({});
  view.show();
  wait_page(*model);
  view.repaint();
  const double open_ms = double(open.nsecsElapsed()) / 1e6;
  std::printf("  history view, first rows: %.1f ms (%d rows, from %s)\n", open_ms, model->rowCount(),
              model->source() == Source::Server ? "the server" : "the local store");

  phase = 1;
  // Keystrokes in the serial filter: VT1, VT10, VT102, VT1023 ... and back.
  std::vector<double> keys;
  const QStringList typed = {QStringLiteral("V"),       QStringLiteral("VT"),
                             QStringLiteral("VT1"),     QStringLiteral("VT10"),
                             QStringLiteral("VT100"),   QStringLiteral("VT1002"),
                             QStringLiteral("VT10023"), QStringLiteral("VT100234"),
                             QStringLiteral("VT10023"), QStringLiteral("VT1002"),
                             QStringLiteral("VT100"),   QStringLiteral("VT10"),
                             QStringLiteral("VT1"),     QString()};
  std::vector<double> paints, loaded;
  for (const QString& sn : typed) {
    QElapsedTimer k;
    k.start();
    model->set_filter({sn, {}, {}, {}});
    wait_page(*model);
    loaded.push_back(double(k.nsecsElapsed()) / 1e6);
    QElapsedTimer p;
    p.start();
    view.repaint();
    paints.push_back(double(p.nsecsElapsed()) / 1e6);
    keys.push_back(double(k.nsecsElapsed()) / 1e6);
  }
  std::printf("  of a keystroke: to the model's rows median %.1f ms, the view's paint median %.1f ms\n",
              stats(loaded).median, stats(paints).median);
  // Dates and an operation.
  for (const RecordFilter& f : {RecordFilter{{}, QDate(2026, 3, 1), QDate(2026, 3, 31), {}},
                                RecordFilter{{}, {}, {}, {QString::fromLatin1(HIST_OP_FACTORY_RESET)}},
                                RecordFilter{QStringLiteral("VT10023"),
                                             QDate(2025, 6, 1),
                                             QDate(2026, 6, 1),
                                             {QString::fromLatin1(HIST_OP_POINT_SET)}}}) {
    QElapsedTimer k;
    k.start();
    model->set_filter(f);
    wait_page(*model);
    view.repaint();
    keys.push_back(double(k.nsecsElapsed()) / 1e6);
  }
  // The same filters' first pages alone, on the calling thread, without the
  // view: no tick is due meanwhile, so that these calls, which block on
  // purpose, count in no part's longest block.
  ticker.stop();
  std::vector<double> alone;
  QStringList slow;
  for (const QString& sn : typed) {
    QElapsedTimer k;
    k.start();
    store->page({sn, {}, {}, {}}, {}, HistModel::PAGE_ROWS);
    alone.push_back(double(k.nsecsElapsed()) / 1e6);
    slow << QStringLiteral("%1:%2").arg(sn.isEmpty() ? QStringLiteral("(none)") : sn).arg(alone.back(), 0, 'f', 1);
  }
  const Stats as = stats(alone);
  std::printf("  the serial filters' queries alone: median %.1f ms, max %.1f ms (%s)\n", as.median, as.max,
              qPrintable(slow.join(QLatin1Char(' '))));
  last_tick = 0;
  ticker.start();
  const Stats ks = stats(keys);
  std::printf("  filter keystroke to rows: median %.1f ms, p99 %.1f ms, max %.1f ms (%zu filters)\n", ks.median, ks.p99,
              ks.max, keys.size());

  phase = 2;
  // Scrolling to row 5000.
  model->set_filter({});
  wait_page(*model);
  QElapsedTimer sc;
  sc.start();
  while (model->rowCount() < 5000 && model->canFetchMore({})) {
    view.scrollToBottom();
    QCoreApplication::processEvents();
    wait_page(*model);
  }
  std::printf("  scrolled to %d rows in %lld ms\n", model->rowCount(), static_cast<long long>(sc.elapsed()));
  const double rss1 = rss_mb();
  view.hide();
  delete model;

  // The history dialog as the window opens it, scrolled as a user does: a
  // few hundred wheel steps, then the scroll bar dragged to its end again
  // and again, each time with the pointer's pause a user makes; at the
  // dialog's own size and then filling a full-HD screen.
  for (const QSize size : {QSize(), QSize(1920, 1080)}) {
    ++phase;
    QElapsedTimer shown;
    shown.start();
    auto box_owner = std::make_unique<HistBox>(nullptr);
    HistBox& box = *box_owner;
    box.use_store(store.get());
    box.show();  // the first showing builds the dialog at its own size
    if (size.isValid()) box.resize(size);
    const double show_ms = double(shown.nsecsElapsed()) / 1e6;
    wait_page(*box.model);
    // The dialog's first showing is a pass of its own (said below), not
    // one of the scrolling.
    last_tick = 0;
    QTableView* tv = box.tvHist;
    QScrollBar* bar = tv->verticalScrollBar();
    app.longest.clear();
    app.timing = true;
    QElapsedTimer ds;
    ds.start();
    const auto pause = [](int ms) {
      QElapsedTimer w;
      w.start();
      while (w.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    };
    for (int i = 0; i < 300 && box.model->rowCount() < scroll_rows; ++i) {
      const QPoint at(tv->viewport()->width() / 2, tv->viewport()->height() / 2);
      QWheelEvent wheel(at, tv->viewport()->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(tv->viewport(), &wheel);
      pause(4);
    }
    const int by_wheel = box.model->rowCount();
    int drags = 0;
    while (box.model->rowCount() < scroll_rows && (box.model->canFetchMore({}) || box.model->loading())) {
      // A drag: the bar moves in steps to its end, where the next page is asked for.
      const int from = bar->value(), to = bar->maximum();
      for (int step = 1; step <= 4; ++step) {
        bar->setValue(from + (to - from) * step / 4);
        pause(4);
      }
      ++drags;
      while (box.model->loading()) pause(1);
      pause(8);
    }
    app.timing = false;
    std::printf(
        "  the dialog at %dx%d scrolled to %d rows in %lld ms (%d by 300 wheel steps, then %d drags to the "
        "end); its longest passes: %s\n",
        box.width(), box.height(), box.model->rowCount(), static_cast<long long>(ds.elapsed()), by_wheel, drags,
        qPrintable(app.longest_text()));
    const int rows = box.model->rowCount();
    QElapsedTimer gone;
    gone.start();
    box_owner.reset();
    std::printf("  the dialog's first showing took %.1f ms, its deletion with %d rows %.1f ms\n", show_ms, rows,
                double(gone.nsecsElapsed()) / 1e6);
    last_tick = 0;
  }
  ticker.stop();
  std::printf("  GUI thread blocked at most %.1f ms (longest gap of a 2 ms timer, less 2 ms);",
              std::max(0.0, double(worst_gap) / 1e6 - 2.0));
  for (int i = 0; i < PHASE_COUNT; ++i)
    std::printf(" %s %.1f ms (%d over 16 ms)%s", PHASES[i], std::max(0.0, double(worst_of[i]) / 1e6 - 2.0),
                over_16_of[i], i + 1 < PHASE_COUNT ? ";" : "");
  std::printf("\n");
  std::printf("  RSS: %.1f MB before the view, %.1f MB after its scrolling (growth %.1f MB)\n", rss0, rss1,
              rss1 - rss0);

  // The calibration report's data of one tool (its operations, oldest first).
  std::vector<double> rep;
  for (int i = 0; i < 20; ++i) {
    QElapsedTimer r;
    r.start();
    const RecordPage p = store->tool_ops(serial(i * 17));
    rep.push_back(double(r.nsecsElapsed()) / 1e6);
    if (i == 0)
      std::printf("  report data: %lld operations of %s", static_cast<long long>(p.rows.size()), qPrintable(serial(0)));
  }
  const Stats rs = stats(rep);
  std::printf(", median %.1f ms, max %.1f ms\n", rs.median, rs.max);

  // Appending: begin (committed before the send) and complete.
  std::vector<double> begins, completes;
  std::mt19937 rng(3);
  for (int i = 0; i < 2000; ++i) {
    HistoryEntry e = op_at(n + i, n + 2000, rng);
    e.time = QDateTime::currentDateTime();
    QElapsedTimer a;
    a.start();
    const auto id = store->begin(e, &error);
    begins.push_back(double(a.nsecsElapsed()) / 1e6);
    if (!id) {
      std::fprintf(stderr, "begin: %s\n", qPrintable(error));
      return 1;
    }
    a.restart();
    store->complete(*id, e);
    completes.push_back(double(a.nsecsElapsed()) / 1e6);
  }
  const Stats bs = stats(begins), cs = stats(completes);
  std::printf("  begin: median %.2f ms, p99 %.2f ms, max %.2f ms; complete: median %.2f ms, p99 %.2f ms\n", bs.median,
              bs.p99, bs.max, cs.median, cs.p99);
  if (!server.isEmpty()) {
    QElapsedTimer w;
    w.start();
    const bool synced = store->wait_synced(60000);
    std::printf("  the 2000 appended operations on the server %lld ms after the last (%s)\n",
                static_cast<long long>(w.elapsed()), synced ? "all" : "not all");
  }

  // A whole export.
  if (!export_all) return 0;
  QElapsedTimer ex;
  ex.start();
  const CsvResult csv = export_history_csv(*store, {}, QDir(dir).filePath(QStringLiteral("all.csv")));
  std::printf("  CSV export of %lld rows: %.1f s, RSS now %.1f MB%s\n", static_cast<long long>(csv.rows),
              double(ex.elapsed()) / 1000, rss_mb(), csv.ok ? "" : qPrintable(QStringLiteral(" FAILED: ") + csv.error));
  return 0;
}

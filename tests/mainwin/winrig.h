#pragma once
// The main window offscreen against emulated tools: its own settings file, an
// ephemeral tool port on loopback, a manual clock for the tool link (start
// delay, request time-outs), and helpers to step both sides, find the open
// message boxes and answer them.

#include "base/noter.h"
#include "base/secrets.h"
#include "catalogue/speccfg.h"
#include "link/tcpserv.h"
#include "link/tool_conn.h"
#include "link/tool_conn_manager.h"
#include "link/tool_mdata.h"
#include "mainwin/mainwin.h"
#include "qtx/msgbox.h"
#include "qtx/spinner.h"
#include "support/manualclock.h"
#include "toolsim/toolsim_engine.h"
#include "views/pwdbox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

// Faults of an emulated tool as a column of a data table.
Q_DECLARE_METATYPE(toolsim::ToolFaults)

// The shipped catalogue: series 0, 1 and 2, every value at its default.
inline QString shipped_speccfg() { return QStringLiteral(VANTOR_SOURCE_DIR "/assets/speccfg/spec.cfg"); }

// A copy of the shipped catalogue at `path` with cells replaced: row (0 for
// the first series), column name, new cell text.
struct CfgEdit {
  int row;
  QString column;
  QString text;
};
inline void write_speccfg(const QString& path, const std::vector<CfgEdit>& edits) {
  QFile in(shipped_speccfg());
  QVERIFY(in.open(QIODevice::ReadOnly));
  QStringList lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'));
  const QStringList head = lines[0].split(QLatin1Char(','));
  for (const CfgEdit& e : edits) {
    qsizetype col = -1;
    for (qsizetype i = 0; i < head.size(); ++i)
      if (head[i].trimmed() == e.column) col = i;
    QVERIFY2(col >= 0, qPrintable(e.column));
    QStringList cells = lines[e.row + 1].split(QLatin1Char(','));
    cells[col] = e.text;
    lines[e.row + 1] = cells.join(QLatin1Char(','));
  }
  QFile out(path);
  QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
  out.write(lines.join(QLatin1Char('\n')).toUtf8());
}

// The system block of an emulated tool with some fields replaced.
inline void set_tool_block2(toolsim::SimTool& t, const MdMap& fields) {
  MemData sys(tool_mdata::ID2_Sys_fldd());
  sys.loads(t.block2);
  sys.update(fields);
  t.block2 = sys.dumps();
}
inline MdMap tool_block2(const toolsim::SimTool& t) {
  MemData sys(tool_mdata::ID2_Sys_fldd());
  sys.loads(t.block2);
  return sys.to_map();
}

// The bodies of the frames of message id `msgid` that the tool got from the
// PC since frame `from` (without the fill).
inline QList<QByteArray> bodies_from(const toolsim::SimTool& t, qsizetype from, int msgid) {
  QList<QByteArray> out;
  for (qsizetype i = from; i < t.received.size(); ++i) {
    const QByteArray& f = t.received[i];
    if (f.size() < 8 || static_cast<unsigned char>(f[2]) != msgid) continue;
    out.append(f.mid(5));
  }
  return out;
}
// Reads of parameter block `block` (2 spec, 6 counters) since frame `from`.
inline int block_reads(const toolsim::SimTool& t, qsizetype from, int block) {
  int n = 0;
  for (const QByteArray& b : bodies_from(t, from, 3))
    if (static_cast<unsigned char>(b[0]) == block) ++n;
  return n;
}
// The calibration ids of the calibration records (message id 80) since `from`.
inline QList<int> cali_ids_from(const toolsim::SimTool& t, qsizetype from) {
  QList<int> out;
  for (const QByteArray& b : bodies_from(t, from, 80)) out.append(static_cast<unsigned char>(b[0]));
  return out;
}
// Little-endian numbers of a body.
inline qint64 body_u(const QByteArray& b, int at, int size) {
  qint64 v = 0;
  for (int k = size - 1; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(b[at + k]);
  return v;
}
inline qint64 body_i32(const QByteArray& b, int at) { return qint32(quint32(body_u(b, at, 4))); }

class WinRig;

// The tool's block as if it had never been read (the link's copy and the
// window's model both).
template <typename Rig>
inline void forget_block(Rig& rig, const ToolConnPtr& c) {
  c->spec.reset();
  if (tool::ToolModel* m = rig.win->model_of(c)) {
    m->spec.reset();
    m->spec_state = tool::Fresh::None;
  }
}

// A deployment file with these secrets (entry name, clear text), hashed.
inline std::function<void(MainWinOptions&)> with_deployment(std::map<QString, QString> secrets) {
  return [secrets](MainWinOptions& o) {
    Deployment d;
    for (const auto& [name, secret] : secrets) QVERIFY(d.set_hash(name, hash_secret(secret)));
    QVERIFY(d.save(*o.deploy_path));
  };
}

// The account of a level, as the password dialog hands it over.
inline Acc account_of(int permit) {
  for (const Acc& a : account_table())
    if (a.permit == permit) return a;
  return {};
}

// Whose clock the emulated tools run on: the real one, or the rig's manual
// clock of the tool link, so that a tool's result due in 0.3 s comes when
// the test moves the clock on (advance), together with the link's watchdogs.
enum class ToolClock { Real, Link };

class WinRig {
 public:
  using Tweak = std::function<void(MainWinOptions&)>;

  explicit WinRig(const Tweak& tweak = {}, ToolClock tool_clock = ToolClock::Real) {
    MainWinOptions o;
    o.tool_port = 0;
    o.config_path = dir.filePath(QStringLiteral("config.json"));
    o.deploy_path = dir.filePath(QStringLiteral("deploy.json"));
    o.speccfg_path = shipped_speccfg();
    o.show = false;
    o.capture_stdio = false;
    o.delete_on_finish = false;
    o.link_clock = clk.fn();
    o.debug_cmds_path = dir.filePath(QStringLiteral("debugcmds.json"));
    o.user_data_dir = dir.filePath(QStringLiteral("userdata"));
    o.window_place_path = dir.filePath(QStringLiteral("window.json"));
    if (tweak) tweak(o);
    win = std::make_unique<MainWin>(qApp, get_logger(QStringLiteral("test")), o);
    win->mainloop_timer->stop();  // the rig steps the loop itself
    sim = std::make_unique<toolsim::ToolSim>(tool_clock == ToolClock::Link ? clk.fn() : MonoClock{});
    sim->host = QStringLiteral("127.0.0.1");
    sim->port = port();
    saved_msgbox_clock = MsgBox::clock;
  }
  ~WinRig() {
    MsgBox::clock = saved_msgbox_clock;
    sim.reset();  // the tools hang up first
    win.reset();
  }
  WinRig(const WinRig&) = delete;
  WinRig& operator=(const WinRig&) = delete;

  int port() const { return win->serv->bound_port(*win->host).value_or(-1); }

  toolsim::SimTool& tool(toolsim::ToolFaults f = {}, toolsim::ToolTiming t = {},
                         std::optional<toolsim::ToolProfile> p = std::nullopt) {
    toolsim::SimTool& s = sim->add_tool(p, f, t);
    sim->connect_tool(s);
    return s;
  }
  QString cid_of(const toolsim::SimTool& t) const {
    return t.sock ? mkcid(QStringLiteral("127.0.0.1"), t.sock->local_port()) : QString();
  }

  // One tick of both sides; the link's clock moves a microsecond, as the
  // pump (a timer of delay 0) runs only in passes in which the clock moved.
  void step() {
    clk.advance(1e-6);
    sim->step(0);
    win->mainloop();
    QCoreApplication::processEvents();
  }
  bool pump(const std::function<bool()>& done, int max_ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < max_ms) {
      if (done()) return true;
      step();
    }
    return done();
  }
  // Lets what is in flight arrive and be answered.
  void settle(int ticks = 30) {
    for (int i = 0; i < ticks; ++i) step();
  }
  void advance(double secs) {
    clk.advance(secs);
    settle();
  }
  // Connects nothing: waits until `t` is admitted and its three reads are in.
  ToolConnPtr admit(toolsim::SimTool& t) {
    const QString cid = cid_of(t);
    if (!pump([&] { return win->serv->pool.contains(cid); })) return nullptr;
    clk.advance(SECS_START_COMM_DELAY + 0.01);
    if (!pump([&] {
          const ToolConnPtr c = win->conns.value(cid);
          return c && c->auth && c->mtcnt && c->spec;
        }))
      return nullptr;
    return win->conns.value(cid);
  }
  // A confirmed login as the password dialog makes it: the level is granted,
  // then the dialog's signal goes out.
  void login(int permit) {
    const Acc acc = account_of(permit);
    win->useracc->grant(acc);
    emit win->pwdbox->signal_confirmed(acc);
  }
  // The spinner comes down at least 0.3 s after it went up.
  bool spinner_down(int max_ms = 3000) {
    return pump([&] { return win->loading->running <= 0; }, max_ms);
  }

  // ---- message boxes ----
  QList<MsgBox*> boxes() const {
    QList<MsgBox*> open;
    for (MsgBox* b : win->findChildren<MsgBox*>())
      if (b->isVisible()) open.append(b);
    return open;
  }
  MsgBox* box() const {
    const auto b = boxes();
    return b.size() == 1 ? b.first() : nullptr;
  }
  QStringList btn_names(const MsgBox* b) const {
    QStringList names;
    for (QAbstractButton* pb : b->buttons())
      if (b->btns.contains(pb)) names.append(b->btns.value(pb).name);
    return names;
  }
  // Clicks Write and says yes when the window asks before giving the tool
  // another serial number.
  void click_spec_write() {
    win->ui->btnSpecWrite->click();
    for (MsgBox* b : boxes())
      if (b->msg.startsWith(QStringLiteral("Change the serial number"))) answer(b, QStringLiteral("confirm"));
  }
  // Clicks the button of that result name.
  bool answer(MsgBox* b, const QString& name) {
    for (QAbstractButton* pb : b->buttons())
      if (b->btns.contains(pb) && b->btns.value(pb).name == name) {
        pb->click();
        QCoreApplication::processEvents();
        return true;
      }
    return false;
  }
  int box_timeout(const MsgBox* b) const { return b->timer ? int(b->time_stop - b->time_start) : 0; }
  // Ends a box by its time-out without waiting for it: the box's clock jumps
  // past the stop time and the next tick comes at once.
  void time_out(MsgBox* b) {
    const qint64 stop = b->time_stop;
    MsgBox::clock = [stop] { return stop; };
    QPointer<MsgBox> box = b;
    b->timer->start(0);
    QTRY_VERIFY(!box || !box->isVisible());
    MsgBox::clock = saved_msgbox_clock;
  }
  // The counter reads that calibration results have scheduled and that
  // have not run yet.
  QList<QTimer*> cnt_read_timers() const {
    QList<QTimer*> out;
    for (QTimer* t : win->findChildren<QTimer*>(QStringLiteral("cntReadTimer")))
      if (t->isActive()) out.append(t);
    return out;
  }
  // Runs the scheduled counter reads now instead of 300 ms from now.
  void fire_cnt_reads() {
    for (QTimer* t : cnt_read_timers()) t->start(0);
    QCoreApplication::processEvents();
    settle();
  }

  void close_all_boxes() {
    for (MsgBox* b : boxes()) b->close();
    QCoreApplication::processEvents();
  }

  QTemporaryDir dir;
  ManualClock clk;
  std::unique_ptr<MainWin> win;
  std::unique_ptr<toolsim::ToolSim> sim;
  std::function<qint64()> saved_msgbox_clock;
};

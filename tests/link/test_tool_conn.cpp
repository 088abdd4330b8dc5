// The tool link end to end: the real server and connection manager on a
// loopback port, emulated tools from the tool emulator's engine, a worker
// that records every call, and a manual clock for the time-outs.

#include "base/debug.h"
#include "link/tcpserv.h"
#include "link/tool_ccmd.h"
#include "link/tool_conn.h"
#include "link/tool_conn_manager.h"
#include "link/tool_mdata.h"
#include "link/worker.h"
#include "support/loglines.h"
#include "support/manualclock.h"
#include "support/testmain.h"
#include "toolsim/toolsim_engine.h"

#include <QRegularExpression>
#include <QTest>

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

using namespace tool_ccmd;
using toolsim::SimTool;
using toolsim::ToolFaults;
using toolsim::ToolTiming;

using CodeMap = std::map<int, int>;
using IdSet = std::set<int>;
// The aliases give the macro a name without a comma; the preprocessor would split std::map<int,
// int> into two arguments. Registration lets QTest::addColumn and QFETCH carry both types in the
// emulated_task_results rows.
Q_DECLARE_METATYPE(CodeMap)
Q_DECLARE_METATYPE(IdSet)

namespace {

// Keeps a missing reading apart from a reading of zero in the recorded text: nullopt becomes
// "none", while 0 becomes "0".
QString opt_text(std::optional<int> v) { return v ? QString::number(*v) : QStringLiteral("none"); }

// Records every call as one line of text, e.g. "finish_cali_task 2 255 none".
class RecWorker : public ToolWorker {
 public:
  void add_tool_conn(const ToolConnPtr& c) override {
    // The handle is kept as well as the text, in order of admission, so that Rig::admit() can hand
    // the newest one to the test.
    admitted.push_back(c);
    rec(c, QStringLiteral("add_tool_conn"));
  }
  void remove_tool_conn(const ToolConnPtr& c) override {
    rec(c, QStringLiteral("remove_tool_conn"));
    // The call is recorded before the throw, so a failing removal still shows up in count() and
    // since().
    if (throw_on_remove) throw std::runtime_error("window gone");
  }
  void update_tool_conn_vers(const ToolConnPtr& c) override { rec(c, QStringLiteral("update_tool_conn_vers")); }
  void update_tool_conn_mtcnt(const ToolConnPtr& c, bool w) override {
    // The flag is written as 0 or 1. The reads made at admission record 0; a read requested with
    // true records 1, which is how tests tell the two apart.
    rec(c, QStringLiteral("update_tool_conn_mtcnt %1").arg(w));
  }
  void update_tool_conn_spec(const ToolConnPtr& c, bool r) override {
    rec(c, QStringLiteral("update_tool_conn_spec %1").arg(r));
  }
  void on_tool_conn_mtcnt_update(const ToolConnPtr& c) override { rec(c, QStringLiteral("on_tool_conn_mtcnt_update")); }
  void on_tool_conn_spec_update(const ToolConnPtr& c) override { rec(c, QStringLiteral("on_tool_conn_spec_update")); }
  void on_tool_conn_meas_conf(const ToolConnPtr& c) override { rec(c, QStringLiteral("on_tool_conn_meas_conf")); }
  void count_cali_proc(const ToolConnPtr& c, int calid, int err, int adc) override {
    rec(c, QStringLiteral("count_cali_proc %1 %2 %3").arg(calid).arg(err).arg(adc));
  }
  void finish_cali_task(const ToolConnPtr& c, int calid, int err, std::optional<int> adc) override {
    // The reading is optional here, unlike in count_cali_proc. A run that ends normally gives
    // "finish_cali_task 21 0 1803", a single task that times out gives "finish_cali_task 2 255
    // none".
    rec(c, QStringLiteral("finish_cali_task %1 %2 %3").arg(calid).arg(err).arg(opt_text(adc)));
  }
  void close_cali_mode(const ToolConnPtr& c) override { rec(c, QStringLiteral("close_cali_mode")); }
  void on_tool_conn_factory_reset(const ToolConnPtr& c) override {
    rec(c, QStringLiteral("on_tool_conn_factory_reset"));
  }
  void post_serv_conn_limit_reached(const QString& cid, int limit) override {
    // A refused peer has no connection object, so this bypasses rec(). The connection id goes into
    // its own list because it contains a port that changes from one test to the next; the text in
    // calls stays fixed and can be compared whole.
    calls << QStringLiteral("post_serv_conn_limit_reached %1").arg(limit);
    refused << cid;
  }
  void on_tool_conn_comm_failed(const ToolConnPtr& c, const QString& reqid, int err) override {
    rec(c, QStringLiteral("on_tool_conn_comm_failed %1 %2").arg(reqid).arg(err));
  }

  int count(const QString& prefix) const {
    // Matching by prefix means "update_tool_conn_spec" counts the lines ending in 0 and in 1
    // alike. Take care with numbers: "finish_cali_task 2" would also match a line for task 21.
    return int(std::count_if(calls.begin(), calls.end(), [&](const QString& s) { return s.startsWith(prefix); }));
  }
  // The calls since `from` that start with one of the prefixes.
  QStringList since(qsizetype from, const QStringList& prefixes = {}) const {
    QStringList out;
    // A start index equal to calls.size() gives an empty list. Tests take that index just before
    // an action, so that earlier calls, such as those of the admission, stay out of the
    // comparison.
    for (qsizetype i = from; i < calls.size(); ++i)
      if (prefixes.isEmpty() ||
          std::any_of(prefixes.begin(), prefixes.end(), [&](const QString& p) { return calls[i].startsWith(p); }))
        out << calls[i];
    return out;
  }

  bool throw_on_remove = false;
  QStringList calls;
  QStringList refused;
  std::vector<ToolConnPtr> admitted;

 private:
  void rec(const ToolConnPtr& c, const QString& what) {
    // A null connection fails the test here, and its call is not added to the list.
    QVERIFY(c != nullptr);
    calls << what;
  }
};

// The server with the tool connection manager on an ephemeral loopback port,
// the worker, and emulated tools, all on one manual clock.
struct Rig {
  // The clock, the log and the worker are declared ahead of the server and the emulator because
  // both use them. Members are destroyed in reverse order, so these three outlive their users.
  ManualClock clk;
  LogLines log;
  RecWorker worker;
  std::shared_ptr<ToolConnManager> mngr = std::make_shared<ToolConnManager>(std::nullopt, 0);
  std::unique_ptr<TcpServer> serv;
  std::unique_ptr<toolsim::ToolSim> sim;
  // The developer traces land here instead of standard output.
  PeekFrame::Sink saved_print = PeekFrame::print, saved_warn = PeekFrame::print_warn;
  QStringList peeks;

  Rig() {
    // The sinks are static and these lambdas hold the address of this Rig, so the destructor has
    // to put the old ones back. The old ones were already saved by the member initialisers, which
    // run before this body.
    PeekFrame::print = [this](const QString& m) { peeks << m; };
    // The added word lets a test tell a warning from an ordinary trace, as
    // keepalive_is_echoed_byte_for_byte does.
    PeekFrame::print_warn = [this](const QString& m) { peeks << QStringLiteral("WARNING ") + m; };
    mngr->use_sinks(log.sinks());
    TcpServerOptions o;
    o.ext = &worker;
    // Server and emulator read the same manual clock, so a time-out on one side and a delayed
    // answer on the other keep their order however slow the machine is.
    o.clock = clk.fn();
    o.ip = QStringLiteral("127.0.0.1");
    o.bind_addr = QStringLiteral("127.0.0.1");
    o.print = [](const QString&) {};
    serv = std::make_unique<TcpServer>(std::vector<ConnDumperPtr>{mngr}, Logr{}, o);
    serv->use_sinks(log.sinks());
    serv->open();
    sim = std::make_unique<toolsim::ToolSim>(clk.fn());
    sim->host = QStringLiteral("127.0.0.1");
    // The port is known only once the server has opened, so the emulator is set up after open().
    // Without a bound port it gets -1.
    sim->port = serv->bound_port(*mngr).value_or(-1);
  }
  ~Rig() {
    sim.reset();  // the tools hang up first
    serv->close();
    // Put back after the server has closed, so whatever the closing prints still lands in peeks.
    PeekFrame::print = saved_print;
    PeekFrame::print_warn = saved_warn;
  }

  SimTool& tool(ToolFaults f = {}, ToolTiming t = {}) {
    // The reference is used by tests after further tools have been added, so the emulator must
    // keep its tools at a fixed address.
    SimTool& s = sim->add_tool(std::nullopt, f, t);
    // No cycle runs here, so on return the server has not yet taken the connection up. Callers
    // pump until mngr->conns has grown, or call admit().
    sim->connect_tool(s);
    return s;
  }
  // A cycle takes a microsecond of clock time: the pump, a timer of delay 0,
  // runs only in passes in which the clock has moved.
  void cycle(double wait = 0.001) {
    clk.advance(1e-6);
    // The server goes first: a request it sends can reach the tool in the same cycle, but the
    // tool's answer is read in the next cycle at the earliest.
    serv->select(0);
    sim->step(wait);
  }
  // Cycles until `done` holds; bytes on loopback need a cycle or two.
  bool pump(const std::function<bool()>& done, int cycles = 400) {
    // The condition is tested before each cycle and once more at the end. The default 400 cycles
    // move the clock by only 400 x 1 us = 0.4 ms, so pumping never reaches a deadline measured in
    // seconds; that takes advance().
    for (int i = 0; i < cycles; ++i) {
      if (done()) return true;
      cycle();
    }
    return done();
  }
  // Lets everything in flight arrive and be answered without time passing.
  void settle(int cycles = 12) {
    // Used where a test has to show that nothing more happens and so has no condition to pump for.
    // Twelve cycles move the clock by 12 us.
    for (int i = 0; i < cycles; ++i) cycle(0.0005);
  }
  void advance(double secs) {
    // The jump is made in one go, before the first cycle sees it. Tests therefore stop shortly
    // before a deadline and then step over it, for example 0.49 s and then 0.02 s around half a
    // second.
    clk.advance(secs);
    settle();
  }
  // The index follows the manager's own list, in which the connection registered first is 0. Past
  // the end the result is null; a negative index is not allowed.
  ToolConnPtr conn_of(int i = 0) const { return i < int(mngr->conns.size()) ? mngr->conns[size_t(i)]->conn : nullptr; }
  // Connects one tool and waits until it is admitted and its three reads are in.
  ToolConnPtr admit(SimTool& t) {
    // Waiting for the count to rise above this value, not for a fixed number, makes admit() work
    // for a second and third tool as well.
    const int before = worker.count(QStringLiteral("update_tool_conn_spec"));
    if (!pump([&] { return serv->pool.size() == int(mngr->conns.size()) && mngr->conns.size() >= size_t(t.index); }))
      return nullptr;
    // Pumping alone cannot pass the start delay, so the clock is moved over it. Only then does the
    // first request go out.
    advance(SECS_START_COMM_DELAY + 0.01);
    // The system block is the last of the three reads, so its report means that the version and
    // the counters are in too.
    if (!pump([&] { return worker.count(QStringLiteral("update_tool_conn_spec")) > before; })) return nullptr;
    // This is the newest admission, which is the connection of t only while no other tool is being
    // admitted at the same time.
    return worker.admitted.back();
  }
  int queue_size(const ToolConnPtr& c) const {
    const ConnReg* r = mngr->find_reg(c->cid);
    // A result of -1 means the connection is no longer registered, which is different from 0, a
    // registered connection with nothing queued.
    return r ? int(r->comm_queue.size()) : -1;
  }
};

QByteArray toolreq(int type, const QByteArray& rest) {
  // The request type becomes the first body byte. In the finished frame it stands at offset 5,
  // behind two preamble bytes, the message id and two length bytes; the tests index received
  // frames the same way.
  return make_ccmd(CMSG_TOOLREQ, QByteArray(1, char(type)) + rest);
}

// A frame without the zero fill, so that its length field is as short as its body.
QByteArray unfilled_frame(int msgid, const QByteArray& body) {
  QByteArray f = PREAMBLE();
  // The length is written low byte first and counts the body alone. An empty body gives a six-byte
  // frame with length 0, which does not even hold the type byte of a tool request.
  f.append(char(msgid)).append(char(body.size() & 0xFF)).append(char(body.size() >> 8)).append(body);
  // The checksum is computed over everything appended so far, so it has to come last.
  return f.append(char(checksum(f)));
}

QByteArray cali_result(int calid, int err, int value) {
  QByteArray b;
  // The value is sent as 16 bits, low byte first: 1802 is 0x070a and goes out as 0a 07.
  b.append(char(calid)).append(char(err)).append(char(value & 0xFF)).append(char(value >> 8));
  return toolreq(TOOLREQ_CALI_RST, b);
}

}  // namespace

// Tests of the link build a Rig of their own, so no clock, connection or recorded call carries
// over. They connect a tool, have it admitted, act, and then compare the worker's calls, the log
// text and the bytes the tool received. A slot whose name ends in _data supplies the rows for the
// slot of the same name.
class TestToolConn : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void is_valid_sn_data() {
    QTest::addColumn<QString>("sn");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "SN20240001" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("damaged") << "SN?01" << false;
    QTest::newRow("non-ascii") << QStringLiteral("SN\u00e901") << false;
    QTest::newRow("cjk") << QStringLiteral("工具01") << false;
  }
  void is_valid_sn() {
    QFETCH(QString, sn);
    QFETCH(bool, valid);
    // The leading :: is needed: inside this slot the plain name would find the slot itself, not
    // the function under test.
    QCOMPARE(::is_valid_sn(sn), valid);
  }

  void start_waits_half_a_second_then_opens_calibration_mode() {
    Rig rig;
    // A tool that never answers holds the link at its first request, so the frame count can be
    // compared with exactly 1.
    SimTool& t = rig.tool(ToolFaults{.never_answer = true});
    QVERIFY(rig.pump([&] { return rig.mngr->conns.size() == 1; }));
    // The two jumps put the delay between 0.49 s and 0.51 s. The pump before them adds less than a
    // millisecond, well inside that margin.
    rig.advance(0.49);
    QCOMPARE(t.frames_in, 0);
    rig.advance(0.02);
    QVERIFY2(rig.pump([&] { return t.frames_in == 1; }), qPrintable(rig.log.dump()));
    // Preamble 3b 2c, message id 50, length 2 with the low byte first, two body bytes and the
    // checksum, which is the low byte of the sum before it: 3b+2c+50+02+00+01+00 = ba.
    QCOMPARE(t.received.first(), QByteArray::fromHex("3b2c5002000100ba"));
    QCOMPARE(rig.log.count(QStringLiteral("[開啟校正模式] SEND(8):\n[3b,2c,50,02,00,01,00,ba]")), 1);
    // While an answer is awaited, the connection's state name is that of the request.
    QCOMPARE(rig.conn_of()->comm_name, QStringLiteral("開啟校正模式"));
  }

  void admission_reads_one_request_at_a_time() {
    Rig rig;
    SimTool& t = rig.tool(ToolFaults{.answer_delay = 1.0});
    QVERIFY(rig.pump([&] { return rig.mngr->conns.size() == 1; }));
    rig.advance(0.51);
    QVERIFY(rig.pump([&] { return t.frames_in == 1; }));
    // Each answer comes a second later; nothing more is sent before it.
    const QList<int> want_ids{CMSG_CALI, CMSG_AUTHEN, CMSG_C_READ, CMSG_C_READ};
    for (int n = 1; n < 4; ++n) {
      // At 0.9 s the answer, due after 1.0 s, is still out and the count must stay at n. The next
      // 0.2 s bring it in, and only then does request n + 1 go out.
      rig.advance(0.9);
      QCOMPARE(t.frames_in, n);
      rig.advance(0.2);
      QVERIFY(rig.pump([&] { return t.frames_in == n + 1; }));
    }
    rig.advance(1.1);
    QCOMPARE(t.frames_in, 4);
    // Byte 2 of a frame is its message id. The opening of calibration mode comes first, then the
    // identity, then two reads that share one id and are told apart by their five argument bytes
    // below.
    for (int i = 0; i < 4; ++i) QCOMPARE(int(uchar(t.received[i][2])), want_ids[i]);
    QCOMPARE(t.received[2].mid(5, 5), id6_mt_req());
    QCOMPARE(t.received[3].mid(5, 5), id2_sys_req());
    // The worker hears of the tool only after calibration mode has been opened, and then once for
    // each read, in the order in which they were sent. Comparing the whole list also rules out
    // extra calls.
    QCOMPARE(rig.worker.calls, QStringList({"add_tool_conn", "update_tool_conn_vers", "update_tool_conn_mtcnt 0",
                                            "update_tool_conn_spec 0"}));
    const ToolConnPtr c = rig.worker.admitted.at(0);
    QVERIFY(c->cali_mode_on);
    QVERIFY(t.cali_mode);
    QCOMPARE(c->mid, std::optional<QString>(t.profile.sn));
    QCOMPARE(c->auth->value("fwv").toInt(), t.profile.fwv);
    QCOMPARE(c->spec->size(), 68);
    QCOMPARE(c->spec->value("Tool_SN").toText(), t.profile.sn);
    QVERIFY(rig.peeks.contains(QStringLiteral("admit_conn ") + c->cid));
    QCOMPARE(c->mtcnt->value("Total_Cnt").toInt(), 0);
    QCOMPARE(rig.queue_size(c), 0);
  }

  void keepalive_is_echoed_byte_for_byte() {
    Rig rig;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    const auto calls = rig.worker.calls;
    const QByteArray ka = toolreq(TOOLREQ_KEEPALIVE, QByteArray::fromHex("01020304fe"));
    // Four frames have reached the tool by now, one for each admission request. Measuring from
    // here keeps the test free of that number.
    const qsizetype before = t.received.size();
    t.send_raw(ka);
    QVERIFY(rig.pump([&] { return t.received.size() > before; }));
    // The pump stops at the first echo; the extra cycles would bring out a second one.
    rig.settle();
    QCOMPARE(t.received.size(), before + 1);
    QCOMPARE(t.received.last(), ka);
    // A keep-alive is answered by the link itself: the worker is not told, the request queue stays
    // empty and the state name stays at idle.
    QCOMPARE(rig.worker.calls, calls);
    QCOMPARE(rig.queue_size(c), 0);
    QCOMPARE(c->comm_name, QStringLiteral("ready"));
    // Other tool requests are left alone.
    t.send_raw(toolreq(TOOLREQ_FASN_DATA, QByteArray(12, 1)));
    QVERIFY(rig.pump([&] { return rig.peeks.contains(QStringLiteral("WARNING 不處理的 TOOLREQ(0)")); }));
    QCOMPARE(t.received.size(), before + 1);
    QCOMPARE(rig.worker.calls, calls);
  }

  // The emulator's own keep-alives go out on their interval and come back unchanged.
  void periodic_keepalives_are_echoed() {
    Rig rig;
    SimTool& t = rig.tool(ToolFaults{}, ToolTiming{.keepalive_intvl = 1.0});
    QVERIFY(rig.admit(t));
    // Six jumps of half a second make 3 s, and admit() has already used about 0.51 s. That holds
    // three whole intervals of 1 s, hence three echoes.
    for (int i = 0; i < 6; ++i) rig.advance(0.5);
    QCOMPARE(t.keepalive_rtts.size(), size_t(3));
    QCOMPARE(rig.log.count(QStringLiteral("[keepalive] SEND(16):")), 3);
    // The four calls are the admission and its three reads; the echoes add none.
    QCOMPARE(rig.worker.calls.size(), 4);
  }

  void two_frames_in_one_read_and_a_split_frame() {
    Rig rig;
    SimTool& t = rig.tool();
    QVERIFY(rig.admit(t));
    const QByteArray a = toolreq(TOOLREQ_KEEPALIVE, "\x01");
    const QByteArray b = toolreq(TOOLREQ_KEEPALIVE, "\x02");
    const qsizetype before = t.received.size();
    // The first read carries one whole frame and three bytes of the next, which is cut before its
    // length field. The link has to keep the rest without knowing yet how long the frame will be.
    t.send_raw(a + b.left(3));
    rig.settle();
    // Half a second passes between the two parts, and they must still be joined into one frame.
    rig.clk.advance(0.5);
    t.send_raw(b.mid(3));
    QVERIFY(rig.pump([&] { return t.received.size() == before + 2; }));
    QCOMPARE(t.received.mid(before), QList<QByteArray>({a, b}));
  }

  void damaged_stream_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("want_log");
    QByteArray crc = toolreq(TOOLREQ_KEEPALIVE, "\x07");
    // Only the last byte, the checksum, is changed, so the frame has the right length and fails on
    // its sum alone.
    crc[crc.size() - 1] = char(crc[crc.size() - 1] + 1);
    const int calc = uchar(crc[crc.size() - 1]) - 1;
    QTest::newRow("checksum") << crc
                              << QStringLiteral("CRC 錯誤: calc-checksum=0x%1, raw-checksum=0x%2")
                                     .arg(calc, 2, 16, QLatin1Char('0'))
                                     .arg(calc + 1, 2, 16, QLatin1Char('0'));
    // The checksum of this frame does not fit either, but the row expects the preamble to be the
    // error that is logged.
    QTest::newRow("preamble") << QByteArray::fromHex("aabb0b0200030000") << QStringLiteral("PREAMBLE 錯誤: aa,bb");
  }
  void damaged_stream() {
    QFETCH(QByteArray, raw);
    QFETCH(QString, want_log);
    Rig rig;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    const qsizetype before = t.received.size();
    t.send_raw(raw + toolreq(TOOLREQ_KEEPALIVE, "\x09"));  // what follows the damage is dropped
    rig.settle();
    QVERIFY2(rig.log.count(want_log) == 1, qPrintable(rig.log.dump()));
    QCOMPARE(rig.log.count(QStringLiteral("封包格式錯誤:\n[00,")), 1);
    QCOMPARE(t.received.size(), before);
    // The connection stays and the next read is handled normally.
    const QByteArray ka = toolreq(TOOLREQ_KEEPALIVE, "\x0a");
    // Had the damaged bytes been kept, this good frame would be appended to them and lost too. Its
    // echo shows that the buffer was emptied.
    t.send_raw(ka);
    QVERIFY(rig.pump([&] { return t.received.size() == before + 1; }));
    QCOMPARE(t.received.last(), ka);
    QVERIFY(t.connected());
    QCOMPARE(rig.worker.count(QStringLiteral("remove_tool_conn")), 0);
  }

  // Answers shorter than what their message id promises drop the connection;
  // nothing is read past the frame.
  void too_short_frames_close_the_connection_data() {
    QTest::addColumn<int>("what");  // 0 short answer of the tool, 1 short tool request, 2 short calibration result
    QTest::newRow("answer") << 0;
    QTest::newRow("toolreq") << 1;
    QTest::newRow("cali-result") << 2;
    // This row damages the same kind of answer as the first one, but for a calibration task, where
    // no awaited result and no finish report may remain.
    QTest::newRow("task-answer") << 3;
  }
  void too_short_frames_close_the_connection() {
    QFETCH(int, what);
    Rig rig;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    if (what == 0 || what == 3) {
      // Set only after admit(), because the admission itself needs four sound answers.
      t.faults.damage = toolsim::Damage::Short;
      if (what == 0) c->request_tool_specinfo(true);
      else c->start_tool_cali_task(CALI_LEVER_FULL);
    } else if (what == 1) {
      t.send_raw(unfilled_frame(CMSG_TOOLREQ, QByteArray()));
    } else {
      // Three body bytes where cali_result() sends five: type, task id and error code are there,
      // the two value bytes are missing.
      t.send_raw(unfilled_frame(CMSG_TOOLREQ, QByteArray::fromHex("500200")));
    }
    QVERIFY(rig.pump([&] { return rig.worker.count(QStringLiteral("remove_tool_conn")) == 1; }));
    QVERIFY2(rig.log.count(QStringLiteral("強制斷線")) == 1, qPrintable(rig.log.dump()));
    // The short frame has to be recognised as such. It must not end up in the general handler,
    // which logs an unexpected error.
    QCOMPARE(rig.log.count(QStringLiteral("非預期錯誤")), 0);
    QCOMPARE(rig.worker.count(QStringLiteral("update_tool_conn_spec 1")), 0);
    QCOMPARE(rig.worker.count(QStringLiteral("finish_cali_task")), 0);
    // The test's own handle keeps the connection object alive after its removal, so its state can
    // still be read.
    QVERIFY(!c->wait_task);
    QVERIFY(rig.mngr->conns.empty());
  }

  void unanswered_request_times_out_and_is_removed_in_the_same_cycle() {
    Rig rig;
    SimTool& t = rig.tool(ToolFaults{.never_answer = true});
    QVERIFY(rig.pump([&] { return rig.mngr->conns.size() == 1; }));
    rig.advance(0.51);
    QVERIFY(rig.pump([&] { return t.frames_in == 1; }));
    // The request went out about 0.51 s after connecting. At 4.9 s without an answer the
    // connection must still be there, at 5.1 s it must be gone.
    rig.advance(4.9);
    QCOMPARE(rig.serv->pool.size(), 1);
    // The clock is moved directly, not through advance(), whose twelve cycles would hide whether
    // closing and removal happen in one.
    rig.clk.advance(0.2);
    rig.serv->select(0);  // one cycle: the pump closes, the kick-out tells the worker
    // The tool never got as far as admission, so the worker hears of a removal without an earlier
    // add_tool_conn.
    QCOMPARE(rig.worker.calls, QStringList({"remove_tool_conn"}));
    QVERIFY(rig.serv->pool.isEmpty());
    QVERIFY(rig.mngr->conns.empty());
    QCOMPARE(rig.log.count(QStringLiteral("等待 [開啟校正模式] 回應逾時")), 1);
    QCOMPARE(rig.log.count(QStringLiteral("[開啟校正模式] 逾時強制斷線")), 1);
    // The server has already dropped the tool; the emulator needs cycles of its own to notice.
    QVERIFY(rig.pump([&] { return !t.connected(); }));
  }

  // A request with a pause holds the queue after its answer.
  void pause_holds_the_queue_after_the_answer() {
    Rig rig;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    // Queued by hand because this test needs a pause, the last argument, of 1 s. The version
    // request behind it is the one that has to wait.
    rig.mngr->add_conn_comm(*c, QStringLiteral("MtReq"), std::nullopt, SECS_COMMOM_TIMEOUT, 1.0);
    c->request_tool_verinfo();
    QVERIFY(rig.pump([&] { return rig.log.count(QStringLiteral("禁送通訊暫停 1 秒開始")) == 1; }));
    rig.settle();
    // Four admission requests and the counter read make five. The version request is queued but
    // must not have been sent.
    QCOMPARE(t.received.size(), 5);
    QCOMPARE(c->comm_name, QStringLiteral("pausing"));
    rig.advance(0.9);
    QCOMPARE(t.received.size(), 5);
    rig.advance(0.2);
    // The admission made the first version report, so the second one belongs to the request that
    // was held back.
    QVERIFY(rig.pump([&] { return rig.worker.count(QStringLiteral("update_tool_conn_vers")) == 2; }));
    QCOMPARE(rig.log.count(QStringLiteral("禁送通訊暫停結束")), 1);
    QCOMPARE(t.received.size(), 6);
  }

  // A read answer for other arguments is warned about and still used.
  void read_answer_for_other_arguments_warns_and_goes_on() {
    Rig rig;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    // With the emulator silent, the test can send an answer of its own making.
    t.faults.never_answer = true;
    c->request_tool_mtinfo();
    QVERIFY(rig.pump([&] { return t.received.size() == 5; }));
    // The first five bytes repeat the arguments, here with 01 where the request had 00 in second
    // place. Two 32-bit counters follow, low byte first: 5 and 7.
    t.send_raw(make_ccmd(CMSG_C_READ, QByteArray::fromHex("06010008000500000007000000")));
    QVERIFY(rig.pump([&] { return rig.worker.count(QStringLiteral("update_tool_conn_mtcnt")) == 2; }));
    QCOMPARE(rig.log.count(QStringLiteral("通用讀取資料不匹配 req(06,00,00,08,00) != rsp(06,01,00,08,00)")), 1);
    QCOMPARE(c->mtcnt->value("Total_Cnt").toInt(), 5);
    QCOMPARE(c->mtcnt->value("Total_Trq_Cnt").toInt(), 7);
  }

  // A failing removal in the window is logged; the registration still goes.
  void failing_removal_is_logged_and_the_kickout_goes_on() {
    Rig rig;
    SimTool& a = rig.tool();
    SimTool& b = rig.tool();
    // No start delay has passed, so neither tool is admitted yet. Their removal is reported to the
    // worker all the same.
    QVERIFY(rig.pump([&] { return rig.mngr->conns.size() == 2; }));
    rig.worker.throw_on_remove = true;
    rig.sim->disconnect_tool(a);
    rig.sim->disconnect_tool(b);
    QVERIFY(rig.pump([&] { return rig.mngr->conns.empty(); }));
    QCOMPARE(rig.worker.count(QStringLiteral("remove_tool_conn")), 2);
    // Two log lines, one per tool: the exception is caught for each connection, so the first
    // failure does not keep the second one from being removed.
    QCOMPARE(rig.log.count(QStringLiteral("MainWorker 移除工具連線發生錯誤: window gone")), 2);
    QCOMPARE(rig.log.count(QStringLiteral("移除連線登錄完成")), 2);
    QVERIFY(rig.serv->is_open());
  }

  void forty_connections_work_and_the_41st_is_refused() {
    Rig rig;
    for (int i = 0; i < MAX_COMM_CONNS; ++i) rig.tool();
    QVERIFY(rig.pump([&] { return rig.mngr->conns.size() == size_t(MAX_COMM_CONNS); }));
    SimTool& extra = rig.tool();
    // Read now because the socket is closed once the server refuses it, and the expected
    // connection id is built from this port.
    const int extra_port = extra.sock->local_port();
    QVERIFY(rig.pump([&] { return !extra.connected(); }));
    // The clock has moved by far less than the start delay, so none of the forty is admitted yet
    // and the refusal is the only call so far.
    QCOMPARE(rig.worker.calls, QStringList({"post_serv_conn_limit_reached 40"}));
    QCOMPARE(rig.worker.refused, QStringList({mkcid(QStringLiteral("127.0.0.1"), extra_port)}));
    QCOMPARE(rig.log.count(QStringLiteral("已達可處理連線數(40), 拒絕連線")), 1);
    QCOMPARE(rig.serv->pool.size(), MAX_COMM_CONNS);
    rig.advance(0.51);
    QVERIFY(
        rig.pump([&] { return rig.worker.count(QStringLiteral("update_tool_conn_spec")) == MAX_COMM_CONNS; }, 2000));
    QCOMPARE(rig.worker.count(QStringLiteral("add_tool_conn")), MAX_COMM_CONNS);
    QStringList mids, sns;
    for (int i = 0; i < MAX_COMM_CONNS; ++i) {
      mids << rig.worker.admitted[size_t(i)]->mid.value_or(QString());
      sns << rig.sim->tools[size_t(i)]->profile.sn;
    }
    // Tools may be admitted in another order than they were created, so the serial numbers read
    // are sorted. The emulator's list is used as it stands, which relies on its serial numbers
    // rising from tool to tool.
    mids.sort();
    QCOMPARE(mids, sns);
  }

  void calibration_run_counts_data() {
    QTest::addColumn<int>("cnt");
    QTest::addColumn<QStringList>("want");
    QTest::addColumn<int>("stop_after");  // results seen when the counted stop reaches the tool; -1 none
    // With a single run the stop goes out right after the start, before any result, and the one
    // result ends the run without being counted first.
    QTest::newRow("1") << 1 << QStringList({"finish_cali_task 21 0 1801"}) << 0;
    // Results 1 and 2 are counted, the counted stop follows the second, and the third is reported
    // as the finish.
    QTest::newRow("3") << 3
                       << QStringList(
                              {"count_cali_proc 21 0 1801", "count_cali_proc 21 0 1802", "finish_cali_task 21 0 1803"})
                       << 2;
    // A count of 0 sets no limit: no stop is sent, and the four passes of the loop give four
    // counted results.
    QTest::newRow("0") << 0
                       << QStringList({"count_cali_proc 21 0 1801", "count_cali_proc 21 0 1802",
                                       "count_cali_proc 21 0 1803", "count_cali_proc 21 0 1804"})
                       << -1;
  }
  void calibration_run_counts() {
    QFETCH(int, cnt);
    QFETCH(QStringList, want);
    QFETCH(int, stop_after);
    Rig rig;
    SimTool& t = rig.tool(ToolFaults{}, ToolTiming{.run_secs = 1.0});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    const qsizetype from = rig.worker.calls.size();
    const qsizetype frames0 = t.received.size();
    c->start_tool_cali_proc(cnt, 360, 800, 5000, 0, 0, 0);
    rig.settle();
    QCOMPARE(c->wait_task, std::optional<int>(CALI_PROC));
    int stop_seen_at = -1;
    // One run lasts 1 s and each pass advances 1.01 s, so at the top of pass n the tool has
    // delivered n results. The frames are scanned there: for a count of 3 the stop is first seen
    // in pass 2, after two results.
    for (int run = 0; run < 4; ++run) {
      for (qsizetype i = frames0; i < t.received.size(); ++i)
        if (stop_seen_at < 0 && uchar(t.received[i][2]) == CMSG_CALI && uchar(t.received[i][5]) == CALI_PROC_STOP) {
          stop_seen_at = run;
          // The byte after the stop command tells a counted stop, which lets the last run finish,
          // from an immediate one.
          QCOMPARE(int(uchar(t.received[i][6])), CALI_STOP_COUNT);
        }
      rig.advance(1.01);
    }
    QCOMPARE(stop_seen_at, stop_after);
    const QStringList got =
        rig.worker.since(from, {QStringLiteral("count_cali_proc"), QStringLiteral("finish_cali_task")});
    QCOMPARE(got, want);
    if (cnt == 0) {
      // The counter holds the results that were reported as counted. The final one is not among
      // them, so a count of 3 ends at 2 in the branch below.
      QCOMPARE(c->cali_proc_cnt, 4);
      c->stop_tool_cali_proc(CALI_STOP_IMMED);
      rig.advance(1.01);
      // An immediate stop ends an open run silently: no finish is reported, and no watchdog is
      // left that could report one later.
      QCOMPARE(rig.worker.count(QStringLiteral("finish_cali_task")), 0);
      QVERIFY(!c->timer);
    } else {
      QCOMPARE(c->cali_proc_cnt, cnt - 1);
      QVERIFY(!c->wait_task);
      QVERIFY(!c->timer);
    }
  }

  // An immediate stop that crosses the result of run n-1 on the wire ends
  // the run: that result (and any after it) sends no counted stop, arms no
  // watchdog and reaches the window neither as a count nor as a time-out.
  void immediate_stop_crossing_a_result_ends_the_run() {
    Rig rig;
    SimTool& t = rig.tool(ToolFaults{}, ToolTiming{.run_secs = 1.0});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    c->start_tool_cali_proc(3, 360, 800, 5000, 0, 0, 0);
    rig.settle();
    rig.advance(1.01);  // run 1 counted
    const qsizetype from = rig.worker.calls.size();
    const qsizetype frames0 = t.received.size();
    // The stop goes out while the result of run 2 is already on its way.
    t.send_raw(cali_result(CALI_PROC, 0, 1802));
    // No cycle runs between the tool's result and this call, so the stop is already requested when
    // the server reads that result. For a count of 3, result 2 would otherwise be the one that
    // triggers the counted stop.
    c->stop_tool_cali_proc(CALI_STOP_IMMED);
    rig.settle();
    // Longer than the run's time-out, so a watchdog left armed would report a finish here.
    rig.advance(SECS_CALI_PROC_TIMEOUT + 5);
    QCOMPARE(rig.worker.since(from, {QStringLiteral("count_cali_proc"), QStringLiteral("finish_cali_task")}),
             QStringList());
    for (qsizetype i = frames0; i < t.received.size(); ++i)
      if (uchar(t.received[i][2]) == CMSG_CALI && uchar(t.received[i][5]) == CALI_PROC_STOP)
        QCOMPARE(int(uchar(t.received[i][6])), CALI_STOP_IMMED);  // no counted stop after it
    QVERIFY(!c->timer);
    QVERIFY(!c->wait_task);
  }

  void task_result_that_never_comes_times_out_data() {
    QTest::addColumn<int>("calid");
    QTest::addColumn<double>("secs");
    QTest::addColumn<QString>("log_name");
    QTest::newRow("lever") << CALI_LEVER_FULL << SECS_CALI_TASK_TIMEOUT << QStringLiteral("壓版全壓校正");
    QTest::newRow("pwm") << CALI_PWM << SECS_CALI_PWM_TIMEOUT << QStringLiteral("轉速PWM");
  }
  void task_result_that_never_comes_times_out() {
    QFETCH(int, calid);
    QFETCH(double, secs);
    QFETCH(QString, log_name);
    Rig rig;
    SimTool& t = rig.tool(ToolFaults{.no_results = true});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    c->start_tool_cali_task(calid);
    // Waiting for wait_task makes sure that the tool has accepted the task, so the time measured
    // next is the wait for the result and not for the answer.
    QVERIFY(rig.pump([&] { return c->wait_task == calid; }));
    // The deadline is checked from both sides: nothing 0.05 s before it, the report 0.05 s after
    // it.
    rig.advance(secs - 0.05);
    QCOMPARE(rig.worker.count(QStringLiteral("finish_cali_task")), 0);
    rig.advance(0.1);
    // Code 255 without a reading stands for a task whose result did not come. The id is that of
    // the awaited task.
    QCOMPARE(rig.worker.since(0, {QStringLiteral("finish_cali_task")}),
             QStringList({QStringLiteral("finish_cali_task %1 255 none").arg(calid)}));
    QCOMPARE(rig.log.count(QStringLiteral("校正項目 task='%1' 等待結果逾時").arg(log_name)), 1);
    QVERIFY(!c->wait_task);
    QVERIFY(!c->timer);
    // A missing result ends only the task. A missing answer, by contrast, drops the connection.
    QVERIFY(t.connected());
  }

  void task_result_in_time_cancels_the_watchdog() {
    Rig rig;
    SimTool& t = rig.tool(ToolFaults{}, ToolTiming{.task_secs = 2.0});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    c->start_tool_cali_task(CALI_LEVER_LOOSEN);
    rig.settle();
    rig.advance(2.1);
    QCOMPARE(rig.worker.since(0, {QStringLiteral("finish_cali_task")}), QStringList({"finish_cali_task 3 0 none"}));
    QVERIFY(c->lever_loosen_cali_done);
    // A watchdog still running could add a second finish for the same task; the count must stay at
    // 1.
    rig.advance(5);
    QCOMPARE(rig.worker.count(QStringLiteral("finish_cali_task")), 1);
  }

  void calibration_run_without_results_times_out_with_254_data() {
    QTest::addColumn<int>("delay");  // tenths of a second between runs
    QTest::addColumn<double>("secs");
    QTest::newRow("no delay") << 0 << SECS_CALI_PROC_TIMEOUT;
    // The longest delay the run allows must not be taken for a silent tool.
    QTest::newRow("25.5 s delay") << 255 << SECS_CALI_PROC_TIMEOUT + 25.5;
  }
  void calibration_run_without_results_times_out_with_254() {
    QFETCH(int, delay);
    QFETCH(double, secs);
    Rig rig;
    SimTool& t = rig.tool(ToolFaults{.no_results = true});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    c->start_tool_cali_proc(3, 0, 800, 5000, delay, 0, 0);
    QVERIFY(rig.pump([&] { return c->wait_task == CALI_PROC; }));
    rig.advance(secs - 0.1);
    QCOMPARE(rig.worker.count(QStringLiteral("finish_cali_task")), 0);
    rig.advance(0.2);
    // A run that falls silent is reported with 254, a single task with 255, so the worker can tell
    // the two apart.
    QCOMPARE(rig.worker.since(0, {QStringLiteral("finish_cali_task")}), QStringList({"finish_cali_task 21 254 none"}));
    QCOMPARE(rig.log.count(QStringLiteral("校正行程等待結果逾時")), 1);
  }

  // Each result defers the run watchdog; a counted stop keeps watching for the last one.
  void calibration_run_watchdog_follows_the_results() {
    Rig rig;
    SimTool& t = rig.tool(ToolFaults{.no_results = true});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    c->start_tool_cali_proc(3, 0, 800, 5000, 0, 0, 0);
    QVERIFY(rig.pump([&] { return c->wait_task == CALI_PROC; }));
    rig.advance(20);
    // The emulator sends no results in this test; they are sent by hand to fix the moments at
    // which the watchdog starts again.
    t.send_raw(cali_result(CALI_PROC, 0, 100));
    rig.settle();
    rig.advance(20);                             // 40 s since the start, 20 s since the result
    t.send_raw(cali_result(CALI_PROC, 0, 101));  // queues the counted stop
    rig.settle();
    QVERIFY(c->cali_proc_finish_req);
    // The wait is now measured from the second result: nothing after 24.8 s, the time-out after
    // 25.1 s. The counted stop sent in between must not have ended the watch.
    rig.advance(24.8);
    QCOMPARE(rig.worker.count(QStringLiteral("finish_cali_task")), 0);
    rig.advance(0.3);
    QCOMPARE(rig.worker.since(0, {QStringLiteral("count_cali_proc"), QStringLiteral("finish_cali_task")}),
             QStringList({"count_cali_proc 21 0 100", "count_cali_proc 21 0 101", "finish_cali_task 21 254 none"}));
  }

  void mismatched_calibration_id_is_still_reported() {
    Rig rig;
    SimTool& t = rig.tool(ToolFaults{.no_results = true});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    c->start_tool_cali_task(CALI_LEVER_FULL);
    QVERIFY(rig.pump([&] { return c->wait_task == CALI_LEVER_FULL; }));
    t.send_raw(cali_result(CALI_PUSH_LOOSEN, 7, 1234));
    rig.settle();
    QCOMPARE(rig.log.count(QStringLiteral("不匹配的校正項目 target_task='壓版全壓校正', recv_task='下壓放開校正'")), 1);
    QCOMPARE(rig.log.count(QStringLiteral("校正項目 recv_task='下壓放開校正' 發生錯誤 err=7")), 1);
    // The worker gets the id and the error that arrived, 5 and 7, not the awaited 2. The value
    // 1234 sent with them is not passed on.
    QCOMPARE(rig.worker.since(0, {QStringLiteral("finish_cali_task")}), QStringList({"finish_cali_task 5 7 none"}));
    QVERIFY(!c->timer);  // the watchdog went with the result
    // Only a matching result may mark the awaited task as done.
    QVERIFY(!c->lever_full_cali_done);
  }

  void rejected_write_reports_failure_not_completion_data() {
    QTest::addColumn<bool>("spec");
    QTest::newRow("counters") << false;
    QTest::newRow("spec") << true;
  }
  void rejected_write_reports_failure_not_completion() {
    QFETCH(bool, spec);
    Rig rig;
    SimTool& t = rig.tool(ToolFaults{.reject_writes = 3});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    // Copies, not references: the connection's own maps must still equal them after the refused
    // write.
    const MdMap spec_before = *c->spec;
    const MdMap mt_before = *c->mtcnt;
    const QByteArray mem_before = spec ? t.block2 : t.block6;
    const qsizetype from = rig.worker.calls.size();
    if (spec) c->update_tool_specinfo({{QStringLiteral("Max_Torque"), 999}});
    else c->update_tool_mtinfo(12, 30);
    QVERIFY(rig.pump([&] { return rig.worker.calls.size() > from; }));
    rig.settle();
    QCOMPARE(rig.worker.since(from),
             QStringList({spec ? "on_tool_conn_comm_failed SpecUpdate 3" : "on_tool_conn_comm_failed MtUpdate 3"}));
    QCOMPARE(rig.log.count(QStringLiteral("通用寫入回應錯誤: 3")), 1);
    QCOMPARE(*c->spec, spec_before);  // nothing written is taken for the tool's values
    QCOMPARE(*c->mtcnt, mt_before);
    // The tool's memory is compared as well, so the write is shown to have failed on both sides.
    QCOMPARE(spec ? t.block2 : t.block6, mem_before);
    QCOMPARE(c->spec_update_cnt, 0);
    QCOMPARE(rig.queue_size(c), 0);
  }

  void counters_write_crosses_its_arguments() {
    Rig rig;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    c->update_tool_mtinfo(12, 30);
    QVERIFY(rig.pump([&] { return rig.worker.count(QStringLiteral("on_tool_conn_mtcnt_update")) == 1; }));
    // The first argument, 12, lands in the second word and the second, 30 = 0x1e, in the first.
    // Both are 32 bits, low byte first.
    QCOMPARE(t.block6, QByteArray::fromHex("1e0000000c000000"));
    QCOMPARE(c->mtcnt->value("Total_Cnt").toInt(), 30);
    QCOMPARE(c->mtcnt->value("Total_Trq_Cnt").toInt(), 12);
    // The values checked above were taken over when the write was confirmed. This read fetches
    // them from the tool again.
    c->request_tool_mtinfo(true);
    QVERIFY(rig.pump([&] { return rig.worker.count(QStringLiteral("update_tool_conn_mtcnt 1")) == 1; }));
    QCOMPARE(c->mtcnt->value("Total_Cnt").toInt(), 30);
  }

  void spec_write_is_confirmed_and_read_back() {
    Rig rig;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    c->update_tool_specinfo(
        {{QStringLiteral("Max_Torque"), 999}, {QStringLiteral("Type_Name"), QStringLiteral("VT-X")}});
    QVERIFY(rig.pump([&] { return rig.worker.count(QStringLiteral("on_tool_conn_spec_update")) == 1; }));
    QCOMPARE(c->spec_update_cnt, 1);
    QCOMPARE(c->spec->value("Max_Torque").toInt(), 999);
    // With six bytes of preamble, id, length and checksum the frame comes to 5 + 86 + 6 = 97
    // bytes, and seven zero bytes fill it up to 104.
    QCOMPARE(t.received.last().size(), 104);  // 5 argument bytes and 86 spec bytes, filled to 104
    c->request_tool_specinfo(true);
    QVERIFY(rig.pump([&] { return rig.worker.count(QStringLiteral("update_tool_conn_spec 1")) == 1; }));
    QCOMPARE(c->spec->value("Max_Torque").toInt(), 999);
    QCOMPARE(c->spec->value("Type_Name").toText(), QStringLiteral("VT-X"));
    // Calibration data after the spec is never written.
    QCOMPARE(c->spec->value("s32TrqADCAry0").toInt(), 558);
  }

  void answer_with_another_message_id_consumes_the_request() {
    Rig rig;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    t.faults.never_answer = true;
    c->factory_reset();
    QVERIFY(rig.pump([&] { return t.received.size() == 5; }));
    // The request at the head of the queue waits for another message id, so this answer cannot
    // belong to it. The request is still taken off the queue and reported as failed with -1;
    // otherwise it would block those behind it.
    t.send_raw(make_ccmd(CMSG_CALI, QByteArray::fromHex("0100")));
    QVERIFY(rig.pump([&] { return rig.queue_size(c) == 0; }));
    QCOMPARE(rig.log.count(QStringLiteral("回應的 MSGID(80) 與發出要求的 MGSID(21) 不同")), 1);
    QCOMPARE(rig.worker.since(0, {QStringLiteral("on_tool_conn")}),
             QStringList({"on_tool_conn_comm_failed FactoryReset -1"}));
    // An answer to nothing is logged and changes nothing.
    t.send_raw(make_ccmd(CMSG_CALI, QByteArray::fromHex("0100")));
    // The queue is empty now, so the same bytes only produce a log line.
    rig.settle();
    QCOMPARE(rig.log.count(QStringLiteral("空的通訊佇列應對 MSGID(80)")), 1);
    QVERIFY(t.connected());
  }

  // A tool that answers the opening of calibration mode with another message
  // id is never admitted; it is closed at the next poll, so it cannot stay
  // registered (counting toward the limit) while its keep-alives go on.
  void wrong_id_opening_closes_the_connection() {
    Rig rig;
    SimTool& t = rig.tool(ToolFaults{.wrong_answer_id = CMSG_CALI}, ToolTiming{.keepalive_intvl = 0.2});
    QVERIFY(rig.pump([&] { return rig.mngr->conns.size() == 1; }));
    rig.advance(SECS_START_COMM_DELAY + 0.01);
    QVERIFY(rig.pump([&] { return rig.mngr->conns.empty() && !t.connected(); }));
    QCOMPARE(rig.worker.since(0), QStringList({"on_tool_conn_comm_failed CaliTaskSet -1", "remove_tool_conn"}));
    QCOMPARE(rig.log.count(QStringLiteral("回應的 MSGID(2) 與發出要求的 MGSID(80) 不同")), 1);
    QCOMPARE(rig.log.count(QStringLiteral("[開啟校正模式] 回應不符強制斷線(延遲)")), 1);
    QVERIFY(rig.serv->pool.isEmpty());
  }

  // After admission the same fault only consumes the request: the tool stays.
  void wrong_id_after_admission_keeps_the_tool_data() {
    QTest::addColumn<int>("msgid");
    QTest::addColumn<QString>("reqid");
    QTest::newRow("read") << CMSG_C_READ << "SpecReq";
    QTest::newRow("identity") << CMSG_AUTHEN << "VerReq";
    QTest::newRow("calibration") << CMSG_CALI << "CaliTaskSet";
  }
  void wrong_id_after_admission_keeps_the_tool() {
    QFETCH(int, msgid);
    QFETCH(QString, reqid);
    Rig rig;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    t.faults.wrong_answer_id = msgid;
    const qsizetype from = rig.worker.calls.size();
    if (msgid == CMSG_C_READ) c->request_tool_specinfo(true);
    if (msgid == CMSG_AUTHEN) c->request_tool_verinfo();
    if (msgid == CMSG_CALI) c->close_cali_mode();
    QVERIFY(rig.pump([&] { return rig.worker.calls.size() > from; }));
    rig.settle();
    // The whole list is compared: the failure is reported once and no update is reported from the
    // wrong answer.
    QCOMPARE(rig.worker.since(from), QStringList({"on_tool_conn_comm_failed " + reqid + " -1"}));
    QVERIFY(t.connected());
    QCOMPARE(rig.mngr->conns.size(), size_t(1));
  }

  // The emulator's counters: a fastening raises both, they never wrap, and
  // what the PC reads is what the tool counted.
  void emulated_fastenings_are_read_by_the_pc() {
    Rig rig;
    SimTool& t = rig.tool();
    // Set before the admission so that its counter read already finds these values.
    t.set_counters(1500, 7);
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    QCOMPARE(c->mtcnt->value("Total_Cnt").toInt(), 1500);
    QCOMPARE(c->mtcnt->value("Total_Trq_Cnt").toInt(), 7);
    t.fasten(3);
    QCOMPARE(t.total_count(), quint32(1503));
    QCOMPARE(t.count_since_maint(), quint32(10));
    c->request_tool_mtinfo();
    QVERIFY(rig.pump([&] { return rig.worker.count(QStringLiteral("update_tool_conn_mtcnt 0")) == 2; }));
    QCOMPARE(c->mtcnt->value("Total_Cnt").toInt(), 1503);
    t.set_counters(0xFFFFFFFEu, 70000);
    t.fasten(5);
    // 0xFFFFFFFE plus 5 would wrap to 3; the counter stops at its highest value instead. The other
    // counter passes 65535, so it must be wider than 16 bits.
    QCOMPARE(t.total_count(), quint32(0xFFFFFFFFu));
    QCOMPARE(t.count_since_maint(), quint32(70005));
  }

  void emulated_tool_fastens_on_its_timer() {
    Rig rig;
    SimTool& t = rig.tool(ToolFaults{}, ToolTiming{.fasten_secs = 2});
    rig.settle();
    QCOMPARE(t.total_count(), quint32(0));
    rig.advance(2.01);
    QCOMPARE(t.total_count(), quint32(1));
    rig.advance(4.01);  // one a step at most: due again after this one
    QCOMPARE(t.total_count(), quint32(2));
    QCOMPARE(toolsim::mismatched_answer_id(CMSG_C_READ), CMSG_AUTHEN);
    QCOMPARE(toolsim::mismatched_answer_id(CMSG_AUTHEN), CMSG_C_READ);
  }

  // What a tool answers never changes what is sent next, to it or to another tool.
  void answer_does_not_leak_into_later_requests_data() {
    QTest::addColumn<int>("kind");  // 0 task, 1 run, 2 measurement
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("task argument") << 0 << QByteArray::fromHex("0205");
    QTest::newRow("run id") << 1 << QByteArray::fromHex("00010002000300000004050000000600");
    QTest::newRow("measurement error") << 2 << QByteArray::fromHex("140220038813000094130000340804");
  }
  void answer_does_not_leak_into_later_requests() {
    QFETCH(int, kind);
    QFETCH(QByteArray, answer);
    Rig rig;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    // The emulator is silenced so that the test can send an answer whose fields differ from those
    // of the request.
    t.faults.never_answer = true;
    auto request = [&] {
      if (kind == 0) c->start_tool_cali_task(CALI_LEVER_FULL);
      // The arguments are all different, so a field overwritten by the answer, or a swapped pair,
      // would change the bytes of the second request.
      if (kind == 1) c->start_tool_cali_proc(0, 1, 2, 3, 4, 5, 6);
      if (kind == 2) c->conf_tool_cali_meas(2, 800, 5000, 5012, 2100);
    };
    request();
    QVERIFY(rig.pump([&] { return t.received.size() == 5; }));
    const QByteArray first = t.received.last();
    t.send_raw(make_ccmd(CMSG_CALI, answer));
    QVERIFY(rig.pump([&] { return rig.queue_size(c) == 0; }));
    request();
    QVERIFY(rig.pump([&] { return t.received.size() == 6; }));
    // Same call, same arguments, same bytes. A request template altered by the answer in between
    // would make the two frames differ.
    QCOMPARE(t.received.last(), first);
  }

  void factory_reset_and_closing_calibration_mode() {
    Rig rig;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    // Both requests are queued at once. The second is sent only after the first has been answered,
    // which fixes the order of the two calls below.
    c->factory_reset();
    c->close_cali_mode();
    QVERIFY(rig.pump([&] { return rig.worker.count(QStringLiteral("close_cali_mode")) == 1; }));
    // Index 4 skips the four calls of the admission.
    QCOMPARE(rig.worker.since(4), QStringList({"on_tool_conn_factory_reset", "close_cali_mode"}));
    QCOMPARE(t.resets, 1);
    QCOMPARE(t.received[4], QByteArray::fromHex("3b2c150a00160001000000000000009d"));
    QVERIFY(!c->cali_mode_on);
    QVERIFY(!t.cali_mode);
    // Apart from its argument, 63 instead of 01, this is the frame that opened the mode. The
    // checksum follows: the sum is 0x11c, of which the low byte 1c is sent.
    QCOMPARE(rig.log.count(QStringLiteral("[關閉校正模式] SEND(8):\n[3b,2c,50,02,00,63,00,1c]")), 1);
  }

  void same_serial_number_warns_and_keeps_both_data() {
    QTest::addColumn<bool>("older_answers_last");
    QTest::newRow("older identified first") << false;
    QTest::newRow("newer identified first") << true;
  }
  void same_serial_number_warns_and_keeps_both() {
    QFETCH(bool, older_answers_last);
    Rig rig;
    // Answers delayed by 0.3 s let the tool that connected first be identified last.
    SimTool& a = rig.tool(ToolFaults{.answer_delay = older_answers_last ? 0.3 : 0.0});
    // The first tool must be registered before the second connects, so that conn_of(0) is the
    // older connection in both rows.
    QVERIFY(rig.pump([&] { return rig.mngr->conns.size() == 1; }));
    if (!older_answers_last) QVERIFY(rig.admit(a));
    toolsim::ToolProfile p = a.profile;
    SimTool& b = rig.sim->add_tool(p);
    rig.sim->connect_tool(b);
    QVERIFY(rig.admit(b));
    if (older_answers_last) {
      QVERIFY(rig.pump([&] { return rig.worker.count(QStringLiteral("update_tool_conn_vers")) == 1; }));
      QCOMPARE(rig.worker.admitted.back()->cid, rig.conn_of(1)->cid);
      // Each answer starts the next request and with it a new delay of 0.3 s, so the time has to
      // pass in several steps; one long jump would cover a single delay.
      for (int i = 0; i < 10; ++i) rig.advance(0.2);
      QCOMPARE(rig.worker.count(QStringLiteral("update_tool_conn_vers")), 2);
    }
    // Which connection is called old depends on the order of connecting, not on which serial
    // number was read first, so both rows expect the same text.
    QVERIFY2(rig.log.count(QStringLiteral("舊連線 %1 與 新連線 %2 sn '%3' 相同")
                               .arg(rig.conn_of(0)->cid, rig.conn_of(1)->cid, p.sn)) == 1,
             qPrintable(rig.log.dump()));
    QCOMPARE(rig.serv->pool.size(), 2);
  }

  // Keys a write leaves out are the tool's own, never those of the tool
  // written before it; without a read of its own the whole spec is needed.
  void spec_write_fills_missing_keys_from_this_tools_read() {
    Rig rig;
    SimTool& a = rig.tool();
    const ToolConnPtr ca = rig.admit(a);
    QVERIFY(ca);
    SimTool& b = rig.tool();
    const ToolConnPtr cb = rig.admit(b);
    QVERIFY(cb);
    QVERIFY(a.profile.sn != b.profile.sn);
    // The map read from a tool holds more than can be written, calibration data among it. Only the
    // keys of the writable layout are compared.
    const QStringList spec_keys = MemData(tool_mdata::Spec_fldd()).keys();
    auto spec_part = [&](const MdMap& m) {
      MdMap out;
      for (const QString& k : spec_keys) out.insert(k, m.value(k));
      return out;
    };
    MdMap full_a = spec_part(*ca->spec);
    full_a.insert(QStringLiteral("Max_Torque"), 999);
    ca->update_tool_specinfo(full_a);
    QVERIFY(rig.pump([&] { return rig.worker.count(QStringLiteral("on_tool_conn_spec_update")) == 1; }));
    // Taken before the write, so it shows the second tool's own values and nothing of the map just
    // written to the first.
    const MdMap b_read = spec_part(*cb->spec);
    cb->update_tool_specinfo({{QStringLiteral("Max_Torque"), 555}});
    QVERIFY(rig.pump([&] { return rig.worker.count(QStringLiteral("on_tool_conn_spec_update")) == 2; }));
    MdMap want = b_read;
    want.insert(QStringLiteral("Max_Torque"), 555);
    MemData written(tool_mdata::Spec_fldd());
    // Decoded from the emulated tool's memory, not from the connection's copy, so this checks what
    // was really sent.
    written.loads(b.block2);
    QCOMPARE(written.to_map(), want);
    QCOMPARE(written.to_map().value("Tool_SN").toText(), b.profile.sn);

    // A read in flight leaves nothing to fill from: a partial map queues nothing.
    b.faults.never_answer = true;
    cb->request_tool_specinfo();
    QVERIFY_THROWS_EXCEPTION(MdError, cb->update_tool_specinfo({{QStringLiteral("Max_Torque"), 556}}));
    // The one entry is the read still waiting for its answer. The refused write threw before it
    // queued anything.
    QCOMPARE(rig.queue_size(cb), 1);
    // A complete map needs nothing filled in, so it is accepted even while the read is in flight.
    cb->update_tool_specinfo(want);
    QCOMPARE(rig.queue_size(cb), 2);
  }

  // A tool whose socket fails on sending is dropped at once; the pump still
  // sends the other tools' requests in the same cycle.
  void send_failure_drops_only_that_tool() {
#ifdef _WIN32
    QSKIP("half-closing a socket is shown with POSIX shutdown()");
#else
    Rig rig;
    SimTool& a = rig.tool();
    const ToolConnPtr ca = rig.admit(a);
    QVERIFY(ca);
    SimTool& b = rig.tool();
    const ToolConnPtr cb = rig.admit(b);
    QVERIFY(cb);
    QCOMPARE(rig.conn_of(0), ca);  // the failing tool comes first in the pump
    // Closing only the sending half makes the next send on this socket fail, so the fault shows up
    // when the pump sends.
    QCOMPARE(::shutdown(int(ca->sock->handle()), SHUT_WR), 0);
    ca->request_tool_mtinfo();
    cb->request_tool_mtinfo();
    const qsizetype from = rig.worker.calls.size();
    rig.clk.advance(1e-6);
    // A single pass of the server without a step of the emulator: the failed send, the removal and
    // the other tool's request all have to happen within it.
    rig.serv->select(0);
    QCOMPARE(rig.worker.since(from), QStringList({"remove_tool_conn"}));
    QCOMPARE(rig.log.count(QStringLiteral("[請求維護參數(ID6_Mt)] 傳送失敗強制斷線")), 1);
    QCOMPARE(rig.mngr->conns.size(), size_t(1));
    const ConnReg* rb = rig.mngr->find_reg(cb->cid);
    QVERIFY(rb && !rb->comm_queue.empty());
    // The request was sent and awaits its answer, which cannot be there yet because the emulator
    // has not run.
    QVERIFY(rb->comm_queue.front().waiting == CommWait::Sent);
    // Two counter reports came from the admissions; the third belongs to the tool that was not
    // dropped.
    QVERIFY(rig.pump([&] { return rig.worker.count(QStringLiteral("update_tool_conn_mtcnt")) == 3; }));
    QVERIFY(rig.serv->is_open());
#endif
  }

  void measurement_configuration_then_result() {
    Rig rig;
    SimTool& t = rig.tool(ToolFaults{.fail_task = 4});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    c->conf_tool_cali_meas(2, 800, 5000, 5012, 2100);
    QVERIFY(rig.pump([&] { return rig.worker.count(QStringLiteral("on_tool_conn_meas_conf")) == 1; }));
    // The configuration is answered first and only starts the wait; the measurement's result, here
    // error 4, arrives afterwards as a separate message.
    QCOMPARE(c->wait_task, std::optional<int>(CALI_MEAS));
    rig.advance(0.2);
    QCOMPARE(rig.worker.since(0, {QStringLiteral("finish_cali_task")}), QStringList({"finish_cali_task 20 4 none"}));
  }

  // The emulator's calibration paths: an error code per task (also one the
  // PC has no text for), a result that never comes, an error at a chosen run.
  void emulated_task_results_data() {
    QTest::addColumn<int>("calid");
    QTest::addColumn<CodeMap>("task_err");
    QTest::addColumn<IdSet>("drop");
    QTest::addColumn<double>("wait");
    QTest::addColumn<QString>("want");
    QTest::newRow("lever 30") << CALI_LEVER_FULL << CodeMap{{CALI_LEVER_FULL, 30}} << IdSet{} << 0.31
                              << "finish_cali_task 2 30 none";
    QTest::newRow("other task unaffected")
        << CALI_LEVER_LOOSEN << CodeMap{{CALI_LEVER_FULL, 30}} << IdSet{} << 0.31 << "finish_cali_task 3 0 none";
    QTest::newRow("PWM 8") << CALI_PWM << CodeMap{{CALI_PWM, 8}} << IdSet{} << 1.01 << "finish_cali_task 6 8 none";
    // The emulator drops the result, so the wait is the PC's own time-out and the code is the
    // watchdog's 255, not one from the tool.
    QTest::newRow("lever dropped") << CALI_LEVER_FULL << CodeMap{} << IdSet{CALI_LEVER_FULL}
                                   << SECS_CALI_TASK_TIMEOUT + 0.01 << "finish_cali_task 2 255 none";
  }
  void emulated_task_results() {
    QFETCH(int, calid);
    QFETCH(CodeMap, task_err);
    QFETCH(IdSet, drop);
    QFETCH(double, wait);
    QFETCH(QString, want);
    Rig rig;
    SimTool& t = rig.tool(ToolFaults{.task_err = task_err, .drop_results = drop});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    c->start_tool_cali_task(calid);
    rig.settle();
    rig.advance(wait);
    QCOMPARE(rig.worker.since(0, {QStringLiteral("finish_cali_task")}), QStringList{want});
  }

  void emulated_run_error_at_a_chosen_run() {
    Rig rig;
    // The map leads from the number of the run to its error code: run 2 fails with 5. The failed
    // run is still counted, and run 3 ends the series with error 0.
    SimTool& t = rig.tool(ToolFaults{.run_err = {{2, 5}}}, ToolTiming{.run_secs = 1.0});
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    const qsizetype from = rig.worker.calls.size();
    c->start_tool_cali_proc(3, 360, 800, 5000, 0, 0, 0);
    rig.settle();
    for (int run = 0; run < 3; ++run) rig.advance(1.01);
    QCOMPARE(rig.worker.since(from, {QStringLiteral("count_cali_proc"), QStringLiteral("finish_cali_task")}),
             (QStringList{"count_cali_proc 21 0 1801", "count_cali_proc 21 5 1802", "finish_cali_task 21 0 1803"}));
  }

  // A torque point taken by the tool is in its system block at once, so the
  // PC's next read shows the recomputed pair; one it refuses changes nothing.
  void emulated_point_recomputes_the_table_data() {
    QTest::addColumn<int>("cali_no");
    QTest::addColumn<int>("adc");
    QTest::addColumn<int>("err");
    QTest::newRow("point 3") << 3 << 2100 << 0;
    QTest::newRow("point 5 refused") << 5 << 2100 << 4;
    // One above the highest reading the tool accepts, and refused with a different code than the
    // wrong point number above.
    QTest::newRow("ADC above 4080") << 1 << 4081 << 1;
  }
  void emulated_point_recomputes_the_table() {
    QFETCH(int, cali_no);
    QFETCH(int, adc);
    QFETCH(int, err);
    Rig rig;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    const MdMap before = *c->spec;
    c->conf_tool_cali_meas(cali_no, 800, 5000, 5012, adc);
    QVERIFY(rig.pump([&] { return rig.worker.count(QStringLiteral("on_tool_conn_meas_conf")) == 1; }));
    c->request_tool_specinfo();
    // This wait works because a read in flight leaves c->spec empty; the value is back only when
    // the tool has answered.
    QVERIFY(rig.pump([&] { return c->spec.has_value(); }));
    // Point 5 has no entry in the table, so the refused row looks at point 4 instead. The pair
    // there must be unchanged.
    const int no = std::clamp(cali_no, 1, 4);
    const QString tor_key = toolsim::meas_tor_key(no), adc_key = toolsim::meas_adc_key(no);
    QCOMPARE(c->spec->value(tor_key).toInt(), err ? before.value(tor_key).toInt() : 5012);
    QCOMPARE(c->spec->value(adc_key).toInt(), err ? before.value(adc_key).toInt() : qint64(adc));
    // The configuration is confirmed even for a point the tool refuses; the refusal arrives only
    // with the result that follows.
    rig.advance(0.2);
    QCOMPARE(rig.worker.since(0, {QStringLiteral("finish_cali_task")}),
             QStringList{QStringLiteral("finish_cali_task 20 %1 none").arg(err)});
  }

  void emulator_option_texts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("size");
    QTest::newRow("two pairs") << "2=30,6=8" << true << 2;
    QTest::newRow("blanks") << " 2 = 30 " << true << 1;
    QTest::newRow("code above 255") << "2=256" << false << 0;
    QTest::newRow("no code") << "2" << false << 0;
    // An empty text is refused; it does not count as an empty map.
    QTest::newRow("empty") << "" << false << 0;
  }
  void emulator_option_texts() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, size);
    const auto m = toolsim::code_map_from_text(text);
    QCOMPARE(m.has_value(), ok);
    if (ok) QCOMPARE(int(m->size()), size);
    QCOMPARE(toolsim::id_set_from_text(QStringLiteral("2,6")), (std::optional<std::set<int>>{{2, 6}}));
    QVERIFY(!toolsim::id_set_from_text(QStringLiteral("2,x")));
  }
};
VANTOR_TEST(TestToolConn)

namespace {

// The log text written for one connection (its tag in the line).
qsizetype log_bytes(const LogLines& log, const QString& cid, qsizetype from = 0) {
  qsizetype n = 0;
  // Counts characters of the lines that name the connection. The start index leaves out the
  // records of the admission.
  for (qsizetype i = from; i < log.lines->size(); ++i)
    if (log.lines->at(i).contains(cid)) n += log.lines->at(i).size();
  return n;
}

}  // namespace

// What a hostile peer costs: work and log grow with the bytes it sends, not
// with the bytes kept, its log is bounded per second, and the other tools go on.
class TestToolLinkBounds : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void big_keepalive_is_echoed_and_logged_cut() {
    Rig rig;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    const QByteArray frame = toolreq(TOOLREQ_KEEPALIVE, QByteArray(32 * 1024, '\x5a'));
    const qsizetype from = rig.log.lines->size();
    const long long in_before = t.frames_in;
    t.send_raw(frame);
    // A frame of 32 KB may cross the loopback in many pieces, so this pump gets more cycles than
    // usual.
    QVERIFY(rig.pump([&] { return t.frames_in > in_before; }, 2000));
    QCOMPARE(t.received.last(), frame);  // echoed whole
    const QStringList recv = rig.log.lines->mid(from).filter(QStringLiteral("RECV(%1)").arg(frame.size()));
    QCOMPARE(recv.size(), 1);
    // The record keeps the first SZB_LOG_HEX_MAX bytes and states how many it left out.
    QVERIFY2(recv[0].endsWith(QStringLiteral(" ...(略去 %1 bytes)]").arg(frame.size() - SZB_LOG_HEX_MAX)),
             qPrintable(recv[0].right(60)));
    // Every record of the join and the echo together: far less than the
    // 3 characters per byte of one full hex dump.
    QVERIFY2(log_bytes(rig.log, c->cid, from) < 20 * 1024,
             qPrintable(QString::number(log_bytes(rig.log, c->cid, from))));
  }

  void trickled_frame_costs_its_bytes_once() {
    Rig rig;
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    // 24 KB of a frame that claims 64 KB, 120 bytes at a time, 50 ms apart.
    const QByteArray part = toolreq(TOOLREQ_KEEPALIVE, QByteArray(0xffff - 7, '\x11')).left(24 * 1024);
    const qsizetype from = rig.log.lines->size();
    // 24576 bytes in pieces of 120 make 205 sends, the last one of 96 bytes.
    for (qsizetype at = 0; at < part.size(); at += 120) {
      t.send_raw(part.mid(at, 120));
      // Waiting until each piece has been joined keeps two of them from arriving in one read. The
      // minimum is for the last, shorter piece.
      QVERIFY(rig.pump([&] { return c->frag && c->frag->data.size() >= std::min(at + 120, part.size()); }));
      rig.clk.advance(0.05);
    }
    QCOMPARE(c->frag->data, part);
    // Linear: about three log characters per byte received (the hex of each
    // new piece once) and a few short lines per read, never the tail again.
    const qsizetype logged = log_bytes(rig.log, c->cid, from);
    // The limit is 8 x 24576 = 196608 characters. Dumping the kept bytes again at every read would
    // mean about 2.5 million bytes of data and go far beyond it.
    QVERIFY2(logged < 8 * part.size(), qPrintable(QString::number(logged)));
    QCOMPARE(rig.log.count(QStringLiteral("記錄過多")), 0);  // under the bound: nothing dropped
    QVERIFY(rig.log.matching(QStringLiteral("不完整封包 (%1 bytes)").arg(part.size())).size() == 1);
  }

  void log_of_one_connection_is_bounded_per_second() {
    Rig rig;
    SimTool& bad = rig.tool();
    SimTool& good = rig.tool();
    const ToolConnPtr cb = rig.admit(bad);
    const ToolConnPtr cg = rig.admit(good);
    QVERIFY(cb && cg);
    // The limit is counted per second of the clock, so what the admissions logged must not use up
    // part of the second under test.
    rig.clk.advance(1.0);  // a fresh second for both
    const qsizetype from = rig.log.lines->size();
    // Garbage in many reads within one second of the clock.
    QByteArray junk(4000, '\0');
    // The bytes run from 0x40 to 0x71 and so never contain the preamble 3b 2c; no part of the junk
    // can be taken for the start of a frame.
    for (qsizetype i = 0; i < junk.size(); ++i) junk[i] = char(0x40 + i % 50);
    for (int i = 0; i < 60; ++i) {
      bad.send_raw(junk);
      // Sixty times two cycles move the clock by 120 us, so all the reads fall into the same
      // second.
      rig.settle(2);
    }
    QStringList bad_lines = rig.log.lines->mid(from).filter(cb->cid);
    // The first drop is said at once, in one line beside the records kept.
    QCOMPARE(bad_lines.filter(QStringLiteral("記錄受限: 本秒其餘記錄略過")).size(), 1);
    // The notice comes on top of the permitted records, so it is taken out before they are
    // counted.
    bad_lines.removeIf([](const QString& l) { return l.contains(QStringLiteral("記錄受限")); });
    QVERIFY2(bad_lines.size() <= LOG_RECS_PER_SEC_MAX, qPrintable(QString::number(bad_lines.size())));
    // (LogLines puts the level name, up to 9 characters, before each record.)
    QVERIFY(log_bytes(rig.log, cb->cid, from) <= SZB_LOG_PER_SEC_MAX + 9 * LOG_RECS_PER_SEC_MAX);
    // The other tool's echo and its records are not held back.
    const long long before = good.frames_in;
    good.send_keepalive(rig.sim->now());
    QVERIFY(rig.pump([&] { return good.frames_in > before; }));
    QVERIFY(!rig.log.lines->mid(from).filter(cg->cid).filter(QStringLiteral("[keepalive] SEND")).isEmpty());
    // The next second: one line says how many were dropped.
    rig.clk.advance(1.0);
    // A new second alone logs nothing; the summary is written when the connection next has
    // something to record.
    bad.send_raw(junk);
    QVERIFY(rig.pump([&] { return rig.log.count(QStringLiteral("記錄過多")) == 1; }));
    const QString dropped = rig.log.matching(QStringLiteral("記錄過多")).first();
    QVERIFY2(dropped.contains(cb->cid), qPrintable(dropped));
    static const QRegularExpression count(QStringLiteral("略過 (\\d+) 筆記錄"));
    const auto m = count.match(dropped);
    QVERIFY2(m.hasMatch() && m.captured(1).toInt() > 0, qPrintable(dropped));
    QVERIFY(rig.serv->pool.contains(cb->cid));  // garbage alone does not close it
  }

  void hugelen_then_keepalive_leaves_others_alone() {
    Rig rig;
    SimTool& bad = rig.tool();
    SimTool& good = rig.tool();
    QVERIFY(rig.admit(bad) && rig.admit(good));
    // A bare header that claims 0xffff = 65535 body bytes, so 65541 bytes make the frame complete.
    // The keep-alive sent next is taken for its body, and its final byte for a checksum, which
    // does not fit.
    bad.send_raw(QByteArray::fromHex("3b2c0bffff"));
    bad.send_raw(toolreq(TOOLREQ_KEEPALIVE, QByteArray(0xffff - 7, '\x01')));
    // The good tool's keep-alives go round while the bad stream is handled.
    int echoes = 0;
    for (int i = 0; i < 20; ++i) {
      const long long before = good.frames_in;
      good.send_keepalive(rig.sim->now());
      QVERIFY(rig.pump([&] { return good.frames_in > before; }));
      ++echoes;
      // Twenty rounds add up to 4 s, but no single jump is long enough to make the link give up on
      // the unfinished frame.
      rig.advance(0.2);  // the bad stream keeps joining (gaps under 1 s)
    }
    QCOMPARE(echoes, 20);
    // Exactly one error: the false frame is judged once, when it is complete, and the swallowed
    // keep-alive is not parsed again.
    QVERIFY(rig.pump([&] { return rig.log.count(QStringLiteral("CRC 錯誤")) == 1; }, 2000));
  }
};
VANTOR_TEST(TestToolLinkBounds)
#include "test_tool_conn.moc"

/*
 * Checks how Dumper builds a line and which logger receives it, and how the peek functions print.
 * In most tests a CaptureLog supplies the logger, a Dumper puts its prefix before the message, and
 * the captured lines are compared whole, level label included. The peek tests also capture
 * standard output, to show which of the two routes was taken. The default logger and the peek
 * route are static state shared by the tests, so cleanup() puts both back after each one and the
 * tests do not depend on their order.
 */
#include "base/debug.h"
#include "base/dumper.h"
#include "support/capture.h"
#include "support/testmain.h"

#include <QTest>

#include <stdexcept>

namespace bench {
// Sits in a namespace to show that the prefix is the bare class name, TcpServer without bench::.
class TcpServer : public Dumper {
 public:
  using Dumper::Dumper;
};
}  // namespace bench
// Does not take over the inherited constructors, so it can only be made with defaults and gets its
// logger through set_logr().
class ToolConnManager : public bench::TcpServer {};

class TestDumper : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void cleanup() {
    Dumper::default_logr.reset();
    PeekFrame::use_stdout();
  }

  void prefix_from_most_derived_class() {
    CaptureLog cap(QStringLiteral("derived"));
    // An empty name makes the class name the prefix.
    bench::TcpServer srv({}, cap.logr);
    ToolConnManager mgr;
    mgr.set_logr(cap.logr);
    srv.info(QStringLiteral("listening"));
    mgr.warn(QStringLiteral("full"));
    QCOMPARE(srv.dumps(QStringLiteral("x")), QStringLiteral("TcpServer x"));
    QCOMPARE(mgr.class_name(), QStringLiteral("ToolConnManager"));
    QCOMPARE(cap.lines(), (QStringList{QStringLiteral("   INFO] TcpServer listening"),
                                       QStringLiteral("WARNING] ToolConnManager full")}));
  }

  void explicit_name_and_prefix() {
    CaptureLog cap(QStringLiteral("named"));
    Dumper plain(QStringLiteral("ConnDumper"), cap.logr);
    Dumper tagged(QStringLiteral("ConnDumper"), cap.logr, QStringLiteral("[127.0.0.1:5000]"));
    // Returns the same object rather than a copy, which the address comparison below confirms.
    Dumper& chained = plain.set_prefix(QStringLiteral("P"));
    QCOMPARE(&chained, &plain);
    QCOMPARE(plain.dumps(QStringLiteral("m")), QStringLiteral("P m"));
    QCOMPARE(tagged.dumps(QStringLiteral("m")), QStringLiteral("[127.0.0.1:5000] m"));
    // A given prefix takes the place of the name in the output, while the name itself stays
    // readable.
    QCOMPARE(tagged.name, QStringLiteral("ConnDumper"));
    // Anonymous prefix replaced before any message: the class name never shows.
    bench::TcpServer srv({}, cap.logr);
    srv.set_prefix(QStringLiteral("srv"));
    QCOMPARE(srv.dumps(QStringLiteral("m")), QStringLiteral("srv m"));
  }

  void six_levels() {
    CaptureLog cap(QStringLiteral("levels"));
    const Dumper d(QStringLiteral("D"), cap.logr);
    d.debug(QStringLiteral("1"));
    d.info(QStringLiteral("2"));
    d.warn(QStringLiteral("3"));
    d.error(QStringLiteral("4"));
    d.fatal(QStringLiteral("5"));
    try {
      throw std::runtime_error("lost link");
    } catch (...) {
      // Has to be called inside the catch block, as it reports the exception being handled.
      d.trace(QStringLiteral("6"));
    }
    // Labels are right-aligned to seven characters: INFO gets three blanks, WARNING none, and
    // CRITICAL with eight is not cut. The trace gives two lines, the message at ERROR level and
    // then the exception's type and text.
    QCOMPARE(cap.lines(), (QStringList{QStringLiteral("  DEBUG] D 1"), QStringLiteral("   INFO] D 2"),
                                       QStringLiteral("WARNING] D 3"), QStringLiteral("  ERROR] D 4"),
                                       QStringLiteral("CRITICAL] D 5"), QStringLiteral("  ERROR] D 6"),
                                       QStringLiteral("runtime_error: lost link")}));
  }

  void sinks_bound_at_construction() {
    CaptureLog first(QStringLiteral("first")), second(QStringLiteral("second"));
    Dumper::default_logr = first.logr;
    const Dumper early(QStringLiteral("E"));
    // Changing the default must not move a Dumper that already exists: early keeps the first
    // logger, and only late gets the second.
    Dumper::default_logr = second.logr;
    const Dumper late(QStringLiteral("L"));
    early.info(QStringLiteral("a"));
    late.info(QStringLiteral("b"));
    QCOMPARE(first.lines(), QStringList{QStringLiteral("   INFO] E a")});
    QCOMPARE(second.lines(), QStringList{QStringLiteral("   INFO] L b")});
    // An explicit logger wins over the default.
    Dumper own(QStringLiteral("O"), first.logr);
    own.info(QStringLiteral("c"));
    QCOMPARE(first.lines().size(), 2);
    QCOMPARE(own.logr, first.logr);
  }

  void copied_sinks_with_own_prefix() {
    CaptureLog cap(QStringLiteral("copy"));
    const Dumper server(QStringLiteral("TcpServer"), cap.logr);
    Dumper conn(QStringLiteral("Conn"), get_logger(QStringLiteral("unused-by-test")),
                QStringLiteral("[10.0.0.7:4001]"));
    // Replaces the logger given at construction but leaves the prefix, so the line reaches the
    // server's log under the connection's address.
    conn.use_sinks(server.sinks());
    conn.error(QStringLiteral("reset"));
    QCOMPARE(cap.lines(), QStringList{QStringLiteral("  ERROR] [10.0.0.7:4001] reset")});
    // With no sinks a message is dropped. There is no output to compare; the test only needs the
    // call to return.
    Dumper::Sinks none;
    conn.use_sinks(none);
    conn.info(QStringLiteral("goes nowhere, raises nothing"));
  }

  void peek_before_logger() {
    StdCapture out(stdout);
    peek(1, "a", true, 2.5, QStringLiteral("中"));
    peek();
    peekwarn(QStringLiteral("w"));
    peekerr(7);
    peekerr();
    named_peek(QStringLiteral("tag"))(QStringLiteral("v"), 2);
    named_peek(QStringLiteral("x"), QString())();
    // Values are joined by one blank and booleans print as True or False. Calls without values
    // leave no trailing blank after the marker, and an empty second argument to named_peek drops
    // the colon.
    QCOMPARE(out.text(), QString::fromUtf8("1 a True 2.5 中\n\n!!! WARNING !!! w\n!!! ERROR !!! 7\n!!! ERROR !!!\n"
                                           "tag: v 2\nx\n"));
  }

  void peek_through_logger() {
    CaptureLog cap(QStringLiteral("peek"));
    PeekFrame::use_logr(cap.logr);
    StdCapture out(stdout);
    peek();
    peek(QStringLiteral("v"), 3);
    peekwarn(QStringLiteral("w"));
    peekerr(QStringLiteral("e"), false);
    named_peek(QStringLiteral("tag"))(1);
    QCOMPARE(out.text(), QString());
    // Through a logger the level replaces the "!!! ERROR !!!" marker, and a peek without values
    // still makes a record with an empty message.
    QCOMPARE(cap.lines(),
             (QStringList{QStringLiteral("  DEBUG] "), QStringLiteral("  DEBUG] v 3"), QStringLiteral("WARNING] w"),
                          QStringLiteral("  ERROR] e False"), QStringLiteral("  DEBUG] tag: 1")}));
    // Back to standard output (the in-coding routing), nothing reaches the log.
    PeekFrame::use_stdout();
    StdCapture again(stdout);
    peekerr(QStringLiteral("e"));
    QCOMPARE(again.text(), QStringLiteral("!!! ERROR !!! e\n"));
    // Still the five records from before the switch, so the last peekerr went to standard output
    // alone.
    QCOMPARE(cap.lines().size(), 5);
  }
};
VANTOR_TEST(TestDumper)
#include "test_dumper.moc"

#include "support/testmain.h"
#include "views/peekcon.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QThread>

#include <cstdio>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

ino_t fd_inode(int fd) {
  struct stat st {};
  fstat(fd, &st);
  return st.st_ino;
}

void fill_lines(PeekCon& con, int from, int count) {
  for (int i = from; i < from + count; ++i) con.log(QStringLiteral("line %1\n").arg(i));
}

}  // namespace

class TestPeekCon : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void appends_text_unchanged() {
    PeekCon con;
    QCOMPARE(con.windowTitle(), QStringLiteral("Orvik Output Console"));
    QCOMPARE(con.size(), QSize(1024, 768));
    QCOMPARE(con.output->maximumBlockCount(), 4096);
    con.log(QStringLiteral("a"));
    con.log(QStringLiteral("b\n"));
    QCOMPARE(con.output->document()->firstBlock().text(), QStringLiteral("ab"));
    QCOMPARE(con.output->toPlainText(), QStringLiteral("ab\n"));
  }

  void colours_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("want");
    QTest::newRow("log") << 0 << QString::fromLatin1(COLOR_LOG);
    QTest::newRow("warn") << 1 << QString::fromLatin1(COLOR_WARN);
    QTest::newRow("error") << 2 << QString::fromLatin1(COLOR_ERR);
  }
  void colours() {
    QFETCH(int, kind);
    QFETCH(QString, want);
    PeekCon con;
    con.log(QStringLiteral("plain "));
    const QString msg = QStringLiteral("marked");
    if (kind == 0) con.log(msg);
    else if (kind == 1) con.warn(msg);
    else con.error(msg);
    QTextCursor cur(con.output->document());
    cur.movePosition(QTextCursor::End);
    QCOMPARE(cur.charFormat().foreground().color(), QColor(want));
  }

  // A reader looking at older text keeps their place; a view at the end follows.
  void scroll_rule() {
    PeekCon con(nullptr, 400, 200);
    con.show();
    fill_lines(con, 0, 300);
    QScrollBar* bar = con.output->verticalScrollBar();
    QVERIFY(bar->maximum() > 10);
    QCOMPARE(bar->value(), bar->maximum());

    bar->setValue(5);
    fill_lines(con, 300, 50);
    QCOMPARE(bar->value(), 5);

    con.scroll_to_bottom();
    const int before = bar->maximum();
    fill_lines(con, 350, 50);
    QVERIFY(bar->maximum() > before);
    QCOMPARE(bar->value(), bar->maximum());
  }

  void show_scrolls_to_end() {
    PeekCon con(nullptr, 400, 200);
    con.show();
    fill_lines(con, 0, 200);
    con.output->verticalScrollBar()->setValue(0);
    con.hide();
    fill_lines(con, 200, 20);  // written while hidden
    QCOMPARE(con.output->verticalScrollBar()->value(), 0);
    con.show();
    QScrollBar* bar = con.output->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(con.output->toPlainText().contains(QStringLiteral("line 219\n")));
  }

  void ctrl_f9_empties_the_pane() {
    PeekCon con;
    con.show();
    fill_lines(con, 0, 10);
    QTest::keyClick(con.output, Qt::Key_F9, Qt::ControlModifier);
    QCOMPARE(con.output->toPlainText(), QString());
    con.log(QStringLiteral("after"));
    QCOMPARE(con.output->document()->firstBlock().text(), QStringLiteral("after"));
  }

  void keeps_at_most_4096_paragraphs() {
    PeekCon con;
    fill_lines(con, 0, 5000);
    QTextDocument* doc = con.output->document();
    QVERIFY(doc->blockCount() <= PeekCon::MAX_PARAGRAPHS);
    QVERIFY(!con.output->toPlainText().contains(QStringLiteral("line 0\n")));
    QVERIFY(con.output->toPlainText().contains(QStringLiteral("line 4999\n")));
  }

  // Writes from other threads reach the pane on the GUI thread, in order.
  void writes_from_another_thread_arrive_queued_in_order() {
    PeekCon con;
    QString expected;
    for (int i = 0; i < 200; ++i) expected += QStringLiteral("m%1;").arg(i);
    bool wrong_thread = false;
    QObject::connect(con.console, &ConsoleOutput::signal_output, &con,
                     [&](const QString&) { wrong_thread |= QThread::currentThread() != qApp->thread(); });
    std::unique_ptr<QThread> t(QThread::create([&] {
      for (int i = 0; i < 200; ++i) con.console->write(QStringLiteral("m%1;").arg(i));
    }));
    t->start();
    QVERIFY(t->wait(10000));
    QTRY_COMPARE(con.output->toPlainText(), expected);
    QVERIFY(!wrong_thread);
  }

  // stdio, iostreams and raw write(2) on both descriptors arrive in the order written.
  void captures_descriptors_in_order() {
    PeekCon con;
    const ino_t out_before = fd_inode(STDOUT_FILENO);
    const ino_t err_before = fd_inode(STDERR_FILENO);
    const bool started = con.console->start_capture();
    const bool capturing = con.console->capturing();
    std::printf("one\n");
    const char two[] = "two\n";
    ssize_t wrote = ::write(STDERR_FILENO, two, sizeof two - 1);
    std::cout << "three\n";
    std::fprintf(stderr, "four ünï\n");
    const char five[] = "five\n";
    wrote += ::write(STDOUT_FILENO, five, sizeof five - 1);
    con.console->stop_capture();
    QVERIFY(started);
    QVERIFY(capturing);
    QCOMPARE(wrote, ssize_t(sizeof two - 1 + sizeof five - 1));
    QVERIFY(!con.console->capturing());
    QCOMPARE(fd_inode(STDOUT_FILENO), out_before);
    QCOMPARE(fd_inode(STDERR_FILENO), err_before);
    QTRY_COMPARE(con.output->toPlainText(), QStringLiteral("one\ntwo\nthree\nfour ünï\nfive\n"));
  }

  void capture_restarts_and_stop_is_idempotent() {
    PeekCon con;
    con.console->stop_capture();  // never started
    for (int round = 0; round < 3; ++round) {
      const bool started = con.console->start_capture();
      std::printf("round %d\n", round);
      con.console->stop_capture();
      con.console->stop_capture();
      QVERIFY(started);
    }
    QTRY_COMPARE(con.output->toPlainText(), QStringLiteral("round 0\nround 1\nround 2\n"));
  }

  // Destroying the console while it captures puts the descriptors back.
  void destruction_ends_capture() {
    const ino_t out_before = fd_inode(STDOUT_FILENO);
    {
      PeekCon con;
      QVERIFY(con.console->start_capture());
    }
    QCOMPARE(fd_inode(STDOUT_FILENO), out_before);
  }

  void f9_prints_a_separator_into_the_console() {
    PeekCon con;
    con.show();
    const bool started = con.console->start_capture();
    QTest::keyClick(con.output, Qt::Key_F9);
    con.console->stop_capture();
    QVERIFY(started);
    const QRegularExpression sep(QStringLiteral("^-{40} \\d\\d:\\d\\d:\\d\\d -{40}\n$"));
    QTRY_VERIFY(sep.match(con.output->toPlainText()).hasMatch());
  }
};
VANTOR_TEST(TestPeekCon)
#include "test_peekcon.moc"

#include "support/testmain.h"
#include "views/peekcon.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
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

struct Write {
  QString text;
  QString color;
};

// What the console must end up showing: the same writes put straight into a
// pane with the same bound, one insert each.
void write_straight(QPlainTextEdit& pane, const QList<Write>& writes) {
  QTextCharFormat fmt;
  for (const Write& w : writes) {
    QTextCursor cur(pane.document());
    cur.movePosition(QTextCursor::End);
    fmt.setForeground(QColor(w.color));
    cur.insertText(w.text, fmt);
  }
}

// Every block's text, and every fragment with its colour, in order.
QStringList layout_of(const QTextDocument* doc) {
  QStringList out;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    out << QStringLiteral("|") + b.text();
    for (auto it = b.begin(); !it.atEnd(); ++it)
      out << it.fragment().text() + QStringLiteral(" @") + it.fragment().charFormat().foreground().color().name();
  }
  return out;
}

const QString kColors[] = {QString::fromLatin1(COLOR_LOG), QString::fromLatin1(COLOR_WARN),
                           QString::fromLatin1(COLOR_ERR)};

QList<Write> writes_of(int kind) {
  QList<Write> w;
  const QString log = kColors[0];
  switch (kind) {
    case 0:  // whole lines, more than the pane keeps
      for (int i = 0; i < 5000; ++i) w << Write{QStringLiteral("line %1\n").arg(i), log};
      break;
    case 1:  // lines written in pieces
      for (int i = 0; i < 5000; ++i) w << Write{QStringLiteral("a%1").arg(i), log} << Write{QStringLiteral("b\n"), log};
      break;
    case 2:  // \r at the end of one write and \n at the start of the next are two breaks
      for (int i = 0; i < 2500; ++i)
        w << Write{QStringLiteral("x%1\r").arg(i), log} << Write{QStringLiteral("\ny"), log};
      break;
    case 3:  // \r\n inside a write is one break; a lone \r and U+2029 are one each
      for (int i = 0; i < 3000; ++i)
        w << Write{QStringLiteral("p%1\r\nq\rr").arg(i) + QChar(QChar::ParagraphSeparator), log};
      break;
    case 4:  // colours change from write to write
      for (int i = 0; i < 4500; ++i)
        w << Write{QStringLiteral("c%1 ").arg(i), kColors[i % 3]} << Write{QStringLiteral("\n"), kColors[(i + 1) % 3]};
      break;
    case 5: {  // big writes of many lines, as a pass of log records comes
      for (int k = 0; k < 60; ++k) {
        QString chunk;
        for (int i = 0; i < 100; ++i) chunk += QStringLiteral("rec %1.%2\n").arg(k).arg(i);
        w << Write{chunk, kColors[k % 2]};
      }
      break;
    }
    case 6:  // a few lines, nothing dropped; no line end at the end
      for (int i = 0; i < 10; ++i) w << Write{QStringLiteral("few %1\n").arg(i), kColors[i % 3]};
      w << Write{QStringLiteral("open"), log};
      break;
    case 7:  // exactly the bound
      for (int i = 0; i < PeekCon::MAX_PARAGRAPHS - 1; ++i) w << Write{QStringLiteral("e%1\n").arg(i), log};
      w << Write{QStringLiteral("tail"), log};
      break;
  }
  return w;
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
    QCOMPARE(con.output->toPlainText(), QString());  // hidden: nothing laid out yet
    con.show();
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
    con.show();
    QTextCursor cur(con.output->document());
    cur.movePosition(QTextCursor::End);
    QCOMPARE(cur.charFormat().foreground().color(), QColor(want));
  }

  // A reader looking at older text keeps their place; a view at the end follows.
  void scroll_rule() {
    PeekCon con(nullptr, 400, 200);
    con.show();
    fill_lines(con, 0, 300);
    con.render_held();  // the batch of this frame, now
    QScrollBar* bar = con.output->verticalScrollBar();
    QVERIFY(bar->maximum() > 10);
    QCOMPARE(bar->value(), bar->maximum());

    bar->setValue(5);
    fill_lines(con, 300, 50);
    QTRY_VERIFY(con.held.empty());  // the batch came by itself
    QCOMPARE(bar->value(), 5);

    con.scroll_to_bottom();
    const int before = bar->maximum();
    fill_lines(con, 350, 50);
    QTRY_VERIFY(bar->maximum() > before);
    QCOMPARE(bar->value(), bar->maximum());
  }

  void show_scrolls_to_end() {
    PeekCon con(nullptr, 400, 200);
    con.show();
    fill_lines(con, 0, 200);
    con.render_held();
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
    QVERIFY(con.held.empty());
    con.log(QStringLiteral("after"));
    QTRY_COMPARE(con.output->document()->firstBlock().text(), QStringLiteral("after"));
  }

  void keeps_at_most_4096_paragraphs() {
    PeekCon con;
    fill_lines(con, 0, 5000);
    QVERIFY(con.held.paragraphs() <= PeekCon::MAX_PARAGRAPHS);  // held by the same bound
    con.show();
    QTextDocument* doc = con.output->document();
    QVERIFY(doc->blockCount() <= PeekCon::MAX_PARAGRAPHS);
    QVERIFY(!con.output->toPlainText().contains(QStringLiteral("line 0\n")));
    QVERIFY(con.output->toPlainText().contains(QStringLiteral("line 4999\n")));
  }

  // Writes from other threads reach the pane on the GUI thread, in order.
  void writes_from_another_thread_arrive_queued_in_order() {
    PeekCon con;
    con.show();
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
    con.show();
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
    con.show();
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

  // Written hidden, then shown: exactly what the pane shows had every write
  // gone into it at once (order, the paragraph bound, line ends, colours).
  void hidden_writes_shown_as_written_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("lines") << 0;
    QTest::newRow("pieces") << 1;
    QTest::newRow("cr then lf") << 2;
    QTest::newRow("crlf, cr, u2029") << 3;
    QTest::newRow("colours") << 4;
    QTest::newRow("big writes") << 5;
    QTest::newRow("few") << 6;
    QTest::newRow("at the bound") << 7;
  }
  void hidden_writes_shown_as_written() {
    QFETCH(int, kind);
    const QList<Write> writes = writes_of(kind);
    PeekCon con;
    for (const Write& w : writes) con.log(w.text, w.color);
    QCOMPARE(con.output->toPlainText(), QString());
    con.show();
    QPlainTextEdit want;
    want.setMaximumBlockCount(PeekCon::MAX_PARAGRAPHS);
    write_straight(want, writes);
    QCOMPARE(con.output->toPlainText(), want.toPlainText());
    QCOMPARE(layout_of(con.output->document()), layout_of(want.document()));
  }

  // Text shown earlier, then more written hidden than the pane keeps, or
  // less: the pane ends as if nothing had been held.
  void hidden_writes_after_shown_text_data() {
    QTest::addColumn<int>("hidden_lines");
    QTest::newRow("less than the bound") << 500;
    QTest::newRow("more than the bound") << 4500;
  }
  void hidden_writes_after_shown_text() {
    QFETCH(int, hidden_lines);
    QList<Write> writes;
    for (int i = 0; i < 3000; ++i) writes << Write{QStringLiteral("shown %1\n").arg(i), kColors[1]};
    writes << Write{QStringLiteral("open "), kColors[0]};
    QList<Write> later;
    for (int i = 0; i < hidden_lines; ++i) later << Write{QStringLiteral("hid %1\n").arg(i), kColors[2]};
    PeekCon con;
    con.show();
    for (const Write& w : writes) con.log(w.text, w.color);
    con.render_held();
    con.hide();
    for (const Write& w : later) con.log(w.text, w.color);
    con.show();
    QPlainTextEdit want;
    want.setMaximumBlockCount(PeekCon::MAX_PARAGRAPHS);
    write_straight(want, writes + later);
    QCOMPARE(layout_of(con.output->document()), layout_of(want.document()));
  }

  // Hidden: no layout at all; shown: one change of the document for all that
  // was held; visible: one change per batch, not one per write.
  void lays_out_in_batches() {
    PeekCon con(nullptr, 400, 200);
    int changes = 0;
    connect(con.output->document(), &QTextDocument::contentsChange, &con, [&changes] { ++changes; });
    fill_lines(con, 0, 1000);
    QCOMPARE(changes, 0);
    con.show();
    QCOMPARE(changes, 1);
    fill_lines(con, 1000, 200);
    QCOMPARE(changes, 1);  // not yet: the frame's batch comes later
    QTRY_VERIFY(con.held.empty());
    QCOMPARE(changes, 2);
    QVERIFY(con.output->toPlainText().endsWith(QStringLiteral("line 1199\n")));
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

// The capability study dialog against an emulated tool run by a manual
// clock: a row per result as it arrives with the focus on its reading, a
// missing reading marked and typed afterwards, readings typed one after the
// other with Enter, a refused reading kept on
// screen and marked, the figures and verdict, the buttons by the study's
// state, a setup refused, and the certificate written with its header.

#include "i18n/lang.h"
#include "support/pdftext.h"
#include "support/studyrig.h"
#include "support/testmain.h"
#include "views/capbox.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace quality;

namespace {

CapStudySetup defaults() {
  CapStudySetup s;
  s.target = QStringLiteral("5");
  s.tol_pct = QStringLiteral("5");
  s.runs = 6;
  s.speed = QStringLiteral("800");
  s.rev_ang = QStringLiteral("360");
  return s;
}

// The reading cell of `row` typed as the operator types it.
void type_reading(CapBox& box, int row, const QString& text) { box.tbCapRuns->item(row, 3)->setText(text); }

struct Bench {
  StudyRig rig;
  QWidget win;
  CapBox box{&win, &rig.study};
  toolsim::SimTool* t = nullptr;
  ToolConnPtr c;
  QStringList told;
  Bench() {
    t = &rig.tool_add();
    c = rig.admit(*t);
    box.tell = [this](bool, const QString& text) { told << text; };
    box.header_of = [] {
      records::CertHeader h;
      h.report_no = QStringLiteral("BENCH7-000044");
      h.operator_name = QStringLiteral("Lin Mei");
      return h;
    };
    records::ToolIdentity id;
    id.sn = t->profile.sn;
    id.model = t->profile.model;
    box.open_for(c, id, defaults(), {});
  }
};

}  // namespace

class TestCapBox : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }

  void rows_follow_the_results() {
    Bench b;
    QVERIFY(b.c);
    QCOMPARE(b.box.leCapRuns->text(), QStringLiteral("6"));
    QVERIFY(b.box.btnCapStart->isEnabled());
    QVERIFY(!b.box.btnCapStop->isEnabled());
    b.box.btnCapStart->click();
    QVERIFY(b.rig.study.running());
    QVERIFY(b.box.btnCapStop->isEnabled());
    QVERIFY(!b.box.btnCapStart->isEnabled());
    QVERIFY(b.box.leCapTarget->isReadOnly());
    b.rig.settle();
    const char* const typed[] = {"5.01", "", "4.99", "5.02", "4.98", "5.00"};
    for (int run = 0; run < 6; ++run) {
      b.rig.advance(1.01);
      QCOMPARE(b.box.tbCapRuns->rowCount(), run + 1);
      // The focus is on the reading of the run that just ended.
      QCOMPARE(b.box.tbCapRuns->currentRow(), run);
      QCOMPARE(b.box.tbCapRuns->currentColumn(), 3);
      QVERIFY(!b.box.tbCapRuns->item(run, 2)->text().isEmpty());  // its ADC reading
      type_reading(b.box, run, QString::fromLatin1(typed[run]));
    }
    QCOMPARE(b.rig.study.record().end, CapEnd::Complete);
    QVERIFY(b.box.btnCapPrint->isEnabled());
    // Run 2's reading is missing: marked, and the verdict waits for it.
    QCOMPARE(b.box.tbCapRuns->item(1, 3)->background().color(), QColor(0xff, 0xf0, 0xc0));
    QVERIFY(b.box.lbCapResult->text().contains(fent(QStringLiteral("CAP_VERDICT_INCOMPLETE"))));
    QVERIFY2(b.box.lbCapResult->text().contains(QStringLiteral("1 reading missing")),
             qPrintable(b.box.lbCapResult->text()));
    // A reading that is no torque is refused, stays on screen, marked.
    type_reading(b.box, 1, QStringLiteral("5,01"));
    QCOMPARE(b.box.tbCapRuns->item(1, 3)->text(), QStringLiteral("5,01"));
    QCOMPARE(b.box.tbCapRuns->item(1, 3)->background().color(), QColor(0xff, 0xd0, 0xd0));
    QVERIFY(!b.rig.study.record().runs[1].reading_milli);
    type_reading(b.box, 1, QStringLiteral("5.01"));
    QCOMPARE(b.rig.study.record().runs[1].reading, QStringLiteral("5.01"));
    QCOMPARE(b.box.tbCapRuns->item(1, 3)->background().color(), QColor(Qt::white));
    const CapStats st = b.rig.study.stats();
    QCOMPARE(int(st.verdict), int(CapVerdict::Pass));
    QVERIFY2(b.box.lbCapResult->text().contains(QStringLiteral("Cmk: ") + cap_index_text(st.cmk)),
             qPrintable(b.box.lbCapResult->text()));
    QVERIFY(b.box.lbCapResult->text().contains(fent(QStringLiteral("CAP_VERDICT_PASS"))));

    // The certificate, with the header as it is at printing.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cap.pdf"));
    QString suggested;
    b.box.pdf_dir = dir.path();
    b.box.choose_pdf_path = [&](const QString& s) {
      suggested = s;
      return path;
    };
    b.box.btnCapPrint->click();
    QVERIFY(suggested.startsWith(dir.path()));
    QVERIFY(suggested.contains(b.t->profile.sn));
    QCOMPARE(b.told.size(), 1);
    QVERIFY(b.told[0].startsWith(QStringLiteral("Capability certificate saved")));
    const PdfToolRun text = pdf_text(path);
    QVERIFY2(text.ok, qPrintable(text.error));
    const QString layer = squeezed(text.out);
    for (const QString& w : {QStringLiteral("BENCH7-000044"), b.t->profile.sn, QStringLiteral("5.01"),
                             cap_index_text(st.cm), squeezed(fent(QStringLiteral("CAP_VERDICT_PASS")))})
      QVERIFY2(layer.contains(w), qPrintable(w));
  }

  // The stop button ends the study incomplete; the table keeps its rows.
  void stopped() {
    Bench b;
    b.box.btnCapStart->click();
    b.rig.settle();
    b.rig.advance(1.01);
    b.box.btnCapStop->click();
    QCOMPARE(b.rig.study.record().end, CapEnd::Stopped);
    QCOMPARE(b.box.tbCapRuns->rowCount(), 1);
    QVERIFY(b.box.btnCapStart->isEnabled());
    QVERIFY(b.box.lbCapResult->text().contains(fent(QStringLiteral("CAP_VERDICT_INCOMPLETE"))));
    QVERIFY(b.box.lbCapResult->text().contains(fent(QStringLiteral("CAP_END_STOPPED"))));
  }

  // Runs ended before the meter's readings were typed: each typed and
  // entered with the keyboard lands in its own run, Enter going on to the next.
  void readings_typed_one_after_the_other() {
    Bench b;
    QVERIFY(b.c);
    b.box.btnCapStart->click();
    b.rig.settle();
    for (int run = 0; run < 6; ++run) b.rig.advance(1.01);
    QCOMPARE(b.box.tbCapRuns->rowCount(), 6);
    b.box.show();
    // The current reading cell opens its editor as it becomes current.
    b.box.tbCapRuns->setCurrentCell(0, 3);
    const auto open_editor = [&b]() -> QLineEdit* {
      for (QLineEdit* e : b.box.tbCapRuns->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible()) return e;
      return nullptr;
    };
    const char* const typed[] = {"5.01", "4.98", "5.02"};
    for (int run = 0; run < 3; ++run) {
      QTRY_VERIFY(open_editor());
      QLineEdit* editor = open_editor();
      QTest::keyClicks(editor, QString::fromLatin1(typed[run]));
      QTest::keyClick(editor, Qt::Key_Return);
      QTRY_COMPARE(b.rig.study.record().runs[run].reading, QString::fromLatin1(typed[run]));
      QTRY_COMPARE(b.box.tbCapRuns->currentRow(), run + 1);
    }
    QCOMPARE(b.rig.study.record().runs[0].reading, QStringLiteral("5.01"));
    QCOMPARE(b.rig.study.record().runs[1].reading, QStringLiteral("4.98"));
    QCOMPARE(b.rig.study.record().runs[2].reading, QStringLiteral("5.02"));
    QCOMPARE(b.box.tbCapRuns->currentRow(), 3);
    QCOMPARE(b.box.tbCapRuns->currentColumn(), 3);
  }

  void setup_refused() {
    Bench b;
    b.box.leCapRuns->setText(QStringLiteral("4"));
    b.box.btnCapStart->click();
    QVERIFY(!b.rig.study.running());
    QCOMPARE(b.told.size(), 1);
    QCOMPARE(b.told[0],
             fent(QStringLiteral("CAP_BAD_ENTRY"), {{QStringLiteral("field"), fent(QStringLiteral("CAP_RUNS"))}}));
  }
};

VANTOR_TEST(TestCapBox)
#include "test_capbox.moc"

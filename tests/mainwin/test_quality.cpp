// The capability study from the window: offered at the level that may
// write a spec, started on the selected tool with the window's run entries,
// and the link's run results of that tool going to the study, not to the
// window's own run (no run dialog, no boxes).

#include "i18n/lang.h"
#include "link/tool_ccmd.h"
#include "records/store.h"
#include "support/pdftext.h"
#include "support/testmain.h"
#include "views/calibox.h"
#include "views/capbox.h"
#include "winrig.h"

#include <QAction>
#include <QMenu>
#include <QTableWidget>
#include <QTemporaryDir>

using toolsim::SimTool;

class TestQualityWin : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { current_lang().setup(0); }

  void capability_study_of_the_selected_tool() {
    WinRig rig({}, ToolClock::Link);
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    MainWin& w = *rig.win;
    emit w.spec_menu->aboutToShow();
    QVERIFY(!w.actCapStudy->isEnabled());  // a Producer may not run one
    rig.login(PERM_CONFIG);
    emit w.spec_menu->aboutToShow();
    QVERIFY(w.actCapStudy->isEnabled());
    w.ui->leProcTor->setText(QStringLiteral("5"));
    w.ui->leProcSp->setText(QStringLiteral("800"));
    w.ui->leProcRevAng->setText(QStringLiteral("360"));
    w.actCapStudy->trigger();
    QVERIFY(w.capbox && w.capbox->isVisible());
    QCOMPARE(w.capbox->leCapTarget->text(), QStringLiteral("5"));
    w.capbox->leCapRuns->setText(QStringLiteral("5"));
    w.capbox->btnCapStart->click();
    QVERIFY(w.capstudy->watches(c));
    rig.settle();
    for (int run = 0; run < 5; ++run) {
      rig.advance(0.35);
      w.capbox->tbCapRuns->item(w.capbox->tbCapRuns->rowCount() - 1, 3)->setText(QStringLiteral("5.0%1").arg(run));
    }
    QVERIFY(rig.pump([&] { return w.capstudy->record().end != quality::CapEnd::Running; }));
    QCOMPARE(w.capstudy->record().end, quality::CapEnd::Complete);
    QCOMPARE(int(w.capstudy->record().runs.size()), 5);
    QVERIFY(!w.calibox->isVisible());
    QVERIFY(rig.boxes().isEmpty());
    QCOMPARE(w.model_of(c)->unexpected_results, 0);

    // The study and its readings are in the records store, with its result.
    QVERIFY(w.store);
    const QString sn = w.model_of(c)->ident().serial;
    QString error;
    const auto kept = w.store->latest_study(sn, nullptr, &error);
    QVERIFY2(kept, qPrintable(error));
    QCOMPARE(kept->end, QStringLiteral("complete"));
    QCOMPARE(kept->planned, 5);
    QCOMPARE(kept->n, 5);
    QCOMPARE(kept->runs.size(), 5);
    QCOMPARE(kept->runs[4].reading, QStringLiteral("5.04"));
    QVERIFY(kept->runs[0].adc);
    QVERIFY(kept->mean && std::abs(*kept->mean - 5.02) < 1e-9);
    QVERIFY(kept->cm && kept->cmk);
    QVERIFY(!kept->verdict.isEmpty());
    // Its run is an operation of the history like any calibration run,
    // with every run's reading and the meter's torque typed for it.
    QVERIFY(kept->op_id);
    const records::RecordPage ops = w.store->tool_ops(sn);
    const auto op = std::find_if(ops.rows.cbegin(), ops.rows.cend(),
                                 [&](const records::StoredOp& o) { return o.id == *kept->op_id; });
    QVERIFY(op != ops.rows.cend());
    QCOMPARE(op->e.op, QString::fromLatin1(records::HIST_OP_CALI_RUN));
    QCOMPARE(op->state, QString::fromLatin1(records::OP_STATE_DONE));
    QCOMPARE(op->e.result, QString::fromLatin1(records::HIST_RES_CONFIRMED));
    QCOMPARE(op->e.params["runs"].size(), size_t(5));
    QCOMPARE(op->e.params["runs"][2]["torque"].get<std::string>(), std::string("5.02"));

    // A reading typed afterwards changes the record too.
    w.capbox->tbCapRuns->item(1, 3)->setText(QStringLiteral("5.11"));
    QCOMPARE(w.store->latest_study(sn)->runs[1].reading, QStringLiteral("5.11"));
    QCOMPARE(w.store->latest_study(sn)->id, kept->id);
    // A torque typed in the measurement group afterwards is a point's, not
    // one of the study's runs.
    w.ui->leMeasTor1->setText(QStringLiteral("9.990"));
    const records::RecordPage after = w.store->tool_ops(sn);
    const auto run_op = std::find_if(after.rows.cbegin(), after.rows.cend(),
                                     [&](const records::StoredOp& o) { return o.id == *kept->op_id; });
    QVERIFY(run_op != after.rows.cend());
    QCOMPARE(run_op->e.params["runs"][3]["torque"].get<std::string>(), std::string("5.03"));

    // Each certificate gets the next number of the bench's sequence.
    QTemporaryDir dir;
    const QString bench = w.store->config().bench;
    for (const QString& no : {QStringLiteral("000001"), QStringLiteral("000002")}) {
      const QString pdf = QDir(dir.path()).filePath(no + QStringLiteral(".pdf"));
      QString suggested;
      w.capbox->choose_pdf_path = [pdf, &suggested](const QString& s) {
        suggested = s;
        return pdf;
      };
      w.capbox->btnCapPrint->click();
      // Suggested in the user's reports folder, which is there to be browsed.
      QCOMPARE(QFileInfo(suggested).absolutePath(), QDir(w.user_data_dir()).filePath(QStringLiteral("reports")));
      QVERIFY(QFileInfo(QFileInfo(suggested).absolutePath()).isDir());
      const PdfToolRun text = pdf_text(pdf);
      QVERIFY2(text.ok, qPrintable(text.error));
      QVERIFY2(squeezed(text.out).contains(squeezed(bench + QStringLiteral("-") + no)), qPrintable(text.out));
      QVERIFY(rig.box());
      rig.close_all_boxes();
    }
  }

  // A study whose run cannot be put on record sends nothing and says why.
  void study_not_recorded_sends_nothing() {
    WinRig rig({}, ToolClock::Link);
    SimTool& t = rig.tool();
    const ToolConnPtr c = rig.admit(t);
    QVERIFY(c);
    MainWin& w = *rig.win;
    rig.login(PERM_CONFIG);
    w.ui->leProcTor->setText(QStringLiteral("5"));
    w.ui->leProcSp->setText(QStringLiteral("800"));
    w.ui->leProcRevAng->setText(QStringLiteral("360"));
    emit w.spec_menu->aboutToShow();
    w.actCapStudy->trigger();
    QVERIFY(w.capbox);
    w.capbox->leCapRuns->setText(QStringLiteral("5"));
    rig.settle();
    const qsizetype from = t.received.size();
    w.store.reset();  // the records cannot be written
    w.capbox->btnCapStart->click();
    rig.settle();
    QVERIFY(!w.capstudy->running());
    QVERIFY(bodies_from(t, from, tool_ccmd::CMSG_CALI).isEmpty());
    QVERIFY(rig.box());
    QVERIFY2(rig.box()->msg.contains(QStringLiteral("not sent")), qPrintable(rig.box()->msg));
  }
};

VANTOR_TEST(TestQualityWin)
#include "test_quality.moc"

// The capability study from the window: offered at the level that may
// write a spec, started on the selected tool with the window's run entries,
// and the link's run results of that tool going to the study, not to the
// window's own run (no run dialog, no boxes).

#include "i18n/lang.h"
#include "support/testmain.h"
#include "views/calibox.h"
#include "views/capbox.h"
#include "winrig.h"

#include <QAction>
#include <QMenu>
#include <QTableWidget>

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
  }
};

VANTOR_TEST(TestQualityWin)
#include "test_quality.moc"

// The records menu of the top bar: the service history, the calibration
// report, the capability study and the parameter sets, from the Maintainer
// level up, with the same actions as the spec table's context menu.

#include "mainwin/mainwin.h"
#include "mainwin/rules.h"

#include "i18n/lang.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

namespace {

using rules::RecordsAct;

}  // namespace

std::vector<std::pair<QAction*, rules::RecordsAct>> MainWin::records_actions() const {
  return {{actHistory, RecordsAct::History},
          {actCaliReport, RecordsAct::CaliReport},
          {actCapStudy, RecordsAct::CapStudy},
          {actParamSetSave, RecordsAct::ParamSetSave},
          {actParamSetCompare, RecordsAct::ParamSetCompare},
          {actParamSetRestore, RecordsAct::ParamSetRestore}};
}

void MainWin::setup_records_menu() {
  btnRecords = new QToolButton(ui->wxRightNAv);
  btnRecords->setObjectName(QStringLiteral("btnRecords"));
  btnRecords->setPopupMode(QToolButton::InstantPopup);
  btnRecords->setToolButtonStyle(Qt::ToolButtonTextOnly);
  btnRecords->setMinimumHeight(34);
  menuRecords = new QMenu(btnRecords);
  menuRecords->setObjectName(QStringLiteral("menuRecords"));
  menuRecords->setToolTipsVisible(true);  // a disabled entry says why
  menuRecords->addAction(actHistory);
  menuRecords->addAction(actCaliReport);
  menuRecords->addAction(actCapStudy);
  menuRecords->addSeparator();
  menuRecords->addAction(actParamSetSave);
  menuRecords->addAction(actParamSetCompare);
  menuRecords->addAction(actParamSetRestore);
  btnRecords->setMenu(menuRecords);
  if (auto* row = qobject_cast<QHBoxLayout*>(ui->wxRightNAv->layout())) row->insertWidget(0, btnRecords);
  connect(menuRecords, &QMenu::aboutToShow, this, [this] { update_records_menu(); });
  connect(this, &MainWin::signal_lang_changed, this, [this] { update_records_menu(); });
  update_records_menu();
}

// The entries' texts as the spec table's menu sets them, then the level of
// each entry on top of their own rule.
void MainWin::update_records_menu() {
  if (!btnRecords) return;
  btnRecords->setText(fent(QStringLiteral("RECORDS")));
  const tool::ToolModel* m = selected_model();
  show_rule(btnRecords, rules::records(RecordsAct::Menu, m, useracc->permit));
  retranslate_history_menu();
  update_paramset_menu();
  retranslate_quality_menu();
  for (const auto& [act, which] : records_actions()) show_rule(act, rules::records(which, m, useracc->permit));
}

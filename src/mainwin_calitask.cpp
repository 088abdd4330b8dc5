// Trigger and motor calibration tasks. What is here is what the tools panel
// calls of it; the tasks themselves are built on top of these.

#include "mainwin.h"

// Of the task buttons only the lever full press and the motor speed task are
// offered: the lever release runs as the guided step after a lever
// calibration, the push tasks not at all.
void MainWin::update_cali_task_btns(const ToolConnPtr& conn) {
  if (!is_selected(conn)) return;
  for (QPushButton* b : {btnPushFull, btnLeverLoosen, btnPushLoosen}) b->setEnabled(false);
}

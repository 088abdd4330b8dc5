// vantor-screenshots OUTDIR: saves pictures of the main window in the three
// languages, of a warning box over it, of each dialog, and of the workflows
// with emulated tools (run in this process on an ephemeral loopback port):
// the tool list with MAC addresses, a spec read with its marks, the boxes
// after a confirmed and a rejected write, the counters after a maintainer
// write, the factory reset warning, and the calibration: the lever warning
// and the guided lever release, a failed task, the measurement group with
// its averages and the run dialog counting; then the service history of
// those operations and the first page of a calibration report.

#include "base/env.h"
#include "base/jsonconf.h"
#include "base/noter.h"
#include "base/secrets.h"
#include "base/vertag.h"
#include "catalogue/speclist.h"
#include "i18n/lang.h"
#include "link/tcpserv.h"
#include "link/tool_ccmd.h"
#include "link/tool_conn.h"
#include "link/tool_conn_manager.h"
#include "link/tool_mdata.h"
#include "link/worker.h"
#include "mainwin/mainwin.h"
#include "mainwin/mainwin_tools.h"
#include "qtx/msgbox.h"
#include "qtx/spinner.h"
#include "quality/capreport.h"
#include "records/calreport.h"
#include "records/store.h"
#include "toolsim/toolsim_engine.h"
#include "views/calibox.h"
#include "views/capbox.h"
#include "views/certinfobox.h"
#include "views/debugcon.h"
#include "views/histbox.h"
#include "views/meastors.h"
#include "views/peekcon.h"
#include "views/psetdiff.h"
#include "views/pwdbox.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <functional>

namespace {

// The operations of the records store whose result is in.
int done_ops(const MainWin& win) {
  int n = 0;
  if (win.store)
    win.store->scan({}, [&](const records::StoredOp& op) {
      if (op.state == QLatin1String(records::OP_STATE_DONE)) ++n;
      return true;
    });
  return n;
}

void settle(int ms = 300) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The screen area of `w`, so that boxes stacked over it show as well.
bool save_screen_area(QWidget* w, const QString& path) {
  settle();
  QScreen* screen = w->screen();
  const QRect r = w->frameGeometry();
  QPixmap pm = screen->grabWindow(0, r.x(), r.y(), r.width(), r.height());
  if (pm.isNull()) pm = w->grab();
  const bool ok = pm.save(path);
  std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
  return ok;
}

// Steps the emulated tools along with the window's own event loop until
// `done` holds or `ms` have passed.
bool pump(toolsim::ToolSim& sim, const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    if (done()) return true;
    sim.step(0);
    QApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  return done();
}

QList<MsgBox*> open_boxes(MainWin& win) {
  QList<MsgBox*> open;
  for (MsgBox* b : win.findChildren<MsgBox*>())
    if (b->isVisible()) open.append(b);
  return open;
}

void close_boxes(MainWin& win) {
  for (MsgBox* b : open_boxes(win)) b->close();
  settle(100);
}

// Loopback tools all come from 127.0.0.1, which no neighbour table lists:
// the pictures use fake tables, one per tool, of one row each, handed out in
// the order the look-ups come in.
ArpLookup fake_neighbour_tables(const QString& folder, int tools) {
  for (int i = 1; i <= tools; ++i) {
    QFile f(QDir(folder).filePath(QStringLiteral("arp%1").arg(i)));
    if (!f.open(QIODevice::WriteOnly)) continue;
    f.write(QStringLiteral("IP address       HW type     Flags       HW address            Mask     Device\n"
                           "127.0.0.1        0x1         0x2         02:a0:b0:c0:d0:%1     *        wlan0\n")
                .arg(i, 2, 16, QLatin1Char('0'))
                .toLatin1());
  }
  auto next = std::make_shared<std::atomic<int>>(0);
  return [folder, next](const QString& ip) {
    return lookup_neigh_table(QDir(folder).filePath(QStringLiteral("arp%1").arg(++*next)), ip);
  };
}

bool click_box_button(MsgBox* box, const QString& name) {
  for (QAbstractButton* b : box->buttons())
    if (box->btns.contains(b) && box->btns.value(b).name == name) {
      b->click();
      return true;
    }
  return false;
}

// The header the pictures' certificates carry: what the report dialog and
// the records store would give.
records::CertHeader sample_header() {
  records::CertHeader h;
  h.report_no = QStringLiteral("BENCH1-000017");
  h.program_version = app_version();
  h.bench = QStringLiteral("BENCH1");
  h.printed = QDateTime::currentDateTime();
  h.operator_name = QStringLiteral("Lin Mei");
  h.meter_id = QStringLiteral("TM-0815");
  h.meter_due = QDate::currentDate().addMonths(5);
  h.role = QStringLiteral("§ 設定人員");
  h.permit = PERM_CONFIG;
  return h;
}

// Page 1 of a PDF as a PNG, the way a reader shows it (poppler's pdftoppm);
// `fallback` draws the same page when the tool is missing.
bool pdf_page_png(const QString& pdf, const QString& png, const std::function<QImage()>& fallback) {
  QString prefix = png;
  prefix.chop(4);
  QProcess p;
  p.start(QStringLiteral("pdftoppm"),
          {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("110"), QStringLiteral("-f"),
           QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-singlefile"), pdf, prefix});
  bool ok = p.waitForFinished(60000) && p.exitCode() == 0 && QFileInfo::exists(png);
  if (!ok) ok = fallback().save(png);
  std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(png));
  return ok;
}

}  // namespace

// The calibration pictures, on the first tool (the second one's motor PWM
// fails): the lever sequence, a failure, the measurement group, a run.
bool shoot_calibration(MainWin& win, toolsim::ToolSim& sim, const QString& out) {
  auto file = [&](const char* name) { return QDir(out).filePath(QString::fromLatin1(name)); };
  bool ok = true;
  auto wait_box = [&] { return pump(sim, [&] { return !open_boxes(win).isEmpty(); }); };

  win.ui->cbxConnSel->setCurrentIndex(0);
  pump(
      sim, [] { return false; }, 300);
  win.ui->btnLeverFull->click();
  ok &= save_screen_area(&win, file("cali_lever_warn.png"));
  for (MsgBox* b : open_boxes(win)) click_box_button(b, QStringLiteral("confirm"));
  ok &= wait_box();
  ok &= save_screen_area(&win, file("cali_lever_guided.png"));
  for (MsgBox* b : open_boxes(win)) click_box_button(b, QStringLiteral("confirm"));
  settle(100);
  ok &= wait_box();
  close_boxes(win);
  pump(sim, [&] { return win.loading->running <= 0; });

  win.ui->cbxConnSel->setCurrentIndex(1);
  pump(
      sim, [] { return false; }, 300);
  win.ui->btnMotor->click();
  ok &= wait_box();
  ok &= save_screen_area(&win, file("cali_fail.png"));
  close_boxes(win);
  pump(sim, [&] { return win.loading->running <= 0; });

  // The first tool did its lever sequence: its run may start.
  win.ui->cbxConnSel->setCurrentIndex(0);
  pump(
      sim, [] { return false; }, 300);
  const std::pair<QLineEdit*, const char*> run[] = {
      {win.ui->leProcRevAng, "360"},   {win.ui->leProcSp, "800"},  {win.ui->leProcTor, "5"},
      {win.ui->leProcDelay, "0.5"},    {win.ui->leProcTorOfs, ""}, {win.ui->leProcCnt, ""},
      {win.ui->leProcAutoRevAng, "0"},
  };
  for (const auto& [le, text] : run) le->setText(QString::fromLatin1(text));
  win.ui->cbxCaliNo->setCurrentIndex(0);
  const std::pair<QLineEdit*, const char*> meas[] = {
      {win.ui->leMeasTor1, "5.012"}, {win.ui->leMeasTor2, "5.010"}, {win.ui->leMeasTor3, "5.015"},
      {win.ui->leMeasAdc1, "2100"},  {win.ui->leMeasAdc2, "2101"},  {win.ui->leMeasAdc3, "2103"},
  };
  for (const auto& [le, text] : meas) le->setText(QString::fromLatin1(text));
  ok &= save_screen_area(&win, file("cali_meas.png"));

  win.ui->btnProcAct->click();
  pump(
      sim, [&] { return win.calibox->isVisible() && win.calibox->cnt >= 3; }, 10000);
  win.calibox->leMeas1->setText(QStringLiteral("5.013"));
  win.calibox->leMeas2->setText(QStringLiteral("5.009"));
  ok &= save_screen_area(&win, file("caliproc_running.png"));
  win.calibox->btnImmedStop->click();
  settle(100);
  pump(
      sim, [&] { return win.loading->running <= 0; }, 2000);
  close_boxes(win);
  return ok;
}

// The parameter sets of the first tool: a set saved, the tool changed
// behind it, the compare table, then the restore's confirmation, confirmed.
bool shoot_paramsets(MainWin& win, toolsim::ToolSim& sim, const QString& out) {
  auto file = [&](const char* name) { return QDir(out).filePath(QString::fromLatin1(name)); };
  bool ok = true;
  QString chosen;
  win.opts.paramset_chooser = [&chosen](QWidget*, const QString&, const QString&) { return chosen; };
  auto use = [&](QAction* act) {
    emit win.spec_menu->aboutToShow();
    act->trigger();
    settle(100);
  };
  win.ui->cbxConnSel->setCurrentIndex(0);
  pump(
      sim, [] { return false; }, 300);
  // The set holds the block as last read: read it after the calibration.
  win.ui->btnSpecRead->click();
  pump(sim, [&] { return win.loading->running <= 0 && win.selected_conn() && win.selected_conn()->spec; });
  use(win.actParamSetSave);
  for (MsgBox* b : open_boxes(win)) chosen = b->msg.section(QLatin1Char('\n'), 1);
  close_boxes(win);
  if (chosen.isEmpty()) {
    std::printf("FAILED to save a parameter set\n");
    return false;
  }
  // The tool's limits and one calibration value change behind the set.
  toolsim::SimTool& t = *sim.tools[0];
  MemData sys(tool_mdata::ID2_Sys_fldd());
  sys.loads(t.block2);
  sys.update({{QStringLiteral("Max_Torque"), 1150},
              {QStringLiteral("Pgain"), 1800},
              {QStringLiteral("Max_Current"), 1900},
              {QStringLiteral("s32TrqADCAry2"), 1862}});
  t.block2 = sys.dumps();
  win.ui->btnSpecRead->click();
  pump(sim, [&] { return win.loading->running <= 0 && win.selected_conn() && win.selected_conn()->spec; });

  use(win.actParamSetCompare);
  ok &= win.psetdiffbox->isVisible();
  ok &= save_screen_area(win.psetdiffbox, file("paramset_compare.png"));
  win.psetdiffbox->btnClose->click();
  settle(100);

  use(win.actParamSetRestore);
  ok &= win.psetdiffbox->isVisible();
  ok &= save_screen_area(win.psetdiffbox, file("paramset_restore.png"));
  win.psetdiffbox->btnConfirm->click();
  ok &= pump(sim, [&] { return !open_boxes(win).isEmpty(); });
  close_boxes(win);
  pump(sim, [&] { return win.loading->running <= 0 && win.selected_conn() && win.selected_conn()->spec; });
  win.opts.paramset_chooser = {};
  return ok;
}

// The history dialog after the earlier pictures' operations, with the four
// points set and a short run on the first tool, and the first page of that
// tool's report (drawn by the report's own code into an image).
bool shoot_history(MainWin& win, toolsim::ToolSim& sim, const QString& out) {
  auto file = [&](const char* name) { return QDir(out).filePath(QString::fromLatin1(name)); };
  bool ok = true;
  win.ui->cbxConnSel->setCurrentIndex(0);
  pump(
      sim, [] { return false; }, 300);
  const ToolConnPtr conn = win.selected_conn();
  if (!conn) return false;

  // One point per item of the list: target, three measured torques (the
  // lowest point 6 % over its target, so the report shows a failed point),
  // three ADC readings.
  struct Point {
    const char* target;
    const char* tors[3];
    const char* adcs[3];
  };
  const Point points[] = {
      {"10", {"10.05", "9.98", "10.02"}, {"2860", "2858", "2861"}},
      {"6", {"6.03", "5.99", "6.01"}, {"2420", "2424", "2419"}},
      {"3", {"2.97", "3.02", "2.99"}, {"2120", "2118", "2121"}},
      {"1.5", {"1.59", "1.60", "1.58"}, {"1960", "1958", ""}},
  };
  win.ui->leTarSp->setText(QStringLiteral("800"));
  for (int i = 0; i < win.ui->cbxCaliNo->count() && i < 4; ++i) {
    win.ui->cbxCaliNo->setCurrentIndex(i);
    win.ui->leTarTor->setText(QString::fromLatin1(points[i].target));
    QLineEdit* tors[] = {win.ui->leMeasTor1, win.ui->leMeasTor2, win.ui->leMeasTor3};
    QLineEdit* adcs[] = {win.ui->leMeasAdc1, win.ui->leMeasAdc2, win.ui->leMeasAdc3};
    for (int k = 0; k < 3; ++k) {
      tors[k]->setText(QString::fromLatin1(points[i].tors[k]));
      adcs[k]->setText(QString::fromLatin1(points[i].adcs[k]));
    }
    if (!win.ui->btnMeasSet->isEnabled()) {
      std::printf("FAILED to set point %d\n", i);
      return false;
    }
    const int before = done_ops(win);
    win.ui->btnMeasSet->click();
    ok &= pump(sim, [&] { return done_ops(win) > before; });
    close_boxes(win);
    pump(sim, [&] { return win.loading->running <= 0; });
  }

  // A short run: three runs.
  win.ui->leProcTor->setText(QStringLiteral("5"));
  win.ui->leProcDelay->clear();
  win.ui->leProcCnt->setText(QStringLiteral("3"));
  if (win.ui->btnProcAct->isEnabled()) {
    win.ui->btnProcAct->click();
    ok &= pump(
        sim, [&] { return !win.calibox->isVisible(); }, 15000);
    close_boxes(win);
    pump(sim, [&] { return win.loading->running <= 0; });
  }

  win.open_history();
  if (!win.histbox) return false;
  win.histbox->resize(1300, 520);
  win.histbox->move(40, 60);
  ok &= save_screen_area(win.histbox, file("history.png"));
  win.histbox->hide();

  records::CalReportInput in = win.cali_report_input(conn);
  const records::CertHeader role = in.header;
  in.header = sample_header();
  in.header.printed = role.printed;
  const records::CalReport report = records::build_cal_report(in);
  QTemporaryDir tmp;
  const QString pdf = tmp.filePath(QStringLiteral("calreport.pdf"));
  ok &= !report.points.isEmpty() && records::write_cal_report_pdf(report, pdf);
  ok &= pdf_page_png(pdf, file("calreport.png"), [&] { return records::cal_report_page_image(report, 1240); });
  return ok;
}

namespace {

// What the window does with the tool link's calls while a study runs.
class StudyWorker : public ToolWorker {
 public:
  quality::CapStudy* study = nullptr;
  ToolConnPtr admitted;
  bool spec_read = false;
  void add_tool_conn(const ToolConnPtr& c) override { admitted = c; }
  void remove_tool_conn(const ToolConnPtr& c) override { study->on_tool_lost(c); }
  void update_tool_conn_vers(const ToolConnPtr&) override {}
  void update_tool_conn_mtcnt(const ToolConnPtr&, bool) override {}
  void update_tool_conn_spec(const ToolConnPtr&, bool) override { spec_read = true; }
  void on_tool_conn_mtcnt_update(const ToolConnPtr&) override {}
  void on_tool_conn_spec_update(const ToolConnPtr&) override {}
  void on_tool_conn_meas_conf(const ToolConnPtr&) override {}
  void count_cali_proc(const ToolConnPtr& c, int, int err, int adc) override { study->on_run_result(c, err, adc); }
  void finish_cali_task(const ToolConnPtr& c, int calid, int err, std::optional<int> adc) override {
    if (calid == tool_ccmd::CALI_PROC) study->on_final_result(c, err, adc);
  }
  void close_cali_mode(const ToolConnPtr&) override {}
  void on_tool_conn_factory_reset(const ToolConnPtr&) override {}
  void post_serv_conn_limit_reached(const QString&, int) override {}
  void on_tool_conn_comm_failed(const ToolConnPtr&, const QString&, int) override {}
};

}  // namespace

// The capability study of an emulated tool: 25 runs at 10 N·m, the meter's
// readings typed as each run ends (one typed afterwards), the dialog and
// the first page of its certificate.
bool shoot_capability(QWidget* appwin, const QString& out) {
  auto file = [&](const char* name) { return QDir(out).filePath(QString::fromLatin1(name)); };
  quality::CapStudy study;
  StudyWorker worker;
  worker.study = &study;
  auto mngr = std::make_shared<ToolConnManager>(std::nullopt, 0);
  TcpServerOptions o;
  o.ext = &worker;
  o.ip = QStringLiteral("127.0.0.1");
  o.bind_addr = QStringLiteral("127.0.0.1");
  o.print = [](const QString&) {};
  TcpServer serv(std::vector<ConnDumperPtr>{mngr}, Logr{}, o);
  serv.open();
  toolsim::ToolSim sim;
  sim.host = QStringLiteral("127.0.0.1");
  sim.port = serv.bound_port(*mngr).value_or(-1);
  // Quick runs: the picture does not wait 25 real runs on a busy machine.
  toolsim::SimTool& t = sim.add_tool(toolsim::make_profile(4), {}, toolsim::ToolTiming{.run_secs = 0.05});
  sim.connect_tool(t);
  const auto step = [&] {
    serv.select(0);
    sim.step(0.001);
    QApplication::processEvents(QEventLoop::AllEvents, 2);
  };
  QElapsedTimer clock;
  clock.start();
  while (!worker.spec_read && clock.elapsed() < 10000) step();
  if (!worker.admitted) return false;

  static const char* const readings[] = {"10.02", "9.98",  "10.05", "9.97", "10.01", "10.03", "9.99", "10.00", "10.04",
                                         "9.96",  "10.02", "10.01", "9.98", "10.00", "10.03", "9.99", "10.01", "10.02",
                                         "9.97",  "10.00", "10.04", "9.98", "10.01", "10.00", "10.02"};
  CapBox box(appwin, &study);
  box.header_of = [] { return sample_header(); };
  records::ToolIdentity id;
  id.sn = t.profile.sn;
  id.model = t.profile.model;
  id.firmware = QStringLiteral("%1.%2").arg(t.profile.fwv / 1000).arg(t.profile.fwv % 1000, 3, 10, QLatin1Char('0'));
  id.mac = QString::fromLatin1(t.profile.mac.toHex(':'));
  id.series = 1;
  id.series_name = QStringLiteral("VT-110");
  id.tor_lo = QStringLiteral("1.2");
  id.tor_hi = QStringLiteral("12");
  quality::CapStudySetup setup;
  setup.target = QStringLiteral("10");
  setup.tol_pct = QStringLiteral("5");
  setup.speed = QStringLiteral("800");
  setup.rev_ang = QStringLiteral("360");
  box.open_for(worker.admitted, id, setup, {});
  box.move(40, 40);
  QObject::connect(&study, &quality::CapStudy::signal_run_added, &box, [&](int i) {
    if (i != 6 && i < 25) box.tbCapRuns->item(i, 3)->setText(QString::fromLatin1(readings[i]));
  });
  box.btnCapStart->click();
  clock.restart();
  while (study.record().end == quality::CapEnd::Running && clock.elapsed() < 60000) step();
  bool ok = study.record().end == quality::CapEnd::Complete;
  ok &= save_screen_area(&box, file("capstudy.png"));
  box.tbCapRuns->item(6, 3)->setText(QString::fromLatin1(readings[6]));  // typed afterwards
  QTemporaryDir tmp;
  const QString pdf = tmp.filePath(QStringLiteral("capreport.pdf"));
  quality::CapStudyRecord r = study.record();
  r.header = sample_header();
  ok &= quality::write_cap_report_pdf(r, pdf);
  ok &= pdf_page_png(pdf, file("capreport.png"), [&] { return quality::cap_report_page_image(r, 1240); });
  box.hide();
  serv.close();
  return ok;
}

// The workflow pictures, from three emulated tools; the second one rejects writes.
bool shoot_workflows(MainWin& win, const QString& out) {
  auto file = [&](const char* name) { return QDir(out).filePath(QString::fromLatin1(name)); };
  bool ok = true;
  toolsim::ToolSim sim;
  sim.host = QStringLiteral("127.0.0.1");
  sim.port = win.serv->bound_port(*win.host).value_or(-1);
  for (int i = 1; i <= 3; ++i) {
    toolsim::ToolFaults f;
    if (i == 2) {
      f.reject_writes = 3;
      f.task_err = {{tool_ccmd::CALI_PWM, 8}};  // its motor PWM fails, for the failure box
    }
    toolsim::SimTool& t = sim.add_tool(std::nullopt, f);
    t.set_counters(1500 + 100 * i, 420 + i);
    // The first tool's block differs from its series in two limits.
    MemData sys(tool_mdata::ID2_Sys_fldd());
    sys.loads(t.block2);
    if (i == 1) sys.update({{QStringLiteral("Max_Torque"), 1100}, {QStringLiteral("Max_Current"), 1800}});
    t.block2 = sys.dumps();
  }
  sim.connect_all(sim.host, sim.port);
  auto all_in = [&] {
    if (win.conns.size() != 3) return false;
    for (const auto& c : std::as_const(win.conns))
      if (!c->spec || !c->mac) return false;
    return true;
  };
  if (!pump(sim, all_in, 10000)) {
    std::printf("FAILED to admit the emulated tools\n");
    return false;
  }

  win.ui->cbxConnSel->showPopup();
  ok &= save_screen_area(&win, file("tools_list.png"));
  win.ui->cbxConnSel->hidePopup();

  // A read of the first tool: the model and serial number come over, the
  // two limits it does not share with its series show the cross.
  win.ui->cbxConnSel->setCurrentIndex(0);
  win.ui->btnSpecRead->click();
  pump(sim, [&] { return win.loading->running <= 0 && !win.ui->leModel->text().isEmpty(); });
  const int row = win.speclist->row_of(QStringLiteral("Max_Torque"));
  win.ui->tbSpec->scrollToItem(win.ui->tbSpec->item(row, COL_NAME));
  ok &= save_screen_area(&win, file("spec_read.png"));

  win.ui->btnSpecWrite->click();
  pump(sim, [&] { return !open_boxes(win).isEmpty(); });
  ok &= save_screen_area(&win, file("spec_write_ok.png"));
  close_boxes(win);
  pump(sim, [&] { return win.selected_conn() && win.selected_conn()->spec.has_value(); });

  win.ui->cbxConnSel->setCurrentIndex(1);
  pump(
      sim, [] { return false; }, 300);
  win.ui->leModel->setText(QStringLiteral("VT-120"));
  win.ui->leSn->setText(QStringLiteral("SIM00002"));
  win.ui->btnSpecWrite->click();
  pump(sim, [&] { return !open_boxes(win).isEmpty(); });
  ok &= save_screen_area(&win, file("spec_write_rejected.png"));
  close_boxes(win);

  // The maintainer logs in and resets the count since maintenance; the tool
  // fastened meanwhile, and its own total is kept.
  win.ui->cbxConnSel->setCurrentIndex(2);
  pump(
      sim, [] { return false; }, 300);
  win.pwdbox->open();
  win.pwdbox->lePwd->setText(QStringLiteral("shots-mt"));
  win.pwdbox->btnConfirm->click();
  pump(
      sim, [&] { return !win.pwdbox->isVisible(); }, 10000);
  sim.tools[2]->fasten(3);
  win.ui->leCumCnt->setText(QStringLiteral("0"));
  win.ui->btnFasnCntWrite->click();
  pump(sim, [&] { return !open_boxes(win).isEmpty(); });
  close_boxes(win);
  // The box's end reads the counters again: wait for that read.
  const qsizetype reads = sim.tools[2]->received.size();
  pump(sim, [&] { return sim.tools[2]->received.size() > reads && win.selected_conn()->mtcnt.has_value(); });
  ok &= save_screen_area(&win, file("fasncnt_maintainer.png"));

  win.ui->cbxConnSel->setCurrentIndex(0);
  pump(
      sim, [] { return false; }, 300);
  win.on_factory_reset_clicked(true);
  ok &= save_screen_area(&win, file("factory_reset_warn.png"));
  for (MsgBox* b : open_boxes(win)) click_box_button(b, QStringLiteral("cancel"));
  settle(100);
  ok &= shoot_calibration(win, sim, out);
  // The tool's records: parameter sets, then the service history and the report.
  ok &= shoot_paramsets(win, sim, out);
  ok &= shoot_history(win, sim, out);
  return ok;
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  env_init(QString::fromLocal8Bit(argv[0]));
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
  QDir().mkpath(out);
  QTemporaryDir tmp;

  // A throw-away deployment whose test-mode token is in the settings, so the
  // window shows its full layout with the spec panel.
  Deployment deploy;
  deploy.set_hash(QString::fromLatin1(SECRET_TESTMODE), hash_secret(QStringLiteral("shots-only")));
  deploy.save(tmp.filePath(QStringLiteral("deploy.json")));
  // A maintainer password, for the counters picture.
  deploy.set_hash(account_secret_name(PERM_MAINTAIN), hash_secret(QStringLiteral("shots-mt")));
  deploy.save(tmp.filePath(QStringLiteral("deploy.json")));
  {
    JsonConf conf(tmp.filePath(QStringLiteral("config.json")));
    conf.set(QStringLiteral("testmode"), deploy.testmode_token().toStdString());
  }

  MainWinOptions o;
  o.tool_port = 0;
  o.config_path = tmp.filePath(QStringLiteral("config.json"));
  o.capture_stdio = false;
  o.delete_on_finish = false;
  o.deploy_path = tmp.filePath(QStringLiteral("deploy.json"));
  o.speccfg_path = QStringLiteral(VANTOR_SOURCE_DIR "/assets/speccfg/spec.cfg");
  o.arp_lookup = fake_neighbour_tables(tmp.path(), 3);
  o.user_data_dir = tmp.filePath(QStringLiteral("userdata"));
  MainWin win(&app, get_logger(QStringLiteral("shots")), o);
  win.move(0, 0);
  bool ok = true;

  static const char* names[] = {"en", "zh_tw", "zh_cn"};
  for (int id = 0; id < TOTAL_LANGS; ++id) {
    win.change_lang(id);
    ok &= save_screen_area(&win, QDir(out).filePath(QStringLiteral("mainwin_%1.png").arg(names[id])));
  }
  win.change_lang(0);

  win.open_warnbox(fent(QStringLiteral("SPEC_NUM_MISMATCH")), QStringLiteral("WARNING"), 0);
  ok &= save_screen_area(&win, QDir(out).filePath(QStringLiteral("warnbox.png")));

  win.calibox->show();
  ok &= save_screen_area(win.calibox, QDir(out).filePath(QStringLiteral("calibox.png")));
  win.calibox->hide();

  win.meastorser->open();
  ok &= save_screen_area(win.meastorser, QDir(out).filePath(QStringLiteral("meastors.png")));
  win.meastorser->hide();

  win.pwdbox->show();
  ok &= save_screen_area(win.pwdbox, QDir(out).filePath(QStringLiteral("pwdbox.png")));
  win.pwdbox->hide();

  win.open_debugcon();
  if (win.debugcon) {
    win.debugcon->execute_command(QStringLiteral("w.windowTitle"));
    win.debugcon->execute_command(QStringLiteral("meas?"));
    ok &= save_screen_area(win.debugcon, QDir(out).filePath(QStringLiteral("debugcon.png")));
  }
  win.open_peekcon();
  ok &= save_screen_area(win.peekcon, QDir(out).filePath(QStringLiteral("peekcon.png")));
  win.peekcon->hide();
  if (win.debugcon) win.debugcon->hide();
  close_boxes(win);
  win.activateWindow();

  ok &= shoot_workflows(win, out);
  ok &= shoot_capability(&win, out);
  return ok ? 0 : 1;
}

// vantor-screenshots OUTDIR: draws the operator's guide's pictures in the
// three languages: English into OUTDIR, Traditional Chinese into
// OUTDIR/zh_TW and Simplified Chinese into OUTDIR/zh_CN, one run of itself
// per language (`--lang KEY OUTDIR` draws one). `--list` prints the pictures
// it draws, one path under OUTDIR a line.
//
// Each run starts the window as an operator does (no login, no test mode)
// with three emulated tools in this process on an ephemeral loopback port,
// and walks the guide's steps in its order: the tool list, a spec read and
// writes, the series warning, the factory reset warning, the calibration
// tasks and a run, the torque points; then a Maintainer login (the counters,
// the records, the history and the certificate), a configuration login (the
// large window with the spec table, the parameter sets) and a capability
// study. The control a step talks about gets a coloured frame. Under a window
// manager the main window's pictures are the screen area of its frame, title
// bar included, so boxes stacked over it show as well.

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
#include "views/histbox.h"
#include "views/meastors.h"
#include "views/psetdiff.h"
#include "views/pwdbox.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>

namespace {

// Every picture a language's run draws, under its folder. A run that does not
// draw each of them, or draws another, fails.
const char* const PICTURES[] = {
    "mainwin.png",
    "tools_list.png",
    "spec_read.png",
    "spec_write_ok.png",
    "spec_write_rejected.png",
    "warnbox.png",
    "factory_reset_warn.png",
    "cali_lever_warn.png",
    "cali_lever_guided.png",
    "cali_fail.png",
    "caliproc_running.png",
    "cali_meas.png",
    "meastors.png",
    "pwdbox.png",
    "fasncnt_maintainer.png",
    "records_menu.png",
    "history.png",
    "calreport.png",
    "mainwin_config.png",
    "paramset_compare.png",
    "paramset_restore.png",
    "capstudy.png",
    "capreport.png",
};

// The folder under OUTDIR of each language, in the glossary's order.
const char* const LANG_DIRS[TOTAL_LANGS] = {"", "zh_TW", "zh_CN"};

// The folder of language `id`'s pictures under `out`, and a picture's path
// relative to `out`.
QString lang_dir(int id, const QString& out) {
  const QString sub = QString::fromLatin1(LANG_DIRS[id]);
  return sub.isEmpty() ? out : QDir(out).filePath(sub);
}
QString lang_picture(int id, const char* name) {
  const QString sub = QString::fromLatin1(LANG_DIRS[id]);
  return sub.isEmpty() ? QString::fromLatin1(name) : sub + QLatin1Char('/') + QString::fromLatin1(name);
}

// The colour of the frame around the control a step talks about.
const QColor MARK_COLOUR(236, 0, 140);

void settle(int ms = 300) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Where a widget, a menu entry or a table row is on the screen.
QRect on_screen(const QWidget* w) { return {w->mapToGlobal(QPoint(0, 0)), w->size()}; }
QRect on_screen(const QMenu* menu, QAction* act) {
  const QRect r = menu->actionGeometry(act);
  return {menu->mapToGlobal(r.topLeft()), r.size()};
}
QRect on_screen(const QTableWidget* table, int row) {
  QRect r;
  for (int c = 0; c < table->columnCount(); ++c)
    if (const QTableWidgetItem* it = table->item(row, c)) r |= table->visualItemRect(it);
  r &= table->viewport()->rect();
  return {table->viewport()->mapToGlobal(r.topLeft()), r.size()};
}

// One language's pictures: the folder, and what has been drawn.
struct Shots {
  QString dir;
  QStringList drawn;
  bool ok = true;

  // Saves the screen area of `w`'s frame with a coloured frame around each
  // of `marks` (screen rectangles). Without a screen to grab (offscreen),
  // the widget draws itself.
  bool save(QWidget* w, const char* name, const QList<QRect>& marks = {}) {
    settle();
    const QString path = QDir(dir).filePath(QString::fromLatin1(name));
    const QRect frame = w->frameGeometry();
    QPixmap pm = w->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    QPoint origin = frame.topLeft();
    if (pm.isNull()) {
      pm = w->grab();
      origin = w->mapToGlobal(QPoint(0, 0));
    }
    QImage img = pm.toImage().convertToFormat(QImage::Format_RGB32);
    {
      QPainter p(&img);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(MARK_COLOUR, 3));
      p.setBrush(Qt::NoBrush);
      for (const QRect& r : marks) p.drawRoundedRect(QRectF(r.translated(-origin)).adjusted(-4, -4, 4, 4), 5, 5);
    }
    const bool saved = img.save(path);
    std::printf("%s %s (%dx%d, window %dx%d)\n", saved ? "saved" : "FAILED", qPrintable(path), img.width(),
                img.height(), w->width(), w->height());
    return note(name, saved);
  }

  bool note(const char* name, bool saved) {
    if (saved) drawn << QString::fromLatin1(name);
    ok &= saved;
    return saved;
  }
  QString file(const char* name) const { return QDir(dir).filePath(QString::fromLatin1(name)); }
};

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
void idle(toolsim::ToolSim& sim, int ms = 300) {
  pump(
      sim, [] { return false; }, ms);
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

QAbstractButton* box_button(MsgBox* box, const QString& name) {
  for (QAbstractButton* b : box->buttons())
    if (box->btns.contains(b) && box->btns.value(b).name == name) return b;
  return nullptr;
}

bool click_box_button(MsgBox* box, const QString& name) {
  QAbstractButton* b = box_button(box, name);
  if (b) b->click();
  return b;
}

// The open boxes' buttons of that name, on the screen.
QList<QRect> box_buttons(MainWin& win, const QString& name) {
  QList<QRect> marks;
  for (MsgBox* b : open_boxes(win))
    if (QAbstractButton* btn = box_button(b, name)) marks << on_screen(btn);
  return marks;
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

// Types a password into the open password dialog and waits for the login.
bool log_in(MainWin& win, toolsim::ToolSim& sim, const QString& password) {
  if (!win.pwdbox->isVisible()) return false;
  win.pwdbox->lePwd->setText(password);
  win.pwdbox->btnConfirm->click();
  return pump(
      sim, [&] { return !win.pwdbox->isVisible(); }, 10000);
}

void select_tool(MainWin& win, toolsim::ToolSim& sim, int index) {
  win.ui->cbxConnSel->setCurrentIndex(index);
  idle(sim);
}

void read_spec(MainWin& win, toolsim::ToolSim& sim) {
  win.ui->btnSpecRead->click();
  pump(sim, [&] { return win.loading->running <= 0 && win.selected_conn() && win.selected_conn()->spec; });
}

}  // namespace

// The tools: the list, a read, a confirmed and a refused write, the series
// warning, the factory reset warning. The first tool's block differs from
// its series in two limits; the second one refuses writes.
void shoot_tools(MainWin& win, toolsim::ToolSim& sim, Shots& shots) {
  select_tool(win, sim, 0);
  shots.save(&win, "mainwin.png");

  win.ui->cbxConnSel->showPopup();
  shots.save(&win, "tools_list.png", {on_screen(win.ui->cbxConnSel)});
  win.ui->cbxConnSel->hidePopup();

  // A read of the first tool: the model and serial number come over.
  read_spec(win, sim);
  shots.save(&win, "spec_read.png", {on_screen(win.ui->btnSpecRead)});

  win.ui->btnSpecWrite->click();
  pump(sim, [&] { return !open_boxes(win).isEmpty(); });
  shots.save(&win, "spec_write_ok.png", {on_screen(win.ui->btnSpecWrite)});
  close_boxes(win);
  pump(sim, [&] { return win.loading->running <= 0 && win.selected_conn() && win.selected_conn()->spec; });

  select_tool(win, sim, 1);
  win.ui->leModel->setText(QStringLiteral("VT-120"));
  win.ui->btnSpecWrite->click();
  pump(sim, [&] { return !open_boxes(win).isEmpty(); });
  shots.save(&win, "spec_write_rejected.png", {on_screen(win.ui->btnSpecWrite)});
  close_boxes(win);
  pump(sim, [&] { return win.loading->running <= 0; });

  // The third tool with another series picked: the window warns.
  select_tool(win, sim, 2);
  const int own = win.ui->cbxSeries->currentIndex();
  win.ui->cbxSeries->setCurrentIndex(own == 0 ? 1 : 0);
  pump(sim, [&] { return !open_boxes(win).isEmpty(); });
  shots.save(&win, "warnbox.png", {on_screen(win.ui->cbxSeries)});
  close_boxes(win);
  win.ui->cbxSeries->setCurrentIndex(own);
  idle(sim);
  close_boxes(win);

  // The first tool's write was confirmed: its reset may be asked for.
  select_tool(win, sim, 0);
  if (win.ui->btnToolReset->isEnabled()) win.ui->btnToolReset->click();
  else win.on_factory_reset_clicked(true);
  pump(sim, [&] { return !open_boxes(win).isEmpty(); });
  shots.save(&win, "factory_reset_warn.png", {on_screen(win.ui->btnToolReset)});
  for (MsgBox* b : open_boxes(win)) click_box_button(b, QStringLiteral("cancel"));
  settle(100);
}

// The calibration on the first tool (the second one's motor PWM fails): the
// lever sequence, a failure, a run filling the ADC readings while the meter's
// readings are typed, the measurement group and its table.
void shoot_calibration(MainWin& win, toolsim::ToolSim& sim, Shots& shots) {
  auto wait_box = [&] { return pump(sim, [&] { return !open_boxes(win).isEmpty(); }); };

  select_tool(win, sim, 0);
  win.ui->btnLeverFull->click();
  wait_box();
  shots.save(&win, "cali_lever_warn.png", box_buttons(win, QStringLiteral("confirm")));
  for (MsgBox* b : open_boxes(win)) click_box_button(b, QStringLiteral("confirm"));
  shots.ok &= wait_box();
  shots.save(&win, "cali_lever_guided.png", box_buttons(win, QStringLiteral("confirm")));
  for (MsgBox* b : open_boxes(win)) click_box_button(b, QStringLiteral("confirm"));
  settle(100);
  shots.ok &= wait_box();
  close_boxes(win);
  pump(sim, [&] { return win.loading->running <= 0; });

  select_tool(win, sim, 1);
  win.ui->btnMotor->click();
  shots.ok &= wait_box();
  shots.save(&win, "cali_fail.png", {on_screen(win.ui->btnMotor)});
  close_boxes(win);
  pump(sim, [&] { return win.loading->running <= 0; });

  // The first tool did its lever sequence: its run may start. Run Count
  // empty: it runs until it is stopped.
  select_tool(win, sim, 0);
  win.ui->cbxCaliNo->setCurrentIndex(0);
  const std::pair<QLineEdit*, const char*> run[] = {
      {win.ui->leProcRevAng, "360"},   {win.ui->leProcSp, "800"},  {win.ui->leProcTor, "5"},
      {win.ui->leProcDelay, "0.5"},    {win.ui->leProcTorOfs, ""}, {win.ui->leProcCnt, ""},
      {win.ui->leProcAutoRevAng, "0"},
  };
  for (const auto& [le, text] : run) le->setText(QString::fromLatin1(text));
  for (QLineEdit* le : {win.ui->leMeasTor1, win.ui->leMeasTor2, win.ui->leMeasTor3}) le->clear();
  if (!win.ui->btnProcAct->isEnabled()) {
    std::printf("FAILED: Start is disabled after the lever calibration\n");
    shots.ok = false;
    return;
  }
  win.ui->btnProcAct->click();
  pump(
      sim, [&] { return win.calibox->isVisible() && win.calibox->cnt >= 1; }, 10000);
  win.calibox->leMeas1->setText(QStringLiteral("5.012"));
  pump(
      sim, [&] { return win.calibox->cnt >= 2; }, 10000);
  win.calibox->leMeas2->setText(QStringLiteral("5.010"));
  pump(
      sim, [&] { return win.calibox->cnt >= 3; }, 10000);
  shots.save(win.calibox, "caliproc_running.png", {on_screen(win.calibox->lbCnt)});
  win.calibox->leMeas3->setText(QStringLiteral("5.015"));
  win.calibox->btnNormStop->click();
  pump(
      sim, [&] { return !win.calibox->isVisible() && win.loading->running <= 0; }, 10000);
  pump(
      sim, [&] { return !open_boxes(win).isEmpty(); }, 2000);
  close_boxes(win);
  // The counters are read again after the run: the picture waits for that.
  idle(sim, 800);
  pump(sim, [&] { return win.loading->running <= 0; });

  // The operator scrolls the group into view, when the window is too low for it.
  for (QScrollArea* area : win.findChildren<QScrollArea*>())
    if (area->isAncestorOf(win.ui->gbCaliMeas)) area->ensureWidgetVisible(win.ui->gbCaliMeas, 0, 0);
  shots.save(&win, "cali_meas.png", {on_screen(win.ui->gbCaliMeas)});
  win.ui->btnMeasEdit->click();
  pump(
      sim, [&] { return win.meastorser->isVisible(); }, 2000);
  if (!win.meastorser->isVisible()) win.meastorser->open();
  shots.save(win.meastorser, "meastors.png");
  win.meastorser->hide();
  settle(100);
}

// The four points of the first tool set and a short run, for its history
// and certificate.
bool set_points(MainWin& win, toolsim::ToolSim& sim) {
  select_tool(win, sim, 0);
  // One point per item of the list: target, three measured torques (the
  // lowest point 6 % over its target, so the report shows a failed point),
  // three ADC readings as runs gave them.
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
  bool ok = true;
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
  return ok;
}

// The records menu of the top bar, opened.
QMenu* open_records_menu(MainWin& win) {
  auto* button = win.findChild<QToolButton*>(QStringLiteral("btnRecords"));
  if (!button || !button->menu()) return nullptr;
  QMenu* menu = button->menu();
  // Right-aligned with its button, so that the whole menu is over the window.
  emit menu->aboutToShow();
  menu->popup(button->mapToGlobal(QPoint(button->width() - menu->sizeHint().width(), button->height())));
  settle();
  return menu;
}

// The Maintainer: the password dialog a locked counter opens, the counters
// after the reset of the count since maintenance, the records menu, the
// service history and the first page of the calibration certificate.
void shoot_maintainer(MainWin& win, toolsim::ToolSim& sim, Shots& shots) {
  select_tool(win, sim, 2);
  win.on_cumcnt_clicked();
  settle();
  shots.save(win.pwdbox, "pwdbox.png");
  shots.ok &= log_in(win, sim, QStringLiteral("shots-mt"));

  // The tool fastened meanwhile, and its own total is kept.
  sim.tools[2]->fasten(3);
  win.ui->leCumCnt->setText(QStringLiteral("0"));
  win.ui->btnFasnCntWrite->click();
  pump(sim, [&] { return !open_boxes(win).isEmpty(); });
  close_boxes(win);
  // The box's end reads the counters again: wait for that read.
  const qsizetype reads = sim.tools[2]->received.size();
  pump(sim, [&] { return sim.tools[2]->received.size() > reads && win.selected_conn()->mtcnt.has_value(); });
  shots.save(&win, "fasncnt_maintainer.png", {on_screen(win.ui->leCumCnt), on_screen(win.ui->btnFasnCntWrite)});

  shots.ok &= set_points(win, sim);
  select_tool(win, sim, 0);
  if (QMenu* menu = open_records_menu(win)) {
    QList<QRect> marks{on_screen(win.findChild<QToolButton*>(QStringLiteral("btnRecords")))};
    if (win.actHistory) marks << on_screen(menu, win.actHistory);
    shots.save(&win, "records_menu.png", marks);
    menu->hide();
    settle(100);
  } else {
    // Until the top bar has its records button, the spec table's menu.
    emit win.spec_menu->aboutToShow();
    win.spec_menu->popup(win.mapToGlobal(QPoint(win.width() / 2, win.height() / 3)));
    settle();
    shots.save(&win, "records_menu.png", {on_screen(win.spec_menu, win.actHistory)});
    win.spec_menu->hide();
    settle(100);
  }

  win.open_history();
  if (!win.histbox) {
    shots.ok = false;
    return;
  }
  win.histbox->resize(1340, 520);
  win.histbox->move(10, 60);
  // The dialog fits its columns to the first page itself.
  settle();
  shots.save(win.histbox, "history.png");
  win.histbox->hide();

  const ToolConnPtr conn = win.selected_conn();
  records::CalReportInput in = win.cali_report_input(conn);
  const records::CertHeader role = in.header;
  in.header = sample_header();
  in.header.printed = role.printed;
  const records::CalReport report = records::build_cal_report(in);
  QTemporaryDir tmp;
  const QString pdf = tmp.filePath(QStringLiteral("calreport.pdf"));
  const bool written = !report.points.isEmpty() && records::write_cal_report_pdf(report, pdf);
  shots.note("calreport.png", written && pdf_page_png(pdf, shots.file("calreport.png"),
                                                      [&] { return records::cal_report_page_image(report, 1240); }));
}

// The configuration login: the large window with the spec table after a
// read (the two limits the first tool does not share with its series show
// the cross), then the parameter sets from the table's menu: a set saved,
// the tool changed behind it, the compare table and the restore's
// confirmation, confirmed.
void shoot_config(MainWin& win, toolsim::ToolSim& sim, Shots& shots) {
  select_tool(win, sim, 0);
  win.ui->btnSpecOpen->click();
  settle();
  shots.ok &= log_in(win, sim, QStringLiteral("shots-cf"));
  settle();
  // The tool's limit was changed on the tool itself since its spec write.
  {
    toolsim::SimTool& t = *sim.tools[0];
    MemData sys(tool_mdata::ID2_Sys_fldd());
    sys.loads(t.block2);
    sys.update({{QStringLiteral("Max_Torque"), 1100}});
    t.block2 = sys.dumps();
  }
  read_spec(win, sim);
  const int row = win.speclist->row_of(QStringLiteral("Max_Torque"));
  win.ui->tbSpec->scrollToItem(win.ui->tbSpec->item(row, COL_NAME), QAbstractItemView::PositionAtCenter);
  settle();
  shots.save(&win, "mainwin_config.png", {on_screen(win.ui->tbSpec, row)});

  QString chosen;
  win.opts.paramset_chooser = [&chosen](QWidget*, const QString&, const QString&) { return chosen; };
  auto use = [&](QAction* act) {
    emit win.spec_menu->aboutToShow();
    act->trigger();
    settle(100);
  };
  use(win.actParamSetSave);
  for (MsgBox* b : open_boxes(win)) chosen = b->msg.section(QLatin1Char('\n'), 1);
  close_boxes(win);
  if (chosen.isEmpty()) {
    std::printf("FAILED to save a parameter set\n");
    shots.ok = false;
    return;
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
  read_spec(win, sim);

  use(win.actParamSetCompare);
  shots.ok &= win.psetdiffbox->isVisible();
  shots.save(win.psetdiffbox, "paramset_compare.png");
  win.psetdiffbox->btnClose->click();
  settle(100);

  use(win.actParamSetRestore);
  shots.ok &= win.psetdiffbox->isVisible();
  shots.save(win.psetdiffbox, "paramset_restore.png", {on_screen(win.psetdiffbox->btnConfirm)});
  win.psetdiffbox->btnConfirm->click();
  shots.ok &= pump(sim, [&] { return !open_boxes(win).isEmpty(); });
  close_boxes(win);
  pump(sim, [&] { return win.loading->running <= 0 && win.selected_conn() && win.selected_conn()->spec; });
  win.opts.paramset_chooser = {};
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

// The capability study of an emulated tool of its own, on a link of its own
// whose runs are quick (the picture does not wait 25 real runs): 25 runs at
// 10 N·m, the meter's readings typed as each run ends, one typed only after
// the dialog's picture; then the first page of its certificate.
void shoot_capability(QWidget* appwin, Shots& shots) {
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
  if (!worker.admitted) {
    shots.ok = false;
    return;
  }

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
  box.move(30, 30);
  QObject::connect(&study, &quality::CapStudy::signal_run_added, &box, [&](int i) {
    if (i != 6 && i < 25) box.tbCapRuns->item(i, 3)->setText(QString::fromLatin1(readings[i]));
  });
  box.btnCapStart->click();
  clock.restart();
  while (study.record().end == quality::CapEnd::Running && clock.elapsed() < 60000) step();
  shots.ok &= study.record().end == quality::CapEnd::Complete;
  box.tbCapRuns->scrollToItem(box.tbCapRuns->item(6, 3));
  shots.save(&box, "capstudy.png", {on_screen(box.tbCapRuns, 6)});
  box.tbCapRuns->item(6, 3)->setText(QString::fromLatin1(readings[6]));  // typed afterwards
  QTemporaryDir tmp;
  const QString pdf = tmp.filePath(QStringLiteral("capreport.pdf"));
  quality::CapStudyRecord r = study.record();
  r.header = sample_header();
  const bool written = quality::write_cap_report_pdf(r, pdf);
  shots.note("capreport.png", written && pdf_page_png(pdf, shots.file("capreport.png"),
                                                      [&] { return quality::cap_report_page_image(r, 1240); }));
  box.hide();
  serv.close();
}

// Every picture of one language, from three emulated tools.
bool shoot_language(QApplication& app, int lang_id, const QString& out) {
  QDir().mkpath(out);
  QTemporaryDir tmp;

  // A throw-away deployment with a Maintainer and a configuration password;
  // no test mode: the window starts as an operator's does.
  Deployment deploy;
  deploy.set_hash(account_secret_name(PERM_MAINTAIN), hash_secret(QStringLiteral("shots-mt")));
  deploy.set_hash(account_secret_name(PERM_CONFIG), hash_secret(QStringLiteral("shots-cf")));
  deploy.save(tmp.filePath(QStringLiteral("deploy.json")));
  {
    JsonConf conf(tmp.filePath(QStringLiteral("config.json")));
    conf.set(QStringLiteral("lang"), LANGS[lang_id].toStdString());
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
  settle();
  win.activateWindow();

  Shots shots;
  shots.dir = out;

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

  shoot_tools(win, sim, shots);
  shoot_calibration(win, sim, shots);
  shoot_maintainer(win, sim, shots);
  shoot_config(win, sim, shots);
  shoot_capability(&win, shots);

  QStringList expected;
  for (const char* name : PICTURES) expected << QString::fromLatin1(name);
  for (const QString& name : std::as_const(expected))
    if (!shots.drawn.contains(name)) {
      std::printf("FAILED: %s was not drawn\n", qPrintable(name));
      shots.ok = false;
    }
  for (const QString& name : std::as_const(shots.drawn))
    if (!expected.contains(name)) {
      std::printf("FAILED: %s is not in the list of pictures\n", qPrintable(name));
      shots.ok = false;
    }
  return shots.ok;
}

int main(int argc, char** argv) {
  // The pictures neither read nor change the user's own settings and records
  // (remembered window places, certificate details): a home of their own.
  QTemporaryDir home;
  for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    qputenv(var, QDir(home.path()).filePath(QString::fromLatin1(var)).toLocal8Bit());
  QApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line out before a sanitizer's report ends the run
  QStringList args = app.arguments().mid(1);

  if (args.contains(QStringLiteral("--list"))) {
    for (int id = 0; id < TOTAL_LANGS; ++id)
      for (const char* name : PICTURES) std::printf("%s\n", qPrintable(lang_picture(id, name)));
    return 0;
  }
  int lang_id = -1;
  if (const qsizetype i = args.indexOf(QStringLiteral("--lang")); i >= 0 && i + 1 < args.size()) {
    lang_id = get_lang_id_key(args[i + 1]).id;
    args.remove(i, 2);
  }
  const QString out = args.isEmpty() ? QStringLiteral("docs") : args.first();

  if (lang_id >= 0) {
    env_init(QString::fromLocal8Bit(argv[0]));
    return shoot_language(app, lang_id, out) ? 0 : 1;
  }
  // One run per language, one after the other: they share the screen.
  bool ok = true;
  for (int id = 0; id < TOTAL_LANGS; ++id) {
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(app.applicationFilePath(), {QStringLiteral("--lang"), LANGS[id], lang_dir(id, out)});
    const bool done = run.waitForFinished(-1) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
    std::printf("%s %s\n", done ? "drawn" : "FAILED", qPrintable(LANGS[id]));
    ok &= done;
  }
  return ok ? 0 : 1;
}

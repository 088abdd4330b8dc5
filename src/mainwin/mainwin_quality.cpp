// The quality records of the selected tool: the header every certificate
// carries (report number, bench, program, operator and reference meter),
// the certificate details the operator keeps per user, and the capability
// study of the selected tool, to which the link's run results go while it
// watches that tool.

#include "mainwin/mainwin.h"
#include "mainwin/mainwin_guard.h"
#include "mainwin/rules.h"

#include "base/secrets.h"
#include "i18n/lang.h"
#include "link/tool_ccmd.h"
#include "link/tool_conn.h"
#include "quality/capstore.h"
#include "records/certsigner.h"
#include "records/store.h"
#include "views/capbox.h"
#include "views/certinfobox.h"
#include "views/useracc.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QSysInfo>

namespace {

// An integer count of 10^-dp units as a decimal text: 1500, 3 -> "1.500".
QString fixed_text(qint64 units, int dp) {
  qint64 scale = 1;
  for (int i = 0; i < dp; ++i) scale *= 10;
  const qint64 a = units < 0 ? -units : units;
  return QStringLiteral("%1%2.%3")
      .arg(units < 0 ? QStringLiteral("-") : QString())
      .arg(a / scale)
      .arg(a % scale, dp, 10, QLatin1Char('0'));
}

}  // namespace

records::CertHeader MainWin::cert_header() const {
  // The number is taken from the store only when the file is written.
  records::CertHeader h = records::header_for_printing(store ? store->config().bench : records::bench_name(QString()));
  h.role = highest_role();
  h.permit = useracc ? useracc->permit : 0;
  return h;
}

std::optional<QString> MainWin::take_report_no(QString* error) const {
  if (!store) {
    if (error) *error = records_problem;
    return std::nullopt;
  }
  const auto no = store->take_report_no(error);
  if (!no && error) log_error(QStringLiteral("no report number taken: %1").arg(*error));
  return no;
}

void MainWin::keep_cap_study() {
  if (!capstudy || capstudy->record().planned <= 0) return;
  QString error;
  std::optional<qint64> id;
  if (store) id = store->save_study(quality::stored_study(capstudy->record(), capstudy_row, capstudy_op), &error);
  else error = records_problem;
  if (id) capstudy_row = *id;
  on_history_written(id.has_value(), error);
  // The meter's readings are the run's measured torques too, once the run is on record.
  if (id && capstudy->record().end != quality::CapEnd::Running && capstudy_op) {
    QList<records::RunTorque> torques;
    for (const quality::CapRun& run : capstudy->record().runs) torques.append({run.no, run.reading});
    if (!store->record_run_torques(*capstudy_op, torques, &error)) on_history_written(false, error);
  }
}

records::ToolIdentity MainWin::cert_tool(const tool::ToolModel& m) const {
  records::ToolIdentity t;
  const tool::ToolIdent id = m.ident();
  t.sn = id.serial;
  t.model = id.model;
  t.firmware = id.fw_ver;
  t.lcd = id.lcd_ver;
  t.mac = id.mac;
  t.series = m.series();
  if (t.series)
    if (const SpecRecord* row = specs.find(*t.series)) {
      t.series_name = row->value(QStringLiteral("Series_Name")).toText();
      t.tor_lo = QString::number(double(row->value(QStringLiteral("Min_Torque")).toInt()) / CFG_TOR_UNIT_BASE, 'g', 6);
      t.tor_hi = QString::number(double(row->value(QStringLiteral("Max_Torque")).toInt()) / CFG_TOR_UNIT_BASE, 'g', 6);
    }
  return t;
}

void MainWin::setup_quality_menu() {
  capstudy = std::make_unique<quality::CapStudy>();
  // The study's run is an operation of the history as any calibration run:
  // on record before it is sent, stopped through the same service.
  capstudy->send_run = [this](const ToolConnPtr& conn, const quality::CapProcArgs& a) {
    tool::ToolModel* m = model_of(conn);
    if (!m) throw std::runtime_error("the tool is gone");
    tool::RunSent what;
    what.count = a.cnt;
    what.torque = fixed_text(a.tor, 3);
    what.speed = a.rpm;
    what.rev_angle = a.rev_ang;
    what.delay = fixed_text(a.delay, 1);
    what.offset = fixed_text(a.ofs, 3);
    what.auto_rev_angle = a.auto_rev_ang;
    cali_svc->start_run(*m, tool::ProcArgs{a.cnt, a.rev_ang, a.rpm, a.tor, a.delay, a.ofs, a.auto_rev_ang}, what);
    const tool::SentOp* sent = m->find_sent(QString::fromLatin1(records::HIST_OP_CALI_RUN));
    capstudy_op = sent ? sent->row : std::nullopt;
  };
  capstudy->send_stop = [this](const ToolConnPtr& conn) {
    if (tool::ToolModel* m = model_of(conn)) cali_svc->stop_run(*m, tool_ccmd::CALI_STOP_IMMED);
  };
  connect(capstudy.get(), &quality::CapStudy::signal_started, this, [this] {
    capstudy_row = 0;
    keep_cap_study();
  });
  connect(capstudy.get(), &quality::CapStudy::signal_run_added, this, [this](int) { keep_cap_study(); });
  connect(capstudy.get(), &quality::CapStudy::signal_reading_changed, this, [this](int) { keep_cap_study(); });
  connect(capstudy.get(), &quality::CapStudy::signal_ended, this, [this](quality::CapEnd) {
    keep_cap_study();
    // The study's readings are its run's torques: what is typed in the
    // measurement group afterwards belongs to a point, not to that run.
    for (const auto& m : models.all())
      if (m->last_run && capstudy_op && m->last_run->row == *capstudy_op) m->last_run.reset();
  });
  actCapStudy = spec_menu->addAction(QString());
  actCapStudy->setObjectName(QStringLiteral("actCapStudy"));
  actCertInfo = spec_menu->addAction(QString());
  actCertInfo->setObjectName(QStringLiteral("actCertInfo"));
  connect(actCapStudy, &QAction::triggered, this, guard_void(this, "open_cap_study", [this] { open_cap_study(); }));
  connect(actCertInfo, &QAction::triggered, this, guard_void(this, "open_cert_info", [this] { open_cert_info(); }));
  connect(spec_menu, &QMenu::aboutToShow, this, [this] { retranslate_quality_menu(); });
  retranslate_quality_menu();
}

void MainWin::retranslate_quality_menu() {
  actCapStudy->setText(fent(QStringLiteral("ACT_CAP_STUDY")));
  actCertInfo->setText(fent(QStringLiteral("CERT_INFO")));
  actCertInfo->setEnabled(true);  // the records menu may have disabled it below its level
  show_rule(actCapStudy, rules::records(rules::RecordsAct::CapStudy, selected_model(), useracc->permit));
}

void MainWin::open_cert_info() {
  if (!certinfobox) {
    certinfobox = new CertInfoBox(this);
    connect(certinfobox, &CertInfoBox::signal_confirmed, this, [this](const records::CertSigner& s) {
      QString error;
      if (!records::save_cert_signer(records::cert_signer_path(), s, &error))
        open_errbox(error.toHtmlEscaped(), fent(QStringLiteral("ERROR")), 0);
    });
  }
  certinfobox->open_with(records::load_cert_signer(records::cert_signer_path()));
}

void MainWin::open_cap_study() {
  const tool::ToolModel* m = selected_model();
  const ToolConnPtr conn = selected_conn();
  if (!conn || !rules::records(rules::RecordsAct::CapStudy, m, useracc->permit).ok()) return;
  if (!capbox) {
    capbox = new CapBox(this, capstudy.get());
    capbox->header_of = [this] { return cert_header(); };
    capbox->take_report_no = [this](QString* error) { return take_report_no(error); };
    capbox->tell = [this](bool ok, const QString& text) {
      if (ok) open_infobox(text, std::nullopt, 5000);
      else open_errbox(text, fent(QStringLiteral("ERROR")), 0);
    };
    capbox->choose_pdf_path = [this](const QString& suggested) {
      return choose_report_path ? choose_report_path(suggested)
                                : QFileDialog::getSaveFileName(this, fent(QStringLiteral("CAP_REPORT")), suggested,
                                                               QStringLiteral("PDF (*.pdf)"));
    };
  }
  capbox->pdf_dir = reports_dir();
  // The run's entries of the window as the study's start.
  quality::CapStudySetup setup;
  setup.target = ui->leProcTor->text();
  setup.speed = ui->leProcSp->text();
  setup.rev_ang = ui->leProcRevAng->text();
  setup.delay = ui->leProcDelay->text();
  setup.offset = ui->leProcTorOfs->text();
  setup.auto_rev_ang = ui->leProcAutoRevAng->text();
  setup.tol_pct = deploy->limits().tol_pct;
  quality::CapLimits limits;
  limits.cm_min = deploy->limits().cm_min;
  limits.cmk_min = deploy->limits().cmk_min;
  capbox->open_for(conn, cert_tool(*m), setup, limits);
}

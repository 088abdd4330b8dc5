// The quality records of the selected tool: the header every certificate
// carries (report number, bench, program, operator and reference meter),
// the certificate details the operator keeps per user, and the capability
// study of the selected tool, to which the link's run results go while it
// watches that tool.

#include "mainwin/mainwin.h"
#include "mainwin/mainwin_guard.h"

#include "base/secrets.h"
#include "base/vertag.h"
#include "i18n/lang.h"
#include "link/tool_conn.h"
#include "records/certsigner.h"
#include "views/capbox.h"
#include "views/certinfobox.h"
#include "views/useracc.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QSysInfo>

records::CertHeader MainWin::cert_header() const {
  records::CertHeader h;
  h.program_version = app_version();
  h.bench = QSysInfo::machineHostName();
  h.printed = QDateTime::currentDateTime();
  // Unique across benches: the bench's name and the time to the second.
  h.report_no = QStringLiteral("%1-%2").arg(h.bench, h.printed.toString(QStringLiteral("yyyyMMdd-HHmmss")));
  h.role = highest_role();
  h.permit = useracc ? useracc->permit : 0;
  const records::CertSigner s = records::load_cert_signer(records::cert_signer_path());
  h.operator_name = s.operator_name;
  h.meter_id = s.meter_id;
  h.meter_due = s.meter_due;
  return h;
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
  // A study drives the tool's calibration run: the level that may write a spec.
  actCapStudy->setEnabled(selected_model() != nullptr && useracc->permit >= PERM_CONFIG);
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
  if (!m || !conn || useracc->permit < PERM_CONFIG) return;
  if (!capbox) {
    capbox = new CapBox(this, capstudy.get());
    capbox->header_of = [this] { return cert_header(); };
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
  capbox->pdf_dir =
      user_data_dir().isEmpty() ? QDir::homePath() : QDir(user_data_dir()).filePath(QStringLiteral("reports"));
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

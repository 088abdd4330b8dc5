/*
 * Runs a capability study from a dialog: it takes the setup, lists each run for its reading to be
 * typed in, shows statistics and verdict, and writes the report as a PDF. The study object holds
 * the record; table, charts and result line are redrawn from it after a signal or an edit. A typed
 * reading goes through on_reading_edited into the study and comes back through show_row. open_for
 * must come before start, since it supplies the connection, tool, defaults and limits.
 */
#include "views/capbox.h"

#include "i18n/lang.h"
#include "quality/capreport.h"

#include <QAbstractItemDelegate>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QVBoxLayout>

#include <exception>

using namespace quality;

namespace {

enum Col { COL_NO, COL_TIME, COL_ADC, COL_READING, COL_COUNT };

// MISSING_BG marks a run without a stored reading, BAD_BG a typed text that the study did not take
// over.
const QColor MISSING_BG(0xff, 0xf0, 0xc0);
const QColor BAD_BG(0xff, 0xd0, 0xd0);

QString tr_key(const char* key) { return fent(QString::fromLatin1(key)); }

// For the columns that only show data. The table opens any editable cell as soon as it becomes
// current, so these must drop the flag.
QTableWidgetItem* fixed_item(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return item;
}

}  // namespace

// The chart keeps no figures of its own: each paint reads the study's record again, so a plain
// update() is enough after a change.
CapChart::CapChart(Kind k, const CapStudy* s, QWidget* parent) : QWidget(parent), kind(k), study(s) {
  setMinimumSize(260, 180);
}

void CapChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), Qt::white);
  // Before a first study there is nothing to draw, and the white background stays.
  if (!study || study->record().planned <= 0) return;
  records::CertPen pen{p, nullptr};
  const CapStats st = study->stats();
  const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
  if (kind == Histogram) draw_cap_histogram(pen, box, study->record(), st, 11);
  else draw_cap_run_chart(pen, box, study->record(), st, 11);
}

// No widget exists yet; BaseDialog calls setup_form at the first showing.
CapBox::CapBox(QWidget* appwin, CapStudy* s) : BaseDialog(appwin), study(s) {
  setObjectName(QStringLiteral("dlgCapStudy"));
}

void CapBox::setup_form() {
  auto* lay = new QVBoxLayout(this);
  auto* top = new QHBoxLayout();
  auto* form = new QFormLayout();
  // Adds a row with its label still empty. The labels are filled by position in retranslate_self,
  // so the order of these calls must match the order of the keys there.
  const auto entry = [&](QLineEdit*& le, const char* name, QValidator* v) {
    le = new QLineEdit(this);
    le->setObjectName(QString::fromLatin1(name));
    le->setValidator(v);
    auto* lb = new QLabel(this);
    labels.append(lb);
    form->addRow(lb, le);
  };
  // With `dp` 3 this takes "12", "12." and "12.345", but neither a sign nor a seventh digit before
  // the point. The dialog is the parent because a line edit does not own its validator.
  const auto decimals = [this](int dp) {
    return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{1,6}(\\.\\d{0,%1})?").arg(dp)), this);
  };
  entry(leCapTarget, "leCapTarget", decimals(3));
  entry(leCapTol, "leCapTol", decimals(3));
  entry(leCapRuns, "leCapRuns", new QIntValidator(CAP_RUNS_MIN, CAP_RUNS_MAX, this));
  entry(leCapSpeed, "leCapSpeed", new QIntValidator(1, 65535, this));
  entry(leCapRevAng, "leCapRevAng", new QIntValidator(0, 65535, this));
  top->addLayout(form);
  auto* charts = new QHBoxLayout();
  wxCapHist = new CapChart(CapChart::Histogram, study, this);
  wxCapHist->setObjectName(QStringLiteral("wxCapHist"));
  wxCapRunChart = new CapChart(CapChart::RunChart, study, this);
  wxCapRunChart->setObjectName(QStringLiteral("wxCapRunChart"));
  charts->addWidget(wxCapHist, 1);
  charts->addWidget(wxCapRunChart, 1);
  top->addLayout(charts, 1);
  lay->addLayout(top);

  // Starts without rows; show_row adds them as the runs come in.
  tbCapRuns = new QTableWidget(0, COL_COUNT, this);
  tbCapRuns->setObjectName(QStringLiteral("tbCapRuns"));
  tbCapRuns->verticalHeader()->hide();
  tbCapRuns->horizontalHeader()->setStretchLastSection(true);
  // Includes the trigger on a change of the current cell, so that setCurrentCell on a reading
  // opens its editor at once.
  tbCapRuns->setEditTriggers(QAbstractItemView::AllEditTriggers);
  lay->addWidget(tbCapRuns, 1);

  lbCapResult = new QLabel(this);
  lbCapResult->setObjectName(QStringLiteral("lbCapResult"));
  lbCapResult->setWordWrap(true);
  lay->addWidget(lbCapResult);

  auto* foot = new QHBoxLayout();
  btnCapStart = new QPushButton(this);
  btnCapStart->setObjectName(QStringLiteral("btnCapStart"));
  btnCapStop = new QPushButton(this);
  btnCapStop->setObjectName(QStringLiteral("btnCapStop"));
  btnCapPrint = new QPushButton(this);
  btnCapPrint->setObjectName(QStringLiteral("btnCapPrint"));
  btnCapClose = new QPushButton(this);
  btnCapClose->setObjectName(QStringLiteral("btnCapClose"));
  foot->addStretch(1);
  for (QPushButton* b : {btnCapStart, btnCapStop, btnCapPrint, btnCapClose}) {
    b->setAutoDefault(false);  // Enter in a reading moves on, it starts nothing
    foot->addWidget(b);
  }
  lay->addLayout(foot);
  resize(980, 680);
}

void CapBox::retranslate_self() {
  setWindowTitle(tr_key("CAP_REPORT"));
  const char* const keys[] = {"CAP_TARGET", "CAP_TOL", "CAP_RUNS", "CAP_SPEED", "CAP_REV_ANG"};
  for (int i = 0; i < labels.size(); ++i) labels[i]->setText(tr_key(keys[i]));
  tbCapRuns->setHorizontalHeaderLabels(
      {tr_key("REPORT_RUN_NO"), tr_key("CAP_H_TIME"), tr_key("REPORT_ADC"), tr_key("CAP_H_READING")});
  btnCapStart->setText(tr_key("CAP_START"));
  btnCapStop->setText(tr_key("STOP"));
  btnCapPrint->setText(tr_key("CAP_PRINT"));
  btnCapClose->setText(tr_key("CLOSE"));
  // Rows and result line hold translated texts too, so a language change writes them again. At the
  // first showing `_inited` is still false, and open_for fills the result after show().
  if (_inited) {
    for (int i = 0; i < tbCapRuns->rowCount(); ++i) show_row(i);
    refresh_result();
  }
}

// BaseDialog calls this once, after setup_form; a second call would double the connections.
void CapBox::init_self() {
  connect(study, &CapStudy::signal_run_added, this, &CapBox::on_run_added);
  connect(study, &CapStudy::signal_ended, this, [this] {
    refresh_result();
    refresh_buttons();
  });
  connect(tbCapRuns, &QTableWidget::cellChanged, this, &CapBox::on_reading_edited);
  // Enter on a typed reading goes on to the next run's, so that the meter's
  // readings can be typed one after the other.
  connect(tbCapRuns->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
          [this](QWidget*, QAbstractItemDelegate::EndEditHint hint) {
            // The delegate gives this hint for Enter. Escape and Tab close the editor with other
            // hints and do not move to the next reading here.
            if (hint != QAbstractItemDelegate::SubmitModelCache) return;
            const int next = tbCapRuns->currentRow() + 1;
            if (tbCapRuns->currentColumn() == COL_READING && next < tbCapRuns->rowCount())
              tbCapRuns->setCurrentCell(next, COL_READING);
          });
  connect(btnCapStart, &QPushButton::clicked, this, &CapBox::start);
  connect(btnCapStop, &QPushButton::clicked, this, [this] { study->stop(); });
  connect(btnCapPrint, &QPushButton::clicked, this, &CapBox::print_certificate);
  connect(btnCapClose, &QPushButton::clicked, this, &QDialog::close);
  // A chooser set before the first showing is kept; the file dialog is only the default.
  if (!choose_pdf_path)
    choose_pdf_path = [this](const QString& suggested) {
      return QFileDialog::getSaveFileName(this, tr_key("CAP_REPORT"), suggested, QStringLiteral("PDF (*.pdf)"));
    };
}

void CapBox::open_for(const ToolConnPtr& c, const records::ToolIdentity& t, const CapStudySetup& d,
                      const CapLimits& l) {
  conn = c;
  tool = t;
  defaults = d;
  limits = l;
  // The first show() builds the widgets, so the entries can be filled only after it.
  show();
  // While a study runs, the entries keep the setup it was started with.
  if (!study->running()) {
    leCapTarget->setText(d.target);
    leCapTol->setText(d.tol_pct);
    leCapRuns->setText(QString::number(d.runs));
    leCapSpeed->setText(d.speed);
    leCapRevAng->setText(d.rev_ang);
  }
  refresh_result();
  refresh_buttons();
}

// Begins with the defaults, so that whatever has no entry in the dialog keeps its given value. A
// run count that is not a number becomes 0.
CapStudySetup CapBox::current_setup() const {
  CapStudySetup s = defaults;
  s.target = leCapTarget->text();
  s.tol_pct = leCapTol->text();
  bool ok = false;
  s.runs = leCapRuns->text().toInt(&ok);
  if (!ok) s.runs = 0;
  s.speed = leCapSpeed->text();
  s.rev_ang = leCapRevAng->text();
  return s;
}

void CapBox::start() {
  QString bad;
  // Without a `header_of` callback the study starts with an empty header.
  const records::CertHeader header = header_of ? header_of() : records::CertHeader{};
  // On refusal `bad` holds a glossary key: one of the two compared below, or else the name of the
  // entry at fault, which is put into the general message. Validators do not stop unfinished input
  // from being read, so an entry can still be refused here.
  if (!study->start(conn.lock(), current_setup(), header, tool, limits, &bad)) {
    if (tell)
      tell(false, bad == QLatin1String("CAP_BUSY") ? tr_key("CAP_BUSY")
                  : bad == QLatin1String("REC_NOT_WRITTEN")
                      ? fent(QStringLiteral("REC_NOT_WRITTEN"), {{QStringLiteral("err"), study->send_error}})
                      : fent(QStringLiteral("CAP_BAD_ENTRY"), {{QStringLiteral("field"), fent(bad)}}));
    return;
  }
  filling = true;
  // The old rows must go, since show_row keeps a typed text that differs from the record: a
  // leftover "12.3" would be marked as a refused reading of the new run.
  tbCapRuns->setRowCount(0);
  filling = false;
  refresh_result();
  refresh_buttons();
}

// Writes one run of the record into its row. `filling` is set meanwhile, because setting cells
// raises cellChanged, which would otherwise come back through on_reading_edited as if the user had
// typed.
void CapBox::show_row(int index) {
  if (index < 0 || index >= study->record().runs.size()) return;
  const CapRun& run = study->record().runs[index];
  filling = true;
  // Grows the table when needed: index 4 with two rows present gives five rows.
  if (tbCapRuns->rowCount() <= index) tbCapRuns->setRowCount(index + 1);
  tbCapRuns->setItem(index, COL_NO, fixed_item(QString::number(run.no)));
  tbCapRuns->setItem(index, COL_TIME, fixed_item(run.time.toString(QStringLiteral("HH:mm:ss"))));
  // An error code takes the place of the value; with neither, the cell stays empty.
  tbCapRuns->setItem(index, COL_ADC,
                     fixed_item(run.err != 0 ? QStringLiteral("err(%1)").arg(run.err)
                                : run.adc    ? QString::number(*run.adc)
                                             : QString()));
  // This cell is reused, not replaced like the other three, because it may hold text the user
  // typed.
  QTableWidgetItem* reading = tbCapRuns->item(index, COL_READING);
  if (!reading) {
    reading = new QTableWidgetItem();
    reading->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    tbCapRuns->setItem(index, COL_READING, reading);
  }
  // What was typed but refused stays on screen, marked, until it is mended.
  const bool refused = !reading->text().trimmed().isEmpty() && reading->text().trimmed() != run.reading;
  if (!refused) reading->setText(run.reading);
  // Refused comes before missing: a bad text in a run without a reading gets the colour for bad
  // input.
  reading->setBackground(refused ? BAD_BG : !run.reading_milli ? MISSING_BG : QColor(Qt::white));
  reading->setToolTip(!run.reading_milli ? tr_key("CAP_MISSING") : QString());
  filling = false;
}

void CapBox::on_run_added(int index) {
  // Comes first, as it creates the row and the reading cell that the next calls use.
  show_row(index);
  // The focus moves to the reading of the run that just ended: the meter
  // shows its value now.
  tbCapRuns->setCurrentCell(index, COL_READING);
  tbCapRuns->scrollToItem(tbCapRuns->item(index, COL_READING));
  if (isVisible()) tbCapRuns->setFocus();
  refresh_result();
  refresh_buttons();
}

void CapBox::on_reading_edited(int row, int col) {
  if (filling || col != COL_READING) return;
  const QTableWidgetItem* item = tbCapRuns->item(row, col);
  if (!item) return;
  // The study decides whether to take the text; show_row then shows what was stored or marks the
  // cell.
  study->set_reading(row, item->text());
  show_row(row);
  refresh_result();
  refresh_buttons();
}

void CapBox::refresh_result() {
  // The label is there only once the form has been built.
  if (!lbCapResult) return;
  const CapStudyRecord& r = study->record();
  if (r.planned <= 0) {
    lbCapResult->clear();
  } else {
    const CapStats st = study->stats();
    const QString limits_text = QStringLiteral("Cm ≥ %1, Cmk ≥ %2").arg(r.limits.cm_min, r.limits.cmk_min);
    QStringList parts{QStringLiteral("%1: %2 / %3").arg(tr_key("CAP_RUNS")).arg(r.runs.size()).arg(r.planned),
                      QStringLiteral("%1: %2").arg(tr_key("CAP_N")).arg(st.n),
                      QStringLiteral("%1: %2").arg(tr_key("CAP_MEAN"), cap_nm_text(st.mean)),
                      QStringLiteral("%1: %2").arg(tr_key("CAP_S"), cap_nm_text(st.s)),
                      QStringLiteral("Cm: %1").arg(cap_index_text(st.cm)),
                      QStringLiteral("Cmk: %1").arg(cap_index_text(st.cmk)),
                      limits_text};
    QString verdict =
        QStringLiteral("<b>%1: %2</b>").arg(tr_key("REPORT_VERDICT"), tr_key(cap_verdict_key(st.verdict)));
    // Why it is not judged yet: how it ended, or the readings still missing.
    const QString state = r.end == CapEnd::Complete && st.n < st.planned
                              ? cap_missing_text(st.planned - st.n)
                              : fent(QString::fromLatin1(cap_end_key(r.end)), {{QStringLiteral("err"), r.fault}});
    // The state is escaped by itself, since `verdict` already holds tags: a "<" in a fault text
    // would otherwise be read as markup.
    verdict += QStringLiteral(" · ") + state.toHtmlEscaped();
    lbCapResult->setText(parts.join(QStringLiteral(" · ")).toHtmlEscaped() + QStringLiteral("<br>") + verdict);
  }
  wxCapHist->update();
  wxCapRunChart->update();
}

// Called after whatever may start, end or extend a study. Starting needs a connection that still
// exists, printing needs an ended study with at least one run, and the entries are locked during a
// study so that they go on showing its setup.
void CapBox::refresh_buttons() {
  const bool running = study->running();
  btnCapStart->setEnabled(!running && conn.lock() != nullptr);
  btnCapStop->setEnabled(running);
  btnCapPrint->setEnabled(!running && !study->record().runs.isEmpty());
  for (QLineEdit* le : {leCapTarget, leCapTol, leCapRuns, leCapSpeed, leCapRevAng}) le->setReadOnly(running);
}

void CapBox::print_certificate() {
  if (study->running() || study->record().runs.isEmpty() || !choose_pdf_path) return;
  // A copy, so that the header and report number set below do not alter the study's own record.
  CapStudyRecord r = study->record();
  // The header as it is at printing: the report number comes from the store then.
  if (header_of) {
    const records::CertHeader h = header_of();
    r.header = h;
  }
  QString name =
      QStringLiteral("capability_%1_%2.pdf").arg(r.tool.sn, r.started.toString(QStringLiteral("yyyyMMdd_HHmmss")));
  // A serial number may hold characters such as a slash that would split the path: "A/12 B"
  // becomes "A_12_B". Done before the folder is joined on, whose own separators must stay.
  name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
  const QString path = choose_pdf_path(pdf_dir.isEmpty() ? name : QDir(pdf_dir).filePath(name));
  // An empty path means that the choice was cancelled.
  if (path.isEmpty()) return;
  QString error;
  bool ok = false;
  if (take_report_no) {
    // Taken only now: a cancelled print uses no number.
    const auto no = take_report_no(&error);
    // Without a number no file is written, and the reason is reported.
    if (!no) {
      if (tell) tell(false, fent(QStringLiteral("CAP_PDF_ERR"), {{QStringLiteral("err"), error}}));
      return;
    }
    r.header.report_no = *no;
  }
  // An exception ends in the same message as an ordinary failure, because `ok` is still false
  // then.
  try {
    ok = write_cap_report_pdf(r, path, &error);
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  if (tell)
    tell(ok, ok ? fent(QStringLiteral("CAP_PDF_SAVED"), {{QStringLiteral("path"), path}})
                : fent(QStringLiteral("CAP_PDF_ERR"), {{QStringLiteral("err"), error}}));
}

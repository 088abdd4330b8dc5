/*
 * Builds the history dialog in code and keeps its table in step with the filters above it. A
 * change of a filter, a language switch and each showing lead to refresh(), which asks the `query`
 * callback for the matching rows, keeps them in `shown` and fills the table from there. The export
 * works on the same `shown`, so the file holds what the table was last filled from. File access is
 * left to the callbacks, and a missing one leaves the dialog empty or the export button without
 * effect.
 */
#include "views/histbox.h"

#include "i18n/lang.h"

#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <exception>

HistBox::HistBox(QWidget* appwin) : BaseDialog(appwin) { setObjectName(QStringLiteral("dlgHistory")); }

void HistBox::setup_form() {
  auto* lay = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout();
  lbSn = new QLabel(this);
  leHistSn = new QLineEdit(this);
  leHistSn->setObjectName(QStringLiteral("leHistSn"));
  leHistSn->setClearButtonEnabled(true);
  lbFrom = new QLabel(this);
  deHistFrom = new QDateEdit(this);
  deHistFrom->setObjectName(QStringLiteral("deHistFrom"));
  lbTo = new QLabel(this);
  deHistTo = new QDateEdit(this);
  deHistTo->setObjectName(QStringLiteral("deHistTo"));
  for (QDateEdit* de : {deHistFrom, deHistTo}) {
    de->setCalendarPopup(true);
    de->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  }
  bar->addWidget(lbSn);
  bar->addWidget(leHistSn, 1);
  bar->addSpacing(12);
  bar->addWidget(lbFrom);
  bar->addWidget(deHistFrom);
  bar->addWidget(lbTo);
  bar->addWidget(deHistTo);
  lay->addLayout(bar);

  tbHist = new QTableWidget(this);
  tbHist->setObjectName(QStringLiteral("tbHist"));
  tbHist->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tbHist->setSelectionBehavior(QAbstractItemView::SelectRows);
  tbHist->setWordWrap(false);
  tbHist->verticalHeader()->hide();
  tbHist->horizontalHeader()->setStretchLastSection(true);
  lay->addWidget(tbHist, 1);

  auto* foot = new QHBoxLayout();
  lbHistInfo = new QLabel(this);
  lbHistInfo->setObjectName(QStringLiteral("lbHistInfo"));
  btnHistExport = new QPushButton(this);
  btnHistExport->setObjectName(QStringLiteral("btnHistExport"));
  btnHistClose = new QPushButton(this);
  btnHistClose->setObjectName(QStringLiteral("btnHistClose"));
  foot->addWidget(lbHistInfo, 1);
  foot->addWidget(btnHistExport);
  foot->addWidget(btnHistClose);
  lay->addLayout(foot);
  resize(1100, 560);
}

void HistBox::retranslate_self() {
  setWindowTitle(fent(QStringLiteral("HISTORY")));
  lbSn->setText(fent(QStringLiteral("SN")));
  lbFrom->setText(fent(QStringLiteral("HIST_FROM")));
  lbTo->setText(fent(QStringLiteral("HIST_TO")));
  btnHistExport->setText(fent(QStringLiteral("HIST_EXPORT")));
  btnHistClose->setText(fent(QStringLiteral("CLOSE")));
  if (_inited) refresh();  // the table's texts are in the language too
}

void HistBox::init_self() {
  connect(leHistSn, &QLineEdit::textChanged, this, [this] { refresh(); });
  connect(deHistFrom, &QDateEdit::dateChanged, this, [this] { refresh(); });
  connect(deHistTo, &QDateEdit::dateChanged, this, [this] { refresh(); });
  connect(btnHistExport, &QPushButton::clicked, this, [this] { export_shown(); });
  connect(btnHistClose, &QPushButton::clicked, this, &QDialog::close);
  // A chooser set before this point is kept; the file dialog is just the default.
  if (!choose_csv_path)
    choose_csv_path = [this] {
      return QFileDialog::getSaveFileName(this, fent(QStringLiteral("HIST_EXPORT")), QString(),
                                          QStringLiteral("CSV (*.csv)"));
    };
}

// Each showing opens on the whole history, from its oldest line to today.
void HistBox::expose_self() {
  const QDate today = QDate::currentDate();
  // An empty query has no bounds, so it reaches the whole history and yields its oldest date.
  const QDate oldest = query ? query(HistQuery{}).oldest : QDate();
  {
    // With the signals blocked the two dates are set without a query for each, and the one
    // refresh() below sees both in place.
    const QSignalBlocker from(deHistFrom);
    const QSignalBlocker to(deHistTo);
    // An empty history has no valid oldest date and a line may be dated in the future; in both
    // cases the range starts today, so it is never reversed.
    deHistFrom->setDate(oldest.isValid() && oldest < today ? oldest : today);
    deHistTo->setDate(today);
  }
  refresh();
}

HistQuery HistBox::current_query() const {
  // Before the form is built there are no filters to read, and the empty query stands for
  // everything.
  if (!leHistSn) return {};
  return HistQuery{leHistSn->text().trimmed(), deHistFrom->date(), deHistTo->date()};
}

void HistBox::refresh() {
  if (!tbHist) return;
  // The query reads a file a person may have edited: whatever it throws
  // ends here as the table's message, not in Qt's event handling.
  try {
    // Without a query callback the table is simply empty.
    shown = query ? query(current_query()) : HistTable{};
  } catch (const std::exception& e) {
    shown = HistTable{};
    shown.error = QString::fromUtf8(e.what());
  }
  tbHist->clear();
  // clear() removes the items but keeps the dimensions, so both counts are set anew. The row count
  // has to be set before the items, as the table takes none outside its range.
  tbHist->setColumnCount(int(shown.headers.size()));
  tbHist->setHorizontalHeaderLabels(shown.headers);
  tbHist->setRowCount(int(shown.rows.size()));
  // A row longer than the headers is cut at the last header, and a shorter one leaves its
  // remaining cells empty.
  for (int r = 0; r < shown.rows.size(); ++r)
    for (int c = 0; c < shown.rows[r].size() && c < shown.headers.size(); ++c) {
      auto* item = new QTableWidgetItem(shown.rows[r][c]);
      // Long texts do not wrap and may be cut off in the cell; the tooltip shows them whole.
      item->setToolTip(shown.rows[r][c]);
      tbHist->setItem(r, c, item);
    }
  tbHist->resizeColumnsToContents();
  // One row has a message of its own; any other count, zero included, goes through the text with
  // the number in it.
  QStringList info{shown.rows.size() == 1
                       ? fent(QStringLiteral("HIST_COUNT_ONE"))
                       : fent(QStringLiteral("HIST_COUNT"), {{QStringLiteral("n"), shown.rows.size()}})};
  if (shown.skipped > 0) info.append(fent(QStringLiteral("HIST_SKIPPED"), {{QStringLiteral("n"), shown.skipped}}));
  if (!shown.error.isEmpty()) info.append(shown.error);
  lbHistInfo->setText(info.join(QStringLiteral(" · ")));
  // After a failed query `shown` has no rows either, so the export is disabled then too.
  btnHistExport->setEnabled(!shown.rows.isEmpty());
}

void HistBox::export_shown() {
  if (!choose_csv_path || !export_csv) return;
  QString path = choose_csv_path();
  if (path.isEmpty()) return;
  if (!path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) path += QStringLiteral(".csv");
  QList<QStringList> rows{shown.headers};
  rows.append(shown.rows);
  QString error;
  bool ok = false;
  // `ok` is still false if the export throws, so an exception is reported in the same way as a
  // failure it returns.
  try {
    ok = export_csv(path, rows, &error);
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  // Path and reason are escaped so that characters such as < and & appear literally where the
  // message is shown as rich text.
  const QString text = ok ? fent(QStringLiteral("HIST_EXPORT_OK"), {{QStringLiteral("n"), shown.rows.size()},
                                                                    {QStringLiteral("path"), path.toHtmlEscaped()}})
                          : fent(QStringLiteral("HIST_EXPORT_ERR"), {{QStringLiteral("err"), error.toHtmlEscaped()}});
  if (tell) tell(ok, text);
}

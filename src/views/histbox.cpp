#include "views/histbox.h"

#include "i18n/lang.h"
#include "qtx/celltext.h"
#include "records/histview.h"

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

HistBox::HistBox(QWidget* appwin) : BaseDialog(appwin) { setObjectName(QStringLiteral("dlgHistory")); }

HistBox::~HistBox() {
  export_cancel_ = true;
  if (export_thread_.joinable()) export_thread_.join();
}

void HistBox::use_store(const records::Store* store) {
  store_ = store;
  if (!model) {
    model = new records::HistModel(store, this);
    connect(model, &records::HistModel::page_loaded, this, [this] {
      fit_columns();
      show_store_info();
    });
  }
  if (tvHist) tvHist->setModel(model);
}

QString HistBox::proposed_csv_path() const {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (dir.isEmpty()) dir = QDir::homePath();
  const QString sn = leHistSn ? leHistSn->text().trimmed() : QString();
  QString name = QStringLiteral("history_%1%2.csv")
                     .arg(sn.isEmpty() ? QString() : sn + QLatin1Char('_'),
                          QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
  // A serial number may hold anything; the name keeps to safe characters.
  for (QChar& c : name)
    if (!c.isLetterOrNumber() && c != QLatin1Char('_') && c != QLatin1Char('-') && c != QLatin1Char('.'))
      c = QLatin1Char('_');
  return QDir(dir).filePath(name);
}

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
  // Its least date stands for "no bound" and says so, not as a date of 1752.
  deHistFrom->setMinimumDate(QDate(1970, 1, 1));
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
  tvHist = new QTableView(this);
  tvHist->setObjectName(QStringLiteral("tvHist"));
  tvHist->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvHist->setSelectionBehavior(QAbstractItemView::SelectRows);
  tvHist->setWordWrap(false);
  tvHist->verticalHeader()->hide();
  // Rows of one height: the view need not measure each row that comes in.
  tvHist->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  tvHist->horizontalHeader()->setStretchLastSection(true);
  // Each cell's text laid out once, not at every paint of the scrolling table.
  tvHist->setItemDelegate(new CellTextDelegate(tvHist));
  tvHist->hide();
  if (model) tvHist->setModel(model);
  lay->addWidget(tvHist, 1);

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
  deHistFrom->setSpecialValueText(fent(QStringLiteral("HIST_FROM_ANY")));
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
  if (!choose_csv_path)
    choose_csv_path = [this] {
      // The chooser does not ask about a name that gets ".csv" only after
      // it: the dialog asks itself, with the name the file really gets.
      return QFileDialog::getSaveFileName(this, fent(QStringLiteral("HIST_EXPORT")), proposed_csv_path(),
                                          QStringLiteral("CSV (*.csv)"), nullptr, QFileDialog::DontConfirmOverwrite);
    };
  if (!confirm_overwrite)
    confirm_overwrite = [this](const QString& path) {
      return QMessageBox::question(this, fent(QStringLiteral("HIST_EXPORT")),
                                   fent(QStringLiteral("HIST_OVERWRITE"), {{QStringLiteral("path"), path}})) ==
             QMessageBox::Yes;
    };
}

// Each showing opens on the whole history, from its oldest line to today.
void HistBox::expose_self() {
  const QDate today = QDate::currentDate();
  if (store_) {
    tbHist->hide();
    tvHist->show();
    // The whole history: the earliest date the field takes is no bound.
    const QSignalBlocker from(deHistFrom);
    const QSignalBlocker to(deHistTo);
    deHistFrom->setDate(deHistFrom->minimumDate());
    deHistTo->setDate(today);
    refresh();
    return;
  }
  const QDate oldest = query ? query(HistQuery{}).oldest : QDate();
  {
    const QSignalBlocker from(deHistFrom);
    const QSignalBlocker to(deHistTo);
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
  if (store_) return refresh_store();
  if (!tbHist) return;
  // The query reads a file a person may have edited: whatever it throws
  // ends here as the table's message, not in Qt's event handling.
  try {
    shown = query ? query(current_query()) : HistTable{};
  } catch (const std::exception& e) {
    shown = HistTable{};
    shown.error = QString::fromUtf8(e.what());
  }
  tbHist->clear();
  tbHist->setColumnCount(int(shown.headers.size()));
  tbHist->setHorizontalHeaderLabels(shown.headers);
  tbHist->setRowCount(int(shown.rows.size()));
  for (int r = 0; r < shown.rows.size(); ++r)
    for (int c = 0; c < shown.rows[r].size() && c < shown.headers.size(); ++c) {
      auto* item = new QTableWidgetItem(shown.rows[r][c]);
      item->setToolTip(shown.rows[r][c]);
      tbHist->setItem(r, c, item);
    }
  tbHist->resizeColumnsToContents();
  QStringList info{shown.rows.size() == 1
                       ? fent(QStringLiteral("HIST_COUNT_ONE"))
                       : fent(QStringLiteral("HIST_COUNT"), {{QStringLiteral("n"), shown.rows.size()}})};
  if (shown.skipped > 0) info.append(fent(QStringLiteral("HIST_SKIPPED"), {{QStringLiteral("n"), shown.skipped}}));
  if (!shown.error.isEmpty()) info.append(shown.error);
  lbHistInfo->setText(info.join(QStringLiteral(" · ")));
  btnHistExport->setEnabled(!shown.rows.isEmpty());
}

void HistBox::refresh_store() {
  if (!model || !deHistFrom) return;
  records::RecordFilter f;
  f.sn = leHistSn->text().trimmed();
  if (deHistFrom->date() != deHistFrom->minimumDate()) f.from = deHistFrom->date();
  f.to = deHistTo->date();
  model->set_filter(f);
  lbHistInfo->setText(fent(QStringLiteral("HIST_LOADING")));
}

QList<int> fitted_widths(const QList<int>& want, const QList<int>& least, int room, const QList<bool>& keep) {
  // The kept columns stay whole, past the room if need be (the table then
  // scrolls sideways): the others give way, the widest first.
  const auto kept = [&](qsizetype i) { return i < keep.size() && keep[i]; };
  const auto width = [&](qsizetype i, int cap) {
    return kept(i) ? std::max(least[i], want[i]) : std::max(least[i], std::min(want[i], cap));
  };
  const auto total = [&](int cap) {
    int sum = 0;
    for (qsizetype i = 0; i < want.size(); ++i) sum += width(i, cap);
    return sum;
  };
  int cap = 0;
  for (int w : want) cap = std::max(cap, w);
  if (total(cap) > room) {
    // The largest cap whose widths still fit: the widest columns give way
    // first, none below what its header needs.
    int lo = 0, hi = cap;
    while (lo < hi) {
      const int mid = (lo + hi + 1) / 2;
      if (total(mid) <= room) lo = mid;
      else hi = mid - 1;
    }
    cap = lo;
  }
  QList<int> out(want.size());
  for (qsizetype i = 0; i < want.size(); ++i) out[i] = width(i, cap);
  return out;
}

// The columns as wide as the first rows' texts need, once, within the
// table's width: a width taken from the contents at each page would move
// the columns under the reader and measure every row that comes in.
void HistBox::fit_columns() {
  if (columns_fitted_ || !tvHist || model->rowCount() == 0) return;
  columns_fitted_ = true;
  QHeaderView* header = tvHist->horizontalHeader();
  const QFontMetrics fm(tvHist->font());
  const int margin = 2 * (tvHist->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tvHist) + 1) + 4;
  const int rows = std::min(model->rowCount(), records::HistModel::PAGE_ROWS);
  QList<int> want, least;
  // The last column takes the room that is left, at least LAST_COLUMN_ROOM.
  for (int c = 0; c + 1 < records::HCOL_COUNT; ++c) {
    // The longest text by its characters stands for the column: measuring
    // each would shape every text of the page.
    QString longest;
    for (int r = 0; r < rows; ++r)
      if (const QString& t = model->cells(r)[c]; t.size() > longest.size()) longest = t;
    least << header->sectionSizeHint(c);
    want << std::min(std::max(least.back(), fm.horizontalAdvance(longest) * 21 / 20 + margin), MAX_FITTED_WIDTH);
  }
  // What tells one entry from another stays whole; the others give way.
  QList<bool> keep(want.size(), false);
  for (int c : {records::HCOL_TIME, records::HCOL_SN, records::HCOL_OP, records::HCOL_RESULT})
    if (c < keep.size()) keep[c] = true;
  const QList<int> widths = fitted_widths(want, least, tvHist->viewport()->width() - LAST_COLUMN_ROOM, keep);
  for (int c = 0; c < widths.size(); ++c) header->resizeSection(c, widths[c]);
}

void HistBox::show_store_info() {
  const int n = model->rowCount();
  QStringList info{n == 1            ? fent(QStringLiteral("HIST_COUNT_ONE"))
                   : model->at_end() ? fent(QStringLiteral("HIST_COUNT"), {{QStringLiteral("n"), n}})
                                     : fent(QStringLiteral("HIST_MORE"), {{QStringLiteral("n"), n}})};
  info.append(model->source() == records::Source::Server ? fent(QStringLiteral("HIST_SRC_SERVER"))
                                                         : fent(QStringLiteral("HIST_SRC_LOCAL")));
  if (!model->error().isEmpty())
    info.append(fent(QStringLiteral("HIST_READ_ERR"), {{QStringLiteral("err"), model->error()}}));
  lbHistInfo->setText(info.join(QStringLiteral(" · ")));
  btnHistExport->setEnabled(n > 0 && !exporting());
}

void HistBox::export_store(const QString& path) {
  if (export_thread_.joinable()) export_thread_.join();
  export_cancel_ = false;
  export_done_ = false;
  btnHistExport->setEnabled(false);
  const records::RecordFilter f = model->filter();
  QPointer<HistBox> self(this);
  // The texts in the language of now, from a copy of its table: the
  // window's own one may change while the export runs.
  export_thread_ = std::thread([this, self, f, path, store = store_, glos = current_lang().glos] {
    const records::CsvResult r = records::export_history_csv(*store, f, path, glos, &export_cancel_);
    // Told on the main thread, where the dialog lives and is deleted.
    QMetaObject::invokeMethod(
        qApp,
        [self, r, path] {
          if (!self) return;
          self->export_done_ = true;
          self->btnHistExport->setEnabled(self->model->rowCount() > 0);
          const QString text =
              r.ok ? fent(QStringLiteral("HIST_EXPORT_OK"),
                          {{QStringLiteral("n"), r.rows}, {QStringLiteral("path"), path.toHtmlEscaped()}})
                   : fent(QStringLiteral("HIST_EXPORT_ERR"), {{QStringLiteral("err"), r.error.toHtmlEscaped()}});
          if (self->tell) self->tell(r.ok, text);
        },
        Qt::QueuedConnection);
  });
}

void HistBox::export_shown() {
  if (!choose_csv_path || (!export_csv && !store_)) return;
  QString path = choose_csv_path();
  if (path.isEmpty()) return;
  if (!path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) path += QStringLiteral(".csv");
  if (QFileInfo::exists(path) && confirm_overwrite && !confirm_overwrite(path)) return;
  if (store_) return export_store(path);
  QList<QStringList> rows{shown.headers};
  rows.append(shown.rows);
  QString error;
  bool ok = false;
  try {
    ok = export_csv(path, rows, &error);
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  const QString text = ok ? fent(QStringLiteral("HIST_EXPORT_OK"), {{QStringLiteral("n"), shown.rows.size()},
                                                                    {QStringLiteral("path"), path.toHtmlEscaped()}})
                          : fent(QStringLiteral("HIST_EXPORT_ERR"), {{QStringLiteral("err"), error.toHtmlEscaped()}});
  if (tell) tell(ok, text);
}

/*
 * Lays out a dialog with a three-column table and refills it from stored data at each showing.
 * open_diff stores the mode, path and rows, and the other methods read them from those fields.
 * setup_form creates the widgets once without text. expose_self then picks the visible buttons for
 * the mode, and has retranslate_self set the texts and fill_table the rows. The outcome leaves
 * through signal_confirmed, which only the confirm button emits.
 */
#include "views/psetdiff.h"

#include "i18n/lang.h"

#include <QColor>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Calibration fields are named in the spec table's grey.
constexpr const char* CALI_NAME_COLOR = "#888";

}  // namespace

PsetDiffBox::PsetDiffBox(QWidget* appwin_) : BaseDialog(appwin_) { setObjectName(QStringLiteral("PsetDiffBox")); }

void PsetDiffBox::open_diff(Mode mode_, const QString& file_, const QList<PsetDiffRow>& rows_) {
  // The fields must be set before open(), since the showing code takes no arguments and reads
  // them.
  mode = mode_;
  file = file_;
  rows = rows_;
  open();
}

void PsetDiffBox::setup_form() {
  resize(560, 460);
  auto* lay = new QVBoxLayout(this);
  lbFile = new QLabel(this);
  lbFile->setObjectName(QStringLiteral("lbPsetFile"));
  // Plain text keeps a file name containing markup characters from being rendered as rich text.
  lbFile->setTextFormat(Qt::PlainText);
  lbFile->setWordWrap(true);
  lbCount = new QLabel(this);
  lbCount->setObjectName(QStringLiteral("lbPsetCount"));
  lbCount->setTextFormat(Qt::PlainText);
  tbDiff = new QTableWidget(this);
  tbDiff->setObjectName(QStringLiteral("tbPsetDiff"));
  tbDiff->setColumnCount(3);
  tbDiff->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tbDiff->setSelectionBehavior(QAbstractItemView::SelectRows);
  tbDiff->verticalHeader()->hide();
  tbDiff->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  lbNote = new QLabel(this);
  lbNote->setObjectName(QStringLiteral("lbPsetNote"));
  lbNote->setTextFormat(Qt::PlainText);
  lbNote->setWordWrap(true);
  auto* btns = new QHBoxLayout;
  btns->addStretch();
  btnConfirm = new QPushButton(this);
  btnConfirm->setObjectName(QStringLiteral("btnPsetConfirm"));
  btnCancel = new QPushButton(this);
  btnCancel->setObjectName(QStringLiteral("btnPsetCancel"));
  btnClose = new QPushButton(this);
  btnClose->setObjectName(QStringLiteral("btnPsetClose"));
  for (QPushButton* b : {btnConfirm, btnCancel, btnClose}) btns->addWidget(b);
  lay->addWidget(lbFile);
  lay->addWidget(lbCount);
  lay->addWidget(tbDiff, 1);
  lay->addWidget(lbNote);
  lay->addLayout(btns);
  // The dialog is accepted before the signal goes out, so a directly connected receiver runs when
  // this window is already hidden.
  connect(btnConfirm, &QPushButton::clicked, this, [this] {
    accept();
    Q_EMIT signal_confirmed();
  });
  connect(btnCancel, &QPushButton::clicked, this, &PsetDiffBox::reject);
  connect(btnClose, &QPushButton::clicked, this, &PsetDiffBox::reject);
}

void PsetDiffBox::retranslate_self() {
  const bool restore = mode == Mode::Restore;
  setWindowTitle(fent(restore ? QStringLiteral("PSET_RESTORE_TITLE") : QStringLiteral("PSET_COMPARE_TITLE")));
  tbDiff->setHorizontalHeaderLabels(
      {fent(QStringLiteral("COL_NAME")), fent(QStringLiteral("PSET_COL_TOOL")), fent(QStringLiteral("PSET_COL_FILE"))});
  // The label has only the last path component; the tooltip keeps the full path.
  lbFile->setText(fent(QStringLiteral("PSET_FILE"), {{QStringLiteral("file"), QFileInfo(file).fileName()}}));
  lbFile->setToolTip(file);
  // Zero and one row have texts of their own; with 5 rows the plural text gets count = 5.
  lbCount->setText(rows.isEmpty() ? fent(QStringLiteral("PSET_NO_DIFF"))
                                  : (rows.size() == 1 ? fent(QStringLiteral("PSET_DIFF_ONE"))
                                                      : fent(QStringLiteral("PSET_DIFF_COUNT"),
                                                             {{QStringLiteral("count"), rows.size()}})));
  lbNote->setText(fent(QStringLiteral("PSET_RESTORE_NOTE")));
  btnConfirm->setText(fent(QStringLiteral("CONFIRM")));
  btnCancel->setText(fent(QStringLiteral("CANCEL")));
  btnClose->setText(fent(QStringLiteral("CLOSE")));
}

// Every showing shows the data it was just given, in the mode it was given.
void PsetDiffBox::expose_self() {
  const bool restore = mode == Mode::Restore;
  lbNote->setVisible(restore);
  btnConfirm->setVisible(restore);
  btnCancel->setVisible(restore);
  btnClose->setVisible(!restore);
  // The title, file label and count depend on the mode, file and rows, so they are set anew for
  // each showing.
  retranslate_self();
  fill_table();
  (restore ? btnCancel : btnClose)->setFocus(Qt::OtherFocusReason);
}

void PsetDiffBox::fill_table() {
  // Going from 5 rows to 2 deletes the surplus rows with their items; in the rows that stay,
  // setItem replaces and deletes the old items. The table owns every item it is given.
  tbDiff->setRowCount(int(rows.size()));
  for (int r = 0; r < rows.size(); ++r) {
    const PsetDiffRow& d = rows[r];
    auto* name = new QTableWidgetItem(d.name);
    if (d.cali) name->setForeground(QColor(QString::fromLatin1(CALI_NAME_COLOR)));
    tbDiff->setItem(r, 0, name);
    // Column 1 takes the tool's value and column 2 the file's, matching the header order.
    for (const auto& [col, text] : {std::pair{1, d.tool}, std::pair{2, d.file}}) {
      auto* it = new QTableWidgetItem(text);
      it->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      tbDiff->setItem(r, col, it);
    }
  }
}

#pragma once
// The differences between a tool and a parameter set: one row per field
// that differs (its name, the tool's value, the file's value) under the
// file's name and the count. Opened for a compare (Close) or as the
// confirmation of a restore (Confirm and Cancel).

#include "views/basedialog.h"

#include <QList>
#include <QString>

class QLabel;
class QPushButton;
class QTableWidget;

struct PsetDiffRow {
  QString name;
  QString tool;
  QString file;
  bool cali = false;  // a calibration field, which a restore does not write
};

class PsetDiffBox final : public BaseDialog {
  Q_OBJECT
 public:
  enum class Mode { Compare, Restore };

  explicit PsetDiffBox(QWidget* appwin);

  // Shows `rows` for the set in `file`, window-modal.
  void open_diff(Mode mode, const QString& file, const QList<PsetDiffRow>& rows);

  Mode mode = Mode::Compare;
  QString file;
  QList<PsetDiffRow> rows;

  QLabel* lbFile = nullptr;
  QLabel* lbCount = nullptr;
  QLabel* lbNote = nullptr;
  QTableWidget* tbDiff = nullptr;
  QPushButton* btnConfirm = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnClose = nullptr;

 Q_SIGNALS:
  // Confirm of a restore; the dialog closes.
  void signal_confirmed();

 protected:
  void setup_form() override;
  void retranslate_self() override;
  void expose_self() override;

 private:
  void fill_table();
};

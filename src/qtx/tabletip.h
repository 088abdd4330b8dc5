#pragma once
// Tool tips for table cells whose text is cut off: the full text shows on
// hover, a cell whose text fits shows none.

#include <QFont>
#include <QFontMetrics>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

class QTableWidget;
class QTableWidgetItem;

class TableAutoTooltip final : public QObject {
  Q_OBJECT
 public:
  // Switches mouse tracking on and watches the table's viewport.
  explicit TableAutoTooltip(QTableWidget* table, int side_width = 0,
                            std::optional<QFontMetrics> font_metrics = std::nullopt);
  TableAutoTooltip(QTableWidget* table, int side_width, const QFont& font);

  bool eventFilter(QObject* watched, QEvent* event) override;

  QTableWidget* table = nullptr;
  int side_width = 0;  // pixels a cell needs beside its text
  std::optional<QFontMetrics> font_metrics;
  QTableWidgetItem* last_tip_item = nullptr;  // compared only, never dereferenced

 private:
  QPointer<QWidget> viewport_;  // compared first, so the table is not touched while it goes away
};

#pragma once
// A line edit that also reports a left-button click.

#include <QLineEdit>

class XLineEdit final : public QLineEdit {
  Q_OBJECT
 public:
  using QLineEdit::QLineEdit;

 Q_SIGNALS:
  // Emitted when the left mouse button is released over the field.
  void clicked();

 protected:
  // The release only reports the click; the line edit's own release handling
  // is left out.
  void mouseReleaseEvent(QMouseEvent* event) override;
};

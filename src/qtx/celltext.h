#pragma once
// An item delegate for tables of plain one-line texts that keeps each
// cell's laid-out text (elided to its width) between paints, so that a
// repaint of a big table does not shape every cell's text again. Cells with
// anything but such a text (an icon, a check box, several lines) are painted
// as the style paints them.

#include <QCache>
#include <QFont>
#include <QStaticText>
#include <QStyledItemDelegate>

class CellTextDelegate final : public QStyledItemDelegate {
  Q_OBJECT
 public:
  // Laid-out texts kept: some screens of cells.
  static constexpr int KEPT = 6000;

  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The text as painted in `width` pixels: elided at the right when longer.
  QString shown_text(const QString& text, const QFont& font, int width) const;

 private:
  struct Key {
    QString text;
    int width = 0;
    bool operator==(const Key&) const = default;
  };
  friend size_t qHash(const Key& k, size_t seed = 0) noexcept { return qHashMulti(seed, k.text, k.width); }
  struct Laid {
    QString shown;
    QStaticText text;
  };
  const Laid& laid(const QString& text, const QFont& font, int width) const;

  mutable QCache<Key, Laid> cache_{KEPT};
  mutable QFont font_;
};

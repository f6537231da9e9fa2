// The parameter boxes of the output settings dialog: a combo box that hands typed characters to
// a filter before they reach the text, reports when the user leaves it, drops down all of its
// rows and draws them like the format picker (highlighted row inset and framed in blue).
#pragma once

#include <QComboBox>
#include <QStyledItemDelegate>
#include <functional>

namespace tarvex {

// Rows of a parameter box: the highlighted row inset 2 pixels, filled RGB(185,204,236) and
// framed RGB(122,160,218); others white; the text 3 pixels in, on one line, centred vertically
// and cut with an ellipsis.
class TSettingsRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class TSettingsComboBox : public QComboBox {
  Q_OBJECT

 public:
  // editable: the user may type a value that is not a row (no completion, nothing inserted).
  TSettingsComboBox(bool editable, QWidget* parent = nullptr);

  // Replaces the rows; the drop-down shows all of them.
  void SetRows(const QStringList& rows);
  // Selects a row; an index outside the rows leaves the box without a selection (and, when
  // editable, without text).
  void SelectRow(int row);
  // The row whose text the box shows: the current row when its text is the box text, else the
  // first row with exactly that text, -1 when the text is not a row.
  int ShownRow() const;
  // Enabled with black text, or disabled with the grey-text colour.
  void SetUsable(bool usable);

  // A typed character (backspace as '\b'): return false to swallow it.
  std::function<bool(char32_t key)> KeyFilter;
  // The user left the box (focus went elsewhere in the window).
  std::function<void()> Left;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace tarvex

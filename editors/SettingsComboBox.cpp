/*
 * The parameter box of the settings dialog: its rows are drawn by its own delegate, its typed
 * characters go through KeyFilter, and it calls Left when focus moves within the window. SetRows,
 * SelectRow and ShownRow map between row indexes and the shown text, with -1 for text that is no
 * row.
 */
#include "SettingsComboBox.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

namespace tarvex {

namespace {
const QColor kHotFill(185, 204, 236);
const QColor kHotFrame(122, 160, 218);
}  // namespace

void TSettingsRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  painter->save();
  // Selected and hovered rows get the same blue inset; every other row is plain white.
  const bool hot = option.state & (QStyle::State_Selected | QStyle::State_MouseOver);
  painter->fillRect(option.rect, Qt::white);
  if (hot) {
    const QRect inset = option.rect.adjusted(2, 2, -2, -2);
    painter->fillRect(inset, kHotFill);
    painter->setPen(kHotFrame);
    painter->drawRect(inset.adjusted(0, 0, -1, -1));
  }
  const bool enabled = option.state & QStyle::State_Enabled;
  // Enabled rows are always drawn black, whatever the palette says; disabled ones take the
  // palette's disabled text colour.
  painter->setPen(enabled ? QColor(Qt::black) : option.palette.color(QPalette::Disabled, QPalette::Text));
  painter->setFont(option.font);
  const QRect textRect = option.rect.adjusted(3, 0, -3, 0);
  const QString text = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                     textRect.width());
  painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
  painter->restore();
}

TSettingsComboBox::TSettingsComboBox(bool editable, QWidget* parent) : QComboBox(parent) {
  setEditable(editable);
  if (editable) {
    // Completion would fill in a row while the user types a value of their own, and Return
    // would add the typed value to the rows.
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
  }
  setItemDelegate(new TSettingsRowDelegate(this));
}

void TSettingsComboBox::SetRows(const QStringList& rows) {
  clear();
  addItems(rows);
  // With 12 rows all 12 show without scrolling; an empty list still sets 1, never 0.
  setMaxVisibleItems(std::max(1, static_cast<int>(rows.size())));
}

void TSettingsComboBox::SelectRow(int row) {
  setCurrentIndex(row >= 0 && row < count() ? row : -1);
  // An editable box left with no selected row is also given empty text.
  if (currentIndex() < 0 && isEditable()) setEditText(QString());
}

int TSettingsComboBox::ShownRow() const {
  const QString text = currentText();
  // The current row still matches the text. A non-editable box's text always comes from a row, so
  // its index is returned as is; an editable box may hold typed text, so the rows are searched for
  // an exact match.
  if (currentIndex() >= 0 && itemText(currentIndex()) == text) return currentIndex();
  if (!isEditable()) return currentIndex();
  for (int row = 0; row < count(); ++row)
    if (itemText(row) == text) return row;
  return -1;
}

void TSettingsComboBox::SetUsable(bool usable) {
  setEnabled(usable);
  // The colour goes into all three colour groups, so it shows whichever group the style paints
  // with.
  const QColor text = usable ? QColor(Qt::black) : QApplication::palette().color(QPalette::Disabled, QPalette::Text);
  QPalette colours = palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::Text, text);
    colours.setColor(group, QPalette::ButtonText, text);
  }
  setPalette(colours);
}

void TSettingsComboBox::keyPressEvent(QKeyEvent* event) {
  if (KeyFilter) {
    // Characters are filtered; keys that type nothing (arrows, Tab, Delete, Return, shortcuts)
    // keep their usual work.
    char32_t key = 0;
    // Backspace types no printable character, so it is passed as '\b' to let the filter refuse
    // deletions too.
    if (event->key() == Qt::Key_Backspace) {
      key = U'\b';
    } else if (event->text().size() > 0 && event->text().at(0).isPrint() &&
               !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      key = event->text().toUcs4().value(0);
    }
    // Keys that type nothing leave key at 0 and skip the filter; a refused key is accepted so it
    // goes no further.
    if (key != 0 && !KeyFilter(key)) {
      event->accept();
      return;
    }
  }
  QComboBox::keyPressEvent(event);
}

void TSettingsComboBox::focusOutEvent(QFocusEvent* event) {
  QComboBox::focusOutEvent(event);
  // The box's own drop-down and another window coming up (a message box) do not leave it.
  if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason) return;
  // Left runs only for an enabled box.
  if (Left && isEnabled()) Left();
}

}  // namespace tarvex

// The drop-down format picker: a read-only field that shows the current output format with an
// arrow button beside it, and a grouped list that drops out of it. The list is a model over
// TFormatCatalogue drawn by a delegate; the picker applies the mouse rules users know from the
// program (a press within 20 pixels of a header's left edge folds the group, a press on a
// format chooses it and closes the list) and keeps "settings"/FormatCode and FormatName.
//
// The list is a child of the field's top-level window laid over the window's contents (like the
// classic list control it stands for), so screenshots of the window show it, and a press
// anywhere else in the application or the application losing the focus closes it.
#pragma once

#include <QAbstractListModel>
#include <QFrame>
#include <QListView>
#include <QPointer>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>

#include "Catalogue.h"
#include "IniStore.h"

class QToolButton;

namespace tarvex {

// Rows of a TFormatCatalogue for Qt views. Folding goes through the model so views keep their
// current row and scroll position across the inserted or removed rows.
class TFormatListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Roles {
    IsGroupRole = Qt::UserRole + 1,  // bool: the row is a group header
    CollapsedRole,                   // bool: header rows, the group is folded
    CodeRole,                        // int: group index (headers) or format code
  };

  explicit TFormatListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  void BuildList(const TIniStore& settings);
  void ToggleGroup(int row);
  const TFormatCatalogue& Catalogue() const { return catalogue_; }

 private:
  TFormatCatalogue catalogue_;
};

// Draws the rows: highlighted row filled RGB(185,204,236) and framed RGB(122,160,218), others
// RGB(246,247,248); headers with the fold glyph at 1 px, the group icon at 20 px and the bold
// name at 45 px; formats in navy at 25 px. Rows are 20 pixels high.
class TFormatItemDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 20;

  explicit TFormatItemDelegate(QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The list of the drop-down. It reports presses and keys; the picker decides what they do.
class TFormatListView : public QListView {
  Q_OBJECT

 public:
  explicit TFormatListView(QWidget* parent = nullptr);

 signals:
  // x is the distance of the pointer from the row's left edge.
  void RowPressed(int row, int x);
  void RowDoubleClicked(int row, int x);
  void RowActivatedByKey(int row);
  void CloseRequested();

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
};

// The read-only field that shows the format name. It takes clicks like a button and never shows
// a text cursor; the text sits 4 pixels in from the sides and 2 from the top and bottom.
class TFormatBox : public QFrame {
  Q_OBJECT

 public:
  explicit TFormatBox(QWidget* parent = nullptr);

  QString Text() const { return text_; }
  void SetText(const QString& text);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void Clicked();
  void DoubleClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QString text_;
};

class TFormatPicker : public QWidget {
  Q_OBJECT

 public:
  enum class TPlacement { Above, Below };
  // Heights of the open list: 20 pixels per row plus 20, at most this much.
  static constexpr int kDefaultMaxListHeight = 422;
  // The background of the field and the list.
  static QColor BackgroundColor();

  explicit TFormatPicker(TIniStore settings, QWidget* parent = nullptr);
  ~TFormatPicker() override;

  // Rebuilds the list from the built-in table and the saved folds; the field shows FormatName.
  void BuildList();
  // Stores the folds of the groups in "lstformat" (run when the owner closes).
  bool SaveCollapsedStates();

  // The current format: as stored in the settings (code 1 and the iPod name when none is), or
  // the picker's own choice when it does not write the settings.
  int FormatCode() const;
  QString FormatName() const;
  // The main window's picker writes every choice to "settings" at once (the default). A dialog
  // that commits the choice only on its OK turns this off and reads FormatCode()/FormatName();
  // BuildList starts such a picker from the stored format again.
  void SetWritesSettings(bool writes);
  // The text the field shows now.
  QString FormatBoxText() const;

  // Where the list opens (the main window opens it above the field, dialogs below) and how
  // tall it may grow.
  void SetPlacement(TPlacement placement, int maxListHeight);

  void ShowList();
  void HideList();
  void ToggleList();
  bool ListVisible() const;

  // The parts, for owners that lay them out and for tests that click them.
  TFormatBox* FormatBox() const { return box_; }
  QToolButton* ArrowButton() const { return arrow_; }
  TFormatListView* ListView() const { return list_; }
  TFormatListModel* Model() const { return model_; }
  const TFormatCatalogue& Catalogue() const { return model_->Catalogue(); }

 signals:
  // A format was chosen in the list and written to the settings.
  void FormatChosen(int code, const QString& name);
  void ListShown();
  void ListHidden();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void OnBoxClicked();
  void OnBoxDoubleClicked();
  void OnArrowClicked();
  void OnRowPressed(int row, int x);
  void OnRowDoubleClicked(int row, int x);
  void OnRowActivatedByKey(int row);
  void ChooseRow(int row);
  void SelectCurrentFormatRow();
  void PlaceList();
  bool IsPickerPart(QObject* object) const;

  TIniStore settings_;
  bool writesSettings_ = true;
  TCurrentFormat choice_{kDefaultFormatCode, kDefaultFormatName};
  TFormatBox* box_ = nullptr;
  QToolButton* arrow_ = nullptr;
  TFormatListModel* model_ = nullptr;
  // The list lives in the top-level window while it is open, so its owner may change.
  QPointer<TFormatListView> list_;
  TPlacement placement_ = TPlacement::Above;
  int maxListHeight_ = kDefaultMaxListHeight;
  bool filtering_ = false;
};

}  // namespace tarvex

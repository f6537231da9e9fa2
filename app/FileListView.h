// The main window's file list (lvFIles): a model over TFileList, a delegate that draws the cells
// and a tree view without branches that draws the rows. Each row shows a job with its tick box;
// the five columns exist only while there are rows, and an empty list shows a picture that
// invites the user to add files. Commands (Add, Remove, Clear) go through the view so that the
// model, the current row and the signals stay in step.
#pragma once

#include <QAbstractTableModel>
#include <QPixmap>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <functional>
#include <string>
#include <vector>

#include "FileList.h"

namespace tarvex {

// Filter groups of the open dialog, "Description (patterns)" each. Every pattern matches its
// extension in any letter case ("*.[aA][vV][iI]").
QStringList OpenFileFilters();
// A pattern such as "*.AVI" made letter-case blind.
QString CaseBlindPattern(const QString& pattern);

class TFileListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TFileListModel(TFileList& list, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // No columns at all while the list is empty.
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Runs a change of the rows (add, remove, clear) and tells the views afterwards.
  void ChangeRows(const std::function<void()>& change);
  void RowChanged(int row);

 private:
  TFileList& list_;
};

// Draws one cell: the tick box in the first column, then the text on one line, vertically
// centred, cut with an ellipsis, aligned as the column is. Row backgrounds are the view's.
class TFileListDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 24;
  // The tick box is laid out in a band of this height, centred in the row.
  static constexpr int kBoxBand = 16;
  static constexpr int kTextIndent = 18;  // text of the first column starts after the box

  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

  // The square of the tick box in a row whose rectangle is rowRect.
  static QRect BoxRect(const QRect& rowRect);
  static void DrawCheckBox(QPainter* painter, const QRect& rowRect, bool on);
};

class TFileListView : public QTreeView {
  Q_OBJECT

 public:
  explicit TFileListView(QWidget* parent = nullptr);

  TFileList& List() { return list_; }
  const TFileList& List() const { return list_; }
  TFileListModel& Model() { return model_; }

  // Where the view gets what it does not own. Set them before the first Add.
  // The open dialog: returns the chosen paths, empty on Cancel. Tests put their own here.
  std::function<QStringList(QWidget* parent)> OpenFilesDialog;
  // The current format's extension and picture fitting (ReadAddSettings).
  std::function<TAddSettings()> AddSettings;
  // The output folder ready for use (created when missing), asked once per Add.
  std::function<std::string()> OutputFolder;
  void SetProber(IFileProber* prober) { prober_ = prober; }
  // Shows one warning (the files Add left out); unset: nothing is shown.
  std::function<void(const QString& text)> Warn;

  // The picture an empty list shows at its top-left corner; empty: none.
  void SetBackgroundPicture(const QString& fileName);
  // skin/lvBack.png beside the program, else in the source tree's data folder.
  static QString DefaultBackgroundPicture();

  // Add: the open dialog, then AddPaths. False when nothing was added.
  bool btnAddClick();
  // Adds the paths in order (see TFileList::AddFiles). Returns the number of rows added.
  int AddPaths(const QStringList& paths);
  // Replaces the rows with the jobs of a job list (see TFileList::AddJobs); the sources left out
  // are returned in leftOut for the caller's one message. Returns the number of rows added.
  int ReplaceWithJobs(const std::vector<TJobListEntry>& jobs, std::vector<TLeftOutFile>& leftOut);
  bool btnRemoveClick();
  bool btnClearClick();
  // The current format changed: the "Destination File" column takes its extension.
  void FollowFormat(const std::string& fileExt);

  // The selected job (row with the focus), -1 for none.
  int SelectedRow() const { return list_.Selected(); }
  void SelectRow(int row);
  std::vector<int> TickedRows() const { return list_.TickedRows(); }
  void SetChecked(int row, bool on);

  // Updates from the conversion and the editors.
  void SetProgressText(int row, const QString& text);
  void SetRowToolTip(int row, const QString& text);
  // The record of the row changed (e.g. its trim): the row's texts are shown again.
  void UpdateRow(int row);

 signals:
  // The number of rows changed: Start, Remove and Clear follow it.
  void countChanged(int count);
  // Rows were added by an Add.
  void filesAdded(int count);
  // The list became empty (the preview stops).
  void listEmptied();
  // Right mouse button on the list: the Edit menu opens at this global position.
  void editMenuRequested(const QPoint& globalPos);
  // Double click on a row: play it in the preview.
  void rowActivated(int row);

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

 private:
  static constexpr int kHeaderPadding = 6;

  void AfterRowsChanged(int countBefore);
  int InitialColumnWidth(int column) const;
  void FitSourceColumn();

  TFileList list_;
  TFileListModel model_;
  TFileListDelegate delegate_;
  IFileProber* prober_ = nullptr;
  QPixmap background_;
};

}  // namespace tarvex

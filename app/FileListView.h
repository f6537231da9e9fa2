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
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DroppedPaths.h"
#include "FileList.h"
#include "IniStore.h"

class QMimeData;

namespace tarvex {

// Filter groups of the open dialog, "Description (patterns)" each. Every pattern matches its
// extension in any letter case ("*.[aA][vV][iI]").
QStringList OpenFileFilters();
// A pattern such as "*.AVI" made letter-case blind.
QString CaseBlindPattern(const QString& pattern);
// True when the file name ends in an extension of the open dialog's groups (any letter case).
bool IsMediaFileName(const QString& name);

// Settings keys of the list in section "settings".
inline constexpr const char* kListColumnsKey = "ListColumns";  // "w0,w1,w2,w3,w4" as the user left them
inline constexpr const char* kAddDirKey = "AddDir";            // folder of the last Add
inline constexpr const char* kAddFilterKey = "AddFilter";      // filter of the last Add

class TFileListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TFileListModel(TFileList& list, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // Text of an empty progress cell (the size estimate); unset or empty: nothing.
  std::function<QString(int row)> EmptyProgressText;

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
  // Where the open dialog starts and what it ended with: Add fills it in before the dialog runs
  // (the folder of the last Add, else the desktop's videos folder, else home; the last filter),
  // the dialog writes back the folder and filter the user ended with, and Add stores them.
  struct TAddDialogState {
    QString Folder;
    QString Filter;
  };
  TAddDialogState AddDialog;
  // The open dialog: returns the chosen paths, empty on Cancel. Tests put their own here.
  std::function<QStringList(QWidget* parent)> OpenFilesDialog;
  // The program's settings (the Add folder and filter, the column widths); unset or empty: the
  // global object's, else none are kept.
  std::function<std::optional<TIniStore>()> Settings;
  // Estimated bytes of a row's output, -1 when unknown; shown in the empty progress cells while
  // the list's commands are on.
  std::function<int64_t(const TFileRow& row)> EstimateBytes;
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
  // Where the next Add's dialog starts.
  QString AddStartFolder() const;
  // Files and folders from outside (a drop, the command line): folders become the media files
  // under them, then AddPaths. Returns the number of rows added.
  int AddDroppedPaths(const QStringList& paths);
  // Off while a run converts the rows: no drops, no Delete, and the estimates give way.
  void SetCommandsEnabled(bool on);
  bool CommandsEnabled() const { return commandsOn_; }
  // The format or its settings changed: the estimates are computed again.
  void EstimatesChanged();
  // Writes the column widths the user set, if any are waiting.
  void StoreColumnWidths();
  // The text an empty list shows under its picture, and where it goes: inside the list's
  // margins, wrapped when the list is too narrow for one line.
  static QString DropHint();
  QRect DropHintRect() const;
  // Where the empty list's picture is drawn, from its top-left corner: its own size, or smaller
  // (shape kept) when the list is narrower than the picture.
  QSize BackgroundSize() const;
  // Adds the paths in order (see TFileList::AddFiles). Returns the number of rows added.
  int AddPaths(const QStringList& paths);
  // Replaces the rows with the jobs of a job list (see TFileList::AddJobs); the sources left out
  // are returned in leftOut for the caller's one message. Returns the number of rows added.
  int ReplaceWithJobs(const std::vector<TJobListEntry>& jobs, std::vector<TLeftOutFile>& leftOut);
  // Adds the jobs after the rows there are (sources already on the list are left out).
  int AppendJobs(const std::vector<TJobListEntry>& jobs, std::vector<TLeftOutFile>& leftOut);
  // Removes every selected row (the current one when no row is selected).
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
  // The current row moved by a click, the keyboard or SelectRow (not by the list's own changes
  // of its rows): the preview shows that row.
  void rowSelected(int row);
  // The Delete key: the owner removes the selected rows as its Remove does.
  void removeRequested();

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  static constexpr int kHeaderPadding = 6;

  // Runs a change of the rows and brings the columns, the current row and the signals in step.
  void ResetRows(const std::function<void()>& change);
  void AfterRowsChanged(int countBefore);
  int TakeJobs(const std::vector<TJobListEntry>& jobs, std::vector<TLeftOutFile>& leftOut, bool replace);
  int InitialColumnWidth(int column) const;
  void FitSourceColumn();
  std::optional<TIniStore> SettingsStore() const;
  // The widths stored in the settings, empty when there are none or they are not five widths.
  std::vector<int> StoredColumnWidths() const;
  void ColumnResized();
  bool AcceptsDrag(const QMimeData* mime) const;

  TFileList list_;
  TFileListModel model_;
  TFileListDelegate delegate_;
  IFileProber* prober_ = nullptr;
  QPixmap background_;
  bool commandsOn_ = true;
  // Set while the list itself sizes the columns, so only the user's drags count as choices.
  bool sizingColumns_ = false;
  // Set while the rows themselves change: the current row moving with them is no choice of the user.
  bool changingRows_ = false;
  // The widths the user set in this session; a drag resizes many times, so they reach the
  // settings once it rests (storeWidths_).
  std::vector<int> userWidths_;
  QTimer storeWidths_;
};

}  // namespace tarvex

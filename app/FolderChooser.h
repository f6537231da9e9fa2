// The modal folder chooser behind the main window's "Browse" (output folder) and the
// preferences' "&Browse..." (snapshot folder): a tree of real folders only, with the home folder and
// the file-system root one click away. It returns the chosen folder, empty when nothing was
// chosen; the caller decides what to do with it. Folders on optical discs and paths too short to
// be a folder of their own are refused while the chooser stays open.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <string>

class QFileSystemModel;
class QPushButton;
class QTreeView;

namespace tarvex {

// True when the folder lies on a CD/DVD: the file system it is mounted from is iso9660 or udf, or
// its device is an optical drive (/dev/sr*). mountsText is in the form of /proc/self/mounts; the
// mount with the longest mount point that contains the folder is the one that counts.
bool IsCdRomFolder(const std::string& folder, const std::string& mountsText);
// The same against the system's mount table.
bool IsCdRomFolder(const std::string& folder);

class TfmDirectory : public QDialog {
  Q_OBJECT

 public:
  using TCdRomTest = std::function<bool(const QString& folder)>;
  using TMessage = std::function<void(QWidget* parent, const QString& caption, const QString& text,
                                      QMessageBox::Icon icon)>;

  static constexpr int kWidth = 322;
  static constexpr int kHeight = 351;

  explicit TfmDirectory(QWidget* parent = nullptr);

  // Shows the chooser modally with the folder selected (the home folder when it is empty or
  // missing); returns the chosen folder, empty after Cancel.
  QString Execute(const QString& startFolder = {});
  // Selects the folder and updates the Ok state, without showing anything (Execute does this first).
  void Prepare(const QString& startFolder);
  void SelectFolder(const QString& folder);
  QString SelectedFolder() const;
  QString ChosenFolder() const { return chosen_; }

  // Replaceable so that tests can fake a disc and read the messages.
  TCdRomTest IsOnCdRom;
  TMessage ShowMessage;

  QTreeView* Tree() const { return tree_; }
  QPushButton* OkButton() const { return btnOk_; }
  QPushButton* CancelButton() const { return btnCancel_; }

 public slots:
  void btnOkClick();
  void btnCancelClick();

 private:
  void UpdateOkState();

  QFileSystemModel* model_ = nullptr;
  QTreeView* tree_ = nullptr;
  QPushButton* btnOk_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
  QString chosen_;
};

}  // namespace tarvex

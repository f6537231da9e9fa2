/*
 * Lets the user pick an output folder in a modal folder tree and refuses a folder on a CD-ROM
 * mount. Execute calls Prepare to clear the last choice and select a start folder, then runs the
 * dialog. Ok stores the selected folder in chosen_ and accepts only after the length and CD-ROM
 * checks pass, and Execute returns chosen_, which stays empty on Cancel or close. The CD-ROM test
 * reads the Linux mount table; IsOnCdRom and ShowMessage are replaceable hooks around the test and
 * the message boxes.
 */
#include "FolderChooser.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarvex {

namespace {

// Mount table fields escape blanks, tabs, newlines and backslashes as octal (\040 ...).
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash is decoded only when three octal digits follow it, so "my\040disc" becomes "my
    // disc"; any other backslash is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool MountContains(const std::string& mountPoint, const std::string& path) {
  if (mountPoint == "/") return true;
  if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
  // The prefix must end on a folder boundary, so "/mnt/cd" contains "/mnt/cd/x" but not
  // "/mnt/cdrom".
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

}  // namespace

bool IsCdRomFolder(const std::string& folder, const std::string& mountsText) {
  std::error_code ec;
  std::string path = std::filesystem::weakly_canonical(std::filesystem::path(folder), ec).string();
  // If the path cannot be resolved, the folder is used as given; trailing slashes are then
  // stripped, but "/" keeps its own.
  if (ec || path.empty()) path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();

  std::istringstream lines(mountsText);
  std::string line;
  size_t bestLength = 0;
  bool found = false;
  bool cdrom = false;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, mountPoint, type;
    // Lines with fewer than three fields are skipped.
    if (!(fields >> device >> mountPoint >> type)) continue;
    mountPoint = UnescapeMountField(mountPoint);
    if (!MountContains(mountPoint, path)) continue;
    // Later lines of the same mount point cover earlier ones.
    if (found && mountPoint.size() < bestLength) continue;
    found = true;
    bestLength = mountPoint.size();
    cdrom = type == "iso9660" || type == "udf" || UnescapeMountField(device).rfind("/dev/sr", 0) == 0;
  }
  // False when no line contains the path.
  return cdrom;
}

bool IsCdRomFolder(const std::string& folder) {
  // An unreadable mount table gives empty text, and the folder counts as not on a CD-ROM.
  std::ifstream mounts("/proc/self/mounts");
  std::ostringstream text;
  text << mounts.rdbuf();
  return IsCdRomFolder(folder, text.str());
}

TfmDirectory::TfmDirectory(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Browse");
  resize(kWidth, kHeight);
  setModal(true);

  // Default hooks; callers can replace them after construction.
  IsOnCdRom = [](const QString& folder) { return IsCdRomFolder(folder.toStdString()); };
  ShowMessage = [](QWidget* owner, const QString& caption, const QString& text, QMessageBox::Icon icon) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, owner);
    box.exec();
  };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(8);
  layout->addWidget(new QLabel("Please select an output directory:", this));

  // The two places every folder hangs from; the tree below shows the whole file system.
  auto* places = new QHBoxLayout;
  places->setSpacing(6);
  auto addPlace = [&](const QString& text, QStyle::StandardPixmap icon, const QString& folder) {
    auto* button = new QToolButton(this);
    button->setText(text);
    button->setIcon(style()->standardIcon(icon));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    connect(button, &QToolButton::clicked, this, [this, folder] { SelectFolder(folder); });
    places->addWidget(button);
  };
  addPlace("Home", QStyle::SP_DirHomeIcon, QDir::homePath());
  addPlace("File System", QStyle::SP_DriveHDIcon, "/");
  places->addStretch(1);
  layout->addLayout(places);

  model_ = new QFileSystemModel(this);
  // The tree lists folders only.
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  model_->setReadOnly(true);
  model_->setRootPath("/");

  tree_ = new QTreeView(this);
  tree_->setModel(model_);
  tree_->setHeaderHidden(true);
  // Only the name column stays visible.
  for (int column = 1; column < model_->columnCount(); ++column) tree_->hideColumn(column);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setAnimated(false);
  tree_->setUniformRowHeights(true);
  layout->addWidget(tree_, 1);
  // Ok follows the current node however it moves: clicks, keys or SelectFolder.
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateOkState(); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOk_ = new QPushButton("Ok", this);
  btnOk_->setDefault(true);
  btnCancel_ = new QPushButton("Cancel", this);
  buttons->addWidget(btnOk_);
  buttons->addWidget(btnCancel_);
  layout->addLayout(buttons);
  connect(btnOk_, &QPushButton::clicked, this, &TfmDirectory::btnOkClick);
  connect(btnCancel_, &QPushButton::clicked, this, &TfmDirectory::btnCancelClick);
}

void TfmDirectory::Prepare(const QString& startFolder) {
  chosen_.clear();
  const QFileInfo start(startFolder);
  // A missing or non-folder start falls back to the home folder.
  SelectFolder(!startFolder.isEmpty() && start.isDir() ? start.absoluteFilePath() : QDir::homePath());
}

QString TfmDirectory::Execute(const QString& startFolder) {
  Prepare(startFolder);
  exec();
  // Empty unless btnOkClick accepted a folder.
  return chosen_;
}

void TfmDirectory::SelectFolder(const QString& folder) {
  const QModelIndex index = model_->index(folder);
  // A path the model cannot index leaves the current node as it was, but Ok is still updated.
  if (index.isValid()) {
    tree_->setCurrentIndex(index);
    tree_->expand(index);
    tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
  }
  UpdateOkState();
}

QString TfmDirectory::SelectedFolder() const {
  const QModelIndex index = tree_->currentIndex();
  return index.isValid() ? model_->filePath(index) : QString();
}

// Every node of this tree is a real folder; only "nothing selected" keeps Ok off.
void TfmDirectory::UpdateOkState() {
  const QModelIndex index = tree_->currentIndex();
  btnOk_->setEnabled(index.isValid() && model_->isDir(index));
}

void TfmDirectory::btnOkClick() {
  const QString folder = SelectedFolder();
  chosen_.clear();
  if (folder.isEmpty()) return;
  // Paths shorter than four characters, such as "/", are refused with a warning and the dialog
  // stays open.
  if (folder.size() < 4) {
    ShowMessage(this, "Warning", "The path " + folder + " is not a valid directory.", QMessageBox::Warning);
    return;
  }
  // The CD-ROM test runs only when a hook is set.
  if (IsOnCdRom && IsOnCdRom(folder)) {
    ShowMessage(this, QGuiApplication::applicationDisplayName(),
                "Output folder cannot be located in CD-ROM.Please select another folder.",
                QMessageBox::Information);
    return;
  }
  // Set before accept, so Execute returns this folder.
  chosen_ = folder;
  accept();
}

void TfmDirectory::btnCancelClick() {
  chosen_.clear();
  reject();
}

}  // namespace tarvex

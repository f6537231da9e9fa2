/*
 * Builds and runs the main window of a media conversion program: a header of menu buttons, a
 * toolbar, the file list with a preview panel beside it, and a bottom grid with the output format
 * picker and the output folder row. The constructor sets up the global settings object, the file
 * list's callbacks and a TConversionRun, whose runStarted and runEnded signals switch the buttons
 * between their running and idle states. UpdateCommands recomputes which commands are on from two
 * facts: whether the list has rows and whether a run is going. Folder and job-list choosers, the
 * replace question and every message go through replaceable function members, so they can be
 * swapped out. Editors and dialogs are created on first use, and closing stores the frame, column
 * widths and picker state before the autosave session finishes.
 */
#include "MainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QDir>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "AboutWindow.h"
#include "CropEditor.h"
#include "DesktopServices.h"
#include "FileInfoWindow.h"
#include "FileListView.h"
#include "FolderChooser.h"
#include "FormatPicker.h"
#include "JobListFile.h"
#include "MediaLoader.h"
#include "MediaUtils.h"
#include "PreferencesWindow.h"
#include "PreviewPanel.h"
#include "SessionAutosave.h"
#include "SettingsDialog.h"
#include "TrimEditor.h"
#include "UserGuide.h"
#include "WatermarkEditor.h"
#include "WindowPlacement.h"

namespace tarvex {

namespace {

// Header buttons are text only; the '&' in the text gives each one its Alt mnemonic.
QToolButton* MenuButton(const QString& text, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(text);
  button->setAutoRaise(true);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  return button;
}

// Two filter entries separated by ";;", shared by the open and the save dialog.
const QString kJobListFilter = "Tarvex job lists (*.tvjobs);;All files (*)";

// The icon comes from the parent's style, so parent must not be null here.
QToolButton* ToolButton(const QString& text, QStyle::StandardPixmap icon, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(text);
  button->setIcon(parent->style()->standardIcon(icon));
  button->setIconSize(QSize(20, 20));
  button->setAutoRaise(true);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  return button;
}

}  // namespace

// Turns command-line arguments into absolute, cleaned paths resolved against the current folder,
// without checking that they exist. The first "--" ends option handling, so later arguments
// starting with '-' count as paths; a second "--" is then a path too. Example in /home/u with no
// file named -x: {"-x", "a/../b.mp4", "--", "-y"} gives paths {"/home/u/b.mp4", "/home/u/-y"} and
// ignored {"-x"}. Empty arguments are skipped, and ignored may be null.
QStringList StartupPathsFromArguments(const QStringList& arguments, QStringList* ignored) {
  QStringList paths;
  bool options = true;
  for (const QString& argument : arguments) {
    if (argument.isEmpty()) continue;
    if (options && argument == "--") {
      options = false;
      continue;
    }
    // A relative argument is resolved from the folder the program started in; an absolute one
    // stays as it is.
    const QFileInfo info(QDir::current(), argument);
    // "-name" may still be a file of that name; otherwise it is an option this program lacks.
    if (options && argument.startsWith('-') && !info.exists()) {
      if (ignored) *ignored << argument;
      continue;
    }
    paths << QDir::cleanPath(info.absoluteFilePath());
  }
  return paths;
}

// A null desktop or power object is replaced by the Qt and logind implementations, so callers may
// inject fakes. The global object is set up before BuildLayout, because the picker and preview
// built there take its settings.
TfrmMain::TfrmMain(std::unique_ptr<IDesktopServices> desktop, std::unique_ptr<IPowerControl> power, QWidget* parent)
    : QWidget(parent),
      desktop_(desktop ? std::move(desktop) : std::make_unique<TQtDesktopServices>()),
      power_(power ? std::move(power) : std::make_unique<TLogindPowerControl>()) {
  SetGlobalObject(&global_);
  // Warnings raised by the global object appear only when Message is set; otherwise they are
  // dropped.
  global_.SetWarningHandler([this](const std::string& text) {
    if (Message) Message(this, QMessageBox::Warning, "Warning", QString::fromStdString(text), QMessageBox::Ok);
  });
  // A data folder that cannot be prepared only warns; construction goes on.
  if (!global_.PrepareDataFolder(TGlobalObject::ShippedDataFolder()))
    global_.Warn(global_.LastError());
  global_.ReadAddresses();
  QApplication::setApplicationName(QString::fromStdString(global_.AppTitle()));

  // The layout must exist before PlaceOnScreen sizes the window and before the file list gets its
  // callbacks below.
  setMinimumSize(kMinWidth, kMinHeight);
  BuildLayout();
  BuildMenus();
  PlaceOnScreen();

  prober_ = std::make_unique<TConverterProber>(Converter, DefaultLibraryFolder());
  lvFIles->SetProber(prober_.get());
  // These callbacks read the settings and output folder at each call, so changes made later in the
  // session apply without rewiring.
  lvFIles->AddSettings = [this] { return ReadAddSettings(global_.Settings(), global_.Formats()); };
  lvFIles->OutputFolder = [this] { return global_.FolderForUse(kOutputDirKey); };
  lvFIles->Warn = [this](const QString& text) {
    if (Message) Message(this, QMessageBox::Warning, "Warning", text, QMessageBox::Ok);
  };
  lvFIles->Settings = [this] { return std::optional<TIniStore>(global_.Settings()); };
  // Uses estimator_, which RefreshEstimates rebuilds whenever the format or its parameters change.
  lvFIles->EstimateBytes = [this](const TFileRow& row) {
    return estimator_.Bytes(EstimateSourceOf(row.Source, RowLengthUs(*row.Record)));
  };
  // A new format makes the destination column take its extension, then sizes are estimated again.
  connect(picker, &TFormatPicker::FormatChosen, this, [this] {
    lvFIles->FollowFormat(ReadAddSettings(global_.Settings(), global_.Formats()).FileExt);
    RefreshEstimates();
  });
  // The list's remove request acts only while the Remove button is enabled, so nothing is removed
  // during a run.
  connect(lvFIles, &TFileListView::removeRequested, this, [this] {
    if (btnRemove->isEnabled()) btnRemoveClick();
  });

  // The run keeps references to the list, the settings and the services, and is owned by the
  // window through Qt parenting.
  run_ = new TConversionRun(Converter, *lvFIles, global_, *desktop_, *power_, this);
  run_->Message = ForwardedMessage();
  connect(run_, &TConversionRun::runStarted, this, &TfrmMain::RunStarted);
  connect(run_, &TConversionRun::runEnded, this, &TfrmMain::RunEnded);
  // Exactly one of Pause and Resume is on while a run is paused or going.
  connect(run_, &TConversionRun::pausedChanged, this, [this](bool paused) {
    btnPause->setEnabled(!paused);
    btnResume->setEnabled(paused);
  });

  // Opens the modal folder chooser at the shown folder; it returns an empty string after Cancel.
  ChooseFolder = [](QWidget* parent, const QString& shown) {
    TfmDirectory chooser(parent);
    return chooser.Execute(shown);
  };
  ChooseJobListToOpen = [](QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, "Open Job List", QString(), kJobListFilter);
  };
  ChooseJobListToSave = [](QWidget* parent) {
    return QFileDialog::getSaveFileName(parent, "Save Job List", QString(), kJobListFilter);
  };
  // Relabels Yes as "Replace" and No as "Add to the list" and makes Replace the default; exec
  // returns the clicked standard button, which the cast turns back into its enum value.
  AskReplaceList = [](QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
                      QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, caption, text, buttons, parent);
    if (QAbstractButton* b = box.button(QMessageBox::Yes)) b->setText("Replace");
    if (QAbstractButton* b = box.button(QMessageBox::No)) b->setText("Add to the list");
    box.setDefaultButton(QMessageBox::Yes);
    return static_cast<QMessageBox::StandardButton>(box.exec());
  };

  // The same trimmed title goes on the window and on the header label.
  const QString title = QString::fromStdString(global_.AppTitle() + TGlobalObject::GetFileVersionText());
  setWindowTitle(title.trimmed());
  lbl_appname->setText(title.trimmed());
  // Shown once now; showEvent shows the folder again each time the window appears.
  ShowFolder(global_.FolderAtShow(kOutputDirKey));
  picker->BuildList();
  BuildShortcuts();
  SetTabOrder();
  RefreshEstimates();
  UpdateCommands();
  // The player's libraries; a failure is noted in the log memo and Play tries again.
  preview->EnsureLibraries();
}

// The run is detached first, then the player stops; the global object is cleared only when it is
// still this window's, so another registration is left alone.
TfrmMain::~TfrmMain() {
  if (run_ != nullptr) run_->Detach();
  // The player stops while the window's members it reads are still there.
  if (preview != nullptr) preview->CloseSequence();
  if (GlobalObject() == &global_) SetGlobalObject(nullptr);
}

// Every widget is parented to the window. The list is built before the preview, which takes a
// reference to it, and mmoLog points at the preview's own log memo.
void TfrmMain::BuildLayout() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(16, 10, 16, 14);
  root->setSpacing(8);

  // Title and the menu buttons.
  auto* header = new QHBoxLayout;
  lbl_appname = new QLabel(this);
  QFont titleFont = lbl_appname->font();
  // Example: a 10 pt system font gives a 13.5 pt bold title.
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
  titleFont.setBold(true);
  lbl_appname->setFont(titleFont);
  header->addWidget(lbl_appname);
  header->addStretch(1);
  // Alt with the underlined letter opens each menu (or runs the button).
  btnMenuFile = MenuButton("&File", this);
  btnMenuEdit = MenuButton("&Edit", this);
  btnPreference = MenuButton("&Preference", this);
  btnMenuHelp = MenuButton("&Help", this);
  btnWebsite = MenuButton("&Website", this);
  for (QToolButton* b : {btnMenuFile, btnMenuEdit, btnPreference, btnMenuHelp, btnWebsite}) header->addWidget(b);
  root->addLayout(header);

  // Toolbar.
  auto* tools = new QHBoxLayout;
  tools->setSpacing(4);
  btnAdd = ToolButton("Add", QStyle::SP_FileDialogNewFolder, this);
  btnRemove = ToolButton("Remove", QStyle::SP_DialogDiscardButton, this);
  btnClear = ToolButton("Clear", QStyle::SP_DialogResetButton, this);
  btnSettings = ToolButton("Settings", QStyle::SP_FileDialogInfoView, this);
  btnEdit = ToolButton("Edit", QStyle::SP_FileDialogDetailedView, this);
  btnStart = ToolButton("Start", QStyle::SP_MediaPlay, this);
  btnExit = ToolButton("Exit", QStyle::SP_DialogCloseButton, this);
  btnAdd->setToolTip("Add files (Ctrl+O)");
  btnRemove->setToolTip("Remove the selected files (Delete)");
  btnClear->setToolTip("Remove every file");
  btnStart->setToolTip("Convert the ticked files (Ctrl+Return)");
  btnSettings->setToolTip("Parameters of the output format");
  for (QToolButton* b : {btnAdd, btnRemove, btnClear, btnSettings, btnEdit}) tools->addWidget(b);
  tools->addStretch(1);
  tools->addWidget(btnStart);
  tools->addWidget(btnExit);
  root->addLayout(tools);

  // The file list on the left, the preview on the right.
  auto* middle = new QHBoxLayout;
  middle->setSpacing(10);
  // Stretch 1 gives the list all spare width; the preview keeps its fixed width.
  lvFIles = new TFileListView(this);
  lvFIles->SetBackgroundPicture(TFileListView::DefaultBackgroundPicture());
  middle->addWidget(lvFIles, 1);
  preview = new TPreviewPanel(*lvFIles, global_, *desktop_, this);
  preview->setFixedWidth(kPreviewWidth);
  mmoLog = preview->mmoLog;
  middle->addWidget(preview);
  root->addLayout(middle, 1);

  // Format and output folder.
  auto* bottom = new QGridLayout;
  bottom->setHorizontalSpacing(8);
  bottom->setVerticalSpacing(6);
  // The picker sits at the bottom of the window, so its list opens upward.
  picker = new TFormatPicker(global_.Settings(), this);
  picker->SetPlacement(TFormatPicker::TPlacement::Above, TFormatPicker::kDefaultMaxListHeight);
  btnOptions = new QPushButton("Settings", this);
  edDirectory = new QLineEdit(this);
  edDirectory->setToolTip("Type a folder or choose one with Browse");
  btnBrows = new QPushButton("Browse", this);
  btnOpen = new QPushButton("Open", this);
  bottom->addWidget(new QLabel("Output Format:", this), 0, 0);
  // Row 0: label, picker across columns 1–2, Settings in column 3; row 1: label, folder box in the
  // stretching column 1, Browse, Open.
  bottom->addWidget(picker, 0, 1, 1, 2);
  bottom->addWidget(btnOptions, 0, 3);
  bottom->addWidget(new QLabel("Output Directory:", this), 1, 0);
  bottom->addWidget(edDirectory, 1, 1);
  bottom->addWidget(btnBrows, 1, 2);
  bottom->addWidget(btnOpen, 1, 3);
  bottom->setColumnStretch(1, 1);
  root->addLayout(bottom);

  // These four buttons are hidden but still connected and kept in the right enabled state by
  // RunStarted, RunEnded and UpdateCommands.
  btnStop = new QPushButton("Stop", this);
  btnPause = new QPushButton("Pause", this);
  btnResume = new QPushButton("Resume", this);
  btnStartBelow = new QPushButton("Start", this);
  for (QPushButton* b : {btnStop, btnPause, btnResume, btnStartBelow}) b->hide();
  btnStop->setEnabled(false);
  btnPause->setEnabled(false);
  btnResume->setEnabled(false);

  connect(btnAdd, &QToolButton::clicked, this, &TfrmMain::btnAddClick);
  connect(btnRemove, &QToolButton::clicked, this, &TfrmMain::btnRemoveClick);
  connect(btnClear, &QToolButton::clicked, this, &TfrmMain::btnClearClick);
  connect(btnStart, &QToolButton::clicked, this, &TfrmMain::btnStartClick);
  connect(btnStartBelow, &QPushButton::clicked, this, &TfrmMain::btnStartClick);
  connect(btnExit, &QToolButton::clicked, this, &QWidget::close);
  connect(btnBrows, &QPushButton::clicked, this, &TfrmMain::btnBrowsClick);
  connect(edDirectory, &QLineEdit::editingFinished, this, &TfrmMain::edDirectoryExit);
  connect(btnOpen, &QPushButton::clicked, this, &TfrmMain::btnOpenClick);
  connect(btnPreference, &QToolButton::clicked, this, &TfrmMain::PreferenceClick);
  connect(btnSettings, &QToolButton::clicked, this, &TfrmMain::SettingsClick);
  connect(btnOptions, &QPushButton::clicked, this, &TfrmMain::btnOptionsClick);
  connect(btnWebsite, &QToolButton::clicked, this, &TfrmMain::WebsiteClick);
  connect(btnPause, &QPushButton::clicked, this, [this] { run_->Pause(); });
  connect(btnResume, &QPushButton::clicked, this, [this] { run_->Resume(); });
  // Stop turns off every run and list command at once, leaving only Add on, before it asks the run
  // to stop.
  connect(btnStop, &QPushButton::clicked, this, [this] {
    for (QWidget* b : std::initializer_list<QWidget*>{btnStop, btnRemove, btnClear, btnStart, btnPause, btnResume})
      b->setEnabled(false);
    btnAdd->setEnabled(true);
    run_->Stop();
  });
  // Any change in the row count recomputes the commands.
  connect(lvFIles, &TFileListView::countChanged, this, [this](int) { UpdateCommands(); });
  connect(lvFIles, &QAbstractItemView::clicked, preview, &TPreviewPanel::ListClicked);
  connect(lvFIles, &TFileListView::rowSelected, preview, &TPreviewPanel::RowSelected);
  connect(lvFIles, &TFileListView::rowActivated, preview, &TPreviewPanel::PlayRow);
  connect(lvFIles, &TFileListView::filesAdded, preview, &TPreviewPanel::FilesAdded);
  preview->RequestAdd = [this] { btnAddClick(); };
  // UpdateEditMenu runs before the popup appears; the menu's aboutToShow runs it again, which does
  // no harm.
  connect(lvFIles, &TFileListView::editMenuRequested, this, [this](const QPoint& pos) {
    UpdateEditMenu();
    suiPopupMenuEdit->popup(pos);
  });
}

// UpdateCommands finds the File menu's Add, Remove, Clear and Start by position (actions 0 to 3),
// so new actions must go after them.
void TfrmMain::BuildMenus() {
  suiPopupMenuFile = new QMenu(this);
  suiPopupMenuFile->addAction("&Add", this, &TfrmMain::btnAddClick);
  suiPopupMenuFile->addAction("&Remove", this, &TfrmMain::btnRemoveClick);
  suiPopupMenuFile->addAction("&Clear", this, &TfrmMain::btnClearClick);
  suiPopupMenuFile->addAction("&Start", this, &TfrmMain::btnStartClick);
  suiPopupMenuFile->addSeparator();
  openJobList_ = suiPopupMenuFile->addAction("&Open Job List...", this, &TfrmMain::OpenJobListClick);
  saveJobList_ = suiPopupMenuFile->addAction("Sa&ve Job List...", this, &TfrmMain::SaveJobListClick);
  suiPopupMenuFile->addSeparator();
  suiPopupMenuFile->addAction("Se&ttings", this, &TfrmMain::SettingsClick);
  suiPopupMenuFile->addAction("&Exit", this, &QWidget::close);
  connect(suiPopupMenuFile, &QMenu::aboutToShow, this, &TfrmMain::UpdateCommands);

  suiPopupMenuEdit = new QMenu(this);
  suiPopupMenuEdit->addAction("&Crop", this, &TfrmMain::CropClick);
  suiPopupMenuEdit->addAction("&Trim", this, &TfrmMain::TrimClick);
  // "&&" shows a single literal ampersand in the menu text.
  suiPopupMenuEdit->addAction("&Video Effect && Water Mark", this, &TfrmMain::WaterMarkClick);
  suiPopupMenuEdit->addSeparator();
  // UpdateEditMenu finds this action by its exact text "&Add", so renaming it changes which
  // actions stay on.
  suiPopupMenuEdit->addAction("&Add", this, &TfrmMain::btnAddClick);
  suiPopupMenuEdit->addAction("&Remove", this, &TfrmMain::btnRemoveClick);
  suiPopupMenuEdit->addAction("C&lear", this, &TfrmMain::btnClearClick);
  suiPopupMenuEdit->addAction("&Start", this, &TfrmMain::btnStartClick);
  suiPopupMenuEdit->addSeparator();
  suiPopupMenuEdit->addAction("Video &Information", this, &TfrmMain::VideoInfoClick);
  connect(suiPopupMenuEdit, &QMenu::aboutToShow, this, &TfrmMain::UpdateEditMenu);

  suiPopupMenuHelp = new QMenu(this);
  suiPopupMenuHelp->addAction("&Help", this, &TfrmMain::HelpClick);
  suiPopupMenuHelp->addSeparator();
  suiPopupMenuHelp->addAction("&Support and Contact", this, &TfrmMain::SupportClick);
  suiPopupMenuHelp->addAction("&About", this, &TfrmMain::AboutClick);

  // A click opens the menu just below its button; a click while it is open closes it.
  btnMenuFile->setMenu(suiPopupMenuFile);
  btnMenuEdit->setMenu(suiPopupMenuEdit);
  btnMenuHelp->setMenu(suiPopupMenuHelp);
  btnEdit->setMenu(suiPopupMenuEdit);
  for (QToolButton* b : {btnMenuFile, btnMenuEdit, btnMenuHelp, btnEdit}) {
    b->setPopupMode(QToolButton::InstantPopup);
    // The style sheet hides the menu arrow that InstantPopup would otherwise draw.
    b->setStyleSheet("QToolButton::menu-indicator { image: none; width: 0px; }");
  }
}

// Shortcuts act anywhere in the window; a null button, as for F1, means the key always works.
void TfrmMain::BuildShortcuts() {
  // Each key does what its button does, and nothing while the button is off (during a run).
  const auto bind = [this](const QKeySequence& keys, QWidget* button, std::function<void()> command) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    // The button's enabled state is checked at each key press, not when the shortcut is bound.
    connect(shortcut, &QShortcut::activated, this, [button, command = std::move(command)] {
      if (button == nullptr || button->isEnabled()) command();
    });
  };
  bind(QKeySequence(Qt::CTRL | Qt::Key_O), btnAdd, [this] { btnAddClick(); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_Return), btnStart, [this] { btnStartClick(); });
  // Key_Enter is the keypad Enter, so both Enter keys start a run.
  bind(QKeySequence(Qt::CTRL | Qt::Key_Enter), btnStart, [this] { btnStartClick(); });
  bind(QKeySequence(Qt::Key_F1), nullptr, [this] { HelpClick(); });
}

// Tab visits the window's controls as they are laid out: the menus, the toolbar, the list, the
// preview's controls, then the format box, its Settings button and the output folder's row.
void TfrmMain::SetTabOrder() {
  // The format box takes the focus through its arrow, where Space opens the list.
  picker->ArrowButton()->setFocusPolicy(Qt::StrongFocus);
  // Focus given to the picker passes on to its arrow button.
  picker->setFocusProxy(picker->ArrowButton());
  // Every control in this list is set to accept both Tab and click focus.
  QList<QWidget*> order{btnMenuFile, btnMenuEdit, btnPreference, btnMenuHelp, btnWebsite, btnAdd, btnRemove,
                        btnClear,    btnSettings, btnEdit,       btnStart,    btnExit,    lvFIles};
  for (QWidget* w : order) w->setFocusPolicy(Qt::StrongFocus);
  // The preview's own controls keep their order between the list and the format box.
  for (QWidget* w = lvFIles->nextInFocusChain(); w != lvFIles; w = w->nextInFocusChain())
    if (preview->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus)) order << w;
  order << picker->ArrowButton() << btnOptions << edDirectory << btnBrows << btnOpen;
  // Chains neighbours pairwise, so each control tabs to the next one in the list.
  for (int i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

// A window with no run object yet counts as idle. Example: during a run with 3 rows, everything
// here is off; when idle with 0 rows, only Add and Open Job List are on.
void TfrmMain::UpdateCommands() {
  const bool rows = !lvFIles->List().Empty();
  const bool idle = !run_ || !run_->Running();
  btnAdd->setEnabled(idle);
  btnRemove->setEnabled(idle && rows);
  btnClear->setEnabled(idle && rows);
  btnStart->setEnabled(idle && rows);
  btnStartBelow->setEnabled(idle && rows);
  // The menu may not exist yet when the list reports a count change early.
  const QList<QAction*> file = suiPopupMenuFile ? suiPopupMenuFile->actions() : QList<QAction*>{};
  if (file.size() >= 4) {
    file[0]->setEnabled(idle);
    for (int i = 1; i < 4; ++i) file[i]->setEnabled(idle && rows);
  }
  if (openJobList_) openJobList_->setEnabled(idle);
  if (saveJobList_) saveJobList_->setEnabled(idle && rows);
}

// Add is always on; every other Edit action, Start and Video Information included, follows whether
// the list's selection commands are enabled.
void TfrmMain::UpdateEditMenu() {
  const bool selected = lvFIles->List().SelectionCommandsEnabled();
  for (QAction* action : suiPopupMenuEdit->actions()) {
    if (action->isSeparator()) continue;
    action->setEnabled(action->text() == "&Add" || selected);
  }
}

// The list's own commands go off too; Pause starts on and Resume off.
void TfrmMain::RunStarted() {
  lvFIles->SetCommandsEnabled(false);
  for (QWidget* b : std::initializer_list<QWidget*>{btnAdd, btnRemove, btnClear, btnStart, btnStartBelow})
    b->setEnabled(false);
  btnStop->setEnabled(true);
  btnPause->setEnabled(true);
  btnResume->setEnabled(false);
}

// Add, Remove, Clear and Start are not turned on here directly; UpdateCommands turns them on
// according to whether rows remain.
void TfrmMain::RunEnded() {
  lvFIles->SetCommandsEnabled(true);
  btnStop->setEnabled(false);
  btnPause->setEnabled(false);
  btnResume->setEnabled(false);
  UpdateCommands();
}

void TfrmMain::btnAddClick() { lvFIles->btnAddClick(); }

// Refused with 0 during a run. Paths are resolved and cleaned again, which changes nothing for
// absolute ones, and the return value is the count the list actually added.
int TfrmMain::AddStartupPaths(const QStringList& paths) {
  if (run_->Running()) return 0;
  QStringList absolute;
  for (const QString& path : paths)
    if (!path.isEmpty()) absolute << QDir::cleanPath(QDir::current().absoluteFilePath(path));
  const int added = lvFIles->AddDroppedPaths(absolute);
  UpdateCommands();
  return added;
}

// Rebuilt from the current settings and format code (kDefaultFormatCode when none is stored); the
// list then recomputes its size column.
void TfrmMain::RefreshEstimates() {
  const TIniStore settings = global_.Settings();
  estimator_ = TOutputEstimator(settings, global_.Formats(),
                                settings.ReadInteger(kSettingsSection, "FormatCode", kDefaultFormatCode));
  lvFIles->EstimatesChanged();
}

// The preview is stopped before the list changes.
void TfrmMain::btnRemoveClick() {
  StopPreview();
  lvFIles->btnRemoveClick();
}

void TfrmMain::btnClearClick() {
  StopPreview();
  lvFIles->btnClearClick();
}

// Returns whatever the run reports for the start.
bool TfrmMain::btnStartClick() {
  StopPreview();
  return run_->btnStartClick();
}

void TfrmMain::StopPreview() { preview->imgbtnStopClick(); }

// An empty choice, from Cancel or from an unset ChooseFolder, still goes through
// global_.ChooseFolder with the box's current text, and the box shows whatever folder that
// returns.
void TfrmMain::btnBrowsClick() {
  const QString chosen = ChooseFolder ? ChooseFolder(this, edDirectory->text()) : QString();
  const TFolderChoice choice =
      global_.ChooseFolder(kOutputDirKey, chosen.toStdString(), edDirectory->text().toStdString());
  ShowFolder(choice.Shown);
}

// shownFolder_ remembers the text last put in the box, so edDirectoryExit can tell whether the
// user changed it.
void TfrmMain::ShowFolder(const std::string& folder) {
  shownFolder_ = folder;
  edDirectory->setText(QString::fromStdString(folder));
}

void TfrmMain::edDirectoryExit() {
  // The message box of a refused path takes the focus from the box, which ends its editing
  // again: that second exit is part of the same check.
  if (checkingFolder_) return;
  const std::string typed = edDirectory->text().toStdString();
  // Unchanged text is not checked again: leaving the box without editing does nothing.
  if (typed == shownFolder_) return;
  checkingFolder_ = true;
  const TFolderChoice choice = global_.TypedFolder(kOutputDirKey, typed, shownFolder_);
  ShowFolder(choice.Shown);
  checkingFolder_ = false;
}

void TfrmMain::btnOpenClick() { run_->OpenOutputFolder(); }

// Created once on first use and reused after that.
void TfrmMain::PreferenceClick() {
  if (preferences_ == nullptr) preferences_ = new TfrmPreference(global_, *desktop_, this);
  preferences_->Execute();
}

// With no selected row, the dialog gets an empty path plus whether the list has any rows.
void TfrmMain::VideoInfoClick() {
  if (fileInfo_ == nullptr) fileInfo_ = new TfrmFileInfo(this);
  const TlvFilesRecord* record = lvFIles->List().SelectedRecord();
  fileInfo_->Execute(record ? QString::fromStdString(record->SourceFile) : QString(), !lvFIles->List().Empty());
}

void TfrmMain::HelpClick() { desktop_->OpenUrl(QString::fromStdString(global_.HelpURL())); }
void TfrmMain::SupportClick() {
  desktop_->OpenUrl(QString::fromStdString(global_.SupportURL()));
}
void TfrmMain::WebsiteClick() { desktop_->OpenUrl(QString::fromStdString(global_.WebURL())); }

// When Message is unset, every forwarded message answers Ok.
TMessageFunction TfrmMain::ForwardedMessage() {
  // Read at each message, so a recorder a test puts into Message later still receives them.
  return [this](QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
                QMessageBox::StandardButtons buttons) {
    return Message ? Message(parent, icon, caption, text, buttons) : QMessageBox::Ok;
  };
}

// Only the Trim editor is kept across uses; the crop and watermark editors are created here only
// when they are missing, because their own commands rebuild them.
void TfrmMain::CreateEditors() {
  if (crop_ == nullptr) CreateCropEditor();
  if (trim_ == nullptr) {
    trim_ = new TfrmTrim(global_.Settings(), this);
    trim_->Message = ForwardedMessage();
  }
  if (waterMark_ == nullptr) CreateWaterMarkEditor();
}

// Deleting a null crop_ does nothing, so this works on the first call as well; each crop edit gets
// a fresh editor.
void TfrmMain::CreateCropEditor() {
  delete crop_;
  crop_ = new TfrmCrop(global_.Settings(), this);
  crop_->Message = ForwardedMessage();
}

void TfrmMain::CreateWaterMarkEditor() {
  delete waterMark_;
  waterMark_ = new TfrmWaterMark(global_.Settings(), this);
  waterMark_->Message = ForwardedMessage();
  // The watermark editor's help opens the "watermark" topic under the help address.
  waterMark_->HelpRequested = [this] {
    desktop_->OpenUrl(QString::fromStdString(HelpTopicURL(global_.HelpURL(), "watermark")));
  };
}

// Unlike the menu's Settings, this button first writes the picker's collapsed groups to the
// settings.
void TfrmMain::btnOptionsClick() {
  picker->SaveCollapsedStates();
  ShowSettings();
}

void TfrmMain::SettingsClick() {
  ShowSettings();
}

// The dialog is created once and shown modally with exec.
void TfrmMain::ShowSettings() {
  if (settings_ == nullptr) {
    settings_ = new TfrmSettings(global_.Settings(), global_.Formats(), this);
    settings_->Message = ForwardedMessage();
    // The dialog made its format the current one: the main picker and the destination column
    // follow it, as they do after a choice in the main picker.
    settings_->FormatCommitted = [this] {
      picker->BuildList();
      lvFIles->FollowFormat(ReadAddSettings(global_.Settings(), global_.Formats()).FileExt);
      RefreshEstimates();
    };
  }
  settings_->exec();
  // The dialog may have changed the format's bit rates or picture size.
  RefreshEstimates();
}

// Targets the selected row or, when nothing is selected, selects row 0 and flags that it did so.
// An empty list gives a target with no record. RecordChanged refreshes the row index captured at
// this moment.
TEditorTarget TfrmMain::CurrentTarget() {
  TEditorTarget target;
  TFileList& list = lvFIles->List();
  int row = list.Selected();
  if (row < 0 && !list.Empty()) {
    row = 0;
    lvFIles->SelectRow(0);
    target.MadeFirstRowCurrent = true;
  }
  if (row >= 0) {
    target.Record = &list.Record(row);
    target.RecordChanged = [this, row] { lvFIles->UpdateRow(row); };
  }
  return target;
}

// CreateEditors also creates missing crop and watermark editors; EditorClosed runs once ShowFor
// returns.
void TfrmMain::TrimClick() {
  StopPreview();
  CreateEditors();
  trim_->ShowFor(CurrentTarget());
  EditorClosed();
}

void TfrmMain::CropClick() {
  StopPreview();
  CreateCropEditor();
  crop_->ShowFor(CurrentTarget());
  EditorClosed();
}

void TfrmMain::WaterMarkClick() {
  StopPreview();
  CreateWaterMarkEditor();
  waterMark_->ShowFor(CurrentTarget());
  EditorClosed();
}

// Does nothing when Message is unset.
void TfrmMain::Warn(const QString& caption, const QString& text) {
  if (Message) Message(this, QMessageBox::Warning, caption, text, QMessageBox::Ok);
}

// The guard repeats the menu's enabled rule for direct calls. An extension is added only when the
// name has none: "jobs" becomes "jobs" + "." + kJobListExtension, while "jobs.txt" stays as it is.
void TfrmMain::SaveJobListClick() {
  if (lvFIles->List().Empty() || run_->Running()) return;
  QString path = ChooseJobListToSave ? ChooseJobListToSave(this) : QString();
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) path += QString(".") + kJobListExtension;
  SaveJobList(path);
}

void TfrmMain::OpenJobListClick() {
  if (run_->Running()) return;
  const QString path = ChooseJobListToOpen ? ChooseJobListToOpen(this) : QString();
  if (!path.isEmpty()) OpenJobList(path);
}

// The folder saved is the box's current text, not shownFolder_, so text not yet checked is written
// as typed. On failure the caller gets false after a warning.
bool TfrmMain::SaveJobList(const QString& path) {
  // The list keeps how its jobs convert: the current format, the user's parameters for it and the
  // output folder, so another account converts them the same way.
  const TIniStore settings = global_.Settings();
  const TJobListOutput output = CurrentJobListOutput(
      settings, settings.ReadInteger(kSettingsSection, "FormatCode", kDefaultFormatCode), edDirectory->text().toStdString());
  std::string error;
  if (tarvex::SaveJobList(path.toStdString(), lvFIles->List().JobEntries(), error, &output)) return true;
  Warn("Save Job List", "The job list " + path + " could not be saved:\n" + QString::fromStdString(error));
  return false;
}

// An empty list is replaced without asking. Otherwise Yes replaces, No appends, and any other
// answer, such as Cancel, returns false with the list untouched. Example: 1 row, 3 entries, path
// /x/a.tvjobs asks "The list has 1 file. Replace it with the 3 files of the job list a.tvjobs, or
// add these to the list?". Files left out are reported, but the result is still true.
bool TfrmMain::OpenJobList(const QString& path) {
  std::vector<TJobListEntry> entries;
  std::string error;
  if (!LoadJobList(path.toStdString(), entries, error)) {
    Warn("Open Job List", "The job list " + path + " cannot be opened:\n" + QString::fromStdString(error));
    return false;
  }
  bool replace = true;
  const int rows = lvFIles->List().Count();
  if (rows > 0) {
    const QString text = QString("The list has %1 file%2. Replace %3 with the %4 of the job list %5, or add these to the list?")
                             .arg(rows)
                             .arg(rows == 1 ? "" : "s")
                             .arg(rows == 1 ? "it" : "them")
                             .arg(entries.size() == 1 ? QString("file") : QString("%1 files").arg(entries.size()))
                             .arg(QFileInfo(path).fileName());
    // With no AskReplaceList set, the list is replaced.
    const QMessageBox::StandardButton answer =
        AskReplaceList ? AskReplaceList(this, QMessageBox::Question, "Open Job List", text,
                                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)
                       : QMessageBox::Yes;
    if (answer != QMessageBox::Yes && answer != QMessageBox::No) return false;
    replace = answer == QMessageBox::Yes;
  }
  StopPreview();
  std::vector<TLeftOutFile> leftOut;
  if (replace) lvFIles->ReplaceWithJobs(entries, leftOut);
  else lvFIles->AppendJobs(entries, leftOut);
  UpdateCommands();
  if (!leftOut.empty()) Warn("Open Job List", QString::fromStdString(LeftOutMessage(leftOut)));
  return true;
}

// Runs once per window. With Message unset the answer is No. A failed read with an empty error
// says nothing. Either way the left-over list is discarded before autosave starts, so it is
// offered only this once.
void TfrmMain::StartSession(const std::string& folder) {
  if (session_ != nullptr) return;
  session_ = new TSessionAutosave(*lvFIles, folder, this);
  std::vector<TJobListEntry> entries;
  std::string error;
  if (session_->ReadLeftOver(entries, error)) {
    const QString text = QString("Restore the %1 file%2 of your last session?")
                             .arg(entries.size())
                             .arg(entries.size() == 1 ? "" : "s");
    const QMessageBox::StandardButton answer =
        Message ? Message(this, QMessageBox::Question, "Last Session", text, QMessageBox::Yes | QMessageBox::No)
                : QMessageBox::No;
    if (answer == QMessageBox::Yes) {
      std::vector<TLeftOutFile> leftOut;
      lvFIles->AppendJobs(entries, leftOut);
      UpdateCommands();
      if (!leftOut.empty()) Warn("Last Session", QString::fromStdString(LeftOutMessage(leftOut)));
    }
  } else if (!error.empty()) {
    Warn("Last Session", "The list of your last session cannot be read:\n" + QString::fromStdString(error));
  }
  session_->Discard();
  session_->Start();
}

// The preview reads volume and mute again after an editor closes.
void TfrmMain::EditorClosed() {
  preview->ReadVolumeAndMute();
  // The editor's player has closed: what its threads freed goes back to the system, so the
  // program does not grow with every opening.
  ReleaseFreedMemory();
}

void TfrmMain::AboutClick() {
  if (about_ == nullptr) {
    const QString version =
        QString::fromStdString(global_.VersionText() + TGlobalObject::GetFileVersionText()).simplified();
    about_ = new TfrmAbout(QString::fromStdString(global_.AppTitle()), version,
                           QString::fromStdString(global_.WebURL()), *desktop_, this);
  }
  about_->Execute();
}

// The output folder is shown again at every show. The snapshot folder's FolderAtShow is called
// only for its effect; its result is not used.
void TfrmMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ShowFolder(global_.FolderAtShow(kOutputDirKey));
  // Snapshots and conversions share the folder rules, so a fresh install puts both in one place.
  global_.FolderAtShow(kSnapOutputDirKey);
  preview->ReadVolumeAndMute();
}

// Only a run in progress makes closing ask first.
bool TfrmMain::ExitNeedsConfirmation() const { return run_ != nullptr && run_->Running(); }

// The primary screen's area goes first in the list, followed by the others; PlaceWindow gets the
// saved frame, the default size and the minimum size.
void TfrmMain::PlaceOnScreen() {
  QList<QRect> screens;
  if (QScreen* primary = QGuiApplication::primaryScreen()) screens << primary->availableGeometry();
  for (QScreen* screen : QGuiApplication::screens())
    if (screen != QGuiApplication::primaryScreen()) screens << screen->availableGeometry();
  const TWindowPlacement placement = PlaceWindow(ReadWindowFrame(global_.Settings()), screens,
                                                 QSize(kWidth, kHeight), QSize(kMinWidth, kMinHeight));
  resize(placement.Size);
  if (placement.Position) move(*placement.Position);
}

// A frame with zero or negative size is not written, so the stored frame stays as it was.
void TfrmMain::StoreFrame() {
  // A maximised or full-screen window keeps the frame it had before.
  const QRect frame = isMaximized() || isFullScreen() ? normalGeometry() : QRect(pos(), size());
  if (frame.width() <= 0 || frame.height() <= 0) return;
  TIniStore settings = global_.Settings();
  WriteWindowFrame(settings, frame);
}

// Once closed_ is set, a later close is accepted without asking or storing again. A declined
// confirmation ignores the event and leaves everything running. Otherwise the frame, the picker's
// groups and the column widths are saved, then the run is detached and the player closed before
// the session finishes.
void TfrmMain::closeEvent(QCloseEvent* event) {
  if (closed_) {
    event->accept();
    return;
  }
  if (ExitNeedsConfirmation()) {
    const QMessageBox::StandardButton answer =
        Message ? Message(this, QMessageBox::Question, "Warning", "Do you really want to exit?",
                          QMessageBox::Yes | QMessageBox::No)
                : QMessageBox::Yes;
    if (answer != QMessageBox::Yes) {
      event->ignore();
      return;
    }
  }
  StoreFrame();
  picker->SaveCollapsedStates();
  lvFIles->StoreColumnWidths();
  run_->Detach();
  preview->CloseSequence();
  // A normal exit: the next start has nothing to offer back.
  if (session_ != nullptr) session_->Finish();
  closed_ = true;
  event->accept();
}

}  // namespace tarvex

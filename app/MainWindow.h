// The main window (TfrmMain): the frame that holds the file list (left), the preview player
// (right), the format picker and the output folder, with the File, Edit, Preference, Help and
// Website menus and the toolbar. The window only wires commands to the pieces that do the work:
// TFileListView for the list, TPreviewPanel for the preview, TConversionRun for Start,
// TGlobalObject for folders and settings.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "ConversionRun.h"
#include "DesktopServices.h"
#include "Converter.h"
#include "EditorTarget.h"
#include "FileList.h"
#include "GlobalObject.h"
#include "OutputEstimate.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace tarvex {

// The files and folders named on the program's command line (without the program's own name),
// absolute against the current folder. "--" ends the options; an argument starting with "-"
// before it is a path only when such a file or folder exists, else it goes to ignored.
QStringList StartupPathsFromArguments(const QStringList& arguments, QStringList* ignored = nullptr);

class IDesktopServices;
class TFileListView;
class TFormatPicker;
class TPreviewPanel;
class TfrmAbout;
class TfrmCrop;
class TfrmWaterMark;
class TfrmFileInfo;
class TfrmPreference;
class TfrmSettings;
class TfrmTrim;
class TSessionAutosave;

class TfrmMain : public QWidget {
  Q_OBJECT

 public:
  // The first size where the screen has room (else 80 % of the screen on each side, see
  // WindowPlacement), and the smallest size the layout takes.
  static constexpr int kWidth = 1100;
  static constexpr int kHeight = 700;
  static constexpr int kMinWidth = 860;
  static constexpr int kMinHeight = 540;
  static constexpr int kPreviewWidth = 430;

  // Without services the desktop's own handlers and logind are used.
  explicit TfrmMain(std::unique_ptr<IDesktopServices> desktop = nullptr,
                    std::unique_ptr<IPowerControl> power = nullptr, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Message boxes of the window and the run; tests put a recorder here.
  TMessageFunction Message = ShowMessageBox;
  // The folder chooser behind Browse: the chosen folder, empty when none.
  std::function<QString(QWidget* parent, const QString& shown)> ChooseFolder;
  // The dialogs of "Open Job List..." and "Save Job List...": the chosen path, empty on Cancel.
  std::function<QString(QWidget* parent)> ChooseJobListToOpen;
  std::function<QString(QWidget* parent)> ChooseJobListToSave;
  // The question before a job list's rows join a list that has rows: Yes stands for "Replace",
  // No for "Add to the list", Cancel for "Cancel" (the real box names its buttons so).
  TMessageFunction AskReplaceList;

  TConverter Converter;
  TGlobalObject& Global() { return global_; }
  TConversionRun& Run() { return *run_; }

  // Adds the files and folders given at start (a folder as its media files, as a drop does);
  // relative paths count from the current folder. Returns the number of rows added.
  int AddStartupPaths(const QStringList& paths);
  // The format or its parameters changed: the list's size estimates follow.
  void RefreshEstimates();

  // Commands.
  void btnAddClick();
  void btnRemoveClick();
  void btnClearClick();
  bool btnStartClick();
  void btnBrowsClick();
  // The output folder's box was left (or Return pressed) after the user typed a path.
  void edDirectoryExit();
  // Exit, the window's close button and File > Exit: while a run converts, the user is asked
  // first; otherwise the window just closes.
  bool ExitNeedsConfirmation() const;
  void btnOpenClick();
  void PreferenceClick();
  void VideoInfoClick();
  void HelpClick();
  void SupportClick();
  void WebsiteClick();
  // The output settings dialog (created at the first call and kept). btnOptions, beside the
  // format box, saves the picker's folded groups first; btnSettings and "Se&ttings" do not.
  void btnOptionsClick();
  void SettingsClick();
  // Stops the preview and shows the trim editor for the current row (the first row when none is
  // current).
  void TrimClick();
  // Stop the preview and show a fresh crop or watermark editor for the current row (the first row
  // when none is current): these two windows are rebuilt at every opening.
  void CropClick();
  void WaterMarkClick();
  TfrmCrop* Crop() const { return crop_; }
  TfrmWaterMark* WaterMark() const { return waterMark_; }
  // "Save Job List...": the save dialog, then SaveJobList. "Open Job List...": the open dialog,
  // then OpenJobList.
  void SaveJobListClick();
  void OpenJobListClick();
  // Writes every row with its record and tick; a failure is shown in a message box.
  bool SaveJobList(const QString& path);
  // Puts the file's jobs on the list: an empty list takes them, a list with rows asks first
  // (AskReplaceList) whether they replace the rows or are added after them; Cancel leaves it. A
  // malformed file is refused with a message naming the line and the list stays as it was;
  // sources that cannot be added are named in one message. False when nothing was opened.
  bool OpenJobList(const QString& path);
  // The session's list on disk (SessionAutosave, in `folder`): first offers back the rows a
  // session that did not end normally left there, then saves every change of the list until a
  // normal exit removes the file. The program calls it once its window shows.
  void StartSession(const std::string& folder);
  TSessionAutosave* Session() const { return session_; }
  // Creates the editors the program keeps for its whole run (start-up creates them after the
  // main window; a command that needs one creates it when start-up did not).
  void CreateEditors();
  TfrmSettings* Settings() const { return settings_; }
  TfrmTrim* Trim() const { return trim_; }
  // Shows the about window modally; it is created at the first call and kept.
  void AboutClick();
  TfrmAbout* About() const { return about_; }
  // Stops the preview: before Remove, Clear and Start, and before an editor window opens.
  void StopPreview();

  QLabel* lbl_appname = nullptr;
  QToolButton* btnMenuFile = nullptr;
  QToolButton* btnMenuEdit = nullptr;
  QToolButton* btnPreference = nullptr;
  QToolButton* btnMenuHelp = nullptr;
  QToolButton* btnWebsite = nullptr;
  QToolButton* btnAdd = nullptr;
  QToolButton* btnRemove = nullptr;
  QToolButton* btnClear = nullptr;
  QToolButton* btnSettings = nullptr;
  QToolButton* btnEdit = nullptr;
  QToolButton* btnStart = nullptr;
  QToolButton* btnExit = nullptr;
  TFileListView* lvFIles = nullptr;
  TPreviewPanel* preview = nullptr;
  // The preview's hidden log memo (player reports and library errors).
  QPlainTextEdit* mmoLog = nullptr;
  TFormatPicker* picker = nullptr;
  QPushButton* btnOptions = nullptr;
  QLineEdit* edDirectory = nullptr;
  QPushButton* btnBrows = nullptr;
  QPushButton* btnOpen = nullptr;
  QMenu* suiPopupMenuFile = nullptr;
  QMenu* suiPopupMenuEdit = nullptr;
  QMenu* suiPopupMenuHelp = nullptr;
  // Hidden buttons of the run.
  QPushButton* btnStop = nullptr;
  QPushButton* btnPause = nullptr;
  QPushButton* btnResume = nullptr;
  QPushButton* btnStartBelow = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildLayout();
  void BuildMenus();
  void UpdateCommands();
  void UpdateEditMenu();
  void RunStarted();
  void RunEnded();
  void ShowSettings();
  // The windows this one owns show their messages through this window's Message.
  TMessageFunction ForwardedMessage();
  // An editor closed: its player may have changed the stored volume or mute.
  void EditorClosed();
  // What an editor works on: the current row, the first row made current when none is.
  TEditorTarget CurrentTarget();
  void CreateCropEditor();
  void CreateWaterMarkEditor();
  void Warn(const QString& caption, const QString& text);
  void BuildShortcuts();
  void SetTabOrder();
  // The size and position the window opens at, and their record when it closes.
  void PlaceOnScreen();
  void StoreFrame();
  // Shows the output folder in its box and remembers it as the folder the box stands for.
  void ShowFolder(const std::string& folder);

  TGlobalObject global_;
  std::unique_ptr<IDesktopServices> desktop_;
  std::unique_ptr<IPowerControl> power_;
  std::unique_ptr<TConverterProber> prober_;
  TConversionRun* run_ = nullptr;
  TfrmPreference* preferences_ = nullptr;
  TfrmFileInfo* fileInfo_ = nullptr;
  TfrmAbout* about_ = nullptr;
  TfrmSettings* settings_ = nullptr;
  TfrmTrim* trim_ = nullptr;
  TfrmCrop* crop_ = nullptr;
  TfrmWaterMark* waterMark_ = nullptr;
  TOutputEstimator estimator_;
  TSessionAutosave* session_ = nullptr;
  QAction* openJobList_ = nullptr;
  QAction* saveJobList_ = nullptr;
  bool closed_ = false;
  std::string shownFolder_;
  bool checkingFolder_ = false;
};

}  // namespace tarvex

// The right half of the main window: the preview player drawing into the black panel pan1, the
// transport buttons (previous, play, pause, stop, next), the position slider with the time
// labels, the snapshot button, mute and volume, and the hidden log memo that collects the
// player's file reports and library errors.
//
// The panel plays rows of the main window's file list; the window tells it about list clicks,
// the rows the user moves to, double clicks and added files, and gives it the Add command for Play
// on an empty list. Moving to a row shows that row's first picture, paused; Play plays it.
#pragma once

#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "Player.h"

class QLabel;
class QTimer;
class QPlainTextEdit;
class QToolButton;

namespace tarvex {

class IDesktopServices;
class TFileListView;
class TGlobalObject;
class TPlayerPanel;
class TPreviewSlider;

class TPreviewPanel : public QWidget {
  Q_OBJECT

 public:
  // How long a seek by the slider is given before position reports move the slider again.
  static constexpr int kSeekSettleMs = 300;
  // How long the current row has to stay before the panel opens it: quick moves through the list
  // (held arrow keys) open only the row they end on.
  static constexpr int kSelectionSettleMs = 150;
  // How long the confirmation of a snapshot stays under the buttons.
  static constexpr int kSnapNoticeMs = 10000;

  TPreviewPanel(TFileListView& list, TGlobalObject& global, IDesktopServices& desktop, QWidget* parent = nullptr);
  ~TPreviewPanel() override;

  // Runs Add (Play on an empty list); the first file it adds then plays.
  std::function<void()> RequestAdd;

  // Loads the player's libraries from the program's library folder unless they are loaded; the
  // loader's error goes to the log memo. False on failure.
  bool EnsureLibraries();

  // Commands.
  void imgbtnPlayClick();
  void imgbtnPauseClick();
  void imgbtnStopClick();
  void imgbtnPreClick();
  void imgbtnNextClick();
  // Writes the snapshot files and confirms them under the buttons (names, and an "Open folder"
  // link to their folder); returns the files written.
  QStringList imgbtnSnapClick();
  void imgbtnMuteMouseDown();

  // List events: a click updates previous / next and shows the row as RowSelected does; a double
  // click plays that row; rows added while Play waits for files play the first of them.
  void ListClicked();
  // The user moved to a row (click, keyboard): once the row has stayed kSelectionSettleMs, the
  // panel stops what it shows and opens that row's file paused at its first picture.
  void RowSelected(int row);
  void PlayRow(int row);
  void FilesAdded(int count);
  // The window shows (or an editor that changed them closed): the volume slider and the mute
  // button follow the settings file, and the file is brought in line.
  void ReadVolumeAndMute();
  // The window closes: the player is told to stop, and its SDL window is gone before Qt tears
  // the native panel down.
  void CloseSequence();

  bool UserPaused() const { return userPaused_; }
  bool Seeking() const { return seeking_; }
  bool PlayRequested() const { return playRequested_; }
  int64_t Duration() const { return duration_; }
  // The file the player has open, paused or playing; empty when it is stopped.
  const std::string& OpenFile() const { return openFile_; }
  // A row the user moved to waits for its settling time.
  bool SelectionPending() const;
  bool MuteOn() const { return muted_; }

  TZOZizavo ZOZizavo;
  TPlayerPanel* pan1 = nullptr;
  QToolButton* imgbtnPre = nullptr;
  QToolButton* imgbtnPlay = nullptr;
  QToolButton* imgbtnPause = nullptr;
  QToolButton* imgbtnStop = nullptr;
  QToolButton* imgbtnNext = nullptr;
  QToolButton* imgbtnSnap = nullptr;
  QToolButton* imgbtnMute = nullptr;
  TPreviewSlider* trcPreview = nullptr;
  TPreviewSlider* trcVolume = nullptr;
  QLabel* lblTime = nullptr;
  QLabel* lblPTS = nullptr;
  // The confirmation of the last snapshot and the link to its folder (empty and hidden otherwise).
  QLabel* lblSnapNotice = nullptr;
  QToolButton* btnSnapFolder = nullptr;
  // Never shown.
  QPlainTextEdit* mmoLog = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildLayout();
  void UpdateNeighbours();
  // Stops what plays, clears the panel and opens the current row's file, playing or paused at its
  // first picture. False (the reason in the log, the buttons stopped) when it cannot be played.
  bool OpenSelectedRow(bool paused);
  void ShowSelectedRow();
  void ShowSnapNotice(const QStringList& written, const QString& folder, bool noneSwitchedOn);
  void HideSnapNotice();
  void ShowStopped();
  void ShowMute();
  void AddLog(const QString& text);

  void ZOZizavoFileOpen(int64_t duration, int frameWidth, int frameHeight, int& screenWidth, int& screenHeight);
  void ZOZizavoPosition(int64_t pts);
  void ZOZizavoState(TPlayState state);
  void SliderPressed();
  void SliderReleased();
  void VolumeChanged(int value);

  TFileListView& list_;
  TGlobalObject& global_;
  IDesktopServices& desktop_;
  bool userPaused_ = false;
  bool seeking_ = false;
  bool playRequested_ = false;
  bool muted_ = false;
  // A file plays or is paused (from a successful Open to Stop or the end of the file): reports
  // of a stopped file do not move the slider or the time label.
  bool open_ = false;
  int64_t duration_ = 0;
  std::string openFile_;
  QTimer* selectionTimer_ = nullptr;
  QTimer* snapNoticeTimer_ = nullptr;
  QString snapFolder_;
};

}  // namespace tarvex

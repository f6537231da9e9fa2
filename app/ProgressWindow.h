// The progress window (TfrmProgress, "Progress"): the latest preview frame of the running
// conversion, the progress texts and bar, a row per file converting now, the whole run's bar with
// its elapsed time, time left and speed, Pause, Resume and Cancel, a snapshot button and the two
// end-of-run switches. It is a view: the conversion run fills it and hears its buttons.
#pragma once

#include <QDialog>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <functional>
#include <map>
#include <string>

#include "IniStore.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QScrollArea;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace tarvex {

// Where a w x h picture goes in a W x H box, kept in proportion and centred.
QRect FitPicture(const QSize& picture, const QSize& box);
// The box filled with the background colour and the picture drawn fitted into it.
QImage FittedPicture(const QImage& picture, const QSize& box);
// Writes the snapshot files the switches ask for ("Snapshot_full.bmp", "Snapshot_small.bmp",
// "Snapshot_full.jpg", "Snapshot_small.jpg") into the folder; returns the files written.
QStringList SaveSnapshots(const QImage& full, const QImage& small, const TIniStore& settings,
                          const std::string& folder);

class TfrmProgress : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 420;
  // The least height. The window keeps one size whatever the number of files converting: their
  // rows stand below the file bar in a band of kFileRowsShown rows that scrolls when more run.
  static constexpr int kHeight = 530;
  static constexpr int kFileRowsShown = 4;
  static constexpr int kFileRowHeight = 22;
  static constexpr int kFileRowSpacing = 4;
  static constexpr int kPreviewWidth = 372;
  static constexpr int kPreviewHeight = 210;
  static QColor PreviewBackground() { return QColor(166, 202, 240); }

  explicit TfrmProgress(QWidget* parent = nullptr);

  // The latest preview frame, read by the 100 ms timer (null: nothing to show yet).
  std::function<const QImage*()> PreviewSource;
  // The snapshot folder ready for use and the settings holding the switches.
  std::function<std::string()> SnapshotFolder;
  std::function<TIniStore()> Settings;

  // Show: empties the texts, ticks "Open the output folder after conversion", resets the
  // preview, the bar and the buttons, starts the timer and shows the window modally.
  void ShowRun();
  void ShowTexts(int percent, const QString& time, const QString& length, const QString& size,
                 const QString& progress, const QString& file);
  void SetPercent(int percent);
  // The row of a file converting now (made on first use): its file name (the whole path as its
  // tooltip) and its bar; a percent below
  // 0 leaves the bar as it is (the file's length is not known).
  void ShowFileRow(int task, const QString& name, int percent);
  // The file ended: its row goes.
  void RemoveFileRow(int task);
  int FileRowCount() const { return static_cast<int>(fileRows_.size()); }
  // The row's bar and name of a task (null when it has none).
  QProgressBar* FileRowBar(int task) const;
  QLabel* FileRowName(int task) const;
  // The whole run: its bar and the elapsed time, time left and speed texts.
  void ShowRunTotals(int percent, const QString& elapsed, const QString& left, const QString& speed);
  void SetPaused(bool paused);
  // The shut-down switch exists only where the system can power off.
  void SetShutDownOffered(bool offered);
  // Closes the window without it counting as a cancel (the run has ended).
  void CloseAtEnd();
  // Draws the latest preview frame (what the timer does).
  void Timer1Timer();
  // Snapshot: returns the files written.
  QStringList imgbtnSnapClick();
  QImage Shown() const { return shown_; }

  QLabel* imgPreview = nullptr;
  QLabel* lblTime = nullptr;
  QLabel* lblLength = nullptr;
  QLabel* lblSize = nullptr;
  QLabel* lblProgress = nullptr;
  QLabel* lblOutput = nullptr;
  QProgressBar* progbarFile = nullptr;
  QProgressBar* progbarTotal = nullptr;
  QLabel* lblElapsed = nullptr;
  QLabel* lblLeft = nullptr;
  QLabel* lblSpeed = nullptr;
  QCheckBox* ckShutDown = nullptr;
  QCheckBox* ckOpen = nullptr;
  QPushButton* btnPause = nullptr;
  QPushButton* btnResume = nullptr;
  QPushButton* btnCancel = nullptr;
  QToolButton* imgbtnSnap = nullptr;
  // The band of the file rows.
  QScrollArea* fileRows = nullptr;
  QTimer* Timer1 = nullptr;

 signals:
  void pauseClicked();
  void resumeClicked();
  // The window closed by the user (Cancel or its close box): the run stops.
  void cancelled();

 public slots:
  void done(int result) override;

 private:
  void ShowPicture(const QImage& image);
  struct TFileRow {
    QWidget* box = nullptr;
    QLabel* name = nullptr;
    QProgressBar* bar = nullptr;
  };
  QVBoxLayout* fileRowsLayout_ = nullptr;
  QWidget* fileRowsHolder_ = nullptr;  // inside the band's scroll area
  std::map<int, TFileRow> fileRows_;  // by task index
  QImage shown_;
  bool closingAtEnd_ = false;
};

}  // namespace tarvex

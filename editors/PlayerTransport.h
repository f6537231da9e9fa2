// The transport of an editor that plays its file: the Play, Pause and Stop buttons, the position
// slider and the two time labels, what the player's state changes do to them, and the seek a
// release on the position slider makes. The trim and the crop editor each own one and route
// their buttons, their slider and their player's OnState here.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

#include "Player.h"

class QLabel;
class QPushButton;
class QTimer;

namespace tarvex {

class TPreviewSlider;

// Seconds in the editors' clock form ("0:01:05").
QString ClockText(int64_t seconds);

class TPlayerTransport : public QObject {
  Q_OBJECT

 public:
  // How long a seek is given before position reports move the slider again.
  static constexpr int kSeekSettleMs = 300;

  struct TControls {
    QPushButton* Play = nullptr;
    QPushButton* Pause = nullptr;
    QPushButton* Stop = nullptr;
    TPreviewSlider* Position = nullptr;
    QLabel* Time = nullptr;
    QLabel* Length = nullptr;
  };

  TPlayerTransport(TCustomPlayer& player, const TControls& controls, QObject* parent);

  // Opens the editor's file and starts it playing; true when it plays.
  std::function<bool()> OpenFile;
  // After Stop stopped the player (an editor blanks what showed the picture).
  std::function<void()> AfterStop;

  // Playback as the buttons see it. Atomic: a frame hook in the player's video thread reads them.
  bool Stopped() const { return stopped_.load(); }
  bool Paused() const { return paused_.load(); }
  // A file plays or is paused: position reports of a stopped player move nothing.
  bool Active() const { return active_; }
  // A press on the position slider (or on something that moves it) is being handled: position
  // reports leave the slider alone until a while after the seek.
  bool DraggingPreview() const { return draggingPreview_; }
  void SetDraggingPreview() { draggingPreview_ = true; }
  // A press that may end in a seek began: the settle time of an earlier seek no longer runs out.
  void HoldSettle();

  // A new showing: nothing plays (paused tells what Paused() says meanwhile), the time labels
  // are empty and only Play is on.
  void Reset(bool paused);
  // Opens the file through OpenFile; on success the flags say playing.
  bool Open();
  // Playing: Play is the only transport button that is off.
  void ShowPlaying();
  // Stopped or idle: only Play is on.
  void ShowStopped();

  void StateChanged(TPlayState state);
  void PlayClicked();
  void PauseClicked();
  void StopClicked();
  // The left button went down on the position slider.
  void SliderPressed();
  // Seeks to the position slider's time and keeps the dragging flag for a while, so that
  // position reports from before the seek do not pull the slider back.
  void SeekToSlider(int64_t durationUs);
  // Seeks to a time (microseconds) of a file that plays or is paused. With settle the dragging
  // flag is kept for a while as after a slider release; without, it is left as it is (a drag
  // still going on).
  void SeekTo(int64_t positionUs, bool settle);
  // The player reported its position (microseconds): the time label shows it in whole seconds,
  // or to the millisecond (h:mm:ss.mmm) once ShowMilliseconds is set.
  void ShowTime(int64_t pts);
  void ShowMilliseconds(bool on) { milliseconds_ = on; }
  // The window closes: stops the player and waits for its threads.
  void Close();
  void ClearDragging();

 signals:
  // The dragging flag went down (also when the settle time after a seek ran out).
  void draggingCleared();

 private:
  TCustomPlayer& player_;
  TControls controls_;
  QTimer* seekSettle_ = nullptr;
  std::atomic<bool> stopped_{true};
  std::atomic<bool> paused_{false};
  bool milliseconds_ = false;
  bool active_ = false;
  bool draggingPreview_ = false;
};

}  // namespace tarvex

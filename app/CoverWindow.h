// The splash window (TfrmCover): a borderless picture centred on the screen while the program
// starts. It shows skin/tarvexcover.jpg from the program folder when that file exists, else a
// picture drawn here, and takes the picture's size. A 2-second timer closes it at its first tick
// at which the main window is showing; until then it keeps waiting.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>

class QTimer;

namespace tarvex {

class TfrmCover : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kInterval = 2000;  // ms between checks of the main window
  static constexpr int kBuiltInWidth = 480;
  static constexpr int kBuiltInHeight = 300;
  static constexpr const char* kPictureName = "skin/tarvexcover.jpg";

  // programFolder: where skin/ is looked for; mainShowing: whether the main window is showing.
  TfrmCover(const QString& programFolder, std::function<bool()> mainShowing, QWidget* parent = nullptr);

  // The picture shown: the skin file, or the built-in one when that file is missing or unreadable.
  const QPixmap& Picture() const { return picture_; }
  bool UsesSkinPicture() const { return fromSkin_; }
  QTimer* Timer() const { return tmr1_; }

  // One tick of the timer: closes the window when the main window is showing.
  void tmr1Timer();

  // The built-in picture: the product name and the version on a plain gradient.
  static QPixmap BuiltInPicture(const QString& version);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<bool()> mainShowing_;
  QPixmap picture_;
  bool fromSkin_ = false;
  QTimer* tmr1_ = nullptr;
};

}  // namespace tarvex

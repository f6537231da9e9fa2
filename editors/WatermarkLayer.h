// One watermark in the editor's image view: a scene item at frame coordinates showing either a
// text box (drawn with the shared watermark text drawing, so it looks as the conversion will burn
// it in) or a picture with its own transparency. Its position, size and opacity are what Ok
// stores.
#pragma once

#include <QGraphicsItem>
#include <QImage>
#include <QRectF>
#include <QString>
#include <cstdint>

#include "JobRecord.h"

namespace tarvex {

class TWmLayer : public QGraphicsItem {
 public:
  // Distinguishes layers from the view's other items (frame, outline, rubber band).
  enum { Type = UserType + 41 };

  // A text box of the given rect: filled with backColor when backFilled, else transparent, with
  // the text drawn at its top-left corner.
  static TWmLayer* MakeText(const QRectF& rect, const QString& text, const TWmFont& font, uint32_t backColor,
                            bool backFilled);
  // A picture placed in rect (scaled to it), keeping the picture's alpha.
  static TWmLayer* MakePicture(const QRectF& rect, const QImage& picture);

  int type() const override { return Type; }
  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

  bool IsText() const { return text_; }
  // The box in frame pixels.
  QRectF Rect() const { return QRectF(pos(), size_); }
  // Moves and resizes the box; a text box is drawn again at its new size (the text keeps its size).
  void SetRect(const QRectF& rect);
  // Opacity 0 ... 255 (255 = opaque).
  int Opacity255() const { return opacity255_; }
  void SetOpacity255(int value);
  // The picture the layer paints (the text box as drawn, or the picture at its own size).
  const QImage& Picture() const { return picture_; }

 private:
  TWmLayer() = default;
  void RenderText();

  bool text_ = false;
  QSizeF size_;
  int opacity255_ = 255;
  QImage picture_;
  // Text layers only.
  QString caption_;
  TWmFont font_;
  uint32_t backColor_ = 0;
  bool backFilled_ = false;
};

}  // namespace tarvex

// The watermark editor's image view: the current frame at frame coordinates fitted into the view
// (aspect kept, centred) over a checkerboard, the crop outline of the job, one layer per
// watermark, and a rubber band with handles around the selected layer. A press on a layer picks
// it and drags it; a press on a handle resizes it (symmetrically about its centre with Ctrl).
#pragma once

#include <QGraphicsView>
#include <QImage>
#include <QPointF>

#include "WatermarkRules.h"

class QGraphicsPixmapItem;
class QGraphicsRectItem;
class QGraphicsScene;

namespace tarvex {

class TWmLayer;

class TWmView : public QGraphicsView {
  Q_OBJECT

 public:
  static constexpr int kCheckerSize = 13;
  static inline const QColor kCheckerGrey{176, 176, 176};
  static inline const QColor kCropColor{0, 128, 0};
  static constexpr int kCropPenWidth = 2;
  static constexpr int kHandleSize = 7;

  explicit TWmView(QWidget* parent = nullptr);

  // The picture shown under the layers; a new frame size refits the view.
  void SetFrame(const QImage& frame);
  QSize FrameSize() const { return frameSize_; }
  // Pixels cut from each edge of the frame by the job's crop: drawn as an outline.
  void SetCrop(int top, int left, int bottom, int right);
  QRectF CropOutline() const;

  // The view shows the layer (the caller keeps it; a layer removes itself when deleted).
  void AddLayer(TWmLayer* layer);
  // The layer with the rubber band (null: none). Call with null before deleting the selected layer.
  void Select(TWmLayer* layer);
  TWmLayer* Selected() const { return selected_; }
  // The centre of what the view shows, in frame coordinates.
  QPointF VisibleCentre() const;
  // Centre of the selected layer's handle for the edges, in viewport pixels (tests press there).
  QPoint HandleCentre(int edges) const;
  // The edges whose handle lies under a viewport point (wm::heNone: no handle).
  int HandleAt(const QPoint& viewportPos) const;

 signals:
  // A press picked this layer (it is not selected yet: the owner selects its row).
  void layerPressed(TWmLayer* layer);
  // The mouse moved or resized the selected layer.
  void layerChanged(TWmLayer* layer);

 protected:
  void drawBackground(QPainter* painter, const QRectF& rect) override;
  void drawForeground(QPainter* painter, const QRectF& rect) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Refit();
  QRect SelectedViewRect() const;
  TWmLayer* LayerAt(const QPoint& viewportPos) const;

  QGraphicsScene* scene_ = nullptr;
  QGraphicsPixmapItem* frameItem_ = nullptr;
  QGraphicsRectItem* cropItem_ = nullptr;
  QSize frameSize_;
  int cropTop_ = 0, cropLeft_ = 0, cropBottom_ = 0, cropRight_ = 0;
  TWmLayer* selected_ = nullptr;
  // The mouse at work: dragging the selected layer, or resizing it by a handle.
  bool moving_ = false;
  QPointF grabOffset_;
  int resizeEdges_ = wm::heNone;
};

}  // namespace tarvex

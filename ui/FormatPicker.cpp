/*
 * Builds a drop-down format chooser: a field with the current format's name, an arrow button, and
 * a list of foldable groups of formats. The model exposes the catalogue's rows through custom
 * roles, the delegate paints group headers and format rows from those roles, and the view turns
 * mouse and key input into row signals. The picker owns all of these. When the list opens, the
 * picker moves it into the top-level window, places it above or below the field, and filters
 * application events until it closes. A chosen format is either written to the settings through
 * the catalogue or kept only in the picker, as SetWritesSettings decides.
 */
#include "FormatPicker.h"

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolButton>
#include <algorithm>
#include <array>

namespace tarvex {

namespace {

// The list, the field and the picker's frame all use this background; the scroll bar style sheet
// in the view's constructor repeats it as rgb(246,247,248), so the two must change together.
const QColor kBackground(246, 247, 248);
// The fill and frame of the highlighted row; the frame colour also outlines the picker while its
// list is open.
const QColor kHotFill(185, 204, 236);
const QColor kHotFrame(122, 160, 218);
const QColor kFormatText(0, 0, 128);
// Used for group headers and also for a highlighted format row, which is drawn on the hot fill.
const QColor kHeaderText(0, 0, 0);
const QColor kGlyph(88, 98, 112);
const QColor kBorder(178, 186, 198);

// Pixel columns of a row.
constexpr int kGlyphLeft = 1;
// The badge spans pixels 20 to 36 of a header row, and the header text starts at 45.
constexpr int kIconLeft = 20;
constexpr int kHeaderTextLeft = 45;
constexpr int kFormatTextLeft = 25;
// The side of the badge pixmap in logical pixels, and the width of the glyph column used to centre
// the chevron.
constexpr int kIconSize = 16;
// A press closer than this to a header's left edge folds the group.
constexpr int kFoldZone = 20;

QString ToQt(const std::string& text) { return QString::fromStdString(text); }

// The fold glyph: a chevron pointing right (folded) or down (unfolded), 16 pixels wide.
void DrawFoldGlyph(QPainter& painter, const QRect& row, bool collapsed) {
  // The centre's x is row.left() + 1 + 8 = left + 9; adding 0.5 to y puts the antialiased strokes
  // on pixel centres.
  const QPointF centre(row.left() + kGlyphLeft + kIconSize / 2.0, row.center().y() + 0.5);
  QPainterPath path;
  if (collapsed) {
    path.moveTo(centre + QPointF(-1.5, -4));
    path.lineTo(centre + QPointF(2.5, 0));
    path.lineTo(centre + QPointF(-1.5, 4));
  } else {
    path.moveTo(centre + QPointF(-4, -1.5));
    path.lineTo(centre + QPointF(0, 2.5));
    path.lineTo(centre + QPointF(4, -1.5));
  }
  // The save and restore keep antialiasing and the rounded pen from leaking into the delegate's
  // text drawing that follows.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(kGlyph, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  painter.restore();
}

// A handset outline inside the badge (iPhone-like when round, keypad phones when tall).
void DrawHandset(QPainter& p, const QRectF& r, bool keypad, bool antenna) {
  // The body is 6.4 pixels wide, centred in the badge, starting 2.5 below its top and 5 shorter
  // than it.
  const QRectF body(r.center().x() - 3.2, r.top() + 2.5, 6.4, r.height() - 5);
  p.drawRoundedRect(body, 1.4, 1.4);
  // Keypad handsets get a screen line and a 2 by 2 grid of key dots at a 2-pixel pitch; the others
  // get a single button dot near the bottom.
  if (keypad) {
    p.drawLine(QPointF(body.left() + 1.3, body.top() + 4.3), QPointF(body.right() - 1.3, body.top() + 4.3));
    for (int row = 0; row < 2; ++row) {
      for (int col = 0; col < 2; ++col) {
        p.drawPoint(QPointF(body.left() + 2.2 + col * 2, body.top() + 6.6 + row * 2));
      }
    }
  } else {
    p.drawPoint(QPointF(body.center().x(), body.bottom() - 1.4));
  }
  if (antenna) p.drawLine(QPointF(body.right() - 1.2, body.top()), QPointF(body.right() - 1.2, body.top() - 2));
}

// The group icons: a rounded badge in the group's colour with a white pictogram.
QPixmap MakeGroupIcon(int group, qreal ratio) {
  // Indexed by group code; codes outside 0..8 are clamped at the brush line below.
  static const std::array<QColor, 9> kColours = {
      QColor(86, 96, 110), QColor(52, 168, 83), QColor(41, 128, 205), QColor(45, 52, 64),  QColor(72, 84, 196),
      QColor(0, 150, 170), QColor(214, 69, 65), QColor(142, 68, 173), QColor(224, 120, 30)};
  // The pixmap is sized in device pixels (32 by 32 at a ratio of 2) and carries the ratio, so it
  // is drawn 16 logical pixels wide and stays sharp.
  QPixmap pixmap(QSize(kIconSize, kIconSize) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset gives a 15 by 15 badge whose edges fall on pixel centres.
  const QRectF r(0.5, 0.5, kIconSize - 1, kIconSize - 1);
  p.setPen(Qt::NoPen);
  // The clamp only picks a colour: group -1 gets the first colour and group 12 the last, while the
  // switch below still sees the raw code.
  p.setBrush(kColours[static_cast<std::size_t>(std::clamp(group, 0, static_cast<int>(kColours.size()) - 1))]);
  p.drawRoundedRect(r, 3.5, 3.5);
  p.setPen(QPen(Qt::white, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  // Codes without a case (7, negatives, above 8) fall to the default note pictogram.
  switch (group) {
    case 0:  // iPhone: a slim handset with a home button
      DrawHandset(p, r, false, false);
      break;
    case 1:  // GPhone
      DrawHandset(p, r, false, false);
      p.drawLine(QPointF(r.center().x() - 1.5, r.top() + 5), QPointF(r.center().x() + 1.5, r.top() + 5));
      break;
    case 2:  // mobile phones: keypad handset with an antenna
    case 4:  // Nokia
      // The body moves down by one pixel; only group 2 gets the antenna.
      DrawHandset(p, r.adjusted(0, 1, 0, 0), true, group == 2);
      break;
    case 3: {  // BlackBerry: the keyboard's dots
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
          // The bottom-right dot is skipped, leaving eight, and the middle row is shifted 0.8
          // pixels left.
          if (row == 2 && col == 2) continue;
          p.drawEllipse(QPointF(4.6 + col * 3.4 - (row == 1 ? 0.8 : 0), 4.6 + row * 3.4), 1.15, 1.15);
        }
      }
      break;
    }
    case 5: {  // Windows Mobile: four panes
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      for (int row = 0; row < 2; ++row) {
        // Four 4-pixel squares at a 4.8-pixel pitch leave a 0.8-pixel gap between panes.
        for (int col = 0; col < 2; ++col) p.drawRect(QRectF(3.5 + col * 4.8, 3.5 + row * 4.8, 4, 4));
      }
      break;
    }
    case 6: {  // video: a play triangle
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      QPainterPath play;
      play.moveTo(5.6, 4.2);
      play.lineTo(11.8, 8);
      play.lineTo(5.6, 11.8);
      play.closeSubpath();
      p.drawPath(play);
      break;
    }
    case 8: {  // modern formats: a four-pointed spark
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      const QPointF c = r.center();
      // The reach is each tip's distance from the centre; the waist control points pull the curves
      // inward to make the points narrow.
      constexpr qreal kReach = 5.5, kWaist = 1.3;
      QPainterPath spark;
      spark.moveTo(c.x(), c.y() - kReach);
      spark.quadTo(c + QPointF(kWaist, -kWaist), QPointF(c.x() + kReach, c.y()));
      spark.quadTo(c + QPointF(kWaist, kWaist), QPointF(c.x(), c.y() + kReach));
      spark.quadTo(c + QPointF(-kWaist, kWaist), QPointF(c.x() - kReach, c.y()));
      spark.quadTo(c + QPointF(-kWaist, -kWaist), QPointF(c.x(), c.y() - kReach));
      p.drawPath(spark);
      break;
    }
    default: {  // audio: a note
      p.drawLine(QPointF(9.8, 3.8), QPointF(9.8, 10.6));
      p.drawLine(QPointF(9.8, 3.8), QPointF(12.2, 5.2));
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(7.9, 11), 2.2, 1.8);
      break;
    }
  }
  // A new pixmap is built on every call, which the delegate makes for each header it paints.
  return pixmap;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TFormatListModel

TFormatListModel::TFormatListModel(QObject* parent) : QAbstractListModel(parent) {}

// The list is flat: only the invisible root has rows.
int TFormatListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : catalogue_.RowCount();
}

QVariant TFormatListModel::data(const QModelIndex& index, int role) const {
  // Also rejects an index left over from before the catalogue shrank.
  if (!index.isValid() || index.row() >= catalogue_.RowCount()) return {};
  const TItemInfo& row = catalogue_.Row(index.row());
  switch (role) {
    case Qt::DisplayRole:
    // The tooltip repeats the full text, so a name elided in the row can still be read.
    case Qt::ToolTipRole:
      return ToQt(row.Text);
    case IsGroupRole:
      return row.IsGroup;
    case CollapsedRole:
      return row.Collapsed;
    case CodeRole:
      return row.Code;
    default:
      return {};
  }
}

void TFormatListModel::BuildList(const TIniStore& settings) {
  // The reset around the rebuild makes attached views drop their indexes and selection.
  beginResetModel();
  catalogue_.BuildList(settings);
  endResetModel();
}

// The row counts are taken before the catalogue changes, because the begin notices must come
// before the change. For example, expanding a header at row 3 whose group holds 5 formats inserts
// rows 4 to 8. The notices are skipped when the count is 0, since an empty range is not a valid
// insert or remove.
void TFormatListModel::ToggleGroup(int row) {
  if (row < 0 || row >= catalogue_.RowCount() || !catalogue_.Row(row).IsGroup) return;
  if (catalogue_.Row(row).Collapsed) {
    const int count = catalogue_.GroupSize(row);
    if (count > 0) beginInsertRows(QModelIndex(), row + 1, row + count);
    catalogue_.ExpandGroup(row);
    if (count > 0) endInsertRows();
  } else {
    const int count = catalogue_.FormatRowsBelow(row);
    if (count > 0) beginRemoveRows(QModelIndex(), row + 1, row + count);
    catalogue_.CollapseGroup(row);
    if (count > 0) endRemoveRows();
  }
  // The header row itself stays; announcing CollapsedRole makes the view repaint its chevron.
  const QModelIndex header = index(row);
  emit dataChanged(header, header, {CollapsedRole});
}

// ---------------------------------------------------------------------------------------------
// TFormatItemDelegate

TFormatItemDelegate::TFormatItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void TFormatItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const QRect row = option.rect;
  // The view marks the row under the pointer as selected, so hover and keyboard navigation share
  // this highlight.
  const bool hot = option.state & QStyle::State_Selected;
  const bool isGroup = index.data(TFormatListModel::IsGroupRole).toBool();
  painter->save();
  // Each row paints its own background instead of the style's.
  painter->fillRect(row, kBackground);
  if (hot) {
    // Inset so neighbouring highlighted frames never touch the list's edge.
    const QRectF frame = QRectF(row).adjusted(2.5, 0.5, -2.5, -0.5);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(kHotFrame, 1));
    painter->setBrush(kHotFill);
    painter->drawRoundedRect(frame, 3, 3);
    // Antialiasing is turned off again so the text that follows is drawn as before.
    painter->setRenderHint(QPainter::Antialiasing, false);
  }
  QFont font = option.font;
  const QString text = index.data(Qt::DisplayRole).toString();
  if (isGroup) {
    DrawFoldGlyph(*painter, row, index.data(TFormatListModel::CollapsedRole).toBool());
    const int group = index.data(TFormatListModel::CodeRole).toInt();
    // The badge is built for the painted device's pixel ratio, or 1.0 when the painter has no
    // device.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // The badge is centred vertically: its top sits (kRowHeight - 16) / 2 below the row's top.
    painter->drawPixmap(row.left() + kIconLeft, row.top() + (row.height() - kIconSize) / 2,
                        MakeGroupIcon(group, ratio));
    font.setBold(true);
    painter->setFont(font);
    painter->setPen(kHeaderText);
    // Header text starts past the glyph and badge, keeps 4 pixels clear on the right, and is
    // elided to fit.
    const QRect textRect = row.adjusted(kHeaderTextLeft, 0, -4, 0);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(text, Qt::ElideRight, textRect.width()));
  } else {
    painter->setFont(font);
    painter->setPen(hot ? kHeaderText : kFormatText);
    const QRect textRect = row.adjusted(kFormatTextLeft, 0, -4, 0);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(text, Qt::ElideRight, textRect.width()));
  }
  painter->restore();
}

QSize TFormatItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The width is measured with the plain font for every row and offset by the header indent plus
  // 8; the height is always kRowHeight.
  const int width = QFontMetrics(option.font).horizontalAdvance(index.data(Qt::DisplayRole).toString());
  return QSize(kHeaderTextLeft + width + 8, kRowHeight);
}

// ---------------------------------------------------------------------------------------------
// TFormatListView

TFormatListView::TFormatListView(QWidget* parent) : QListView(parent) {
  // Tracking on the viewport delivers moves without a pressed button, so hovering moves the
  // highlight.
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setUniformItemSizes(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // The box frame takes its colour from WindowText, which is set to the border colour below.
  setFrameShape(QFrame::Box);
  setLineWidth(1);
  QPalette colours = palette();
  colours.setColor(QPalette::Base, kBackground);
  colours.setColor(QPalette::Window, kBackground);
  colours.setColor(QPalette::WindowText, kBorder);
  setPalette(colours);
  setAutoFillBackground(true);
  // A slim bar in the list's own colours instead of the style's full-size one.
  verticalScrollBar()->setStyleSheet(
      "QScrollBar:vertical { background: rgb(246,247,248); width: 10px; margin: 2px 2px 2px 0; }"
      "QScrollBar::handle:vertical { background: rgb(190,198,210); border-radius: 3px; min-height: 24px; }"
      "QScrollBar::handle:vertical:hover { background: rgb(150,162,180); }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");
}

void TFormatListView::mouseMoveEvent(QMouseEvent* event) {
  // Pointing at empty space below the last row gives an invalid index and keeps the last
  // highlight.
  const QModelIndex under = indexAt(event->position().toPoint());
  if (under.isValid() && under != currentIndex()) {
    selectionModel()->setCurrentIndex(under, QItemSelectionModel::ClearAndSelect);
  }
  // Not passing the move on to QListView keeps its drag selection out.
  event->accept();
}

void TFormatListView::mousePressEvent(QMouseEvent* event) {
  const QModelIndex under = indexAt(event->position().toPoint());
  event->accept();
  if (event->button() != Qt::LeftButton || !under.isValid()) return;
  selectionModel()->setCurrentIndex(under, QItemSelectionModel::ClearAndSelect);
  // x is sent relative to the row's left edge so the picker can compare it with kFoldZone.
  emit RowPressed(under.row(), event->position().toPoint().x() - visualRect(under).left());
}

// The release is swallowed so QListView does not act on it with its own click handling.
void TFormatListView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void TFormatListView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex under = indexAt(event->position().toPoint());
  event->accept();
  if (event->button() != Qt::LeftButton || !under.isValid()) return;
  // The current row is left alone here; the picker uses x so that a group is not folded twice.
  emit RowDoubleClicked(under.row(), event->position().toPoint().x() - visualRect(under).left());
}

// Escape asks to close, while Return, Enter and Space activate the current row. Any other key,
// such as arrows or Page Down, goes to QListView's navigation.
void TFormatListView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      emit CloseRequested();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (currentIndex().isValid()) emit RowActivatedByKey(currentIndex().row());
      return;
    default:
      QListView::keyPressEvent(event);
  }
}

void TFormatListView::focusInEvent(QFocusEvent* event) {
  // Item views make the first row current when they gain the focus without one; the list opens
  // with no row marked when the current format is not shown, so only repaint here.
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

// ---------------------------------------------------------------------------------------------
// TFormatBox

TFormatBox::TFormatBox(QWidget* parent) : QFrame(parent) {
  // The field never takes the focus, so the keys stay with the list while it is open.
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TFormatBox::SetText(const QString& text) {
  // Setting the same text again skips the tooltip update and the repaint.
  if (text == text_) return;
  text_ = text;
  setToolTip(text);
  update();
}

QSize TFormatBox::sizeHint() const {
  const QFontMetrics metrics(font());
  // The width is the text plus 4 pixels on each side; the height is the font height plus 4, but at
  // least 24.
  return QSize(metrics.horizontalAdvance(text_) + 8, std::max(metrics.height() + 4, 24));
}

// A 60-pixel minimum lets layouts squeeze the field; paintEvent elides the text to fit.
QSize TFormatBox::minimumSizeHint() const { return QSize(60, sizeHint().height()); }

void TFormatBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kBackground);
  // Text 4 pixels in from the sides and 2 from the top and bottom.
  const QRect textRect = rect().adjusted(4, 2, -4, -2);
  // The text colour comes from the palette's Text role, in the Disabled group when the field is
  // disabled.
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text_, Qt::ElideRight, textRect.width()));
}

void TFormatBox::mousePressEvent(QMouseEvent* event) {
  event->accept();
  // The signal fires on press rather than release, so the list opens at once.
  if (event->button() == Qt::LeftButton) emit Clicked();
}

void TFormatBox::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::LeftButton) emit DoubleClicked();
}

// ---------------------------------------------------------------------------------------------
// TFormatPicker

QColor TFormatPicker::BackgroundColor() { return kBackground; }

TFormatPicker::TFormatPicker(TIniStore settings, QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)) {
  // The list starts as a hidden child of the picker; ShowList moves it into the top-level window.
  box_ = new TFormatBox(this);
  box_->setObjectName("edFormat");
  arrow_ = new QToolButton(this);
  arrow_->setObjectName("btnFormatDrop");
  arrow_->setArrowType(Qt::UpArrow);
  arrow_->setAutoRaise(true);
  arrow_->setFocusPolicy(Qt::NoFocus);
  arrow_->setCursor(Qt::ArrowCursor);

  model_ = new TFormatListModel(this);
  list_ = new TFormatListView(this);
  list_->setObjectName("lstFormat");
  list_->setModel(model_);
  // The delegate is parented to the list so that it is deleted with the list.
  list_->setItemDelegate(new TFormatItemDelegate(list_));
  list_->hide();

  auto* layout = new QHBoxLayout(this);
  // The one-pixel margins leave room for the frame that paintEvent draws around both parts.
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  layout->addWidget(box_, 1);
  layout->addWidget(arrow_);
  arrow_->setFixedWidth(22);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  connect(box_, &TFormatBox::Clicked, this, &TFormatPicker::OnBoxClicked);
  connect(box_, &TFormatBox::DoubleClicked, this, &TFormatPicker::OnBoxDoubleClicked);
  connect(arrow_, &QToolButton::clicked, this, &TFormatPicker::OnArrowClicked);
  connect(list_, &TFormatListView::RowPressed, this, &TFormatPicker::OnRowPressed);
  connect(list_, &TFormatListView::RowDoubleClicked, this, &TFormatPicker::OnRowDoubleClicked);
  connect(list_, &TFormatListView::RowActivatedByKey, this, &TFormatPicker::OnRowActivatedByKey);
  connect(list_, &TFormatListView::CloseRequested, this, &TFormatPicker::HideList);
  // The list is an ordinary child widget rather than a popup window, so it is closed here when the
  // application loses activation.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) HideList();
  });
}

TFormatPicker::~TFormatPicker() {
  // This undoes the application-wide filter that ShowList installs.
  if (filtering_) qApp->removeEventFilter(this);
  // The open list may sit in the top-level window; bring it home so it goes with the picker.
  if (list_ && list_->parent() != this) list_->setParent(this);
}

void TFormatPicker::paintEvent(QPaintEvent*) {
  // One frame around the field and its button, so the two read as a single control.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The frame takes the highlight colour while the list is open.
  painter.setPen(QPen(ListVisible() ? kHotFrame : kBorder, 1));
  painter.setBrush(kBackground);
  // The half-pixel inset keeps the one-pixel line sharp inside the widget's rect.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

void TFormatPicker::BuildList() {
  // The list is hidden before the model reset so an open list never shows a half-rebuilt
  // catalogue. The selection is set again after the rebuild, because the reset clears it.
  HideList();
  choice_ = ReadCurrentFormat(settings_);
  model_->BuildList(settings_);
  box_->SetText(FormatName());
  SelectCurrentFormatRow();
}

// Stores each group's folded state in the picker's settings through the catalogue.
bool TFormatPicker::SaveCollapsedStates() { return model_->Catalogue().SaveCollapsedStates(settings_); }

int TFormatPicker::FormatCode() const {
  // When the picker writes settings, the settings are read again on each call; otherwise the
  // choice kept by BuildList and ChooseRow is returned.
  return writesSettings_ ? ReadCurrentFormat(settings_).Code : choice_.Code;
}

QString TFormatPicker::FormatName() const {
  return ToQt(writesSettings_ ? ReadCurrentFormat(settings_).Name : choice_.Name);
}

void TFormatPicker::SetWritesSettings(bool writes) { writesSettings_ = writes; }

QString TFormatPicker::FormatBoxText() const { return box_->Text(); }

void TFormatPicker::SetPlacement(TPlacement placement, int maxListHeight) {
  placement_ = placement;
  // The list is never allowed to be shorter than two rows.
  maxListHeight_ = std::max(TFormatItemDelegate::kRowHeight * 2, maxListHeight);
  arrow_->setArrowType(placement == TPlacement::Above ? Qt::UpArrow : Qt::DownArrow);
}

bool TFormatPicker::ListVisible() const { return list_ && list_->isVisible(); }

void TFormatPicker::ToggleList() {
  if (ListVisible()) {
    HideList();
  } else {
    ShowList();
  }
}

void TFormatPicker::SelectCurrentFormatRow() {
  // The row is matched by name, not by code; with no match the selection is cleared, so the list
  // opens with no row marked.
  const int row = model_->Catalogue().FindFormatRow(FormatName().toStdString());
  if (row < 0) {
    list_->selectionModel()->clear();
    return;
  }
  list_->selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::ClearAndSelect);
}

void TFormatPicker::PlaceList() {
  QWidget* host = window();
  // Moving the list into the top-level window lets it extend past the picker's own bounds; all
  // coordinates below are in that window's space.
  if (list_->parentWidget() != host) list_->setParent(host);
  const int rows = model_->rowCount();
  // One extra row of height is added: 10 rows ask for 11 × kRowHeight, capped at maxListHeight_.
  int height = std::min(rows * TFormatItemDelegate::kRowHeight + TFormatItemDelegate::kRowHeight, maxListHeight_);
  const QPoint topLeft = mapTo(host, QPoint(0, 0));
  const QPoint bottomLeft = mapTo(host, QPoint(0, this->height()));
  const int spaceAbove = topLeft.y();
  const int spaceBelow = host->height() - bottomLeft.y();
  // Open on the wanted side; when the window leaves too little room there, use the roomier one.
  bool above = placement_ == TPlacement::Above;
  // The list changes side only when the wanted side is too small and the other side is roomier.
  // For example, wanted above with 100 pixels above, 300 below and a height of 220, it opens
  // below.
  if (above && height > spaceAbove && spaceBelow > spaceAbove) above = false;
  if (!above && height > spaceBelow && spaceAbove > spaceBelow) above = true;
  // The height is clipped to the chosen side's room, but never below one row, so it can pass the
  // window's edge when even that is smaller.
  height = std::min(height, std::max(above ? spaceAbove : spaceBelow, TFormatItemDelegate::kRowHeight));
  // Above the field, the list's bottom edge meets the field's top; below it, the list starts at
  // the field's bottom.
  const int top = above ? topLeft.y() - height : bottomLeft.y();
  list_->setGeometry(topLeft.x(), top, width(), height);
}

void TFormatPicker::ShowList() {
  if (ListVisible()) return;
  // The row is selected before the list is shown so that scrollTo below has a current row to
  // centre.
  SelectCurrentFormatRow();
  PlaceList();
  list_->show();
  // Raising keeps the list above its new siblings in the window; taking the focus sends the keys
  // to it.
  list_->raise();
  update();
  list_->setFocus(Qt::PopupFocusReason);
  if (list_->currentIndex().isValid()) list_->scrollTo(list_->currentIndex(), QAbstractItemView::PositionAtCenter);
  // The flag keeps the filter from being installed twice.
  if (!filtering_) {
    qApp->installEventFilter(this);
    filtering_ = true;
  }
  emit ListShown();
}

void TFormatPicker::HideList() {
  // The filter is removed even when the list is already hidden. The early return then makes
  // ListHidden fire only once per showing.
  if (filtering_) {
    qApp->removeEventFilter(this);
    filtering_ = false;
  }
  if (!ListVisible()) return;
  list_->hide();
  update();
  emit ListHidden();
}

void TFormatPicker::OnBoxClicked() {
  // Whether the list opens is read before the toggle changes it.
  const bool opening = !ListVisible();
  ToggleList();
  if (!opening || !list_->currentIndex().isValid()) return;
  // The pointer lands on the current format so a click keeps it.
  const QRect row = list_->visualRect(list_->currentIndex());
  // The pointer is moved only when the centre of the current row lies within the viewport's
  // visible area.
  if (list_->viewport()->rect().contains(row.center())) QCursor::setPos(list_->viewport()->mapToGlobal(row.center()));
}

void TFormatPicker::OnBoxDoubleClicked() {
  // The first press of the double click has opened the list already; the second one keeps it
  // open and refreshes the field from the settings.
  box_->SetText(FormatName());
  if (!ListVisible()) ShowList();
}

void TFormatPicker::OnArrowClicked() {
  // The field is refreshed from FormatName before toggling, which matters when the settings
  // changed elsewhere.
  box_->SetText(FormatName());
  ToggleList();
}

void TFormatPicker::OnRowPressed(int row, int x) {
  if (row < 0 || row >= model_->rowCount()) return;
  const TItemInfo& item = model_->Catalogue().Row(row);
  if (item.IsGroup) {
    // A press on a header folds it only within the glyph column. A press further right does
    // nothing, and a double click there folds it instead.
    if (x < kFoldZone) model_->ToggleGroup(row);
    return;
  }
  // A format row is chosen on the first press, with no release or double click needed.
  ChooseRow(row);
}

void TFormatPicker::OnRowDoubleClicked(int row, int x) {
  if (row < 0 || row >= model_->rowCount() || !model_->Catalogue().Row(row).IsGroup) return;
  // A double click folds the group once: within the glyph column the first press did it already.
  if (x >= kFoldZone) model_->ToggleGroup(row);
}

void TFormatPicker::OnRowActivatedByKey(int row) {
  if (row < 0 || row >= model_->rowCount()) return;
  // From the keyboard, a header folds or unfolds whatever the column.
  if (model_->Catalogue().Row(row).IsGroup) {
    model_->ToggleGroup(row);
  } else {
    ChooseRow(row);
  }
}

void TFormatPicker::ChooseRow(int row) {
  const TFormatCatalogue& catalogue = model_->Catalogue();
  // Only format rows can be chosen; headers and out-of-range rows are ignored.
  if (row < 0 || row >= catalogue.RowCount() || !catalogue.Row(row).IsFormat) return;
  // When writing settings, the catalogue stores the choice and may return nothing, in which case
  // the list stays open and nothing changes. Otherwise the row's code and display text become the
  // choice.
  const std::optional<TCurrentFormat> chosen =
      writesSettings_ ? catalogue.ChooseFormat(row, settings_)
                      : std::optional<TCurrentFormat>({catalogue.Row(row).Code, catalogue.Row(row).Text});
  if (!chosen) return;
  choice_ = *chosen;
  const QString name = ToQt(chosen->Name);
  box_->SetText(name);
  HideList();
  // The signal is emitted after the list is hidden, so receivers see it closed.
  emit FormatChosen(chosen->Code, name);
}

bool TFormatPicker::IsPickerPart(QObject* object) const {
  // Walks up the parent chain, so a press inside any child of the list, the field or the button
  // counts as the picker's own.
  for (QObject* o = object; o != nullptr; o = o->parent()) {
    if (o == list_ || o == box_ || o == arrow_ || o == this) return true;
  }
  return false;
}

bool TFormatPicker::eventFilter(QObject* watched, QEvent* event) {
  // The filter acts only while the list is visible and only on widgets. It never consumes events,
  // so an outside press still reaches its target.
  if (!ListVisible() || !watched->isWidgetType()) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      // An outside press closes the list and still works: a click on another button both closes
      // the list and clicks that button.
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !IsPickerPart(watched)) HideList();
      break;
    case QEvent::Resize:
    case QEvent::Move:
      // The window's layout moved the field: the open list follows it.
      if (watched == this || watched == window()) PlaceList();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tarvex

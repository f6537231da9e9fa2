/*
 * Shows a TFileList as a flat table in a tree view. TFileListModel maps the list's rows, check
 * marks, progress text and tool tips onto Qt roles. TFileListDelegate paints each cell with its
 * own check box and single-line elided text. TFileListView owns the list, the model and the
 * delegate, and adds files from the open dialog, from drops and from job lists through its prober.
 * Every change of rows goes through ResetRows, which resets the model and then lets
 * AfterRowsChanged size the columns, restore the current row and announce the count. Settings, the
 * open dialog, warnings, add settings and the output folder are reached through replaceable
 * function members.
 */
#include "FileListView.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <utility>

#include "GlobalObject.h"
#include "OutputEstimate.h"

namespace tarvex {

namespace {

// Groups of the open dialog: description, then the patterns separated by ";". The first group,
// every extension the program converts, is made from the video and audio groups below it.
constexpr const char* kAllMediaFiles = "All media files";
// Upper-case patterns, each ending in ";", so that this list and the audio list below join into
// one valid list for "All media files"; split drops the empty parts.
constexpr const char* kVideoExtensions =
    "*.WEBM;*.MKV;*.MP4;*.M4V;*.MOV;*.AVI;*.WMV;*.ASF;*.FLV;*.TS;*.MTS;*.M2TS;*.TP;*.MPG;*.MPEG;*.MPV;*.VOB;"
    "*.DAT;*.3GP;*.3G2;*.OGV;*.OGM;*.DV;*.MXF;*.RM;*.RMVB;*.AVM;*.AVS;*.IFO;*.NSV;*.SWF;*.GIF;*.MJPG;*.MJPEG;";
constexpr const char* kAudioExtensions =
    "*.MP3;*.AAC;*.M4A;*.WAV;*.FLAC;*.OPUS;*.OGG;*.OGA;*.WMA;*.MKA;*.AC3;*.DTS;*.MP2;*.MPA;*.APE;*.WV;*.MPC;"
    "*.OFR;*.TTA;*.SPX;*.AIF;*.AIFF;*.AMR;*.RA;*.RAM;*.MID;*.CDA;";
// Each row is a dialog description and its ";"-separated patterns, in the order the dialog lists
// them after "All media files". "All files" uses "*", which IsMediaFileName leaves out because it
// does not start with "*.".
const char* const kFilterGroups[][2] = {
    {"All video files", kVideoExtensions},
    {"All audio files", kAudioExtensions},
    {"WebM files (*.webm)", "*.webm"},
    {"Matroska Video files (*.mkv)", "*.mkv"},
    {"MPEG-4 files (*.mp4,*.m4v)", "*.mp4;*.m4v"},
    {"QuickTime files (*.mov)", "*.mov"},
    {"AVI files (*.avi)", "*.avi"},
    {"Windows Media files (*.wmv,*.asf)", "*.wmv;*.asf"},
    {"Flash Video files (*.flv)", "*.flv"},
    {"MPEG Transport Stream files (*.ts,*.mts,*.m2ts,*.tp)", "*.ts;*.mts;*.m2ts;*.tp"},
    {"MPEG files (*.mpg,*.mpeg,*.mpv)", "*.mpg;*.mpeg;*.mpv"},
    {"DVD video object files (*.vob)", "*.vob"},
    {"Video CD files (*.dat)", "*.dat"},
    {"3GP files (*.3gp,*.3g2)", "*.3gp;*.3g2"},
    {"Ogg Video files (*.ogv,*.ogm)", "*.ogv;*.ogm"},
    {"DV files (*.dv)", "*.dv"},
    {"MXF files (*.mxf)", "*.mxf"},
    {"RealMedia files (*.rm,*.rmvb)", "*.rm;*.rmvb"},
    {"MJPEG Video files (*.mjpg,*.mjpeg)", "*.mjpg;*.mjpeg"},
    {"Animated GIF files (*.gif)", "*.gif"},
    {"Macromedia Flash files (*.swf)", "*.swf"},
    {"MP3 Audio files (*.mp3)", "*.mp3"},
    {"AAC Audio files (*.aac,*.m4a)", "*.aac;*.m4a"},
    {"WAV Audio files (*.wav)", "*.wav"},
    {"FLAC Audio files (*.flac)", "*.flac"},
    {"Opus Audio files (*.opus)", "*.opus"},
    {"Ogg Vorbis Audio files (*.ogg,*.oga)", "*.ogg;*.oga"},
    {"Windows Media Audio files (*.wma)", "*.wma"},
    {"Matroska Audio files (*.mka)", "*.mka"},
    {"AC-3 Audio files (*.ac3)", "*.ac3"},
    {"DTS Audio files (*.dts)", "*.dts"},
    {"MPEG Audio files (*.mp2,*.mpa)", "*.mp2;*.mpa"},
    {"Monkey's Audio files (*.ape)", "*.ape"},
    {"WavPack Audio files (*.wv)", "*.wv"},
    {"Musepack Audio files (*.mpc)", "*.mpc"},
    {"Speex Audio files (*.spx)", "*.spx"},
    {"AIFF Audio files (*.aif,*.aiff)", "*.aif;*.aiff"},
    {"AMR Audio files (*.amr)", "*.amr"},
    {"RealAudio files (*.ra,*.ram)", "*.ra;*.ram"},
    {"All files (*.*)", "*"},
};

QString GroupFilter(const QString& name, const QString& patternList) {
  QStringList patterns;
  // Each pattern is made case-blind, and duplicates are dropped. "*.mp4;*.m4v" becomes
  // "(*.[mM][pP]4 *.[mM]4[vV])" after the description, which the dialog is told to hide.
  for (const QString& pattern : patternList.split(';', Qt::SkipEmptyParts)) {
    const QString blind = CaseBlindPattern(pattern);
    if (!patterns.contains(blind)) patterns << blind;
  }
  return QString("%1 (%2)").arg(name, patterns.join(' '));
}

// The row colours of the list.
const QColor kOddRow(226, 230, 246);
const QColor kEvenRow(Qt::white);
// Focus colours are used while the list has the focus; the idle ones are used otherwise (see
// drawRow).
const QColor kFocusFill(185, 204, 236);
const QColor kFocusFrame(122, 160, 218);
const QColor kIdleFocusFill(229, 236, 248);
const QColor kIdleFocusFrame(152, 181, 226);

// Lengths are right-aligned so that their digits line up, and progress is centred. The header uses
// the same alignment as the cells.
Qt::Alignment ColumnAlignment(int column) {
  switch (column) {
    case TFileList::colLength:
    case TFileList::colTrimmedLength:
      return Qt::AlignRight | Qt::AlignVCenter;
    case TFileList::colProgress:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

}  // namespace

// Every letter becomes a bracket holding its lower and upper case, so the pattern matches any case
// on a case-sensitive file system: "*.Mp4" becomes "*.[mM][pP]4". Characters without case forms
// stay as they are.
QString CaseBlindPattern(const QString& pattern) {
  QString out;
  for (const QChar c : pattern) {
    const QChar lower = c.toLower();
    const QChar upper = c.toUpper();
    if (lower != upper)
      out += QString("[%1%2]").arg(lower, upper);
    else
      out += c;
  }
  return out;
}

QStringList OpenFileFilters() {
  // The all-media group comes first and is selected by default, followed by the table in its
  // order.
  QStringList filters{GroupFilter(kAllMediaFiles, QString(kVideoExtensions) + kAudioExtensions)};
  for (const auto& group : kFilterGroups) filters << GroupFilter(group[0], group[1]);
  return filters;
}

bool IsMediaFileName(const QString& name) {
  // The extensions of every group but "All files".
  static const QSet<QString> extensions = [] {
    QSet<QString> set;
    for (const auto& group : kFilterGroups)
      for (const QString& pattern : QString(group[1]).split(';', Qt::SkipEmptyParts))
        if (pattern.startsWith("*.") && pattern.size() > 2) set.insert(pattern.mid(2).toLower());
    return set;
  }();
  const int dot = name.lastIndexOf('.');
  // Only the text after the last dot counts, compared in lower case: "clip.Final.MKV" matches
  // through "mkv". A name without a dot, or one ending in ".", never matches.
  return dot >= 0 && extensions.contains(name.mid(dot + 1).toLower());
}

// ---- model -------------------------------------------------------------------------------------

TFileListModel::TFileListModel(TFileList& list, QObject* parent) : QAbstractTableModel(parent), list_(list) {}

// A flat table: no index has children.
int TFileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : list_.Count(); }

int TFileListModel::columnCount(const QModelIndex& parent) const {
  // No columns while the list is empty, so headerData also returns nothing and the view shows no
  // cells.
  return parent.isValid() || list_.Empty() ? 0 : TFileList::colCount;
}

QVariant TFileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= list_.Count()) return {};
  const int row = index.row();
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      // A progress cell with no text of its own shows the view's size estimate, if one is set.
      if (column == TFileList::colProgress && list_.Row(row).Progress.empty() && EmptyProgressText)
        return EmptyProgressText(row);
      // The source's name; its folder is the cell's tooltip.
      if (column == TFileList::colSource) return QFileInfo(QString::fromStdString(list_.CellText(row, column))).fileName();
      return QString::fromStdString(list_.CellText(row, column));
    case Qt::CheckStateRole:
      if (column == TFileList::colSource) return list_.Checked(row) ? Qt::Checked : Qt::Unchecked;
      return {};
    case Qt::TextAlignmentRole:
      return static_cast<int>(ColumnAlignment(column));
    case Qt::ToolTipRole: {
      const std::string& tip = list_.Row(row).ToolTip;
      // A row's own tool tip covers every column; without one, only the source column has a tip,
      // which is its folder in native separators.
      if (!tip.empty()) return QString::fromStdString(tip);
      if (column == TFileList::colSource)
        return QDir::toNativeSeparators(QFileInfo(QString::fromStdString(list_.Record(row).SourceFile)).absolutePath());
      return {};
    }
    default:
      return {};
  }
}

bool TFileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Only the source column's check state can be set; it stores the mark in the list and reports
  // only that role as changed.
  if (!index.isValid() || role != Qt::CheckStateRole || index.column() != TFileList::colSource) return false;
  list_.SetChecked(index.row(), value.toInt() == Qt::Checked);
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags TFileListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == TFileList::colSource) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) return QString(TFileList::ColumnTitle(section));
  if (role == Qt::TextAlignmentRole) return static_cast<int>(ColumnAlignment(section));
  return {};
}

// The change runs inside a full model reset so that views drop every index they hold; row changes
// made outside it would leave views with stale indexes.
void TFileListModel::ChangeRows(const std::function<void()>& change) {
  beginResetModel();
  change();
  endResetModel();
}

void TFileListModel::RowChanged(int row) {
  // Rows out of range are ignored; otherwise every column of the row is repainted.
  if (row < 0 || row >= list_.Count()) return;
  emit dataChanged(index(row, 0), index(row, TFileList::colCount - 1));
}

// ---- delegate ----------------------------------------------------------------------------------

QRect TFileListDelegate::BoxRect(const QRect& rowRect) {
  // The band of height kBoxBand is centred in the row, and the box sits 2 px inside it, from 2 to
  // 14 px past the row's left edge.
  const int bandTop = rowRect.top() + (rowRect.height() - kBoxBand) / 2;
  return QRect(QPoint(rowRect.left() + 2, bandTop + 2), QPoint(rowRect.left() + 14, bandTop + kBoxBand - 2));
}

void TFileListDelegate::DrawCheckBox(QPainter* painter, const QRect& rowRect, bool on) {
  const QRect box = BoxRect(rowRect);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, false);
  QPen pen(Qt::black, 2);
  pen.setJoinStyle(Qt::MiterJoin);
  painter->setPen(pen);
  painter->setBrush(Qt::white);
  // The frame is drawn without antialiasing on a rect shrunk by one pixel each side, so the 2 px
  // pen lands on whole pixels and its outer edge meets the box.
  painter->drawRect(QRectF(box).adjusted(1, 1, -1, -1));
  if (on) {
    const int left = rowRect.left();
    const int top = box.top() - 2;
    painter->setRenderHint(QPainter::Antialiasing, true);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter->setPen(pen);
    // The tick is a three-point polyline measured from the row's left edge and the band's top,
    // drawn antialiased with round joins and caps.
    const QPointF tick[] = {{left + 4.0, top + 6.0}, {left + 6.0, top + 11.0}, {left + 11.0, top + 5.0}};
    painter->drawPolyline(tick, 3);
  }
  painter->restore();
}

void TFileListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  // No background is painted here; drawRow fills the whole row before the cells are drawn.
  QRect textRect = option.rect.adjusted(4, 0, -4, 0);
  if (index.column() == TFileList::colSource) {
    DrawCheckBox(painter, option.rect, index.data(Qt::CheckStateRole).toInt() == Qt::Checked);
    // In the source column the text starts after the check box area, at kTextIndent + 2.
    textRect.setLeft(option.rect.left() + kTextIndent + 2);
  }
  const QString text = index.data(Qt::DisplayRole).toString();
  const auto alignment = static_cast<Qt::Alignment>(index.data(Qt::TextAlignmentRole).toInt());
  painter->save();
  painter->setFont(option.font);
  painter->setPen(option.palette.color(QPalette::Text));
  const QString shown = option.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width());
  painter->drawText(textRect, static_cast<int>(alignment | Qt::TextSingleLine), shown);
  painter->restore();
}

QSize TFileListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // Every row has the fixed height kRowHeight, matching the view's uniform row heights.
  size.setHeight(kRowHeight);
  return size;
}

bool TFileListDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
  if (index.column() != TFileList::colSource || !(index.flags() & Qt::ItemIsUserCheckable)) return false;
  if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonDblClick) return false;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  // The whole area left of the text counts, a little wider than the box itself.
  const QRect target(option.rect.left(), option.rect.top(), kTextIndent, option.rect.height());
  if (!target.contains(mouse->position().toPoint())) return false;
  if (event->type() == QEvent::MouseButtonDblClick) return true;  // no second toggle, no play
  const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
  // Flips the current mark through the model, so views hear of it through dataChanged.
  return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

// ---- view --------------------------------------------------------------------------------------

TFileListView::TFileListView(QWidget* parent) : QTreeView(parent), model_(list_), delegate_(this) {
  setObjectName("lvFIles");
  setModel(&model_);
  setItemDelegate(&delegate_);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setIndentation(0);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  // Drops are accepted on the viewport, where they actually land; no indicator is drawn because
  // rows are added, not placed.
  setDropIndicatorShown(false);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTextElideMode(Qt::ElideRight);
  setMouseTracking(true);
  setContextMenuPolicy(Qt::CustomContextMenu);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  header()->setHighlightSections(false);
  // The header is hidden until rows exist; AfterRowsChanged shows it.
  header()->setVisible(false);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header()->setStyleSheet(QString("QHeaderView::section { background: #f3f5fa; color: #3c4257; border: none;"
                                  " border-right: 1px solid #dfe4ef; border-bottom: 1px solid #c9d3e6;"
                                  " padding: 5px %1px; }")
                              .arg(kHeaderPadding));

  QPalette pal = palette();
  pal.setColor(QPalette::Base, Qt::white);
  pal.setColor(QPalette::Text, QColor(32, 33, 36));
  setPalette(pal);

  // Starts in the folder and filter held in AddDialog and writes the dialog's folder and filter
  // back even on cancel; only an accepted dialog returns files.
  OpenFilesDialog = [this](QWidget* owner) {
    QFileDialog dialog(owner, "Open", AddDialog.Folder);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(OpenFileFilters());
    if (!AddDialog.Filter.isEmpty()) dialog.selectNameFilter(AddDialog.Filter);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    AddDialog.Folder = dialog.directory().absolutePath();
    AddDialog.Filter = dialog.selectedNameFilter();
    return accepted ? dialog.selectedFiles() : QStringList();
  };
  Settings = []() -> std::optional<TIniStore> {
    const TGlobalObject* global = GlobalObject();
    if (!global) return std::nullopt;
    return global->Settings();
  };
  // An estimate shows only while commands are on and EstimateBytes is set; otherwise the cell
  // stays empty.
  model_.EmptyProgressText = [this](int row) {
    if (!commandsOn_ || !EstimateBytes) return QString();
    return QString::fromStdString(EstimateText(EstimateBytes(list_.Row(row))));
  };
  // Each resize restarts the single-shot timer, so a drag writes the widths once, 300 ms after it
  // stops.
  storeWidths_.setSingleShot(true);
  storeWidths_.setInterval(300);
  connect(&storeWidths_, &QTimer::timeout, this, &TFileListView::StoreColumnWidths);
  connect(header(), &QHeaderView::sectionResized, this, [this] { ColumnResized(); });
  // The program's settings through its global object; a list without one uses the defaults.
  AddSettings = [] {
    const TGlobalObject* global = GlobalObject();
    return global ? ReadAddSettings(global->Settings(), global->Formats()) : TAddSettings{};
  };
  OutputFolder = [] {
    const TGlobalObject* global = GlobalObject();
    if (global) return global->FolderForUse(kOutputDirKey);
    const std::string folder = TGlobalObject::DefaultFolder();
    // Without a global object, the default folder is created before it is returned.
    QDir().mkpath(QString::fromStdString(folder));
    return folder;
  };
  SetBackgroundPicture(DefaultBackgroundPicture());

  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { emit editMenuRequested(viewport()->mapToGlobal(pos)); });
  connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    // Emits only while the list has a selected row.
    if (index.isValid() && list_.Selected() >= 0) emit rowActivated(index.row());
  });
}

QString TFileListView::DefaultBackgroundPicture() {
  const QString picture = QString::fromStdString(TGlobalObject::ShippedDataFolder()) + "/skin/lvBack.png";
  // An empty name when the file is missing; the list then draws no picture and centres the hint.
  return QFileInfo::exists(picture) ? picture : QString();
}

void TFileListView::SetBackgroundPicture(const QString& fileName) {
  background_ = fileName.isEmpty() ? QPixmap() : QPixmap(fileName);
  viewport()->update();
}

std::optional<TIniStore> TFileListView::SettingsStore() const { return Settings ? Settings() : std::nullopt; }

// Uses the last folder from the settings if it still exists, else the desktop's video folder, else
// the home folder.
QString TFileListView::AddStartFolder() const {
  if (const auto settings = SettingsStore()) {
    const QString last = QString::fromStdString(settings->ReadString("settings", kAddDirKey, ""));
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  }
  const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  if (!videos.isEmpty() && QFileInfo(videos).isDir()) return videos;
  return QDir::homePath();
}

bool TFileListView::btnAddClick() {
  if (!OpenFilesDialog) return false;
  const auto settings = SettingsStore();
  AddDialog.Folder = AddStartFolder();
  AddDialog.Filter = settings ? QString::fromStdString(settings->ReadString("settings", kAddFilterKey, "")) : QString();
  const QStringList paths = OpenFilesDialog(this);
  // False when there is no dialog or the user cancelled; settings are written only after files
  // were chosen.
  if (paths.isEmpty()) return false;
  // The next Add starts where this one ended.
  QString folder = AddDialog.Folder;
  // Falls back to the folder of the first chosen file when the dialog reported none.
  if (folder.isEmpty()) folder = QFileInfo(paths.first()).absolutePath();
  if (auto store = SettingsStore()) {
    store->WriteString("settings", kAddDirKey, folder.toStdString());
    store->WriteString("settings", kAddFilterKey, AddDialog.Filter.toStdString());
  }
  return AddPaths(paths) > 0;
}

int TFileListView::AddDroppedPaths(const QStringList& paths) {
  // Ignored while commands are off; folders become the media files under them.
  if (!commandsOn_) return 0;
  return AddPaths(ExpandFolders(paths));
}

void TFileListView::SetCommandsEnabled(bool on) {
  if (commandsOn_ == on) return;
  commandsOn_ = on;
  // The estimates depend on commandsOn_, so every row is repainted when it changes.
  EstimatesChanged();
}

void TFileListView::EstimatesChanged() {
  for (int row = 0; row < list_.Count(); ++row) model_.RowChanged(row);
  viewport()->update();
}

QString TFileListView::DropHint() { return "Drop video and audio files or folders here"; }

int TFileListView::AddPaths(const QStringList& paths) {
  // Without a prober, or with no paths, nothing is added. The add settings and output folder are
  // read anew for every add.
  if (!prober_ || paths.isEmpty()) return 0;
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(paths.size()));
  for (const QString& path : paths) names.push_back(path.toStdString());
  const TAddSettings settings = AddSettings ? AddSettings() : TAddSettings{};
  const std::string folder = OutputFolder ? OutputFolder() : std::string();
  int added = 0;
  std::vector<TLeftOutFile> leftOut;
  ResetRows([&] { added = list_.AddFiles(names, settings, folder, *prober_, &leftOut); });
  if (added > 0) emit filesAdded(added);
  // Every file left out is reported in one warning, and only when Warn is set.
  if (!leftOut.empty() && Warn) Warn(QString::fromStdString(LeftOutMessage(leftOut)));
  return added;
}

int TFileListView::ReplaceWithJobs(const std::vector<TJobListEntry>& jobs, std::vector<TLeftOutFile>& leftOut) {
  return TakeJobs(jobs, leftOut, true);
}

int TFileListView::AppendJobs(const std::vector<TJobListEntry>& jobs, std::vector<TLeftOutFile>& leftOut) {
  return TakeJobs(jobs, leftOut, false);
}

int TFileListView::TakeJobs(const std::vector<TJobListEntry>& jobs, std::vector<TLeftOutFile>& leftOut, bool replace) {
  if (!prober_) return 0;
  const TAddSettings settings = AddSettings ? AddSettings() : TAddSettings{};
  const std::string folder = OutputFolder ? OutputFolder() : std::string();
  // When replacing, the prober's tasks are cleared before the list is emptied, and only when the
  // list has rows.
  if (replace && !list_.Empty()) prober_->ClearTasks();
  int added = 0;
  ResetRows([&] {
    if (replace) list_.Clear();
    added = list_.AddJobs(jobs, settings, folder, *prober_, &leftOut);
  });
  if (added > 0) emit filesAdded(added);
  return added;
}

void TFileListView::FollowFormat(const std::string& fileExt) {
  // Rows are repainted only when the list reports that some changed.
  if (list_.FollowFormat(fileExt) == 0) return;
  for (int row = 0; row < list_.Count(); ++row) model_.RowChanged(row);
}

bool TFileListView::btnRemoveClick() {
  std::vector<int> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
  bool removed = false;
  // With no rows selected in the view, the list's own selected row is removed.
  if (rows.empty())
    ResetRows([&] { removed = list_.RemoveSelected(); });
  else
    ResetRows([&] { removed = list_.RemoveRows(rows) > 0; });
  return removed;
}

bool TFileListView::btnClearClick() {
  if (list_.Empty()) return false;
  // The prober's tasks are cleared before the rows so none outlive their row.
  if (prober_) prober_->ClearTasks();
  ResetRows([&] { list_.Clear(); });
  return true;
}

void TFileListView::ResetRows(const std::function<void()>& change) {
  const int before = list_.Count();
  // Both flags stay raised only for the reset and return to their old values even if the change
  // throws. sizingColumns_ keeps automatic resizes from being taken for the user's; changingRows_
  // keeps currentChanged from emitting rowSelected.
  const QScopedValueRollback<bool> sizing(sizingColumns_, true);
  const QScopedValueRollback<bool> changing(changingRows_, true);
  model_.ChangeRows(change);
  AfterRowsChanged(before);
}

// After a reset: the columns come or go with the rows (with the widths the user chose, else the
// list's own), the current row follows the list's selection, and the owner hears about the new
// count.
void TFileListView::AfterRowsChanged(int countBefore) {
  const bool empty = list_.Empty();
  header()->setVisible(!empty);
  if (!empty) {
    // Width priority: widths the user dragged in this session, then the stored ones, then each
    // column's initial width. Both vectors hold colCount entries, so widths[column] is in range.
    std::vector<int> widths = userWidths_.empty() ? StoredColumnWidths() : userWidths_;
    for (int column = 0; column < TFileList::colCount; ++column) {
      header()->setSectionResizeMode(column, QHeaderView::Interactive);
      header()->resizeSection(column, widths.empty() ? InitialColumnWidth(column) : widths[column]);
    }
    // Only the list's own widths are widened to fill; chosen widths stay as they are.
    if (widths.empty()) FitSourceColumn();
  }
  const int selected = list_.Selected();
  if (selected >= 0) {
    setCurrentIndex(model_.index(selected, 0));
    scrollTo(model_.index(selected, 0));
  }
  viewport()->update();
  // countChanged and listEmptied are emitted only when the count actually changed.
  if (list_.Count() != countBefore) {
    emit countChanged(list_.Count());
    if (empty) emit listEmptied();
  }
}

// The list's own width for the column, or wider when the title would not fit in the font of
// this desktop (the progress column also fits a size estimate).
int TFileListView::InitialColumnWidth(int column) const {
  const QFontMetrics metrics(header()->font());
  int text = metrics.horizontalAdvance(QString(TFileList::ColumnTitle(column)));
  if (column == TFileList::colProgress)
    text = std::max(text, metrics.horizontalAdvance(QString::fromStdString(EstimateText(999'900'000))));
  // The header padding on both sides plus 4 px, but never less than the list's own width.
  return std::max(TFileList::ColumnWidth(column), text + 2 * kHeaderPadding + 4);
}

std::vector<int> TFileListView::StoredColumnWidths() const {
  const auto settings = SettingsStore();
  if (!settings) return {};
  const QStringList parts =
      QString::fromStdString(settings->ReadString("settings", kListColumnsKey, "")).split(',', Qt::SkipEmptyParts);
  // The stored text is comma-separated widths; a wrong count, a non-number or a width of zero or
  // less discards them all.
  if (parts.size() != TFileList::colCount) return {};
  std::vector<int> widths;
  for (const QString& part : parts) {
    bool ok = false;
    const int width = part.trimmed().toInt(&ok);
    if (!ok || width <= 0) return {};
    widths.push_back(width);
  }
  return widths;
}

// A width changed while the list was not sizing its columns itself: the user dragged it.
void TFileListView::ColumnResized() {
  // Ignored during the list's own sizing, on an empty list, and before the header has all its
  // columns.
  if (sizingColumns_ || list_.Empty() || header()->count() != TFileList::colCount) return;
  userWidths_.clear();
  for (int column = 0; column < TFileList::colCount; ++column) userWidths_.push_back(header()->sectionSize(column));
  storeWidths_.start();
}

void TFileListView::StoreColumnWidths() {
  // Stopping the timer also keeps a direct call from being followed by a second write.
  storeWidths_.stop();
  if (userWidths_.empty()) return;
  QStringList parts;
  for (int width : userWidths_) parts << QString::number(width);
  if (auto settings = SettingsStore()) settings->WriteString("settings", kListColumnsKey, parts.join(',').toStdString());
}

// The source column takes the room the others leave, never less than its own width; once the
// user has set the widths, they stay as set.
void TFileListView::FitSourceColumn() {
  // Skipped once widths were dragged or stored. Column 0 is the source column: with a viewport 800
  // px wide and 450 px of other columns it gets 350 px, unless its initial width is larger.
  if (list_.Empty() || !userWidths_.empty() || !StoredColumnWidths().empty()) return;
  const QScopedValueRollback<bool> sizing(sizingColumns_, true);
  int others = 0;
  for (int column = 1; column < TFileList::colCount; ++column) others += header()->sectionSize(column);
  const int width = std::max(InitialColumnWidth(TFileList::colSource), viewport()->width() - others);
  header()->resizeSection(TFileList::colSource, width);
}

void TFileListView::SelectRow(int row) {
  if (row < 0 || row >= list_.Count()) return;
  // currentChanged then moves the list's selection and emits rowSelected.
  setCurrentIndex(model_.index(row, 0));
}

void TFileListView::SetChecked(int row, bool on) {
  if (row < 0 || row >= list_.Count()) return;
  // Goes through the model so views repaint the box.
  model_.setData(model_.index(row, 0), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

void TFileListView::SetProgressText(int row, const QString& text) {
  if (row < 0 || row >= list_.Count()) return;
  // An empty text lets the size estimate show again in that cell.
  list_.SetProgress(row, text.toStdString());
  model_.RowChanged(row);
}

void TFileListView::SetRowToolTip(int row, const QString& text) {
  if (row < 0 || row >= list_.Count()) return;
  list_.SetToolTip(row, text.toStdString());
  model_.RowChanged(row);
}

void TFileListView::UpdateRow(int row) { model_.RowChanged(row); }

void TFileListView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int row = index.row();
  // The fill spans the wider of the viewport and all columns, so the highlight reaches the right
  // edge.
  const QRect rowRect(0, option.rect.top(), std::max(viewport()->width(), header()->length()), option.rect.height());
  // The focused row and the other selected rows share the highlight.
  const bool marked = row == list_.Selected() || selectionModel()->isRowSelected(row, QModelIndex());
  const bool active = hasFocus();
  painter->save();
  if (marked) {
    painter->fillRect(rowRect, active ? kFocusFill : kIdleFocusFill);
    painter->setPen(active ? kFocusFrame : kIdleFocusFrame);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(rowRect.adjusted(0, 0, -1, -1));
  } else {
    painter->fillRect(rowRect, row % 2 == 1 ? kOddRow : kEvenRow);
  }
  painter->restore();

  QStyleOptionViewItem cell = option;
  // Cells are passed on without selection, focus or hover state; the row fill above is the only
  // highlight.
  cell.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
  for (int column = 0; column < model_.columnCount(); ++column) {
    if (header()->isSectionHidden(column)) continue;
    const int x = header()->sectionViewportPosition(column);
    cell.rect = QRect(x, option.rect.top(), header()->sectionSize(column), option.rect.height());
    // Each cell's rect comes from the header's position and size; hidden columns are skipped.
    itemDelegate()->paint(painter, cell, model_.index(row, column));
  }
}

void TFileListView::paintEvent(QPaintEvent* event) {
  QTreeView::paintEvent(event);
  // The picture and hint are drawn only on an empty list.
  if (!list_.Empty()) return;
  QPainter painter(viewport());
  if (!background_.isNull()) {
    // A list narrower than the picture shows all of it, smaller.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRect(QPoint(0, 0), BackgroundSize()), background_);
  }
  // Under the picture (or in the middle without one) a line says what can be dropped here.
  QFont font = painter.font();
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(QColor(96, 104, 128));
  const QRect text = DropHintRect();
  painter.drawText(text, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, DropHint());
}

QRect TFileListView::DropHintRect() const {
  // Inside the list with a margin on each side, wrapped into lines where it is too wide for one.
  QFont font = viewport()->font();
  font.setBold(true);
  const QFontMetrics metrics(font);
  constexpr int kMargin = 12;
  const int width = std::max(1, viewport()->width() - 2 * kMargin);
  const QRect needed = metrics.boundingRect(QRect(0, 0, width, 10000), Qt::AlignHCenter | Qt::TextWordWrap, DropHint());
  const int height = needed.height();
  const int below = viewport()->height() - height - kMargin;
  // With a picture, the hint sits 12 px below it but is kept above the bottom margin and never
  // above 0. A 400 px tall viewport with a 200 px picture and 20 px of text gives min(212, 368),
  // so the hint starts at 212 px. Without a picture the hint is centred.
  const int top = background_.isNull() ? (viewport()->height() - height) / 2
                                       : std::max(0, std::min(BackgroundSize().height() + 12, below));
  return QRect(kMargin, top, width, height);
}

QSize TFileListView::BackgroundSize() const {
  if (background_.isNull()) return {};
  // The size is in logical pixels. A picture wider than the viewport shrinks to its width: 800×400
  // in 600 px becomes 600×300.
  const QSize size = background_.size() / background_.devicePixelRatio();
  const int room = viewport()->width();
  if (room <= 0 || size.width() <= room) return size;
  return size.scaled(room, size.height(), Qt::KeepAspectRatio);
}

void TFileListView::resizeEvent(QResizeEvent* event) {
  QTreeView::resizeEvent(event);
  // The source column keeps taking up the free width as the list's width changes.
  FitSourceColumn();
}

void TFileListView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
    // Delete only asks the owner to remove and is consumed even when nothing happens.
    if (commandsOn_ && !list_.Empty()) emit removeRequested();
    return;
  }
  // Space toggles the mark of the list's selected row through the model.
  if (event->key() == Qt::Key_Space && list_.Selected() >= 0) {
    const int row = list_.Selected();
    SetChecked(row, !list_.Checked(row));
    return;
  }
  QTreeView::keyPressEvent(event);
}

// The focused row has its own colours while the list has the focus.
void TFileListView::focusInEvent(QFocusEvent* event) {
  QTreeView::focusInEvent(event);
  viewport()->update();
}

void TFileListView::focusOutEvent(QFocusEvent* event) {
  QTreeView::focusOutEvent(event);
  viewport()->update();
}

void TFileListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTreeView::currentChanged(current, previous);
  // The list's selection follows the current row; rowSelected is emitted only outside resets and
  // when the row actually changed.
  if (current.isValid()) list_.SetSelected(current.row());
  viewport()->update();
  if (current.isValid() && !changingRows_ && current.row() != previous.row()) emit rowSelected(current.row());
}

bool TFileListView::AcceptsDrag(const QMimeData* mime) const {
  // Needs commands on, a prober, and at least one local path in the drag.
  return commandsOn_ && prober_ && !LocalPathsOf(mime).isEmpty();
}

void TFileListView::dragEnterEvent(QDragEnterEvent* event) {
  if (AcceptsDrag(event->mimeData()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TFileListView::dragMoveEvent(QDragMoveEvent* event) {
  if (AcceptsDrag(event->mimeData()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TFileListView::dropEvent(QDropEvent* event) {
  if (!AcceptsDrag(event->mimeData())) {
    event->ignore();
    return;
  }
  // Copy: the files stay where they are. The drop's own event is done before the probing starts.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  // Paths are taken again from the mime data, and folders are expanded by AddDroppedPaths.
  AddDroppedPaths(LocalPathsOf(event->mimeData()));
}

}  // namespace tarvex

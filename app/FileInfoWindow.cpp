#include "FileInfoWindow.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ConvertOptions.h"
#include "MediaProbe.h"
#include "MediaUtils.h"
#include "StreamFacts.h"
#include "TextRules.h"

namespace tarvex {

namespace {

QLabel* AddRow(QGridLayout* grid, int row, const char* caption, QWidget* owner) {
  grid->addWidget(new QLabel(caption, owner), row, 0, Qt::AlignTop);
  auto* value = new QLabel(owner);
  value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid->addWidget(value, row, 1);
  return value;
}

}  // namespace

QString ShortSourceName(const QString& path) {
  // Characters, not bytes or UTF-16 units: a cut never splits one.
  const std::string text = path.toStdString();
  if (CharacterCount(text) < 46) return path;
  const QString suffix = QFileInfo(path).suffix();
  return QString::fromStdString(LeftCharacters(text, 40)) + ".." + (suffix.isEmpty() ? QString() : "." + suffix) +
         "  ";
}

QString DurationSecondsText(int64_t microseconds) {
  if (microseconds < 0) microseconds = 0;
  const int64_t seconds = microseconds / 1000000;
  const int64_t millis = (microseconds / 1000) % 1000;
  return QString("%1.%2 Second").arg(seconds).arg(millis, 3, 10, QChar('0'));
}

TfrmFileInfo::TfrmFileInfo(QWidget* parent) : QDialog(parent) {
  setObjectName("frmFileInfo");
  setWindowTitle("File information");
  resize(kWidth, kHeight);
  setMinimumSize(kWidth * 3 / 4, kHeight * 3 / 4);
  setModal(true);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(16, 16, 16, 14);
  root->setSpacing(12);

  auto* head = new QGridLayout;
  head->setHorizontalSpacing(10);
  head->setVerticalSpacing(6);
  lblSourceName = AddRow(head, 0, "File Name:", this);
  lblSourceName->setWordWrap(false);
  lblFileLength = AddRow(head, 1, "Duration:", this);
  lblContainer = AddRow(head, 2, "Container:", this);
  lblFileSize = AddRow(head, 3, "File size:", this);
  lblBitRate = AddRow(head, 4, "Bit rate:", this);
  head->setColumnStretch(1, 1);
  root->addLayout(head);

  tvStreams = new QTreeWidget(this);
  tvStreams->setObjectName("tvStreams");
  tvStreams->setColumnCount(2);
  tvStreams->setHeaderHidden(true);
  tvStreams->setRootIsDecorated(false);
  tvStreams->setSelectionMode(QAbstractItemView::NoSelection);
  tvStreams->setFocusPolicy(Qt::ClickFocus);
  tvStreams->setIndentation(12);
  root->addWidget(tvStreams, 1);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton("&Ok", QDialogButtonBox::AcceptRole);
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  root->addWidget(buttons);
}

TfrmFileInfo::~TfrmFileInfo() { Converter.ClearTasks(); }

void TfrmFileInfo::Prepare(const QString& sourceFile, bool listHasRows) {
  // Nothing of the file shown before may stay: a file without video must not show another
  // file's picture size.
  for (QLabel* label : {lblSourceName, lblFileLength, lblContainer, lblFileSize, lblBitRate}) label->clear();
  lblSourceName->setToolTip(QString());
  tvStreams->clear();
  if (!listHasRows) return;

  Converter.ClearTasks();
  const std::string path = sourceFile.toStdString();
  TInputOptions options;
  InitInputOptions(options);
  options.FileName = path;
  Converter.AddTask(path, &options);
  TMediaProbe& probe = Converter.MediaProbe();
  if (!probe.LoadFile(path)) return;

  lblSourceName->setText(ShortSourceName(sourceFile));
  lblSourceName->setToolTip(sourceFile);
  TFileStreamInfo file;
  probe.GetFileStreamInfo(file);
  lblFileLength->setText(DurationSecondsText(file.Duration));
  lblContainer->setText(QString::fromStdString(probe.FormatLongName()));
  if (probe.FileSize() > 0) lblFileSize->setText(QString::fromStdString(SizeToText(probe.FileSize())));
  if (file.BitRate > 0) lblBitRate->setText(QString("%1 kb/s").arg(file.BitRate / 1000));

  QFont headingFont = tvStreams->font();
  headingFont.setBold(true);
  for (const TStreamFacts& facts : probe.StreamFacts()) {
    auto* heading = new QTreeWidgetItem(tvStreams, {QString::fromStdString(StreamHeading(facts))});
    heading->setFirstColumnSpanned(true);
    heading->setFont(0, headingFont);
    for (const auto& [label, value] : StreamFactRows(facts))
      new QTreeWidgetItem(heading, {QString::fromStdString(label), QString::fromStdString(value)});
    heading->setExpanded(true);
  }
  tvStreams->resizeColumnToContents(0);
  tvStreams->setColumnWidth(0, tvStreams->columnWidth(0) + 16);
}

int TfrmFileInfo::Execute(const QString& sourceFile, bool listHasRows) {
  Prepare(sourceFile, listHasRows);
  return exec();
}

void TfrmFileInfo::done(int result) {
  Converter.ClearTasks();
  QDialog::done(result);
}

}  // namespace tarvex

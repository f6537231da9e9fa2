/*
 * Builds a fixed-size modal dialog that shows a media file's name, its duration, and the facts of
 * its first video and first audio stream in read-only boxes. Prepare first empties every box. When
 * the list has rows, it then makes the file the only task of the window's own TConverter, loads
 * the file through that converter's media probe, and fills the boxes from the probe. Execute runs
 * Prepare and then the modal loop; closing through done() and destroying the window both empty the
 * converter's task list again.
 */
#include "FileInfoWindow.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "ConvertOptions.h"
#include "MediaProbe.h"
#include "TextRules.h"

namespace tarvex {

namespace {

// Zero or negative means unknown and shows "N/A"; an empty unit gives the bare number, so (128,
// "kb/s") is "128 kb/s" and (2, "") is "2".
QString NumberOrNA(int64_t value, const char* unit) {
  if (value <= 0) return "N/A";
  return unit[0] ? QString("%1 %2").arg(value).arg(unit) : QString::number(value);
}

QString RateText(int num, int den) {
  if (num <= 0 || den <= 0) return "N/A";
  // Three decimals, then trailing zeros and a bare dot are removed: 30000/1001 gives "29.970" and
  // then "29.97"; 25/1 gives "25.000" and then "25".
  return QString::number(static_cast<double>(num) / den, 'f', 3).remove(QRegularExpression("\\.?0+$"));
}

QLineEdit* AddBox(QFormLayout* form, const char* caption, QWidget* owner) {
  auto* box = new QLineEdit(owner);
  box->setReadOnly(true);
  // Read-only and reachable by click only, so Tab skips the boxes while their text can still be
  // selected.
  box->setFocusPolicy(Qt::ClickFocus);
  form->addRow(caption, box);
  return box;
}

}  // namespace

QString ShortSourceName(const QString& path) {
  // Characters, not bytes or UTF-16 units: a cut never splits one.
  const std::string text = path.toStdString();
  // Short paths stay whole. A 50-character path ending in ".mp4" becomes its first 40 characters,
  // "..", ".mp4" and two blanks; a path without an extension gets no dot after "..".
  if (CharacterCount(text) < 46) return path;
  const QString suffix = QFileInfo(path).suffix();
  return QString::fromStdString(LeftCharacters(text, 40)) + ".." + (suffix.isEmpty() ? QString() : "." + suffix) +
         "  ";
}

QString DurationSecondsText(int64_t microseconds) {
  // Negative input shows as zero. Milliseconds are padded to three digits, so 1005000 µs is "1.005
  // Second".
  if (microseconds < 0) microseconds = 0;
  const int64_t seconds = microseconds / 1000000;
  const int64_t millis = (microseconds / 1000) % 1000;
  return QString("%1.%2 Second").arg(seconds).arg(millis, 3, 10, QChar('0'));
}

QString AudioFormatFromReport(const QString& report) {
  const int at = report.indexOf("Audio: ");
  if (at < 0) return {};
  // 7 is the length of "Audio: ". The format runs from there to the next comma or line end,
  // whichever comes first, so "Audio: aac (LC), 48000 Hz" gives "aac (LC)". The result is empty
  // when the report has no "Audio: ".
  const int start = at + 7;
  const int comma = report.indexOf(',', start);
  const int newline = report.indexOf('\n', start);
  int end = comma < 0 ? report.size() : comma;
  if (newline >= 0 && newline < end) end = newline;
  return report.mid(start, end - start).trimmed();
}

int64_t FrameCount(int64_t microseconds, int rateNum, int rateDen) {
  if (microseconds <= 0 || rateNum <= 0 || rateDen <= 0) return 0;
  // The product is formed before the division and truncated: 10,000,000 µs at 30000/1001 gives
  // 300,000,000,000 / 1,001,000,000, which is 299 frames.
  return microseconds * rateNum / (static_cast<int64_t>(rateDen) * 1000000);
}

TfrmFileInfo::TfrmFileInfo(QWidget* parent) : QDialog(parent) {
  setObjectName("frmFileInfo");
  setWindowTitle("File information");
  setFixedSize(kWidth, kHeight);
  setModal(true);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(16, 16, 16, 14);
  root->setSpacing(12);

  auto* head = new QGridLayout;
  head->setHorizontalSpacing(10);
  head->setVerticalSpacing(6);
  head->addWidget(new QLabel("File Name:", this), 0, 0, Qt::AlignTop);
  lblSourceName = new QLabel(this);
  lblSourceName->setWordWrap(false);
  lblSourceName->setTextInteractionFlags(Qt::TextSelectableByMouse);
  head->addWidget(lblSourceName, 0, 1);
  head->addWidget(new QLabel("Duration:", this), 1, 0);
  lblFileLength = new QLabel(this);
  head->addWidget(lblFileLength, 1, 1);
  head->setColumnStretch(1, 1);
  root->addLayout(head);

  auto* video = new QGroupBox("Video ", this);
  auto* videoForm = new QFormLayout(video);
  videoForm->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  edtFormat = AddBox(videoForm, "Format:", video);
  edtResloution = AddBox(videoForm, "Resolution:", video);
  edtBitRate = AddBox(videoForm, "Bit Rate:", video);
  edtFrameRate = AddBox(videoForm, "Frame Rate:", video);
  edtTotalFrame = AddBox(videoForm, "Total Frame:", video);
  root->addWidget(video);

  auto* audio = new QGroupBox("Audio", this);
  auto* audioForm = new QFormLayout(audio);
  audioForm->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  edtAudioForamt = AddBox(audioForm, "Format:", audio);
  edtAudioBitRate = AddBox(audioForm, "Bit Rate:", audio);
  edtSampleRate = AddBox(audioForm, "Sample Rate:", audio);
  edtChannel = AddBox(audioForm, "Channel:", audio);
  root->addWidget(audio);
  root->addStretch(1);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton("&Ok", QDialogButtonBox::AcceptRole);
  ok->setDefault(true);
  // Ok goes through accept() and therefore through done(), which empties the task list.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  root->addWidget(buttons);
}

// Empties the task list also for a window destroyed without being closed through done().
TfrmFileInfo::~TfrmFileInfo() { Converter.ClearTasks(); }

void TfrmFileInfo::Prepare(const QString& sourceFile, bool listHasRows) {
  // Nothing of the file shown before may stay: a file without video must not show another
  // file's picture size.
  lblSourceName->clear();
  lblSourceName->setToolTip(QString());
  lblFileLength->clear();
  for (QLineEdit* box : {edtFormat, edtResloution, edtBitRate, edtFrameRate, edtTotalFrame, edtAudioForamt,
                         edtAudioBitRate, edtSampleRate, edtChannel})
    box->clear();
  // With an empty list the window stays blank.
  if (!listHasRows) return;

  // Cleared first so that the file is the converter's only task; it is added with the default
  // input options and its own name.
  Converter.ClearTasks();
  const std::string path = sourceFile.toStdString();
  TInputOptions options;
  InitInputOptions(options);
  options.FileName = path;
  Converter.AddTask(path, &options);
  TMediaProbe& probe = Converter.MediaProbe();
  // If loading fails, the window stays as blank as for an empty list, the name included.
  if (!probe.LoadFile(path)) return;

  lblSourceName->setText(ShortSourceName(sourceFile));
  lblSourceName->setToolTip(sourceFile);
  TFileStreamInfo file;
  probe.GetFileStreamInfo(file);
  lblFileLength->setText(DurationSecondsText(file.Duration));
  edtFormat->setText(QString::fromStdString(probe.FormatName()));

  const int videoIndex = probe.FirstVideoStreamIndex();
  // The video boxes are filled only when a video stream exists at the first video index; otherwise
  // they keep the empty text from the clearing above.
  if (probe.VideoStreamCount() > 0 && probe.IsVideoStream(videoIndex)) {
    TVideoStreamInfo info;
    probe.GetVideoStreamInfo(videoIndex, info);
    edtResloution->setText(QString("%1x%2").arg(info.Width).arg(info.Height));
    // Bits per second become kb/s by integer division: 1,500,000 shows "1500 kb/s".
    edtBitRate->setText(NumberOrNA(info.BitRate > 0 ? info.BitRate / 1000 : 0, "kb/s"));
    edtFrameRate->setText(RateText(info.FrameRateNum, info.FrameRateDen));
    // The stream's own duration is used when it is known, else the container's.
    const int64_t length = info.DurationUS > 0 ? info.DurationUS : file.Duration;
    edtTotalFrame->setText(NumberOrNA(FrameCount(length, info.FrameRateNum, info.FrameRateDen), ""));
  }

  const int audioIndex = probe.FirstAudioStreamIndex();
  if (probe.IsAudioStream(audioIndex)) {
    TAudioStreamInfo info;
    probe.GetAudioStreamInfo(audioIndex, info);
    edtAudioBitRate->setText(NumberOrNA(info.BitRate > 0 ? info.BitRate / 1000 : 0, "kb/s"));
    edtSampleRate->setText(NumberOrNA(info.SampleRate, "Hz"));
    edtChannel->setText(NumberOrNA(info.Channels, ""));
    // The audio format comes from the probe's text report, not from the stream record.
    edtAudioForamt->setText(AudioFormatFromReport(QString::fromStdString(probe.FormatInfoText())));
  }
}

// Prepare must run before exec so the modal loop shows the new file.
int TfrmFileInfo::Execute(const QString& sourceFile, bool listHasRows) {
  Prepare(sourceFile, listHasRows);
  return exec();
}

void TfrmFileInfo::done(int result) {
  // Emptied before the base class closes the window, on both Ok and the window's close.
  Converter.ClearTasks();
  QDialog::done(result);
}

}  // namespace tarvex

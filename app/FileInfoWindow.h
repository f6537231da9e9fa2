// The file information window (TfrmFileInfo, "File infomation"): the container and the first
// video and audio stream of the selected job's source file, as the window's own conversion
// component reads them.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>

#include "Converter.h"

class QLabel;
class QLineEdit;

namespace tarvex {

// The file name as the window shows it: the whole path when shorter than 46 characters, else
// its first 40 characters, "..", its extension and two blanks.
QString ShortSourceName(const QString& path);
// "75.250 Second": whole seconds, ".", three digits of milliseconds.
QString DurationSecondsText(int64_t microseconds);
// The audio format from the probe's report: what follows "Audio: " up to the next ",".
QString AudioFormatFromReport(const QString& report);
// Frames of a stream of the given length at the given rate (truncated).
int64_t FrameCount(int64_t microseconds, int rateNum, int rateDen);

class TfrmFileInfo : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 420;
  static constexpr int kHeight = 460;

  explicit TfrmFileInfo(QWidget* parent = nullptr);
  ~TfrmFileInfo() override;

  // Fills the window for the selected job's source (the window's show); listHasRows false
  // leaves it empty. Execute shows it modally afterwards.
  void Prepare(const QString& sourceFile, bool listHasRows);
  int Execute(const QString& sourceFile, bool listHasRows);

  TConverter Converter;

  QLabel* lblSourceName = nullptr;
  QLabel* lblFileLength = nullptr;
  QLineEdit* edtFormat = nullptr;
  QLineEdit* edtResloution = nullptr;
  QLineEdit* edtBitRate = nullptr;
  QLineEdit* edtFrameRate = nullptr;
  QLineEdit* edtTotalFrame = nullptr;
  QLineEdit* edtAudioForamt = nullptr;
  QLineEdit* edtAudioBitRate = nullptr;
  QLineEdit* edtSampleRate = nullptr;
  QLineEdit* edtChannel = nullptr;

 public slots:
  // Closing (Ok or the window's close) empties the window's task list.
  void done(int result) override;
};

}  // namespace tarvex

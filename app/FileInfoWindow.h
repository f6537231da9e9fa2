// The file information window (TfrmFileInfo, "File information"): the container and every
// stream of the selected job's source file, as the window's own conversion component reads them.
// Each stream shows the rows of probe/StreamFacts: the codec's name, the picture's size, turn,
// rate, pixel format and colour, the sound's rate, channels and sample format, language and title.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>

#include "Converter.h"

class QLabel;
class QTreeWidget;

namespace tarvex {

// The file name as the window shows it: the whole path when shorter than 46 characters, else
// its first 40 characters, "..", its extension and two blanks.
QString ShortSourceName(const QString& path);
// "75.250 Second": whole seconds, ".", three digits of milliseconds.
QString DurationSecondsText(int64_t microseconds);

class TfrmFileInfo : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 520;
  static constexpr int kHeight = 560;

  explicit TfrmFileInfo(QWidget* parent = nullptr);
  ~TfrmFileInfo() override;

  // Fills the window for the selected job's source (the window's show); listHasRows false
  // leaves it empty. Execute shows it modally afterwards.
  void Prepare(const QString& sourceFile, bool listHasRows);
  int Execute(const QString& sourceFile, bool listHasRows);

  TConverter Converter;

  QLabel* lblSourceName = nullptr;
  QLabel* lblFileLength = nullptr;
  QLabel* lblContainer = nullptr;  // the format's long name ("QuickTime / MOV")
  QLabel* lblFileSize = nullptr;
  QLabel* lblBitRate = nullptr;
  // One top-level item per stream ("Stream 1: Video"), its rows as children: label, value.
  QTreeWidget* tvStreams = nullptr;

 public slots:
  // Closing (Ok or the window's close) empties the window's task list.
  void done(int result) override;
};

}  // namespace tarvex

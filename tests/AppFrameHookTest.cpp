// The main window's conversion burns a job's effects and watermarks into the file it writes:
// jobs are converted through Start and the outputs are decoded with the ffmpeg tool and looked
// at pixel by pixel.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AppTestDoubles.h"
#include "ConversionRun.h"
#include "DesktopServices.h"
#include "ErrorHandler.h"
#include "FileListView.h"
#include "GlobalObject.h"
#include "IniStore.h"
#include "JobFrameHook.h"
#include "JobListFile.h"
#include "MainThreadPump.h"
#include "MainWindow.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 320, kHeight = 240;

using test::TNoDesktop;
using test::TNoPower;

// One rgb24 picture of a file, decoded by the ffmpeg tool: the first frame at or after seconds.
std::vector<uint8_t> FrameAt(const std::string& file, double seconds) {
  std::vector<uint8_t> bytes = test::DecodedFrame(file, seconds);
  EXPECT_EQ(bytes.size(), static_cast<size_t>(kWidth * kHeight * 3)) << file << " at " << seconds;
  bytes.resize(static_cast<size_t>(kWidth * kHeight * 3));
  return bytes;
}

// The mean of each colour channel over a rectangle of an rgb24 picture.
struct TMean {
  double Red = 0, Green = 0, Blue = 0;
};
TMean MeanOf(const std::vector<uint8_t>& rgb, int left, int top, int width, int height) {
  TMean mean;
  for (int y = top; y < top + height; ++y)
    for (int x = left; x < left + width; ++x) {
      const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * kWidth + x) * 3;
      mean.Red += p[0];
      mean.Green += p[1];
      mean.Blue += p[2];
    }
  const double count = static_cast<double>(width) * height;
  return {mean.Red / count, mean.Green / count, mean.Blue / count};
}

class FrameHookRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::LoadSystemLibraries());
    const test::TWindowFolders folders = test::PrepareWindowFolders();
    dataDir_ = folders.Data;
    outDir_ = folders.Out;
    mediaDir_ = folders.Media;
    window_ = std::make_unique<TfrmMain>(std::make_unique<TNoDesktop>(), std::make_unique<TNoPower>());
    // The current format keeps the clip's size and rate, so a frame of the output is the
    // source's frame at the same place and time.
    TIniStore settings = window_->Global().Settings();
    ASSERT_TRUE(settings.WriteString("formatInfo1", "paraVideoSize", "320x240"));
    ASSERT_TRUE(settings.WriteString("formatInfo1", "paraFrameRate", "10"));
    window_->Message = [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                              QMessageBox::StandardButtons) {
      messages_.push_back(text);
      return QMessageBox::Ok;
    };
  }

  void TearDown() override {
    if (!window_) return;
    window_->close();
    window_.reset();
  }

  // A clip made with the ffmpeg tool: 320x240 at 10 pictures a second, no sound. source is the
  // lavfi source up to its size option ("testsrc2=", "color=c=black:").
  std::string MakeClip(const std::string& name, const std::string& source, int seconds) {
    const std::string path = mediaDir_ + "/" + name;
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i " + source + "size=320x240:rate=10 -t " +
                                std::to_string(seconds) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                                path + "'";
    EXPECT_EQ(test::RunCommand(command), 0) << command;
    return path;
  }

  // Adds the clip as a new row, the only ticked one, lets edit change its record, converts it
  // and returns the output; taskHook tells whether the task asked for the frame hook.
  std::string Convert(const std::string& clip, const std::function<void(TlvFilesRecord&)>& edit,
                      bool* taskHook = nullptr) {
    TFileListView& list = *window_->lvFIles;
    list.OpenFilesDialog = [clip](QWidget*) { return QStringList{QString::fromStdString(clip)}; };
    const int row = list.List().Count();
    QTest::mouseClick(window_->btnAdd, Qt::LeftButton);
    EXPECT_EQ(list.List().Count(), row + 1);
    for (int earlier = 0; earlier < row; ++earlier) list.SetChecked(earlier, false);
    TlvFilesRecord& record = list.List().Record(row);
    edit(record);
    EXPECT_TRUE(window_->btnStartClick());
    if (taskHook) *taskHook = static_cast<bool>(window_->Converter.Task(0).CustomHook);
    EXPECT_TRUE(test::RunQtLoopUntil([this] { return !window_->Run().Running(); }, std::chrono::seconds(120)));
    EXPECT_TRUE(fs::exists(record.DestFile)) << record.DestFile;
    return record.DestFile;
  }

  std::string dataDir_, outDir_, mediaDir_;
  std::unique_ptr<TfrmMain> window_;
  std::vector<QString> messages_;
};

// A filled text mark from second 5 to second 10 shows in the frames from 5.0 s up to the last
// one before 11.0 s and nowhere else.
TEST_F(FrameHookRunTest, ATextMarkShowsFromItsStartSecondToTheEndOfItsEndSecond) {
  const std::string clip = MakeClip("black.mp4", "color=c=black:", 13);
  const int left = 100, top = 80, width = 96, height = 48;
  const std::string output = Convert(clip, [&](TlvFilesRecord& record) {
    auto mark = std::make_unique<TWmRec>();
    mark->Kind = TWmRec::wkText;
    mark->Text = "LIVE";
    mark->Font->Size = 20;
    mark->Font->Color = 0x00FF40;
    mark->BackFilled = true;
    mark->BackColor = 0x00FF40;  // the text in the box's colour: the whole box is one colour
    mark->TextLeft = left;
    mark->TextTop = top;
    mark->TextWidth = width;
    mark->TextHeight = height;
    mark->StartSec = 5;
    mark->EndSec = 10;
    record.WaterMarks.push_back(std::move(mark));
  });
  // Decoding starts at the first frame at or after the time: 4.85 finds the one at 4.9.
  const struct {
    double seek;
    bool shown;
  } cases[] = {{0.5, false}, {4.85, false}, {4.95, true}, {7.5, true}, {10.85, true}, {10.95, false}, {12.5, false}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> rgb = FrameAt(output, c.seek);
    // Inside the box, away from its edges where the encoder smears colours.
    const TMean box = MeanOf(rgb, left + 8, top + 8, width - 16, height - 16);
    const TMean outside = MeanOf(rgb, 0, 0, kWidth, 60);
    if (c.shown) {
      EXPECT_GT(box.Green, 200) << c.seek;
      EXPECT_LT(box.Red, 50) << c.seek;
    } else {
      EXPECT_LT(box.Green, 30) << c.seek;
    }
    EXPECT_LT(outside.Green, 30) << c.seek;
  }
  EXPECT_TRUE(messages_.empty());
}

// The crop editor's slider defaults run the hook and leave the picture as it was; the neutral
// values run no hook at all.
TEST_F(FrameHookRunTest, EffectsAtTheSliderDefaultsRunTheHookAndChangeNothing) {
  const std::string clip = MakeClip("pattern.mp4", "testsrc2=", 2);
  bool hooked = false, plainHooked = true;
  const std::string withHook = Convert(
      clip,
      [](TlvFilesRecord& record) {
        record.Brightness = 256;
        record.Saturation = 256;
      },
      &hooked);
  // The list holds a file once: the second job converts a copy.
  const std::string copy = mediaDir_ + "/pattern-copy.mp4";
  fs::copy_file(clip, copy);
  const std::string plain = Convert(copy, [](TlvFilesRecord&) {}, &plainHooked);
  EXPECT_TRUE(hooked);
  EXPECT_FALSE(plainHooked);
  for (const double seconds : {0.0, 1.0, 1.8}) {
    const std::vector<uint8_t> a = FrameAt(withHook, seconds), b = FrameAt(plain, seconds);
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
    // The hook's frames pass through RGB and back: only that rounding and the encoder differ.
    EXPECT_LT(sum / static_cast<double>(a.size()), 2.0) << seconds;
  }
}

// A picture file that cannot be read leaves the frames, the run finishes, and the warning is
// shown once with the end of the run.
TEST_F(FrameHookRunTest, AMissingPictureIsReportedOnceAtTheEndOfTheRun) {
  const std::string clip = MakeClip("short.mp4", "color=c=black:", 2);
  const std::string missing = mediaDir_ + "/no-such-logo.png";
  const std::string output = Convert(clip, [&](TlvFilesRecord& record) {
    auto mark = std::make_unique<TWmRec>();
    mark->Kind = TWmRec::wkImage;
    mark->ImageFile = missing;
    mark->EndSec = 10;
    record.WaterMarks.push_back(std::move(mark));
  });
  EXPECT_EQ(window_->lvFIles->List().Row(0).Progress, "Done");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].count(QString::fromStdString(missing)), 1) << messages_[0].toStdString();
  EXPECT_EQ(window_->Run().HookWarnings().size(), 1u);
}

// The same job converted by the window and by tarvex-batch from a saved job list: effects, a
// transparent text mark and a picture mark with transparency give the same pictures.
TEST_F(FrameHookRunTest, TheBatchBurnsInWhatTheWindowBurnsIn) {
  // One colour: the effects change it everywhere and the marks stand out on it.
  const std::string clip = MakeClip("both ways.mp4", "color=c=0x406080:", 2);
  QImage logo(40, 30, QImage::Format_ARGB32);
  logo.fill(QColor(255, 40, 40, 200));
  for (int y = 10; y < 20; ++y)
    for (int x = 10; x < 30; ++x) logo.setPixelColor(x, y, Qt::transparent);
  const std::string logoFile = mediaDir_ + "/logo.png";
  ASSERT_TRUE(logo.save(QString::fromStdString(logoFile), "png"));

  std::vector<TJobListEntry> saved(1);
  const std::string windowOutput = Convert(clip, [&](TlvFilesRecord& record) {
    record.Brightness = 300;
    record.Contrast = 20;
    record.Saturation = 300;
    record.Exposure = 40;
    auto text = std::make_unique<TWmRec>();
    text->Kind = TWmRec::wkText;
    text->Text = "Tarvex";
    text->Font->Name = "DejaVu Sans";
    text->Font->Size = 18;
    text->Font->Color = 0xFFFF00;
    text->TextLeft = 20;
    text->TextTop = 20;
    text->TextWidth = 120;
    text->TextHeight = 40;
    text->TextOpacity = 200;
    text->EndSec = 10;
    auto picture = std::make_unique<TWmRec>();
    picture->Kind = TWmRec::wkImage;
    picture->ImageFile = logoFile;
    picture->ImageLeft = 250;
    picture->ImageTop = 180;
    picture->ImageOpacity = 220;
    picture->EndSec = 10;
    record.WaterMarks.push_back(std::move(text));
    record.WaterMarks.push_back(std::move(picture));
    saved[0].Record.SourceFile = record.SourceFile;
    CopyJobEdits(record, saved[0].Record);
  });
  const std::string list = mediaDir_ + "/one job.tvjobs";
  std::string error;
  ASSERT_TRUE(SaveJobList(list, saved, error)) << error;
  const std::string batchOut = test::TempDir() + "/batch";
  const std::string command = "TARVEX_DATA_DIR='" + dataDir_ + "' '" + TARVEX_TOOLS_DIR +
                              "/tarvex-batch' --format 1 --output '" + batchOut + "' --job-list '" + list +
                              "' >/dev/null";
  ASSERT_EQ(test::RunCommand(command), 0) << command;
  const std::string batchOutput = batchOut + "/" + fs::path(windowOutput).filename().string();
  ASSERT_TRUE(fs::exists(batchOutput)) << batchOutput;

  for (const double seconds : {0.0, 1.0}) {
    const std::vector<uint8_t> a = FrameAt(windowOutput, seconds), b = FrameAt(batchOutput, seconds);
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
    EXPECT_LE(largest, 2) << seconds;
    // The marks are there: the logo's red over the picture, the text's yellow glyphs in its
    // box, where the source has none.
    EXPECT_GT(MeanOf(a, 252, 182, 36, 6).Red, 180) << seconds;
    const auto yellowPixels = [](const std::vector<uint8_t>& rgb) {
      int count = 0;
      for (int y = 20; y < 60; ++y)
        for (int x = 20; x < 140; ++x) {
          const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * kWidth + x) * 3;
          count += p[0] > 200 && p[1] > 200 && p[2] < 90;
        }
      return count;
    };
    EXPECT_GT(yellowPixels(a), 150) << seconds;
    const std::vector<uint8_t> source = FrameAt(clip, seconds);
    EXPECT_EQ(yellowPixels(source), 0) << seconds;
    // The effects: away from the marks the colour is not the source's.
    const TMean before = MeanOf(source, 150, 100, 60, 40), after = MeanOf(a, 150, 100, 60, 40);
    EXPECT_GT(std::abs(after.Blue - before.Blue) + std::abs(after.Red - before.Red), 20) << seconds;
  }
  EXPECT_TRUE(messages_.empty());
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  TApplication app(argc, argv);
  QApplication::setApplicationName("Tarvex Converter");
  TMainThreadPump pump;
  return RUN_ALL_TESTS();
}

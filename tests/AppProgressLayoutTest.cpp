// The progress window keeps its size, and its buttons and switches their places, while the rows of
// the files converting at once come and go; rows beyond the band's room scroll inside it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <map>
#include <string>
#include <vector>

#include "ErrorHandler.h"
#include "ProgressWindow.h"
#include "QtTestSupport.h"

using namespace tarvex;

namespace {

// Where every control outside the rows stands, in the window's coordinates, and the window's size.
std::map<std::string, QRect> Layout(TfrmProgress& window) {
  QApplication::processEvents();
  std::map<std::string, QRect> places;
  places["window"] = QRect(QPoint(), window.size());
  const std::vector<std::pair<std::string, QWidget*>> controls = {
      {"Pause", window.btnPause},    {"Resume", window.btnResume}, {"Cancel", window.btnCancel},
      {"open", window.ckOpen},       {"shut down", window.ckShutDown}, {"total", window.progbarTotal},
      {"file", window.progbarFile},  {"preview", window.imgPreview},   {"rows", window.fileRows},
      {"speed", window.lblSpeed}};
  for (const auto& [name, widget] : controls)
    places[name] = QRect(widget->mapTo(&window, QPoint()), widget->size());
  return places;
}

TEST(ProgressLayoutTest, RowsComingAndGoingMoveNothingElse) {
  TfrmProgress window;
  window.ShowRun();
  window.SetShutDownOffered(true);
  const auto before = Layout(window);
  EXPECT_EQ(before.at("window").width(), TfrmProgress::kWidth);
  EXPECT_GE(before.at("window").height(), TfrmProgress::kHeight);
  // Bands of rows as parallel runs make them: files start, end in another order, start again,
  // and more run than the band shows.
  const std::vector<std::pair<bool, int>> steps = {{true, 0}, {true, 1}, {true, 2}, {false, 1}, {true, 3},
                                                   {true, 4}, {true, 5}, {true, 6}, {false, 0}, {false, 5},
                                                   {false, 2}, {false, 3}, {false, 4}, {false, 6}};
  int most = 0;
  for (const auto& [start, task] : steps) {
    SCOPED_TRACE((start ? "start " : "end ") + std::to_string(task));
    if (start) {
      window.ShowFileRow(task, QString("/videos/a rather long file name of task %1.mp4").arg(task), 10 * task);
    } else {
      window.RemoveFileRow(task);
    }
    most = std::max(most, window.FileRowCount());
    const auto now = Layout(window);
    for (const auto& [name, place] : before) EXPECT_EQ(now.at(name), place) << name;
    // Every row lies inside the band, at its full height, its bar beside its name.
    for (int t = 0; t <= 6; ++t) {
      QProgressBar* bar = window.FileRowBar(t);
      if (bar == nullptr) continue;
      EXPECT_EQ(bar->parentWidget()->height(), TfrmProgress::kFileRowHeight);
      EXPECT_TRUE(window.fileRows->widget()->rect().contains(
          QRect(bar->parentWidget()->mapTo(window.fileRows->widget(), QPoint()), bar->parentWidget()->size())));
      EXPECT_GT(bar->width(), 80);
    }
    if (most == 5 && start && task == 5) {
      // More rows than the band shows: it scrolls instead of growing.
      EXPECT_TRUE(window.fileRows->verticalScrollBar()->isVisible());
      ASSERT_TRUE(window.grab().save(QString::fromStdString(test::ScreenshotFolder() + "/progress-many-rows.png")));
    }
    if (window.FileRowCount() == 2 && !start && task == 1) {
      ASSERT_TRUE(window.grab().save(QString::fromStdString(test::ScreenshotFolder() + "/progress-two-rows.png")));
    }
  }
  EXPECT_EQ(most, 6);
  EXPECT_EQ(window.FileRowCount(), 0);
  window.CloseAtEnd();
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  TApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

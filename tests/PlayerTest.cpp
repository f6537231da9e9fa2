// The player component through its public API: opening (values handed to OnFileOpen, failure
// texts), the state sequence, pictures reaching the picture sink, snapshots and the hook.
// Pictures go to a picture sink (no X needed) and sound to SDL's dummy driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "MediaLogger.h"
#include "Player.h"
#include "PlayerTestSupport.h"

namespace tarvex {
namespace {

using test::WaitUntil;

using PlayerTest = test::TPlayerFixture;

TEST_F(PlayerTest, OpenReportsDurationAndFrameSizeThenPlays) {
  ASSERT_TRUE(player_.Open(test::VideoClip(), 0)) << player_.LastErrMsg();
  EXPECT_NEAR(events_.Duration, 2000000, 100000);
  EXPECT_EQ(events_.FrameWidth, 160);
  EXPECT_EQ(events_.FrameHeight, 120);
  ASSERT_TRUE(WaitUntil([&] { return sink_.Count() >= 10; }, 5000)) << sink_.Count();
  EXPECT_EQ(sink_.Width, 160);
  EXPECT_EQ(sink_.Height, 120);
  EXPECT_EQ(sink_.Rect, (TDisplayRect{0, 0, 160, 120}));
  EXPECT_TRUE(events_.Saw(psPlay));
  EXPECT_FALSE(player_.Paused());
  // A stop is honoured within a few of the threads' 10 ms to 100 ms wait slices.
  const auto start = std::chrono::steady_clock::now();
  player_.Stop(true);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LT(took.count(), 300);
  std::printf("stop took %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_TRUE(player_.Paused());
}

TEST_F(PlayerTest, AudioOnlyFileReportsNoFrameSizeEndsAndShowsWaveform) {
  ASSERT_TRUE(player_.Open(test::AudioClip(), 0)) << player_.LastErrMsg();
  EXPECT_EQ(events_.FrameWidth, -1);
  EXPECT_EQ(events_.FrameHeight, -1);
  EXPECT_NEAR(events_.Duration, 1500000, 100000);
  ASSERT_TRUE(WaitUntil([&] { return events_.Saw(psEnd); }, 6000));
  // The waveform: white lines on black over the 640 x 480 default surface.
  ASSERT_GT(sink_.Count(), 0);
  EXPECT_EQ(sink_.Width, 640);
  EXPECT_EQ(sink_.Height, 480);
  int white = 0;
  {
    std::lock_guard guard(sink_.Lock);
    for (size_t i = 0; i + 2 < sink_.Pixels.size(); i += 3)
      if (sink_.Pixels[i] > 200 && sink_.Pixels[i + 1] > 200 && sink_.Pixels[i + 2] > 200) ++white;
  }
  EXPECT_GT(white, 640);
}

TEST_F(PlayerTest, StatesFollowPausePlayStepEndAndStop) {
  ASSERT_TRUE(player_.Open(test::VideoClip(), 0)) << player_.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return events_.Saw(psPlay) && sink_.Count() > 2; }, 5000));
  player_.Pause();
  EXPECT_TRUE(player_.Paused());
  ASSERT_TRUE(WaitUntil([&] { return events_.Saw(psPause); }, 2000));
  player_.Resume();
  EXPECT_FALSE(player_.Paused());
  ASSERT_TRUE(WaitUntil([&] { return events_.Saw(psResume); }, 2000));
  player_.StepToNextFrame();
  ASSERT_TRUE(WaitUntil([&] { return events_.Saw(psStep); }, 2000));
  // The step pauses the playback again after the next picture.
  ASSERT_TRUE(WaitUntil([&] { return player_.Paused(); }, 2000));
  player_.Resume();
  ASSERT_TRUE(WaitUntil([&] { return events_.Saw(psEnd); }, 6000));
  player_.Stop(true);
  ASSERT_TRUE(WaitUntil([&] { return events_.Saw(psStop); }, 2000));
  const std::vector<TPlayState> expected = {psPlay, psPause, psResume, psStep, psResume, psEnd, psStop};
  std::vector<TPlayState> seen;
  {
    std::lock_guard guard(events_.Lock);
    for (TPlayState s : events_.States)
      if (seen.empty() || seen.back() != s) seen.push_back(s);
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(PlayerTest, OpenWhilePlayingStopsTheOldFileFirst) {
  ASSERT_TRUE(player_.Open(test::VideoClip(), 0)) << player_.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return events_.Saw(psPlay); }, 3000));
  ASSERT_TRUE(player_.Open(test::AudioClip(), 0)) << player_.LastErrMsg();
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto log = events_.Snapshot();
        return log.size() >= 5 && log.back() == "state0";
      },
      3000));
  const std::vector<std::string> expected = {"open", "state0", "state4", "open", "state0"};
  EXPECT_EQ(events_.Snapshot(), expected);
  EXPECT_EQ(events_.FrameWidth, -1);
}

TEST_F(PlayerTest, OpenFailuresGiveTheirTexts) {
  const std::string missing = test::TempDir() + "/missing.mkv";
  const std::string subtitlesOnly = test::TempDir() + "/only.srt";
  ASSERT_EQ(
      test::RunCommand("printf '1\\n00:00:00,000 --> 00:00:01,000\\nHello\\n\\n' > '" + subtitlesOnly + "'"),
      0);
  player_.SetDisableAudio(false);
  struct Case {
    std::string File;
    std::string Text;
  };
  const Case cases[] = {
      {missing, missing + ": No such file or directory"},
      {subtitlesOnly, subtitlesOnly + ": could not open codecs, no stream to play."},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(player_.Open(c.File, 0)) << c.File;
    EXPECT_EQ(player_.LastErrMsg(), c.Text);
  }
  // Nothing was raised for the failed opens.
  test::Pause(100);
  EXPECT_TRUE(events_.Snapshot().empty());
}

// A file that opens but from which not one picture and not one sound can be decoded: the
// playback ends by itself (psPlay, then psStop without psEnd) and fails with the text of a file
// that cannot be played, logged as an error. Anything decoded makes it play to its end; the next
// Open starts without the old failure.
TEST_F(PlayerTest, FileWithNothingDecodableEndsTheSessionAsFailed) {
  std::mutex logLock;
  std::vector<std::pair<TLogLevel, std::string>> logged;
  MediaLogger().OnLog = [&](TMediaComponent*, uint32_t, TLogLevel level, const std::string& msg) {
    std::lock_guard guard(logLock);
    logged.emplace_back(level, msg);
  };
  // The handler goes however the test leaves, before the lines it records.
  struct TLogDetach {
    ~TLogDetach() { MediaLogger().OnLog = nullptr; }
  } detach;
  const struct {
    const char* what;
    std::string file;
    bool disableAudio;
    bool fails;
  } cases[] = {
      {"AV1 cut inside its first picture", test::Av1CutInFirstPicture(), false, true},
      {"AV1 and Opus cut before the first packet", test::Av1HeadersOnly(), false, true},
      {"only the sound decodes, sound off", test::Av1SoundOnlyDecodable(), true, true},
      {"only the sound decodes", test::Av1SoundOnlyDecodable(), false, false},
      {"the whole AV1 clip", test::Av1Clip(false), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard guard(events_.Lock);
      events_.States.clear();
    }
    {
      std::lock_guard guard(logLock);
      logged.clear();
    }
    player_.SetDisableAudio(c.disableAudio);
    ASSERT_TRUE(player_.Open(c.file, 0)) << player_.LastErrMsg();
    EXPECT_FALSE(player_.PlaybackFailed());
    const std::string text = c.file + ": could not open codecs, no stream to play.";
    if (c.fails) {
      ASSERT_TRUE(WaitUntil([&] { return events_.Saw(psStop); }, 10000));
      EXPECT_TRUE(player_.PlaybackFailed());
      EXPECT_EQ(player_.LastErrMsg(), text);
      EXPECT_EQ(player_.Stats().Shown, 0);
      std::lock_guard guard(logLock);
      EXPECT_EQ(std::count(logged.begin(), logged.end(), std::make_pair(llError, text)), 1);
      EXPECT_EQ(std::count_if(logged.begin(), logged.end(), [&](const auto& line) { return line.second == text; }), 1);
    } else {
      ASSERT_TRUE(WaitUntil([&] { return events_.Saw(psEnd); }, 10000));
      player_.Stop(true);
      ASSERT_TRUE(WaitUntil([&] { return events_.Saw(psStop); }, 2000));
      EXPECT_FALSE(player_.PlaybackFailed());
      std::lock_guard guard(logLock);
      EXPECT_EQ(std::count_if(logged.begin(), logged.end(), [&](const auto& line) { return line.second == text; }), 0);
    }
    std::vector<TPlayState> seen;
    {
      std::lock_guard guard(events_.Lock);
      for (TPlayState s : events_.States)
        if (seen.empty() || seen.back() != s) seen.push_back(s);
    }
    const std::vector<TPlayState> expected =
        c.fails ? std::vector<TPlayState>{psPlay, psStop} : std::vector<TPlayState>{psPlay, psEnd, psStop};
    EXPECT_EQ(seen, expected);
  }
  player_.Stop(true);
}

// A file with one picture or a few, the picture stream alone: when the end is reported every
// picture the decoder gave has had its turn and the last one is on show (also for the queue a
// paused preview then shows). The counts are taken as the end arrives. Each file is played
// several times: the end used to win the race against the last pictures' refresh in some runs.
TEST_F(PlayerTest, ShortFileEndsAfterItsLastPictureIsShown) {
  struct TAtEnd {
    std::mutex Lock;
    int Ends = 0;
    long long Shown = -1, Dropped = -1;
    int SinkPictures = -1;
  } atEnd;
  const TPlayStateEvent recorder = player_.OnState;
  player_.OnState = [&](void* sender, TPlayState state) {
    if (state == psEnd) {
      const TCustomPlayer::TStats stats = player_.Stats();
      std::lock_guard guard(atEnd.Lock);
      if (atEnd.Ends++ == 0) {
        atEnd.Shown = stats.Shown;
        atEnd.Dropped = stats.Dropped;
        atEnd.SinkPictures = sink_.Count();
      }
    }
    recorder(sender, state);
  };
  player_.SetDisableAudio(true);
  for (const int count : {1, 5}) {
    SCOPED_TRACE(std::to_string(count) + " pictures");
    const std::string file = test::FewPictures(count, false);
    const test::TDecodedPictures pictures = test::DecodedPictures(file);
    ASSERT_EQ(pictures.Count, count);
    for (int run = 0; run < 8; ++run) {
      SCOPED_TRACE("run " + std::to_string(run + 1));
      {
        std::lock_guard guard(atEnd.Lock);
        atEnd.Ends = 0;
        atEnd.Shown = atEnd.Dropped = -1;
        atEnd.SinkPictures = -1;
      }
      const int sinkBefore = sink_.Count();
      ASSERT_TRUE(player_.Open(file, 0)) << player_.LastErrMsg();
      ASSERT_TRUE(WaitUntil([&] { return events_.Saw(psEnd); }, 5000));
      int64_t pts = -1;
      player_.CurrentFrameEx(pts);
      {
        std::lock_guard guard(atEnd.Lock);
        EXPECT_GE(atEnd.Shown, 1);
        EXPECT_EQ(atEnd.Shown + atEnd.Dropped, count);
        if (count == 1) {
          EXPECT_EQ(atEnd.Shown, 1);
        }
        EXPECT_GE(atEnd.SinkPictures - sinkBefore, atEnd.Shown);
      }
      EXPECT_EQ(pts, pictures.LastUs);
      player_.Stop(true);
      ASSERT_TRUE(WaitUntil([&] { return events_.Saw(psStop); }, 2000));
      std::lock_guard guard(events_.Lock);
      events_.States.clear();
    }
  }
}

TEST_F(PlayerTest, OpenWithoutLibrariesFails) {
  MediaLoader().Unload(lkSDL);
  const bool opened = player_.Open(test::VideoClip(), 0);
  const std::string text = player_.LastErrMsg();
  ASSERT_TRUE(MediaLoader().Load(lkSDL));
  EXPECT_FALSE(opened);
  EXPECT_EQ(text, "libav or libsdl not loaded.");
  EXPECT_TRUE(events_.Snapshot().empty());
}

TEST_F(PlayerTest, PicturesFollowTheSoundToTheEnd) {
  ASSERT_TRUE(player_.Open(test::VideoClip(), 0)) << player_.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return events_.Saw(psEnd); }, 6000));
  const TCustomPlayer::TStats stats = player_.Stats();
  // 50 pictures in 2 s at 25 fps; each shown when the sound reaches its time.
  EXPECT_GE(stats.Shown, 45) << stats.Dropped;
  EXPECT_LE(stats.Dropped, 5);
  EXPECT_GE(stats.PlayedSeconds, 1.9);
  EXPECT_LT(stats.MaxAVDifferenceMs, 60);
  std::printf("shown %lld dropped %lld played %.3f s max A/V %.1f ms\n", static_cast<long long>(stats.Shown),
              static_cast<long long>(stats.Dropped), stats.PlayedSeconds, stats.MaxAVDifferenceMs);
}

TEST_F(PlayerTest, PausedStartShowsTheFirstPictureAndWaits) {
  ASSERT_TRUE(player_.Open(test::VideoClip(), 0, true)) << player_.LastErrMsg();
  EXPECT_TRUE(player_.Paused());
  ASSERT_TRUE(WaitUntil([&] { return events_.Saw(psPause); }, 3000));
  test::Pause(300);
  EXPECT_TRUE(player_.Paused());
  EXPECT_EQ(sink_.Count(), 1);
  int64_t pts = -1;
  player_.CurrentFrameEx(pts);
  // The first picture (the file starts with the sound, a few milliseconds earlier).
  EXPECT_GE(pts, 0);
  EXPECT_LT(pts, 40000);
}

TEST_F(PlayerTest, TwoPlayersPlayAtOnceAndStopIndependently) {
  test::TSinkRecorder otherSink;
  test::TEventRecorder otherEvents;
  TZOZizavo other;
  other.SetPictureSink(otherSink.Sink());
  otherEvents.Attach(other);
  ASSERT_TRUE(player_.Open(test::VideoClip(), 0)) << player_.LastErrMsg();
  ASSERT_TRUE(other.Open(test::VideoClip(), 0)) << other.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return sink_.Count() >= 5 && otherSink.Count() >= 5; }, 5000));
  player_.Stop(true);
  ASSERT_TRUE(WaitUntil([&] { return events_.Saw(psStop); }, 2000));
  // The other player keeps its own events, its sound device and its pictures to the end.
  const int shownBefore = otherSink.Count();
  ASSERT_TRUE(WaitUntil([&] { return otherEvents.Saw(psEnd); }, 5000));
  EXPECT_GT(otherSink.Count(), shownBefore + 10);
  EXPECT_FALSE(otherEvents.Saw(psStop));
  {
    std::lock_guard guard(otherEvents.Lock);
    EXPECT_GT(otherEvents.LastPosition, 1500000);
  }
  other.Stop(true);
  EXPECT_TRUE(WaitUntil([&] { return otherEvents.Saw(psStop); }, 2000));
}

TEST_F(PlayerTest, PlaysIntoAnSdlWindowOfItsOwn) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test runs under Xvfb)";
  player_.SetPictureSink(nullptr);
  ASSERT_TRUE(player_.Open(test::VideoClip(), 0)) << player_.LastErrMsg();
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard guard(events_.Lock);
        return events_.LastPosition > 500000;
      },
      5000));
  // Pictures keep coming (a slow machine or a sanitizer build drops some at the start).
  EXPECT_TRUE(WaitUntil([&] { return player_.Stats().Shown > 5; }, 5000)) << player_.Stats().Shown;
  player_.Stop(true);
  EXPECT_TRUE(WaitUntil([&] { return events_.Saw(psStop); }, 2000));
}

}  // namespace
}  // namespace tarvex

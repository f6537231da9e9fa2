// Bitmap subtitles in the player. The ffmpeg tool cannot turn text into bitmap subtitles, so the
// clips are written here: a grey picture whose brightness counts the frames (with a tone) copied
// from a clip the tool made, plus a DVD subtitle stream encoded through the libraries from
// hand-made bitmaps. Each picture the player shows tells its own frame number, so every picture
// can be checked against the subtitle due at its time, whatever the player dropped or sought.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "Bindings.h"
#include "MediaIO.h"
#include "MediaResources.h"
#include "Player.h"
#include "PlayerTestSupport.h"

namespace tarvex {
namespace {

constexpr int kWidth = 320, kHeight = 240;
constexpr double kFrameSeconds = 0.04;  // 25 fps
// The grey of frame N is luma 16 + 4 N; shown as RGB that is 4 N * 255 / 219 per step.
constexpr double kGreyPerFrame = 4.0 * 255.0 / 219.0;

// One subtitle: shown from Start to End (seconds), an opaque block of colour at (X, Y).
struct TSubtitleEvent {
  double Start, End;
  int X, Y, W, H;
  uint32_t Argb;
};

constexpr uint32_t kGreen = 0xff00ff00;

// An AVSubtitle with one bitmap rectangle (index 1 = the colour, index 0 = transparent), built
// with the library's allocator so avsubtitle_free releases it.
class TBitmapSubtitle {
 public:
  explicit TBitmapSubtitle(const TSubtitleEvent& e) {
    sub_.format = 0;
    sub_.start_display_time = 0;
    sub_.end_display_time = static_cast<uint32_t>(std::lround((e.End - e.Start) * 1000));
    sub_.rects = static_cast<AVSubtitleRect**>(lib::avutil.av_mallocz(sizeof(AVSubtitleRect*)));
    if (!sub_.rects) throw std::runtime_error("out of memory");
    auto* rect = static_cast<AVSubtitleRect*>(lib::avutil.av_mallocz(sizeof(AVSubtitleRect)));
    if (!rect) throw std::runtime_error("out of memory");
    sub_.rects[0] = rect;
    sub_.num_rects = 1;
    rect->type = SUBTITLE_BITMAP;
    rect->x = e.X;
    rect->y = e.Y;
    rect->w = e.W;
    rect->h = e.H;
    rect->nb_colors = 4;
    rect->linesize[0] = e.W;
    rect->data[0] = static_cast<uint8_t*>(lib::avutil.av_malloc(static_cast<size_t>(e.W) * e.H));
    rect->data[1] = static_cast<uint8_t*>(lib::avutil.av_mallocz(AVPALETTE_SIZE));
    if (!rect->data[0] || !rect->data[1]) throw std::runtime_error("out of memory");
    std::memset(rect->data[0], 1, static_cast<size_t>(e.W) * e.H);
    reinterpret_cast<uint32_t*>(rect->data[1])[1] = e.Argb;
  }
  ~TBitmapSubtitle() { lib::avcodec.avsubtitle_free(&sub_); }
  TBitmapSubtitle(const TBitmapSubtitle&) = delete;
  TBitmapSubtitle& operator=(const TBitmapSubtitle&) = delete;
  const AVSubtitle* Get() const { return &sub_; }

 private:
  AVSubtitle sub_{};
};

// 2 s of grey counting frames (320x240, 25 fps) with a tone, made by the ffmpeg tool.
std::string GreyRampClip() {
  return test::TClips::Get("grey-ramp.mkv",
                           "-f lavfi -i nullsrc=s=320x240:r=25:d=2,geq=lum='16+4*N':cb=128:cr=128 "
                           "-f lavfi -i sine=frequency=440:duration=2 -c:v mpeg4 -q:v 2 -c:a mp2 -b:a 128k");
}

// Writes GreyRampClip's streams copied plus a DVD subtitle stream holding the events into an MKV.
// Returns an empty string (after failing the test) when something cannot be written.
std::string WriteSubtitledClip(const std::string& name, const std::vector<TSubtitleEvent>& events) {
  const std::string path = test::TempDir() + "/" + name;
  AVFormatContext* rawIn = nullptr;
  if (OpenInputContainer(&rawIn, GreyRampClip(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << GreyRampClip();
    return {};
  }
  TInputContainer in(rawIn);
  if (lib::avformat.avformat_find_stream_info(in.get(), nullptr) < 0) {
    ADD_FAILURE() << "no stream info";
    return {};
  }
  AVFormatContext* rawOut = nullptr;
  lib::avformat.avformat_alloc_output_context2(&rawOut, nullptr, "matroska", path.c_str());
  TOutputContainer out(rawOut);
  if (!out) {
    ADD_FAILURE() << "no matroska muxer";
    return {};
  }
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    AVStream* st = lib::avformat.avformat_new_stream(out.get(), nullptr);
    if (!st || lib::avcodec.avcodec_parameters_copy(st->codecpar, in->streams[i]->codecpar) < 0) {
      ADD_FAILURE() << "cannot copy stream " << i;
      return {};
    }
    st->codecpar->codec_tag = 0;
    st->time_base = in->streams[i]->time_base;
  }

  const AVCodec* codec = lib::avcodec.avcodec_find_encoder_by_name("dvdsub");
  TCodecContext enc(codec ? lib::avcodec.avcodec_alloc_context3(codec) : nullptr);
  if (!enc) {
    ADD_FAILURE() << "no dvdsub encoder";
    return {};
  }
  enc->time_base = AVRational{1, 1000};
  enc->width = kWidth;
  enc->height = kHeight;
  AVStream* subSt = lib::avformat.avformat_new_stream(out.get(), nullptr);
  if (lib::avcodec.avcodec_open2(enc.get(), codec, nullptr) < 0 || !subSt ||
      lib::avcodec.avcodec_parameters_from_context(subSt->codecpar, enc.get()) < 0) {
    ADD_FAILURE() << "cannot open the dvdsub encoder";
    return {};
  }
  subSt->time_base = enc->time_base;

  if (OpenIOContext(&out->pb, path, AVIO_FLAG_WRITE) < 0 ||
      lib::avformat.avformat_write_header(out.get(), nullptr) < 0) {
    ADD_FAILURE() << "cannot start " << path;
    return {};
  }

  // Subtitle packets first: the interleaving writer puts every packet in time order.
  std::vector<uint8_t> buffer(1 << 16);
  for (const TSubtitleEvent& e : events) {
    TBitmapSubtitle sub(e);
    const int size = lib::avcodec.avcodec_encode_subtitle(enc.get(), buffer.data(),
                                                          static_cast<int>(buffer.size()), sub.Get());
    TPacket pkt = MakePacket();
    if (size <= 0 || lib::avcodec.av_new_packet(pkt.get(), size) < 0) {
      ADD_FAILURE() << "cannot encode the subtitle at " << e.Start;
      return {};
    }
    std::memcpy(pkt->data, buffer.data(), static_cast<size_t>(size));
    pkt->pts = pkt->dts = std::llround(e.Start * 1000);
    pkt->duration = std::llround((e.End - e.Start) * 1000);
    pkt->stream_index = subSt->index;
    lib::avcodec.av_packet_rescale_ts(pkt.get(), AVRational{1, 1000}, subSt->time_base);
    if (lib::avformat.av_interleaved_write_frame(out.get(), pkt.get()) < 0) {
      ADD_FAILURE() << "cannot write the subtitle at " << e.Start;
      return {};
    }
  }
  TPacket pkt = MakePacket();
  while (lib::avformat.av_read_frame(in.get(), pkt.get()) >= 0) {
    const int index = pkt->stream_index;
    lib::avcodec.av_packet_rescale_ts(pkt.get(), in->streams[index]->time_base,
                                      out->streams[index]->time_base);
    pkt->pos = -1;
    if (lib::avformat.av_interleaved_write_frame(out.get(), pkt.get()) < 0) {
      ADD_FAILURE() << "cannot copy a packet of stream " << index;
      return {};
    }
  }
  if (lib::avformat.av_write_trailer(out.get()) < 0) {
    ADD_FAILURE() << "cannot finish " << path;
    return {};
  }
  return path;
}

// Lines of ffprobe's compact output for the given entries.
std::string Probe(const std::string& file, const std::string& args) {
  std::string output;
  test::RunCommand("ffprobe -v error " + args + " -of csv=p=0 '" + file + "'", &output);
  return output;
}

bool IsGreen(const uint8_t* bgr) {
  return bgr[1] > 180 && bgr[0] < 90 && bgr[2] < 90;
}

// How much greener than grey a pixel is: about 0 on the picture, 255 under an opaque green block.
int Tint(const uint8_t* bgr) {
  return bgr[1] - (bgr[0] + bgr[2]) / 2;
}

constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3;

// Every picture of the clip with its subtitles overlaid by the ffmpeg tool, as BGR (made once).
const std::string& ToolOverlay(const std::string& path) {
  static std::mutex lock;
  static std::map<std::string, std::string> made;
  std::lock_guard guard(lock);
  std::string& raw = made[path];
  if (raw.empty())
    test::RunCommand("ffmpeg -nostdin -loglevel error -i '" + path +
                         "' -filter_complex '[0:v][0:s]overlay' -f rawvideo -pix_fmt bgr24 -",
                     &raw);
  return raw;
}

// The tool's overlaid pixel at (x, y) of a frame; null past the end.
const uint8_t* ToolPixel(const std::string& path, int frame, int x, int y) {
  const std::string& raw = ToolOverlay(path);
  const size_t at = static_cast<size_t>(frame) * kFrameBytes + (static_cast<size_t>(y) * kWidth + x) * 3;
  return frame >= 0 && at + 3 <= raw.size() ? reinterpret_cast<const uint8_t*>(raw.data()) + at : nullptr;
}

// The subtitled clip checked with the ffmpeg tools: one dvd_subtitle stream with a packet per
// event, and the tool's own overlay of it shows each block while it is due.
std::string CheckedClip(const std::string& name, const std::vector<TSubtitleEvent>& events) {
  const std::string path = WriteSubtitledClip(name, events);
  if (path.empty()) return path;
  EXPECT_EQ(Probe(path, "-show_entries stream=codec_type,codec_name"),
            "mpeg4,video\nmp2,audio\ndvd_subtitle,subtitle\n");
  std::string packets = Probe(path, "-select_streams s -show_entries packet=pts_time");
  EXPECT_EQ(std::count(packets.begin(), packets.end(), '\n'), static_cast<long>(events.size())) << packets;
  EXPECT_GE(ToolOverlay(path).size(), 45 * kFrameBytes);
  for (const TSubtitleEvent& e : events) {
    const int cx = e.X + e.W / 2, cy = e.Y + e.H / 2;
    const uint8_t* during =
        ToolPixel(path, static_cast<int>(std::lround((e.Start + e.End) / 2 / kFrameSeconds)), cx, cy);
    const uint8_t* before =
        ToolPixel(path, static_cast<int>(std::lround((e.Start - 0.1) / kFrameSeconds)), cx, cy);
    if (!during || !before) {
      ADD_FAILURE() << "the tool's overlay is too short";
      break;
    }
    EXPECT_GT(Tint(during), 60) << "the tool shows no block at " << e.Start;
    EXPECT_LT(Tint(before), 15) << "the tool shows the block before " << e.Start;
  }
  return path;
}

// One subtitle, 64x32 of green at (96, 64), due from 0.5 s to 1.5 s.
const std::vector<TSubtitleEvent>& SingleEvent() {
  static const std::vector<TSubtitleEvent> events = {{0.5, 1.5, 96, 64, 64, 32, kGreen}};
  return events;
}

// Eight subtitles of 0.2 s each from 0.2 s on, each 32x32 further right along y = 160.
const std::vector<TSubtitleEvent>& EightEvents() {
  static const std::vector<TSubtitleEvent> events = [] {
    std::vector<TSubtitleEvent> list;
    for (int i = 0; i < 8; ++i)
      list.push_back({0.2 + 0.2 * i, 0.4 + 0.2 * i, 16 + 36 * i, 160, 32, 32, kGreen});
    return list;
  }();
  return events;
}

std::string SingleSubtitleClip() {
  static const std::string path = CheckedClip("single-subtitle.mkv", SingleEvent());
  return path;
}

std::string EightSubtitlesClip() {
  static const std::string path = CheckedClip("eight-subtitles.mkv", EightEvents());
  return path;
}

// The single subtitle in half-transparent green (DVD subtitles keep 4 bits of alpha: 0x88 stays).
const std::vector<TSubtitleEvent>& TranslucentEvent() {
  static const std::vector<TSubtitleEvent> events = {{0.5, 1.5, 96, 64, 64, 32, 0x8800ff00}};
  return events;
}

std::string TranslucentSubtitleClip() {
  static const std::string path = CheckedClip("translucent-subtitle.mkv", TranslucentEvent());
  return path;
}

// What one shown picture held: its frame number (from the grey) and which probe points were green.
struct TShot {
  int Frame = -1;
  std::vector<bool> Green;
  std::vector<std::array<int, 3>> Bgr;
  TDisplayRect Rect;
  int Width = 0, Height = 0;
};

struct TProbePoint {
  int X, Y;
};

// A picture sink recording a shot of every picture shown.
class TShotRecorder {
 public:
  explicit TShotRecorder(std::vector<TProbePoint> points) : points_(std::move(points)) {}

  TPictureSink Sink() {
    return [this](const TBitmap& surface, const TDisplayRect& rect) {
      TShot shot;
      shot.Rect = rect;
      shot.Width = surface.Width();
      shot.Height = surface.Height();
      if (surface.Width() >= kWidth && surface.Height() >= kHeight) {
        shot.Frame = static_cast<int>(std::lround(surface.ScanLine(4)[4 * 3 + 1] / kGreyPerFrame));
        for (const TProbePoint& p : points_) {
          const uint8_t* bgr = surface.ScanLine(p.Y) + p.X * 3;
          shot.Green.push_back(IsGreen(bgr));
          shot.Bgr.push_back({bgr[0], bgr[1], bgr[2]});
        }
      }
      std::lock_guard guard(lock_);
      shots_.push_back(std::move(shot));
    };
  }
  std::vector<TShot> Shots() {
    std::lock_guard guard(lock_);
    return shots_;
  }
  size_t Count() {
    std::lock_guard guard(lock_);
    return shots_.size();
  }
  bool Any(const std::function<bool(const TShot&)>& pred) {
    std::lock_guard guard(lock_);
    for (const TShot& s : shots_)
      if (pred(s)) return true;
    return false;
  }

 private:
  const std::vector<TProbePoint> points_;
  std::mutex lock_;
  std::vector<TShot> shots_;
};

// Probe points of an event: its centre, two inside corners, and points just left and right of it.
std::vector<TProbePoint> PointsOf(const TSubtitleEvent& e) {
  return {{e.X + e.W / 2, e.Y + e.H / 2},
          {e.X + 1, e.Y + 1},
          {e.X + e.W - 2, e.Y + e.H - 2},
          {e.X - 3, e.Y + e.H / 2},
          {e.X + e.W + 2, e.Y + e.H / 2}};
}
constexpr int kPointsPerEvent = 5;
constexpr int kInsidePoints = 3;

// The time of each picture of the subtitled clips (the copied video stream; the muxers may shift
// it a little from frame number x 40 ms).
const std::vector<double>& FrameTimes() {
  static const std::vector<double> times = [] {
    std::vector<double> list;
    std::istringstream lines(Probe(SingleSubtitleClip(), "-select_streams v -show_entries packet=pts_time"));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) list.push_back(std::stod(line));
    std::sort(list.begin(), list.end());
    return list;
  }();
  return times;
}

// Whether the event is due at the frame: 1 due, 0 not due, -1 within 15 ms of its start or end
// (either is accepted there: DVD subtitles keep their times in steps of 1024/90000 s). Pictures
// are judged by their own time, so no slack for the playing clock is needed.
int DueAt(const TSubtitleEvent& e, int frame) {
  const std::vector<double>& times = FrameTimes();
  if (frame < 0 || frame >= static_cast<int>(times.size())) {
    ADD_FAILURE() << "no frame " << frame;
    return -1;
  }
  const double pts = times[static_cast<size_t>(frame)];
  const double margin = 0.015;
  if (std::fabs(pts - e.Start) < margin || std::fabs(pts - e.End) < margin) return -1;
  return pts > e.Start && pts < e.End ? 1 : 0;
}

std::vector<TProbePoint> AllPoints(const std::vector<TSubtitleEvent>& events) {
  std::vector<TProbePoint> points;
  for (const TSubtitleEvent& e : events)
    for (const TProbePoint& p : PointsOf(e)) points.push_back(p);
  return points;
}

// Checks every shot against the events: each block shows exactly while due, covers its place and
// stays inside it (the blocks are 4 pixels apart, so no point outside one lies in another). Returns how many
// shots had some event due and how many had none due.
// mayMiss(shot index, event index) excuses a due event that is missing from a shot.
std::pair<int, int> CheckShots(const std::vector<TShot>& shots, const std::vector<TSubtitleEvent>& events,
                               const std::function<bool(size_t, size_t)>& mayMiss = nullptr) {
  int withDue = 0, withoutDue = 0;
  for (size_t s = 0; s < shots.size(); ++s) {
    const TShot& shot = shots[s];
    if (shot.Frame < 0) continue;
    bool anyDue = false, allClear = true;
    for (size_t i = 0; i < events.size(); ++i) {
      const int due = DueAt(events[i], shot.Frame);
      if (due != 0) allClear = false;
      anyDue = anyDue || due == 1;
      for (int k = 0; k < kPointsPerEvent; ++k) {
        const bool green = shot.Green[i * kPointsPerEvent + k];
        if (k >= kInsidePoints) {
          EXPECT_FALSE(green) << "frame " << shot.Frame << ": colour outside event " << i << " at point "
                              << k;
        } else if (due == 1) {
          if (mayMiss && mayMiss(s, i) && !green) continue;
          EXPECT_TRUE(green) << "frame " << shot.Frame << ": event " << i << " due but point " << k
                             << " not shown";
        } else if (due == 0) {
          EXPECT_FALSE(green) << "frame " << shot.Frame << ": event " << i << " not due but point " << k
                              << " shown";
        }
      }
    }
    withDue += anyDue;
    withoutDue += allClear;
  }
  return {withDue, withoutDue};
}

std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

bool SubtitleThreadRunning() {
  for (const std::string& name : ThreadNames())
    if (name == "tarvex-subtitle") return true;
  return false;
}

// A player drawing at the picture's own size into a shot recorder, sound to the dummy driver.
class PlayerSubtitleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    test::LoadPlayerLibraries();
  }
  void Start(const std::vector<TSubtitleEvent>& events, const std::string& clip, bool pausedStart = false) {
    recorders_.push_back(std::make_unique<TShotRecorder>(AllPoints(events)));
    shots_ = recorders_.back().get();
    player_.SetPictureSink(shots_->Sink());
    player_.SetScreenWidth(kWidth);
    player_.SetScreenHeight(kHeight);
    ASSERT_FALSE(clip.empty());
    ASSERT_TRUE(player_.Open(clip, 0, pausedStart)) << player_.LastErrMsg();
  }
  // Handlers are set once: the threads of a stopped playback may still read them.
  void SetUp() override { events_.Attach(player_); }
  void TearDown() override { player_.Stop(true); }

  bool WaitForShot(const std::function<bool(const TShot&)>& pred, int ms) {
    return test::WaitUntil([&] { return shots_->Any(pred); }, ms);
  }

  // The recorders outlive the player: its threads (a stopped playback's too) may still deliver
  // while it is destroyed. shots_ is the recorder of the current file.
  std::vector<std::unique_ptr<TShotRecorder>> recorders_;
  TShotRecorder* shots_ = nullptr;
  test::TEventRecorder events_;
  TZOZizavo player_;
};

TEST_F(PlayerSubtitleTest, BlockShowsAtItsPlaceOnlyWhileDue) {
  Start(SingleEvent(), SingleSubtitleClip());
  ASSERT_TRUE(test::WaitUntil([&] { return events_.Saw(psEnd); }, 8000));
  player_.Stop(true);
  const std::vector<TShot> shots = shots_->Shots();
  ASSERT_FALSE(shots.empty());
  EXPECT_EQ(shots.back().Width, kWidth);
  EXPECT_EQ(shots.back().Height, kHeight);
  EXPECT_EQ(shots.back().Rect.Width, kWidth);
  EXPECT_EQ(shots.back().Rect.Height, kHeight);
  const auto [withDue, withoutDue] = CheckShots(shots, SingleEvent());
  EXPECT_GE(withDue, 10) << "pictures seen while the subtitle was due";
  EXPECT_GE(withoutDue, 10) << "pictures seen while it was not";
  // Both sides of the subtitle's time were seen: before it and after it.
  EXPECT_TRUE(shots_->Any([](const TShot& s) { return s.Frame >= 0 && s.Frame <= 10; }));
  EXPECT_TRUE(shots_->Any([](const TShot& s) { return s.Frame >= 40; }));
}

TEST_F(PlayerSubtitleTest, QueuedSubtitlesShowOneAfterAnother) {
  Start(EightEvents(), EightSubtitlesClip());
  ASSERT_TRUE(test::WaitUntil([&] { return events_.Saw(psEnd); }, 8000));
  player_.Stop(true);
  const std::vector<TShot> shots = shots_->Shots();
  const auto [withDue, withoutDue] = CheckShots(shots, EightEvents());
  EXPECT_GE(withDue, 12);
  EXPECT_GE(withoutDue, 3);
  // Every one of the eight was seen while due.
  for (size_t i = 0; i < EightEvents().size(); ++i) {
    EXPECT_TRUE(shots_->Any([&](const TShot& s) {
      return s.Frame >= 0 && DueAt(EightEvents()[i], s.Frame) == 1 && s.Green[i * kPointsPerEvent];
    })) << "event "
        << i;
  }
}

void ExpectNearTool(const std::array<int, 3>& bgr, const uint8_t* tool, int tolerance,
                    const std::string& what) {
  ASSERT_NE(tool, nullptr) << what;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(bgr[c], tool[c], tolerance) << what << " channel " << c;
}

TEST_F(PlayerSubtitleTest, TranslucentBlockBlendsLikeTheTool) {
  const TSubtitleEvent& e = TranslucentEvent()[0];
  Start(TranslucentEvent(), TranslucentSubtitleClip());
  ASSERT_TRUE(test::WaitUntil([&] { return events_.Saw(psEnd); }, 8000));
  player_.Stop(true);
  int compared = 0;
  for (const TShot& shot : shots_->Shots()) {
    if (shot.Frame < 0 || DueAt(e, shot.Frame) != 1) continue;
    const std::string what = "frame " + std::to_string(shot.Frame);
    ExpectNearTool(shot.Bgr[0],
                   ToolPixel(TranslucentSubtitleClip(), shot.Frame, e.X + e.W / 2, e.Y + e.H / 2), 12, what);
    // Half of the picture's grey shows through.
    EXPECT_GT(shot.Bgr[0][0], 20) << what;
    ++compared;
  }
  EXPECT_GE(compared, 10);
}

TEST_F(PlayerSubtitleTest, RedrawsWhilePausedDoNotBlendTheSubtitleAgain) {
  const TSubtitleEvent& e = TranslucentEvent()[0];
  Start(TranslucentEvent(), TranslucentSubtitleClip());
  ASSERT_TRUE(WaitForShot([](const TShot& s) { return s.Frame >= 16 && s.Frame <= 28; }, 5000));
  player_.Pause();
  test::Pause(200);
  const TShot paused = shots_->Shots().back();
  ASSERT_EQ(DueAt(e, paused.Frame), 1) << "paused at frame " << paused.Frame;
  // Each change of the aspect ratio redraws the paused picture.
  for (int i = 0; i < 6; ++i) {
    const size_t count = shots_->Count();
    player_.SetAspectRatio(i % 2 ? 0.0f : 4.0f / 3.0f);
    ASSERT_TRUE(test::WaitUntil([&] { return shots_->Count() > count; }, 3000)) << "redraw " << i;
  }
  const TShot last = shots_->Shots().back();
  EXPECT_EQ(last.Frame, paused.Frame);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(last.Bgr[0][c], paused.Bgr[0][c], 6) << "channel " << c;
  ExpectNearTool(last.Bgr[0], ToolPixel(TranslucentSubtitleClip(), last.Frame, e.X + e.W / 2, e.Y + e.H / 2),
                 12, "after the redraws");
}

TEST_F(PlayerSubtitleTest, DisableVideoDecodesNoSubtitles) {
  // Control: with video the subtitle decoder runs while the file plays.
  Start(SingleEvent(), SingleSubtitleClip());
  EXPECT_TRUE(test::WaitUntil(SubtitleThreadRunning, 3000));
  player_.Stop(true);
  EXPECT_FALSE(SubtitleThreadRunning());

  player_.SetDisableVideo(true);
  Start(SingleEvent(), SingleSubtitleClip());
  bool sawRunning = false;
  const bool ended = test::WaitUntil(
      [&] {
        sawRunning = sawRunning || SubtitleThreadRunning();
        return events_.Saw(psEnd);
      },
      8000);
  EXPECT_TRUE(ended);
  player_.Stop(true);
  EXPECT_FALSE(sawRunning);
  // Whatever was drawn (the waveform of the tone) never held the block.
  for (const TShot& shot : shots_->Shots())
    for (size_t k = 0; k < shot.Green.size(); ++k) EXPECT_FALSE(shot.Green[k]) << "point " << k;
}

struct TSeekCase {
  const char* Name;
  bool Eight;       // the eight short subtitles, else the single one
  int SeekAtFrame;  // seek once a picture at least this far in was shown
  int64_t TargetUs;
  // The frame range the first pictures after the seek come from.
  int FirstFrame, LastFrame;
  bool WhilePaused = false;  // paused before the seek, resumed once its picture is shown
};

// Seeks land on a key picture at or before the target; the demuxer resumes there, so a subtitle
// that started before that point is not read again.
class PlayerSubtitleSeekTest : public PlayerSubtitleTest, public ::testing::WithParamInterface<TSeekCase> {};

TEST_P(PlayerSubtitleSeekTest, SeekWhileShownLeavesNothingStuck) {
  const TSeekCase& c = GetParam();
  const std::vector<TSubtitleEvent>& events = c.Eight ? EightEvents() : SingleEvent();
  Start(events, c.Eight ? EightSubtitlesClip() : SingleSubtitleClip());
  ASSERT_TRUE(WaitForShot([&](const TShot& s) { return s.Frame >= c.SeekAtFrame; }, 5000));
  const size_t before = shots_->Count();
  if (c.WhilePaused) player_.Pause();
  player_.Seek(c.TargetUs);
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        const std::vector<TShot> shots = shots_->Shots();
        for (size_t i = before; i < shots.size(); ++i)
          if (shots[i].Frame >= c.FirstFrame && shots[i].Frame <= c.LastFrame) return true;
        return false;
      },
      5000))
      << "no picture from after the seek";
  if (c.WhilePaused) {
    test::Pause(100);
    player_.Resume();
  }
  ASSERT_TRUE(test::WaitUntil([&] { return events_.Saw(psEnd); }, 8000));
  player_.Stop(true);
  // Every picture, before and after the seek, holds exactly the subtitles due at its time.
  const std::vector<TShot> shots = shots_->Shots();
  // A subtitle that started before the seek's target is not read again after it.
  const double target = static_cast<double>(c.TargetUs) / 1000000;
  const auto [withDue, withoutDue] = CheckShots(shots, events, [&](size_t shot, size_t event) {
    return shot >= before && events[event].Start < target;
  });
  EXPECT_GE(withDue, 5);
  EXPECT_GE(withoutDue, 3);
  // Every subtitle from the target on shows when due after the seek.
  for (size_t e = 0; e < events.size(); ++e) {
    if (events[e].Start < target) continue;
    bool shown = false;
    for (size_t i = before; i < shots.size(); ++i)
      shown = shown || (shots[i].Frame >= 0 && DueAt(events[e], shots[i].Frame) == 1 &&
                        shots[i].Green[e * kPointsPerEvent]);
    EXPECT_TRUE(shown) << "subtitle " << e << " did not show after the seek";
  }
}

INSTANTIATE_TEST_SUITE_P(Seeks, PlayerSubtitleSeekTest,
                         ::testing::Values(TSeekCase{"BackToTheStart", false, 20, 0, 0, 8},
                                           TSeekCase{"PastItsEnd", false, 20, 1800000, 42, 49},
                                           TSeekCase{"BackPastQueuedOnes", true, 24, 0, 0, 8},
                                           TSeekCase{"BackWhilePaused", true, 24, 0, 0, 8, true},
                                           TSeekCase{"ForwardWhilePaused", true, 14, 950000, 23, 26, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

class PlayerSubtitleStopTest : public PlayerSubtitleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PlayerSubtitleStopTest, StopWhileSubtitlesQueueUpReturnsPromptly) {
  const bool paused = GetParam();
  Start(EightEvents(), EightSubtitlesClip(), paused);
  // Long enough for the read thread to queue every subtitle packet and the decoder to fill its
  // queue while no picture has yet passed the first subtitle.
  test::Pause(150);
  EXPECT_TRUE(SubtitleThreadRunning());
  const auto start = std::chrono::steady_clock::now();
  player_.Stop(true);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LT(elapsed.count(), 2000);
  EXPECT_FALSE(SubtitleThreadRunning());
}

INSTANTIATE_TEST_SUITE_P(States, PlayerSubtitleStopTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Paused" : "Playing"; });

}  // namespace
}  // namespace tarvex

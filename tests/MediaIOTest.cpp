/*
 * Checks the media I/O helpers against real files. A one-second clip is made once with the ffmpeg
 * tool under a Cyrillic name that holds a space and quotes, with a plain-named copy beside it.
 * Inputs are opened through OpenInputContainer and byte contexts through OpenIOContext. Names that
 * FileNameToURL wraps in the "unicode:utf8:" prefix go through the helpers' own I/O context, which
 * AVFMT_FLAG_CUSTOM_IO reveals, while plain names reach the library's file protocol. RAII deleters
 * close every context through CloseIOContext, and the tests cover error codes, seek and size
 * callbacks, truncation, a Matroska remux checked by ffprobe, and descriptor leaks.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Bindings.h"
#include "MediaIO.h"
#include "MediaResources.h"
#include "MyUtils.h"
#include "TestSupport.h"
#include "UnicodeProtocol.h"

using namespace tarvex;

namespace {

// Quotes text for a POSIX shell: each embedded quote becomes '\'' (close, escaped quote, reopen),
// so a'b turns into 'a'\''b'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A file that cannot be opened yields an empty string, since the stream then supplies no bytes.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates or truncates the file; binary mode writes the bytes unchanged.
void WriteFile(const std::string& name, const std::string& content) {
  std::ofstream out(name, std::ios::binary);
  out << content;
}

// The count includes the descriptor that opendir itself holds, but every call counts it alike, so
// comparing two counts is unaffected; -1 means the folder is not available.
int OpenDescriptorCount() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count;
}

// The one-second test clip, made once per program under a Cyrillic name (with a space and a
// quote, so every shell use must quote it).
struct Media {
  // Comes from test::TempDir; an empty value counts as failure at the ok check below.
  std::string dir;
  std::string clip;   // Cyrillic name
  std::string ascii;  // the same clip under a plain name
  // True only when the folder was given, the command exited with 0 and the clip file exists.
  bool ok = false;
};

// The function-local static is built once, on first use, by the lambda, so ffmpeg runs once per
// program; later calls return the same result, including a failed one.
const Media& TestMedia() {
  static const Media media = [] {
    Media m;
    m.dir = test::TempDir();
    m.clip = m.dir + "/тестовое 'видео'.mp4";
    m.ascii = m.dir + "/clip.mp4";
    // Video is 160x120 at 25 frames per second with a tone, cut to one second as H.264 and AAC;
    // stderr is merged into the captured output, and cp runs only if ffmpeg succeeded.
    const std::string command =
        "LC_ALL=C ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 "
        "-f lavfi -i sine=frequency=440 -t 1 -c:v libx264 -c:a aac " +
        ShellQuote(m.clip) + " 2>&1 && cp " + ShellQuote(m.clip) + " " + ShellQuote(m.ascii);
    std::string output;
    m.ok = !m.dir.empty() && test::RunCommand(command, &output) == 0 && FileExists(m.clip);
    // Reported once, in whichever test first asks for the clip; every later SetUp still stops on
    // the ok check.
    if (!m.ok) ADD_FAILURE() << "could not make the test clip: " << output;
    return m;
  }();
  return media;
}

// CloseIOContext takes the address of a pointer, so the deleter passes the address of its own
// copy; unique_ptr never calls the deleter on null.
struct IOContextCloser {
  void operator()(AVIOContext* pb) const { CloseIOContext(&pb); }
};
using TIOContext = std::unique_ptr<AVIOContext, IOContextCloser>;

// The output's pb is opened separately with OpenIOContext, and avformat_free_context does not
// close it, so it is closed here first.
struct OutputContextFree {
  void operator()(AVFormatContext* ctx) const {
    if (ctx->pb) CloseIOContext(&ctx->pb);
    lib::avformat.avformat_free_context(ctx);
  }
};
using TOutputContainer = std::unique_ptr<AVFormatContext, OutputContextFree>;

struct PacketFree {
  void operator()(AVPacket* pkt) const { lib::avcodec.av_packet_free(&pkt); }
};

class MediaIOTest : public ::testing::Test {
 protected:
  // Each ASSERT here stops the test before its body, so the bodies may assume that bound
  // libraries, the clip and a folder are all present.
  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    ASSERT_TRUE(test::LoadSystemLibraries());
    ASSERT_TRUE(TestMedia().ok);
    dir_ = test::TempDir();
    ASSERT_FALSE(dir_.empty());
  }

  // Opens an input through the helper and keeps it in RAII; returns the error code.
  static int Open(const std::string& url, TInputContainer* out, AVFormatContext* preset = nullptr) {
    // ctx starts as the preset, so the helper fills a caller-allocated context; whatever it
    // leaves, which is null after a failure, passes to out, which frees a success.
    AVFormatContext* ctx = preset;
    int err = OpenInputContainer(&ctx, url, nullptr, nullptr);
    out->reset(ctx);
    return err;
  }

  // out takes the remaining pointer, null after a failure, and reset releases any context it held
  // before, so one TIOContext can be reused across calls.
  static int OpenIO(const std::string& url, int flags, TIOContext* out) {
    AVIOContext* pb = nullptr;
    int err = OpenIOContext(&pb, url, flags);
    out->reset(pb);
    return err;
  }

  std::string dir_;
};

TEST_F(MediaIOTest, CyrillicInputOpensThroughTheOwnIOContext) {
  const std::string url = FileNameToURL(TestMedia().clip);
  // The wrapped URL is the prefix followed by the raw UTF-8 path, with no escaping.
  ASSERT_EQ(url, "unicode:utf8:" + TestMedia().clip);

  TInputContainer input;
  ASSERT_EQ(Open(url, &input), 0);
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(input->flags & AVFMT_FLAG_CUSTOM_IO);
  EXPECT_STREQ(input->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2");
  ASSERT_GE(lib::avformat.avformat_find_stream_info(input.get(), nullptr), 0);
  EXPECT_EQ(input->nb_streams, 2u);
  EXPECT_NEAR(input->duration / double(AV_TIME_BASE), 1.0, 0.1);
  // URLToFileName strips the prefix again and gives back the original path.
  EXPECT_EQ(URLToFileName(input->url), TestMedia().clip);

  // Every packet of the file can be read to the end.
  std::unique_ptr<AVPacket, PacketFree> pkt(lib::avcodec.av_packet_alloc());
  // Reading stops at the first negative code, and that code must be AVERROR_EOF; 25 video frames
  // plus the audio packets of one second give more than 25 packets.
  int packets = 0, err;
  while ((err = lib::avformat.av_read_frame(input.get(), pkt.get())) >= 0) {
    ++packets;
    lib::avcodec.av_packet_unref(pkt.get());
  }
  EXPECT_EQ(err, AVERROR_EOF);
  EXPECT_GT(packets, 25);
}

TEST_F(MediaIOTest, PlainNamesGoToTheLibraryFileProtocol) {
  ASSERT_EQ(FileNameToURL(TestMedia().ascii), TestMedia().ascii);
  TInputContainer input;
  ASSERT_EQ(Open(TestMedia().ascii, &input), 0);
  // Without the custom flag, the library opened the plain name with its own file protocol.
  EXPECT_FALSE(input->flags & AVFMT_FLAG_CUSTOM_IO);
  ASSERT_GE(lib::avformat.avformat_find_stream_info(input.get(), nullptr), 0);
  EXPECT_EQ(input->nb_streams, 2u);
  EXPECT_STREQ(input->url, TestMedia().ascii.c_str());
}

TEST_F(MediaIOTest, PreallocatedContextKeepsItsFlags) {
  AVFormatContext* preset = lib::avformat.avformat_alloc_context();
  ASSERT_NE(preset, nullptr);
  preset->flags |= AVFMT_FLAG_GENPTS | AVFMT_FLAG_NOBUFFER;
  TInputContainer input;
  ASSERT_EQ(Open(FileNameToURL(TestMedia().clip), &input, preset), 0);
  // The helper fills the passed context instead of replacing it, and the flags set beforehand
  // survive next to the custom I/O flag.
  EXPECT_EQ(input.get(), preset);
  EXPECT_EQ(input->flags & (AVFMT_FLAG_GENPTS | AVFMT_FLAG_NOBUFFER), AVFMT_FLAG_GENPTS | AVFMT_FLAG_NOBUFFER);
  EXPECT_TRUE(input->flags & AVFMT_FLAG_CUSTOM_IO);
}

TEST_F(MediaIOTest, InputFailuresFreeTheContextAndReportTheCause) {
  const std::string notMedia = dir_ + "/текст.mp4";
  WriteFile(notMedia, std::string(4096, 'z'));
  // A folder maps to ENOENT, a file of 'z' bytes to INVALIDDATA, and an empty or overlong URL to
  // ENAMETOOLONG.
  struct Row {
    std::string url;
    int expected;
  } rows[] = {
      {FileNameToURL(dir_ + "/нет такого.mp4"), AVERROR(ENOENT)},
      {"unicode:utf8:" + dir_, AVERROR(ENOENT)},  // a folder is no file
      {"unicode:utf8:" + dir_ + "/missing.mp4", AVERROR(ENOENT)},
      {FileNameToURL(notMedia), AVERROR_INVALIDDATA},
      {dir_ + "/missing.mp4", AVERROR(ENOENT)},
      {"", AVERROR(ENAMETOOLONG)},
      {"unicode:utf8:/" + std::string(kMaxURLLength, 'a'), AVERROR(ENAMETOOLONG)},
  };
  for (const auto& row : rows) {
    // Cut to 80 characters, so the overlong row stays readable in failure output.
    SCOPED_TRACE(row.url.substr(0, 80));
    // Both a context of our own and one the helper allocates must end up freed and null.
    for (bool preallocate : {false, true}) {
      // With preallocation, the helper must also free a context it did not allocate.
      AVFormatContext* ctx = preallocate ? lib::avformat.avformat_alloc_context() : nullptr;
      EXPECT_EQ(OpenInputContainer(&ctx, row.url, nullptr, nullptr), row.expected);
      EXPECT_EQ(ctx, nullptr);
    }
  }
  // Opening for input must never create the missing file.
  EXPECT_FALSE(FileExists(dir_ + "/нет такого.mp4"));
}

TEST_F(MediaIOTest, WriteCreateWritesSeeksAndReportsTheSize) {
  const std::string name = dir_ + "/выход.bin";
  // The old content is longer than the new, so any byte left past 40000 would show that the file
  // was not truncated.
  WriteFile(name, std::string(100000, 'o'));  // must be truncated
  std::string expected;
  // 40000 bytes of a to z repeated, more than the 32 KiB buffer holds.
  for (int i = 0; i < 40000; ++i) expected += static_cast<char>('a' + i % 26);
  {
    TIOContext pb;
    ASSERT_EQ(OpenIO(FileNameToURL(name), AVIO_FLAG_WRITE, &pb), 0);
    ASSERT_TRUE(pb->write_flag);
    lib::avformat.avio_write(pb.get(), reinterpret_cast<const unsigned char*>(expected.data()),
                             static_cast<int>(expected.size()));
    // Position 5 is no longer in the 32 KiB buffer: this reaches the seek callback.
    EXPECT_EQ(lib::avformat.avio_seek(pb.get(), 5, SEEK_SET), 5);
    lib::avformat.avio_write(pb.get(), reinterpret_cast<const unsigned char*>("XY"), 2);
    lib::avformat.avio_flush(pb.get());
    // The size comes after the flush, so it counts every byte written.
    EXPECT_EQ(lib::avformat.avio_size(pb.get()), 40000);
    EXPECT_EQ(lib::avformat.avio_seek(pb.get(), 0, SEEK_CUR), 7);  // the size query did not move
    EXPECT_EQ(pb->error, 0);
  }
  // The two bytes overwritten after the seek to 5.
  expected[5] = 'X';
  expected[6] = 'Y';
  EXPECT_EQ(ReadFile(name), expected);
}

TEST_F(MediaIOTest, ReadModeReadsToTheEndAndNeverCreates) {
  const std::string name = dir_ + "/данные.txt";
  WriteFile(name, "0123456789");
  TIOContext pb;
  ASSERT_EQ(OpenIO(FileNameToURL(name), AVIO_FLAG_READ, &pb), 0);
  EXPECT_FALSE(pb->write_flag);
  EXPECT_EQ(lib::avformat.avio_size(pb.get()), 10);
  unsigned char buf[16] = {};
  EXPECT_EQ(lib::avformat.avio_seek(pb.get(), 3, SEEK_SET), 3);
  // From position 3 of 10 bytes, a 16-byte read returns the 7 that remain.
  EXPECT_EQ(lib::avformat.avio_read(pb.get(), buf, sizeof buf), 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 7), "3456789");
  EXPECT_EQ(lib::avformat.avio_read(pb.get(), buf, sizeof buf), AVERROR_EOF);

  // The callbacks themselves, as FFmpeg's buffered layer may call them: the seek strips
  // AVSEEK_FORCE and accepts SEEK_END, the size query leaves the position alone, and reading at
  // the end says AVERROR_EOF rather than 0.
  EXPECT_EQ(pb->seek(pb->opaque, 4, SEEK_SET | AVSEEK_FORCE), 4);
  EXPECT_EQ(pb->seek(pb->opaque, 0, AVSEEK_SIZE), 10);
  EXPECT_EQ(pb->read_packet(pb->opaque, buf, 2), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "45");
  // SEEK_END with -1 lands on 9, so the next read returns one byte and the one after that
  // AVERROR_EOF.
  EXPECT_EQ(pb->seek(pb->opaque, -1, SEEK_END), 9);
  EXPECT_EQ(pb->read_packet(pb->opaque, buf, 4), 1);
  EXPECT_EQ(pb->read_packet(pb->opaque, buf, 4), AVERROR_EOF);
  // A target before the start is rejected with EINVAL.
  EXPECT_EQ(pb->seek(pb->opaque, -20, SEEK_SET), AVERROR(EINVAL));
  pb.reset();
  // Closing a read-mode context leaves the file untouched.
  EXPECT_EQ(ReadFile(name), "0123456789");

  const std::string missing = dir_ + "/нет.txt";
  EXPECT_EQ(OpenIO(FileNameToURL(missing), AVIO_FLAG_READ, &pb), AVERROR(ENOENT));
  EXPECT_EQ(pb, nullptr);
  EXPECT_FALSE(FileExists(missing));
}

TEST_F(MediaIOTest, ReadWriteCreateTruncatesAndReadsBack) {
  const std::string name = dir_ + "/старый.bin";
  WriteFile(name, "old content that is much longer");
  {
    TIOContext pb;
    ASSERT_EQ(OpenIO(FileNameToURL(name), AVIO_FLAG_READ_WRITE, &pb), 0);
    // A size of 0 right after opening shows that read-write mode truncates an existing file.
    EXPECT_EQ(lib::avformat.avio_size(pb.get()), 0);
    lib::avformat.avio_write(pb.get(), reinterpret_cast<const unsigned char*>("new"), 3);
  }
  EXPECT_EQ(ReadFile(name), "new");

  const std::string fresh = dir_ + "/новый.bin";
  {
    TIOContext pb;
    // Read-write mode also creates a file that does not exist.
    ASSERT_EQ(OpenIO(FileNameToURL(fresh), AVIO_FLAG_READ_WRITE, &pb), 0);
    lib::avformat.avio_write(pb.get(), reinterpret_cast<const unsigned char*>("abc"), 3);
  }
  EXPECT_EQ(ReadFile(fresh), "abc");
}

TEST_F(MediaIOTest, IOContextFailuresAndPlainNames) {
  TIOContext pb;
  // The parent folder is missing.
  EXPECT_EQ(OpenIO(FileNameToURL(dir_ + "/нет/файл.bin"), AVIO_FLAG_WRITE, &pb), AVERROR(ENOENT));
  EXPECT_EQ(pb, nullptr);
  // Whatever the system's reason, a wrapped name that cannot be opened is "not found".
  const std::string file = dir_ + "/файл";
  WriteFile(file, "x");
  EXPECT_EQ(OpenIO(FileNameToURL(file + "/под"), AVIO_FLAG_WRITE, &pb), AVERROR(ENOENT));
  EXPECT_EQ(OpenIO(FileNameToURL(file + "/под"), AVIO_FLAG_READ, &pb), AVERROR(ENOENT));
  EXPECT_EQ(pb, nullptr);
  // Both an empty name and one over kMaxURLLength give ENAMETOOLONG, with or without the prefix.
  EXPECT_EQ(OpenIO("", AVIO_FLAG_WRITE, &pb), AVERROR(ENAMETOOLONG));
  EXPECT_EQ(OpenIO("/" + std::string(kMaxURLLength, 'a'), AVIO_FLAG_WRITE, &pb), AVERROR(ENAMETOOLONG));
  EXPECT_EQ(pb, nullptr);

  // A plain name is written by the library's own file protocol and closed with avio_closep.
  const std::string plain = dir_ + "/plain.bin";
  ASSERT_EQ(OpenIO(FileNameToURL(plain), AVIO_FLAG_WRITE, &pb), 0);
  lib::avformat.avio_write(pb.get(), reinterpret_cast<const unsigned char*>("plain"), 5);
  // reset closes through CloseIOContext, which flushes the five bytes before the read below.
  pb.reset();
  EXPECT_EQ(ReadFile(plain), "plain");
}

TEST_F(MediaIOTest, RemuxToACyrillicMatroskaOutput) {
  TInputContainer input;
  ASSERT_EQ(Open(FileNameToURL(TestMedia().clip), &input), 0);
  ASSERT_GE(lib::avformat.avformat_find_stream_info(input.get(), nullptr), 0);

  const std::string outName = dir_ + "/копия 'клипа'.mkv";
  const std::string outURL = FileNameToURL(outName);
  ASSERT_EQ(outURL, "unicode:utf8:" + outName);
  AVFormatContext* raw = nullptr;
  // With no format given, the library picks the muxer from the .mkv ending of the URL.
  ASSERT_GE(lib::avformat.avformat_alloc_output_context2(&raw, nullptr, nullptr, outURL.c_str()), 0);
  TOutputContainer output(raw);
  EXPECT_STREQ(output->oformat->name, "matroska");
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream* st = lib::avformat.avformat_new_stream(output.get(), nullptr);
    ASSERT_NE(st, nullptr);
    ASSERT_GE(lib::avcodec.avcodec_parameters_copy(st->codecpar, input->streams[i]->codecpar), 0);
    // An MP4 codec tag may not be valid in Matroska; zero lets the muxer choose its own.
    st->codecpar->codec_tag = 0;
  }
  // The muxer writes through output->pb, so it must be open before avformat_write_header.
  ASSERT_EQ(OpenIOContext(&output->pb, outURL, AVIO_FLAG_WRITE), 0);
  ASSERT_GE(lib::avformat.avformat_write_header(output.get(), nullptr), 0);

  std::unique_ptr<AVPacket, PacketFree> pkt(lib::avcodec.av_packet_alloc());
  int packets = 0;
  while (lib::avformat.av_read_frame(input.get(), pkt.get()) >= 0) {
    const int index = pkt->stream_index;
    // Output streams were created in input order, so the indexes match; avformat_write_header may
    // change the output time base, so timestamps are rescaled per packet.
    lib::avcodec.av_packet_rescale_ts(pkt.get(), input->streams[index]->time_base,
                                      output->streams[index]->time_base);
    // A byte position in the input file means nothing in the output.
    pkt->pos = -1;
    ASSERT_GE(lib::avformat.av_interleaved_write_frame(output.get(), pkt.get()), 0);
    ++packets;
  }
  ASSERT_GT(packets, 0);
  ASSERT_EQ(lib::avformat.av_write_trailer(output.get()), 0);
  // Closes and frees the output before ffprobe reads the file.
  output.reset();
  input.reset();

  std::string probe;
  ASSERT_EQ(test::RunCommand("ffprobe -v error -show_entries format=nb_streams,duration "
                             "-of default=noprint_wrappers=1 " +
                                 ShellQuote(outName),
                             &probe),
            0)
      << probe;
  EXPECT_NE(probe.find("nb_streams=2"), std::string::npos) << probe;
  const size_t at = probe.find("duration=");
  ASSERT_NE(at, std::string::npos) << probe;
  // 9 is the length of "duration=", so stod reads the number that follows.
  EXPECT_NEAR(std::stod(probe.substr(at + 9)), 1.0, 0.1) << probe;
}

TEST_F(MediaIOTest, OpenAndCloseCyclesLeaveNoDescriptorsBehind) {
  const std::string notMedia = dir_ + "/мусор.mp4";
  WriteFile(notMedia, std::string(2048, 'z'));
  // One warm-up round, so descriptors the libraries keep for themselves are already open.
  auto cycle = [&] {
    TInputContainer input;
    EXPECT_EQ(Open(FileNameToURL(TestMedia().clip), &input), 0);
    input.reset();
    EXPECT_EQ(Open(FileNameToURL(notMedia), &input), AVERROR_INVALIDDATA);
    EXPECT_EQ(Open(FileNameToURL(dir_ + "/нет.mp4"), &input), AVERROR(ENOENT));
    EXPECT_EQ(Open(TestMedia().ascii, &input), 0);
    input.reset();
    TIOContext pb;
    EXPECT_EQ(OpenIO(FileNameToURL(dir_ + "/запись.bin"), AVIO_FLAG_WRITE, &pb), 0);
    pb.reset();
    EXPECT_EQ(OpenIO(FileNameToURL(dir_ + "/запись.bin"), AVIO_FLAG_READ, &pb), 0);
    pb.reset();
    EXPECT_EQ(OpenIO(dir_ + "/plain.bin", AVIO_FLAG_WRITE, &pb), 0);
  };
  cycle();
  // Counted after the warm-up, so only growth over the next cycles is measured.
  const int before = OpenDescriptorCount();
  ASSERT_GT(before, 0);
  // A descriptor leaked per cycle would raise the count by at least 5.
  for (int i = 0; i < 5; ++i) cycle();
  EXPECT_EQ(OpenDescriptorCount(), before);
}

}  // namespace

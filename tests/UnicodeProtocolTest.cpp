#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <thread>
#include <vector>

#include "UnicodeProtocol.h"

using namespace tarvex;

namespace {

// Switches the process locale for one test and restores the C locale afterwards.
class LocaleScope {
 public:
  explicit LocaleScope(const char* name) : ok_(std::setlocale(LC_ALL, name) != nullptr) {}
  ~LocaleScope() { std::setlocale(LC_ALL, "C"); }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

class UnicodeProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr); }
};

struct NameRow {
  std::string name;
  bool wrappedUnderC;
  bool wrappedUnderUTF8;
};

const std::vector<NameRow>& NameTable() {
  static const std::vector<NameRow> rows = {
      {"/tmp/x/video.mp4", false, false},
      {"/tmp/x/видео.mp4", true, false},
      {"/tmp/x/café.avi", true, false},
      {"video.mp4", false, false},
      {"", false, false},
      // Known protocols stay as they are, whatever follows the colon.
      {"http://example.com/видео.mp4", false, false},
      {"udp://239.0.0.1:1234/канал", false, false},
      {"tcp:видео", false, false},
      {"rtp:видео", false, false},
      {"pipe:видео", false, false},
      {"gopher:видео", false, false},
      {"stream:видео", false, false},
      {"unicode:utf8:/tmp/видео.mp4", false, false},
      {"unicode:", false, false},
      // Only whole protocol names count, compared as written.
      {"ttp:видео", true, false},
      {"rtmp:видео", true, false},
      {"utf8:видео", true, false},
      {"HTTP:видео", true, false},
      {":видео", true, false},
      {"http", false, false},
      // A drive letter is no protocol: the rest decides.
      {"C:/видео.avi", true, false},
      {"C:/video.avi", false, false},
  };
  return rows;
}

TEST_F(UnicodeProtocolTest, NamesOutsideTheNarrowCharsetAreWrappedUnderTheCLocale) {
  for (const auto& row : NameTable()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(NeedsWrapping(row.name), row.wrappedUnderC);
    EXPECT_EQ(FileNameToURL(row.name), row.wrappedUnderC ? "unicode:utf8:" + row.name : row.name);
  }
}

TEST_F(UnicodeProtocolTest, NothingIsWrappedUnderAUTF8Locale) {
  LocaleScope utf8("C.UTF-8");
  if (!utf8.ok()) GTEST_SKIP() << "C.UTF-8 locale not available";
  for (const auto& row : NameTable()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(NeedsWrapping(row.name), row.wrappedUnderUTF8);
    EXPECT_EQ(FileNameToURL(row.name), row.name);
  }
  // Even bytes that are not UTF-8: the file protocol takes a name as the bytes it is.
  EXPECT_FALSE(NeedsWrapping("/tmp/caf\xE9.avi"));
}

TEST_F(UnicodeProtocolTest, BytesThatAreNotUTF8AreWrappedUnderTheCLocale) {
  const std::string latin1 = "/tmp/caf\xE9.avi";
  EXPECT_TRUE(NeedsWrapping(latin1));
  EXPECT_EQ(URLToFileName(FileNameToURL(latin1)), latin1);
}

TEST_F(UnicodeProtocolTest, URLToFileNameGivesEveryNameBack) {
  for (const auto& row : NameTable()) {
    // A name that already is one of our URLs is passed on as a URL, not as a file name.
    if (row.name.rfind("unicode:utf8:", 0) == 0) continue;
    SCOPED_TRACE(row.name);
    EXPECT_EQ(URLToFileName(FileNameToURL(row.name)), row.name);
  }
}

TEST_F(UnicodeProtocolTest, URLToFileNameStripsOnlyACompletePrefix) {
  struct Row {
    std::string url;
    std::string fileName;
  } rows[] = {
      {"unicode:utf8:", "unicode:utf8:"},  // 13 characters: nothing after the prefix
      {"unicode:utf8:a", "a"},
      {"unicode:utf8:C:/видео.avi", "C:/видео.avi"},
      {"unicode:utf8:unicode:utf8:x", "unicode:utf8:x"},
      {"unicode:utf16:/tmp/a", "unicode:utf16:/tmp/a"},
      {"xunicode:utf8:/tmp/a", "xunicode:utf8:/tmp/a"},
      {"unicode:utf8", "unicode:utf8"},
      {"/tmp/видео.mp4", "/tmp/видео.mp4"},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(URLToFileName(row.url), row.fileName) << row.url;
}

TEST_F(UnicodeProtocolTest, URLsLongerThanTheLimitAreRefused) {
  const std::string prefix = "unicode:utf8:";
  // "/д" is three bytes; the rest pads the URL to an exact length.
  auto wrappedName = [&](size_t urlLength) { return "/д" + std::string(urlLength - prefix.size() - 3, 'a'); };
  ASSERT_TRUE(NeedsWrapping(wrappedName(100)));
  EXPECT_EQ(FileNameToURL(wrappedName(kMaxURLLength)).size(), kMaxURLLength);
  EXPECT_EQ(FileNameToURL(wrappedName(kMaxURLLength + 1)), "");

  const std::string plainAtLimit = "/" + std::string(kMaxURLLength - 1, 'a');
  EXPECT_EQ(FileNameToURL(plainAtLimit), plainAtLimit);
  EXPECT_EQ(FileNameToURL(plainAtLimit + "a"), "");
}

TEST_F(UnicodeProtocolTest, ConcurrentCallersGetTheirOwnResults) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 300; ++i) {
        std::string name = "/tmp/" + std::to_string(t) + "/файл" + std::to_string(i) + ".mp4";
        std::string plain = "/tmp/" + std::to_string(t) + "/file" + std::to_string(i) + ".mp4";
        if (FileNameToURL(name) != "unicode:utf8:" + name) ++failures[t];
        if (FileNameToURL(plain) != plain) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace

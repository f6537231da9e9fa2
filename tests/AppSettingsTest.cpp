// The settings layer: the INI store with the profile semantics and crash-safe writes, the global
// object with its folders and folder rules, the start-up step that fills a fresh settings file,
// and the data files that ship with the program (format catalogue and per-format defaults).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Bindings.h"
#include "Catalogue.h"
#include "GlobalObject.h"
#include "IniStore.h"
#include "JobRecord.h"
#include "OutputSettingsRules.h"
#include "TestSupport.h"
#include "TextRules.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes, so line ends and a leading byte order mark come back exactly
// as stored. A file that cannot be opened yields an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binary mode keeps each "\n" and "\r\n" exactly as given, and truncation means every call
// replaces the whole file instead of appending to it.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Plain file names only, sorted so that comparisons against expected lists do not depend on the
// order the directory happens to list them in.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------------------------
// INI store

TEST(TextRules, Utf8TextIsCutByWholeCharacters) {
  // Counts characters, not bytes: "видео" is ten bytes in UTF-8 but five characters, and a
  // four-byte sequence followed by "!" counts as two.
  EXPECT_EQ(CharacterCount(""), 0u);
  EXPECT_EQ(CharacterCount("abc"), 3u);
  EXPECT_EQ(CharacterCount("видео"), 5u);
  EXPECT_EQ(CharacterCount("\xF0\x9F\x8E\xA5!"), 2u);
  // With 7 the whole seven-character text comes back; with 6 only the last letter is dropped, even
  // though that letter takes two bytes.
  EXPECT_EQ(LeftCharacters("видео-в", 7), "видео-в");
  EXPECT_EQ(LeftCharacters("видео-в", 6), "видео-");
  EXPECT_EQ(LeftCharacters("видео", 2), "ви");
  EXPECT_EQ(LeftCharacters("ab", 0), "");
  // Bytes: never half a character.
  EXPECT_EQ(FitBytes("видео", 10), "видео");
  // The limit is in bytes, but the cut falls only between characters: 10 bytes hold all five
  // two-byte letters, 9 hold four (8 bytes), and 1 byte holds none.
  EXPECT_EQ(FitBytes("видео", 9), "виде");
  EXPECT_EQ(FitBytes("видео", 1), "");
  // After "a" comes a three-byte sequence. A limit of 3 leaves two bytes for it, too few, so only
  // "a" is kept; a limit of 4 holds it whole.
  EXPECT_EQ(FitBytes("a\xE2\x82\xAC", 3), "a");
  EXPECT_EQ(FitBytes("a\xE2\x82\xAC", 4), "a\xE2\x82\xAC");
}

// Each case writes under one spelling and reads under another. A second write must then reuse the
// first key rather than add a new one.
TEST(IniStore, SectionsAndKeysMatchWithoutRegardToCase) {
  struct Case {
    const char* writeSection;
    const char* writeKey;
    const char* readSection;
    const char* readKey;
  };
  const Case cases[] = {
      {"settings", "snapOutPutDir", "settings", "SnapOutPutDir"},
      {"formatInfo602", "paraZoom", "FORMATINFO602", "parazoom"},
      {"Settings", "FormatCode", "settings", "formatcode"},
      {"lstformat", "0", "LstFormat", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.writeSection) + "/" + c.writeKey);
    // The later check that ReadSections lists only this case's section needs every case to start
    // from an empty file.
    TIniStore store(test::TempDir() + "/a.ini");
    ASSERT_TRUE(store.WriteString(c.writeSection, c.writeKey, "value"));
    EXPECT_EQ(store.ReadString(c.readSection, c.readKey, "missing"), "value");
    EXPECT_TRUE(store.ValueExists(c.readSection, c.readKey));
    EXPECT_TRUE(store.SectionExists(c.readSection));
    // Writing under the other spelling replaces the one key, which keeps its first spelling.
    ASSERT_TRUE(store.WriteString(c.readSection, c.readKey, "second"));
    // The key and section keep the spelling of the first write even though the second write used a
    // different one.
    EXPECT_EQ(store.ReadSection(c.writeSection), std::vector<std::string>{c.writeKey});
    EXPECT_EQ(store.ReadSections(), std::vector<std::string>{c.writeSection});
    EXPECT_EQ(store.ReadString(c.writeSection, c.writeKey, ""), "second");
  }
}

TEST(IniStore, ValuesAreStoredUnquotedAndReadAsWritten) {
  // Backslashes, inner equals signs, quotes of either kind, a leading ";" and the empty string
  // must all survive a round trip untouched.
  const std::string values[] = {
      "c:\\vezivizozezevo",     "a=b=c",     "\"quoted\"", "'single'",  "two  blanks inside",
      "crop=x=2:y=4:w=10:h=20", "Ünïcödé ✓", "",           "as source", "; not a comment"};
  TIniStore store(test::TempDir() + "/v.ini");
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(store.WriteString("s", "k", value));
    EXPECT_EQ(store.ReadString("s", "k", "default"), value);
    // The raw file must hold the value verbatim after "k=", which shows the store adds no quoting
    // or escaping.
    EXPECT_NE(ReadText(store.FileName()).find("k=" + value + "\n"), std::string::npos);
  }
  // Line breaks cannot live in one line of the file.
  ASSERT_TRUE(store.WriteString("s", "k", "one\ntwo"));
  // The line break is stored as a single blank, and the key is still listed once.
  EXPECT_EQ(store.ReadString("s", "k", ""), "one two");
  EXPECT_EQ(store.ReadSection("s"), std::vector<std::string>{"k"});
}

// This file mixes forms a person might type: a byte order mark before a comment, CRLF line ends,
// blanks inside the section brackets, blanks and tabs around keys and values, an empty value and a
// line with no "=".
TEST(IniStore, HandWrittenFilesAreReadLikeTheProfileFunctions) {
  const std::string file = test::TempDir() + "/hand.ini";
  WriteText(file,
            "\xEF\xBB\xBF; a comment\r\n"
            "[ settings ]\r\n"
            "  OutPutDir =  /home/user/out  \r\n"
            "\tpriority\t=\t2\r\n"
            "emptyValue=\r\n"
            "bareword\r\n"
            "[second]\r\n"
            "key=1\r\n");
  TIniStore store(file);
  // Blanks around the value are trimmed and the key is matched without regard to case; the section
  // name is found despite the blanks inside its brackets.
  EXPECT_EQ(store.ReadString("settings", "outputdir", ""), "/home/user/out");
  EXPECT_EQ(store.ReadInteger("settings", "Priority", 1), 2);
  EXPECT_EQ(store.ReadString("settings", "emptyValue", "default"), "");
  // A line without "=" still counts as an existing key.
  EXPECT_TRUE(store.ValueExists("settings", "bareword"));
  // Keys are listed in file order with the spelling the file uses, not the spelling the caller
  // asked with.
  EXPECT_EQ(store.ReadSection("settings"),
            (std::vector<std::string>{"OutPutDir", "priority", "emptyValue", "bareword"}));
  EXPECT_EQ(store.ReadSections(), (std::vector<std::string>{"settings", "second"}));
  // A write leaves every other line as it was, in the file's own form.
  ASSERT_TRUE(store.WriteString("second", "key", "2"));
  const std::string text = ReadText(file);
  // rfind from position 0 checks that the file still starts with the mark and the comment,
  // unchanged.
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF; a comment\r\n", 0), 0u);
  // The untouched line keeps its blanks and CRLF; only the written key's line is new.
  EXPECT_NE(text.find("  OutPutDir =  /home/user/out  \r\n"), std::string::npos);
  EXPECT_NE(text.find("key=2\r\n"), std::string::npos);
  EXPECT_EQ(store.ReadString("settings", "OutPutDir", ""), "/home/user/out");
}

// A value counts only when the whole text (with surrounding blanks, a leading sign or a 0x prefix
// allowed) is one 32-bit integer. Anything else gives the default.
TEST(IniStore, IntegersFallBackToTheDefaultWhenMissingOrMalformed) {
  struct Case {
    std::optional<std::string> stored;  // nullopt: the key is missing
    int expected;
  };
  const int def = 42;
  // "-2147483647 - 1" spells the lowest int because the literal 2147483648 does not fit in an int;
  // "2147483648" one past the top falls back to 42.
  const Case cases[] = {
      {"12", 12},
      {"-1", -1},
      {"+5", 5},
      {" 7", 7},
      {"7 ", 7},
      {"0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"0x10", 16},
      {"12abc", def},
      {"abc", def},
      {"", def},
      {"1.5", def},
      {"1 2", def},
      {"2147483648", def},
      {"99999999999", def},
      {"-", def},
      {"0x", def},
      {std::nullopt, def},
  };
  const std::string file = test::TempDir() + "/int.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<missing>"));
    // The missing-key case still writes the section with another key, so it checks a missing key,
    // not a missing section.
    WriteText(file, c.stored ? "[s]\nk=" + *c.stored + "\n" : "[s]\nother=1\n");
    TIniStore store(file);
    EXPECT_EQ(store.ReadInteger("s", "k", def), c.expected);
  }
}

// Any integer other than 0 reads as true ("2", "-1"), 0 reads as false, and text that is not an
// integer, empty or missing gives the default.
TEST(IniStore, BooleansAreOneAndZero) {
  struct Case {
    std::optional<std::string> stored;
    bool def;
    bool expected;
  };
  const Case cases[] = {
      {"1", false, true},         {"0", true, false},           {"2", false, true},
      {"-1", false, true},        {"abc", true, true},          {"abc", false, false},
      {std::nullopt, true, true}, {std::nullopt, false, false}, {"", true, true},
  };
  const std::string file = test::TempDir() + "/bool.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<missing>") + (c.def ? " def true" : " def false"));
    WriteText(file, c.stored ? "[s]\nk=" + *c.stored + "\n" : "");
    EXPECT_EQ(TIniStore(file).ReadBool("s", "k", c.def), c.expected);
  }
  TIniStore store(file);
  // Booleans are written as "1" and "0", so ReadString sees those digits.
  ASSERT_TRUE(store.WriteBool("s", "on", true));
  ASSERT_TRUE(store.WriteBool("s", "off", false));
  EXPECT_EQ(store.ReadString("s", "on", ""), "1");
  EXPECT_EQ(store.ReadString("s", "off", ""), "0");
}

TEST(IniStore, WritesReadBackAndKeepTheFileTidy) {
  const std::string file = test::TempDir() + "/w.ini";
  TIniStore store(file);
  // Constructing a store does not touch the disk; the file appears only with the first write.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(store.ReadString("settings", "OutPutDir", "c:\\vezivizozezevo"), "c:\\vezivizozezevo");
  EXPECT_EQ(store.ReadInteger("settings", "FormatCode", 1), 1);
  EXPECT_FALSE(fs::exists(file)) << "reading must not create the file";

  ASSERT_TRUE(store.WriteInteger("settings", "FormatCode", 604));
  ASSERT_TRUE(store.WriteString("settings", "FormatName", "AVI Video (*.avi)"));
  ASSERT_TRUE(store.WriteInteger("formatInfo604", "iVideoSize", -1));
  ASSERT_TRUE(store.WriteString("formatInfo604", "paraVideoSize", "322x240"));
  ASSERT_TRUE(store.WriteBool("lstformat", "5", false));
  // A key added later to the first section goes to its end, before the blank separator.
  ASSERT_TRUE(store.WriteInteger("settings", "volume", 64));

  // The exact layout: one blank line between sections, none after the last, and the late "volume"
  // key inserted into the first section before its separator rather than at the end of the file.
  EXPECT_EQ(ReadText(file),
            "[settings]\nFormatCode=604\nFormatName=AVI Video (*.avi)\nvolume=64\n\n"
            "[formatInfo604]\niVideoSize=-1\nparaVideoSize=322x240\n\n"
            "[lstformat]\n5=0\n");
  EXPECT_EQ(store.ReadInteger("settings", "FormatCode", 1), 604);
  EXPECT_EQ(store.ReadInteger("formatInfo604", "iVideoSize", 0), -1);
  EXPECT_FALSE(store.ReadBool("lstformat", "5", true));
  EXPECT_TRUE(store.ReadBool("lstformat", "4", true));
  // Only w.ini remains, so a write leaves no helper file beside the settings file.
  EXPECT_EQ(FilesIn(fs::path(file).parent_path().string()), std::vector<std::string>{"w.ini"});
}

TEST(IniStore, SectionsAreListedReplacedAndErased) {
  const std::string file = test::TempDir() + "/sec.ini";
  TIniStore store(file);
  ASSERT_TRUE(store.WriteString("settings", "a", "1"));
  // WriteSection creates the section with its keys in the given order.
  ASSERT_TRUE(
      store.WriteSection("formatInfo0", {{"Description", "x"}, {"paraZoom", "lbox"}, {"iVolume", "3"}}));
  ASSERT_TRUE(store.WriteString("lstformat", "0", "1"));
  EXPECT_EQ(store.ReadSections(), (std::vector<std::string>{"settings", "formatInfo0", "lstformat"}));
  EXPECT_EQ(store.ReadSection("FormatInfo0"),
            (std::vector<std::string>{"Description", "paraZoom", "iVolume"}));
  EXPECT_TRUE(store.ReadSection("nothing").empty());

  // Replacing keeps the section's place and drops keys not given.
  ASSERT_TRUE(store.WriteSection("FORMATINFO0", {{"paraZoom", "full"}}));
  EXPECT_EQ(store.ReadSections(), (std::vector<std::string>{"settings", "formatInfo0", "lstformat"}));
  EXPECT_EQ(store.ReadSection("formatInfo0"), std::vector<std::string>{"paraZoom"});
  EXPECT_EQ(store.ReadString("formatInfo0", "paraZoom", ""), "full");
  EXPECT_FALSE(store.ValueExists("formatInfo0", "Description"));

  // The key was written as "a" and is deleted as "A"; the emptied section stays.
  ASSERT_TRUE(store.DeleteKey("settings", "A"));
  EXPECT_FALSE(store.ValueExists("settings", "a"));
  EXPECT_TRUE(store.SectionExists("settings"));
  ASSERT_TRUE(store.EraseSection("formatinfo0"));
  EXPECT_FALSE(store.SectionExists("formatInfo0"));
  EXPECT_EQ(store.ReadSections(), (std::vector<std::string>{"settings", "lstformat"}));
  EXPECT_EQ(store.ReadString("lstformat", "0", ""), "1");
  // Erasing what is not there changes nothing and is not an error.
  const std::string before = ReadText(file);
  EXPECT_TRUE(store.EraseSection("nothing"));
  EXPECT_TRUE(store.DeleteKey("lstformat", "nothing"));
  EXPECT_EQ(ReadText(file), before);
  // Erasing from a file that does not exist also reports success.
  EXPECT_TRUE(TIniStore(test::TempDir() + "/none.ini").EraseSection("x"));
}

TEST(IniStore, AFailedWriteReportsItsReason) {
  // The folder does not exist, so the write must fail, and the reason must name the file.
  TIniStore store(test::TempDir() + "/missing-folder/x.ini");
  EXPECT_FALSE(store.WriteString("s", "k", "v"));
  EXPECT_NE(store.LastError().find("missing-folder/x.ini"), std::string::npos) << store.LastError();
  EXPECT_EQ(store.ReadString("s", "k", "def"), "def");
  TIniStore bad(test::TempDir() + "/bad.ini");
  // A "]" in a section name, an "=" in a key or an empty key could not be read back from one line,
  // so they are refused before anything is written; the file is never created.
  EXPECT_FALSE(bad.WriteString("a]b", "k", "v"));
  EXPECT_FALSE(bad.WriteString("s", "a=b", "v"));
  EXPECT_FALSE(bad.WriteString("s", "", "v"));
  EXPECT_FALSE(fs::exists(bad.FileName()));
}

// Mode 0640 must survive a rewrite; the 07777 mask also compares the setuid, setgid and sticky
// bits.
TEST(IniStore, AWriteKeepsTheFileMode) {
  const std::string file = test::TempDir() + "/mode.ini";
  WriteText(file, "[s]\nk=1\n");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  TIniStore store(file);
  ASSERT_TRUE(store.WriteString("s", "k", "2"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(IniStore, ASettingsFileThatIsALinkStaysALink) {
  const std::string dir = test::TempDir();
  fs::create_directories(dir + "/dotfiles");
  WriteText(dir + "/dotfiles/real.ini", "[s]\nk=1\n");
  // A relative link, and a link to that link.
  fs::create_symlink("dotfiles/real.ini", dir + "/link.ini");
  fs::create_symlink(dir + "/link.ini", dir + "/settings.ini");
  TIniStore store(dir + "/settings.ini");
  ASSERT_TRUE(store.WriteString("s", "k", "2")) << store.LastError();
  ASSERT_TRUE(store.WriteString("s", "new", "3")) << store.LastError();
  EXPECT_TRUE(fs::is_symlink(dir + "/settings.ini"));
  EXPECT_TRUE(fs::is_symlink(dir + "/link.ini"));
  // Both writes reach the real file at the end of the chain, and both links are still links
  // afterwards.
  EXPECT_EQ(ReadText(dir + "/dotfiles/real.ini"), "[s]\nk=2\nnew=3\n");
  EXPECT_EQ(store.ReadString("s", "new", ""), "3");
  // The folder of the real file holds nothing else, so no temporary file is left where the target
  // lives.
  EXPECT_EQ(FilesIn(dir + "/dotfiles"), std::vector<std::string>{"real.ini"}) << "no temporary file is left";
}

TEST(IniStore, ARewriteKeepsLineEndsAndByteOrderMark) {
  struct TCase {
    const char* Name;
    std::string Before;
    std::string After;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const TCase cases[] = {
      {"windows line ends", "[s]\r\nk=1\r\n; note\r\n", "[s]\r\nk=2\r\n; note\r\nnew=3\r\n"},
      {"mark and windows line ends", bom + "[s]\r\nk=1\r\n", bom + "[s]\r\nk=2\r\nnew=3\r\n"},
      {"mark and unix line ends", bom + "[s]\nk=1\n", bom + "[s]\nk=2\nnew=3\n"},
      {"unix line ends", "[s]\nk=1\n", "[s]\nk=2\nnew=3\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = test::TempDir() + "/form.ini";
    WriteText(file, c.Before);
    TIniStore store(file);
    EXPECT_EQ(store.ReadString("s", "k", ""), "1");
    ASSERT_TRUE(store.WriteString("s", "k", "2"));
    // "S" names the same section as "s", so the new key joins it rather than opening a second
    // section.
    ASSERT_TRUE(store.WriteString("S", "new", "3"));
    EXPECT_EQ(ReadText(file), c.After);
  }
}

TEST(IniStore, AddMissingSectionsAddsOnlyWhatIsMissing) {
  const std::string dir = test::TempDir();
  // The defaults offer three sections; the settings already hold "formatinfo2" in another
  // spelling, which counts as present.
  WriteText(dir + "/defaults.ini",
            "; shipped\n[formatInfo1]\na=1\nb=2\n\n[formatInfo2]\nc=3\n[FormatInfo3]\nd=4\n");
  const std::string original = "[settings]\nFormatCode=2\n; keep me\n\n[formatinfo2]\nc=user\n";
  WriteText(dir + "/settings.ini", original);
  TIniStore settings(dir + "/settings.ini");
  // Two sections are added: formatInfo1 and FormatInfo3, in the defaults' spelling and order,
  // after a blank line. The user's formatinfo2 keeps its value, and the defaults' leading comment
  // is not copied.
  EXPECT_EQ(settings.AddMissingSections(TIniStore(dir + "/defaults.ini")), 2);
  const std::string text = ReadText(dir + "/settings.ini");
  EXPECT_EQ(text.substr(0, original.size()), original) << text;
  EXPECT_EQ(text, original + "\n[formatInfo1]\na=1\nb=2\n\n[FormatInfo3]\nd=4\n");
  EXPECT_EQ(settings.ReadString("formatInfo2", "c", ""), "user");
  // A second call adds nothing and leaves the file byte for byte as it was.
  EXPECT_EQ(settings.AddMissingSections(TIniStore(dir + "/defaults.ini")), 0);
  EXPECT_EQ(ReadText(dir + "/settings.ini"), text);
  // A defaults file that does not exist adds nothing and is not an error.
  EXPECT_EQ(settings.AddMissingSections(TIniStore(dir + "/absent.ini")), 0);
}

// The value the writer below stores in its n-th write: a long run of one letter whose length
// and letter follow from n, so a reader can tell a whole value from a torn one.
std::string Generation(int n) {
  // For n = 8 the run is 3000 + 1 * 1500 = 4500 copies of 'i'. Lengths cycle through seven sizes,
  // 3000 to 12000, so a torn write usually leaves a length that no whole value has.
  return "g" + std::to_string(n) + ":" + std::string(3000 + (n % 7) * 1500, static_cast<char>('a' + n % 26)) +
         ":end";
}

// A value counts only if it equals exactly what Generation would make for the number it starts
// with; a cut or mixed value fails here.
std::optional<int> GenerationOf(const std::string& value) {
  if (value.size() < 2 || value[0] != 'g') return std::nullopt;
  const size_t colon = value.find(':');
  if (colon == std::string::npos) return std::nullopt;
  int n = 0;
  try {
    // stoi throws on text that is not a number or is out of range; either case reads as no valid
    // value.
    n = std::stoi(value.substr(1, colon - 1));
  } catch (...) {
    return std::nullopt;
  }
  if (value != Generation(n)) return std::nullopt;
  return n;
}

// In each round a child process writes without pause until it is killed at a random moment. The
// parent then checks that the file is whole.
TEST(IniStore, AWriteKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  const std::string dir = test::TempDir();
  const std::string file = dir + "/tarvexconverter.ini";
  const std::string keep = "[keep]\nFormatCode=602\nFormatName=MPEG-4 Video (*.mp4)\n\n";
  // The "keep" section comes first and is never written again, so any damage to the file shows up
  // in its first bytes.
  WriteText(file, keep + "[data]\nvalue=" + Generation(0) + "\n");

  // A fixed seed makes the kill delays repeat from run to run, so a failing round can be
  // reproduced.
  std::mt19937 random(12345);
  // Delays of 0 to 4000 microseconds land the kill before, during and between writes.
  std::uniform_int_distribution<int> delay(0, 4000);
  int newer = 0;
  int leftovers = 0;
  int generation = 0;
  for (int round = 0; round < 150; ++round) {
    // The child numbers its writes from one past the last value seen, so anything it managed to
    // store is at least start.
    const int start = generation + 1;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never returns: it loops until SIGKILL, which cannot be caught, so the store gets
    // no chance to clean up.
    if (child == 0) {
      TIniStore store(file);
      for (int n = start;; ++n) {
        // Every third write also replaces a section whose padding length follows from n, so the
        // parent can check that section too.
        store.WriteString("data", "value", Generation(n));
        if (n % 3 == 0)
          store.WriteSection("other", {{"n", std::to_string(n)}, {"pad", std::string(n % 5000, 'p')}});
      }
    }
    ::usleep(static_cast<useconds_t>(delay(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping the child before reading makes sure no write is still going on.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(fs::is_regular_file(file)) << "the settings file vanished";
    const std::string text = ReadText(file);
    // The untouched opening section must still be there byte for byte, and the file must end in a
    // complete line.
    ASSERT_EQ(text.substr(0, keep.size()), keep);
    ASSERT_EQ(text.back(), '\n');
    TIniStore store(file);
    EXPECT_EQ(store.ReadInteger("keep", "FormatCode", 0), 602);
    const std::optional<int> found = GenerationOf(store.ReadString("data", "value", ""));
    ASSERT_TRUE(found.has_value()) << "torn value";
    // With generation 40 and start 41, finding 39 would mean an older file came back; only 40 or
    // anything from 41 on passes.
    ASSERT_TRUE(*found == generation || *found >= start) << *found;
    // Each of the child's section writes stores n and padding of n % 5000 blanks-free "p"s, so a
    // mismatch shows a section mixed from two writes.
    if (store.SectionExists("other")) {
      const int n = store.ReadInteger("other", "n", -1);
      EXPECT_EQ(store.ReadString("other", "pad", "?"), std::string(static_cast<size_t>(n % 5000), 'p'));
    }
    // Counts rounds in which the child finished at least one write, which is what makes the round
    // meaningful.
    if (*found != generation) ++newer;
    generation = *found;
    // Any other file in the folder must start with the store's temporary name. It is counted and
    // removed so the next round starts clean.
    for (const std::string& name : FilesIn(dir)) {
      if (name == "tarvexconverter.ini") continue;
      // Only a temporary file of the store may be left, and only beside the whole file.
      EXPECT_EQ(name.rfind("tarvexconverter.ini.tmp", 0), 0u) << name;
      ++leftovers;
      fs::remove(dir + "/" + name);
    }
  }
  // Fewer than 21 completed rounds out of 150 would mean the kills nearly always came too early to
  // test anything.
  EXPECT_GT(newer, 20) << "the writer hardly ever finished a write; the test proves nothing";
  // A temporary file gets a name only between two system calls.
  EXPECT_LT(leftovers, 15);
  RecordProperty("completed_rounds", newer);
  RecordProperty("left_temporary_files", leftovers);
}

// ---------------------------------------------------------------------------------------------
// Global object

// Points HOME, XDG_CONFIG_HOME and TARVEX_DATA_DIR at a fresh folder for one test and puts the
// old values back afterwards.
class GlobalObjectTest : public ::testing::Test {
 protected:
  // Each variable's old value, or its absence, is saved before the overrides, so TearDown can
  // restore or unset it.
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "TARVEX_DATA_DIR"}) {
      const char* value = ::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    root_ = test::TempDir();
    home_ = root_ + "/home";
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("TARVEX_DATA_DIR", (root_ + "/data").c_str(), 1);
    fs::create_directories(root_ + "/data");
  }
  // Restores the process environment so that one test's folders do not leak into the next.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::string root_;
  std::string home_;
};

// Settings-file paths shorter than four characters are refused and the previous value stays: "/ab"
// and "" are ignored, "/abc" is taken.
TEST_F(GlobalObjectTest, SettersKeepTheOldValueWhenTheNewOneFailsItsTest) {
  TGlobalObject g;
  g.SetSettingsFile("/a/settings.ini");
  g.SetSettingsFile("/ab");  // 3 characters
  g.SetSettingsFile("");
  EXPECT_EQ(g.SettingsFile(), "/a/settings.ini");
  g.SetSettingsFile("/abc");
  EXPECT_EQ(g.SettingsFile(), "/abc");
  // "x.i" has three characters and is refused, so the format file stays at the default under
  // TARVEX_DATA_DIR.
  g.SetFormatFile("x.i");
  EXPECT_EQ(g.FormatFile(), root_ + "/data/tarvexformat.ini");
  g.SetFormatFile("/f.ini");
  EXPECT_EQ(g.FormatFile(), "/f.ini");

  using Getter = const std::string& (TGlobalObject::*)() const;
  using Setter = void (TGlobalObject::*)(const std::string&);
  // Member pointers let one loop check all four text properties: each starts non-empty, takes "x",
  // and ignores a later empty value.
  const std::pair<Getter, Setter> texts[] = {
      {&TGlobalObject::HelpURL, &TGlobalObject::SetHelpURL},
      {&TGlobalObject::AppTitle, &TGlobalObject::SetAppTitle},
      {&TGlobalObject::VersionText, &TGlobalObject::SetVersionText},
      {&TGlobalObject::WebURL, &TGlobalObject::SetWebURL},
  };
  for (const auto& [get, set] : texts) {
    EXPECT_FALSE((g.*get)().empty());
    (g.*set)("x");
    EXPECT_EQ((g.*get)(), "x");
    (g.*set)("");
    EXPECT_EQ((g.*get)(), "x");
  }
}

TEST_F(GlobalObjectTest, SmallOperations) {
  // RightText counts characters: the last character of "/видео/ж" is the two-byte "ж", and asking
  // for more than the text holds returns all of it.
  EXPECT_EQ(TGlobalObject::RightText("/home/x/", 1), "/");
  EXPECT_EQ(TGlobalObject::RightText("abc", 2), "bc");
  EXPECT_EQ(TGlobalObject::RightText("ab", 5), "ab");
  EXPECT_EQ(TGlobalObject::RightText("", 1), "");
  EXPECT_EQ(TGlobalObject::RightText("/видео/ж", 1), "ж") << "characters, not bytes";
  EXPECT_EQ(TGlobalObject::RightText("ёжик", 3), "жик");
  // The delimiter is added only when it is missing.
  EXPECT_EQ(TGlobalObject::WithDelimiter("/a/b"), "/a/b/");
  EXPECT_EQ(TGlobalObject::WithDelimiter("/a/b/"), "/a/b/");

  const std::pair<const char*, const char*> versions[] = {{"2.3.0.5", " 2.305 "},
                                                          {"0.1.0", " 0.100 "},
                                                          {"1", " 1.000 "},
                                                          {"10.12.3.44", " 10.12344 "},
                                                          {"x.y", " 0.000 "}};
  for (const auto& [version, text] : versions)
    EXPECT_EQ(TGlobalObject::FileVersionText(version), text) << version;
  // The program's own version text must use the same rule, applied to TARVEX_VERSION.
  EXPECT_EQ(TGlobalObject::GetFileVersionText(), TGlobalObject::FileVersionText(TARVEX_VERSION));

  const std::string login = TGlobalObject::GetLoginName();
  EXPECT_FALSE(login.empty());
  EXPECT_LE(login.size(), 253u);

  // A trailing slash makes no difference. The check leaves nothing behind, as the listing on the
  // next line shows.
  EXPECT_TRUE(TGlobalObject::IsDirWritable(root_));
  EXPECT_TRUE(TGlobalObject::IsDirWritable(root_ + "/"));
  EXPECT_EQ(FilesIn(root_), (std::vector<std::string>{"data", "home"})) << "the probe file must be deleted";
  EXPECT_FALSE(TGlobalObject::IsDirWritable(root_ + "/does-not-exist"));
  // /proc exists but takes no new files; an empty path is refused outright.
  EXPECT_FALSE(TGlobalObject::IsDirWritable("/proc"));
  EXPECT_FALSE(TGlobalObject::IsDirWritable(""));
}

TEST_F(GlobalObjectTest, FoldersFollowTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> dataDir;
    std::optional<std::string> configHome;
    std::string userDirs;  // contents of user-dirs.dirs in the config folder, "" for none
    std::string expectedData;
    std::string expectedVideos;
  };
  // Short names keep the case table readable.
  const std::string r = root_;
  const std::string h = home_;
  // TARVEX_DATA_DIR wins over the config folder and loses its trailing slash; an empty one is
  // ignored, and so is a relative XDG_CONFIG_HOME.
  const Case cases[] = {
      {"data dir wins", r + "/mine/", r + "/cfg", "", r + "/mine", h + "/Videos"},
      {"xdg config home", std::nullopt, r + "/cfg", "", r + "/cfg/tarvex-converter", h + "/Videos"},
      {"default config", std::nullopt, std::nullopt, "", h + "/.config/tarvex-converter", h + "/Videos"},
      {"relative xdg ignored", std::nullopt, "cfg", "", h + "/.config/tarvex-converter", h + "/Videos"},
      {"empty data dir", "", std::nullopt, "", h + "/.config/tarvex-converter", h + "/Videos"},
      {"videos from $HOME", std::nullopt, r + "/cfg", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n",
       r + "/cfg/tarvex-converter", h + "/Filme"},
      {"absolute videos", std::nullopt, std::nullopt,
       "# c\nXDG_MUSIC_DIR=\"$HOME/M\"\nXDG_VIDEOS_DIR=\"/srv/v/\"\n", h + "/.config/tarvex-converter",
       "/srv/v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.dataDir)
      ::setenv("TARVEX_DATA_DIR", c.dataDir->c_str(), 1);
    else
      ::unsetenv("TARVEX_DATA_DIR");
    if (c.configHome)
      ::setenv("XDG_CONFIG_HOME", c.configHome->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    // Mirrors the rule the cases expect: only an absolute XDG_CONFIG_HOME counts, otherwise the
    // folder is .config under HOME; the user-dirs file is put there or removed.
    const std::string config = (c.configHome && (*c.configHome)[0] == '/') ? *c.configHome : h + "/.config";
    fs::create_directories(config);
    if (c.userDirs.empty())
      fs::remove(config + "/user-dirs.dirs");
    else
      WriteText(config + "/user-dirs.dirs", c.userDirs);

    EXPECT_EQ(TGlobalObject::DataFolder(), c.expectedData);
    // GetSpecialFolder returns the same folders with a trailing slash, and an empty string for an
    // id it does not know.
    EXPECT_EQ(TGlobalObject::GetSpecialFolder(kFolderCommonAppData), c.expectedData + "/");
    EXPECT_EQ(TGlobalObject::VideosFolder(), c.expectedVideos);
    EXPECT_EQ(TGlobalObject::GetSpecialFolder(kFolderMyVideo), c.expectedVideos + "/");
    EXPECT_EQ(TGlobalObject::DefaultFolder(), c.expectedVideos + "/Tarvex Converter");
    EXPECT_EQ(TGlobalObject::FallbackFolder(), h + "/Tarvex Converter");
    EXPECT_EQ(TGlobalObject::GetSpecialFolder(kFolderProfile), h + "/");
    EXPECT_EQ(TGlobalObject::GetSpecialFolder(12345), "");
    // A fresh object takes its file paths from the environment at construction, so it is built
    // after the variables are set.
    TGlobalObject g;
    EXPECT_EQ(g.SettingsFile(), c.expectedData + "/tarvexconverter.ini");
    EXPECT_EQ(g.FormatFile(), c.expectedData + "/tarvexformat.ini");
  }
}

TEST_F(GlobalObjectTest, FolderRuleOneFallsBackWhenTheFolderCannotBeWritten) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool makeDefault;
    std::string expected;
  };
  // Rule one is what the window shows. It must pick a folder without creating any.
  const std::string writable = root_ + "/out";
  fs::create_directories(writable);
  const std::string defaultFolder = home_ + "/Videos/Tarvex Converter";
  const std::string fallback = home_ + "/Tarvex Converter";
  // A missing folder that could be made is kept; one that cannot be made, or one that exists but
  // cannot be written, gives way to the fallback in HOME; nothing stored gives the default, even
  // when it does not exist yet.
  const Case cases[] = {
      {"stored and writable", writable, false, writable},
      {"stored, missing but can be made", root_ + "/gone", false, root_ + "/gone"},
      {"stored, missing and cannot be made", "/proc/gone", false, fallback},
      {"stored, not writable", "/proc", false, fallback},
      {"nothing stored, default exists", std::nullopt, true, defaultFolder},
      // A fresh machine: the default is made when it is first used, as tarvex-batch does.
      {"nothing stored, no default", std::nullopt, false, defaultFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no default folder unless it asks for one.
    fs::remove_all(home_ + "/Videos");
    if (c.makeDefault) fs::create_directories(defaultFolder);
    TGlobalObject g;
    std::vector<std::string> warnings;
    g.SetWarningHandler([&](const std::string& text) { warnings.push_back(text); });
    // Removing the settings file makes sure only this case's stored value is read.
    fs::remove(g.SettingsFile());
    if (c.stored) {
      ASSERT_TRUE(g.Settings().WriteString("settings", "SnapOutPutDir", *c.stored));
    }
    EXPECT_EQ(g.FolderAtShow("snapOutPutDir"), c.expected);
    // The chosen folder is also written back under the settings key, found here with other casing.
    EXPECT_EQ(g.Settings().ReadString("SETTINGS", "SnapOutPutDir", "none"), c.expected);
    EXPECT_TRUE(warnings.empty());
    EXPECT_FALSE(fs::exists(fallback)) << "rule 1 creates nothing";
    EXPECT_FALSE(fs::exists(root_ + "/gone")) << "rule 1 creates nothing";
    EXPECT_EQ(fs::exists(defaultFolder), c.makeDefault) << "rule 1 creates nothing";
  }
}

TEST_F(GlobalObjectTest, FolderRuleTwoCreatesTheFolderOrFallsBackToTheDefault) {
  TGlobalObject g;
  std::vector<std::string> warnings;
  g.SetWarningHandler([&](const std::string& text) { warnings.push_back(text); });

  const std::string nested = root_ + "/a/b/c";
  ASSERT_TRUE(g.Settings().WriteString("settings", "OutPutDir", nested));
  // Rule two is for actual use, so it creates every missing level of a nested path without a
  // warning.
  EXPECT_EQ(g.FolderForUse("outputdir"), nested);
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(warnings.empty());

  // Nothing stored: the default folder is created.
  ASSERT_TRUE(g.Settings().DeleteKey("settings", "OutPutDir"));
  const std::string defaultFolder = home_ + "/Videos/Tarvex Converter";
  EXPECT_EQ(g.FolderForUse("OutPutDir"), defaultFolder);
  EXPECT_TRUE(fs::is_directory(defaultFolder));
  EXPECT_TRUE(warnings.empty());
  fs::remove_all(home_ + "/Videos");

  // A folder under /proc cannot be made. The default is made and stored in its place, and one
  // warning is given, matched here exactly, spacing included.
  const std::string impossible = "/proc/tarvex/out";
  ASSERT_TRUE(g.Settings().WriteString("settings", "OutPutDir", impossible));
  EXPECT_EQ(g.FolderForUse("OutPutDir"), defaultFolder);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Cannot create output directory:/proc/tarvex/out.It will create default directory " +
                             defaultFolder + "!");
  EXPECT_TRUE(fs::is_directory(defaultFolder));
  EXPECT_EQ(g.Settings().ReadString("settings", "OutPutDir", ""), defaultFolder);

  // A folder that exists but takes no files is treated like one that cannot be made.
  warnings.clear();
  // /proc exists but cannot be written, and gets the same warning and the same default.
  ASSERT_TRUE(g.Settings().WriteString("settings", "OutPutDir", "/proc"));
  EXPECT_EQ(g.FolderForUse("OutPutDir"), defaultFolder);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Cannot create output directory:/proc.It will create default directory " + defaultFolder + "!");

  // When the default cannot be made either, the home folder's one is used.
  fs::remove_all(home_ + "/Videos");
  // A regular file where the videos folder would be means the default cannot be made either, so
  // the folder in HOME is made and stored.
  WriteText(home_ + "/Videos", "a file where the videos folder would be");
  ASSERT_TRUE(g.Settings().WriteString("settings", "OutPutDir", "/proc"));
  EXPECT_EQ(g.FolderForUse("OutPutDir"), home_ + "/Tarvex Converter");
  EXPECT_TRUE(fs::is_directory(home_ + "/Tarvex Converter"));
  EXPECT_EQ(g.Settings().ReadString("settings", "OutPutDir", ""), home_ + "/Tarvex Converter");
  fs::remove(home_ + "/Videos");
}

TEST_F(GlobalObjectTest, FolderRuleThreeChecksTheChosenFolder) {
  struct Case {
    const char* name;
    std::string path;
    TFolderChoiceResult result;
    std::string message;  // "" for none
    bool storesPath;
    bool storesFallback;
  };
  const std::string shown = root_ + "/shown";
  const std::string writable = root_ + "/chosen";
  fs::create_directories(writable);
  const std::string fallback = home_ + "/Tarvex Converter";
  const std::string login = TGlobalObject::GetLoginName();
  // Paths of three characters or fewer, counted as characters ("/äö" is three although it is five
  // bytes), are refused and nothing is stored. "/tmp" with four passes. An empty path or the shown
  // one changes nothing.
  const Case cases[] = {
      {"empty", "", TFolderChoiceResult::fcUnchanged, "", false, false},
      {"same as shown", shown, TFolderChoiceResult::fcUnchanged, "", false, false},
      {"root", "/", TFolderChoiceResult::fcRefused, "The path / is not a valid directory.", false, false},
      {"three characters", "/mn", TFolderChoiceResult::fcRefused, "The path /mn is not a valid directory.",
       false, false},
      {"three wide characters", "/äö", TFolderChoiceResult::fcRefused,
       "The path /äö is not a valid directory.", false, false},
      {"writable", writable, TFolderChoiceResult::fcStored, "", true, false},
      {"four characters", "/tmp", TFolderChoiceResult::fcStored, "", true, false},
      {"not writable", "/proc/x", TFolderChoiceResult::fcFallback,
       "You login as " + login + " .You don't have permission to write to directory:/proc/x", false, true},
      {"missing", root_ + "/nope", TFolderChoiceResult::fcFallback,
       "You login as " + login + " .You don't have permission to write to directory:" + root_ + "/nope",
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TGlobalObject g;
    fs::remove(g.SettingsFile());
    ASSERT_TRUE(g.Settings().WriteString("settings", "OutPutDir", shown));
    std::vector<std::string> warnings;
    g.SetWarningHandler([&](const std::string& text) { warnings.push_back(text); });
    const TFolderChoice choice = g.ChooseFolder("OutPutDir", c.path, shown);
    EXPECT_EQ(choice.Result, c.result);
    if (c.message.empty()) {
      EXPECT_TRUE(warnings.empty());
    } else {
      EXPECT_EQ(warnings, std::vector<std::string>{c.message});
    }
    const std::string stored = g.Settings().ReadString("settings", "outputdir", "");
    // The stored value is the chosen path, the fallback, or the shown folder when nothing changed,
    // and the returned Shown must match it.
    const std::string expected = c.storesPath ? c.path : c.storesFallback ? fallback : shown;
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(choice.Shown, expected);
  }
}

// A folder typed into the window's box: a path that can be used is stored (a missing one is made
// when it is first used); anything else is named in a warning and the shown folder stays.
TEST_F(GlobalObjectTest, ATypedFolderIsStoredOrRefusedWithTheShownFolderKept) {
  const std::string shown = root_ + "/shown";
  const std::string writable = root_ + "/typed folder";
  fs::create_directories(writable);
  const std::string aFile = root_ + "/a file";
  WriteText(aFile, "not a folder");
  struct Case {
    const char* name;
    std::string typed;
    TFolderChoiceResult result;
    std::string stored;      // "" when the shown folder stays
    std::string mentioned;   // a text the warning holds, "" for no warning
  };
  // Surrounding blanks are trimmed, a trailing slash still matches the shown folder, and "~"
  // stands for HOME. A relative path, a file, a path under a file, /proc and a path that cannot be
  // made are refused.
  const Case cases[] = {
      {"empty", "  ", TFolderChoiceResult::fcUnchanged, "", ""},
      {"the shown one", shown + "/", TFolderChoiceResult::fcUnchanged, "", ""},
      {"writable, with blanks around", "  " + writable + "  ", TFolderChoiceResult::fcStored, writable, ""},
      {"missing, can be made", root_ + "/new/deeper", TFolderChoiceResult::fcStored, root_ + "/new/deeper", ""},
      {"home", "~/Videos/Tarvex Converter", TFolderChoiceResult::fcStored, home_ + "/Videos/Tarvex Converter", ""},
      {"relative", "Videos/out", TFolderChoiceResult::fcRefused, "", "Videos/out"},
      {"a file", aFile, TFolderChoiceResult::fcRefused, "", "is a file"},
      {"under a file", aFile + "/sub", TFolderChoiceResult::fcRefused, "", "cannot be made"},
      {"not writable", "/proc", TFolderChoiceResult::fcRefused, "", "may not write"},
      {"cannot be made", "/proc/tarvex/out", TFolderChoiceResult::fcRefused, "", "cannot be made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TGlobalObject g;
    fs::remove(g.SettingsFile());
    ASSERT_TRUE(g.Settings().WriteString("settings", "OutPutDir", shown));
    std::vector<std::string> warnings;
    g.SetWarningHandler([&](const std::string& text) { warnings.push_back(text); });
    const TFolderChoice choice = g.TypedFolder("OutPutDir", c.typed, shown);
    EXPECT_EQ(choice.Result, c.result);
    const std::string expected = c.stored.empty() ? shown : c.stored;
    EXPECT_EQ(choice.Shown, expected);
    EXPECT_EQ(g.Settings().ReadString("settings", "OutPutDir", ""), expected);
    if (c.mentioned.empty()) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      // Every warning for a refusal also tells the user which folder stays in use.
      EXPECT_NE(warnings[0].find(c.mentioned), std::string::npos) << warnings[0];
      EXPECT_NE(warnings[0].find("The output folder stays " + shown + "."), std::string::npos) << warnings[0];
    }
    // Accepting "new/deeper" stores it but does not create it.
    EXPECT_FALSE(fs::exists(root_ + "/new")) << "nothing is made before it is used";
  }
}

TEST_F(GlobalObjectTest, TheGlobalReferenceIsTheRegisteredObject) {
  // This holds only if nothing earlier in this process registered an object. Registering null at
  // the end clears the reference for later tests.
  EXPECT_EQ(GlobalObject(), nullptr);
  TGlobalObject g;
  SetGlobalObject(&g);
  EXPECT_EQ(GlobalObject(), &g);
  SetGlobalObject(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Start-up

std::string SourceData(const std::string& name) {
  // TARVEX_SOURCE_DATA_DIR is a build-time macro naming the folder of the data files the program
  // ships.
  return std::string(TARVEX_SOURCE_DATA_DIR) + "/" + name;
}

// Every format code of the built-in table.
const std::vector<int> kAllCodes = {0,   1,   2,   3,   4,   100, 200, 201, 202, 203, 204, 205, 300,
                                    400, 500, 501, 502, 503, 504, 505, 506, 507, 600, 601, 602, 603,
                                    604, 605, 606, 607, 608, 609, 700, 701, 702, 703, 704, 705, 706,
                                    800, 801, 802, 803, 804, 805, 806, 807};

// The shipped files read once, by a plain reader of their own (the store re-reads the file for
// every key, which makes a thousand look-ups slow). The data files spell every name exactly
// as the program reads it.
class TIniData {
 public:
  // Lines are not trimmed and names are compared exactly. Lines before the first section, blank
  // lines and ";" lines are skipped, and a line without "=" inside a section is ignored.
  explicit TIniData(const std::string& path) {
    std::istringstream in(ReadText(path));
    std::string line;
    std::vector<std::pair<std::string, std::string>>* current = nullptr;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[') {
        sections_.push_back(line.substr(1, line.find(']') - 1));
        current = &keys_[sections_.back()];
        continue;
      }
      const size_t equals = line.find('=');
      if (current && equals != std::string::npos)
        current->emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
  }
  const std::vector<std::string>& Sections() const { return sections_; }
  // Returns a copy, and an empty list for an unknown section, so callers may loop over it
  // directly.
  std::vector<std::pair<std::string, std::string>> Keys(const std::string& section) const {
    const auto found = keys_.find(section);
    return found == keys_.end() ? std::vector<std::pair<std::string, std::string>>{} : found->second;
  }
  bool Has(const std::string& section, const std::string& key) const {
    for (const auto& [k, v] : Keys(section))
      if (k == key) return true;
    return false;
  }
  std::string Get(const std::string& section, const std::string& key, const std::string& def) const {
    for (const auto& [k, v] : Keys(section))
      if (k == key) return v;
    return def;
  }
  // Only a value that is wholly one int counts; an empty, partly numeric or out-of-range value
  // gives the default.
  int GetInt(const std::string& section, const std::string& key, int def) const {
    const std::string value = Get(section, key, "");
    if (value.empty()) return def;
    size_t used = 0;
    try {
      const int number = std::stoi(value, &used);
      return used == value.size() ? number : def;
    } catch (...) {
      return def;
    }
  }

 private:
  std::vector<std::string> sections_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> keys_;
};

// The data folder is two levels that do not exist yet, so preparing it must create them.
TEST_F(GlobalObjectTest, StartUpFillsAFreshSettingsFolder) {
  ::setenv("TARVEX_DATA_DIR", (root_ + "/fresh/sub").c_str(), 1);
  TGlobalObject g;
  ASSERT_TRUE(g.PrepareDataFolder(TARVEX_SOURCE_DATA_DIR)) << g.LastError();
  // The catalogue is copied byte for byte, and the new settings file holds exactly the defaults'
  // sections and keys in the same order: one section per format code.
  EXPECT_EQ(ReadText(g.FormatFile()), ReadText(SourceData("tarvexformat.ini")));
  const TIniData settings(g.SettingsFile());
  const TIniData defaults(SourceData("tarvexconverter-defaults.ini"));
  EXPECT_EQ(settings.Sections(), defaults.Sections());
  EXPECT_EQ(settings.Sections().size(), kAllCodes.size());
  for (const std::string& section : defaults.Sections())
    EXPECT_EQ(settings.Keys(section), defaults.Keys(section));
  // The store reads what the reader above read.
  EXPECT_EQ(g.Settings().ReadString("FORMATINFO603", "paravideoencoder", ""), "libx264");
  EXPECT_EQ(g.Settings().ReadInteger("formatInfo700", "iVideoSize", 0), -1);
  // A second start changes nothing, not even the files' identity.
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat(g.SettingsFile().c_str(), &before), 0);
  struct stat catalogueBefore {
  }, catalogueAfter{};
  ASSERT_EQ(::stat(g.FormatFile().c_str(), &catalogueBefore), 0);
  ASSERT_TRUE(g.PrepareDataFolder(TARVEX_SOURCE_DATA_DIR)) << g.LastError();
  ASSERT_EQ(::stat(g.SettingsFile().c_str(), &after), 0);
  ASSERT_EQ(::stat(g.FormatFile().c_str(), &catalogueAfter), 0);
  // An unchanged inode number shows that neither file was replaced by the second start.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(catalogueBefore.st_ino, catalogueAfter.st_ino);
}

TEST_F(GlobalObjectTest, StartUpWritesMissingSectionsOnlyAndLeavesTheRestAlone) {
  TGlobalObject g;
  const std::string original =
      "[settings]\nFormatCode=602\nFormatName=MPEG-4 Video (*.mp4)\nOutPutDir=/x/y\n\n"
      "; the user's own\n[formatInfo602]\nDescription=MPEG-4 Video (*.mp4)\nparaVideoEncoder=libxvid\n"
      "paraVideoSize=as source\n\n[lstformat]\n6=0\n";
  WriteText(g.SettingsFile(), original);
  WriteText(g.FormatFile(), "[formatInfo0]\nFileExt=old\n");
  ASSERT_TRUE(g.PrepareDataFolder(TARVEX_SOURCE_DATA_DIR)) << g.LastError();

  const std::string text = ReadText(g.SettingsFile());
  // The user's text, comment included, stays as the start of the file; the additions follow it.
  EXPECT_EQ(text.substr(0, original.size()), original);
  TIniStore settings = g.Settings();
  // The user's formatInfo602 keeps only its three keys and its value: a section present in any
  // spelling is not topped up.
  EXPECT_EQ(settings.ReadSection("formatInfo602"),
            (std::vector<std::string>{"Description", "paraVideoEncoder", "paraVideoSize"}));
  EXPECT_EQ(settings.ReadString("formatInfo602", "paraVideoEncoder", ""), "libxvid");
  TIniStore defaults(SourceData("tarvexconverter-defaults.ini"));
  const std::vector<std::string> sections = settings.ReadSections();
  for (const std::string& section : defaults.ReadSections())
    EXPECT_NE(std::find(sections.begin(), sections.end(), section), sections.end()) << section;
  // The user's formatInfo602 is also a default section, so only settings and lstformat are extra.
  EXPECT_EQ(sections.size(), defaults.ReadSections().size() + 2);  // settings and lstformat
  EXPECT_EQ(settings.ReadString("formatInfo603", "paraVideoEncoder", ""), "libx264");
  // The catalogue is the program's: an old copy is replaced.
  EXPECT_EQ(ReadText(g.FormatFile()), ReadText(SourceData("tarvexformat.ini")));
}

TEST_F(GlobalObjectTest, FreshSettingsFitPicturesWithBandsAndKeepAStoredChoice) {
  TGlobalObject g;
  // A settings file holding only one format's zoom choice, so every other format section comes
  // from the defaults.
  WriteText(g.SettingsFile(), "[formatInfo602]\nparaZoom=full\n");
  ASSERT_TRUE(g.PrepareDataFolder(TARVEX_SOURCE_DATA_DIR)) << g.LastError();
  TIniStore settings = g.Settings();
  EXPECT_EQ(settings.ReadString("formatInfo602", "paraZoom", ""), zoom::kFull);
  int video = 0;
  for (int code : kAllCodes) {
    // Skips the stored 602 and sections without a zoom key; each of the others must default to
    // letterbox.
    if (code == 602 || !settings.ValueExists(FormatSection(code), "paraZoom")) continue;
    EXPECT_EQ(settings.ReadString(FormatSection(code), "paraZoom", ""), zoom::kLetterbox) << code;
    ++video;
  }
  EXPECT_GE(video, 30);
}

TEST_F(GlobalObjectTest, StartUpReportsMissingShippedFiles) {
  TGlobalObject g;
  // Preparing from a folder that lacks the shipped files fails, names that folder in the error and
  // leaves no catalogue behind.
  EXPECT_FALSE(g.PrepareDataFolder(root_ + "/no-data"));
  EXPECT_NE(g.LastError().find("no-data"), std::string::npos) << g.LastError();
  EXPECT_FALSE(fs::exists(g.FormatFile()));
}

TEST(ShippedData, TheProgramFindsItsDataFolder) {
  // The folder is found by the program itself, without the build-time macro the other tests use.
  const std::string folder = TGlobalObject::ShippedDataFolder();
  EXPECT_TRUE(fs::is_regular_file(folder + "/tarvexformat.ini")) << folder;
  EXPECT_TRUE(fs::is_regular_file(folder + "/tarvexconverter-defaults.ini")) << folder;
}

// ---------------------------------------------------------------------------------------------
// The shipped catalogue and defaults

// Containers the job sets by name (video and audio-only formats); others follow the extension.
const std::set<std::string> kVideoContainers = {"ipod", "3gp", "3g2",    "avi", "psp", "mov",
                                                "vcd",  "flv", "mpegts", "vob", "asf", "dv"};
const std::set<std::string> kAudioContainers = {"amr",  "ac3", "asf", "aiff",     "au", "voc",
                                                "flac", "flv", "avi", "matroska", "mmf"};
// Only text that std::stol consumes to the end counts as an integer; an empty string or one with
// trailing characters does not.
bool IsInteger(const std::string& text) {
  if (text.empty()) return false;
  size_t used = 0;
  try {
    std::stol(text, &used);
  } catch (...) {
    return false;
  }
  return used == text.size();
}

// The same whole-text rule with std::stod, so "23.976" passes and "24fps" does not.
bool IsNumber(const std::string& text) {
  if (text.empty()) return false;
  size_t used = 0;
  try {
    std::stod(text, &used);
  } catch (...) {
    return false;
  }
  return used == text.size();
}

class CatalogueTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The system libraries must load before Muxer and the encoder
  // checks call into them, and both data files are parsed only once.
  static void SetUpTestSuite() {
    ASSERT_TRUE(test::LoadSystemLibraries());
    catalogue_.emplace(SourceData("tarvexformat.ini"));
    defaults_.emplace(SourceData("tarvexconverter-defaults.ini"));
  }

  static inline std::optional<TIniData> catalogue_;
  static inline std::optional<TIniData> defaults_;

  // A missing key reads as "null" unless the caller gives another default.
  std::string Get(int code, const std::string& key, const std::string& def = "null") const {
    return catalogue_->Get(FormatSection(code), key, def);
  }
  // A catalogue list as the output settings dialog fills its box; no list reads as no items.
  std::vector<std::string> List(int code, const std::string& key) const {
    return SplitCatalogueList(key, Get(code, key)).value_or(std::vector<std::string>{});
  }
  bool HasVideo(int code) const { return !List(code, "VideoEncoder").empty(); }
  // Formats rated by a quality level keep the source's picture size and rate by default.
  bool RatedByQuality(int code) const { return LowerCase(Get(code, "VideoQuality", "")) == "crf"; }
  // Formats whose fresh section is rated by a level: always, or "either" with the level mark in
  // the shipped defaults.
  bool FreshlyRatedByQuality(int code) const {
    // Example: a format whose catalogue says "either" counts as rated by level only if its shipped
    // defaults section marks "crf".
    return RatedByQuality(code) || (LowerCase(Get(code, "VideoQuality", "")) == "either" &&
                                    LowerCase(defaults_->Get(FormatSection(code), "VideoQuality", "")) == "crf");
  }
  // A lossless audio format takes no bit rate and keeps the source's rate and channels.
  bool Lossless(int code) const { return List(code, "AudioEncoder") == std::vector<std::string>{"FLAC"}; }

  // The muxer a job of this format writes with.
  const AVOutputFormat* Muxer(int code) const {
    // The format name is lowercased before the lookup. If the container is one the job names
    // outright, it is found by short name; otherwise it is guessed from a dummy file name with the
    // format's extension.
    const std::string format = LowerCase(Get(code, "Format"));
    // Which set applies depends on whether the format offers video encoders; some names appear in
    // both sets.
    const std::set<std::string>& named = HasVideo(code) ? kVideoContainers : kAudioContainers;
    if (named.count(format)) return lib::avformat.av_guess_format(format.c_str(), nullptr, nullptr);
    const std::string file = "x." + Get(code, "FileExt");
    return lib::avformat.av_guess_format(nullptr, file.c_str(), nullptr);
  }
};

TEST_F(CatalogueTest, EveryFormatHasASectionWithExtensionAndContainer) {
  // The program's own code list must match kAllCodes, and the catalogue's sections must follow the
  // same order.
  std::vector<int> codes = AllFormatCodes();
  EXPECT_EQ(codes, kAllCodes);
  std::vector<std::string> expected;
  for (int code : kAllCodes) expected.push_back(FormatSection(code));
  EXPECT_EQ(catalogue_->Sections(), expected);
  for (int code : kAllCodes) {
    SCOPED_TRACE(code);
    const std::string ext = Get(code, "FileExt", "");
    const std::string format = Get(code, "Format", "");
    ASSERT_FALSE(ext.empty());
    ASSERT_FALSE(format.empty());
    // The extension the display name promises, except 3GP2, whose files are .3g2.
    const std::string name = FormatDisplayName(code);
    // Codes 202 and 203 are the 3GP2 formats.
    if (code == 202 || code == 203) {
      EXPECT_EQ(ext, "3g2");
    } else {
      EXPECT_NE(name.find("(*." + ext + ")"), std::string::npos) << name;
    }
    // The lowercased Format must itself be a muxer short name.
    const AVOutputFormat* named = lib::avformat.av_guess_format(LowerCase(format).c_str(), nullptr, nullptr);
    ASSERT_NE(named, nullptr) << format << " is no muxer";
    // Format names the muxer the job really uses, whether it is given by name or by extension.
    const AVOutputFormat* used = Muxer(code);
    ASSERT_NE(used, nullptr);
    // Both lookups must land on the same muxer, or the catalogue would name one container while
    // the job wrote another.
    EXPECT_STREQ(used->name, named->name);
  }
}

TEST_F(CatalogueTest, EveryEncoderExistsAndSuitsTheContainer) {
  for (int code : kAllCodes) {
    SCOPED_TRACE(code);
    const AVOutputFormat* muxer = Muxer(code);
    ASSERT_NE(muxer, nullptr);
    struct Box {
      const char* key;
      std::optional<std::string> (*codecOf)(const std::string& row);
      AVMediaType type;
    };
    // A video row and an audio row share one check through a table of the key, the row-to-codec
    // function and the media type expected.
    for (const Box& box : {Box{"VideoEncoder", VideoEncoderCodec, AVMEDIA_TYPE_VIDEO},
                           Box{"AudioEncoder", AudioEncoderCodec, AVMEDIA_TYPE_AUDIO}}) {
      for (const std::string& row : List(code, box.key)) {
        SCOPED_TRACE(row);
        const std::optional<std::string> found = box.codecOf(row);
        ASSERT_TRUE(found.has_value()) << "the dialog has no such row";
        // What the dialog stores: the encoder itself or the equivalent the libraries have.
        const std::optional<std::string> stored = StorableEncoder(*found);
        ASSERT_TRUE(stored.has_value()) << *found << " and its equivalent are not in the linked library";
        const std::string name = *stored;
        // The stored name must be an encoder in the linked library, of the right media type and
        // not marked experimental.
        const AVCodec* codec = lib::avcodec.avcodec_find_encoder_by_name(name.c_str());
        ASSERT_NE(codec, nullptr) << name << " is not in the linked library";
        EXPECT_EQ(codec->type, box.type);
        EXPECT_EQ(codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL, 0) << name;
        // avformat_query_codec returns 1 when the muxer takes the codec, 0 when it does not, and a
        // negative value when the muxer keeps no table.
        const int support = lib::avformat.avformat_query_codec(muxer, codec->id, FF_COMPLIANCE_NORMAL);
        // Muxers without a codec table know only their own default codecs; the MPEG program
        // stream and Ogg muxers take all of theirs (MPEG audio and video; Vorbis, FLAC) without
        // saying so.
        const std::set<std::string> untabled = {"mpeg", "vob", "ogg"};
        const bool known = support == 1 || codec->id == muxer->audio_codec ||
                           codec->id == muxer->video_codec || (support < 0 && untabled.count(muxer->name));
        EXPECT_TRUE(known) << name << " cannot go into " << muxer->name << " (" << support << ")";
      }
    }
  }
}

TEST_F(CatalogueTest, ListsAndDefaultRowsAreUsable) {
  const std::vector<std::string> lists = {"VideoSize",    "VideoBitRate", "FrameRate",
                                          "VideoEncoder", "AudioBitRate", "SampleRate",
                                          "AudioEncoder", "Channel",      "Volume"};
  // Lists whose items are numbers read as a range; the other lists hold text items.
  const std::set<std::string> ranged = {"VideoBitRate", "AudioBitRate", "SampleRate", "FrameRate"};
  for (int code : kAllCodes) {
    SCOPED_TRACE(code);
    const bool video = HasVideo(code);
    for (const std::string& key : lists) {
      SCOPED_TRACE(key);
      const std::vector<std::string> items = List(code, key);
      // Keys starting with "Video", plus FrameRate, belong to the picture and must be empty for
      // audio-only formats.
      const bool videoKey = key.rfind("Video", 0) == 0 || key == "FrameRate";
      if (videoKey && !video) {
        EXPECT_TRUE(items.empty()) << "audio-only formats offer no video lists";
        continue;
      }
      if (key == "AudioBitRate" && items.empty()) {
        // Formats without a bit rate choice (PCM) still give the job a fallback; a lossless
        // compressor takes none.
        EXPECT_TRUE(IsInteger(Get(code, "paraAudioBitRate", "")) || Lossless(code));
        continue;
      }
      ASSERT_FALSE(items.empty());
      // The catalogue's "i"+key picks the default row; -99 marks a missing index so the range
      // checks below catch it.
      const int index = catalogue_->GetInt(FormatSection(code), "i" + key, -99);
      ASSERT_GE(index, 0);
      ASSERT_LT(index, static_cast<int>(items.size()));
      // Defaults are concrete values; only encoders that take any frame rate keep the source's.
      const std::string videoEncoder = defaults_->Get(FormatSection(code), "paraVideoEncoder", "");
      const std::set<std::string> anyRate = {"mpeg4", "libxvid", "libx264", "wmv1", "wmv2", "msmpeg4"};
      // Sources may be kept for picture size and rate in level-rated formats, and for sample rate
      // and channels in lossless formats; frame rate may also be "as source" for encoders that
      // take any rate.
      const bool keepsSource = (FreshlyRatedByQuality(code) && (key == "VideoSize" || key == "FrameRate")) ||
                               (Lossless(code) && (key == "SampleRate" || key == "Channel"));
      if ((key != "FrameRate" || !anyRate.count(videoEncoder)) && !keepsSource) {
        EXPECT_NE(items[static_cast<size_t>(index)], "as source") << "defaults are concrete values";
      }
      for (size_t i = 0; i < items.size(); ++i) EXPECT_FALSE(items[i].empty());
      if (ranged.count(key)) {
        // The "as source" range test reads the first and the last item as bounds.
        size_t first = items[0] == "as source" ? 1 : 0;
        for (size_t i = first; i < items.size(); ++i) {
          ASSERT_TRUE(IsNumber(items[i])) << items[i];
          if (i > first) {
            EXPECT_LT(std::stod(items[i - 1]), std::stod(items[i]));
          }
        }
      }
      if (key == "VideoSize") {
        for (const std::string& item : items) {
          if (item == "as source") continue;
          const size_t x = item.find('x');
          ASSERT_NE(x, std::string::npos) << item;
          const std::string w = item.substr(0, x), h = item.substr(x + 1);
          ASSERT_TRUE(IsInteger(w) && IsInteger(h)) << item;
          // Both sides must be positive and even; "322x240" passes, "321x240" does not.
          EXPECT_TRUE(std::stoi(w) > 0 && std::stoi(w) % 2 == 0 && std::stoi(h) > 0 && std::stoi(h) % 2 == 0)
              << item;
        }
      }
      if (key == "Channel") {
        for (const std::string& item : items) EXPECT_TRUE(ChannelValue(item).has_value()) << item;
      }
      if (key == "Volume") {
        for (const std::string& item : items) {
          const std::string percent = item.substr(0, item.size() - 1);
          ASSERT_TRUE(IsInteger(percent)) << item;
          // Volume items are percents that map to whole steps of 256: 25% gives 64 and 100% gives
          // 256, so only multiples of 25 pass.
          EXPECT_EQ(std::stoi(percent) * 256 % 100, 0) << item;
        }
      }
    }
    // The values a job falls back on.
    EXPECT_GT(catalogue_->GetInt(FormatSection(code), "paraSampleRate", 0), 0);
    if (!Lossless(code)) {
      EXPECT_GT(catalogue_->GetInt(FormatSection(code), "paraAudioBitRate", 0), 0);
    }
    if (video) {
      EXPECT_GT(catalogue_->GetInt(FormatSection(code), "paraVideoBitRate", 0), 0);
    }
  }
}

TEST_F(CatalogueTest, DefaultsSuitTheirEncoders) {
  for (int code : kAllCodes) {
    SCOPED_TRACE(code);
    const std::string section = FormatSection(code);
    const std::string audio = defaults_->Get(section, "paraAudioEncoder", "");
    // The audio default may name an encoder the libraries lack, so its storable equivalent is
    // looked up instead when there is one.
    const std::string name = StorableEncoder(audio).value_or(audio);
    const AVCodec* codec = lib::avcodec.avcodec_find_encoder_by_name(name.c_str());
    ASSERT_NE(codec, nullptr) << audio;
    const int rate = defaults_->GetInt(section, "paraSampleRate", 0);
    // In the encoder description the rate list ends at 0 and is null when the encoder does not
    // list rates; then any rate passes.
    if (codec->supported_samplerates) {
      bool found = false;
      for (const int* r = codec->supported_samplerates; *r; ++r) found = found || *r == rate;
      EXPECT_TRUE(found) << rate << " Hz for " << name;
    }
    const std::string video = defaults_->Get(section, "paraVideoEncoder", "");
    if (video == "h263") {
      // The H.263 encoder knows only the CIF family of sizes.
      const std::set<std::string> sizes = {"128x96", "176x144", "352x288", "704x576", "1408x1152"};
      for (const std::string& item : List(code, "VideoSize")) EXPECT_TRUE(sizes.count(item)) << item;
    }
    if (video == "mpeg1video" || video == "mpeg2video") {
      const std::set<std::string> rates = {"as source", "23.976", "24",    "25", "29.97",
                                           "30",        "50",     "59.94", "60"};
      for (const std::string& item : List(code, "FrameRate")) EXPECT_TRUE(rates.count(item)) << item;
    }
    if (video == "dvvideo") {
      // DV takes only its two broadcast norms, so the default size and rate must form one of those
      // pairs, at 48000 Hz audio.
      const std::string norm =
          defaults_->Get(section, "paraVideoSize", "") + "@" + defaults_->Get(section, "paraFrameRate", "");
      EXPECT_TRUE(norm == "720x480@29.97" || norm == "720x576@25") << norm;
      EXPECT_EQ(rate, 48000);
    }
  }
}

TEST_F(CatalogueTest, H264ExtrasComeWithTheH264Encoder) {
  for (int code : kAllCodes) {
    SCOPED_TRACE(code);
    const std::vector<std::string> encoders = List(code, "VideoEncoder");
    const bool h264 = std::any_of(encoders.begin(), encoders.end(),
                                  [](const std::string& e) { return LowerCase(e) == "h264"; });
    int present = 0;
    for (const std::string& key : H264ExtraKeys()) {
      if (!catalogue_->Has(FormatSection(code), key)) continue;
      ++present;
      const std::string value = Get(code, key);
      // paraBitExact must be true or false in any case, paraCoder a non-negative integer, and
      // every other extra a positive integer.
      if (key == "paraBitExact") {
        EXPECT_TRUE(LowerCase(value) == "true" || LowerCase(value) == "false") << value;
      } else if (key == "paraCoder") {
        EXPECT_TRUE(IsInteger(value) && std::stoi(value) >= 0) << value;
      } else {
        EXPECT_TRUE(IsInteger(value) && std::stoi(value) > 0) << key << "=" << value;
      }
    }
    // The extras cap the bit rate: a format rated by a quality level has none.
    if (h264 && !RatedByQuality(code)) {
      EXPECT_GE(present, 4);
    } else {
      EXPECT_EQ(present, 0);
    }
  }
}

// What the output settings dialog stores in a format's section after Default and then Ok, from
// its row rules applied to the catalogue without widgets.
std::vector<std::pair<std::string, std::string>> DefaultThenOk(const TIniData& catalogue, int code) {
  // Rebuilds the dialog's stored keys in the order it writes them. The caller compares whole
  // ordered lists, so this order matters as much as the values.
  const std::string section = FormatSection(code);
  // A format rated either way gives a fresh section its level list (the defaults mark it).
  const bool levels = LowerCase(catalogue.Get(section, "VideoQuality", "")) == "either";
  // Returns the default row's index and text. With levels, the bit-rate row is taken from the
  // quality level list and its own index.
  auto selected = [&](const std::string& key) -> std::pair<int, std::string> {
    const bool rate = levels && key == "VideoBitRate";
    const std::vector<std::string> items =
        SplitCatalogueList(key, catalogue.Get(section, rate ? "VideoQualityLevels" : key, kNoList))
            .value_or(std::vector<std::string>{});
    const int index = catalogue.GetInt(section, rate ? "iVideoQualityLevel" : "i" + key, 0);
    // An index outside the list gives -1 and an empty text, which is what the dialog stores when
    // no row is selected.
    if (index < 0 || index >= static_cast<int>(items.size())) return {-1, ""};
    return {index, items[static_cast<size_t>(index)]};
  };
  std::vector<std::pair<std::string, std::string>> out;
  // Description comes first and is the display name, not a catalogue value.
  out.emplace_back("Description", FormatDisplayName(code));
  if (levels) out.emplace_back("VideoQuality", "crf");
  for (const char* key : {"VideoSize", "VideoBitRate", "VideoEncoder", "FrameRate", "SampleRate",
                          "AudioBitRate", "Channel", "Volume", "AudioEncoder"})
    out.emplace_back(std::string("i") + key, std::to_string(selected(key).first));
  out.emplace_back("paraVideoSize", selected("VideoSize").second);
  out.emplace_back("paraVideoBitRate", selected("VideoBitRate").second);
  out.emplace_back("paraFrameRate", selected("FrameRate").second);
  out.emplace_back("paraZoom", zoom::kLetterbox);
  // Only a row that maps to a video codec writes an encoder key, so formats without one skip it.
  if (const auto video = VideoEncoderCodec(selected("VideoEncoder").second)) {
    out.emplace_back("paraVideoEncoder", StorableEncoder(*video).value_or(*video));
    // H.264 extras follow only for libx264, and only those the catalogue has and H264ExtraValid
    // accepts, in H264ExtraKeys order.
    if (*video == "libx264") {
      for (const std::string& key : H264ExtraKeys()) {
        if (!catalogue.Has(section, key)) continue;
        const std::string value = catalogue.Get(section, key, "");
        if (H264ExtraValid(key, value)) out.emplace_back(key, value);
      }
    }
  }
  out.emplace_back("paraSampleRate", selected("SampleRate").second);
  out.emplace_back("paraAudioBitRate", selected("AudioBitRate").second);
  // Channel and volume keys appear only when the row text converts; otherwise they are left out.
  if (const auto channels = ChannelValue(selected("Channel").second))
    out.emplace_back("paraChannel", *channels);
  if (const auto volume = VolumeValue(selected("Volume").second)) out.emplace_back("paraVolume", *volume);
  const std::string audioRow = selected("AudioEncoder").second;
  if (const auto audio = AudioEncoderCodec(audioRow)) {
    // The dialog stores the equivalent of an encoder the libraries lack.
    out.emplace_back("paraAudioEncoder", StorableEncoder(*audio).value_or(*audio));
    // When the audio row forces GSM, the sample rate and channel values already written are
    // overwritten in place, so their position in the list stays the same.
    if (AudioRowForcesGsmAudio(audioRow)) {
      for (auto& [key, value] : out) {
        if (key == "paraSampleRate") value = kGsmSampleRate;
        if (key == "paraChannel") value = kGsmChannels;
      }
    }
  }
  return out;
}

TEST_F(CatalogueTest, TheDefaultsFileHoldsWhatDefaultAndOkStore) {
  std::vector<std::string> expectedSections;
  for (int code : kAllCodes) expectedSections.push_back(FormatSection(code));
  // The defaults file must hold one section per format code, in the catalogue's order.
  EXPECT_EQ(defaults_->Sections(), expectedSections);
  for (int code : kAllCodes) {
    SCOPED_TRACE(code);
    const std::string section = FormatSection(code);
    const auto expected = DefaultThenOk(*catalogue_, code);
    // Every section must equal exactly what Default followed by Ok would store: same keys, same
    // order, same values.
    EXPECT_EQ(defaults_->Keys(section), expected);
    // Every format converts: video formats name a video encoder, and every format an audio one.
    if (HasVideo(code)) {
      EXPECT_TRUE(defaults_->Has(section, "paraVideoEncoder"));
    }
    EXPECT_FALSE(defaults_->Get(section, "paraAudioEncoder", "").empty());
    EXPECT_EQ(defaults_->Get(section, "Description", ""), FormatDisplayName(code));
  }
}

}  // namespace

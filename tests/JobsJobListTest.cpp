// Job-list files: every field of a job and its watermarks survives a save and an open, texts with
// awkward characters come back byte for byte, and malformed files are refused with the line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "JobListFile.h"
#include "TestSupport.h"

namespace tarvex {
namespace {

// Every field compared on its own, so a field the file forgot shows up by name.
void ExpectSameMark(const TWmRec& a, const TWmRec& b, const std::string& where) {
  // Every failure below is labelled with this mark's place in the list. EXPECT keeps going, so one
  // run reports every field that differs. Font is dereferenced without a check; the marks made in
  // this file write through Font straight after default construction.
  SCOPED_TRACE(where);
  EXPECT_EQ(a.Kind, b.Kind);
  EXPECT_EQ(a.Text, b.Text);
  EXPECT_EQ(a.Font->Name, b.Font->Name);
  EXPECT_EQ(a.Font->Size, b.Font->Size);
  EXPECT_EQ(a.Font->Bold, b.Font->Bold);
  EXPECT_EQ(a.Font->Italic, b.Font->Italic);
  EXPECT_EQ(a.Font->Underline, b.Font->Underline);
  EXPECT_EQ(a.Font->StrikeOut, b.Font->StrikeOut);
  EXPECT_EQ(a.Font->Color, b.Font->Color);
  EXPECT_EQ(a.BackColor, b.BackColor);
  EXPECT_EQ(a.BackFilled, b.BackFilled);
  EXPECT_EQ(a.TextLeft, b.TextLeft);
  EXPECT_EQ(a.TextTop, b.TextTop);
  EXPECT_EQ(a.TextWidth, b.TextWidth);
  EXPECT_EQ(a.TextHeight, b.TextHeight);
  EXPECT_EQ(a.TextOpacity, b.TextOpacity);
  EXPECT_EQ(a.ImageFile, b.ImageFile);
  EXPECT_EQ(a.ImageLeft, b.ImageLeft);
  EXPECT_EQ(a.ImageTop, b.ImageTop);
  EXPECT_EQ(a.ImageWidth, b.ImageWidth);
  EXPECT_EQ(a.ImageHeight, b.ImageHeight);
  EXPECT_EQ(a.ImageOpacity, b.ImageOpacity);
  EXPECT_EQ(a.StartSec, b.StartSec);
  EXPECT_EQ(a.EndSec, b.EndSec);
}

// Compares the job fields a list file keeps, plus Checked and each mark in order. DestFile and
// Duration are not compared; the copy test near the end expects those to stay with the row.
void ExpectSameEntry(const TJobListEntry& a, const TJobListEntry& b, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(a.Checked, b.Checked);
  const TlvFilesRecord& x = a.Record;
  const TlvFilesRecord& y = b.Record;
  EXPECT_EQ(x.SourceFile, y.SourceFile);
  EXPECT_EQ(x.TrimStart, y.TrimStart);
  EXPECT_EQ(x.TrimLength, y.TrimLength);
  EXPECT_EQ(x.Zoom, y.Zoom);
  EXPECT_EQ(x.CropTop, y.CropTop);
  EXPECT_EQ(x.CropLeft, y.CropLeft);
  EXPECT_EQ(x.CropBottom, y.CropBottom);
  EXPECT_EQ(x.CropRight, y.CropRight);
  EXPECT_EQ(x.EditUp, y.EditUp);
  EXPECT_EQ(x.EditLeft, y.EditLeft);
  EXPECT_EQ(x.EditDown, y.EditDown);
  EXPECT_EQ(x.EditRight, y.EditRight);
  EXPECT_EQ(x.Brightness, y.Brightness);
  EXPECT_EQ(x.Contrast, y.Contrast);
  EXPECT_EQ(x.Saturation, y.Saturation);
  EXPECT_EQ(x.Exposure, y.Exposure);
  EXPECT_EQ(x.ProcessText, y.ProcessText);
  EXPECT_EQ(x.ProcessImage, y.ProcessImage);
  EXPECT_EQ(x.Rotate, y.Rotate);
  EXPECT_EQ(x.Mirror, y.Mirror);
  // A failed ASSERT here returns from this helper only. That keeps the loop from indexing past the
  // shorter mark list when the counts differ.
  ASSERT_EQ(x.WaterMarks.size(), y.WaterMarks.size());
  for (size_t m = 0; m < x.WaterMarks.size(); ++m)
    ExpectSameMark(*x.WaterMarks[m], *y.WaterMarks[m], "mark " + std::to_string(m + 1));
}

// Texts that a naive INI writer would break.
const std::vector<std::string>& OddTexts() {
  // Each string breaks a plain INI rule: a line break, blanks at either end, '=' inside, a leading
  // ';' or '#', quotes, backslashes (one at the very end), the shape of a section header,
  // non-ASCII UTF-8, tab and carriage return, control bytes, and the empty string.
  static const std::vector<std::string> texts = {
      "two\nlines",       "  blanks around  ", "a=b=c",           "; not a comment",
      "\"quoted\"",       "back\\slash\\",     "Grüße, 東京, Ωmega", "tab\tand\rcarriage",
      "\"",               "",                  "[job9]",          "ends with a backslash \\",
      "# hash",           "\x01\x7f control",
  };
  return texts;
}

// Three jobs. The first keeps its initial values, the second is unchecked and has a path full of
// quotes, '=' and ';', and the third sets nearly every job field and one mark of each kind. A
// field the writer or the reader drops therefore shows up as a difference.
std::vector<TJobListEntry> SampleEntries() {
  std::vector<TJobListEntry> entries(3);
  entries[0].Record.SourceFile = "/videos/plain.mp4";
  entries[1].Record.SourceFile = "/videos/with spaces/it's \"quoted\" = ; clip.mkv";
  entries[1].Checked = false;
  TlvFilesRecord& r = entries[2].Record;
  r.SourceFile = "/videos/Grüße/film.mov";
  r.TrimStart = 1500000;
  // The writing test looks for TrimLength=9876543210, so it must be written as plain decimal
  // digits.
  r.TrimLength = 9876543210LL;  // beyond 32 bits
  r.Zoom = "pan";
  r.CropTop = 2, r.CropLeft = 4, r.CropBottom = 6, r.CropRight = 8;
  r.EditUp = 1, r.EditLeft = 3, r.EditDown = 5, r.EditRight = 7;
  // Negative contrast and exposure and a zero saturation check that signs and zero come back
  // unchanged.
  r.Brightness = 300, r.Contrast = -20, r.Saturation = 0, r.Exposure = -5;
  r.ProcessText = true, r.ProcessImage = true;
  r.Rotate = 270, r.Mirror = true;
  auto text = std::make_unique<TWmRec>();
  text->Kind = TWmRec::wkText;
  text->Text = "Line one\n  = ; \"two\" \\ Grüße  ";
  text->Font->Name = "DejaVu Sans Mono";
  text->Font->Size = 17;
  text->Font->Bold = true;
  text->Font->StrikeOut = true;
  // The writing test expects this as FontColor=#12AB9F: a '#' and six upper-case hex digits.
  text->Font->Color = 0x12AB9F;
  text->BackColor = 0x00FF01;
  text->BackFilled = true;
  // Negative positions check that signs survive in mark coordinates as well as in job fields.
  text->TextLeft = -20, text->TextTop = -10, text->TextWidth = 120, text->TextHeight = 40, text->TextOpacity = 77;
  text->StartSec = 5, text->EndSec = 10;
  auto image = std::make_unique<TWmRec>();
  image->Kind = TWmRec::wkImage;
  image->ImageFile = "/pictures/logo \"big\".bmp";
  image->ImageLeft = 11, image->ImageTop = 12, image->ImageWidth = 13, image->ImageHeight = 14;
  // An opacity of 0 and font flags on a picture mark: font fields are stored for picture marks
  // too, not just for text marks.
  image->ImageOpacity = 0;
  image->Font->Italic = true;
  image->Font->Underline = true;
  image->EndSec = 3600;
  r.WaterMarks.push_back(std::move(text));
  r.WaterMarks.push_back(std::move(image));
  return entries;
}

// Writes and parses in memory, with no file involved. EXPECT rather than ASSERT lets a failed
// parse still return what was read, and the message carries both the error and the written text so
// the failing line can be found.
std::vector<TJobListEntry> RoundTrip(const std::vector<TJobListEntry>& entries) {
  std::vector<TJobListEntry> back;
  std::string error;
  EXPECT_TRUE(ParseJobList(JobListText(entries), back, error)) << error << "\n" << JobListText(entries);
  return back;
}

TEST(JobListFile, EveryFieldOfEveryJobAndMarkSurvivesARoundTrip) {
  const auto entries = SampleEntries();
  const auto back = RoundTrip(entries);
  ASSERT_EQ(back.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) ExpectSameEntry(entries[i], back[i], "job " + std::to_string(i + 1));
}

TEST(JobListFile, AwkwardTextsComeBackByteForByte) {
  for (const std::string& odd : OddTexts()) {
    std::vector<TJobListEntry> entries(1);
    // The same awkward text also goes into Zoom, Text, ImageFile and the font name, so every
    // string field gets each case.
    entries[0].Record.SourceFile = "/x/" + odd;  // a source path must not be empty
    entries[0].Record.Zoom = odd;
    auto mark = std::make_unique<TWmRec>();
    mark->Text = odd;
    mark->ImageFile = odd;
    mark->Font->Name = odd;
    entries[0].Record.WaterMarks.push_back(std::move(mark));
    const auto back = RoundTrip(entries);
    ASSERT_EQ(back.size(), 1u) << odd;
    ExpectSameEntry(entries[0], back[0], "text \"" + odd + "\"");
  }
}

TEST(JobListFile, WritesOneSectionPerJobAndMarkInListOrder) {
  const std::string text = JobListText(SampleEntries());
  const auto at = [&](const std::string& s) { return text.find(s); };
  // The first job's section must match exactly: header, quoted SourceFile, then Checked=1, each
  // line ended by a bare newline. A change of key order or line ending fails here.
  ASSERT_NE(at("[job1]\nSourceFile=\"/videos/plain.mp4\"\nChecked=1\n"), std::string::npos) << text;
  EXPECT_LT(at("[job1]"), at("[job2]"));
  EXPECT_LT(at("[job2]"), at("[job3]"));
  // Mark sections come after their job and take its number, as in [job3.mark1]. A job without
  // marks writes no mark section, as the last check shows.
  EXPECT_LT(at("[job3]"), at("[job3.mark1]"));
  EXPECT_LT(at("[job3.mark1]"), at("[job3.mark2]"));
  EXPECT_NE(at("\nChecked=0\n"), std::string::npos);
  EXPECT_NE(at("\nTrimLength=9876543210\n"), std::string::npos);
  EXPECT_NE(at("\nFontColor=#12AB9F\n"), std::string::npos);
  EXPECT_NE(at("\nBackFilled=1\n"), std::string::npos);
  EXPECT_EQ(at("[job4]"), std::string::npos);
  EXPECT_EQ(at("[job1.mark1]"), std::string::npos);
}

TEST(JobListFile, MissingKeysKeepTheInitialValuesAndUnknownKeysAreIgnored) {
  // Written by hand: ';' and '#' comments, a mark before its job, jobs out of order, mixed-case
  // section and key names, blanks around '=' and the value, an unquoted value, unknown keys, a
  // blank line and CRLF endings.
  const std::string text =
      "; hand-written\n"
      "# another comment\n"
      "[JOB2.Mark1]\n"
      "text =  hello world  \n"
      "FutureKey=whatever it is\n"
      "\n"
      "[job2]\n"
      "sourcefile = /a b/c.mp4\n"
      "Saturation=0\n"
      "Brand-new setting=7\n"
      "[job1]\r\n"
      "SourceFile=\"/first.mp4\"\r\n";
  std::vector<TJobListEntry> entries;
  std::string error;
  ASSERT_TRUE(ParseJobList(text, entries, error)) << error;
  // Two job sections give two entries, even though the mark section comes first.
  ASSERT_EQ(entries.size(), 2u);
  // Jobs and marks take their numbers' order, not the order of the sections in the file.
  EXPECT_EQ(entries[0].Record.SourceFile, "/first.mp4");
  EXPECT_EQ(entries[1].Record.SourceFile, "/a b/c.mp4");
  // Default-constructed records supply the values that a missing key must leave in place.
  const TlvFilesRecord initial;
  const TWmRec initialMark;
  EXPECT_TRUE(entries[1].Checked);
  EXPECT_EQ(entries[1].Record.Saturation, 0);
  EXPECT_EQ(entries[1].Record.Brightness, initial.Brightness);
  EXPECT_EQ(entries[1].Record.Zoom, initial.Zoom);
  EXPECT_EQ(entries[1].Record.TrimLength, initial.TrimLength);
  // A list from before the turn keys loads neither turned nor mirrored.
  EXPECT_EQ(entries[1].Record.Rotate, 0);
  EXPECT_FALSE(entries[1].Record.Mirror);
  ASSERT_EQ(entries[1].Record.WaterMarks.size(), 1u);
  const TWmRec& mark = *entries[1].Record.WaterMarks[0];
  // Unquoted values lose the blanks around them, so the round trip of "  blanks around  " depends
  // on the writer quoting texts, as SourceFile is quoted in the writing test.
  EXPECT_EQ(mark.Text, "hello world");
  EXPECT_EQ(mark.TextOpacity, initialMark.TextOpacity);
  EXPECT_EQ(mark.BackColor, initialMark.BackColor);
  EXPECT_EQ(mark.Font->Name, initialMark.Font->Name);
  EXPECT_TRUE(entries[0].Record.WaterMarks.empty());
}

// One file that must be refused. Line is the 1-based line the error must start with, and Says is
// text the error must contain.
struct TMalformedCase {
  const char* What;
  const char* Text;
  int Line;
  const char* Says;
};

TEST(JobListFile, MalformedFilesAreRefusedNamingTheLine) {
  // Jobs are numbered from 1, so [job0] is an unknown section. Section names ignore case, so
  // [Job1] after [job1] is a duplicate. A mark without its job and a job without SourceFile are
  // both reported at the line of their header.
  const TMalformedCase cases[] = {
      {"a stray line", "[job1]\nSourceFile=/a.mp4\njust some words\n", 3, "neither a section header"},
      {"a number that is not one", "[job1]\nSourceFile=/a.mp4\n\nCropTop=12px\n", 4, "CropTop"},
      {"a 32-bit field too large", "[job1]\nSourceFile=/a.mp4\nBrightness=99999999999\n", 3, "Brightness"},
      {"a flag that is not 0 or 1", "[job1]\nSourceFile=/a.mp4\nChecked=yes\n", 3, "Checked"},
      {"a turn between quarters", "[job1]\nSourceFile=/a.mp4\nRotate=45\n", 3, "Rotate: \"45\" is not 0, 90"},
      {"a turn beyond a full one", "[job1]\nSourceFile=/a.mp4\nMirror=1\nRotate=360\n", 4, "Rotate"},
      {"a bad colour", "[job1]\nSourceFile=/a.mp4\n[job1.mark1]\nFontColor=red\n", 4, "FontColor"},
      {"an unknown section", "[job1]\nSourceFile=/a.mp4\n[settings]\n", 3, "unknown section [settings]"},
      {"job number 0", "[job0]\nSourceFile=/a.mp4\n", 1, "unknown section"},
      {"a mark without its job", "[job1]\nSourceFile=/a.mp4\n\n[job2.mark1]\nText=x\n", 4, "has no section [job2]"},
      {"a job without source", "[job1]\nSourceFile=/a.mp4\n[job2]\nChecked=1\n", 3, "[job2] has no SourceFile"},
      {"a section given twice", "[job1]\nSourceFile=/a.mp4\n[Job1]\n", 3, "given twice"},
      {"a key outside any section", "SourceFile=/a.mp4\n[job1]\n", 1, "outside a section"},
      {"an unclosed quote", "[job1]\nSourceFile=\"/a.mp4\n", 2, "closing quote"},
      {"text after a quoted value", "[job1]\nSourceFile=\"/a.mp4\" x\n", 2, "after the closing quote"},
      {"an unknown escape", "[job1]\nSourceFile=\"/a\\q.mp4\"\n", 2, "escape"},
      {"an unclosed header", "[job1\nSourceFile=/a.mp4\n", 1, "closing"},
      {"a key without a name", "[job1]\nSourceFile=/a.mp4\n=5\n", 3, "neither a section header"},
  };
  for (const TMalformedCase& c : cases) {
    // The list starts with one entry, to show that a refused file leaves it empty rather than
    // holding old contents.
    std::vector<TJobListEntry> entries(1);
    std::string error;
    EXPECT_FALSE(ParseJobList(c.Text, entries, error)) << c.What;
    EXPECT_TRUE(entries.empty()) << c.What;
    // rfind with position 0 is a starts-with check: the message must begin with "line N: ".
    EXPECT_EQ(error.rfind("line " + std::to_string(c.Line) + ": ", 0), 0u) << c.What << ": " << error;
    EXPECT_NE(error.find(c.Says), std::string::npos) << c.What << ": " << error;
  }
}

TEST(JobListFile, SaveReplacesTheFileAndOpenReadsItBack) {
  const std::string folder = test::TempDir();
  const std::string path = folder + "/my jobs.tvjobs";
  { std::ofstream(path) << "old content"; }
  std::string error;
  const auto entries = SampleEntries();
  ASSERT_TRUE(SaveJobList(path, entries, error)) << error;
  std::vector<TJobListEntry> back;
  ASSERT_TRUE(LoadJobList(path, back, error)) << error;
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < entries.size(); ++i) ExpectSameEntry(entries[i], back[i], "job " + std::to_string(i + 1));
  // Nothing but the list itself is left in the folder.
  int files = 0;
  // The count of one checks that the save leaves no temporary or backup file next to the list. It
  // holds only if the folder held nothing else.
  for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 1);
}

TEST(JobListFile, FailedSaveAndMissingFileReportWhy) {
  const std::string folder = test::TempDir();
  std::string error;
  // A missing folder on the way is not created; the save fails and says why.
  EXPECT_FALSE(SaveJobList(folder + "/no such folder/jobs.tvjobs", SampleEntries(), error));
  EXPECT_FALSE(error.empty());
  // A folder where the list should go is left as it was.
  std::filesystem::create_directory(folder + "/taken.tvjobs");
  error.clear();
  EXPECT_FALSE(SaveJobList(folder + "/taken.tvjobs", SampleEntries(), error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/taken.tvjobs"));
  // Two entries at the start show that a failed open empties the list, and the error must name the
  // file.
  std::vector<TJobListEntry> entries(2);
  error.clear();
  EXPECT_FALSE(LoadJobList(folder + "/missing.tvjobs", entries, error));
  EXPECT_TRUE(entries.empty());
  EXPECT_NE(error.find("missing.tvjobs"), std::string::npos) << error;
}

// CopyJobEdits takes a job's edits but keeps the target's SourceFile, DestFile and Duration.
// Copying back into a record with the first source makes it equal to entries[2] in every compared
// field, so nothing was lost in either direction.
TEST(JobListFile, CopiedEditsAreDeepAndLeaveTheRowsOwnFields) {
  const auto entries = SampleEntries();
  TlvFilesRecord target;
  target.SourceFile = "/mine.mp4";
  target.DestFile = "/out/mine_(new).mp4";
  target.Duration = 42;
  CopyJobEdits(entries[2].Record, target);
  EXPECT_EQ(target.SourceFile, "/mine.mp4");
  EXPECT_EQ(target.DestFile, "/out/mine_(new).mp4");
  EXPECT_EQ(target.Duration, 42);
  TJobListEntry copied;
  copied.Record.SourceFile = entries[2].Record.SourceFile;
  CopyJobEdits(target, copied.Record);
  ExpectSameEntry(entries[2], copied, "copy");
  ASSERT_EQ(target.WaterMarks.size(), 2u);
  // Different pointers show that the marks and their fonts were cloned, not shared, so editing one
  // row's mark leaves the other row alone.
  EXPECT_NE(target.WaterMarks[0].get(), entries[2].Record.WaterMarks[0].get());
  EXPECT_NE(target.WaterMarks[0]->Font.get(), entries[2].Record.WaterMarks[0]->Font.get());
}


// The output a list keeps: format code, that format's settings and the folder come back as saved;
// a list without them reads as "not stored", and a broken [output] is refused with its line.
TEST(JobListFile, OutputSectionKeepsFormatSettingsAndFolder) {
  std::vector<TJobListEntry> jobs(1);
  jobs[0].Record.SourceFile = "/videos/a.mp4";
  TJobListOutput output;
  output.FormatCode = 602;
  output.OutputFolder = "/home/me/out \"quoted\" ; = folder";
  // The empty paraExt value must come back as an entry, since the maps are compared whole. The
  // description with spaces, parentheses and '*' must survive as well.
  output.FormatSettings = {{"paraVideoSize", "352x288"}, {"paraVideoBitRate", "900"}, {"paraFrameRate", "as source"},
                           {"Description", "MPEG-4 Video (*.mp4)"}, {"paraExt", ""}};
  const std::string text = JobListText(jobs, &output);
  std::vector<TJobListEntry> read;
  std::string error;
  TJobListOutput back;
  ASSERT_TRUE(ParseJobList(text, read, error, &back)) << error;
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].Record.SourceFile, "/videos/a.mp4");
  EXPECT_EQ(back.FormatCode, 602);
  EXPECT_EQ(back.OutputFolder, output.OutputFolder);
  EXPECT_EQ(back.FormatSettings, output.FormatSettings);

  // Without [output], or read without asking for it.
  ASSERT_TRUE(ParseJobList(JobListText(jobs), read, error, &back)) << error;
  // back still held code 602 from the first parse, so a list without [output] must reset it to
  // "not stored".
  EXPECT_FALSE(back.Stored());
  EXPECT_TRUE(back.FormatSettings.empty());
  // With no output pointer, an [output] section is passed over without an error.
  ASSERT_TRUE(ParseJobList(text, read, error)) << error;
  EXPECT_EQ(read.size(), 1u);

  // Problem must open the error. A missing FormatCode is reported at the header's line, and a
  // broken quote in a format setting at that setting's line.
  const struct {
    const char* Text;
    const char* Problem;
  } broken[] = {
      {"[output]\nOutputFolder=\"/x\"\n[job1]\nSourceFile=a\n", "line 1: the section [output] has no FormatCode"},
      {"[output]\nFormatCode=six\n[job1]\nSourceFile=a\n", "line 2: FormatCode"},
      {"[output]\nFormatCode=1\n[output]\nFormatCode=2\n", "line 3: the section [output] is given twice"},
      {"[output]\nFormatCode=1\nparaVideoSize=\"320x240\n", "line 3: paraVideoSize"},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.Text);
    // read still holds the job from before, so the empty check after this shows that each refusal
    // clears it.
    EXPECT_FALSE(ParseJobList(c.Text, read, error, &back));
    EXPECT_EQ(error.rfind(c.Problem, 0), 0u) << error;
    EXPECT_TRUE(read.empty());
  }
}

}  // namespace
}  // namespace tarvex

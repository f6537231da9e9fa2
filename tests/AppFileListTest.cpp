// The file list: destination names, adding files through the open dialog with the component's
// probe, the duplicate rule, removing and clearing with the selection rules, the columns that
// exist only with rows, the tick boxes and the row drawing. The list's widgets run on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Converter.h"
#include "FileList.h"
#include "FileListView.h"
#include "IniStore.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

// Writes one byte, which creates the file or truncates an existing one.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

using test::ScreenshotFolder;

// A prober that answers from a table: path -> duration in microseconds; other paths are refused.
class TTableProber : public IFileProber {
 public:
  // Path to duration in microseconds. A path not listed here is refused.
  std::map<std::string, int64_t> Durations;
  // Returned by Prepare. False stands for the component failing to start.
  bool Ready = true;
  // Counts ClearTasks calls.
  int Cleared = 0;
  // Every path handed to ProbeDuration in call order, the refused ones included.
  std::vector<std::string> Probed;

  bool Prepare() override { return Ready; }
  bool ProbeDuration(const std::string& path, int64_t& durationUs) override {
    Probed.push_back(path);
    auto it = Durations.find(path);
    if (it == Durations.end()) return false;
    durationUs = it->second;
    return true;
  }
  void ClearTasks() override { ++Cleared; }
};

// ---- destination names ---------------------------------------------------------------------

struct NameCase {
  // A name ending in '/' is made as a folder rather than a file.
  std::vector<std::string> existing;  // names already in the folder
  std::string source;
  std::string ext;
  std::string expected;  // file name of the result
};

// The plain "_(new)" name comes first, then "_(new_N)" with the smallest free N from 1. With new,
// new_1, new_2 and new_4 taken, the answer is new_3.
TEST(MakeOutputFileName, TakesTheFirstFreeNewName) {
  const std::vector<NameCase> cases = {
      {{}, "/videos/clip.avi", ".mp4", "clip_(new).mp4"},
      {{"clip_(new).mp4"}, "/videos/clip.avi", ".mp4", "clip_(new_1).mp4"},
      {{"clip_(new).mp4", "clip_(new_1).mp4"}, "/videos/clip.avi", ".mp4", "clip_(new_2).mp4"},
      {{"clip_(new).mp4", "clip_(new_1).mp4", "clip_(new_2).mp4", "clip_(new_4).mp4"}, "/a/clip.mkv", ".mp4",
       "clip_(new_3).mp4"},
      // A gap before the first taken number: the plain name is free.
      {{"clip_(new_1).mp4"}, "/a/clip.avi", ".mp4", "clip_(new).mp4"},
      // Only the extension asked for counts.
      {{"clip_(new).avi"}, "/a/clip.mp4", ".mp4", "clip_(new).mp4"},
      // Only the last extension of the source goes; names keep their letter case.
      {{}, "/a/My.Holiday.Clip.MOV", ".3gp", "My.Holiday.Clip_(new).3gp"},
      {{}, "/a/noext", ".mp3", "noext_(new).mp3"},
      // A folder of that name takes the name too.
      {{"dir_(new).mp4/"}, "/a/dir.mov", ".mp4", "dir_(new_1).mp4"},
  };
  for (const NameCase& c : cases) {
    // Each case needs a folder of its own, since one case's files would otherwise block another's
    // expected name.
    const std::string folder = test::TempDir();
    for (const std::string& name : c.existing) {
      if (name.back() == '/')
        fs::create_directory(folder + "/" + name);
      else
        Touch(folder + "/" + name);
    }
    // The result is the whole path: the folder, one delimiter, and the file name.
    EXPECT_EQ(MakeOutputFileName(folder, c.source, c.ext), folder + "/" + c.expected) << c.source;
    // The folder may already end in its delimiter.
    EXPECT_EQ(MakeOutputFileName(folder + "/", c.source, c.ext), folder + "/" + c.expected) << c.source;
  }
}

TEST(MakeOutputFileName, CountsNamesGivenEarlierInTheSameRun) {
  const std::string folder = test::TempDir();
  Touch(folder + "/clip_(new).mp4");
  std::set<std::string> given;
  // The predicate counts a name as taken if it exists on disk or was handed out earlier in this
  // loop.
  auto taken = [&](const std::string& name) { return PathExists(name) || given.count(name) > 0; };
  std::vector<std::string> names;
  // clip_(new).mp4 is on disk, so the first source gets new_1. The second sees new_1 in given and
  // gets new_2, and the third gets new_3.
  for (const char* source : {"/one/clip.avi", "/two/clip.mkv", "/three/clip.mov"}) {
    names.push_back(MakeOutputFileName(folder, source, ".mp4", taken));
    given.insert(names.back());
  }
  EXPECT_EQ(names, (std::vector<std::string>{folder + "/clip_(new_1).mp4", folder + "/clip_(new_2).mp4",
                                              folder + "/clip_(new_3).mp4"}));
}

TEST(MakeOutputFileName, ALongSourceNameGivesWayByWholeCharacters) {
  const std::string folder = test::TempDir();
  struct TCase {
    const char* Name;
    std::string Stem;   // of the source
    std::string Ext;
  };
  // Each of these letters is two bytes in UTF-8.
  std::string cyrillic;  // 125 letters, 250 bytes
  for (int i = 0; i < 125; ++i) cyrillic += "ж";
  // 250 'a' plus "_(new).mp4" makes 260 bytes, so the stem is cut to 245. The Cyrillic stem cannot
  // stop at byte 245, inside a letter, so it stops at 244. The last case's stem is 4 + 240 bytes,
  // then the two three-byte characters that its name refers to.
  const TCase cases[] = {
      {"ascii 250 bytes", std::string(250, 'a'), ".mp4"},
      {"ascii 246 bytes", std::string(246, 'a'), ".avi"},
      {"two-byte letters", cyrillic, ".mp4"},
      {"three-byte letter at the cut", "aaaa" + cyrillic.substr(0, 240) + "\xE2\x82\xAC\xE2\x82\xAC", ".3gp"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = MakeOutputFileName(folder, "/in/" + c.Stem + ".mov", c.Ext);
    const std::string file = fs::path(name).filename().string();
    // 255 bytes is the common name limit of file systems. The lower bound allows the cut to give
    // up only the bytes of the one character that would not fit.
    EXPECT_LE(file.size(), 255u);
    EXPECT_GE(file.size(), 252u) << "no more is cut than needed";
    const std::string suffix = "_(new)" + c.Ext;
    ASSERT_GT(file.size(), suffix.size());
    EXPECT_EQ(file.substr(file.size() - suffix.size()), suffix);
    // What is left of the stem must be the source stem's own first bytes.
    EXPECT_EQ(c.Stem.compare(0, file.size() - suffix.size(), file, 0, file.size() - suffix.size()), 0)
        << "the start of the source name";
    // The name is whole UTF-8: Qt reads it back without replacement characters.
    EXPECT_FALSE(QString::fromStdString(file).contains(QChar::ReplacementCharacter));
    // And the system takes it.
    std::ofstream(name) << "x";
    // Creating the file shows the system accepts the name's length and bytes.
    EXPECT_TRUE(fs::exists(name)) << name;
  }
  // The next free name is shortened for its own, longer suffix.
  const std::string first = MakeOutputFileName(folder, "/in/" + std::string(250, 'z') + ".mov", ".mp4");
  std::ofstream(first) << "x";
  const std::string second = MakeOutputFileName(folder, "/in/" + std::string(250, 'z') + ".mov", ".mp4");
  EXPECT_NE(first, second);
  EXPECT_EQ(fs::path(second).filename().string(), std::string(245 - 2, 'z') + "_(new_1).mp4");
}

TEST(ReadAddSettings, ReadsTheCurrentFormatsExtensionAndZoom) {
  const std::string folder = test::TempDir();
  // Two stores: per-format settings here, and the format catalogue with each format's extension
  // below.
  TIniStore settings(folder + "/tarvexconverter.ini");
  TIniStore catalogue(folder + "/tarvexformat.ini");
  // Nothing stored: format 1 without sections gives the defaults.
  TAddSettings fresh = ReadAddSettings(settings, catalogue);
  EXPECT_EQ(fresh.FileExt, "mp4");
  EXPECT_EQ(fresh.Zoom, "lbox");

  catalogue.WriteString("formatInfo1", "FileExt", "m4v");
  catalogue.WriteString("formatInfo604", "FileExt", "avi");
  // The key is written as "parazoom" here and as "paraZoom" for format 1, and both are expected to
  // be read.
  settings.WriteString("formatInfo604", "parazoom", "full");
  settings.WriteString("formatInfo1", "paraZoom", "pan");
  EXPECT_EQ(ReadAddSettings(settings, catalogue).FileExt, "m4v");
  EXPECT_EQ(ReadAddSettings(settings, catalogue).Zoom, "pan");
  // FormatCode picks the section name, so 604 reads formatInfo604 in both stores.
  settings.WriteInteger("settings", "FormatCode", 604);
  const TAddSettings avi = ReadAddSettings(settings, catalogue);
  EXPECT_EQ(avi.FileExt, "avi");
  EXPECT_EQ(avi.Zoom, "full");
}

// ---- the list's logic ------------------------------------------------------------------------

struct ListFiles {
  // Sources and destinations live in separate temporary folders.
  std::string folder = test::TempDir();
  std::string out = test::TempDir();
  // Creates the source file on first use, so every listed path exists.
  std::string Path(const std::string& name) {
    const std::string path = folder + "/" + name;
    if (!fs::exists(path)) Touch(path);
    return path;
  }
};

TEST(FileList, AddsFilesWithTheirRecordsAndSkipsTheOnesItCannotUse) {
  ListFiles files;
  TTableProber prober;
  const std::string a = files.Path("a.avi"), b = files.Path("b.mkv"), refused = files.Path("broken.mp4");
  // sub is given a duration so that only the folder check can keep it out.
  prober.Durations = {{a, 125'900'000}, {b, 999'999}, {files.folder + "/sub", 1}};
  fs::create_directory(files.folder + "/sub");
  TFileList list;
  TAddSettings settings{"3gp", "pan"};
  // Input order is kept. The missing file and the folder are never probed, and broken.mp4 is
  // probed but refused.
  const int added = list.AddFiles({a, files.folder + "/missing.avi", refused, files.folder + "/sub", b}, settings,
                                  files.out, prober);
  EXPECT_EQ(added, 2);
  ASSERT_EQ(list.Count(), 2);
  // Folders and missing files never reach the component.
  EXPECT_EQ(prober.Probed, (std::vector<std::string>{a, refused, b}));

  const TlvFilesRecord& first = list.Record(0);
  EXPECT_EQ(first.SourceFile, a);
  // Destination names follow MakeOutputFileName with the extension from the settings.
  EXPECT_EQ(first.DestFile, files.out + "/a_(new).3gp");
  // Durations are truncated to whole seconds: 125.9 s gives 125, and 999'999 us gives 0.
  EXPECT_EQ(first.Duration, 125);
  EXPECT_EQ(first.Zoom, "pan");
  EXPECT_EQ(first.TrimStart, 0);
  EXPECT_EQ(first.TrimLength, 0);
  // A new record starts untrimmed, with these picture values and no watermarks.
  EXPECT_EQ(first.Brightness, 255);
  EXPECT_EQ(first.Contrast, 0);
  EXPECT_EQ(first.Saturation, 255);
  EXPECT_EQ(first.Exposure, 0);
  EXPECT_TRUE(first.WaterMarks.empty());
  EXPECT_EQ(list.Record(1).Duration, 0);
  // A 125.9-second source shows 125 in both length columns.
  const std::vector<std::string> row0 = {a, "125", "125", "a_(new).3gp", ""};
  for (int column = 0; column < TFileList::colCount; ++column)
    EXPECT_EQ(list.CellText(0, column), row0[static_cast<size_t>(column)]) << column;
  EXPECT_TRUE(list.Checked(0));
  EXPECT_TRUE(list.Checked(1));
  // Adding to an empty list selects the first row.
  EXPECT_EQ(list.Selected(), 0);
}

TEST(FileList, AddSaysWhichFilesItLeftOutAndWhy) {
  ListFiles files;
  TTableProber prober;
  const std::string a = files.Path("a.avi"), refused = files.Path("notes.txt");
  fs::create_directory(files.folder + "/sub");
  prober.Durations = {{a, 1'000'000}};
  TFileList list;
  std::vector<TLeftOutFile> leftOut;
  // Five paths give one row: the missing file, the refused one and the folder each get a reason,
  // and the repeated a.avi gets none.
  EXPECT_EQ(list.AddFiles({a, files.folder + "/missing.avi", refused, files.folder + "/sub", a}, {}, files.out,
                          prober, &leftOut),
            1);
  // The second "a.avi" is a duplicate: left out without a word.
  ASSERT_EQ(leftOut.size(), 3u);
  EXPECT_EQ(leftOut[0].Path, files.folder + "/missing.avi");
  EXPECT_EQ(leftOut[0].Reason, "the file does not exist");
  EXPECT_EQ(leftOut[1].Path, refused);
  EXPECT_EQ(leftOut[1].Reason, "not a video or sound file the program can read");
  EXPECT_EQ(leftOut[2].Path, files.folder + "/sub");
  EXPECT_EQ(leftOut[2].Reason, "it is a folder");
  // Each file by its name, once; the folder is left out.
  EXPECT_EQ(LeftOutMessage(leftOut), "These files were not added:\n"
                                     "missing.avi: the file does not exist\n"
                                     "notes.txt: not a video or sound file the program can read\n"
                                     "sub: it is a folder");
  EXPECT_EQ(LeftOutMessage({leftOut[2]}), "This file was not added:\nsub: it is a folder");
  EXPECT_EQ(LeftOutMessage({}), "");
  // Nothing can be added while the component cannot start: every file says so.
  prober.Ready = false;
  leftOut.clear();
  EXPECT_EQ(list.AddFiles({refused}, {}, files.out, prober, &leftOut), 0);
  ASSERT_EQ(leftOut.size(), 1u);
  EXPECT_EQ(leftOut[0].Reason, "the media libraries are not loaded");
}

TEST(FileList, DestinationFollowsTheCurrentFormat) {
  ListFiles files;
  TTableProber prober;
  const std::string a = files.Path("a.avi"), b = files.Path("b.mkv");
  prober.Durations = {{a, 1'000'000}, {b, 1'000'000}};
  TFileList list;
  // Both rows start with .mp4 destinations.
  ASSERT_EQ(list.AddFiles({a, b}, {"mp4", "lbox"}, files.out, prober), 2);
  EXPECT_EQ(list.CellText(0, TFileList::colDestination), "a_(new).mp4");
  Touch(files.out + "/b_(new).avi");  // taken: the next free name is given
  // The return value counts rows whose destination changed. b_(new).avi is taken on disk, so b
  // gets new_1.
  EXPECT_EQ(list.FollowFormat("avi"), 2);
  EXPECT_EQ(list.CellText(0, TFileList::colDestination), "a_(new).avi");
  EXPECT_EQ(list.CellText(1, TFileList::colDestination), "b_(new_1).avi");
  EXPECT_EQ(list.Record(0).DestFile, files.out + "/a_(new).avi");
  // Asking for the extension already in use changes no row.
  EXPECT_EQ(list.FollowFormat("avi"), 0);
  // A fresh extension starts again from the plain "_(new)" name.
  EXPECT_EQ(list.FollowFormat("mp3"), 2);
  EXPECT_EQ(list.CellText(1, TFileList::colDestination), "b_(new).mp3");
}

TEST(FileList, RefusesAPathAlreadyListedButNotTheSamePathInAnotherLetterCase) {
  ListFiles files;
  TTableProber prober;
  const std::string lower = files.Path("clip.mp4"), upper = files.Path("Clip.mp4");
  prober.Durations = {{lower, 1'000'000}, {upper, 2'000'000}};
  TFileList list;
  EXPECT_EQ(list.AddFiles({lower}, {}, files.out, prober), 1);
  // The comparison of paths is exact: the same string is refused, also within a single call.
  EXPECT_EQ(list.AddFiles({lower, lower}, {}, files.out, prober), 0);
  EXPECT_EQ(list.Count(), 1);
  // A path differing only in letter case is a new row.
  EXPECT_EQ(list.AddFiles({upper}, {}, files.out, prober), 1);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Record(1).SourceFile, upper);
}

TEST(FileList, AddDoesNothingWhenTheComponentCannotStart) {
  ListFiles files;
  TTableProber prober;
  const std::string a = files.Path("a.avi");
  prober.Durations = {{a, 1}};
  prober.Ready = false;
  TFileList list;
  // Nothing is probed at all when Prepare fails.
  EXPECT_EQ(list.AddFiles({a}, {}, files.out, prober), 0);
  EXPECT_TRUE(list.Empty());
  EXPECT_TRUE(prober.Probed.empty());
}

TEST(FileList, TrimmedLengthFollowsTheRecord) {
  TFileList list;
  // Duration is held in seconds and TrimLength in microseconds.
  auto record = std::make_unique<TlvFilesRecord>();
  record->Duration = 95;
  list.Append(std::move(record));
  EXPECT_EQ(list.CellText(0, TFileList::colTrimmedLength), "95");
  // A non-zero TrimLength replaces Duration in the trimmed column: 30.6 s shows 30. The Length
  // column keeps 95.
  list.Record(0).TrimLength = 30'600'000;
  EXPECT_EQ(list.CellText(0, TFileList::colTrimmedLength), "30");
  EXPECT_EQ(list.CellText(0, TFileList::colLength), "95");
}

struct RemoveCase {
  // Rows to create; -1 in selected means no selection.
  int rows;
  int selected;
  int expectedSelected;
  std::vector<std::string> expectedRows;
};

TEST(FileList, RemoveSelectsTheRowAtTheSamePlaceOrTheNewLastRow) {
  const std::vector<RemoveCase> cases = {
      {3, 2, 1, {"r0", "r1"}},  // the last of three: the new last row
      {3, 0, 0, {"r1", "r2"}},  // the first: the new first row
      {3, 1, 1, {"r0", "r2"}},  // the middle: the row that took its place
      {1, 0, -1, {}},
      {2, -1, -1, {"r0", "r1"}},  // nothing selected: nothing happens
  };
  for (const RemoveCase& c : cases) {
    TFileList list;
    for (int i = 0; i < c.rows; ++i) {
      auto record = std::make_unique<TlvFilesRecord>();
      record->SourceFile = "r" + std::to_string(i);
      list.Append(std::move(record));
    }
    list.SetSelected(c.selected);
    // RemoveSelected reports true exactly when a row was selected.
    EXPECT_EQ(list.RemoveSelected(), c.selected >= 0);
    EXPECT_EQ(list.Selected(), c.expectedSelected) << c.rows << "/" << c.selected;
    std::vector<std::string> rows;
    for (int i = 0; i < list.Count(); ++i) rows.push_back(list.Record(i).SourceFile);
    EXPECT_EQ(rows, c.expectedRows);
    // The selection commands are enabled exactly when a row stays selected.
    EXPECT_EQ(list.SelectionCommandsEnabled(), c.expectedSelected >= 0);
  }
}

TEST(FileList, RemoveRowsDeletesEveryGivenRowAndSelectsTheRowAtTheFirstPlace) {
  // Row indexes to remove, how many are really removed, and the selection afterwards.
  struct TCase {
    std::vector<int> remove;
    int expectedRemoved;
    int expectedSelected;
    std::vector<std::string> expectedRows;
  };
  // {3, 1} removes r1 and r3 and selects place 1, now r2. In the second case only 2 and 3 are real
  // rows; place 2 no longer exists, so the new last row, 1, is chosen.
  const std::vector<TCase> cases = {
      {{3, 1}, 2, 1, {"r0", "r2"}},             // any order; the row that took the first place
      {{2, 3, 3, 9, -1}, 2, 1, {"r0", "r1"}},   // repeats and rows out of range count once / not at all
      {{0, 1, 2, 3}, 4, -1, {}},                // every row
      {{}, 0, 2, {"r0", "r1", "r2", "r3"}},     // none: the selection stays
  };
  for (const TCase& c : cases) {
    TFileList list;
    for (int i = 0; i < 4; ++i) {
      auto record = std::make_unique<TlvFilesRecord>();
      record->SourceFile = "r" + std::to_string(i);
      list.Append(std::move(record));
    }
    list.SetSelected(2);
    EXPECT_EQ(list.RemoveRows(c.remove), c.expectedRemoved);
    EXPECT_EQ(list.Selected(), c.expectedSelected);
    std::vector<std::string> rows;
    for (int i = 0; i < list.Count(); ++i) rows.push_back(list.Record(i).SourceFile);
    EXPECT_EQ(rows, c.expectedRows);
  }
}

TEST(FileList, ClearEmptiesTheListAndTheSelection) {
  TFileList list;
  // Clearing an empty list reports false.
  EXPECT_FALSE(list.Clear());
  for (int i = 0; i < 3; ++i) list.Append(std::make_unique<TlvFilesRecord>());
  list.SetSelected(1);
  list.SetChecked(1, false);
  // TickedRows lists the ticked indexes in ascending order.
  EXPECT_EQ(list.TickedRows(), (std::vector<int>{0, 2}));
  EXPECT_TRUE(list.Clear());
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.Selected(), -1);
  EXPECT_FALSE(list.SelectionCommandsEnabled());
  EXPECT_TRUE(list.TickedRows().empty());
}

// ---- the open dialog's filter ------------------------------------------------------------------

bool FilterMatches(const QString& filter, const QString& name) {
  // Only the last parenthesised group of the filter is read, so "All files (*.*) (...)" uses its
  // pattern list and not "(*.*)".
  const QRegularExpression groups("\\(([^()]*)\\)$");
  const QString patterns = groups.match(filter).captured(1);
  for (const QString& pattern : patterns.split(' ', Qt::SkipEmptyParts)) {
    // The wildcard pattern must match the whole name and is case-sensitive. Any letter-case
    // freedom must come from the filter's own bracket patterns, and "x.avi.txt" fails the avi
    // group.
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern));
    if (re.match(name).hasMatch()) return true;
  }
  return false;
}

TEST(OpenFileFilters, GroupsMatchTheirExtensionsInAnyLetterCase) {
  const QStringList filters = OpenFileFilters();
  // There are 41 groups: the three "All" groups first and "All files" last.
  ASSERT_EQ(filters.size(), 41);
  EXPECT_TRUE(filters[0].startsWith("All media files ("));
  EXPECT_TRUE(filters[1].startsWith("All video files ("));
  EXPECT_TRUE(filters[2].startsWith("All audio files ("));
  EXPECT_TRUE(filters.last().startsWith("All files (*.*) ("));
  // A group by the start of its description.
  const auto group = [&](const QString& start) {
    for (const QString& filter : filters)
      if (filter.startsWith(start)) return filter;
    ADD_FAILURE() << "no group " << start.toStdString();
    return QString();
  };
  struct Case {
    const char* group;
    const char* name;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"All media", "clip.avi", true},       {"All media", "song.FLAC", true},    {"All media", "x.WebM", true},
      {"All media", "notes.txt", false},     {"All video", "CLIP.AVI", true},     {"All video", "Clip.Mp4", true},
      {"All video", "a.rmvb", true},         {"All video", "a.mp3", false},       {"All video", "avi", false},
      {"All audio", "song.FLAC", true},      {"All audio", "song.ogg", true},     {"All audio", "voice.Opus", true},
      {"All audio", "clip.mkv", false},      {"AVI files", "x.aVi", true},        {"AVI files", "x.avi.txt", false},
      {"MPEG files", "x.MPEG", true},        {"MPEG files", "x.mpg", true},       {"MPEG Transport", "x.M2TS", true},
      {"MPEG Transport", "x.mts", true},     {"RealAudio", "x.RAM", true},        {"WebM", "x.webm", true},
      {"All files", "anything", true},       {"All files", "no.dot.TXT", true}};
  for (const Case& c : cases) {
    const QString filter = group(c.group);
    EXPECT_EQ(FilterMatches(filter, c.name), c.matches) << filter.toStdString() << " " << c.name;
  }
  // Each group lists an extension once.
  EXPECT_EQ(filters[2].count("[oO][gG][gG]"), 1);
  // The trailing space keeps longer extensions that begin the same way out of the count.
  EXPECT_EQ(filters[0].count("*.[mM][pP]4 "), 1);
}

// ---- the view --------------------------------------------------------------------------------

struct ViewFixture {
  std::string out = test::TempDir();
  // A real converter and prober are used here. The view's hooks below are replaced.
  TConverter converter;
  TConverterProber prober{converter, ""};
  TFileListView view;
  QStringList chosen;
  int dialogs = 0;

  ViewFixture() {
    view.SetProber(&prober);
    // Every add uses .mp4 destinations.
    view.AddSettings = [] { return TAddSettings{"mp4", "lbox"}; };
    view.OutputFolder = [this] { return out; };
    view.OpenFilesDialog = [this](QWidget*) {
      ++dialogs;
      return chosen;
    };
    view.resize(760, 240);
  }
  // Turns fixture names into full paths.
  QStringList Fixtures(std::initializer_list<const char*> names) {
    QStringList paths;
    for (const char* name : names) paths << QString::fromStdString(test::Fixture(name));
    return paths;
  }
};

// Whole seconds of a file's duration as ffprobe reads it.
std::string FfprobeSeconds(const std::string& path) {
  std::string out;
  test::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'", &out);
  // The cast truncates to whole seconds, as the list's Length column does.
  return std::to_string(static_cast<long>(std::stod(out)));
}

TEST(FileListView, AddThroughTheDialogShowsTheProbedLengthsAndCreatesTheColumns) {
  ASSERT_TRUE(test::LoadSystemLibraries());
  ViewFixture f;
  QSignalSpy counts(&f.view, &TFileListView::countChanged);
  QSignalSpy added(&f.view, &TFileListView::filesAdded);
  // The model has no columns, and the header is hidden, until the first row arrives.
  EXPECT_EQ(f.view.model()->columnCount(), 0);
  EXPECT_TRUE(f.view.header()->isHidden());

  // Cancel: nothing happens.
  EXPECT_FALSE(f.view.btnAddClick());
  // An empty choice still opens the dialog once but adds nothing and sends no signal.
  EXPECT_EQ(f.dialogs, 1);
  EXPECT_EQ(counts.count(), 0);

  const std::string notMedia = test::TempDir() + "/notes.mp4";
  std::ofstream(notMedia) << "this is no media file";
  f.chosen = f.Fixtures({"h264_aac.mp4", "two_audio.mkv"});
  f.chosen << QString::fromStdString(notMedia) << f.Fixtures({"audio.mp3"});
  EXPECT_TRUE(f.view.btnAddClick());
  // The file the component cannot open is left out silently.
  ASSERT_EQ(f.view.model()->rowCount(), 3);
  ASSERT_EQ(added.count(), 1);
  // filesAdded and countChanged each fire once per add, carrying the new count of rows.
  EXPECT_EQ(added.at(0).at(0).toInt(), 3);
  ASSERT_EQ(counts.count(), 1);
  EXPECT_EQ(counts.at(0).at(0).toInt(), 3);
  // The converter holds no probe task after the add.
  EXPECT_EQ(f.converter.TasksCount(), 0);

  QAbstractItemModel& model = *f.view.model();
  ASSERT_EQ(model.columnCount(), 5);
  EXPECT_FALSE(f.view.header()->isHidden());
  const QStringList titles = {"Source", "Length", "Trimmed Length", "Destination File", "Progress"};
  for (int column = 0; column < 5; ++column)
    EXPECT_EQ(model.headerData(column, Qt::Horizontal).toString(), titles[column]);
  // The list's widths, wider only where a title would not fit.
  const QFontMetrics metrics(f.view.header()->font());
  // Each column is at least its list width and wider than its title. Where the title plus 16
  // pixels fits, the width is exactly the list's. Column 0 stretches, so it is left out of that
  // check.
  for (int column = 0; column < 5; ++column) {
    const int size = f.view.header()->sectionSize(column);
    EXPECT_GE(size, TFileList::ColumnWidth(column));
    EXPECT_GT(size, metrics.horizontalAdvance(titles[column])) << column;
    if (column > 0 && metrics.horizontalAdvance(titles[column]) + 16 <= TFileList::ColumnWidth(column)) {
      EXPECT_EQ(size, TFileList::ColumnWidth(column)) << column;
    }
  }
  // The source column fills the rest of the view.
  f.view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.view));
  // The header spans the whole viewport because the source column takes up the rest.
  EXPECT_EQ(f.view.header()->length(), f.view.viewport()->width());

  const char* names[] = {"h264_aac.mp4", "two_audio.mkv", "audio.mp3"};
  const char* dest[] = {"h264_aac_(new).mp4", "two_audio_(new).mp4", "audio_(new).mp4"};
  for (int row = 0; row < 3; ++row) {
    const std::string path = test::Fixture(names[row]);
    EXPECT_EQ(model.index(row, 0).data().toString().toStdString(), names[row]);  // the name; the folder is the tooltip
    EXPECT_EQ(f.view.List().Record(row).SourceFile, path);
    EXPECT_EQ(model.index(row, 1).data().toString().toStdString(), FfprobeSeconds(path)) << path;
    EXPECT_EQ(model.index(row, 2).data().toString(), model.index(row, 1).data().toString());
    EXPECT_EQ(model.index(row, 3).data().toString().toStdString(), dest[row]);
    EXPECT_EQ(model.index(row, 4).data().toString(), "");
    EXPECT_EQ(model.index(row, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
  }
  EXPECT_EQ(f.view.List().Record(0).DestFile, f.out + "/h264_aac_(new).mp4");
  // Adding to the empty view selects row 0 and makes it the current index.
  EXPECT_EQ(f.view.SelectedRow(), 0);
  EXPECT_EQ(f.view.currentIndex().row(), 0);

  // The same files again: nothing new.
  EXPECT_FALSE(f.view.btnAddClick());
  EXPECT_EQ(model.rowCount(), 3);
}

TEST(FileListView, RemoveAndClearFollowTheSelectionRulesAndTakeTheColumnsAway) {
  ASSERT_TRUE(test::LoadSystemLibraries());
  ViewFixture f;
  ASSERT_EQ(f.view.AddPaths(f.Fixtures({"h264_aac.mp4", "two_audio.mkv", "audio.mp3"})), 3);
  QSignalSpy emptied(&f.view, &TFileListView::listEmptied);
  QSignalSpy counts(&f.view, &TFileListView::countChanged);

  // Removing the last of three selects the new last row. Removing row 0 then leaves two_audio.mkv
  // at place 0, selected.
  f.view.SelectRow(2);
  EXPECT_EQ(f.view.SelectedRow(), 2);
  EXPECT_TRUE(f.view.btnRemoveClick());
  EXPECT_EQ(f.view.model()->rowCount(), 2);
  EXPECT_EQ(f.view.SelectedRow(), 1);
  EXPECT_EQ(f.view.currentIndex().row(), 1);
  f.view.SelectRow(0);
  EXPECT_TRUE(f.view.btnRemoveClick());
  EXPECT_EQ(f.view.SelectedRow(), 0);
  EXPECT_EQ(f.view.List().Record(0).SourceFile, test::Fixture("two_audio.mkv"));
  EXPECT_EQ(f.view.model()->columnCount(), 5);
  EXPECT_EQ(emptied.count(), 0);
  // The last removal takes the columns away and hides the header. listEmptied fires once, and
  // countChanged has fired once per removal.
  EXPECT_TRUE(f.view.btnRemoveClick());
  EXPECT_EQ(f.view.model()->rowCount(), 0);
  EXPECT_EQ(f.view.model()->columnCount(), 0);
  EXPECT_TRUE(f.view.header()->isHidden());
  EXPECT_EQ(emptied.count(), 1);
  EXPECT_EQ(counts.count(), 3);
  // On an empty list both commands report false.
  EXPECT_FALSE(f.view.btnRemoveClick());
  EXPECT_FALSE(f.view.btnClearClick());

  ASSERT_EQ(f.view.AddPaths(f.Fixtures({"h264_aac.mp4", "audio.mp3"})), 2);
  EXPECT_EQ(f.view.model()->columnCount(), 5);
  // Clear empties the list in one step, drops the selection, and sends listEmptied again.
  EXPECT_TRUE(f.view.btnClearClick());
  EXPECT_EQ(f.view.model()->rowCount(), 0);
  EXPECT_EQ(f.view.model()->columnCount(), 0);
  EXPECT_EQ(f.view.SelectedRow(), -1);
  EXPECT_EQ(emptied.count(), 2);
}

struct FakeRows {
  TTableProber prober;
  ListFiles files;
  TFileListView view;
  // Row i gets a duration of (i + 1) times 10 seconds. TAddSettings is left at its defaults.
  explicit FakeRows(int count) {
    QStringList paths;
    for (int i = 0; i < count; ++i) {
      const std::string path = files.Path("clip" + std::to_string(i) + ".avi");
      prober.Durations[path] = (i + 1) * 10'000'000;
      paths << QString::fromStdString(path);
    }
    view.SetProber(&prober);
    view.OutputFolder = [this] { return files.out; };
    view.AddSettings = [] { return TAddSettings{}; };
    view.resize(600, 200);
    view.AddPaths(paths);
  }
  // The rectangle of column 0 of a row, used for the clicks and pixel checks.
  QRect RowRect(int row) { return view.visualRect(view.model()->index(row, 0)); }
};

TEST(FileListView, TickBoxesToggleByClickOnTheBoxAndBySpace) {
  FakeRows rows(3);
  rows.view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&rows.view));
  // A click at the centre of row 1's tick box unticks only that row.
  const QRect box = TFileListDelegate::BoxRect(rows.RowRect(1));
  QTest::mouseClick(rows.view.viewport(), Qt::LeftButton, {}, box.center());
  EXPECT_EQ(rows.view.TickedRows(), (std::vector<int>{0, 2}));
  EXPECT_EQ(rows.view.model()->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
  // A click on the text selects the row and leaves its tick alone.
  QTest::mouseClick(rows.view.viewport(), Qt::LeftButton, {}, rows.RowRect(2).center() + QPoint(40, 0));
  EXPECT_EQ(rows.view.SelectedRow(), 2);
  EXPECT_EQ(rows.view.TickedRows(), (std::vector<int>{0, 2}));
  QTest::mouseClick(rows.view.viewport(), Qt::LeftButton, {}, box.center());
  EXPECT_EQ(rows.view.TickedRows(), (std::vector<int>{0, 1, 2}));
  // Space ticks and unticks the selected row.
  rows.view.SelectRow(2);
  rows.view.setFocus();
  // Space toggles the tick of the selected row, so two presses untick and tick row 2 again.
  QTest::keyClick(&rows.view, Qt::Key_Space);
  EXPECT_EQ(rows.view.TickedRows(), (std::vector<int>{0, 1}));
  QTest::keyClick(&rows.view, Qt::Key_Space);
  EXPECT_EQ(rows.view.TickedRows(), (std::vector<int>{0, 1, 2}));
}

TEST(FileListView, ProgressTextsAndToolTipsReachTheirRows) {
  FakeRows rows(2);
  rows.view.SetProgressText(1, "45%");
  rows.view.SetRowToolTip(1, "Encoder libfoo not found");
  // A row out of range is ignored.
  rows.view.SetProgressText(7, "ignored");
  QAbstractItemModel& model = *rows.view.model();
  EXPECT_EQ(model.index(1, 4).data().toString(), "45%");
  EXPECT_EQ(model.index(0, 4).data().toString(), "");
  // A row's tooltip is set on all five of its cells.
  for (int column = 0; column < 5; ++column)
    EXPECT_EQ(model.index(1, column).data(Qt::ToolTipRole).toString(), "Encoder libfoo not found");
  // Without a tooltip of its own the source cell shows the file's name and names its folder.
  const std::string source = rows.view.List().Record(0).SourceFile;
  EXPECT_EQ(model.index(0, 0).data(Qt::ToolTipRole).toString().toStdString(), fs::path(source).parent_path().string());
  EXPECT_EQ(model.index(0, 0).data().toString().toStdString(), fs::path(source).filename().string());
  // The record is changed in place. UpdateRow makes the model show the new trimmed length of 4
  // seconds.
  rows.view.List().Record(0).TrimLength = 4'000'000;
  rows.view.UpdateRow(0);
  EXPECT_EQ(model.index(0, 2).data().toString(), "4");
}

QColor PixelAt(const QImage& image, QPoint p) { return image.pixelColor(p); }

TEST(FileListView, RowsAreDrawnWithTheListColoursAndTheTickBox) {
  FakeRows rows(4);
  rows.view.SelectRow(2);
  rows.view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&rows.view));
  // Row 1 is unticked, and row 2 is selected without the list's focus.
  rows.view.SetChecked(1, false);
  rows.view.clearFocus();
  const QImage idle = rows.view.viewport()->grab().toImage();
  // Twelve pixels from the right edge, only the row's fill can show.
  const int x = rows.view.viewport()->width() - 12;  // right of every text
  EXPECT_EQ(PixelAt(idle, {x, rows.RowRect(0).center().y()}), QColor(Qt::white));
  // Rows 1 and 3 share this fill although only row 1 is unticked, so the fill follows the row's
  // place and not its tick.
  EXPECT_EQ(PixelAt(idle, {x, rows.RowRect(1).center().y()}), QColor(226, 230, 246));
  EXPECT_EQ(PixelAt(idle, {x, rows.RowRect(3).center().y()}), QColor(226, 230, 246));
  // The focused row without the list's focus, and its frame.
  EXPECT_EQ(PixelAt(idle, {x, rows.RowRect(2).center().y()}), QColor(229, 236, 248));
  EXPECT_EQ(PixelAt(idle, {x, rows.RowRect(2).top()}), QColor(152, 181, 226));

  // The tick box: a black frame; the tick only in a ticked row.
  const QRect box0 = TFileListDelegate::BoxRect(rows.RowRect(0));
  const QRect box1 = TFileListDelegate::BoxRect(rows.RowRect(1));
  // The box spans 13 pixels, from left+2 to left+14 of the row.
  EXPECT_EQ(box0.width(), 13);  // from left+2 to left+14
  EXPECT_EQ(PixelAt(idle, {box0.left() + 1, box0.center().y()}), QColor(Qt::black));
  EXPECT_EQ(PixelAt(idle, {box1.left() + 1, box1.center().y()}), QColor(Qt::black));
  // Counts pixels darker than half lightness inside the box, three pixels in from its edges so
  // that the frame is not counted.
  auto darkInside = [&](const QRect& box) {
    int dark = 0;
    for (int y = box.top() + 3; y <= box.bottom() - 3; ++y)
      for (int xx = box.left() + 3; xx <= box.right() - 3; ++xx)
        if (idle.pixelColor(xx, y).lightness() < 128) ++dark;
    return dark;
  };
  EXPECT_GT(darkInside(box0), 5);
  EXPECT_EQ(darkInside(box1), 0);

  rows.view.activateWindow();
  rows.view.setFocus();
  QApplication::processEvents();
  // Focus may not be granted on the offscreen platform. The focused colours are checked only when
  // it is.
  if (rows.view.hasFocus()) {
    const QImage active = rows.view.viewport()->grab().toImage();
    EXPECT_EQ(PixelAt(active, {x, rows.RowRect(2).center().y()}), QColor(185, 204, 236));
    EXPECT_EQ(PixelAt(active, {x, rows.RowRect(2).top()}), QColor(122, 160, 218));
  }
}

TEST(FileListView, LongTextsEndInAnEllipsisOnOneLine) {
  TTableProber prober;
  ListFiles files;
  const std::string path = files.Path(std::string(120, 'v') + ".avi");
  prober.Durations[path] = 1;
  TFileListView view;
  view.SetProber(&prober);
  view.OutputFolder = [&] { return files.out; };
  view.resize(640, 120);
  view.AddPaths({QString::fromStdString(path)});
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  // The source column never grows to fit a long name, and the row stays one line high.
  const QFontMetrics metrics(view.font());
  EXPECT_EQ(view.header()->length(), view.viewport()->width());
  // The source column stays narrower than the long name's text width.
  EXPECT_LT(view.header()->sectionSize(0), metrics.horizontalAdvance(QString::fromStdString(path)));
  EXPECT_EQ(view.visualRect(view.model()->index(0, 0)).height(), TFileListDelegate::kRowHeight);
  // The text stops before the next column: nothing but background at the column's right edge.
  const QImage shown = view.viewport()->grab().toImage();
  const QRect cell = view.visualRect(view.model()->index(0, 0));
  // The last four pixel columns of the cell hold only fill. Row 0 is the selected row, so the fill
  // is one of the two focus colours.
  for (int x = cell.right() - 3; x <= cell.right(); ++x)
    for (int y = cell.top() + 1; y < cell.bottom(); ++y) {
      const QColor c = shown.pixelColor(x, y);  // the focused row's fill, with or without focus
      ASSERT_TRUE(c == QColor(185, 204, 236) || c == QColor(229, 236, 248)) << x << "," << y;
    }
}

TEST(FileListView, AnEmptyListShowsItsPictureAtTheTopLeft) {
  TFileListView view;
  const QString picture = TFileListView::DefaultBackgroundPicture();
  // The picture comes from data/skin/lvBack.png.
  ASSERT_FALSE(picture.isEmpty()) << "data/skin/lvBack.png is missing";
  const QImage source(picture);
  ASSERT_FALSE(source.isNull());
  view.resize(source.width() + 40, source.height() + 40);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const QImage shown = view.viewport()->grab().toImage();
  // An opaque point of the picture shows where it is drawn.
  QPoint probe;
  // Finds an opaque, darker pixel of the picture at or below half its height.
  for (int y = source.height() / 2; y < source.height() && probe.isNull(); ++y)
    for (int x = 0; x < source.width(); ++x)
      if (source.pixelColor(x, y).alpha() == 255 && source.pixelColor(x, y).lightness() < 200) {
        probe = QPoint(x, y);
        break;
      }
  ASSERT_FALSE(probe.isNull());
  // The same pixel at the same coordinates shows the picture drawn at the viewport's top-left
  // corner.
  EXPECT_EQ(shown.pixelColor(probe), source.pixelColor(probe));

  // With a row the picture goes.
  TTableProber prober;
  ListFiles files;
  const std::string path = files.Path("one.avi");
  prober.Durations[path] = 1;
  view.SetProber(&prober);
  view.OutputFolder = [&] { return files.out; };
  view.AddPaths({QString::fromStdString(path)});
  const QImage withRow = view.viewport()->grab().toImage();
  // Once a row is added, that point no longer shows the picture's pixel.
  EXPECT_NE(withRow.pixelColor(probe), source.pixelColor(probe));
}

TEST(FileListView, ScreenshotWithThreeFiles) {
  ASSERT_TRUE(test::LoadSystemLibraries());
  ViewFixture f;
  // Three real files with two progress texts, an unticked third row and the middle row selected,
  // saved as one image.
  ASSERT_EQ(f.view.AddPaths(f.Fixtures({"h264_aac.mp4", "two_audio.mkv", "mpeg4_mp3.avi"})), 3);
  f.view.SetProgressText(0, "100%");
  f.view.SetProgressText(1, "45%");
  f.view.SetChecked(2, false);
  f.view.SelectRow(1);
  f.view.resize(880, 230);
  f.view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.view));
  const std::string file = ScreenshotFolder() + "/filelist.png";
  ASSERT_TRUE(f.view.grab().save(QString::fromStdString(file)));

  // A second, empty view is saved to show its background picture.
  TFileListView empty;
  empty.resize(880, 230);
  empty.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&empty));
  ASSERT_TRUE(empty.grab().save(QString::fromStdString(ScreenshotFolder() + "/filelist-empty.png")));
}

}  // namespace

int main(int argc, char** argv) {
  // Windows need a platform; without a display the offscreen one draws into memory.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest runs first and takes its own flags out of argv before QApplication reads the
  // rest.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

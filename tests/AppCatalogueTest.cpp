// The output-format catalogue and the drop-down format picker: the built-in table of codes and
// names, the grouped list with folding, the folds kept in "lstformat", choosing a format into
// "settings", and the Qt picker driven by mouse and keys. Runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise; saves build/screenshots/picker.png of the open picker.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Catalogue.h"
#include "FormatPicker.h"
#include "IniStore.h"
#include "QtTestSupport.h"
#include "TextRules.h"
#include "TestSupport.h"

using namespace tarvex;

namespace {

// The catalogue as users know it, written out independently of the program's table.
const std::vector<std::pair<int, std::string>> kExpectedFormats = {
    {0, "iPhone MPEG-4 Extra Video (*.mp4)"},
    {1, "iPhone MPEG-4 Wide Screen (*.mp4)"},
    {2, "iPhone MPEG-4 Movie (*.mp4)"},
    {3, "iPhone Movie for 480p TV Out (*.mp4)"},
    {4, "iPhone Movie for 576p TV Out (*.mp4)"},
    {100, "GPhone MPEG-4 Movie (*.mp4)"},
    {200, "Mobile Phone 3GP h263 Video(*.3gp)"},
    {201, "Mobile Phone 3GP MPEG-4 Video(*.3gp)"},
    {202, "Mobile Phone 3GP2 h263 Video(*.3gp)"},
    {203, "Mobile Phone 3GP2 MPEG-4 Video(*.3gp)"},
    {204, "Mobile Phone MPEG-4 Video(*.mp4)"},
    {205, "Nokia N Series MPEG-4 Video(*.mp4)"},
    {300, "BlackBerry MPEG-4 Video(*.mp4)"},
    {400, "Nokia N Series MPEG-4 Video (*.mp4)"},
    {500, "Dell Axim 51 Video (*.wmv)"},
    {501, "Dell Axim 51V Video (*.wmv)"},
    {502, "HP iPAQ hw6500 Series Video (*.wmv)"},
    {503, "HP iPAQ hx2000/rx3000/rx1900 Series Video (*.wmv)"},
    {504, "HP iPAQ hx4700 Series Video (*.wmv)"},
    {505, "Palm Treo Series Video (*.wmv)"},
    {506, "HTC Touch Diamond Video (*.wmv)"},
    {507, "General Pocket PC Video (*.wmv)"},
    {600, "MPEG-1 Video (*.mpg)"},
    {601, "MPEG-2 Video (*.mpg)"},
    {602, "MPEG-4 Video (*.mp4)"},
    {603, "H.264/MPEG-4 AVC Video (*.mp4)"},
    {604, "AVI Video (*.avi)"},
    {605, "WMV Video (*.wmv)"},
    {606, "Divx Video (*.avi)"},
    {607, "Xvid Video (*.avi)"},
    {608, "DV - NTSC -Digital Video Format (*.dv)"},
    {609, "DV - PAL -Digital Video Format (*.dv)"},
    {700, "MP3 MPEG Layer-3 Audio (*.mp3)"},
    {701, "AAC Advanced Audio Codec (*.aac)"},
    {702, "M4A MPEG-4 Audio (*.m4a)"},
    {703, "WMA - Windows Media Audio (*.wma)"},
    {704, "WAV - Waveform Audio (*.wav)"},
    {705, "OGG Vorbis Audio Codec (*.ogg)"},
    {706, "AC-3 Audio Codec (*.ac3)"},
    {800, "HEVC/H.265 Video (*.mp4)"},
    {801, "HEVC/H.265 Video (*.mkv)"},
    {802, "AV1 Video (*.mkv)"},
    {803, "AV1 Video (*.webm)"},
    {804, "VP9 Video (*.webm)"},
    {805, "H.264/AVC Video (*.mkv)"},
    {806, "FLAC Lossless Audio (*.flac)"},
    {807, "Opus Audio (*.opus)"},
};
// Group names in list order. A group's position here is also its number, and its format codes run
// from that number times 100.
const std::vector<std::string> kExpectedGroups = {"Apple iPhone",   "GPhone",
                                                  "Mobile Phone",   "BlackBerry",
                                                  "Nokia",          "Windows Mobile",
                                                  "General Video formats", "General Audio formats",
                                                  "Modern formats"};
const int kGroupCount = static_cast<int>(kExpectedGroups.size());

// Integer division by 100 picks a group's codes from the expected table. Group 5, for example,
// yields 500 to 507, eight codes.
std::vector<int> ExpectedCodesOfGroup(int group) {
  std::vector<int> codes;
  for (const auto& [code, name] : kExpectedFormats) {
    if (code / 100 == group) codes.push_back(code);
  }
  return codes;
}

// A row of the list as the tests compare it: header "G<index>" or format "F<code>" with a fold mark.
std::string Describe(const TItemInfo& row) {
  // A header row carries its group number in Code. "+" marks it folded and "-" unfolded, so "G5-"
  // is group 5 open.
  if (row.IsGroup) return "G" + std::to_string(row.Code) + (row.Collapsed ? "+" : "-");
  return "F" + std::to_string(row.Code);
}

std::vector<std::string> Describe(const TFormatCatalogue& catalogue) {
  std::vector<std::string> rows;
  for (const TItemInfo& row : catalogue.Rows()) rows.push_back(Describe(row));
  return rows;
}

// What the list must show when exactly these groups are unfolded.
std::vector<std::string> ExpectedRows(const std::set<int>& unfolded) {
  // Each header is followed by its formats only when open. Example: {5} gives G0+ to G4+, G5-,
  // F500 to F507, then G6+, G7+ and G8+, 17 rows in all.
  std::vector<std::string> rows;
  for (int g = 0; g < kGroupCount; ++g) {
    const bool open = unfolded.count(g) > 0;
    rows.push_back("G" + std::to_string(g) + (open ? "-" : "+"));
    if (!open) continue;
    for (int code : ExpectedCodesOfGroup(g)) rows.push_back("F" + std::to_string(code));
  }
  return rows;
}

// A fresh settings file in its own folder (the file itself does not exist yet).
TIniStore FreshSettings() { return TIniStore(test::TempDir() + "/tarvexconverter.ini"); }

// Reads the settings file as raw text so tests can check section and key spelling as stored on
// disk, not only through TIniStore.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---------------------------------------------------------------------------------------------
// The built-in table

TEST(FormatTable, HoldsEveryCodeWithItsNameInTableOrder) {
  // Each code must map to its name, its group (code / 100) and its "formatInfo<code>" section, and
  // AllFormatCodes must keep table order.
  EXPECT_EQ(FormatCount(), static_cast<int>(kExpectedFormats.size()));
  std::vector<int> expectedCodes;
  for (const auto& [code, name] : kExpectedFormats) {
    expectedCodes.push_back(code);
    EXPECT_EQ(FormatDisplayName(code), name) << code;
    EXPECT_EQ(FormatGroupOf(code), code / 100) << code;
    EXPECT_EQ(FormatSection(code), "formatInfo" + std::to_string(code));
  }
  EXPECT_EQ(AllFormatCodes(), expectedCodes);
}

TEST(FormatTable, GroupsCarryTheirNamesInOrder) {
  ASSERT_EQ(FormatGroupCount(), 9);
  for (int g = 0; g < kGroupCount; ++g) {
    EXPECT_EQ(FormatGroups()[g].Name, kExpectedGroups[g]);
    EXPECT_EQ(FormatGroups()[g].Formats.size(), ExpectedCodesOfGroup(g).size()) << g;
  }
}

TEST(FormatTable, CodesOutsideTheTableHaveNoName) {
  // The codes are gaps inside groups (5, 101, 206, ...), codes past the last group (900, 5100) and
  // negative codes. Integer division alone would put -1 in group 0, yet the test expects -1 for
  // every one of them.
  for (int code : {-1, -100, 5, 101, 206, 301, 401, 508, 610, 707, 808, 900, 5100}) {
    EXPECT_EQ(FormatDisplayName(code), "") << code;
    EXPECT_EQ(FormatGroupOf(code), -1) << code;
  }
}

TEST(TrimBlanks, FormatNamesLoseBlanksAndControlCharactersAtBothEnds) {
  // Tabs, CR and LF count as blanks at both ends. Inner spaces stay, and an all-blank or empty
  // name becomes empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"AVI Video (*.avi)", "AVI Video (*.avi)"}, {"  AVI Video (*.avi) ", "AVI Video (*.avi)"},
      {"\tAVI Video (*.avi)\r\n", "AVI Video (*.avi)"}, {"   ", ""}, {"", ""}, {"a b", "a b"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(TrimBlanks(in), out) << "[" << in << "]";
}

// ---------------------------------------------------------------------------------------------
// The grouped list

TEST(FormatList, FreshSettingsShowEveryGroupFoldedAndTheDefaultFormat) {
  // With no stored folds every group is folded, so the list is exactly the nine headers, each with
  // its group name as caption and text.
  TIniStore settings = FreshSettings();
  TFormatCatalogue catalogue;
  catalogue.BuildList(settings);
  EXPECT_EQ(Describe(catalogue), ExpectedRows({}));
  for (int g = 0; g < kGroupCount; ++g) {
    const TItemInfo& row = catalogue.Row(g);
    EXPECT_TRUE(row.IsGroup);
    EXPECT_FALSE(row.IsFormat);
    EXPECT_EQ(row.Caption, kExpectedGroups[g]);
    EXPECT_EQ(row.Text, kExpectedGroups[g]);
  }
  const TCurrentFormat current = ReadCurrentFormat(settings);
  EXPECT_EQ(current.Code, 603);
  EXPECT_EQ(current.Name, "H.264/MPEG-4 AVC Video (*.mp4)") << "the name of the format conversions use";
  // The name table holds every format even while the groups are folded.
  for (const auto& [code, name] : kExpectedFormats) EXPECT_EQ(catalogue.Names()[code / 100][code % 100], name);
  EXPECT_EQ(catalogue.Names()[0][5], "");
  EXPECT_EQ(catalogue.Names()[8][8], "");
  EXPECT_EQ(catalogue.Names()[9][0], "");
}

// Each row stores any mix of code and name and states the current format expected. A stored name
// wins over the catalogue name, even when empty. A former misspelling is replaced by today's
// spelling. An unknown code such as 999 keeps the code and gets kDefaultFormatName.
TEST(FormatList, CurrentFormatNameIsTheStoredOneElseTheCatalogueNameOfTheCode) {
  struct Row {
    const char* storedCode;  // nullptr: no FormatCode stored
    const char* storedName;  // nullptr: no FormatName stored
    int code;
    std::string name;
  };
  const Row rows[] = {
      // A fresh settings file starts on H.264 in MP4.
      {nullptr, nullptr, 603, "H.264/MPEG-4 AVC Video (*.mp4)"},
      {"1", nullptr, 1, "iPhone MPEG-4 Wide Screen (*.mp4)"},
      {"603", nullptr, 603, "H.264/MPEG-4 AVC Video (*.mp4)"},
      {"603", "My own name", 603, "My own name"},
      {nullptr, "Apple iPod Video MPEG-4 Movie (*.mp4)", 603, "Apple iPod Video MPEG-4 Movie (*.mp4)"},
      // A name stored before its spelling was corrected names the same format, spelt as it is now.
      {"701", "AAC Advenced Audio Codec (*.aac)", 701, "AAC Advanced Audio Codec (*.aac)"},
      {"703", "WMA - Windows Meida Audio (*.wma)", 703, "WMA - Windows Media Audio (*.wma)"},
      {"999", nullptr, 999, kDefaultFormatName},
      {"603", "", 603, ""},
  };
  // Each row uses its own fresh file so values of one row cannot leak into the next.
  for (const Row& row : rows) {
    TIniStore settings = FreshSettings();
    if (row.storedCode) settings.WriteString("settings", "FormatCode", row.storedCode);
    if (row.storedName) settings.WriteString("settings", "FormatName", row.storedName);
    const TCurrentFormat current = ReadCurrentFormat(settings);
    EXPECT_EQ(current.Code, row.code) << (row.storedCode ? row.storedCode : "no code");
    EXPECT_EQ(current.Name, row.name) << (row.storedCode ? row.storedCode : "no code") << " / "
                                      << (row.storedName ? row.storedName : "no name");
  }
}

TEST(FormatList, ExpandingWindowsMobileInsertsItsEightFormatsUnderTheHeader) {
  TIniStore settings = FreshSettings();
  TFormatCatalogue catalogue;
  catalogue.BuildList(settings);
  const std::vector<std::string> before = Describe(catalogue);
  // All groups are folded, so header 5 sits at row 5.
  const int header = catalogue.FindGroupRow(5);
  ASSERT_EQ(header, 5);
  EXPECT_EQ(catalogue.GroupSize(header), 8);
  // ExpandGroup returns the number of rows it inserted, and CollapseGroup the number it removed.
  // Both are 8 for group 5, taking the list from 9 to 17 rows and back.
  EXPECT_EQ(catalogue.ExpandGroup(header), 8);
  ASSERT_EQ(catalogue.RowCount(), kGroupCount + 8);
  EXPECT_FALSE(catalogue.Row(header).Collapsed);
  for (int i = 0; i < 8; ++i) {
    const TItemInfo& row = catalogue.Row(header + 1 + i);
    EXPECT_TRUE(row.IsFormat);
    EXPECT_FALSE(row.IsGroup);
    EXPECT_EQ(row.Code, 500 + i);
    EXPECT_EQ(row.Text, FormatDisplayName(500 + i));
  }
  // Row header + 9 is the group 6 header, right after the eighth format.
  EXPECT_EQ(catalogue.Row(header + 9).Code, 6);  // the next header follows directly
  EXPECT_EQ(catalogue.FormatRowsBelow(header), 8);
  EXPECT_EQ(catalogue.CollapseGroup(header), 8);
  EXPECT_TRUE(catalogue.Row(header).Collapsed);
  EXPECT_EQ(Describe(catalogue), before);
}

// Fold and unfold sequences by group; after every step the list must equal the list of the
// groups unfolded so far.
TEST(FormatList, FoldSequencesAlwaysShowExactlyTheUnfoldedGroups) {
  // The sequences cover a single toggle, toggling one group twice back to folded, unfolding in
  // scrambled order, opening everything then closing in reverse, and alternating between two
  // groups.
  const std::vector<std::vector<int>> sequences = {
      {0},
      {7},
      {0, 0},
      {6, 2, 6, 5, 0, 7, 1, 3, 4},
      {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0},
      {5, 6, 5, 6, 5},
      {3, 4, 3, 1, 2, 1, 7, 0},
  };
  for (const std::vector<int>& steps : sequences) {
    TIniStore settings = FreshSettings();
    TFormatCatalogue catalogue;
    catalogue.BuildList(settings);
    std::set<int> unfolded;
    std::string trace;
    for (int group : steps) {
      trace += std::to_string(group) + " ";
      // Headers move down as groups above them unfold, so the row is looked up afresh at every
      // step instead of reused.
      const int header = catalogue.FindGroupRow(group);
      ASSERT_GE(header, 0) << trace;
      const bool wasFolded = catalogue.Row(header).Collapsed;
      EXPECT_EQ(wasFolded, unfolded.count(group) == 0) << trace;
      catalogue.ToggleGroup(header);
      if (wasFolded) {
        unfolded.insert(group);
      } else {
        unfolded.erase(group);
      }
      EXPECT_EQ(Describe(catalogue), ExpectedRows(unfolded)) << trace;
    }
  }
}

// After group 0 unfolds its five formats at rows 1 to 5, rows 1 and 3 are format rows, and -1,
// RowCount and RowCount + 5 lie outside. Every fold call on them must return 0 and leave the list
// unchanged.
TEST(FormatList, FoldingIgnoresFormatRowsAndRowsOutsideTheList) {
  TIniStore settings = FreshSettings();
  TFormatCatalogue catalogue;
  catalogue.BuildList(settings);
  catalogue.ExpandGroup(catalogue.FindGroupRow(0));
  const std::vector<std::string> before = Describe(catalogue);
  for (int row : {-1, 1, 3, catalogue.RowCount(), catalogue.RowCount() + 5}) {
    EXPECT_EQ(catalogue.ExpandGroup(row), 0) << row;
    EXPECT_EQ(catalogue.CollapseGroup(row), 0) << row;
    catalogue.ToggleGroup(row);
    EXPECT_EQ(catalogue.FormatRowsBelow(row), 0) << row;
    EXPECT_EQ(Describe(catalogue), before) << row;
  }
}

// Only visible rows are searched, the name is trimmed first, and the comparison is case-sensitive.
TEST(FormatList, FindsFormatRowsByTrimmedNameOnlyWhenShown) {
  TIniStore settings = FreshSettings();
  TFormatCatalogue catalogue;
  catalogue.BuildList(settings);
  EXPECT_EQ(catalogue.FindFormatRow("AVI Video (*.avi)"), -1);  // group 6 is folded
  catalogue.ExpandGroup(catalogue.FindGroupRow(6));
  // Groups 0 to 5 are folded, so header 6 is row 6. AVI (604) is the fifth format of its group,
  // which puts it at 6 + 1 + 4 = 11.
  EXPECT_EQ(catalogue.FindFormatRow("AVI Video (*.avi)"), 6 + 1 + 4);
  EXPECT_EQ(catalogue.FindFormatRow("  AVI Video (*.avi)  "), 6 + 1 + 4);
  EXPECT_EQ(catalogue.FindFormatRow("avi video (*.avi)"), -1);  // names compare exactly
  EXPECT_EQ(catalogue.FindFormatRow("General Video formats"), -1);  // headers are no formats
  // A stored name of a former spelling finds the format's row.
  catalogue.ExpandGroup(catalogue.FindGroupRow(7));
  const int aac = catalogue.FindFormatRow("AAC Advanced Audio Codec (*.aac)");
  ASSERT_GE(aac, 0);
  EXPECT_EQ(catalogue.Row(aac).Code, 701);
  EXPECT_EQ(catalogue.FindFormatRow(" AAC Advenced Audio Codec (*.aac) "), aac);
  // WMA (703) comes two rows below AAC (701). The misspelled old name must still land there.
  EXPECT_EQ(catalogue.FindFormatRow("WMA - Windows Meida Audio (*.wma)"), aac + 2);
}

// ---------------------------------------------------------------------------------------------
// Folds kept in "lstformat"

TEST(FormatListFolds, SavedFoldsComeBackInTheNextList) {
  // The inner scope ends the catalogue before the checks, so whatever survives must be in the
  // settings file.
  TIniStore settings = FreshSettings();
  {
    TFormatCatalogue catalogue;
    catalogue.BuildList(settings);
    catalogue.ExpandGroup(catalogue.FindGroupRow(2));
    catalogue.ExpandGroup(catalogue.FindGroupRow(6));
    catalogue.ExpandGroup(catalogue.FindGroupRow(7));
    catalogue.CollapseGroup(catalogue.FindGroupRow(7));
    ASSERT_TRUE(catalogue.SaveCollapsedStates(settings));
  }
  for (int g = 0; g < kGroupCount; ++g) {
    ASSERT_TRUE(settings.ValueExists("lstformat", std::to_string(g))) << g;
    // Each group gets a key holding its folded flag: "0" for open groups 2 and 6, "1" for the
    // rest. Group 7 counts as folded because it was unfolded and folded again.
    EXPECT_EQ(settings.ReadString("lstformat", std::to_string(g), "?"), (g == 2 || g == 6) ? "0" : "1") << g;
  }
  EXPECT_NE(ReadWholeFile(settings.FileName()).find("[lstformat]"), std::string::npos);
  TFormatCatalogue again;
  again.BuildList(settings);
  EXPECT_EQ(Describe(again), ExpectedRows({2, 6}));
}

// The stored value is the folded flag. "abc" falls back to folded. "2" is non-zero and so folded.
// The "LSTFORMAT" section still counts, which opens group 5. Key "9" matches no group. The list
// therefore shows exactly groups 0 and 5 open.
TEST(FormatListFolds, MissingOrMalformedFoldsReadAsFolded) {
  TIniStore settings = FreshSettings();
  ASSERT_TRUE(settings.WriteString("lstformat", "0", "0"));
  ASSERT_TRUE(settings.WriteString("lstformat", "1", "abc"));  // not a number: default (folded)
  ASSERT_TRUE(settings.WriteString("lstformat", "3", "2"));    // any non-zero number is true
  ASSERT_TRUE(settings.WriteString("LSTFORMAT", "5", "0"));    // sections compare without case
  ASSERT_TRUE(settings.WriteString("lstformat", "9", "0"));    // no such group
  TFormatCatalogue catalogue;
  catalogue.BuildList(settings);
  EXPECT_EQ(Describe(catalogue), ExpectedRows({0, 5}));
}

// ---------------------------------------------------------------------------------------------
// Choosing a format

TEST(ChooseFormat, WritesNameAndCodeIntoSettings) {
  TIniStore settings = FreshSettings();
  TFormatCatalogue catalogue;
  catalogue.BuildList(settings);
  // Every group is unfolded first, because FindFormatRow only finds visible rows.
  for (int g = 0; g < kGroupCount; ++g) catalogue.ExpandGroup(catalogue.FindGroupRow(g));
  for (const auto& [code, name] : kExpectedFormats) {
    const int row = catalogue.FindFormatRow(name);
    ASSERT_GE(row, 0) << name;
    const std::optional<TCurrentFormat> chosen = catalogue.ChooseFormat(row, settings);
    ASSERT_TRUE(chosen.has_value()) << name;
    EXPECT_EQ(chosen->Code, code);
    EXPECT_EQ(chosen->Name, name);
    // The defaults -7 and "?" differ from any real value, so a missing key fails the check.
    EXPECT_EQ(settings.ReadInteger("settings", "FormatCode", -7), code);
    EXPECT_EQ(settings.ReadString("settings", "FormatName", "?"), name);
    EXPECT_EQ(ReadCurrentFormat(settings).Code, code);
  }
}

TEST(ChooseFormat, AviVideoStoresCode604) {
  TIniStore settings = FreshSettings();
  TFormatCatalogue catalogue;
  catalogue.BuildList(settings);
  catalogue.ExpandGroup(catalogue.FindGroupRow(6));
  ASSERT_TRUE(catalogue.ChooseFormat(catalogue.FindFormatRow("AVI Video (*.avi)"), settings));
  const std::string text = ReadWholeFile(settings.FileName());
  // Checks the raw key=value lines on disk, not only what TIniStore reads back.
  EXPECT_NE(text.find("FormatCode=604"), std::string::npos) << text;
  EXPECT_NE(text.find("FormatName=AVI Video (*.avi)"), std::string::npos) << text;
}

TEST(ChooseFormat, HeaderRowsAndRowsOutsideTheListWriteNothing) {
  TIniStore settings = FreshSettings();
  TFormatCatalogue catalogue;
  catalogue.BuildList(settings);
  catalogue.ExpandGroup(catalogue.FindGroupRow(1));
  // With group 1 open, row 0 is the group 0 header, row 1 the group 1 header and row 2 its format.
  // -1 and RowCount lie outside. The guard would skip any format row, so only non-format rows are
  // tried.
  for (int row : {-1, 0, 1 /* the GPhone header */, catalogue.RowCount()}) {
    if (row >= 0 && row < catalogue.RowCount() && catalogue.Row(row).IsFormat) continue;
    EXPECT_FALSE(catalogue.ChooseFormat(row, settings).has_value()) << row;
  }
  // None of these calls may create either key.
  EXPECT_FALSE(settings.ValueExists("settings", "FormatCode"));
  EXPECT_FALSE(settings.ValueExists("settings", "FormatName"));
}

// ---------------------------------------------------------------------------------------------
// The Qt picker

// The bottom of the main window as it holds the picker: a stand-in for the file list above, the
// format row, and the output folder row.
class PickerHost : public QWidget {
 public:
  // The files frame takes all spare height (stretch 1), which pushes the format row near the
  // bottom, where the list opens upwards. The frame and the Settings button also serve as targets
  // for presses outside the picker.
  explicit PickerHost(const TIniStore& settings) {
    resize(920, 570);
    setWindowTitle("Tarvex Converter");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    files = new QFrame(this);
    files->setFrameShape(QFrame::StyledPanel);
    // autoFillBackground is needed for the white palette to be painted behind the frame.
    files->setAutoFillBackground(true);
    QPalette white = files->palette();
    white.setColor(QPalette::Window, Qt::white);
    files->setPalette(white);
    layout->addWidget(files, 1);

    auto* formatRow = new QHBoxLayout;
    auto* formatLabel = new QLabel("Output Format:", this);
    formatLabel->setFixedWidth(110);
    formatRow->addWidget(formatLabel);
    picker = new TFormatPicker(settings, this);
    formatRow->addWidget(picker, 1);
    settingsButton = new QPushButton("Settings", this);
    formatRow->addWidget(settingsButton);
    layout->addLayout(formatRow);

    auto* folderRow = new QHBoxLayout;
    auto* folderLabel = new QLabel("Output Directory:", this);
    folderLabel->setFixedWidth(110);
    folderRow->addWidget(folderLabel);
    auto* folder = new QLineEdit("/home/user/Videos/Tarvex Converter", this);
    folder->setReadOnly(true);
    folderRow->addWidget(folder, 1);
    folderRow->addWidget(new QPushButton("Browse", this));
    folderRow->addWidget(new QPushButton("Open", this));
    layout->addLayout(folderRow);
  }

  QFrame* files = nullptr;
  TFormatPicker* picker = nullptr;
  QPushButton* settingsButton = nullptr;
};

// settings_ is declared before host_, so it exists when the picker is built and is destroyed after
// host_.
class FormatPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = std::make_unique<TIniStore>(FreshSettings());
    host_ = std::make_unique<PickerHost>(*settings_);
    picker_ = host_->picker;
    picker_->BuildList();
    host_->show();
    host_->activateWindow();
    // The window must be active for focus, key and application-state events to reach the picker.
    ASSERT_TRUE(QTest::qWaitForWindowActive(host_.get()));
  }

  TFormatListView* List() { return picker_->ListView(); }
  const TFormatCatalogue& Rows() { return picker_->Catalogue(); }

  // A point in a row of the open list, x pixels from its left edge.
  QPoint InRow(int row, int x) {
    // visualRect is in viewport coordinates, the space the mouse helpers use. x counts from the
    // row's left edge because presses within 20 pixels of it hit the fold glyph.
    const QRect rect = List()->visualRect(picker_->Model()->index(row));
    return QPoint(rect.left() + x, rect.center().y());
  }
  void PressRow(int row, int x) { QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, InRow(row, x)); }
  // Sends a full click first, then a double-click and a release, in the order a real double-click
  // arrives. The tests expect the header to toggle only once in total.
  void DoubleClickRow(int row, int x) {
    PressRow(row, x);
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, InRow(row, x));
    QTest::mouseRelease(List()->viewport(), Qt::LeftButton, {}, InRow(row, x));
  }
  void ClickBox() { QTest::mouseClick(picker_->FormatBox(), Qt::LeftButton); }

  std::unique_ptr<TIniStore> settings_;
  std::unique_ptr<PickerHost> host_;
  TFormatPicker* picker_ = nullptr;
};

// The field shows the default format before anything is chosen, and the list opens with no current
// row or selection and only the nine headers.
TEST_F(FormatPickerTest, FreshSettingsShowTheNameOfTheFormatUsedAndOpenWithNothingSelected) {
  EXPECT_EQ(picker_->FormatBoxText(), "H.264/MPEG-4 AVC Video (*.mp4)");
  EXPECT_EQ(picker_->FormatCode(), 603);
  EXPECT_FALSE(picker_->ListVisible());
  ClickBox();
  ASSERT_TRUE(picker_->ListVisible());
  EXPECT_FALSE(List()->currentIndex().isValid());
  EXPECT_TRUE(List()->selectionModel()->selectedIndexes().isEmpty());
  EXPECT_EQ(List()->model()->rowCount(), kGroupCount);
}

// The list is a child of the window, not a separate window. QRect::bottom is the last pixel row,
// so bottom + 1 equal to the field's top means the list ends right above the field. With nine rows
// the height is 9 * 20 + 20 = 200.
TEST_F(FormatPickerTest, ListOpensAboveTheFieldSizedByItsRows) {
  ClickBox();
  ASSERT_TRUE(picker_->ListVisible());
  const QRect list = List()->geometry();
  const QPoint fieldTop = picker_->mapTo(host_.get(), QPoint(0, 0));
  EXPECT_EQ(List()->parentWidget(), host_.get());
  EXPECT_EQ(list.bottom() + 1, fieldTop.y());
  EXPECT_EQ(list.left(), fieldTop.x());
  EXPECT_EQ(list.width(), picker_->width());
  EXPECT_EQ(list.height(), kGroupCount * 20 + 20);
  EXPECT_TRUE(List()->hasFocus());

  // With every group unfolded the list grows to its limit of 422 pixels.
  for (int g = 0; g < kGroupCount; ++g) settings_->WriteBool("lstformat", std::to_string(g), false);
  picker_->BuildList();
  ClickBox();
  ASSERT_TRUE(picker_->ListVisible());
  EXPECT_EQ(List()->height(), 422);
}

TEST_F(FormatPickerTest, FieldAndArrowToggleTheList) {
  QSignalSpy shown(picker_, &TFormatPicker::ListShown);
  QSignalSpy hidden(picker_, &TFormatPicker::ListHidden);
  ClickBox();
  EXPECT_TRUE(picker_->ListVisible());
  ClickBox();
  EXPECT_FALSE(picker_->ListVisible());
  QTest::mouseClick(picker_->ArrowButton(), Qt::LeftButton);
  EXPECT_TRUE(picker_->ListVisible());
  QTest::mouseClick(picker_->ArrowButton(), Qt::LeftButton);
  EXPECT_FALSE(picker_->ListVisible());
  // Each open and each close emits its signal once, through either control.
  EXPECT_EQ(shown.count(), 2);
  EXPECT_EQ(hidden.count(), 2);
}

TEST_F(FormatPickerTest, ArrowAndDoubleClickRefreshTheFieldFromSettings) {
  settings_->WriteString("settings", "FormatName", "WMV Video (*.wmv)");
  // Writing the settings alone does not change the field. Only the arrow or a double-click reads
  // them again.
  EXPECT_EQ(picker_->FormatBoxText(), "H.264/MPEG-4 AVC Video (*.mp4)");
  QTest::mouseClick(picker_->ArrowButton(), Qt::LeftButton);
  EXPECT_EQ(picker_->FormatBoxText(), "WMV Video (*.wmv)");
  QTest::mouseClick(picker_->ArrowButton(), Qt::LeftButton);

  settings_->WriteString("settings", "FormatName", "MPEG-1 Video (*.mpg)");
  ClickBox();
  // The single click only opened the list. The double-click on the field reads FormatName again,
  // and the list ends visible.
  EXPECT_EQ(picker_->FormatBoxText(), "WMV Video (*.wmv)");  // a single click leaves the text
  QTest::mouseDClick(picker_->FormatBox(), Qt::LeftButton);
  EXPECT_EQ(picker_->FormatBoxText(), "MPEG-1 Video (*.mpg)");
  EXPECT_TRUE(picker_->ListVisible());
}

// Presses on headers at several distances from the row's left edge: only the glyph column folds.
TEST_F(FormatPickerTest, PressOnHeaderFoldsOnlyWithinTwentyPixels) {
  ClickBox();
  // x = 19 still folds and x = 20 does not: the glyph column is pixels 0 to 19 of the row.
  const std::vector<std::pair<int, bool>> cases = {{1, true}, {10, true}, {19, true}, {20, false},
                                                   {25, false}, {60, false}, {300, false}};
  for (const auto& [x, folds] : cases) {
    // The header is looked up on every pass and the fold compared with its previous state, because
    // earlier presses may have toggled it.
    const int header = Rows().FindGroupRow(6);
    const bool wasFolded = Rows().Row(header).Collapsed;
    PressRow(header, x);
    EXPECT_EQ(Rows().Row(header).Collapsed, folds ? !wasFolded : wasFolded) << x;
    EXPECT_TRUE(picker_->ListVisible()) << x;
  }
  // Folding never chooses a format, so no code is written.
  EXPECT_FALSE(settings_->ValueExists("settings", "FormatCode"));
}

TEST_F(FormatPickerTest, ClicksExpandAndCollapseGroupsInTheView) {
  ClickBox();
  PressRow(Rows().FindGroupRow(5), 5);
  EXPECT_EQ(Describe(Rows()), ExpectedRows({5}));
  EXPECT_EQ(List()->model()->rowCount(), kGroupCount + 8);
  // Group 5's header is row 5, so its first format (500) is row 6 in the view's model.
  EXPECT_EQ(List()->model()->index(6, 0).data().toString(), "Dell Axim 51 Video (*.wmv)");
  PressRow(Rows().FindGroupRow(0), 5);
  EXPECT_EQ(Describe(Rows()), ExpectedRows({0, 5}));
  PressRow(Rows().FindGroupRow(5), 5);
  EXPECT_EQ(Describe(Rows()), ExpectedRows({0}));
  // After group 5 folds again, only group 0's five formats remain under the nine headers.
  EXPECT_EQ(List()->model()->rowCount(), kGroupCount + 5);
  // The pressed header stays the current row.
  EXPECT_EQ(List()->currentIndex().row(), Rows().FindGroupRow(5));
}

TEST_F(FormatPickerTest, DoubleClickOnHeaderFoldsItOnce) {
  ClickBox();
  // Positions inside and outside the glyph column are tried. A double-click toggles the header at
  // any x.
  for (int x : {5, 40, 200}) {
    const int header = Rows().FindGroupRow(2);
    const bool wasFolded = Rows().Row(header).Collapsed;
    DoubleClickRow(header, x);
    EXPECT_EQ(Rows().Row(header).Collapsed, !wasFolded) << x;
  }
}

TEST_F(FormatPickerTest, ClickOnFormatChoosesItAndClosesTheList) {
  QSignalSpy chosen(picker_, &TFormatPicker::FormatChosen);
  ClickBox();
  PressRow(Rows().FindGroupRow(6), 5);
  const int avi = Rows().FindFormatRow("AVI Video (*.avi)");
  ASSERT_GE(avi, 0);
  // x = 60 is outside the glyph column, which does not matter for a format row. The press chooses
  // the row, closes the list and writes both keys.
  PressRow(avi, 60);
  EXPECT_FALSE(picker_->ListVisible());
  EXPECT_EQ(picker_->FormatBoxText(), "AVI Video (*.avi)");
  EXPECT_EQ(settings_->ReadInteger("settings", "FormatCode", -1), 604);
  EXPECT_EQ(settings_->ReadString("settings", "FormatName", ""), "AVI Video (*.avi)");
  EXPECT_EQ(picker_->FormatCode(), 604);
  ASSERT_EQ(chosen.count(), 1);
  // FormatChosen carries the code first and the name second.
  EXPECT_EQ(chosen.at(0).at(0).toInt(), 604);
  EXPECT_EQ(chosen.at(0).at(1).toString(), "AVI Video (*.avi)");

  // Opening again selects the chosen format and puts the pointer on it.
  ClickBox();
  ASSERT_TRUE(List()->currentIndex().isValid());
  EXPECT_EQ(List()->currentIndex().row(), avi);
  EXPECT_TRUE(List()->selectionModel()->isSelected(List()->currentIndex()));
  // On reopening, the pointer is moved to the centre of the chosen row.
  EXPECT_EQ(QCursor::pos(), List()->viewport()->mapToGlobal(List()->visualRect(List()->currentIndex()).center()));
}

TEST_F(FormatPickerTest, PickerThatDoesNotWriteSettingsKeepsTheChoiceItself) {
  settings_->WriteInteger("settings", "FormatCode", 700);
  settings_->WriteString("settings", "FormatName", "MP3 MPEG Layer-3 Audio (*.mp3)");
  // With writing off, a choice stays inside the picker. BuildList reads the settings again and
  // goes back to 700.
  picker_->SetWritesSettings(false);
  picker_->BuildList();
  EXPECT_EQ(picker_->FormatCode(), 700);
  QSignalSpy chosen(picker_, &TFormatPicker::FormatChosen);
  ClickBox();
  PressRow(Rows().FindGroupRow(4), 5);
  // Group 4 holds a single format, 400, right below its header.
  PressRow(Rows().FindGroupRow(4) + 1, 40);
  EXPECT_EQ(chosen.count(), 1);
  EXPECT_EQ(picker_->FormatCode(), 400);
  EXPECT_EQ(picker_->FormatName(), "Nokia N Series MPEG-4 Video (*.mp4)");
  EXPECT_EQ(picker_->FormatBoxText(), "Nokia N Series MPEG-4 Video (*.mp4)");
  EXPECT_EQ(settings_->ReadInteger("settings", "FormatCode", -1), 700);
  picker_->BuildList();
  EXPECT_EQ(picker_->FormatCode(), 700);
}

TEST_F(FormatPickerTest, OpenListFollowsTheFieldWhenTheWindowResizes) {
  ClickBox();
  host_->resize(700, 480);
  // processEvents delivers the resize and layout, which move the open list.
  QCoreApplication::processEvents();
  const QPoint fieldTop = picker_->mapTo(host_.get(), QPoint(0, 0));
  EXPECT_EQ(List()->geometry().bottom() + 1, fieldTop.y());
  EXPECT_EQ(List()->width(), picker_->width());
}

TEST_F(FormatPickerTest, PressingAFormatRowWithinTheGlyphColumnAlsoChoosesIt) {
  ClickBox();
  PressRow(Rows().FindGroupRow(1), 5);
  // x = 3 lies within the glyph column. A format row has no fold, so the press still chooses it.
  PressRow(Rows().FindGroupRow(1) + 1, 3);
  EXPECT_EQ(settings_->ReadInteger("settings", "FormatCode", -1), 100);
  EXPECT_EQ(picker_->FormatBoxText(), "GPhone MPEG-4 Movie (*.mp4)");
}

TEST_F(FormatPickerTest, MovingThePointerSelectsTheRowUnderIt) {
  ClickBox();
  for (int row : {3, 0, 7, 2}) {
    // Hovering alone moves the current row and the selection, with no press.
    QTest::mouseMove(List()->viewport(), InRow(row, 50));
    EXPECT_EQ(List()->currentIndex().row(), row);
    EXPECT_TRUE(List()->selectionModel()->isSelected(List()->currentIndex()));
  }
}

TEST_F(FormatPickerTest, PressOutsideThePickerOrLosingFocusClosesTheList) {
  ClickBox();
  // A left press on another widget closes the list.
  QTest::mouseClick(host_->settingsButton, Qt::LeftButton);
  EXPECT_FALSE(picker_->ListVisible());

  ClickBox();
  QTest::mouseClick(host_->files, Qt::LeftButton);
  EXPECT_FALSE(picker_->ListVisible());

  // A right press outside leaves it open.
  ClickBox();
  // A right press outside leaves the list open.
  QTest::mouseClick(host_->files, Qt::RightButton);
  EXPECT_TRUE(picker_->ListVisible());

  // The application turning inactive closes the list as well. None of these closings may write a
  // format.
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_FALSE(picker_->ListVisible());
  EXPECT_FALSE(settings_->ValueExists("settings", "FormatCode"));
}

TEST_F(FormatPickerTest, KeysMoveFoldChooseAndClose) {
  ClickBox();
  QTest::keyClick(List(), Qt::Key_Escape);
  EXPECT_FALSE(picker_->ListVisible());

  ClickBox();
  List()->setCurrentIndex(List()->model()->index(Rows().FindGroupRow(3), 0));
  // Return on a header toggles its fold. Down then moves to group 3's only format, 300, and Return
  // chooses it and closes the list.
  QTest::keyClick(List(), Qt::Key_Return);
  EXPECT_EQ(Describe(Rows()), ExpectedRows({3}));
  QTest::keyClick(List(), Qt::Key_Down);
  QTest::keyClick(List(), Qt::Key_Return);
  EXPECT_FALSE(picker_->ListVisible());
  EXPECT_EQ(settings_->ReadInteger("settings", "FormatCode", -1), 300);
  EXPECT_EQ(picker_->FormatBoxText(), "BlackBerry MPEG-4 Video(*.mp4)");
}

TEST_F(FormatPickerTest, FoldsOfThePickerAreSavedAndRestored) {
  ClickBox();
  PressRow(Rows().FindGroupRow(7), 5);
  PressRow(Rows().FindGroupRow(4), 5);
  ASSERT_TRUE(picker_->SaveCollapsedStates());
  // A second host on the same settings reads the saved folds, so groups 4 and 7 come back open: 9
  // headers, 1 format and 7 formats.
  PickerHost other(*settings_);
  other.picker->BuildList();
  EXPECT_EQ(Describe(other.picker->Catalogue()), ExpectedRows({4, 7}));
  EXPECT_EQ(other.picker->ListView()->model()->rowCount(), kGroupCount + 1 + 7);
}

// The open picker as users see it: two groups unfolded, the current format highlighted.
TEST_F(FormatPickerTest, ScreenshotOfTheOpenPicker) {
  // false unfolds group 6. Code and name put the highlight on 602.
  settings_->WriteBool("lstformat", "6", false);
  settings_->WriteInteger("settings", "FormatCode", 602);
  settings_->WriteString("settings", "FormatName", "MPEG-4 Video (*.mp4)");
  picker_->BuildList();
  ClickBox();
  ASSERT_TRUE(picker_->ListVisible());
  const int current = Rows().FindFormatRow("MPEG-4 Video (*.mp4)");
  // Hovering makes the current format's row the highlighted one before the grab.
  QTest::mouseMove(List()->viewport(), InRow(current, 80));
  ASSERT_EQ(List()->currentIndex().row(), current);
  const QImage shot = host_->grab().toImage();
  const std::filesystem::path folder = std::filesystem::weakly_canonical(
      std::filesystem::path(TARVEX_SOURCE_DATA_DIR) / ".." / "build" / "screenshots");
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(shot.save(QString::fromStdString((folder / "picker.png").string())));

  // The list is drawn over the window: the highlighted row's fill and the plain fill of the
  // row above it sit where the list is.
  const QPoint origin = List()->viewport()->mapTo(host_.get(), QPoint(0, 0));
  // The grab is of the whole window, so row rectangles are moved from viewport to window
  // coordinates.
  const QRect hot = List()->visualRect(List()->currentIndex()).translated(origin);
  // Ten pixels in is the highlight fill and two pixels in its frame. The row above must show the
  // plain fill at both ends, which shows that the list is painted on top of the window.
  EXPECT_EQ(shot.pixelColor(hot.left() + 10, hot.center().y()), QColor(185, 204, 236));
  EXPECT_EQ(shot.pixelColor(hot.left() + 2, hot.center().y()), QColor(122, 160, 218));  // the frame
  const QRect plain = List()->visualRect(List()->model()->index(current - 1, 0)).translated(origin);
  EXPECT_EQ(shot.pixelColor(plain.right() - 3, plain.center().y()), QColor(246, 247, 248));
  EXPECT_EQ(shot.pixelColor(plain.left() + 10, plain.center().y()), QColor(246, 247, 248));
}

// The picker with the modern formats unfolded under their header, the last group of the list.
TEST_F(FormatPickerTest, ScreenshotOfTheModernFormatsGroup) {
  settings_->WriteBool("lstformat", "8", false);
  settings_->WriteInteger("settings", "FormatCode", 800);
  // With no stored name, the field must fall back to the catalogue name of 800.
  settings_->DeleteKey("settings", "FormatName");
  picker_->BuildList();
  ClickBox();
  ASSERT_TRUE(picker_->ListVisible());
  EXPECT_EQ(Describe(Rows()), ExpectedRows({8}));
  const int header = Rows().FindGroupRow(8);
  EXPECT_EQ(List()->model()->index(header, 0).data().toString(), "Modern formats");
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(List()->model()->index(header + 1 + i, 0).data().toString().toStdString(), FormatDisplayName(800 + i));
  EXPECT_EQ(picker_->FormatBoxText(), "HEVC/H.265 Video (*.mp4)");
  const int current = Rows().FindFormatRow("HEVC/H.265 Video (*.mp4)");
  QTest::mouseMove(List()->viewport(), InRow(current, 80));
  ASSERT_EQ(List()->currentIndex().row(), current);
  // Every row of the unfolded group is in view.
  EXPECT_TRUE(List()->viewport()->rect().contains(List()->visualRect(List()->model()->index(header + 8, 0))));
  const QImage shot = host_->grab().toImage();
  ASSERT_TRUE(shot.save(QString::fromStdString(test::ScreenshotFolder() + "/modern-formats.png")));
}

}  // namespace

// setenv with overwrite 0 never replaces a value already set. InitGoogleTest strips its own flags
// before QApplication sees argv, and QApplication must exist before any test builds a widget.
int main(int argc, char** argv) {
  // Windows need a platform; without a display the offscreen one draws into memory.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

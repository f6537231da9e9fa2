// The small windows: preferences (the box rules, Default, Ok, Cancel, Brows and Open) and the
// folder chooser's refusals. The file information window has AppFileInfoTest.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DesktopServices.h"
#include "FolderChooser.h"
#include "GlobalObject.h"
#include "IniStore.h"
#include "PreferencesWindow.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

using test::ScreenshotFolder;

// Returns the whole file as one string. DefaultThenCancelChangesNothing compares two such readings
// of the settings file byte for byte, to show that nothing was written.
std::string ReadAll(const std::string& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Stands in for the desktop. Each OpenFolder or OpenUrl call is appended to its list in call order
// and reported as done, so a test can count how often the window asked to open something, and with
// what text.
class TRecordingDesktop : public IDesktopServices {
 public:
  std::vector<QString> Folders;
  std::vector<QString> Urls;
  bool OpenFolder(const QString& folder) override {
    Folders.push_back(folder);
    return true;
  }
  bool OpenUrl(const QString& url) override {
    Urls.push_back(url);
    return true;
  }
};

// A home folder, a settings folder and a global object of their own for each test.
struct Home {
  std::string home = test::TempDir();
  std::vector<std::string> warnings;
  std::unique_ptr<TGlobalObject> global;
  // Each variable is overwritten (the last argument is 1), so an earlier test's folders don't
  // linger. All three are set before the global object is made, so anything it reads from them
  // while being built points into this test's own home.
  Home() {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("TARVEX_DATA_DIR", (home + "/data").c_str(), 1);
    // Creates the folder that TARVEX_DATA_DIR names, so it exists before the global object is
    // built.
    fs::create_directories(home + "/data");
    global = std::make_unique<TGlobalObject>();
    // Warnings land in the warnings list instead of reaching the user; the Brows test reads their
    // exact text from there.
    global->SetWarningHandler([this](const std::string& text) { warnings.push_back(text); });
  }
  // Asks the global object for its settings on each call, so tests call it again after each window
  // action rather than holding one earlier result.
  TIniStore Settings() const { return global->Settings(); }
};

// Home is a base class, so its constructor has run and global is set before desktop and window are
// built. Because window is declared after desktop, both references it gets name live objects, and
// it is destroyed first.
struct PreferenceFixture : Home {
  TRecordingDesktop desktop;
  TfrmPreference window{*global, desktop};
};

// ---- preferences -----------------------------------------------------------------------------

TEST(Preferences, AFreshSettingsFileTicksFullSizeJpegWithQuality90AndNormalPriority) {
  PreferenceFixture f;
  // The default folder is made beforehand so that Prepare keeps it. A folder that can be neither
  // written nor made is replaced by the fallback, as the next test shows.
  fs::create_directories(TGlobalObject::DefaultFolder());
  f.window.Prepare();
  EXPECT_EQ(f.window.edtSnapDirectory->text().toStdString(), TGlobalObject::DefaultFolder());
  // Prepare writes the folder it shows back to the settings. The key read here in lower case is
  // the one the next test writes as snapOutPutDir, so key names match without regard to case.
  EXPECT_EQ(f.Settings().ReadString("settings", "snapoutputdir", ""), TGlobalObject::DefaultFolder());
  // One snapshot writes one file: the full-size picture as a JPEG.
  EXPECT_TRUE(f.window.ckFullSize->isChecked());
  EXPECT_TRUE(f.window.ckJpg->isChecked());
  EXPECT_FALSE(f.window.ckSmallSize->isChecked());
  EXPECT_FALSE(f.window.ckBmp->isChecked());
  // The spin box and the slider both carry the quality, and they start equal.
  EXPECT_EQ(f.window.spedCmp->value(), 90);
  EXPECT_EQ(f.window.trcCmp->value(), 90);
  EXPECT_TRUE(f.window.spedCmp->isEnabled());
  EXPECT_EQ(f.window.rdGrpPriority->checkedId(), 1);
  EXPECT_TRUE(f.window.ckAllCores->isChecked());
  EXPECT_EQ(f.window.spedParallel->value(), 1);
  EXPECT_EQ(f.window.spedParallel->minimum(), 1);
  // The upper bound is the processor count but never below 1, so the box stays usable where the
  // count comes back as 0 or less.
  EXPECT_EQ(f.window.spedParallel->maximum(), std::max(1, QThread::idealThreadCount()));
  // A settings file without the key keeps no partial files.
  EXPECT_FALSE(f.window.ckKeepPartial->isChecked());
  EXPECT_EQ(f.window.ckKeepPartial->text(), "Keep partly converted files when a conversion is stopped");
  EXPECT_EQ(f.window.size(), QSize(480, 500));
  EXPECT_EQ(f.window.windowTitle(), "Preference");
}

TEST(Preferences, AnUnwritableSnapshotFolderFallsBackToTheHomeFolder) {
  PreferenceFixture f;
  // A folder that can be neither written nor made (a missing one that can be made is kept).
  f.Settings().WriteString("settings", "snapOutPutDir", "/proc/does/not/exist");
  f.window.Prepare();
  EXPECT_EQ(f.window.edtSnapDirectory->text().toStdString(), TGlobalObject::FallbackFolder());
  EXPECT_EQ(f.Settings().ReadString("settings", "SnapOutPutDir", ""), TGlobalObject::FallbackFolder());
}

TEST(Preferences, StoredValuesAreShownAndBoxesAreOnlyEverTickedAtShow) {
  PreferenceFixture f;
  TIniStore settings = f.Settings();
  settings.WriteInteger("settings", "snapJpg", 0);
  settings.WriteInteger("settings", "snapSmallSize", 0);
  settings.WriteInteger("settings", "snapBmp", 1);
  settings.WriteInteger("settings", "jpgCmp", 77);
  settings.WriteInteger("settings", "priority", 3);
  settings.WriteInteger("settings", "AllCores", 0);
  // More files at once than there are processors: the box shows the most it allows.
  settings.WriteInteger("settings", "ParallelFiles", 999);
  f.window.Prepare();
  EXPECT_FALSE(f.window.ckAllCores->isChecked());
  EXPECT_EQ(f.window.spedParallel->value(), std::max(1, QThread::idealThreadCount()));
  EXPECT_FALSE(f.window.ckJpg->isChecked());
  EXPECT_FALSE(f.window.ckSmallSize->isChecked());
  EXPECT_TRUE(f.window.ckBmp->isChecked());
  // With snapJpg at 0 the quality controls are disabled, yet they still show the stored 77.
  EXPECT_FALSE(f.window.spedCmp->isEnabled());
  EXPECT_FALSE(f.window.trcCmp->isEnabled());
  EXPECT_EQ(f.window.spedCmp->value(), 77);
  EXPECT_EQ(f.window.trcCmp->value(), 77);
  EXPECT_EQ(f.window.rdGrpPriority->checkedId(), 3);

  // A box ticked at an earlier showing stays ticked even when the stored value says 0.
  f.window.ckJpg->setChecked(true);
  f.window.btnCancelClick();
  f.window.Prepare();
  EXPECT_TRUE(f.window.ckJpg->isChecked());
  EXPECT_FALSE(f.window.spedCmp->isEnabled());  // follows the stored value at show
}

// One row of the box-rule table: the four boxes before the click, the box clicked, and the four
// boxes plus the quality controls after it. In the first row Full is the only size ticked, so
// clicking it leaves it ticked; in the third Small is ticked too, so Full goes off.
struct BoxCase {
  const char* name;
  bool small, full, bmp, jpg;  // before the click
  const char* click;           // "small", "full", "bmp", "jpg"
  bool expSmall, expFull, expBmp, expJpg;
  bool expQuality;
};

TEST(Preferences, BoxRulesKeepOneSizeAndOneFormatTicked) {
  const std::vector<BoxCase> cases = {
      {"full off while small off", false, true, true, false, "full", false, true, true, false, false},
      {"small off while full off", true, false, true, false, "small", true, false, true, false, false},
      {"full off while small on", true, true, true, false, "full", true, false, true, false, false},
      {"small on", false, true, true, false, "small", true, true, true, false, false},
      {"bmp off while jpg off", false, true, true, false, "bmp", false, true, true, false, false},
      {"jpg off while bmp off", false, true, false, true, "jpg", false, true, false, true, true},
      {"jpg off while bmp on", false, true, true, true, "jpg", false, true, true, false, false},
      {"jpg on", false, true, true, false, "jpg", false, true, true, true, true},
      {"bmp off while jpg on", false, true, true, true, "bmp", false, true, false, true, true},
  };
  PreferenceFixture f;
  f.window.Prepare();
  // The window is shown and exposed first because the test clicks with the mouse, which needs a
  // visible widget.
  f.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
  for (const BoxCase& c : cases) {
    f.window.ckSmallSize->setChecked(c.small);
    f.window.ckFullSize->setChecked(c.full);
    f.window.ckBmp->setChecked(c.bmp);
    f.window.ckJpg->setChecked(c.jpg);
    // The quality controls are set by hand to match ckJpg, so the expected value reflects only
    // what the click does.
    f.window.spedCmp->setEnabled(c.jpg);
    f.window.trcCmp->setEnabled(c.jpg);
    QCheckBox* box = std::string(c.click) == "small" ? f.window.ckSmallSize
                     : std::string(c.click) == "full" ? f.window.ckFullSize
                     : std::string(c.click) == "bmp"  ? f.window.ckBmp
                                                      : f.window.ckJpg;
    // Clicks six pixels from the left edge at mid-height, where the check mark sits, so the box
    // toggles as under a user's hand and the window's handlers run. In a row like "jpg off while
    // bmp off" the click is refused and quality stays on.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    EXPECT_EQ(f.window.ckSmallSize->isChecked(), c.expSmall) << c.name;
    EXPECT_EQ(f.window.ckFullSize->isChecked(), c.expFull) << c.name;
    EXPECT_EQ(f.window.ckBmp->isChecked(), c.expBmp) << c.name;
    EXPECT_EQ(f.window.ckJpg->isChecked(), c.expJpg) << c.name;
    EXPECT_EQ(f.window.spedCmp->isEnabled(), c.expQuality) << c.name;
    EXPECT_EQ(f.window.trcCmp->isEnabled(), c.expQuality) << c.name;
  }
}

TEST(Preferences, TrackBarAndSpinEditFollowEachOther) {
  PreferenceFixture f;
  f.window.Prepare();
  for (int value : {1, 55, 100}) {
    f.window.trcCmp->setValue(value);
    EXPECT_EQ(f.window.spedCmp->value(), value);
  }
  for (int value : {99, 2}) {
    f.window.spedCmp->setValue(value);
    EXPECT_EQ(f.window.trcCmp->value(), value);
  }
  // The spin box clamps 0 to its minimum of 1, and the slider follows it to 1.
  f.window.spedCmp->setValue(0);  // out of range: the lowest quality
  EXPECT_EQ(f.window.trcCmp->value(), 1);
}

TEST(Preferences, DefaultThenCancelChangesNothing) {
  PreferenceFixture f;
  f.Settings().WriteInteger("settings", "jpgCmp", 64);
  f.Settings().WriteInteger("settings", "AllCores", 0);
  f.Settings().WriteInteger("settings", "ParallelFiles", 2);
  f.Settings().WriteInteger("settings", "KeepPartialFiles", 1);
  f.window.Prepare();
  ASSERT_FALSE(f.window.ckAllCores->isChecked());
  ASSERT_TRUE(f.window.ckKeepPartial->isChecked());
  // The file's bytes before Default, compared again after Cancel.
  const std::string before = ReadAll(f.global->SettingsFile());
  // Default resets every control to the fresh-file values of the first test but writes nothing
  // itself, as the comparison at the end shows.
  f.window.btnDefaultClick();
  EXPECT_TRUE(f.window.ckAllCores->isChecked());
  EXPECT_EQ(f.window.spedParallel->value(), 1);
  EXPECT_EQ(f.window.edtSnapDirectory->text().toStdString(), TGlobalObject::DefaultFolder());
  // One full-size JPEG of quality 90.
  EXPECT_FALSE(f.window.ckBmp->isChecked());
  EXPECT_TRUE(f.window.ckJpg->isChecked());
  EXPECT_TRUE(f.window.ckFullSize->isChecked());
  EXPECT_FALSE(f.window.ckSmallSize->isChecked());
  EXPECT_EQ(f.window.rdGrpPriority->checkedId(), 1);
  EXPECT_EQ(f.window.spedCmp->value(), 90);
  EXPECT_TRUE(f.window.spedCmp->isEnabled());
  EXPECT_FALSE(f.window.ckKeepPartial->isChecked());
  f.window.btnCancelClick();
  EXPECT_EQ(f.window.result(), QDialog::Rejected);
  EXPECT_EQ(ReadAll(f.global->SettingsFile()), before);
}

TEST(Preferences, OkStoresEveryValue) {
  PreferenceFixture f;
  f.window.Prepare();
  f.window.btnDefaultClick();
  f.window.ckSmallSize->setChecked(true);
  // Id 0 of the priority group, stored below as Priority 0.
  f.window.rdGrpPriority->button(0)->setChecked(true);
  f.window.spedCmp->setValue(85);
  f.window.ckAllCores->setChecked(false);
  // The machine's processor count bounds the box; 2 where there are two or more.
  const int parallel = std::min(2, std::max(1, QThread::idealThreadCount()));
  f.window.spedParallel->setValue(parallel);
  f.window.ckKeepPartial->setChecked(true);
  f.window.btnOkClick();
  EXPECT_EQ(f.window.result(), QDialog::Accepted);
  const TIniStore settings = f.Settings();
  EXPECT_EQ(settings.ReadString("settings", "SnapOutPutDir", ""), TGlobalObject::DefaultFolder());
  const std::vector<std::pair<const char*, int>> expected = {{"snapBmp", 0},       {"snapJpg", 1},
                                                             {"snapFullSize", 1},  {"snapSmallSize", 1},
                                                             {"jpgCmp", 85},       {"Priority", 0},
                                                             {"AllCores", 0},      {"ParallelFiles", parallel},
                                                             {"KeepPartialFiles", 1}};
  // The -5 fallback differs from every expected value, so a missing key fails the check instead of
  // passing by chance.
  for (const auto& [key, value] : expected) EXPECT_EQ(settings.ReadInteger("settings", key, -5), value) << key;
}

// The partial-files box through the settings file and back: each value Ok stores is what the
// next showing reads, whatever the box showed before.
TEST(Preferences, KeepPartialFilesRoundTripsThroughTheSettingsFile) {
  PreferenceFixture f;
  // Alternates true, false, true, so each pass must overwrite a different stored value.
  for (const bool keep : {true, false, true}) {
    f.window.Prepare();
    f.window.ckKeepPartial->setChecked(keep);
    f.window.btnOkClick();
    // Ok writes the box as the text "1" or "0"; the "missing" fallback exposes an absent key.
    EXPECT_EQ(f.Settings().ReadString("settings", "KeepPartialFiles", "missing"), keep ? "1" : "0");
    // Flipping the box before Prepare makes each pass prove that Prepare reads the file rather
    // than keeping what the box showed.
    f.window.ckKeepPartial->setChecked(!keep);  // what the box shows now must not matter
    f.window.Prepare();
    EXPECT_EQ(f.window.ckKeepPartial->isChecked(), keep);
  }
  // Written by hand, in the key's other spelling.
  f.Settings().WriteString("settings", "keeppartialfiles", "0");
  f.window.Prepare();
  EXPECT_FALSE(f.window.ckKeepPartial->isChecked());
}

TEST(Preferences, BrowsStoresAChosenFolderAtOnceAndRefusesShortPaths) {
  PreferenceFixture f;
  const std::string chosen = test::TempDir();
  QString answer;
  QString shownToChooser;
  // The lambda captures answer and shownToChooser by reference. Each btnBrowsClick therefore sees
  // the answer set just before it and records the folder the chooser was opened on.
  f.window.ChooseFolder = [&](QWidget*, const QString& shown) {
    shownToChooser = shown;
    return answer;
  };
  f.window.Prepare();
  const QString initial = f.window.edtSnapDirectory->text();

  // An empty answer leaves the field unchanged and adds no warning, which is why the warning count
  // below is exactly one.
  answer = "";  // Cancel in the chooser
  f.window.btnBrowsClick();
  EXPECT_EQ(shownToChooser, initial);
  EXPECT_EQ(f.window.edtSnapDirectory->text(), initial);

  // Three characters: refused with a warning, in line with the chooser's refusal of paths shorter
  // than four characters.
  answer = "/ab";
  f.window.btnBrowsClick();
  EXPECT_EQ(f.window.edtSnapDirectory->text(), initial);
  ASSERT_EQ(f.warnings.size(), 1u);
  EXPECT_EQ(f.warnings[0], "The path /ab is not a valid directory.");

  // A real folder is shown and written to the settings at once, not only on Ok.
  answer = QString::fromStdString(chosen);
  f.window.btnBrowsClick();
  EXPECT_EQ(f.window.edtSnapDirectory->text().toStdString(), chosen);
  EXPECT_EQ(f.Settings().ReadString("settings", "snapoutputdir", ""), chosen);
  // Stored already, even when the window is cancelled now.
  f.window.btnCancelClick();
  EXPECT_EQ(f.Settings().ReadString("settings", "SnapOutPutDir", ""), chosen);
}

TEST(Preferences, OpenShowsTheStoredFolder) {
  PreferenceFixture f;
  const std::string folder = test::TempDir();
  f.Settings().WriteString("settings", "SnapOutPutDir", folder);
  f.window.Prepare();
  f.window.btnOpenClick();
  ASSERT_EQ(f.desktop.Folders.size(), 1u);
  EXPECT_EQ(f.desktop.Folders[0].toStdString(), folder);
  // Open asks the desktop for nothing here, so the count stays at one.
  f.window.edtSnapDirectory->setText("ab");  // 2 characters: nothing opens
  f.window.btnOpenClick();
  EXPECT_EQ(f.desktop.Folders.size(), 1u);
}

TEST(Preferences, Screenshot) {
  PreferenceFixture f;
  f.Settings().WriteInteger("settings", "snapSmallSize", 0);
  f.window.Prepare();
  f.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
  // save returns false when the file cannot be written, which fails the test.
  ASSERT_TRUE(f.window.grab().save(QString::fromStdString(ScreenshotFolder() + "/preferences.png")));
}

// ---- folder chooser ------------------------------------------------------------------------------

TEST(IsCdRomFolder, LooksAtTheMountThatHoldsTheFolder) {
  // Lines in the mounts-table format: device, mount point, type, options and two numbers. The \040
  // in the third line is the table's escape for a space, so that mount point is "/media/user/DVD
  // Disc". Two mounts nest: the udf image at /mnt/image holds the ext4 mount at /mnt/image/inner.
  const std::string mounts =
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "proc /proc proc rw 0 0\n"
      "/dev/sr0 /media/user/DVD\\040Disc iso9660 ro,nosuid 0 0\n"
      "/dev/loop3 /mnt/image udf ro 0 0\n"
      "/dev/sr1 /mnt/cd auto ro 0 0\n"
      "/dev/sdb1 /mnt/cdrom-backup ext4 rw 0 0\n"
      "/dev/sdc1 /mnt/image/inner ext4 rw 0 0\n";
  // The innermost mount that holds a folder decides, so /mnt/image/inner/x is not on the udf
  // image. "/media/user/DVD" is a text prefix of "DVD Disc" but not inside it. A name like
  // cdrom-backup does not count by itself, and /mnt, mounted from /dev/sr1 with type auto, counts.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"/home/user/Videos", false},
      {"/media/user/DVD Disc", true},
      {"/media/user/DVD Disc/VIDEO_TS", true},
      {"/media/user/DVD", false},
      {"/mnt/image/movies", true},
      {"/mnt/image/inner/x", false},
      {"/mnt/cd/tracks", true},
      {"/mnt/cdrom-backup", false},
      {"/mnt", false},
  };
  for (const auto& [folder, cdrom] : cases) EXPECT_EQ(IsCdRomFolder(folder, mounts), cdrom) << folder;
  // The later of two mounts on the same point counts.
  EXPECT_FALSE(IsCdRomFolder("/mnt/cd/x", mounts + "/dev/sdd1 /mnt/cd ext4 rw 0 0\n"));
  // The one-argument form takes no mount text; /tmp is expected not to count.
  EXPECT_FALSE(IsCdRomFolder("/tmp"));
}

// Replaces the chooser's message and CD hooks. Messages are recorded instead of shown, the CD
// answer comes from cdrom, and each folder checked is kept, so a test can see whether the check
// ran and on what.
struct ChooserFixture {
  TfmDirectory chooser;
  std::vector<std::pair<QString, QString>> messages;  // caption, text
  std::vector<QString> cdChecks;
  bool cdrom = false;
  ChooserFixture() {
    chooser.ShowMessage = [this](QWidget*, const QString& caption, const QString& text, QMessageBox::Icon) {
      messages.emplace_back(caption, text);
    };
    chooser.IsOnCdRom = [this](const QString& folder) {
      cdChecks.push_back(folder);
      return cdrom;
    };
  }
};

TEST(FolderChooser, ConfirmsARealFolder) {
  ChooserFixture f;
  const QString folder = QString::fromStdString(test::TempDir());
  f.chooser.Prepare(folder);
  f.chooser.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.chooser));
  EXPECT_EQ(f.chooser.SelectedFolder(), folder);
  EXPECT_TRUE(f.chooser.OkButton()->isEnabled());
  QTest::mouseClick(f.chooser.OkButton(), Qt::LeftButton);
  EXPECT_EQ(f.chooser.ChosenFolder(), folder);
  EXPECT_EQ(f.chooser.result(), QDialog::Accepted);
  EXPECT_FALSE(f.chooser.isVisible());
  EXPECT_TRUE(f.messages.empty());
  // The CD check ran exactly once, on the confirmed folder.
  EXPECT_EQ(f.cdChecks, std::vector<QString>{folder});
  EXPECT_EQ(f.chooser.windowTitle(), "Browse");
  EXPECT_EQ(f.chooser.size(), QSize(322, 351));
}

TEST(FolderChooser, RefusesAFolderOnACdRomAndStaysOpen) {
  ChooserFixture f;
  f.cdrom = true;
  // The CD refusal uses the application display name as its caption, so it is set here to a known
  // value that is checked below.
  QApplication::setApplicationDisplayName("Tarvex Converter");
  const QString folder = QString::fromStdString(test::TempDir());
  f.chooser.Prepare(folder);
  f.chooser.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.chooser));
  QTest::mouseClick(f.chooser.OkButton(), Qt::LeftButton);
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_EQ(f.messages[0].first, "Tarvex Converter");
  EXPECT_EQ(f.messages[0].second, "Output folder cannot be located in CD-ROM.Please select another folder.");
  // Refused: nothing is chosen, and the window stays open until Cancel.
  EXPECT_EQ(f.chooser.ChosenFolder(), "");
  EXPECT_TRUE(f.chooser.isVisible());
  f.chooser.btnCancelClick();
  EXPECT_FALSE(f.chooser.isVisible());
}

TEST(FolderChooser, RefusesAPathShorterThanFourCharacters) {
  ChooserFixture f;
  f.chooser.Prepare("/");
  f.chooser.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.chooser));
  // One character, below the four the chooser requires.
  ASSERT_EQ(f.chooser.SelectedFolder(), "/");
  QTest::mouseClick(f.chooser.OkButton(), Qt::LeftButton);
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_EQ(f.messages[0].first, "Warning");
  EXPECT_EQ(f.messages[0].second, "The path / is not a valid directory.");
  EXPECT_EQ(f.chooser.ChosenFolder(), "");
  EXPECT_TRUE(f.chooser.isVisible());
  // The length check comes first, so a refused short path never reaches the CD check.
  EXPECT_TRUE(f.cdChecks.empty());
}

TEST(FolderChooser, CancelAfterSelectingReturnsNothing) {
  ChooserFixture f;
  f.chooser.Prepare(QString::fromStdString(test::TempDir()));
  f.chooser.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.chooser));
  QTest::mouseClick(f.chooser.CancelButton(), Qt::LeftButton);
  EXPECT_EQ(f.chooser.ChosenFolder(), "");
  EXPECT_EQ(f.chooser.result(), QDialog::Rejected);
  // A missing start folder selects the home folder.
  f.chooser.Prepare("/no/such/folder/here");
  EXPECT_EQ(f.chooser.SelectedFolder(), QDir::homePath());
  ASSERT_TRUE(f.chooser.grab().save(QString::fromStdString(ScreenshotFolder() + "/folderchooser.png")));
}

}  // namespace

int main(int argc, char** argv) {
  // Windows need a platform; without a display the offscreen one draws into memory.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed its own flags from argc and argv, so QApplication sees the
  // rest. It is made before RUN_ALL_TESTS because the tests build widgets, and it lives until main
  // returns.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

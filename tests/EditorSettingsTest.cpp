// The output settings dialog: the rules behind its boxes (lists, encoder, channel, volume and zoom
// rows, the checks of typed values) on plain text, then the dialog driven like a user would on
// the offscreen platform: showing, picking formats, Default, Ok, Cancel, typing, and a job built
// from what Ok stored, converted and checked with ffprobe.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "Converter.h"
#include "FormatPicker.h"
#include "GlobalObject.h"
#include "IniStore.h"
#include "JobOptions.h"
#include "MainThread.h"
#include "MediaLoader.h"
#include "OutputSettingsRules.h"
#include "QtTestSupport.h"
#include "SettingsDialog.h"
#include "TestSupport.h"

using namespace tarvex;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Items = std::optional<std::vector<std::string>>;

// ---- Rules -------------------------------------------------------------------------------------

TEST(SettingsRules, CatalogueListsKeepEveryItemAsWritten) {
  // Key names a catalogue list, Value is its raw comma-separated text as stored, and Expected is
  // the split list or nullopt when the text means no list at all.
  struct Case {
    std::string Key, Value;
    Items Expected;
  };
  // Splitting keeps every piece byte for byte: blanks around an item stay, and a trailing comma
  // yields a final empty item, so "25%,50%," gives three items and "," gives two empty ones.
  const std::vector<Case> cases = {
      {"VideoSize", "704x576,352x288,176x144", std::vector<std::string>{"704x576", "352x288", "176x144"}},
      {"AudioEncoder", "PCM_S16, CCITT A-law(8-bit) ", std::vector<std::string>{"PCM_S16", " CCITT A-law(8-bit) "}},
      {"Volume", "25%,50%,", std::vector<std::string>{"25%", "50%", ""}},
      {"Channel", ",", std::vector<std::string>{"", ""}},
      {"FrameRate", "25", std::vector<std::string>{"25"}},
      {"VideoSize", "null", std::nullopt},
      {"AudioEncoder", "null", std::nullopt},
      // An empty value is still a list for the three video value boxes, and no list elsewhere.
      {"VideoSize", "", std::vector<std::string>{}},
      {"VideoBitRate", "", std::vector<std::string>{}},
      {"FrameRate", "", std::vector<std::string>{}},
      {"VideoEncoder", "", std::nullopt},
      {"AudioBitRate", "", std::nullopt},
      {"SampleRate", "", std::nullopt},
      {"AudioEncoder", "", std::nullopt},
      {"Channel", "", std::nullopt},
      {"Volume", "", std::nullopt},
      {"Volume", "NULL", std::vector<std::string>{"NULL"}},  // only the lower-case word means no list
  };
  // The key and raw value are streamed into the failure message so a broken row of the table can
  // be found.
  for (const Case& c : cases) {
    EXPECT_EQ(SplitCatalogueList(c.Key, c.Value), c.Expected) << c.Key << "=" << c.Value;
  }
  // The nine keys come back in a fixed order, the three video value boxes first, so any loop over
  // them visits the boxes in that order.
  EXPECT_EQ(CatalogueListKeys(), (std::vector<std::string>{"VideoSize", "VideoBitRate", "FrameRate", "VideoEncoder",
                                                           "AudioBitRate", "SampleRate", "AudioEncoder", "Channel",
                                                           "Volume"}));
}

// Video rows map to codec names: "H264" and "h264" both give libx264, but a leading blank ("
// mpeg-4") or added punctuation ("H.264") matches no row.
TEST(SettingsRules, EncoderRowsNameTheEngineCodecs) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> video = {
      {"MPEG-4", "mpeg4"},   {"H264", "libx264"}, {"h264", "libx264"}, {"XviD", "libxvid"}, {"WMV2", "wmv2"},
      {"FLV", "flv"},        {"dvvideo", "dvvideo"}, {"mpeg1video", "mpeg1video"}, {"zlib", "zlib"},
      {"H.264", std::nullopt}, {"", std::nullopt}, {" mpeg-4", std::nullopt}};
  // Each row is streamed on failure to show which lookup broke.
  for (const auto& [row, codec] : video) EXPECT_EQ(VideoEncoderCodec(row), codec) << row;

  // Audio rows are looked up as written. "PCM_MULAW " with its trailing blank is a row of its own,
  // while lower-case "pcm_mulaw" and the codec name "vorbis" are not rows.
  const std::vector<std::pair<std::string, std::optional<std::string>>> audio = {
      {"AAC", "libfaac"},
      {"OGG", "vorbis"},
      {"MP3", "libmp3lame"},
      {"AC-3", "ac3"},
      {"WMA2", "wmav2"},
      {"WMA1", "wmav1"},
      {"PCM_S16", "pcm_s16le"},
      {"CCITT A-law(8-bit)", "pcm_alaw"},
      {"CCITT mu-law(8-bit)", "pcm_mulaw"},
      {"IMA ADPCM(4-bit)", "adpcm_ima_qt"},
      {"PCM-64bit float", "pcm_f64be"},
      {"LIBAMR_NB", "libopencore_amrnb"},
      {"GSM", "libgsm"},
      {"PCM_MULAW ", "pcm_mulaw"},    // the row with its trailing blank
      {"pcm_mulaw", std::nullopt},    // without it the table has no such row
      {"PCM_ALAW", "pcm_alaw"},
      {"vorbis", std::nullopt},
      {"", std::nullopt}};
  // The row is printed in brackets so leading or trailing blanks show in a failure.
  for (const auto& [row, codec] : audio) EXPECT_EQ(AudioEncoderCodec(row), codec) << "[" << row << "]";

  // The GSM check matches "GSM" and "gsm" alike, so it does not depend on case, unlike the encoder
  // lookup above.
  EXPECT_TRUE(AudioRowForcesGsmAudio("GSM"));
  EXPECT_TRUE(AudioRowForcesGsmAudio("gsm"));
  EXPECT_FALSE(AudioRowForcesGsmAudio("AAC"));
}

// StorableEncoder gets a predicate telling which encoder names the libraries have. It keeps a
// usable codec, otherwise swaps in a usable equivalent, otherwise yields nullopt.
TEST(SettingsRules, MissingEncodersAreStoredAsTheirEquivalents) {
  struct Case {
    std::string Codec;
    std::vector<std::string> Usable;
    std::optional<std::string> Stored;
  };
  // Usable lists the names the predicate accepts for that case. When both the named codec and its
  // equivalent are usable, the named one wins, as the libxvid and libfaac rows show.
  const std::vector<Case> cases = {
      {"libfaac", {"aac"}, "aac"},
      {"libvo_aacenc", {"aac"}, "aac"},
      {"vorbis", {"libvorbis"}, "libvorbis"},
      {"libxvid", {"mpeg4"}, "mpeg4"},
      {"libxvid", {"libxvid", "mpeg4"}, "libxvid"},  // a usable encoder is kept
      {"libfaac", {"libfaac", "aac"}, "libfaac"},
      {"libfaac", {}, std::nullopt},  // neither: nothing the libraries lack is stored
      {"libgsm", {}, std::nullopt},
      {"mp2", {"mp2"}, "mp2"},
  };
  for (const Case& c : cases) {
    // The predicate is built inside the loop because it captures the current case by reference; it
    // answers by a linear search of that case's Usable list.
    const TEncoderUsable usable = [&](const std::string& name) {
      return std::find(c.Usable.begin(), c.Usable.end(), name) != c.Usable.end();
    };
    EXPECT_EQ(StorableEncoder(c.Codec, usable), c.Stored) << c.Codec;
  }
  // The loaded libraries of this machine: the native AAC and libvorbis replace the missing ones.
  ASSERT_TRUE(test::LoadSystemLibraries());
  // The overload without a predicate asks the loaded libraries, which is why they are loaded
  // first. A made-up name with no equivalent gives nullopt.
  EXPECT_EQ(StorableEncoder("libfaac"), "aac");
  EXPECT_EQ(StorableEncoder("vorbis"), "libvorbis");
  EXPECT_EQ(StorableEncoder("libx264"), "libx264");
  EXPECT_EQ(StorableEncoder("libtarvexmissing"), std::nullopt);
}

// Channel rows convert by exact text: "mono 1 channel" gives "1", "stereo 2 channels" gives "2",
// "as source" passes through, and a capital S or an empty row gives nothing.
TEST(SettingsRules, ChannelVolumeAndZoomRows) {
  EXPECT_EQ(ChannelValue("as source"), "as source");
  EXPECT_EQ(ChannelValue("mono 1 channel"), "1");
  EXPECT_EQ(ChannelValue("stereo 2 channels"), "2");
  EXPECT_EQ(ChannelValue("Stereo 2 channels"), std::nullopt);  // compared exactly
  EXPECT_EQ(ChannelValue(""), std::nullopt);

  // Each listed percent step maps to percent × 256 / 100; for example 200% gives 512 and 25% gives
  // 64. Steps not in the table, such as 90%, give nothing. The last character is dropped whatever
  // it is, which is why "100 " works and a bare "100" does not.
  const std::vector<std::pair<std::string, std::optional<std::string>>> volumes = {
      {"25%", "64"},   {"50%", "128"},  {"75%", "192"},  {"100%", "256"},  {"125%", "320"},
      {"150%", "384"}, {"175%", "448"}, {"200%", "512"}, {"250%", "640"},  {"300%", "768"},
      {"350%", "896"}, {"400%", "1024"}, {"100 ", "256"},  // any one unit character is dropped
      {"90%", std::nullopt}, {"0%", std::nullopt}, {"-100%", std::nullopt}, {"100", std::nullopt},
      {"", std::nullopt},    {"%", std::nullopt},  {"loud%", std::nullopt}};
  for (const auto& [row, value] : volumes) EXPECT_EQ(VolumeValue(row), value) << "[" << row << "]";

  // There are three captions but four zoom values: "center" maps to row 3, which has no caption.
  // That is why a stored center zoom later shows no row.
  EXPECT_EQ(ZoomRowCaptions(), (std::vector<std::string>{"Full screen", "Letterbox", "Pan and Scan"}));
  const std::vector<std::pair<std::string, int>> zooms = {{"full", 0}, {"lbox", 1}, {"pan", 2}, {"center", 3}};
  for (const auto& [value, row] : zooms) {
    EXPECT_EQ(ZoomRowOf(value), row) << value;
    EXPECT_EQ(ZoomValueOf(row), value) << row;
  }
  // An unknown value gives row -1, and any row outside 0..3 gives no value.
  EXPECT_EQ(ZoomRowOf("stretch"), -1);
  EXPECT_EQ(ZoomValueOf(-1), std::nullopt);
  EXPECT_EQ(ZoomValueOf(4), std::nullopt);
}

// The flag key accepts "true" in any case but not "1". Number keys need a positive whole number,
// with no sign, decimal point or trailing letters. The exception is paraCoder, which also takes 0.
TEST(SettingsRules, H264ExtrasAreCopiedOnlyWhenValid) {
  struct Case {
    std::string Key, Value;
    bool Valid;
  };
  const std::vector<Case> cases = {
      {"paraBitExact", "true", true},      {"paraBitExact", "TRUE", true},    {"paraBitExact", "false", false},
      {"paraBitExact", "1", false},        {"paraMaxBitrate", "1500000", true}, {"paraMaxBitrate", "0", false},
      {"paraBufferSize", "-5", false},     {"paraLevel", "30", true},         {"paraQscale", "abc", false},
      {"paraGop", "250", true},            {"paraGop", "25x", false},         {"paraGop", "", false},
      {"paraCoder", "0", true},            {"paraCoder", "1", true},          {"paraCoder", "-1", false},
      {"paraCoder", "0.5", false},
  };
  for (const Case& c : cases) EXPECT_EQ(H264ExtraValid(c.Key, c.Value), c.Valid) << c.Key << "=" << c.Value;
}

// Each check returns a verdict with an action (accept, correct or invalid), a message, and a
// replacement text that is used only when the action is correct.
TEST(SettingsRules, LeavingABoxChecksItsText) {
  using A = TExitVerdict::TAction;
  struct Case {
    // A plain function pointer lets one table drive all four box checks.
    TExitVerdict (*Check)(const std::string&);
    std::string Text;
    A Action;
    std::string Message, Replacement;
  };
  // The constant is copied into a std::string so that the table rows can hold it like the literal
  // messages.
  const std::string invalidSize = kFrameSizeInvalid;
  // Correction rounds odd sizes toward zero to the next even number: 321x241 becomes 320x240 and
  // 7x-3 becomes 6x-2. A zero side becomes 2, so 0x0 becomes 2x2. "as source" is found anywhere in
  // a frame size and in any case, but the video bit rate accepts only the exact lower-case text.
  // The audio bit rate takes one decimal point; the sample rate takes none.
  const std::vector<Case> cases = {
      {CheckFrameSize, "320x240", A::Accept, "", ""},
      {CheckFrameSize, "as source", A::Accept, "", ""},
      {CheckFrameSize, "Keep AS SOURCE", A::Accept, "", ""},
      {CheckFrameSize, "321x241", A::Correct, "Frame Size must be a multiple of 2.\nThe correct value:320x240",
       "320x240"},
      {CheckFrameSize, "0x0", A::Correct, "Frame Size must be a multiple of 2.\nThe correct value:2x2", "2x2"},
      {CheckFrameSize, "7x-3", A::Correct, "Frame Size must be a multiple of 2.\nThe correct value:6x-2", "6x-2"},
      {CheckFrameSize, "640x0", A::Correct, "Frame Size must be a multiple of 2.\nThe correct value:640x2",
       "640x2"},
      {CheckFrameSize, "640x", A::Invalid, invalidSize, ""},
      {CheckFrameSize, "640", A::Invalid, invalidSize, ""},
      {CheckFrameSize, "x480", A::Invalid, invalidSize, ""},
      {CheckFrameSize, "6a0x480", A::Invalid, invalidSize, ""},
      {CheckFrameSize, "", A::Invalid, invalidSize, ""},
      {CheckFrameSize, "3x2x4", A::Invalid, invalidSize, ""},  // split at the last x: "3x2" is no width
      {CheckVideoBitRate, "768", A::Accept, "", ""},
      {CheckVideoBitRate, "as source", A::Accept, "", ""},
      {CheckVideoBitRate, "As source", A::Invalid, kVideoBitRateInvalid, ""},
      {CheckVideoBitRate, "12a", A::Invalid, kVideoBitRateInvalid, ""},
      {CheckVideoBitRate, "96.5", A::Invalid, kVideoBitRateInvalid, ""},
      {CheckVideoBitRate, "", A::Invalid, kVideoBitRateInvalid, ""},
      {CheckAudioBitRate, "128", A::Accept, "", ""},
      {CheckAudioBitRate, "96.5", A::Accept, "", ""},
      {CheckAudioBitRate, "as source", A::Accept, "", ""},
      {CheckAudioBitRate, "9.6.5", A::Invalid, kAudioBitRateInvalid, ""},
      {CheckAudioBitRate, "fast", A::Invalid, kAudioBitRateInvalid, ""},
      {CheckSampleRate, "22050", A::Accept, "", ""},
      {CheckSampleRate, "as source", A::Accept, "", ""},
      {CheckSampleRate, "44.1", A::Invalid, kSampleRateInvalid, ""},
      {CheckSampleRate, "44k", A::Invalid, kSampleRateInvalid, ""},
  };
  // Action, message and replacement are each compared, so a right action with a wrong text still
  // fails.
  for (const Case& c : cases) {
    const TExitVerdict verdict = c.Check(c.Text);
    EXPECT_EQ(verdict.Action, c.Action) << "[" << c.Text << "]";
    EXPECT_EQ(verdict.Message, c.Message) << "[" << c.Text << "]";
    EXPECT_EQ(verdict.Replacement, c.Replacement) << "[" << c.Text << "]";
  }
}

// Digits and backspace pass both filters. FrameSizeKey passes digits even after an x, because it
// only limits the x itself.
TEST(SettingsRules, TypedCharactersAreFiltered) {
  for (char32_t key : {U'0', U'5', U'9', U'\b'}) {
    EXPECT_EQ(NumericKey(key), TKeyVerdict::Pass);
    EXPECT_EQ(FrameSizeKey(key, "320x"), TKeyVerdict::Pass);
  }
  // NumericKey rejects every non-digit with a message, including the x, the decimal point, the
  // minus sign, a blank and a non-ASCII letter.
  for (char32_t key : {U'a', U'x', U'.', U'-', U' ', U'\u00e9'}) EXPECT_EQ(NumericKey(key), TKeyVerdict::RejectWithMessage);
  // The frame-size filter lets one lower-case x in, even into an empty box. A second x, an
  // upper-case X, or any other character is rejected without a message.
  EXPECT_EQ(FrameSizeKey(U'x', "320"), TKeyVerdict::Pass);
  EXPECT_EQ(FrameSizeKey(U'x', ""), TKeyVerdict::Pass);
  EXPECT_EQ(FrameSizeKey(U'x', "320x"), TKeyVerdict::RejectSilently);
  EXPECT_EQ(FrameSizeKey(U'X', "320"), TKeyVerdict::RejectSilently);
  EXPECT_EQ(FrameSizeKey(U'a', ""), TKeyVerdict::RejectSilently);
  EXPECT_EQ(FrameSizeKey(U'*', "320"), TKeyVerdict::RejectSilently);
}

// ---- The dialog --------------------------------------------------------------------------------

struct TShownMessage {
  // Caption and Text record what the dialog tried to show, so the tests can compare messages
  // without a modal box appearing.
  QString Caption;
  QString Text;
};

// Paths under the source data folder fixed at build time, where the shipped catalogue and defaults
// files live.
std::string SourceData(const std::string& name) { return std::string(TARVEX_SOURCE_DATA_DIR) + "/" + name; }

// Reads the whole file as bytes so a before/after comparison can detect any write at all; a file
// that cannot be opened yields an empty string.
std::string ReadBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Collects the item texts of a combo box in row order, for comparison with an expected list.
QStringList Rows(QComboBox* box) {
  QStringList rows;
  for (int i = 0; i < box->count(); ++i) rows << box->itemText(i);
  return rows;
}

// Key=value pairs of a section in file order.
std::vector<std::pair<std::string, std::string>> SectionValues(const TIniStore& ini, const std::string& section) {
  // Pairs keep the section's key order as the store reports it, with each value read back (empty
  // when missing), so tests can check both order and content.
  std::vector<std::pair<std::string, std::string>> values;
  for (const std::string& key : ini.ReadSection(section)) values.emplace_back(key, ini.ReadString(section, key, ""));
  return values;
}

// Each test gets a fresh temporary data folder, its own copy of the catalogue, a settings file,
// and a dialog whose message, beep and commit hooks are replaced by counters.
class SettingsDialogTest : public ::testing::Test {
 protected:
  // The libraries are loaded first, because the dialog asks them which encoders exist. The data
  // folder variable is overwritten so the dialog reads and writes only the temporary copies.
  void SetUp() override {
    ASSERT_TRUE(test::LoadSystemLibraries());
    data_ = test::TempDir();
    ::setenv("TARVEX_DATA_DIR", data_.c_str(), 1);
    // The catalogue is copied rather than used in place, so tests that edit it never touch the
    // shipped file.
    fs::copy_file(SourceData(kFormatFileName), data_ + "/" + kFormatFileName);
    settingsFile_ = data_ + "/" + kSettingsFileName;
    // The current format is the iPhone one (code 1) these tests were written for; a settings file
    // without a format starts on 603 (WindowControlsAndTheFirstShowing).
    ASSERT_TRUE(TIniStore(settingsFile_).WriteInteger("settings", "FormatCode", 1));
    // The dialog gets one store per file. Tests use separate store objects on the same paths and
    // see its writes through the files.
    dialog_ = std::make_unique<TfrmSettings>(TIniStore(settingsFile_), TIniStore(data_ + "/" + kFormatFileName));
    // Every message is recorded and answered with Ok, so no modal box blocks the test and the
    // dialog goes on as if the user had confirmed.
    dialog_->Message = [this](QWidget*, QMessageBox::Icon, const QString& caption, const QString& text,
                              QMessageBox::StandardButtons) {
      messages_.push_back({caption, text});
      return QMessageBox::Ok;
    };
    // Beeps and commits are only counted; the tests compare these counts with the expected number
    // of rejected keys and accepted Ok presses.
    dialog_->Beep = [this] { ++beeps_; };
    dialog_->FormatCommitted = [this] { ++committed_; };
  }

  // The dialog is hidden before it is destroyed, so no visible window is torn down mid-test.
  void TearDown() override {
    if (dialog_) dialog_->hide();
    dialog_.reset();
  }

  // Waits until the window is exposed, since mouse and key events sent earlier could miss the
  // widgets.
  void Show() {
    dialog_->show();
    dialog_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
  }

  // The format list view inside the dialog's picker.
  TFormatListView* List() { return dialog_->picker->ListView(); }
  // Scrolls the row into view first, because visualRect of an off-screen row gives no clickable
  // point. The click lands x pixels from the row's left edge, at its vertical middle.
  void PressRow(int row, int x) {
    const QModelIndex index = dialog_->picker->Model()->index(row);
    List()->scrollTo(index);
    const QRect rect = List()->visualRect(index);
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + x, rect.center().y()));
  }
  // Picks a format in the dialog's picker as a user does: open, unfold its group, click it.
  void Pick(int code) {
    // Opens the drop-down list only if it is closed, because clicking the box again could close an
    // open list.
    if (!dialog_->picker->ListVisible()) QTest::mouseClick(dialog_->picker->FormatBox(), Qt::LeftButton);
    ASSERT_TRUE(dialog_->picker->ListVisible());
    const TFormatCatalogue& rows = dialog_->picker->Catalogue();
    // The group header is found from the code's group and clicked near its left edge when folded.
    // The format row is looked up only after that unfolding.
    const int header = rows.FindGroupRow(FormatGroupOf(code));
    ASSERT_GE(header, 0);
    if (rows.Row(header).Collapsed) PressRow(header, 5);
    const int row = rows.FindFormatRow(FormatDisplayName(code));
    ASSERT_GE(row, 0) << code;
    PressRow(row, 80);
    // A successful pick closes the list and sets the dialog's format code to the picked code as
    // text.
    ASSERT_FALSE(dialog_->picker->ListVisible());
    ASSERT_EQ(dialog_->FormatCode, QString::number(code));
  }
  // Replaces the text of an editable box by typing.
  void Type(QComboBox* box, const QString& text) {
    // Clearing first and then sending single keys makes every character pass the box's key filter,
    // as real typing would.
    box->lineEdit()->clear();
    QTest::keyClicks(box, text);
  }

  // A new store on each call, so every read sees the file exactly as the dialog last wrote it.
  TIniStore Settings() const { return TIniStore(settingsFile_); }
  TIniStore Catalogue() const { return TIniStore(data_ + "/" + kFormatFileName); }

  // data_ is the temporary data folder and settingsFile_ the settings file inside it. The vectors
  // and counters record what the dialog's hooks received.
  std::string data_, settingsFile_;
  std::unique_ptr<TfrmSettings> dialog_;
  std::vector<TShownMessage> messages_;
  int beeps_ = 0;
  int committed_ = 0;
};

// The settings file is removed so the dialog starts with nothing stored.
TEST_F(SettingsDialogTest, WindowControlsAndTheFirstShowing) {
  ASSERT_TRUE(fs::remove(settingsFile_));
  Show();
  EXPECT_EQ(dialog_->windowTitle(), "Settings");
  EXPECT_EQ(dialog_->size(), QSize(475, 370));
  // A fixed-size window: the minimum and maximum sizes are equal.
  EXPECT_EQ(dialog_->minimumSize(), dialog_->maximumSize());
  EXPECT_EQ(dialog_->grpbxVideo->title(), "Video Options");
  EXPECT_EQ(dialog_->grpbxAudio->title(), "Audio Options");
  EXPECT_EQ(dialog_->btnDefault->text(), "&Default");
  EXPECT_EQ(dialog_->btnOk->text(), "&Ok");
  EXPECT_EQ(dialog_->btnCancel->text(), "&Cancel");
  // Only the four boxes that take typed numbers or sizes are editable; the rest offer fixed rows.
  for (QComboBox* box : {dialog_->cmbVideoSize, dialog_->cmbVideoBitRate, dialog_->cmbSamplerate,
                         dialog_->cmbAudioBitRate})
    EXPECT_TRUE(box->isEditable());
  for (QComboBox* box : {dialog_->cmbVideoEncoder, dialog_->cmbFrameRate, dialog_->cmbZoom, dialog_->cmbAudioEncoder,
                         dialog_->cmbChannel, dialog_->cmbVolume})
    EXPECT_FALSE(box->isEditable());
  EXPECT_EQ(Rows(dialog_->cmbZoom), (QStringList{"Full screen", "Letterbox", "Pan and Scan"}));

  // Nothing stored: H.264 in MP4 (603) under its catalogue name, not a name the catalogue lacks.
  EXPECT_EQ(dialog_->FormatCode, "603");
  EXPECT_EQ(dialog_->FormatName, QString::fromStdString(FormatDisplayName(603)));
  EXPECT_EQ(dialog_->picker->FormatBoxText(), dialog_->FormatName);
  EXPECT_EQ(Rows(dialog_->cmbVideoSize),
            (QStringList{"as source", "176x144", "320x240", "352x288", "480x320", "640x360", "640x480", "720x480",
                         "720x576", "1280x720", "1920x1080"}));
  EXPECT_EQ(Rows(dialog_->cmbVideoEncoder), (QStringList{"H264", "MPEG-4"}));
  EXPECT_EQ(dialog_->cmbVideoSize->maxVisibleItems(), 11);
  EXPECT_EQ(dialog_->cmbVolume->maxVisibleItems(), 12);
  // Stored rows default to 0, the zoom to "full".
  EXPECT_EQ(dialog_->cmbVideoSize->currentText(), "as source");
  EXPECT_EQ(dialog_->cmbAudioEncoder->currentText(), "AAC");
  EXPECT_EQ(dialog_->cmbZoom->currentIndex(), 0);
  // Showing alone creates neither the section nor the file.
  EXPECT_FALSE(Settings().SectionExists("settings"));
  EXPECT_FALSE(fs::exists(settingsFile_));  // showing writes nothing
}

// A stored FormatName wins over the catalogue's name for the same code.
TEST_F(SettingsDialogTest, AStoredNameIsShownAsStored) {
  TIniStore settings = Settings();
  settings.WriteInteger("settings", "FormatCode", 602);
  settings.WriteString("settings", "FormatName", "My MPEG-4");
  Show();
  EXPECT_EQ(dialog_->FormatCode, "602");
  EXPECT_EQ(dialog_->FormatName, "My MPEG-4");
  EXPECT_EQ(dialog_->picker->FormatBoxText(), "My MPEG-4");
  // Without a name the catalogue names the stored code.
  settings.DeleteKey("settings", "FormatName");
  dialog_->FormShow();
  EXPECT_EQ(dialog_->FormatName.toStdString(), FormatDisplayName(602));
}

// Default and Ok store, for every format, what the shipped defaults file seeds the settings with.
TEST_F(SettingsDialogTest, DefaultThenOkStoresTheShippedDefaultsOfEveryFormat) {
  // Every section of the shipped defaults file is named formatInfo followed by a format code; the
  // test pins 47 of them.
  const TIniStore defaults(SourceData(kFormatDefaultsFileName));
  const std::vector<std::string> sections = defaults.ReadSections();
  ASSERT_EQ(sections.size(), 47u);
  for (const std::string& section : sections) {
    // The code is the text after the fixed prefix, so "formatInfo602" gives 602.
    const int code = std::stoi(section.substr(std::string("formatInfo").size()));
    SCOPED_TRACE("format " + std::to_string(code));
    // remove returns false when the file is already gone, so either outcome leaves no settings
    // file.
    ASSERT_TRUE(fs::remove(settingsFile_) || !fs::exists(settingsFile_));
    Settings().WriteInteger("settings", "FormatCode", code);
    // A section rated by a level in a fresh settings file carries that mark, which Default and Ok
    // leave as it is.
    if (defaults.ValueExists(section, "VideoQuality")) {
      Settings().WriteString(section, "Description", defaults.ReadString(section, "Description", ""));
      Settings().WriteString(section, "VideoQuality", defaults.ReadString(section, "VideoQuality", ""));
    }
    // FormShow loads the format just stored. Default fills the boxes from the format's defaults,
    // and Ok writes them.
    dialog_->FormShow();
    ASSERT_EQ(dialog_->FormatCode, QString::number(code));
    dialog_->btnDefaultClick();
    dialog_->btnOkClick();
    // The streamed front() is evaluated only when the check fails, so it is never called on an
    // empty vector.
    EXPECT_TRUE(messages_.empty()) << messages_.front().Text.toStdString();
    const auto stored = SectionValues(Settings(), section);
    const auto seeded = SectionValues(defaults, section);
    // Keys are compared position by position up to the longer list, with "(none)" filling the
    // shorter one. The assertion stops at the first key mismatch, before a missing value is
    // indexed.
    for (size_t i = 0; i < std::max(stored.size(), seeded.size()); ++i) {
      const std::string storedKey = i < stored.size() ? stored[i].first : "(none)";
      const std::string seededKey = i < seeded.size() ? seeded[i].first : "(none)";
      ASSERT_EQ(storedKey, seededKey) << "key " << i;
      EXPECT_EQ(stored[i].second, seeded[i].second) << "key " << storedKey;
    }
  }
  // One commit per format, so one per Ok press.
  EXPECT_EQ(committed_, 47);
}

// The keys are written in this exact order into a fresh file, so the order in which Ok appends new
// keys can be checked.
TEST_F(SettingsDialogTest, OkWritesTheFormatsKeysInOrderAndNothingElse) {
  ASSERT_TRUE(fs::remove(settingsFile_));  // the keys below in their own order
  TIniStore settings = Settings();
  settings.WriteString("settings", "OutputDir", "/tmp/out");
  settings.WriteInteger("settings", "FormatCode", 1);
  settings.WriteString("formatInfo1", "userKey", "kept");
  settings.WriteString("formatInfo1", "paraVolume", "999");  // replaced
  settings.WriteString("formatInfo602", "paraVideoSize", "640x480");
  settings.WriteString("other", "a", "b");
  Show();
  dialog_->cmbVideoSize->setCurrentIndex(1);      // 320x240
  dialog_->cmbVideoBitRate->setCurrentIndex(3);   // 256
  dialog_->cmbVideoEncoder->setCurrentIndex(1);   // MPEG-4
  dialog_->cmbZoom->setCurrentIndex(2);           // Pan and Scan
  dialog_->cmbSamplerate->setCurrentIndex(4);     // 22050
  dialog_->cmbChannel->setCurrentIndex(1);        // mono
  dialog_->cmbVolume->setCurrentIndex(7);         // 200%
  // A real click on the button, so the accept path, the hiding and the dialog result are exercised
  // together.
  QTest::mouseClick(dialog_->btnOk, Qt::LeftButton);
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(committed_, 1);

  const TIniStore after = Settings();
  // Keys already in the section keep their places: userKey survives, and paraVolume is overwritten
  // in place with 200% → 512. New keys are appended, first the row indices and then the parameter
  // values. The AAC row is stored as "aac", the equivalent the loaded libraries offer.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"userKey", "kept"},        {"paraVolume", "512"},         {"Description", FormatDisplayName(1)},
      {"iVideoSize", "1"},        {"iVideoBitRate", "3"},        {"iVideoEncoder", "1"},
      {"iFrameRate", "0"},        {"iSampleRate", "4"},          {"iAudioBitRate", "0"},
      {"iChannel", "1"},          {"iVolume", "7"},              {"iAudioEncoder", "0"},
      {"paraVideoSize", "320x240"}, {"paraVideoBitRate", "256"}, {"paraFrameRate", "as source"},
      {"paraZoom", "pan"},        {"paraVideoEncoder", "mpeg4"}, {"paraSampleRate", "22050"},
      {"paraAudioBitRate", "as source"}, {"paraChannel", "1"},   {"paraAudioEncoder", "aac"}};
  EXPECT_EQ(SectionValues(after, "formatInfo1"), expected);
  // Only FormatName is added to the settings section, after the keys already there; OutputDir is
  // untouched.
  EXPECT_EQ(SectionValues(after, "settings"),
            (std::vector<std::pair<std::string, std::string>>{
                {"OutputDir", "/tmp/out"}, {"FormatCode", "1"}, {"FormatName", FormatDisplayName(1)}}));
  // Sections of other formats and unrelated sections are left byte for byte as they were.
  EXPECT_EQ(SectionValues(after, "formatInfo602"),
            (std::vector<std::pair<std::string, std::string>>{{"paraVideoSize", "640x480"}}));
  EXPECT_EQ(SectionValues(after, "other"), (std::vector<std::pair<std::string, std::string>>{{"a", "b"}}));
  // The picker's folds, one key per group.
  EXPECT_EQ(after.ReadSection("lstformat").size(), static_cast<size_t>(FormatGroupCount()));
  EXPECT_EQ(after.ReadSections(),
            (std::vector<std::string>{"settings", "formatInfo1", "formatInfo602", "other", "lstformat"}));
}

// Both ways out are run in turn on the same dialog. The file must match the snapshot after each.
TEST_F(SettingsDialogTest, CancelOrCloseAfterPickingAnotherFormatWritesNothing) {
  TIniStore settings = Settings();
  settings.WriteInteger("settings", "FormatCode", 1);
  settings.WriteString("formatInfo1", "iVideoSize", "2");
  // The snapshot is taken after the test's own writes and before the dialog runs.
  const std::string before = ReadBytes(settingsFile_);
  for (bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "Cancel");
    Show();
    // The audio-only format empties the video encoder box.
    Pick(700);  // an audio-only format
    EXPECT_EQ(dialog_->picker->FormatBoxText().toStdString(), FormatDisplayName(700));
    EXPECT_EQ(dialog_->cmbVideoEncoder->count(), 0);
    // A box change is made so that there is an unsaved edit to discard.
    dialog_->cmbSamplerate->setCurrentIndex(2);
    if (closeBox)
      dialog_->close();
    else
      QTest::mouseClick(dialog_->btnCancel, Qt::LeftButton);
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(dialog_->result(), QDialog::Rejected);
    EXPECT_EQ(ReadBytes(settingsFile_), before);
  }
  EXPECT_EQ(committed_, 0);
  // The next showing starts from the stored format again.
  Show();
  EXPECT_EQ(dialog_->FormatCode, "1");
  EXPECT_EQ(dialog_->cmbVideoSize->currentIndex(), 2);
}

// A typed size that is no row is stored as row -1 with its text in the parameter key, and it is
// put back as text on the next showing.
TEST_F(SettingsDialogTest, ATypedFrameSizeIsStoredAsTextAndComesBackAtTheNextShowing) {
  Show();
  Type(dialog_->cmbVideoSize, "300x200");
  EXPECT_EQ(dialog_->cmbVideoSize->currentText(), "300x200");
  dialog_->btnOkClick();
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(Settings().ReadString("formatInfo1", "iVideoSize", ""), "-1");
  EXPECT_EQ(Settings().ReadString("formatInfo1", "paraVideoSize", ""), "300x200");

  Show();
  EXPECT_EQ(dialog_->cmbVideoSize->currentText(), "300x200");
  EXPECT_EQ(dialog_->cmbVideoSize->currentIndex(), -1);
  // Picking another format and coming back within the showing selects rows only.
  Pick(602);
  Pick(1);
  EXPECT_EQ(dialog_->cmbVideoSize->currentText(), "");
  EXPECT_EQ(dialog_->cmbVideoSize->currentIndex(), -1);
  // Typing a row's text stores that row.
  Type(dialog_->cmbVideoSize, "640x480");
  dialog_->btnOkClick();
  EXPECT_EQ(Settings().ReadString("formatInfo1", "iVideoSize", ""), "3");
}

// "center" has a value but no caption, so the box shows no row. Ok then leaves the stored value
// alone rather than writing one from an empty box.
TEST_F(SettingsDialogTest, AStoredCenterZoomShowsNoRowAndOkKeepsIt) {
  Settings().WriteString("formatInfo1", "paraZoom", "center");
  Show();
  EXPECT_EQ(dialog_->cmbZoom->currentIndex(), -1);
  EXPECT_EQ(dialog_->cmbZoom->currentText(), "");
  dialog_->btnOkClick();
  EXPECT_EQ(Settings().ReadString("formatInfo1", "paraZoom", ""), "center");
  // Default puts the letterbox there, never the stretched picture.
  Show();
  dialog_->btnDefaultClick();
  EXPECT_EQ(dialog_->cmbZoom->currentText(), "Letterbox");
  dialog_->btnOkClick();
  EXPECT_EQ(Settings().ReadString("formatInfo1", "paraZoom", ""), "lbox");
}

// Disabled boxes also get the palette's disabled text colour as their active text colour, so they
// look grey. The enabled boxes get black.
TEST_F(SettingsDialogTest, AnAudioOnlyFormatDisablesAndGreysEveryVideoBox) {
  Settings().WriteInteger("settings", "FormatCode", 700);
  Show();
  const QColor grey = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
  for (QComboBox* box : {dialog_->cmbVideoSize, dialog_->cmbVideoBitRate, dialog_->cmbFrameRate,
                         dialog_->cmbVideoEncoder, dialog_->cmbZoom}) {
    EXPECT_FALSE(box->isEnabled());
    EXPECT_EQ(box->palette().color(QPalette::Active, QPalette::Text), grey);
  }
  for (QComboBox* box : {dialog_->cmbSamplerate, dialog_->cmbAudioBitRate, dialog_->cmbAudioEncoder,
                         dialog_->cmbChannel, dialog_->cmbVolume}) {
    EXPECT_TRUE(box->isEnabled());
    EXPECT_EQ(box->palette().color(QPalette::Active, QPalette::Text), QColor(Qt::black));
  }
  // A PCM format has no bit rate to choose: that audio box alone is off.
  Pick(704);
  EXPECT_EQ(dialog_->cmbAudioBitRate->count(), 0);
  EXPECT_FALSE(dialog_->cmbAudioBitRate->isEnabled());
  EXPECT_TRUE(dialog_->cmbSamplerate->isEnabled());
}

TEST_F(SettingsDialogTest, EmptyCatalogueListsEnableOrDisableTheirBoxes) {
  // A frame-size list that is empty still lets the user type one; an empty audio encoder list
  // switches the audio boxes off.
  TIniStore catalogue = Catalogue();
  // Both lists are emptied in the test's own catalogue copy before the dialog reads it.
  catalogue.WriteString("formatInfo1", "VideoSize", "");
  catalogue.WriteString("formatInfo1", "AudioEncoder", "");
  Show();
  EXPECT_TRUE(dialog_->cmbVideoSize->isEnabled());
  EXPECT_EQ(dialog_->cmbVideoSize->count(), 0);
  for (QComboBox* box : {dialog_->cmbSamplerate, dialog_->cmbAudioBitRate, dialog_->cmbAudioEncoder,
                         dialog_->cmbChannel, dialog_->cmbVolume})
    EXPECT_FALSE(box->isEnabled());
}

// Box is a pointer to a combo box member of the dialog, so one table covers the four editable
// boxes.
TEST_F(SettingsDialogTest, LeavingABoxShowsItsMessage) {
  struct Case {
    QComboBox* TfrmSettings::*Box;
    QString Typed;
    QString Caption;
    QString Message;  // empty: none
    QString After;
  };
  // Corrections are titled "Input Error!", while invalid text uses the application's display name
  // as the caption.
  const QString app = QGuiApplication::applicationDisplayName();
  // The cases run in order on one dialog. An invalid frame size turns into 320x240, not into the
  // 2x2 left by the case before it, so the fallback is a row of the list rather than the previous
  // text.
  const std::vector<Case> cases = {
      {&TfrmSettings::cmbVideoSize, "321x241", "Input Error!",
       "Frame Size must be a multiple of 2.\nThe correct value:320x240", "320x240"},
      {&TfrmSettings::cmbVideoSize, "0x0", "Input Error!", "Frame Size must be a multiple of 2.\nThe correct value:2x2",
       "2x2"},
      {&TfrmSettings::cmbVideoSize, "640x", app, "Frame Size is not a valid value!", "320x240"},
      {&TfrmSettings::cmbVideoSize, "640", app, "Frame Size is not a valid value!", "320x240"},
      {&TfrmSettings::cmbVideoSize, "352x288", "", "", "352x288"},
      {&TfrmSettings::cmbVideoBitRate, "12a", app, "Video BitRate is not a valid value!", "128"},
      {&TfrmSettings::cmbSamplerate, "22k", app, "Audio SampleRate is not a valid value!", "8000"},
      {&TfrmSettings::cmbAudioBitRate, "x", app, "Audio BitRate is not a valid value!", "32"},
      {&TfrmSettings::cmbAudioBitRate, "96.5", "", "", "96.5"},
  };
  Show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Typed.toStdString());
    // Picks the case's box out of the dialog through the member pointer.
    QComboBox* box = dialog_.get()->*c.Box;
    box->setFocus();
    // Focus changes arrive through events, so the Qt loop is run until the box really has focus,
    // for at most two seconds.
    ASSERT_TRUE(test::RunQtLoopUntil([&] { return box->hasFocus(); }, 2s));
    box->setEditText(c.Typed);  // past the key filters, as a paste would be
    messages_.clear();
    dialog_->btnDefault->setFocus();  // leaving the box runs its check
    ASSERT_TRUE(test::RunQtLoopUntil([&] { return !box->hasFocus(); }, 2s));
    if (c.Message.isEmpty()) {
      EXPECT_TRUE(messages_.empty());
    } else {
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0].Caption, c.Caption);
      EXPECT_EQ(messages_[0].Text, c.Message);
    }
    EXPECT_EQ(box->currentText(), c.After);
  }
}

// Ok runs the same checks as leaving a box. The frame size is checked first, so its correction
// message comes before the bit-rate error. The corrected 320x240 matches row 1, and the invalid
// bit rate falls back to 128.
TEST_F(SettingsDialogTest, OkChecksATypedValueBeforeStoringIt) {
  Show();
  dialog_->cmbVideoBitRate->setEditText("fast");
  dialog_->cmbVideoSize->setEditText("321x241");
  dialog_->btnOkClick();
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[0].Caption, "Input Error!");
  EXPECT_EQ(messages_[1].Text, "Video BitRate is not a valid value!");
  EXPECT_EQ(Settings().ReadString("formatInfo1", "paraVideoSize", ""), "320x240");
  EXPECT_EQ(Settings().ReadString("formatInfo1", "iVideoSize", ""), "1");
  EXPECT_EQ(Settings().ReadString("formatInfo1", "paraVideoBitRate", ""), "128");

  // A box without a second row to fall back on keeps the dialog open and stores nothing.
  Settings().WriteString("formatInfo1", "marker", "1");
  Catalogue().WriteString("formatInfo1", "VideoSize", "");
  const std::string before = ReadBytes(settingsFile_);
  Show();
  dialog_->cmbVideoSize->setEditText("big");
  messages_.clear();
  dialog_->btnOkClick();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].Text, "Frame Size is not a valid value!");
  // With no row to fall back on, the invalid size blocks Ok: the dialog stays visible.
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_EQ(ReadBytes(settingsFile_), before);
}

// Each rejected key in the numeric boxes costs one message and one beep: "12a" keeps "12" with one
// of each, and "2.2" and "9-6" add two more of each.
TEST_F(SettingsDialogTest, KeyFiltersSwallowWhatIsNoNumber) {
  Show();
  Type(dialog_->cmbVideoBitRate, "12a");
  EXPECT_EQ(dialog_->cmbVideoBitRate->currentText(), "12");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].Text, "Please enter numerical.");
  EXPECT_EQ(beeps_, 1);

  Type(dialog_->cmbSamplerate, "2.2");
  Type(dialog_->cmbAudioBitRate, "9-6");
  EXPECT_EQ(dialog_->cmbSamplerate->currentText(), "22");
  EXPECT_EQ(dialog_->cmbAudioBitRate->currentText(), "96");
  EXPECT_EQ(messages_.size(), 3u);
  EXPECT_EQ(beeps_, 3);

  // The frame size: digits and one x, anything else beeps without a message.
  messages_.clear();
  // The second x and the "a" are swallowed with a beep each and no message, leaving "3x20" and
  // five beeps in all.
  Type(dialog_->cmbVideoSize, "3x2x0a");
  EXPECT_EQ(dialog_->cmbVideoSize->currentText(), "3x20");
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(beeps_, 5);
  // Three backspaces remove "0", "2" and "x". The new x is then the only one again and passes
  // without a beep.
  QTest::keyClick(dialog_->cmbVideoSize, Qt::Key_Backspace);
  QTest::keyClick(dialog_->cmbVideoSize, Qt::Key_Backspace);
  QTest::keyClick(dialog_->cmbVideoSize, Qt::Key_Backspace);
  QTest::keyClicks(dialog_->cmbVideoSize, "x4");
  EXPECT_EQ(dialog_->cmbVideoSize->currentText(), "3x4");
  EXPECT_EQ(beeps_, 5);
  // An empty box is filtered too; a typed key replaces the selected text, its "x" included.
  Type(dialog_->cmbVideoSize, "a");
  EXPECT_EQ(dialog_->cmbVideoSize->currentText(), "");
  EXPECT_EQ(beeps_, 6);
  QTest::keyClicks(dialog_->cmbVideoSize, "3x4");
  // With all text selected, the typed x replaces the selection, so the filter judges the box as if
  // the old x were already gone.
  dialog_->cmbVideoSize->lineEdit()->selectAll();
  QTest::keyClicks(dialog_->cmbVideoSize, "x");
  EXPECT_EQ(dialog_->cmbVideoSize->currentText(), "x");
  EXPECT_EQ(beeps_, 6);
  EXPECT_TRUE(messages_.empty());
}

// The drop-down rows of the parameter boxes: the highlighted row inset and framed in blue, the
// others white.
TEST_F(SettingsDialogTest, ParameterRowsAreDrawnLikeThePickersRows) {
  Show();
  QComboBox* box = dialog_->cmbVolume;
  QAbstractItemDelegate* delegate = box->itemDelegate();
  ASSERT_NE(delegate, nullptr);
  for (bool highlighted : {true, false}) {
    // Magenta marks untouched pixels, so the white at the left edge shows that the delegate paints
    // the whole rectangle.
    QImage image(120, 20, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.initFrom(box->view());
    option.rect = image.rect();
    option.state = QStyle::State_Enabled | (highlighted ? QStyle::State_Selected : QStyle::State_None);
    // Row 3 of the volume list is the one drawn.
    delegate->paint(&painter, option, box->model()->index(3, 0));
    painter.end();
    if (highlighted) {
      EXPECT_EQ(image.pixelColor(0, 10), QColor(Qt::white));           // outside the inset
      EXPECT_EQ(image.pixelColor(2, 10), QColor(122, 160, 218));       // the frame
      EXPECT_EQ(image.pixelColor(110, 10), QColor(185, 204, 236));     // the fill
    } else {
      EXPECT_EQ(image.pixelColor(2, 10), QColor(Qt::white));
      EXPECT_EQ(image.pixelColor(110, 10), QColor(Qt::white));
    }
    // The text ("100%") is drawn in black from 3 pixels in.
    bool dark = false;
    // The text area is searched for any pixel darker than lightness 80, in both states.
    for (int x = 3; x < 40; ++x)
      for (int y = 4; y < 16; ++y) dark = dark || image.pixelColor(x, y).lightness() < 80;
    EXPECT_TRUE(dark);
  }
}

// The PCM format's stored encoder, volume and side values are checked through several Ok presses,
// each after a new showing.
TEST_F(SettingsDialogTest, EncoderRowsStoreUsableEncodersWithTheirSideValues) {
  Settings().WriteInteger("settings", "FormatCode", 704);  // PCM, A-law, mu-law, ADPCM rows
  Show();
  const int alaw = dialog_->cmbAudioEncoder->findText("CCITT A-law(8-bit)");
  ASSERT_GE(alaw, 0);
  dialog_->cmbAudioEncoder->setCurrentIndex(alaw);
  // With no volume row selected, the stored volume written behind the dialog survives Ok, while
  // the index key records -1.
  dialog_->cmbVolume->setCurrentIndex(-1);  // no row: the key is left alone
  Settings().WriteString("formatInfo704", "paraVolume", "300");
  dialog_->btnOkClick();
  EXPECT_EQ(Settings().ReadString("formatInfo704", "paraAudioEncoder", ""), "pcm_alaw");
  EXPECT_EQ(Settings().ReadString("formatInfo704", "paraVolume", ""), "300");
  EXPECT_EQ(Settings().ReadString("formatInfo704", "iVolume", ""), "-1");

  // GSM fixes the rate and the channels whatever their boxes show; 90 % is no volume step.
  TIniStore catalogue = Catalogue();
  catalogue.WriteString("formatInfo704", "AudioEncoder", "GSM,AAC");
  catalogue.WriteString("formatInfo704", "Volume", "90%,100%");
  Show();
  dialog_->cmbAudioEncoder->setCurrentIndex(0);
  dialog_->cmbVolume->setCurrentIndex(0);
  dialog_->btnOkClick();
  const TIniStore settings = Settings();
  EXPECT_EQ(settings.ReadString("formatInfo704", "paraAudioEncoder", ""), "libgsm");
  EXPECT_EQ(settings.ReadString("formatInfo704", "paraSampleRate", ""), "8000");
  EXPECT_EQ(settings.ReadString("formatInfo704", "paraChannel", ""), "1");
  EXPECT_EQ(settings.ReadString("formatInfo704", "paraVolume", ""), "300");

  // AAC: the encoder the libraries have, or what the owner's test allows.
  Show();
  dialog_->cmbAudioEncoder->setCurrentIndex(1);
  dialog_->btnOkClick();
  EXPECT_EQ(Settings().ReadString("formatInfo704", "paraAudioEncoder", ""), "aac");
  dialog_->EncoderUsable = [](const std::string& name) { return name != "aac"; };
  Show();
  dialog_->btnOkClick();
  EXPECT_EQ(Settings().ReadString("formatInfo704", "paraAudioEncoder", ""), "libfaac");
  dialog_->EncoderUsable = [](const std::string&) { return false; };
  Settings().WriteString("formatInfo704", "paraAudioEncoder", "pcm_s16le");
  Show();
  dialog_->btnOkClick();
  EXPECT_EQ(Settings().ReadString("formatInfo704", "paraAudioEncoder", ""), "pcm_s16le");
}

// The extra keys come from the catalogue and are copied as written ("True" keeps its capital T).
// An invalid catalogue value is skipped, which leaves the settings' own 12 for paraGop. The copied
// paraMaxBitrate and paraCoder show values the catalogue supplies for this format.
TEST_F(SettingsDialogTest, H264ExtrasAreCopiedWhenValid) {
  TIniStore catalogue = Catalogue();
  catalogue.WriteString("formatInfo1", "paraBitExact", "True");
  catalogue.WriteString("formatInfo1", "paraQscale", "high");  // not a number: skipped
  catalogue.WriteString("formatInfo1", "paraGop", "0");        // not above 0: skipped
  Settings().WriteString("formatInfo1", "paraGop", "12");
  Show();
  dialog_->btnOkClick();
  const TIniStore settings = Settings();
  EXPECT_EQ(settings.ReadString("formatInfo1", "paraBitExact", ""), "True");
  EXPECT_FALSE(settings.ValueExists("formatInfo1", "paraQscale"));
  EXPECT_EQ(settings.ReadString("formatInfo1", "paraGop", ""), "12");
  EXPECT_EQ(settings.ReadString("formatInfo1", "paraMaxBitrate", ""), "1500000");
  EXPECT_EQ(settings.ReadString("formatInfo1", "paraCoder", ""), "0");
  // MPEG-4 copies none.
  Settings().EraseSection("formatInfo1");
  Show();
  dialog_->cmbVideoEncoder->setCurrentIndex(1);
  dialog_->btnOkClick();
  EXPECT_FALSE(Settings().ValueExists("formatInfo1", "paraLevel"));
  EXPECT_EQ(Settings().ReadString("formatInfo1", "paraVideoEncoder", ""), "mpeg4");
}

// ---- From the dialog to a converted file ------------------------------------------------------

std::string Probe(const std::string& file, const std::string& entries, const std::string& extra = "") {
  // Runs ffprobe on the quoted file and returns the entries one per line, without the trailing
  // newline. A failed run returns "FAILED"; two entries such as width and height come back as
  // "320\n240".
  std::string out;
  if (test::RunCommand("ffprobe -v error " + extra + " -show_entries " + entries +
                           " -of default=noprint_wrappers=1:nokey=1 '" + file + "' 2>/dev/null",
                       &out) != 0)
    return "FAILED";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A two-second source is made with ffmpeg from generated picture and tone. The dialog stores a
// size, a bit rate and a sample rate. A job is then built only from the stored files, converted,
// and the result is probed.
TEST_F(SettingsDialogTest, WhatOkStoresIsWhatTheConversionWrites) {
  const std::string media = test::TempDir();
  const std::string source = media + "/clip.mp4";
  ASSERT_EQ(test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x480:rate=25 -f lavfi -i "
                             "sine=sample_rate=44100 -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac '" +
                             source + "'"),
            0);
  Show();
  Pick(602);
  EXPECT_EQ(dialog_->FormatName.toStdString(), FormatDisplayName(602));
  // The size is typed rather than picked, so the text path of the box reaches the job.
  Type(dialog_->cmbVideoSize, "320x240");
  const int bitRate = dialog_->cmbVideoBitRate->findText("384");
  ASSERT_GE(bitRate, 0);
  dialog_->cmbVideoBitRate->setCurrentIndex(bitRate);
  const int rate = dialog_->cmbSamplerate->findText("22050");
  ASSERT_GE(rate, 0);
  dialog_->cmbSamplerate->setCurrentIndex(rate);
  QTest::mouseClick(dialog_->btnOk, Qt::LeftButton);
  ASSERT_TRUE(messages_.empty());
  ASSERT_EQ(Settings().ReadInteger("settings", "FormatCode", -1), 602);

  // The builder reads the same settings and catalogue files the dialog wrote, so only what Ok
  // stored can reach the job.
  TJobBuilder builder(Settings(), Catalogue());
  const std::string out = test::TempDir();
  builder.SetOutputFolder(out);
  TConverter converter;
  TlvFilesRecord record;
  record.SourceFile = source;
  ASSERT_GE(builder.SetUpJob(converter, record), 0) << builder.LastError();
  std::atomic<bool> done{false};
  std::string failure;
  // A negative task index marks the end of the whole run. Any earlier task that did not finish or
  // failed records its message, or "not finished" when the message is empty.
  converter.OnTerminate = [&](TCustomConverter*, const TTerminateInfo& info) {
    if (info.TaskIndex < 0)
      done = true;
    else if (!info.Finished || info.Failed)
      failure = info.ErrorMessage.empty() ? "not finished" : info.ErrorMessage;
  };
  converter.StartTask(1);
  // The conversion reports through the main thread, so the wait keeps serving it, for at most 60
  // seconds.
  ASSERT_TRUE(WaitServingMainThread([&] { return done.load(); }, 60s));
  EXPECT_EQ(failure, "");
  const std::string file = builder.LastOutputFile();
  EXPECT_EQ(Probe(file, "stream=width,height", "-select_streams v"), "320\n240");
  EXPECT_EQ(Probe(file, "stream=sample_rate", "-select_streams a"), "22050");
  const std::string videoRate = Probe(file, "stream=bit_rate", "-select_streams v");
  ASSERT_NE(videoRate, "FAILED");
  // The ffmpeg tool on the same job: a 2 s clip overshoots the target in both.
  const std::string reference = out + "/reference.mp4";
  ASSERT_EQ(test::RunCommand("ffmpeg -nostdin -v error -y -i '" + source +
                             "' -s 320x240 -c:v mpeg4 -b:v 384k -ar 22050 -c:a aac '" + reference + "'"),
            0);
  // ffprobe reports bits per second, so dividing by 1000 gives kbit/s.
  const double kbits = std::stod(videoRate) / 1000;
  const double referenceKbits = std::stod(Probe(reference, "stream=bit_rate", "-select_streams v")) / 1000;
  std::printf("video bit rate: %.0f kbit/s, the ffmpeg tool %.0f kbit/s\n", kbits, referenceKbits);
  // The bound is 0.5 to 2 times the 384 kbit/s target, that is 192 to 768, and the rate must be
  // within 20% of the rate the ffmpeg tool reaches on the same job.
  EXPECT_GT(kbits, 384 * 0.5);
  EXPECT_LT(kbits, 384 * 2.0);
  EXPECT_NEAR(kbits, referenceKbits, referenceKbits * 0.2);
}

// ---- Pictures -----------------------------------------------------------------------------------

TEST_F(SettingsDialogTest, Screenshots) {
  // A fold entry of the picker is stored before showing, so the open list is drawn with it.
  Settings().WriteBool("lstformat", "6", false);
  Settings().WriteInteger("settings", "FormatCode", 602);
  Show();
  dialog_->btnDefaultClick();  // the format's own rows rather than the first of each list
  const QImage closed = dialog_->grab().toImage();
  ASSERT_TRUE(closed.save(QString::fromStdString(test::ScreenshotFolder() + "/settings-dialog.png")));
  // The boxes sit inside the window and the picker spans its top.
  EXPECT_TRUE(dialog_->rect().contains(dialog_->grpbxAudio->geometry()));
  EXPECT_TRUE(dialog_->btnCancel->geometry().bottom() < dialog_->height());
  // No caption is cut.
  for (QLabel* label : dialog_->findChildren<QLabel*>())
    EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();

  QTest::mouseClick(dialog_->picker->FormatBox(), Qt::LeftButton);
  ASSERT_TRUE(dialog_->picker->ListVisible());
  // The open list is at most 247 pixels high and starts no more than 2 pixels above the picker's
  // bottom edge, so it drops below the picker.
  EXPECT_LE(List()->height(), 247);
  EXPECT_GE(List()->geometry().top(), dialog_->picker->geometry().bottom() - 2);
  const QImage open = dialog_->grab().toImage();
  ASSERT_TRUE(open.save(QString::fromStdString(test::ScreenshotFolder() + "/settings-dialog-picker.png")));
}

}  // namespace

// The platform is set only when the environment has none, and setenv is told not to overwrite it.
int main(int argc, char** argv) {
  // Windows need a platform; without a display the offscreen one draws into memory.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  // Google Test has already removed its own flags from argv, and the application must exist before
  // any test creates a widget.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

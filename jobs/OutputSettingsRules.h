// The rules behind the output settings dialog, without widgets: how a catalogue list becomes the
// rows of a box, which engine codec name an encoder row stands for, how channel, volume and zoom
// rows map to the values the option builder reads, which H.264 extras are worth copying, and the
// checks the editable boxes run while the user types and when the user leaves them.
//
// The dialog only wires these to its controls, so every rule is tested here on plain text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvex {

// ---- Catalogue lists -------------------------------------------------------------------------

// The value of a list key that means "no list" (also what a missing key reads as).
inline constexpr const char* kNoList = "null";

// The nine list keys of a catalogue section, in the order the dialog fills its boxes.
const std::vector<std::string>& CatalogueListKeys();

// True for the lists where an empty value is still a list (an enabled box without rows):
// VideoSize, VideoBitRate and FrameRate. For the others an empty value means no list.
bool EmptyValueIsAList(const std::string& key);

// The rows of a box filled from a catalogue value: nullopt when the key has no list (the box is
// disabled); otherwise the items between the commas exactly as written, blanks kept, a trailing
// comma giving a final empty item.
std::optional<std::vector<std::string>> SplitCatalogueList(const std::string& key, const std::string& value);

// ---- Encoder, channel, volume and zoom rows --------------------------------------------------

// Codec name of a video encoder row (compared lower-cased); nullopt for a row the table lacks.
std::optional<std::string> VideoEncoderCodec(const std::string& row);
// Codec name of an audio encoder row (compared lower-cased, blanks kept: "pcm_mulaw " with its
// trailing blank is a row of its own); nullopt for a row the table lacks.
std::optional<std::string> AudioEncoderCodec(const std::string& row);
// The GSM encoder takes 8000 Hz mono only, so its row also fixes the rate and the channels.
bool AudioRowForcesGsmAudio(const std::string& row);
inline constexpr const char* kGsmSampleRate = "8000";
inline constexpr const char* kGsmChannels = "1";

// Whether the loaded codec library has a usable encoder of a name.
using TEncoderUsable = std::function<bool(const std::string&)>;
// The name to store for a codec name from the tables: the name itself when usable, else the
// known equivalent (libfaac -> aac, vorbis -> libvorbis, ...) when that is usable; nullopt when
// neither is, so that nothing the libraries lack is ever stored. Unset usable: the loaded library.
std::optional<std::string> StorableEncoder(const std::string& codec, const TEncoderUsable& usable = {});

// "paraChannel" of a channel row (compared exactly); nullopt for other rows.
std::optional<std::string> ChannelValue(const std::string& row);
// "paraVolume" of a volume row: the row without its unit character read as a percentage p; one
// of the offered steps (25 ... 400) gives p * 256 / 100 on the engine's scale, 256 = 100 %.
// nullopt for anything else (an empty row, 90 %, text).
std::optional<std::string> VolumeValue(const std::string& row);

// The zoom box rows and the stored "paraZoom" values. "center" has a row index (3) but no row
// in the box, so the box then shows no selection.
inline constexpr int kZoomRowCount = 3;
inline constexpr int kCenterZoomRow = 3;
const std::vector<std::string>& ZoomRowCaptions();  // "Full screen", "Letterbox", "Pan and Scan"
// Row index of a stored value: full 0, lbox 1, pan 2, center 3; -1 for anything else.
int ZoomRowOf(const std::string& value);
// Stored value of a row index 0..3; nullopt for no selection.
std::optional<std::string> ZoomValueOf(int row);

// The H.264 encoder's extras copied from the catalogue when the H.264 row is chosen.
const std::vector<std::string>& H264ExtraKeys();
// paraBitExact must read "true" (any case), paraCoder an integer >= 0, the others an integer > 0.
bool H264ExtraValid(const std::string& key, const std::string& value);

// Captions of the video bit-rate box: a bit rate, or a quality level for the formats rated by one.
inline constexpr const char* kVideoBitRateCaption = "BitRate (Kbps):";
inline constexpr const char* kVideoQualityCaption = "Quality (CRF):";
inline constexpr const char* kVideoQualityHint = "Quality level: lower is better (and a larger file)";

// ---- Typed values ----------------------------------------------------------------------------

// Messages of the checks.
inline constexpr const char* kFrameSizeInvalid = "Frame Size is not a valid value!";
inline constexpr const char* kVideoBitRateInvalid = "Video BitRate is not a valid value!";
inline constexpr const char* kVideoQualityInvalid = "Video quality level is not a valid value!";
inline constexpr const char* kAudioBitRateInvalid = "Audio BitRate is not a valid value!";
inline constexpr const char* kSampleRateInvalid = "Audio SampleRate is not a valid value!";
inline constexpr const char* kInputErrorCaption = "Input Error!";
inline constexpr const char* kNumbersOnly = "Please enter numerical.";

// What leaving an editable box does with its text.
struct TExitVerdict {
  enum class TAction {
    Accept,   // the text stays
    Invalid,  // Message is shown and the box's second row (if it has more than one) is selected
    Correct,  // an "Input Error!" box shows Message and the box text becomes Replacement
  };
  TAction Action = TAction::Accept;
  std::string Message;
  std::string Replacement;
};

TExitVerdict CheckFrameSize(const std::string& text);
TExitVerdict CheckVideoBitRate(const std::string& text);
// The bit-rate box of a format rated by quality levels: a whole number in the range of the
// encoder the encoder row names ("HEVC", "AV1", ...); the bit-rate check for other rows.
TExitVerdict CheckVideoQuality(const std::string& text, const std::string& encoderRow);
TExitVerdict CheckAudioBitRate(const std::string& text);
TExitVerdict CheckSampleRate(const std::string& text);

// What a typed character does in an editable box.
enum class TKeyVerdict {
  Pass,
  RejectWithMessage,  // swallowed, kNumbersOnly shown, beep
  RejectSilently,     // swallowed, beep only
};
inline constexpr char kBackspace = '\b';
// Bit rate and sample rate boxes: digits and backspace pass.
TKeyVerdict NumericKey(char32_t key);
// Frame size box: digits and backspace pass, "x" only while the text holds none.
TKeyVerdict FrameSizeKey(char32_t key, const std::string& currentText);

}  // namespace tarvex

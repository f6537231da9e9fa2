// The arithmetic and naming rules of the main window's preview, kept apart from the widgets so
// that tests can call them directly: time texts, the previous/next enabling, the position and
// volume slider conversions, and which snapshot files a snapshot writes under which names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex {

class TIniStore;

namespace preview {

// What both time labels show when nothing plays.
inline constexpr const char* kResetTimeText = "00:00:00";
// Slider positions and volumes.
inline constexpr int kMaxVolume = 128;
inline constexpr int kDefaultVolume = 64;
// Keys of the "settings" section the preview reads and writes.
inline constexpr const char* kVolumeKey = "volume";
inline constexpr const char* kMuteKey = "mute";

// "h:mm:ss" with the hours without leading zeros; negative counts as 0 (3725 gives "1:02:05").
std::string TimeText(int64_t seconds);
// Microseconds rounded to whole seconds (halves away from zero).
int64_t RoundedSeconds(int64_t microseconds);

// Previous / next buttons for the row with the focus (-1: none, counted as row 0).
struct TNeighbourButtons {
  bool Previous = false;
  bool Next = false;
  bool operator==(const TNeighbourButtons&) const = default;
};
TNeighbourButtons NeighbourButtons(int focusedRow, int rowCount);

// Slider position for a media position: maximum x position / duration rounded to the nearest
// integer, kept inside 0..maximum (0 when the duration is unknown).
int SliderFromPosition(int64_t position, int64_t duration, int maximum);
// Seek target of a slider position: truncate(position / maximum x duration) microseconds.
int64_t SeekTargetFromSlider(int position, int maximum, int64_t duration);
// Slider position under the mouse at x: truncate(x / (width - halfThumb) x maximum), kept inside
// 0..maximum.
int SliderFromMouse(int x, int width, int halfThumb, int maximum);
// The stored volume when it is inside 0..128, else 64.
int VolumeFromSettings(int stored);

// The four snapshot switches and the JPEG quality of the settings file (section "settings"),
// kept by Preference and read by the preview and the progress window's snapshots.
inline constexpr const char* kSnapFullSizeKey = "snapFullSize";
inline constexpr const char* kSnapSmallSizeKey = "snapSmallSize";
inline constexpr const char* kSnapBmpKey = "snapBmp";
inline constexpr const char* kSnapJpgKey = "snapJpg";
inline constexpr const char* kJpgQualityKey = "jpgCmp";
// The members' values are what a settings file without the keys means: one snapshot, one file,
// the full-size picture as a JPEG of quality 90.
struct TSnapshotSwitches {
  bool FullSize = true;
  bool SmallSize = false;
  bool Bmp = false;
  bool Jpg = true;
  int Quality = 90;
};
TSnapshotSwitches ReadSnapshotSwitches(const TIniStore& settings);

// One file of a snapshot: the picture it takes and its format.
struct TSnapshotFile {
  std::string BaseName;  // "Snapshot_full" or "Snapshot_small"
  std::string Extension; // "bmp" or "jpg"
  bool FullSize = true;  // the full-size picture, else the panel-size one
  bool operator==(const TSnapshotFile&) const = default;
  std::string Name() const { return BaseName + "." + Extension; }
};
// The files the switches ask for, in the order full.bmp, small.bmp, full.jpg, small.jpg; each
// only when both its size and its format switch are on.
std::vector<TSnapshotFile> SnapshotPlan(const TSnapshotSwitches& switches);

// The name to write a snapshot file under in the folder without losing an older snapshot: the
// plain name when it is free, else the first free of "<base>_1.<ext>", "<base>_2.<ext>", ...
std::string FreeSnapshotName(const std::string& folder, const TSnapshotFile& file);

}  // namespace preview
}  // namespace tarvex

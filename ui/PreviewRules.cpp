/*
 * Pure rules of the preview: conversions between seconds, microseconds, slider values and mouse
 * positions, a range check for the stored volume, reading the snapshot switches from a settings
 * store, and planning and naming snapshot files. Only FreeSnapshotName looks at the filesystem;
 * every other function depends on its arguments alone.
 */
#include "PreviewRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "GlobalObject.h"
#include "IniStore.h"

namespace tarvex::preview {

std::string TimeText(int64_t seconds) {
  seconds = std::max<int64_t>(seconds, 0);
  char text[32];
  // Hours are not padded and go through long long for %lld, so 360000 gives "100:00:00" and 59
  // gives "0:00:59"; 32 bytes hold the hours of any int64_t.
  std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

int64_t RoundedSeconds(int64_t microseconds) {
  // llround sends halves away from zero, so 1500000 gives 2 and -1500000 gives -2.
  return static_cast<int64_t>(std::llround(static_cast<double>(microseconds) / 1000000.0));
}

TNeighbourButtons NeighbourButtons(int focusedRow, int rowCount) {
  const int a = focusedRow < 0 ? 0 : focusedRow;
  // Next compares with != rather than <, so it is off only when a is exactly the last row: row 2
  // of 3 gives {true, false}, row 0 of 1 gives {false, false}.
  return {a > 0, a + 1 != rowCount};
}

int SliderFromPosition(int64_t position, int64_t duration, int maximum) {
  if (duration <= 0 || maximum <= 0) return 0;
  // Worked in double so that maximum x position cannot overflow; maximum 1000 at 30 s of 120 s
  // gives 250.
  const double value = static_cast<double>(maximum) * static_cast<double>(position) / static_cast<double>(duration);
  return static_cast<int>(std::clamp<long long>(std::llround(value), 0, maximum));
}

int64_t SeekTargetFromSlider(int position, int maximum, int64_t duration) {
  if (maximum <= 0 || duration <= 0) return 0;
  // Truncated toward zero: position 250 of 1000 on a duration of 8000000 gives 2000000.
  return static_cast<int64_t>(static_cast<double>(position) / maximum * static_cast<double>(duration));
}

int SliderFromMouse(int x, int width, int halfThumb, int maximum) {
  // The track leaves out halfThumb, so the maximum is reached that far before the right edge:
  // width 206, halfThumb 6, maximum 100 and x 100 give 50; x past 200 gives 100 and a negative x
  // gives 0.
  const int track = width - halfThumb;
  if (track <= 0 || maximum <= 0) return 0;
  const double value = static_cast<double>(x) / track * maximum;
  return static_cast<int>(std::clamp(std::trunc(value), 0.0, static_cast<double>(maximum)));
}

int VolumeFromSettings(int stored) { return stored >= 0 && stored <= kMaxVolume ? stored : kDefaultVolume; }

TSnapshotSwitches ReadSnapshotSwitches(const TIniStore& settings) {
  const TSnapshotSwitches defaults;
  TSnapshotSwitches s;
  // Only a stored 1 turns a switch on (2 turns it off); the default goes in as 1 or 0 so that it
  // passes the same test.
  s.FullSize = settings.ReadInteger(kSettingsSection, kSnapFullSizeKey, defaults.FullSize ? 1 : 0) == 1;
  s.SmallSize = settings.ReadInteger(kSettingsSection, kSnapSmallSizeKey, defaults.SmallSize ? 1 : 0) == 1;
  s.Bmp = settings.ReadInteger(kSettingsSection, kSnapBmpKey, defaults.Bmp ? 1 : 0) == 1;
  s.Jpg = settings.ReadInteger(kSettingsSection, kSnapJpgKey, defaults.Jpg ? 1 : 0) == 1;
  // The quality is taken as stored, with no range check here.
  s.Quality = settings.ReadInteger(kSettingsSection, kJpgQualityKey, defaults.Quality);
  return s;
}

std::vector<TSnapshotFile> SnapshotPlan(const TSnapshotSwitches& s) {
  std::vector<TSnapshotFile> files;
  // Format in the outer loop and size in the inner one give bmp before jpg and full before small.
  for (const bool jpg : {false, true}) {
    if (!(jpg ? s.Jpg : s.Bmp)) continue;
    if (s.FullSize) files.push_back({"Snapshot_full", jpg ? "jpg" : "bmp", true});
    if (s.SmallSize) files.push_back({"Snapshot_small", jpg ? "jpg" : "bmp", false});
  }
  return files;
}

std::string FreeSnapshotName(const std::string& folder, const TSnapshotFile& file) {
  namespace fs = std::filesystem;
  const std::string dir = TGlobalObject::WithDelimiter(folder);
  std::error_code error;
  std::string name = file.Name();
  // The error_code overloads do not throw. is_symlink also catches a dangling link, which exists
  // reports as absent because it follows the link. Each numbered try is built from the base name
  // again: Snapshot_full.jpg taken gives Snapshot_full_1.jpg, then Snapshot_full_2.jpg.
  for (int n = 1; fs::exists(fs::path(dir + name), error) || fs::is_symlink(fs::path(dir + name), error); ++n)
    name = file.BaseName + "_" + std::to_string(n) + "." + file.Extension;
  return name;
}

}  // namespace tarvex::preview

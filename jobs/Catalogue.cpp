/*
 * Holds the built-in table of output format groups and names, maps format codes (group index * 100
 * + position) to names and groups, and reads and writes the current format in the settings
 * section. TFormatCatalogue copies the table into its fixed name grid in BuildList and builds a
 * flat list of rows: each group header, followed by its formats unless the group is collapsed.
 * ExpandGroup, CollapseGroup and ToggleGroup then insert or erase rows in place, so BuildList must
 * run before them. Row searches and ChooseFormat work on that row list, and SaveCollapsedStates
 * writes each header's state into the same section BuildList reads it from.
 */
#include "Catalogue.h"

#include <algorithm>
#include <iterator>

#include "IniStore.h"
#include "TextRules.h"

namespace tarvex {

namespace {

// The names are part of the product as users know it: settings files store them as FormatName
// and the list is searched by them. A name whose spelling was corrected keeps its former
// spelling in kFormerNames, so a stored one still names its format.
const std::vector<TFormatGroup> kGroups = {
    {"Apple iPhone",
     {"iPhone MPEG-4 Extra Video (*.mp4)", "iPhone MPEG-4 Wide Screen (*.mp4)", "iPhone MPEG-4 Movie (*.mp4)",
      "iPhone Movie for 480p TV Out (*.mp4)", "iPhone Movie for 576p TV Out (*.mp4)"}},
    {"GPhone", {"GPhone MPEG-4 Movie (*.mp4)"}},
    {"Mobile Phone",
     {"Mobile Phone 3GP h263 Video(*.3gp)", "Mobile Phone 3GP MPEG-4 Video(*.3gp)",
      "Mobile Phone 3GP2 h263 Video(*.3gp)", "Mobile Phone 3GP2 MPEG-4 Video(*.3gp)",
      "Mobile Phone MPEG-4 Video(*.mp4)", "Nokia N Series MPEG-4 Video(*.mp4)"}},
    {"BlackBerry", {"BlackBerry MPEG-4 Video(*.mp4)"}},
    {"Nokia", {"Nokia N Series MPEG-4 Video (*.mp4)"}},
    {"Windows Mobile",
     {"Dell Axim 51 Video (*.wmv)", "Dell Axim 51V Video (*.wmv)", "HP iPAQ hw6500 Series Video (*.wmv)",
      "HP iPAQ hx2000/rx3000/rx1900 Series Video (*.wmv)", "HP iPAQ hx4700 Series Video (*.wmv)",
      "Palm Treo Series Video (*.wmv)", "HTC Touch Diamond Video (*.wmv)", "General Pocket PC Video (*.wmv)"}},
    {"General Video formats",
     {"MPEG-1 Video (*.mpg)", "MPEG-2 Video (*.mpg)", "MPEG-4 Video (*.mp4)", "H.264/MPEG-4 AVC Video (*.mp4)",
      "AVI Video (*.avi)", "WMV Video (*.wmv)", "Divx Video (*.avi)", "Xvid Video (*.avi)",
      "DV - NTSC -Digital Video Format (*.dv)", "DV - PAL -Digital Video Format (*.dv)"}},
    {"General Audio formats",
     {"MP3 MPEG Layer-3 Audio (*.mp3)", "AAC Advanced Audio Codec (*.aac)", "M4A MPEG-4 Audio (*.m4a)",
      "WMA - Windows Media Audio (*.wma)", "WAV - Waveform Audio (*.wav)", "OGG Vorbis Audio Codec (*.ogg)",
      "AC-3 Audio Codec (*.ac3)"}},
    {"Modern formats",
     {"HEVC/H.265 Video (*.mp4)", "HEVC/H.265 Video (*.mkv)", "AV1 Video (*.mkv)", "AV1 Video (*.webm)",
      "VP9 Video (*.webm)", "H.264/AVC Video (*.mkv)", "FLAC Lossless Audio (*.flac)", "Opus Audio (*.opus)"}},
};

// Former spellings of format names and the names they stand for now.
constexpr const char* kFormerNames[][2] = {
    {"AAC Advenced Audio Codec (*.aac)", "AAC Advanced Audio Codec (*.aac)"},
    {"WMA - Windows Meida Audio (*.wma)", "WMA - Windows Media Audio (*.wma)"},
};

// Section holding FormatCode and FormatName, shared by ReadCurrentFormat and WriteCurrentFormat.
constexpr const char* kSettingsSection = "settings";
// Section of the collapsed flags, one boolean per group keyed by the group index as text;
// BuildList reads it and SaveCollapsedStates writes it.
constexpr const char* kCollapsedSection = "lstformat";

// Positions a fresh list takes from each group, and positions an expand looks at. Both cover
// every group of the table; they differ only because the list always did.
constexpr int kBuildPositions = 31;
// Both values index a row of the name grid directly, so neither may exceed kNameSlots.
constexpr int kExpandPositions = 50;

// Format rows carry the full format code, so ChooseFormat can store it without looking the name up
// again; IsGroup stays false.
TItemInfo FormatRow(const std::string& name, int code) {
  TItemInfo row;
  row.IsFormat = true;
  row.Code = code;
  row.Text = name;
  return row;
}

// Shared bounds check for row indices given by callers; a negative or past-the-end index makes the
// public methods do nothing.
bool ValidRow(const std::vector<TItemInfo>& rows, int index) {
  return index >= 0 && index < static_cast<int>(rows.size());
}

}  // namespace

const std::vector<TFormatGroup>& FormatGroups() { return kGroups; }

int FormatGroupCount() { return static_cast<int>(kGroups.size()); }

// Sums the group sizes from the table on each call; nothing is cached.
int FormatCount() {
  int count = 0;
  for (const TFormatGroup& group : kGroups) count += static_cast<int>(group.Formats.size());
  return count;
}

std::vector<int> AllFormatCodes() {
  std::vector<int> codes;
  for (int g = 0; g < FormatGroupCount(); ++g) {
    // The code is g * 100 + i, so the fourth format of group 6 gives 603; a group of 100 or more
    // formats would produce codes that collide with the next group.
    for (int i = 0; i < static_cast<int>(kGroups[g].Formats.size()); ++i) codes.push_back(g * 100 + i);
  }
  return codes;
}

// Splits a code into group (code / 100) and position (code % 100) and checks both against the
// table. For example, 603 gives group 6, position 3, which exists, so the result is 6; 150 gives
// group 1, position 50, but group 1 holds one format, so the result is -1.
int FormatGroupOf(int code) {
  if (code < 0) return -1;
  const int group = code / 100;
  const int position = code % 100;
  if (group >= FormatGroupCount() || position >= static_cast<int>(kGroups[group].Formats.size())) return -1;
  return group;
}

std::string FormatDisplayName(int code) {
  const int group = FormatGroupOf(code);
  // FormatGroupOf has already checked the position, so the Formats index is in range whenever
  // group is not negative.
  return group < 0 ? std::string() : kGroups[group].Formats[code % 100];
}

// For example, code 603 gives section formatInfo603.
std::string FormatSection(int code) { return "formatInfo" + std::to_string(code); }

// The comparison uses the trimmed text, but an unmatched name comes back untrimmed, exactly as it
// was given.
std::string CurrentFormatName(const std::string& name) {
  const std::string trimmed = TrimBlanks(name);
  for (const auto& [former, current] : kFormerNames)
    if (trimmed == former) return current;
  return name;
}

TCurrentFormat ReadCurrentFormat(const TIniStore& settings) {
  // A missing FormatCode falls back to kDefaultFormatCode. Whether FormatName exists, not what it
  // holds, decides which branch is taken.
  const int code = settings.ReadInteger(kSettingsSection, "FormatCode", kDefaultFormatCode);
  if (settings.ValueExists(kSettingsSection, "FormatName"))
    return {code, CurrentFormatName(settings.ReadString(kSettingsSection, "FormatName", kDefaultFormatName))};
  // Without a stored name the box names the format conversions will use, not a format that is
  // not in the catalogue at all.
  const std::string name = FormatDisplayName(code);
  // A stored code of 603 without a name gives its table name. A code the table lacks, such as 999,
  // gives kDefaultFormatName but keeps 999 as the code.
  return {code, name.empty() ? std::string(kDefaultFormatName) : name};
}

bool WriteCurrentFormat(TIniStore& settings, int code, const std::string& name) {
  // Both writes run before their results are combined, so the code is still written when the name
  // fails; the result is true only when both succeed.
  const bool nameWritten = settings.WriteString(kSettingsSection, "FormatName", name);
  const bool codeWritten = settings.WriteInteger(kSettingsSection, "FormatCode", code);
  return nameWritten && codeWritten;
}

TFormatCatalogue::TFormatCatalogue() = default;

void TFormatCatalogue::BuildList(const TIniStore& settings) {
  // Clears the grid and the rows first, so repeated calls rebuild from scratch instead of
  // appending.
  for (auto& group : names_) group.fill(std::string());
  rows_.clear();
  for (int g = 0; g < FormatGroupCount(); ++g) {
    const TFormatGroup& group = kGroups[g];
    TItemInfo header;
    header.IsGroup = true;
    header.Caption = group.Name;
    header.Text = group.Name;
    header.Code = g;
    // A group missing from the section starts collapsed.
    header.Collapsed = settings.ReadBool(kCollapsedSection, std::to_string(g), true);
    rows_.push_back(header);
    // The grid is filled for collapsed groups too, because ExpandGroup later takes the format rows
    // from the grid, not from kGroups.
    for (std::size_t i = 0; i < group.Formats.size() && i < static_cast<std::size_t>(kNameSlots); ++i) {
      names_[g][i] = group.Formats[i];
    }
    if (header.Collapsed) continue;
    // Empty slots are skipped, so positions past a group's size add nothing.
    for (int i = 0; i < kBuildPositions; ++i) {
      if (!names_[g][i].empty()) rows_.push_back(FormatRow(names_[g][i], g * 100 + i));
    }
  }
}

bool TFormatCatalogue::SaveCollapsedStates(TIniStore& settings) const {
  bool allWritten = true;
  for (const TItemInfo& row : rows_) {
    // Only header rows are written. The write comes before the &&, so every group is still tried
    // after a failed write, and the result is false if any write failed.
    if (row.IsGroup) allWritten = settings.WriteBool(kCollapsedSection, std::to_string(row.Code), row.Collapsed) && allWritten;
  }
  return allWritten;
}

int TFormatCatalogue::FormatRowsBelow(int headerRow) const {
  if (!ValidRow(rows_, headerRow) || !rows_[headerRow].IsGroup) return 0;
  int count = 0;
  // Counts consecutive non-header rows after the header, stopping at the next header or the end of
  // the list; a collapsed header gives 0.
  for (int k = headerRow + 1; k < RowCount() && !rows_[k].IsGroup; ++k) ++count;
  return count;
}

int TFormatCatalogue::GroupSize(int headerRow) const {
  if (!ValidRow(rows_, headerRow) || !rows_[headerRow].IsGroup) return 0;
  const int group = rows_[headerRow].Code;
  if (group < 0 || group >= kNameSlots) return 0;
  int count = 0;
  // Counts filled grid slots of the header's group rather than rows, so the result is the same
  // whether the group is collapsed or expanded.
  for (int i = 0; i < kExpandPositions; ++i) count += names_[group][i].empty() ? 0 : 1;
  return count;
}

int TFormatCatalogue::ExpandGroup(int headerRow) {
  if (!ValidRow(rows_, headerRow) || !rows_[headerRow].IsGroup) return 0;
  const int group = rows_[headerRow].Code;
  std::vector<TItemInfo> formats;
  if (group >= 0 && group < kNameSlots) {
    for (int i = 0; i < kExpandPositions; ++i) {
      if (!names_[group][i].empty()) formats.push_back(FormatRow(names_[group][i], group * 100 + i));
    }
  }
  // The format rows are inserted in one call just after the header, so the rows below shift down
  // by the returned count; a caller holding later row indices must adjust them.
  rows_.insert(rows_.begin() + headerRow + 1, formats.begin(), formats.end());
  rows_[headerRow].Collapsed = false;
  return static_cast<int>(formats.size());
}

int TFormatCatalogue::CollapseGroup(int headerRow) {
  // FormatRowsBelow already returns 0 for a bad index, so computing it before the check changes
  // nothing; the erase removes exactly the rows up to the next header.
  const int count = FormatRowsBelow(headerRow);
  if (!ValidRow(rows_, headerRow) || !rows_[headerRow].IsGroup) return 0;
  rows_.erase(rows_.begin() + headerRow + 1, rows_.begin() + headerRow + 1 + count);
  rows_[headerRow].Collapsed = true;
  return count;
}

void TFormatCatalogue::ToggleGroup(int headerRow) {
  if (!ValidRow(rows_, headerRow) || !rows_[headerRow].IsGroup) return;
  // Chooses by the header's Collapsed flag, which ExpandGroup and CollapseGroup keep in step with
  // the rows.
  if (rows_[headerRow].Collapsed) {
    ExpandGroup(headerRow);
  } else {
    CollapseGroup(headerRow);
  }
}

int TFormatCatalogue::FindFormatRow(const std::string& name) const {
  // Former spellings are mapped first and blanks trimmed after, so a stored misspelled name still
  // finds its row. Only visible rows count, so a format in a collapsed group gives -1.
  const std::string wanted = TrimBlanks(CurrentFormatName(name));
  const auto found =
      std::find_if(rows_.begin(), rows_.end(), [&](const TItemInfo& row) { return row.IsFormat && row.Text == wanted; });
  return found == rows_.end() ? -1 : static_cast<int>(std::distance(rows_.begin(), found));
}

int TFormatCatalogue::FindGroupRow(int group) const {
  // Matches headers by group index, not by position, since a header's row moves as groups above it
  // expand or collapse.
  const auto found =
      std::find_if(rows_.begin(), rows_.end(), [&](const TItemInfo& row) { return row.IsGroup && row.Code == group; });
  return found == rows_.end() ? -1 : static_cast<int>(std::distance(rows_.begin(), found));
}

std::optional<TCurrentFormat> TFormatCatalogue::ChooseFormat(int row, TIniStore& settings) const {
  if (!ValidRow(rows_, row) || !rows_[row].IsFormat) return std::nullopt;
  TCurrentFormat chosen{rows_[row].Code, rows_[row].Text};
  // The returned format does not depend on whether the settings writes succeeded.
  WriteCurrentFormat(settings, chosen.Code, chosen.Name);
  return chosen;
}

}  // namespace tarvex

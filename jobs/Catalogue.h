// The output-format catalogue as the program knows it without any file: nine groups of device,
// general and modern formats, a format code per entry (group index * 100 + position in the group), and
// the grouped list the format pickers show, with groups the user collapses and expands. The
// technical description of each format lives in tarvexformat.ini; this file only names them.
//
// Everything here is plain C++ so the list rules are tested without widgets; the Qt picker
// (FormatPicker.h) and the output settings dialog show a TFormatCatalogue through a model.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarvex {

class TIniStore;

// One group of the built-in table: its name and the display names of its formats, in order.
struct TFormatGroup {
  const char* Name;
  std::vector<const char*> Formats;
};

// The built-in table, group index = position in the vector.
const std::vector<TFormatGroup>& FormatGroups();
// Number of groups (9) and of formats (52) in the built-in table.
int FormatGroupCount();
int FormatCount();
// Every format code in table order.
std::vector<int> AllFormatCodes();
// Display name of a code, or an empty text when the table has no such format.
std::string FormatDisplayName(int code);
// Group of a code, or -1 when the table has no such format.
int FormatGroupOf(int code);
// The name as the catalogue spells it now: a former spelling of a format's name (a settings
// file may have stored it) gives the corrected name, any other text is given back unchanged.
std::string CurrentFormatName(const std::string& name);
// Section of a format in both INI files: "formatInfo" + code.
std::string FormatSection(int code);

// The format that conversions use, as stored in section "settings".
struct TCurrentFormat {
  int Code;
  std::string Name;
};
// A settings file without a current format starts on H.264 in MP4, which every device plays.
inline constexpr int kDefaultFormatCode = 603;
inline constexpr const char* kDefaultFormatName = "H.264/MPEG-4 AVC Video (*.mp4)";
// A stored name is given as stored; without one, the catalogue name of the stored (or default)
// code, and kDefaultFormatName only when that code is not in the catalogue either.
TCurrentFormat ReadCurrentFormat(const TIniStore& settings);
// Writes FormatName and FormatCode together, as every writer of the current format does.
bool WriteCurrentFormat(TIniStore& settings, int code, const std::string& name);

// One row of the grouped list: a group header or a format.
struct TItemInfo {
  bool IsFormat = false;
  bool IsGroup = false;
  std::string Caption;     // group name (header rows)
  bool Collapsed = false;  // header rows: the group's formats are not shown
  int Code = 0;            // header rows: group index; format rows: format code
  std::string Text;        // the text the row shows: group name or format name
};

// The grouped list behind a format picker, with the name table the list is built from.
class TFormatCatalogue {
 public:
  // Slots of the name table: 51 groups by 51 positions, an empty text where there is no format.
  static constexpr int kNameSlots = 51;
  using TNameTable = std::array<std::array<std::string, kNameSlots>, kNameSlots>;

  TFormatCatalogue();

  // Fills the name table from the built-in table and rebuilds the rows: a header per group,
  // collapsed as "lstformat" says (default collapsed), followed by its formats when expanded.
  void BuildList(const TIniStore& settings);
  // Writes every header's collapsed state into "lstformat" (key = group index).
  bool SaveCollapsedStates(TIniStore& settings) const;

  const std::vector<TItemInfo>& Rows() const { return rows_; }
  int RowCount() const { return static_cast<int>(rows_.size()); }
  const TItemInfo& Row(int index) const { return rows_.at(static_cast<std::size_t>(index)); }
  const TNameTable& Names() const { return names_; }

  // Number of format rows that directly follow a header row (the rows a collapse removes).
  int FormatRowsBelow(int headerRow) const;
  // Number of rows an expand of the header's group inserts.
  int GroupSize(int headerRow) const;

  // Expands a collapsed header (inserting its formats after it) or collapses an expanded one
  // (removing the format rows up to the next header). Return the number of rows inserted or
  // removed; nothing happens for a format row or an index outside the list.
  int ExpandGroup(int headerRow);
  int CollapseGroup(int headerRow);
  // Expand when collapsed, collapse when expanded.
  void ToggleGroup(int headerRow);

  // Row showing a format with this display name after trimming blanks; -1 when none does.
  int FindFormatRow(const std::string& name) const;
  // Row of a group's header; -1 when the list has no such group.
  int FindGroupRow(int group) const;

  // Makes a format row the current format: FormatName := row text, FormatCode := row code in
  // "settings". Nothing is written for a header row or an index outside the list.
  std::optional<TCurrentFormat> ChooseFormat(int row, TIniStore& settings) const;

 private:
  TNameTable names_;
  std::vector<TItemInfo> rows_;
};

}  // namespace tarvex

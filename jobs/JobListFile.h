// Job-list files (*.tvjobs): the rows of the file list with their ticks and every edit the user
// made (trim, crop, turn and mirror, effects, watermarks), saved so that a batch can be opened again in the window
// or converted by tarvex-batch --job-list.
//
// The file is UTF-8 INI text. One section [jobN] per row in list order (N from 1) and one section
// [jobN.markM] per watermark of that row in array order (M from 1). Keys are matched without
// regard to letter case; keys this version does not know are ignored, so files of later versions
// still open. Missing keys keep the record's initial values.
//
// Value forms:
//   numbers  decimal integers (TrimStart and TrimLength in microseconds, FontSize in points)
//   flags    0 or 1
//   Rotate   0, 90, 180 or 270 (clockwise degrees; with Mirror=1 the turned picture is mirrored);
//            lists written before these keys existed load as neither turned nor mirrored
//   colours  #RRGGBB
//   texts    written in double quotes with backslash escapes: \\ \" \n \r \t and \xHH for any
//            other control byte. Everything else, ";", "=", blanks and non-ASCII letters
//            included, stands as it is between the quotes, so every text survives a round trip
//            byte for byte. An unquoted text (hand-written files) is taken as it stands with the
//            blanks around it removed.
// A list saved by the window also has the section [output]: FormatCode (the format the window
// converted to), OutputFolder (a text) and, as texts, every key of that format's section of the
// user's settings as the settings dialog stored it (bit rates, picture size, zoom...), under its
// own name. A list without [output] (saved by earlier versions, or written by hand) converts with
// whatever the reading account's settings say.
// Lines starting with ";" or "#" are comments. A line that is neither blank, a comment, a
// section header nor key=value, a number or flag that does not read as one, a Rotate other than
// a quarter turn, an unknown section, a section given twice, a mark section without its job
// section and a job without SourceFile make the whole file refused with a message that names the
// line.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "JobRecord.h"

namespace tarvex {

// One row of a job list: its record and its tick.
struct TJobListEntry {
  TlvFilesRecord Record;
  bool Checked = true;
};

inline constexpr const char* kJobListExtension = "tvjobs";

// How the jobs of a list are converted: the output format, the user's parameters for it and the
// output folder, as they were when the list was saved.
struct TJobListOutput {
  int FormatCode = -1;  // -1: the list does not say
  std::string OutputFolder;
  // The format's section of the user's settings, keys and values in file order.
  std::vector<std::pair<std::string, std::string>> FormatSettings;
  bool Stored() const { return FormatCode >= 0; }
};

// The text of a job list.
// With output (and output->Stored()) the section [output] is written as well.
std::string JobListText(const std::vector<TJobListEntry>& entries, const TJobListOutput* output = nullptr);
// Reads a job list's text. On failure entries is left empty and error says which line is wrong
// and why ("line 7: ..."). output, when given, receives the section [output] (reset when the text
// has none).
bool ParseJobList(const std::string& text, std::vector<TJobListEntry>& entries, std::string& error,
                  TJobListOutput* output = nullptr);

// Writes the file atomically (temporary file in the same folder, then rename): a failed save
// leaves the old file as it was.
bool SaveJobList(const std::string& path, const std::vector<TJobListEntry>& entries, std::string& error,
                 const TJobListOutput* output = nullptr);
// Reads the file; false (entries empty) when it cannot be read or is malformed.
bool LoadJobList(const std::string& path, std::vector<TJobListEntry>& entries, std::string& error,
                 TJobListOutput* output = nullptr);

class TIniStore;
// The output of a list saved now: format `code` with its section of the user's settings, and the
// output folder.
TJobListOutput CurrentJobListOutput(const TIniStore& settings, int code, const std::string& outputFolder);

// A deep copy of a watermark (its font included).
std::unique_ptr<TWmRec> CopyWaterMark(const TWmRec& mark);
// Copies what the user set for a job (trim, zoom, crop with the editor's values, effects, the
// editor's check boxes, turn and mirror, and the watermarks) from one record into another. The source path, the
// destination and the duration, which belong to the row, stay.
void CopyJobEdits(const TlvFilesRecord& from, TlvFilesRecord& to);

}  // namespace tarvex
